/*
 * Counts, per thread, how many times each lock address is held, and tells the caller when a hold
 * is the first or the last, the only times the real mutex needs touching. Being thread-local, the
 * table needs no lock of its own.
 */
#include "common/recursive_lock.h"

#include <unordered_map>

#include "common/assert.h"

namespace Common::Detail {

thread_local std::unordered_map<const void*, RecursiveLockState> g_recursive_locks;

bool IncrementRecursiveLock(void* mutex, RecursiveLockType type) {
    // A missing key gets a zeroed record here: type None, count 0.
    RecursiveLockState& state = g_recursive_locks[mutex];
    if (state.count == 0) {
        ASSERT(state.type == RecursiveLockType::None);
        state.type = type;
    }
    ASSERT(state.type == type);
    return state.count++ == 0;
}

bool DecrementRecursiveLock(void* mutex, RecursiveLockType type) {
    const auto it = g_recursive_locks.find(mutex);
    ASSERT(it != g_recursive_locks.end());
    RecursiveLockState& state = it->second;
    ASSERT(state.type == type && state.count > 0);
    if (--state.count > 0) return false;
    // Dropping the record lets the next first hold start from type None again.
    g_recursive_locks.erase(it);
    return true;
}

s32 RecursiveLockCount(const void* mutex) {
    const auto it = g_recursive_locks.find(mutex);
    return it == g_recursive_locks.end() ? 0 : it->second.count;
}

} // namespace Common::Detail
