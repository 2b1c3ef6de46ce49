/*
 * Implements the guest's mutex and condition variable calls on host pthread objects. A guest cell
 * is a 64-bit word that holds either a small reserved number or a pointer to a host object on the
 * heap. Init calls fill the cell, and a cell left by a static initialiser gets its object on first
 * use, under one shared lock. Host errors are translated to console codes, which the px_ functions
 * turn into POSIX results. The export table at the end maps guest names to these functions.
 */
#include "runtime/exports.h"
#include "runtime/mutex.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <pthread.h>
#include <unistd.h>

#include "runtime/sync.h"

namespace {

// Cells that static initialisers leave behind, and the destroyed mark.
constexpr uint64_t mutex_static_max = 1;
// The highest reserved number: a cell above it holds a pointer to a live mutex. Keeping it apart
// from the static values stops first use from making a new mutex in a destroyed cell.
constexpr uint64_t mutex_destroyed = 2;
constexpr uint64_t cond_static_max = 1;

// glibc's condition variable blocks in destroy while threads wait on it,
// so the module counts its waiters itself to answer busy.
struct host_cond {
    pthread_cond_t cond;
    // Raised and lowered around each host wait; cond_destroy and test_cond_waiters read it.
    std::atomic<int> waiters{0};
};

// Shared by all cells, mutexes and condition variables alike, but taken only when a cell looks
// static.
pthread_mutex_t static_init = PTHREAD_MUTEX_INITIALIZER;

int32_t orbis_error(int e) {
    return sync_result(e, false, "host pthread");
}

// For the waits with a deadline; the flag tells sync_result that the error comes from a timed
// call.
int32_t timed_error(int e) {
    return sync_result(e, true, "host pthread");
}

// Callers pass only 1 to 4, as mutex_init refuses the rest. An error-checking mutex answers a
// relock by its owner with an error instead of blocking for ever.
int host_kind(uint32_t kind) {
    switch (kind) {
    case 2:
        return PTHREAD_MUTEX_RECURSIVE;
    case 3:
        return PTHREAD_MUTEX_NORMAL;
    default:
        return PTHREAD_MUTEX_ERRORCHECK; // 1 and the adaptive kind 4
    }
}

// On success the caller owns the mutex and has to put it into a cell. On failure *out is not
// written, so the callers' null stays and tells them. The memory comes from malloc because
// mutex_destroy gives it back with free.
int32_t new_mutex(uint32_t kind, pthread_mutex_t** out) {
    auto* m = static_cast<pthread_mutex_t*>(malloc(sizeof(pthread_mutex_t)));
    if (!m) return ORBIS_ENOMEM;
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_settype(&a, host_kind(kind));
    int e = pthread_mutex_init(m, &a);
    pthread_mutexattr_destroy(&a);
    if (e) {
        free(m);
        return orbis_error(e);
    }
    sync_count(counter_mutexes);
    *out = m;
    return 0;
}

// Same contract as new_mutex, but the object comes from new and is released with delete.
int32_t new_cond(host_cond** out) {
    auto* c = new (std::nothrow) host_cond;
    if (!c) return ORBIS_ENOMEM;
    if (int e = pthread_cond_init(&c->cond, nullptr)) {
        delete c;
        return orbis_error(e);
    }
    sync_count(counter_conds);
    *out = c;
    return 0;
}

// Pairs with the release in store_cell: a thread that sees the pointer also sees the host object
// fully initialised, without taking a lock.
uint64_t load_cell(const uint64_t* cell) {
    return __atomic_load_n(cell, __ATOMIC_ACQUIRE);
}
void store_cell(uint64_t* cell, uint64_t v) {
    __atomic_store_n(cell, v, __ATOMIC_RELEASE);
}

// The host mutex of a cell, made on first use of a static cell; null with
// the failure in `error`.
__attribute__((noinline)) pthread_mutex_t* mutex_first_use(uint64_t* cell, int32_t* error) {
    if (!cell) {
        *error = ORBIS_EINVAL;
        return nullptr;
    }
    uint64_t v = load_cell(cell);
    if (v == mutex_destroyed) {
        *error = ORBIS_EINVAL;
        return nullptr;
    }
    pthread_mutex_lock(&static_init);
    // Another thread may have filled the cell between the first load and the lock. Without this
    // second look two threads could each make a mutex and both enter the guarded section.
    v = load_cell(cell);
    if (v <= mutex_static_max) {
        pthread_mutex_t* m = nullptr;
        *error = new_mutex(1, &m);
        // If no mutex could be made the cell keeps its static value, so a later call tries again;
        // this call returns null with the error set.
        if (m) store_cell(cell, reinterpret_cast<uint64_t>(m));
        v = reinterpret_cast<uint64_t>(m);
    } else if (v == mutex_destroyed) {
        *error = ORBIS_EINVAL;
        v = 0;
    }
    pthread_mutex_unlock(&static_init);
    return reinterpret_cast<pthread_mutex_t*>(v);
}

// The lock paths stay short: a live cell is one load and one compare.
inline pthread_mutex_t* mutex_of(uint64_t* cell, int32_t* error) {
    // A null cell counts as 0, so the fast path needs no branch of its own for it and
    // mutex_first_use reports the error.
    uint64_t v = cell ? load_cell(cell) : 0;
    if (v > mutex_destroyed) [[likely]]
        return reinterpret_cast<pthread_mutex_t*>(v);
    return mutex_first_use(cell, error);
}

// Works like mutex_of and mutex_first_use together. There is no destroyed mark here: cond_destroy
// leaves 0, so using the cell again makes a new object.
host_cond* cond_of(uint64_t* cell, int32_t* error) {
    if (!cell) {
        *error = ORBIS_EINVAL;
        return nullptr;
    }
    uint64_t v = load_cell(cell);
    if (v > cond_static_max) return reinterpret_cast<host_cond*>(v);
    pthread_mutex_lock(&static_init);
    v = load_cell(cell);
    if (v <= cond_static_max) {
        host_cond* c = nullptr;
        *error = new_cond(&c);
        if (c) store_cell(cell, reinterpret_cast<uint64_t>(c));
        v = reinterpret_cast<uint64_t>(c);
    }
    pthread_mutex_unlock(&static_init);
    return reinterpret_cast<host_cond*>(v);
}

// ---- mutex attributes ----

int32_t mutexattr_init(uint32_t** cell) {
    if (!cell) return ORBIS_EINVAL;
    // The attribute is only the kind number on the heap, with the cell pointing to it. It starts
    // as 1, the kind mutex_init also takes when no attribute is given.
    auto* kind = static_cast<uint32_t*>(malloc(sizeof(uint32_t)));
    if (!kind) return ORBIS_ENOMEM;
    *kind = 1;
    *cell = kind;
    return 0;
}

int32_t mutexattr_settype(uint32_t** cell, int kind) {
    if (!cell || !*cell || kind < 1 || kind > 4) return ORBIS_EINVAL;
    **cell = static_cast<uint32_t>(kind);
    return 0;
}

int32_t mutexattr_destroy(uint32_t** cell) {
    if (!cell || !*cell) return ORBIS_EINVAL;
    free(*cell);
    *cell = nullptr;
    return 0;
}

// Only checks its arguments. The protocol is not kept, and the kind is all that new_mutex gets
// from an attribute.
int32_t mutexattr_setprotocol(uint32_t** cell, int protocol) {
    if (!cell || !*cell || protocol > 2) return ORBIS_EINVAL;
    return 0;
}

// ---- mutexes ----

int32_t mutex_init(uint64_t* cell, uint32_t* const* attr, const char*) {
    if (!cell) return ORBIS_EINVAL;
    uint32_t kind = 1;
    if (attr) {
        // No attribute at all means the default kind, but an attribute cell that is null, as
        // mutexattr_destroy leaves it, is an error.
        if (!*attr) return ORBIS_EINVAL;
        kind = **attr;
        if (kind < 1 || kind > 4) return ORBIS_EINVAL;
    }
    pthread_mutex_t* m = nullptr;
    if (int32_t r = new_mutex(kind, &m)) return r;
    // The old value is not looked at, since the cell may hold anything before its init. This also
    // makes a destroyed cell usable again.
    store_cell(cell, reinterpret_cast<uint64_t>(m));
    return 0;
}

// The uncontended lock and unlock end in a jump to the host's call, which
// saves a nested call's cost (a quarter of the pair's), and so count it just
// before; they jump only where the host's answer can only be success, so that
// no host error reaches the guest untranslated. glibc records the owner's
// thread id in the mutex.
int mutex_owner(pthread_mutex_t* m) {
    // A relaxed load is enough because callers only ask whether they own the mutex themselves.
    // Only the calling thread writes its own id there, so other threads cannot change that answer
    // between the load and its use.
    return __atomic_load_n(&m->__data.__owner, __ATOMIC_RELAXED);
}

// 0 means not asked yet. Keeping the id per thread saves a system call on each unlock.
constinit thread_local int caller_tid = 0;

int caller_thread() {
    int tid = caller_tid;
    if (!tid) [[unlikely]]
        caller_tid = tid = static_cast<int>(gettid());
    return tid;
}

// The path for a host call that may fail: the error is translated, and only a lock really taken is
// counted.
__attribute__((noinline)) int32_t lock_answered(pthread_mutex_t* m) {
    if (int e = pthread_mutex_lock(m)) return orbis_error(e);
    sync_count(counter_locks);
    return 0;
}

// Takes null, static and destroyed cells alike; mutex_first_use sorts them out and either makes
// the mutex or sets the error.
__attribute__((noinline)) int32_t lock_first_use(uint64_t* cell) {
    int32_t error = 0;
    pthread_mutex_t* m = mutex_first_use(cell, &error);
    return m ? lock_answered(m) : error;
}

int32_t mutex_lock(uint64_t* cell) {
    uint64_t v = cell ? load_cell(cell) : 0;
    if (v <= mutex_destroyed) [[unlikely]]
        return lock_first_use(cell);
    auto* m = reinterpret_cast<pthread_mutex_t*>(v);
    // Unowned, so not the caller's: no kind refuses it (a relock or a
    // recursion count at its limit needs the caller as owner).
    if (mutex_owner(m) != 0) return lock_answered(m);
    sync_count(counter_locks);
    return pthread_mutex_lock(m);
}

int32_t mutex_trylock(uint64_t* cell) {
    int32_t error = 0;
    pthread_mutex_t* m = mutex_of(cell, &error);
    if (!m) return error;
    // A mutex held elsewhere comes back as a translated busy error and is not counted as a lock.
    if (int e = pthread_mutex_trylock(m)) return orbis_error(e);
    sync_count(counter_locks);
    return 0;
}

int32_t mutex_timedlock(uint64_t* cell, uint32_t microseconds) {
    int32_t error = 0;
    pthread_mutex_t* m = mutex_of(cell, &error);
    if (!m) return error;
    // The guest gives a relative time and the host wants an absolute one. On the monotonic clock a
    // change of the wall clock neither shortens nor stretches the wait.
    timespec deadline = sync_monotonic_deadline(microseconds);
    if (int e = pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &deadline)) return timed_error(e);
    sync_count(counter_locks);
    return 0;
}

