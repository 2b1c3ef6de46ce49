// A shared mutex that lets readers in whenever no writer holds it, even while
// a writer waits: a steady stream of overlapping readers holds writers back.
#pragma once

#include <condition_variable>
#include <mutex>

namespace Common {

class SharedFirstMutex {
  public:
    void lock() {
        std::unique_lock lock{mtx};
        cv.wait(lock, [this] { return !writer_active && readers == 0; });
        writer_active = true;
    }

    void unlock() {
        std::lock_guard lock{mtx};
        writer_active = false;
        cv.notify_all();
    }

    void lock_shared() {
        std::unique_lock lock{mtx};
        cv.wait(lock, [this] { return !writer_active; });
        ++readers;
    }

    void unlock_shared() {
        std::lock_guard lock{mtx};
        if (--readers == 0) cv.notify_all();
    }

  private:
    std::mutex mtx;
    std::condition_variable cv;
    int readers = 0;
    bool writer_active = false;
};

} // namespace Common
