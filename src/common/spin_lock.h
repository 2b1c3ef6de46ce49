// A byte-sized lock for critical sections of a few instructions.
#pragma once

#include <atomic>

namespace Common {

class SpinLock {
  public:
    void lock() noexcept {
        while (flag.exchange(true, std::memory_order_acquire)) {
            __builtin_ia32_pause();
        }
    }
    void unlock() noexcept { flag.store(false, std::memory_order_release); }
    [[nodiscard]] bool try_lock() noexcept {
        return !flag.exchange(true, std::memory_order_acquire);
    }

  private:
    std::atomic<bool> flag{false};
};

} // namespace Common