__attribute__((noinline)) int32_t unlock_answered(pthread_mutex_t* m) {
    if (int e = pthread_mutex_unlock(m)) return orbis_error(e);
    sync_count(counter_unlocks);
    return 0;
}

int32_t mutex_unlock(uint64_t* cell) {
    if (!cell) return ORBIS_EINVAL;
    uint64_t v = load_cell(cell);
    if (v == mutex_destroyed) return ORBIS_EINVAL;
    if (v <= mutex_static_max) return ORBIS_EPERM; // never locked, so not ours
    auto* m = reinterpret_cast<pthread_mutex_t*>(v);
    // The caller's own: every kind releases it.
    if (mutex_owner(m) != caller_thread()) return unlock_answered(m);
    sync_count(counter_unlocks);
    return pthread_mutex_unlock(m);
}

int32_t mutex_destroy(uint64_t* cell) {
    if (!cell) return ORBIS_EINVAL;
    uint64_t v = load_cell(cell);
    if (v == mutex_destroyed) return ORBIS_EINVAL;
    // A static cell that was never used has no host object to release. It keeps its value and can
    // still be locked later.
    if (v <= mutex_static_max) return 0;
    auto* m = reinterpret_cast<pthread_mutex_t*>(v);
    // The host refuses a mutex in use with a busy error; the cell and the object then stay as they
    // were.
    if (int e = pthread_mutex_destroy(m)) return orbis_error(e);
    free(m);
    // Later lock, unlock and destroy calls find the mark and answer ORBIS_EINVAL.
    store_cell(cell, mutex_destroyed);
    return 0;
}

