/*
 * Implements the guest's counting semaphores on one host mutex, with a condition variable for each
 * blocked thread. Guest calls arrive through the export table, and an id is turned into its
 * semaphore by walking the registry list under the lock. A wait that cannot be met at once queues
 * an entry from its own stack and sleeps; signal, cancel and delete unlink entries, store a result
 * and wake the thread. Signal deducts the units on the waiter's behalf, so a woken thread has only
 * its result to read.
 */
#include "runtime/exports.h"
#include "runtime/sema.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

#include "runtime/sync.h"
#include "runtime/stop.h"
#include "runtime/runtime_options.h"

namespace {

// Lives in the waiting thread's frame for the duration of the wait.
struct waiter {
    int32_t need;
    int32_t result;
    // Set once the entry is off the list and its result stored. The wait loop tests this, so a
    // spurious wake-up just sleeps again.
    uint32_t woken;
    pthread_cond_t cond;
    waiter* next;
};

struct sema {
    uint32_t id;
    uint32_t attr;
    int32_t count;
    int32_t initial;
    int32_t max;
    // Threads still inside a blocking wait, including woken ones that have not run yet. The
    // waiters list can be empty while this is above 0, so this count decides when the memory may
    // be freed.
    uint32_t active;
    uint32_t is_deleted;
    waiter* waiters;
    sema* next;
};

// Guards the registry, the semaphores and waiters reached from it, and the counters below.
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
sema* registry = nullptr;
uint32_t next_id = 1;
size_t created = 0, deleted = 0, acquired = 0, signaled = 0, timed_out = 0;

void check(int e) {
    if (e) runtime_stop("STOP: semaphore host error %d\n", e);
}

sema* find(uint32_t id) {
    for (sema* s = registry; s; s = s->next)
        if (s->id == id) return s;
    return nullptr;
}

void unlink_waiter(sema* s, waiter* w) {
    for (waiter** p = &s->waiters; *p; p = &(*p)->next)
        if (*p == w) {
            *p = w->next;
            return;
        }
}

// Ends every wait on the semaphore with `result`; returns how many.
int release_all(sema* s, int32_t result) {
    int n = 0;
    // The entries live in other threads' frames, but those threads need the lock to return from
    // their wait, so holding it here keeps each entry valid.
    while (waiter* w = s->waiters) {
        s->waiters = w->next;
        w->result = result;
        w->woken = 1;
        check(pthread_cond_signal(&w->cond));
        ++n;
    }
    return n;
}

int32_t create_sema(uint32_t* out, const char* name, uint32_t attr, int32_t initial, int32_t max,
                    const void* options) {
    if (initial > max || !out || !name || attr > 2 || initial < 0 || max <= 0) return ORBIS_EINVAL;
    if (options) runtime_stop("STOP: semaphore options are not implemented\n");
    auto* s = static_cast<sema*>(calloc(1, sizeof(sema)));
    if (!s) return ORBIS_ENOMEM;
    pthread_mutex_lock(&lock);
    // Ids are not reused: the counter stops at this value instead of wrapping, and later creates
    // fail.
    if (next_id == 0xFFFFFFFFu) {
        pthread_mutex_unlock(&lock);
        free(s);
        return ORBIS_ENOSPC;
    }
    s->id = next_id++;
    s->attr = attr;
    s->count = initial;
    s->initial = initial;
    s->max = max;
    s->next = registry;
    registry = s;
    *out = s->id;
    ++created;
    printf("Runtime: semaphore id=%u, attr=%u, initial=%d, max=%d\n", s->id, attr, initial, max);
    pthread_mutex_unlock(&lock);
    return 0;
}

int32_t wait_sema(uint32_t id, int32_t need, uint32_t* timeout) {
    pthread_mutex_lock(&lock);
    sema* s = find(id);
    if (!s) {
        pthread_mutex_unlock(&lock);
        return ORBIS_ESRCH;
    }
    if (need <= 0 || need > s->max) {
        pthread_mutex_unlock(&lock);
        return ORBIS_EINVAL;
    }
    // A new wait does not queue behind earlier ones: with count 1 and a queued need of 3, a need
    // of 1 succeeds here at once.
    if (s->count >= need) {
        s->count -= need;
        ++acquired;
        pthread_mutex_unlock(&lock);
        return 0;
    }
    // A time-out of 0 fails without sleeping, while a null pointer waits without limit.
    if (timeout && *timeout == 0) {
        ++timed_out;
        pthread_mutex_unlock(&lock);
        return ORBIS_ETIMEDOUT;
    }
    if (runtime_options().trace_sema)
        fprintf(stderr, "Runtime: blocking wait on semaphore %u (need %d, count %d)\n", id, need,
                s->count);

    waiter w{};
    w.need = need;
    // Relative time-outs run on the monotonic clock: a wall-clock step must
    // not stretch or cut them.
    pthread_condattr_t ca;
    pthread_condattr_init(&ca);
    pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
    check(pthread_cond_init(&w.cond, &ca));
    pthread_condattr_destroy(&ca);
    waiter** tail = &s->waiters;
    while (*tail)
        tail = &(*tail)->next;
    *tail = &w;
    ++s->active;
    timespec deadline{};
    if (timeout) deadline = sync_monotonic_deadline(*timeout);

    while (!w.woken) {
        int e = timeout ? pthread_cond_timedwait(&w.cond, &lock, &deadline)
                        : pthread_cond_wait(&w.cond, &lock);
        if (e == ETIMEDOUT) {
            // A wake-up may have been granted between the time-out and getting the lock back. Its
            // result stands, because a signal has already deducted the units and they would
            // otherwise be lost.
            if (w.woken) break;
            unlink_waiter(s, &w);
            w.result = ORBIS_ETIMEDOUT;
            w.woken = 1;
            ++timed_out;
        } else {
            check(e);
        }
    }
    if (w.result == 0) ++acquired;
    if (timeout)
        *timeout = w.result == 0 ? static_cast<uint32_t>(sync_monotonic_remaining(deadline)) : 0;
    check(pthread_cond_destroy(&w.cond));
    // After a delete the semaphore is off the registry and only the leaving waiters still point to
    // it, so the last one frees it.
    if (--s->active == 0 && s->is_deleted) free(s);
    pthread_mutex_unlock(&lock);
    return w.result;
}

int32_t poll_sema(uint32_t id, int32_t need) {
    pthread_mutex_lock(&lock);
    sema* s = find(id);
    int32_t r = 0;
    if (!s)
        r = ORBIS_ESRCH;
    else if (need <= 0 || need > s->max)
        r = ORBIS_EINVAL;
    else if (s->count < need)
        r = ORBIS_EBUSY;
    else {
        s->count -= need;
        ++acquired;
    }
    pthread_mutex_unlock(&lock);
    return r;
}

int32_t signal_sema(uint32_t id, int32_t count) {
    pthread_mutex_lock(&lock);
    sema* s = find(id);
    if (!s) {
        pthread_mutex_unlock(&lock);
        return ORBIS_ESRCH;
    }
    // Written as a subtraction so that a large count cannot overflow. With max 10 and count 8, a
    // signal of 3 is refused whole, even if queued waiters could have used it.
    if (count <= 0 || count > s->max - s->count) {
        pthread_mutex_unlock(&lock);
        return ORBIS_EINVAL;
    }
    s->count += count;
    ++signaled;
    // A need that is not covered does not hold back later, smaller needs.
    for (waiter** p = &s->waiters; *p;) {
        // With needs of 3 and 1 queued and count 0, a signal of 2 passes over the first, grants
        // the second and leaves count 1. After a grant p stays put, since it already leads to the
        // next entry.
        waiter* w = *p;
        if (w->need > s->count) {
            p = &w->next;
            continue;
        }
        s->count -= w->need;
        *p = w->next;
        w->result = 0;
        w->woken = 1;
        check(pthread_cond_signal(&w->cond));
    }
    pthread_mutex_unlock(&lock);
    return 0;
}

int32_t cancel_sema(uint32_t id, int32_t count, int32_t* released) {
    pthread_mutex_lock(&lock);
    sema* s = find(id);
    if (!s) {
        pthread_mutex_unlock(&lock);
        return ORBIS_ESRCH;
    }
    if (count > s->max) {
        pthread_mutex_unlock(&lock);
        return ORBIS_EINVAL;
    }
    int n = release_all(s, ORBIS_ECANCELED);
    if (released) *released = n;
    // Set after the waiters were released, so none of them draws on the new count. A negative
    // count restores the initial value; 0 empties the semaphore.
    s->count = count < 0 ? s->initial : count;
    pthread_mutex_unlock(&lock);
    return 0;
}

int32_t delete_sema(uint32_t id) {
    pthread_mutex_lock(&lock);
    sema* s = find(id);
    if (!s) {
        pthread_mutex_unlock(&lock);
        return ORBIS_ESRCH;
    }
    // Off the registry first, so the id is no longer found once the lock is released.
    for (sema** p = &registry; *p; p = &(*p)->next)
        if (*p == s) {
            *p = s->next;
            break;
        }
    s->is_deleted = 1;
    ++deleted;
    release_all(s, ORBIS_EACCES);
    if (s->active == 0) free(s); // otherwise the last waiter frees it
    pthread_mutex_unlock(&lock);
    return 0;
}

runtime_export exports[] = {
    {"libkernel", "sceKernelCreateSema", export_fn(create_sema)},
    {"libkernel", "sceKernelWaitSema", export_fn(wait_sema)},
    {"libkernel", "sceKernelPollSema", export_fn(poll_sema)},
    {"libkernel", "sceKernelSignalSema", export_fn(signal_sema)},
    {"libkernel", "sceKernelCancelSema", export_fn(cancel_sema)},
    {"libkernel", "sceKernelDeleteSema", export_fn(delete_sema)},
    {"libZarnTest", "zarn_sema_waiters", export_fn(runtime_sema_waiters)},
};
runtime_export_table table{exports, sizeof exports / sizeof exports[0]};

} // namespace

// Counts queued entries only: a thread already woken but not yet running is not included.
int runtime_sema_waiters(uint32_t id) {
    pthread_mutex_lock(&lock);
    int n = 0;
    if (sema* s = find(id))
        for (waiter* w = s->waiters; w; w = w->next)
            ++n;
    pthread_mutex_unlock(&lock);
    return n;
}

void* runtime_sema_resolve(const char* import_name) {
    return runtime_lookup(table, import_name);
}

void runtime_sema_report() {
    pthread_mutex_lock(&lock);
    printf(
        "Runtime: semaphores created=%zu, deleted=%zu, acquired=%zu, signals=%zu, timeouts=%zu\n",
        created, deleted, acquired, signaled, timed_out);
    pthread_mutex_unlock(&lock);
}
