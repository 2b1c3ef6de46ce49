// Per-thread bookkeeping that makes a shared hold re-entrant: a thread that
// already holds the lock does not take it again.
#pragma once

#include <optional>
#include <shared_mutex>

#include "common/types.h"

namespace Common {

namespace Detail {

enum class RecursiveLockType : u32 { None = 0, Shared = 1, Exclusive = 2 };

struct RecursiveLockState {
    RecursiveLockType type;
    s32 count;
};

// True when this thread did not hold the lock before: the caller must take
// it. Asking for another kind of hold than the one held is fatal.
bool IncrementRecursiveLock(void* mutex, RecursiveLockType type);
// True when this thread's last hold ended: the caller must release it. A
// decrement without a matching increment is fatal.
bool DecrementRecursiveLock(void* mutex, RecursiveLockType type);
// Holds of this thread on the lock; 0 without a record.
s32 RecursiveLockCount(const void* mutex);

} // namespace Detail

template <typename MutexType> class RecursiveSharedLock {
  public:
    explicit RecursiveSharedLock(MutexType& mutex) : lock_address{&mutex} {
        if (Detail::IncrementRecursiveLock(lock_address, Detail::RecursiveLockType::Shared)) {
            shared_lock.emplace(mutex);
            took_lock = true;
        }
    }

    ~RecursiveSharedLock() {
        Detail::DecrementRecursiveLock(lock_address, Detail::RecursiveLockType::Shared);
        if (took_lock) shared_lock.reset();
    }

    RecursiveSharedLock(const RecursiveSharedLock&) = delete;
    RecursiveSharedLock& operator=(const RecursiveSharedLock&) = delete;

  private:
    void* lock_address;
    std::optional<std::shared_lock<MutexType>> shared_lock;
    bool took_lock = false;
};

} // namespace Common