// ---- condition attributes ----

int32_t condattr_init(void** cell) {
    if (!cell) return ORBIS_EINVAL;
    // A zeroed placeholder: nothing here reads its contents, and cond_init ignores its attribute
    // argument.
    void* block = calloc(1, 16);
    if (!block) return ORBIS_ENOMEM;
    *cell = block;
    return 0;
}

int32_t condattr_destroy(void** cell) {
    if (!cell || !*cell) return ORBIS_EINVAL;
    free(*cell);
    *cell = nullptr;
    return 0;
}

// ---- condition variables ----

int32_t cond_init(uint64_t* cell, const void*, const char*) {
    if (!cell) return ORBIS_EINVAL;
    host_cond* c = nullptr;
    if (int32_t r = new_cond(&c)) return r;
    store_cell(cell, reinterpret_cast<uint64_t>(c));
    return 0;
}

int32_t cond_destroy(uint64_t* cell) {
    if (!cell) return ORBIS_EINVAL;
    uint64_t v = load_cell(cell);
    if (v <= cond_static_max) return 0;
    auto* c = reinterpret_cast<host_cond*>(v);
    // This must come before the host's destroy, which would block here instead of returning. The
    // object and the cell stay usable after the busy answer.
    if (c->waiters.load(std::memory_order_acquire) > 0) return ORBIS_EBUSY;
    if (int e = pthread_cond_destroy(&c->cond)) return orbis_error(e);
    delete c;
    // Back to the static state, so a second destroy returns 0 and a later wait or signal starts
    // with a new object.
    store_cell(cell, 0);
    return 0;
}

