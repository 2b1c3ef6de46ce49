/*
 * Implements the guest's read-write lock calls: a guest cell holds the address of a record that
 * wraps a host lock and lists which guest threads hold it. Every call first looks the cell's value
 * up in the registry under `registry_lock`, so a value that names no live record is refused before
 * it is dereferenced. Acquisition then lets go of `registry_lock` for the host wait and takes it
 * again to book the result. Pending and waiting counts keep the record and the holder alive across
 * that gap. Cells that are zero get their record on the first acquisition.
 */
#include "runtime/exports.h"
#include "runtime/rwlock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <unistd.h>

#include "runtime/sync.h"
#include "runtime/stop.h"
#include "runtime/thread.h"

namespace {

// Holders are keyed by the guest thread record: host thread ids are reused
// once a thread ends, records never are.
struct holder {
    // One thread's stake in one lock. It is freed as soon as its three counts are all zero, so a
    // listed holder means a hold or an acquisition in progress.
    guest_thread* thread;
    uint32_t read_holds;
    // 0 or 1, and not together with read_holds: acquire() refuses any request from a writer and a
    // write request from a reader.
    uint32_t write_held;
    // Acquisitions between the two locked parts of acquire(); keeps another path from freeing the
    // holder while its thread waits.
    uint32_t pending;
    holder* next;
};

struct rw_record {
    pthread_rwlock_t lock;
    holder* holders;
    // The same protection for the record: rw_destroy answers busy while this is not zero.
    uint32_t waiting;
    rw_record* next;
};

// Left in a destroyed cell. It is not zero, so acquire() does not make a new record, and no record
// has this address, so later calls get ORBIS_EINVAL.
constexpr uint64_t rw_destroyed = 1;

// Guards the registry, every record's holder list and all the counts. It must not be held over a
// blocking host call, or the unlock that would end the wait could not get in.
pthread_mutex_t registry_lock = PTHREAD_MUTEX_INITIALIZER;
rw_record* registry = nullptr;

enum class mode { read, write };
enum class kind { blocking, attempt, timed };

int32_t translate(int e) {
    return sync_result(e, true, "rwlock");
}

// The callers below hold `registry_lock`.
bool listed(const rw_record* r) {
    // Compares addresses only and does not touch r, which may be null, stale or any number the
    // guest left in its cell.
    for (rw_record* p = registry; p; p = p->next)
        if (p == r) return true;
    return false;
}

// The caller holds `registry_lock`. The cell is written only once the record is complete and
// listed, so a failure leaves it as it was.
int32_t make_record(uint64_t* cell) {
    auto* r = static_cast<rw_record*>(calloc(1, sizeof(rw_record)));
    if (!r) return ORBIS_ENOMEM;
    if (int e = pthread_rwlock_init(&r->lock, nullptr)) {
        free(r);
        return translate(e);
    }
    r->next = registry;
    registry = r;
    *cell = reinterpret_cast<uint64_t>(r);
    sync_count(counter_rw_created);
    return 0;
}

holder* find_holder(rw_record* r, guest_thread* t) {
    for (holder* h = r->holders; h; h = h->next)
        if (h->thread == t) return h;
    return nullptr;
}

// The caller holds `registry_lock` and must not use h afterwards, as it may have been freed.
void drop_if_empty(rw_record* r, holder* h) {
    if (h->read_holds || h->write_held || h->pending) return;
    for (holder** p = &r->holders; *p; p = &(*p)->next)
        if (*p == h) {
            *p = h->next;
            break;
        }
    free(h);
}

int32_t rw_init(uint64_t* cell, void* const* attr, const char*) {
    // A null attr means the defaults. A pointer to a null attribute is an error, and any other
    // attribute stops the run.
    if (!cell) return ORBIS_EINVAL;
    if (attr) {
        if (!*attr) return ORBIS_EINVAL;
        runtime_stop("STOP: non-default PS4 rwlock attributes are not implemented\n");
    }
    pthread_mutex_lock(&registry_lock);
    int32_t result = make_record(cell);
    pthread_mutex_unlock(&registry_lock);
    return result;
}

int host_acquire(rw_record* r, mode m, kind k, const timespec* deadline) {
    pthread_rwlock_t* l = &r->lock;
    if (k == kind::blocking)
        return m == mode::read ? pthread_rwlock_rdlock(l) : pthread_rwlock_wrlock(l);
    // A timed request tries first, so a free lock is granted even with a null or malformed
    // deadline; the deadline is checked only when the thread would have to wait.
    int e = m == mode::read ? pthread_rwlock_tryrdlock(l) : pthread_rwlock_trywrlock(l);
    if (k == kind::attempt || e != EBUSY) return e;
    if (!deadline || deadline->tv_nsec > 999999999 || deadline->tv_nsec < 0) return EINVAL;
    return m == mode::read ? pthread_rwlock_timedrdlock(l, deadline)
                           : pthread_rwlock_timedwrlock(l, deadline);
}

int32_t acquire(uint64_t* cell, mode m, kind k, const timespec* deadline) {
    if (!cell) return ORBIS_EINVAL;
    guest_thread* self = runtime_thread_current();
    pthread_mutex_lock(&registry_lock);
    // A zero cell is a lock the guest never initialised by call. Testing and filling it under one
    // lock makes two first users share one record.
    if (*cell == 0) {
        if (int32_t made = make_record(cell)) {
            pthread_mutex_unlock(&registry_lock);
            return made;
        }
    }
    auto* r = reinterpret_cast<rw_record*>(*cell);
    if (!listed(r)) {
        pthread_mutex_unlock(&registry_lock);
        return ORBIS_EINVAL;
    }
    holder* h = find_holder(r, self);
    // A request that could only wait for the caller's own hold is refused here: a try gets busy,
    // the other kinds get the deadlock code. Read on top of read is allowed until the 32-bit count
    // is full.
    int32_t refused = 0;
    if (h && (h->write_held || (m == mode::write && h->read_holds)))
        refused = k == kind::attempt ? ORBIS_EBUSY : ORBIS_EDEADLK;
    else if (h && m == mode::read && h->read_holds == 0xFFFFFFFFu)
        refused = ORBIS_EAGAIN;
    if (!refused && !h) {
        h = static_cast<holder*>(calloc(1, sizeof(holder)));
        if (!h) {
            refused = ORBIS_ENOMEM;
        } else {
            h->thread = self;
            h->next = r->holders;
            r->holders = h;
        }
    }
    if (refused) {
        pthread_mutex_unlock(&registry_lock);
        return refused;
    }
    // Both counts rise before the registry is released, so r and h stay valid through the wait
    // below.
    ++r->waiting;
    ++h->pending;
    pthread_mutex_unlock(&registry_lock);

    int e = host_acquire(r, m, k, deadline);

    pthread_mutex_lock(&registry_lock);
    --r->waiting;
    --h->pending;
    if (e == 0) {
        if (m == mode::write) {
            h->write_held = 1;
            sync_count(counter_rw_writes);
        } else {
            ++h->read_holds;
            sync_count(counter_rw_reads);
        }
    }
    // After a failed request by a thread with no other hold, this removes the holder added above.
    drop_if_empty(r, h);
    pthread_mutex_unlock(&registry_lock);
    return translate(e);
}

int32_t rw_unlock(uint64_t* cell) {
    if (!cell) return ORBIS_EINVAL;
    guest_thread* self = runtime_thread_current();
    pthread_mutex_lock(&registry_lock);
    // A zero cell gives a null r, which is not in the registry, so unlocking an unused lock is
    // invalid and makes no record.
    auto* r = reinterpret_cast<rw_record*>(*cell);
    int32_t result = 0;
    if (!listed(r)) {
        result = ORBIS_EINVAL;
    } else if (holder* h = find_holder(r, self); !h || (!h->read_holds && !h->write_held)) {
        result = ORBIS_EPERM;
    } else {
        int e = pthread_rwlock_unlock(&r->lock);
        if (e == 0) {
            // The holder tells which kind of hold ends, since the host unlock does not. Three read
            // holds therefore need three unlocks.
            if (h->write_held)
                h->write_held = 0;
            else
                --h->read_holds;
            sync_count(counter_rw_unlocks);
        }
        drop_if_empty(r, h);
        result = translate(e);
    }
    pthread_mutex_unlock(&registry_lock);
    return result;
}

int32_t rw_destroy(uint64_t* cell) {
    if (!cell) return ORBIS_EINVAL;
    pthread_mutex_lock(&registry_lock);
    int32_t result = 0;
    auto* r = reinterpret_cast<rw_record*>(*cell);
    // A lock that was never used has nothing to free; the cell stays zero and can still be used
    // afterwards.
    if (*cell == 0) {
        result = 0;
    } else if (!listed(r)) {
        result = ORBIS_EINVAL;
    } else if (r->holders || r->waiting) {
        result = ORBIS_EBUSY;
    } else if (int e = pthread_rwlock_destroy(&r->lock)) {
        result = translate(e);
    } else {
        // The record leaves the registry before it is freed, so listed() cannot walk through freed
        // memory.
        for (rw_record** p = &registry; *p; p = &(*p)->next)
            if (*p == r) {
                *p = r->next;
                break;
            }
        free(r);
        *cell = rw_destroyed;
    }
    pthread_mutex_unlock(&registry_lock);
    return result;
}

int32_t rdlock(uint64_t* c) {
    return acquire(c, mode::read, kind::blocking, nullptr);
}
int32_t wrlock(uint64_t* c) {
    return acquire(c, mode::write, kind::blocking, nullptr);
}
int32_t tryrdlock(uint64_t* c) {
    return acquire(c, mode::read, kind::attempt, nullptr);
}
int32_t trywrlock(uint64_t* c) {
    return acquire(c, mode::write, kind::attempt, nullptr);
}
int32_t timedrdlock(uint64_t* c, const timespec* d) {
    return acquire(c, mode::read, kind::timed, d);
}
int32_t timedwrlock(uint64_t* c, const timespec* d) {
    return acquire(c, mode::write, kind::timed, d);
}

// Not a console function: acquisitions in progress, for test guests that
// must know a thread is blocked before they go on.
int test_rwlock_waiting(const uint64_t* cell) {
    pthread_mutex_lock(&registry_lock);
    auto* r = cell ? reinterpret_cast<rw_record*>(*cell) : nullptr;
    // A null, zero or unlisted cell reports 0. An acquisition counts from just before its host
    // call, so 1 may mean about to block.
    int n = r && listed(r) ? static_cast<int>(r->waiting) : 0;
    pthread_mutex_unlock(&registry_lock);
    return n;
}

runtime_export exports[] = {
    {"libkernel", "scePthreadRwlockInit", export_fn(rw_init)},
    {"libkernel", "scePthreadRwlockDestroy", export_fn(rw_destroy)},
    {"libkernel", "scePthreadRwlockRdlock", export_fn(rdlock)},
    {"libkernel", "scePthreadRwlockWrlock", export_fn(wrlock)},
    {"libkernel", "scePthreadRwlockTryrdlock", export_fn(tryrdlock)},
    {"libkernel", "scePthreadRwlockTrywrlock", export_fn(trywrlock)},
    {"libkernel", "scePthreadRwlockTimedrdlock", export_fn(timedrdlock)},
    {"libkernel", "scePthreadRwlockTimedwrlock", export_fn(timedwrlock)},
    {"libkernel", "scePthreadRwlockUnlock", export_fn(rw_unlock)},
    {"libZarnTest", "zarn_rwlock_waiting", export_fn(test_rwlock_waiting)},
};
runtime_export_table table{exports, sizeof exports / sizeof exports[0]};

} // namespace

void* runtime_rwlock_resolve(const char* import_name) {
    return runtime_lookup(table, import_name);
}

void runtime_rwlock_report() {
    pthread_mutex_lock(&registry_lock);
    printf("Runtime: rwlocks created=%zu, reads=%zu, writes=%zu, unlocks=%zu\n",
           static_cast<size_t>(sync_counter_total(counter_rw_created)),
           static_cast<size_t>(sync_counter_total(counter_rw_reads)),
           static_cast<size_t>(sync_counter_total(counter_rw_writes)),
           static_cast<size_t>(sync_counter_total(counter_rw_unlocks)));
    pthread_mutex_unlock(&registry_lock);
}