// Validates both cells; the mutex must exist already (a waiter holds it).
host_cond* wait_objects(uint64_t* cell, uint64_t* mutex_cell, pthread_mutex_t** m, int32_t* error) {
    // A static mutex cell is refused, not filled as on the lock path: if it was never locked, the
    // caller cannot be holding it.
    if (!cell || !mutex_cell || load_cell(mutex_cell) <= mutex_destroyed) {
        *error = ORBIS_EINVAL;
        return nullptr;
    }
    *m = reinterpret_cast<pthread_mutex_t*>(load_cell(mutex_cell));
    return cond_of(cell, error);
}

int32_t cond_wait(uint64_t* cell, uint64_t* mutex_cell) {
    int32_t error = 0;
    pthread_mutex_t* m = nullptr;
    host_cond* c = wait_objects(cell, mutex_cell, &m, &error);
    if (!c) return error;
    sync_count(counter_waits);
    // Counted while the caller still holds the mutex, before the wait releases it. A thread that
    // then takes the mutex and calls cond_destroy is sure to see this waiter.
    c->waiters.fetch_add(1, std::memory_order_acq_rel);
    int e = pthread_cond_wait(&c->cond, m);
    c->waiters.fetch_sub(1, std::memory_order_acq_rel);
    return orbis_error(e);
}

int32_t cond_timedwait(uint64_t* cell, uint64_t* mutex_cell, uint32_t microseconds) {
    int32_t error = 0;
    pthread_mutex_t* m = nullptr;
    host_cond* c = wait_objects(cell, mutex_cell, &m, &error);
    if (!c) return error;
    sync_count(counter_waits);
    // Fixed before the wait starts, so the time spent getting the mutex back does not move it. A
    // timeout returns through timed_error.
    timespec deadline = sync_monotonic_deadline(microseconds);
    c->waiters.fetch_add(1, std::memory_order_acq_rel);
    int e = pthread_cond_clockwait(&c->cond, m, CLOCK_MONOTONIC, &deadline);
    c->waiters.fetch_sub(1, std::memory_order_acq_rel);
    return timed_error(e);
}

// Not a wrapper of cond_timedwait: the deadline is already absolute. It is measured on the wall
// clock, the default for a condition variable made without attributes, so a change of that clock
// moves the end of the wait.
int px_cond_timedwait(uint64_t* cell, uint64_t* mutex_cell, const timespec* deadline) {
    int32_t error = 0;
    pthread_mutex_t* m = nullptr;
    host_cond* c = wait_objects(cell, mutex_cell, &m, &error);
    if (!c) return posix_result(error);
    // Already the POSIX number for an invalid argument, so it skips posix_result. 999999999
    // nanoseconds pass and 1000000000 do not.
    if (!deadline || deadline->tv_nsec > 999999999) return 22;
    sync_count(counter_waits);
    c->waiters.fetch_add(1, std::memory_order_acq_rel);
    int e = pthread_cond_timedwait(&c->cond, m, deadline);
    c->waiters.fetch_sub(1, std::memory_order_acq_rel);
    return posix_result(timed_error(e));
}

int32_t cond_signal(uint64_t* cell) {
    int32_t error = 0;
    // A static cell gets its host object even here, although nobody can be waiting on it yet.
    host_cond* c = cond_of(cell, &error);
    if (!c) return error;
    if (int e = pthread_cond_signal(&c->cond)) return orbis_error(e);
    sync_count(counter_wakeups);
    return 0;
}

int32_t cond_broadcast(uint64_t* cell) {
    int32_t error = 0;
    host_cond* c = cond_of(cell, &error);
    if (!c) return error;
    if (int e = pthread_cond_broadcast(&c->cond)) return orbis_error(e);
    // Counts one per call, however many threads wake.
    sync_count(counter_wakeups);
    return 0;
}

// Not a console function: the waiters a test guest waits for before it goes on.
int test_cond_waiters(uint64_t* cell) {
    // Reads the cell directly, not through cond_of, so that asking never creates an object; a
    // static or null cell has 0 waiters.
    uint64_t v = cell ? load_cell(cell) : 0;
    return v > cond_static_max ? reinterpret_cast<host_cond*>(v)->waiters.load() : 0;
}

// From here on each px_ function runs its console counterpart and converts only the result, so
// both spellings work on the same cells and can be mixed.
int px_mutexattr_init(uint32_t** c) {
    return posix_result(mutexattr_init(c));
}
int px_mutexattr_settype(uint32_t** c, int k) {
    return posix_result(mutexattr_settype(c, k));
}
int px_mutexattr_destroy(uint32_t** c) {
    return posix_result(mutexattr_destroy(c));
}
int px_mutex_init(uint64_t* c, uint32_t* const* a) {
    // The POSIX call has no name argument, so null is passed.
    return posix_result(mutex_init(c, a, nullptr));
}
int px_mutex_lock(uint64_t* c) {
    return posix_result(mutex_lock(c));
}
int px_mutex_trylock(uint64_t* c) {
    return posix_result(mutex_trylock(c));
}
int px_mutex_unlock(uint64_t* c) {
    return posix_result(mutex_unlock(c));
}
int px_mutex_destroy(uint64_t* c) {
    return posix_result(mutex_destroy(c));
}
int px_condattr_init(void** c) {
    return posix_result(condattr_init(c));
}
int px_cond_init(uint64_t* c, const void* a) {
    return posix_result(cond_init(c, a, nullptr));
}
int px_cond_destroy(uint64_t* c) {
    return posix_result(cond_destroy(c));
}
int px_cond_wait(uint64_t* c, uint64_t* m) {
    return posix_result(cond_wait(c, m));
}
int px_cond_signal(uint64_t* c) {
    return posix_result(cond_signal(c));
}
int px_cond_broadcast(uint64_t* c) {
    return posix_result(cond_broadcast(c));
}

// Each row gives a library, a guest-visible name and the function behind it. Calls with both
// spellings have two rows, the POSIX one leading to the px_ version because the error numbers
// differ.
runtime_export exports[] = {
    {"libkernel", "scePthreadMutexattrInit", export_fn(mutexattr_init)},
    {"libkernel", "pthread_mutexattr_init", export_fn(px_mutexattr_init)},
    {"libkernel", "scePthreadMutexattrSettype", export_fn(mutexattr_settype)},
    {"libkernel", "pthread_mutexattr_settype", export_fn(px_mutexattr_settype)},
    {"libkernel", "scePthreadMutexattrDestroy", export_fn(mutexattr_destroy)},
    {"libkernel", "pthread_mutexattr_destroy", export_fn(px_mutexattr_destroy)},
    {"libkernel", "scePthreadMutexattrSetprotocol", export_fn(mutexattr_setprotocol)},
    {"libkernel", "scePthreadMutexInit", export_fn(mutex_init)},
    {"libkernel", "pthread_mutex_init", export_fn(px_mutex_init)},
    {"libkernel", "scePthreadMutexLock", export_fn(mutex_lock)},
    {"libkernel", "pthread_mutex_lock", export_fn(px_mutex_lock)},
    {"libkernel", "scePthreadMutexTrylock", export_fn(mutex_trylock)},
    {"libkernel", "pthread_mutex_trylock", export_fn(px_mutex_trylock)},
    {"libkernel", "scePthreadMutexTimedlock", export_fn(mutex_timedlock)},
    {"libkernel", "scePthreadMutexUnlock", export_fn(mutex_unlock)},
    {"libkernel", "pthread_mutex_unlock", export_fn(px_mutex_unlock)},
    {"libkernel", "scePthreadMutexDestroy", export_fn(mutex_destroy)},
    {"libkernel", "pthread_mutex_destroy", export_fn(px_mutex_destroy)},
    {"libkernel", "pthread_condattr_init", export_fn(px_condattr_init)},
    {"libkernel", "scePthreadCondattrInit", export_fn(condattr_init)},
    {"libkernel", "scePthreadCondattrDestroy", export_fn(condattr_destroy)},
    {"libkernel", "scePthreadCondInit", export_fn(cond_init)},
    {"libkernel", "pthread_cond_init", export_fn(px_cond_init)},
    {"libkernel", "scePthreadCondDestroy", export_fn(cond_destroy)},
    {"libkernel", "pthread_cond_destroy", export_fn(px_cond_destroy)},
    {"libkernel", "scePthreadCondWait", export_fn(cond_wait)},
    {"libkernel", "pthread_cond_wait", export_fn(px_cond_wait)},
    {"libkernel", "scePthreadCondTimedwait", export_fn(cond_timedwait)},
    {"libkernel", "pthread_cond_timedwait", export_fn(px_cond_timedwait)},
    {"libkernel", "scePthreadCondSignal", export_fn(cond_signal)},
    {"libkernel", "pthread_cond_signal", export_fn(px_cond_signal)},
    {"libkernel", "scePthreadCondBroadcast", export_fn(cond_broadcast)},
    {"libkernel", "pthread_cond_broadcast", export_fn(px_cond_broadcast)},
    {"libZarnTest", "zarn_cond_waiters", export_fn(test_cond_waiters)},
};
// 33 console rows and one for tests; adding or removing a row means changing this number too.
static_assert(sizeof exports / sizeof exports[0] == 33 + 1);
runtime_export_table table{exports, sizeof exports / sizeof exports[0]};

} // namespace

void* runtime_mutex_resolve(const char* import_name) {
    return runtime_lookup(table, import_name);
}

// Prints totals since the start. Locks and unlocks count successes only, while waits are counted
// on entry and so include those that time out.
void runtime_mutex_report() {
    printf("Runtime: mutexes created=%zu, locks=%zu, unlocks=%zu\n",
           static_cast<size_t>(sync_counter_total(counter_mutexes)),
           static_cast<size_t>(sync_counter_total(counter_locks)),
           static_cast<size_t>(sync_counter_total(counter_unlocks)));
    printf("Runtime: condition variables created=%zu, waits=%zu, wakeups=%zu\n",
           static_cast<size_t>(sync_counter_total(counter_conds)),
           static_cast<size_t>(sync_counter_total(counter_waits)),
           static_cast<size_t>(sync_counter_total(counter_wakeups)));
}
