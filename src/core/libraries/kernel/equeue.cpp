/*
 * Keeps the guest's event queues: a table maps handles to shared queue objects, and each queue
 * holds registered events that timers or triggers mark and waiters collect. A call looks its queue
 * up with GetEqueue, then works under that queue's own mutex, so the table's lock is not held
 * during a wait. Regular timers run on the shared IoContext and come back through TimerFired or
 * HrTimerFired, which find the queue again by handle. Very short high-resolution timers have no
 * such timer and are polled by the waiting thread. Deletion takes the queue out of the table first
 * and then closes it, which wakes its waiters.
 */
#include "core/libraries/kernel/equeue.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>

#include <boost/asio/error.hpp>
#include <x86intrin.h>

#include "common/assert.h"
#include "common/enum_names.h"
#include "common/log.h"
#include "core/libraries/kernel/kernel_error.h"
#include "core/libraries/kernel/kernel_service.h"
#include "core/symbols_resolver.h"
#include "runtime/services.h"

namespace Libraries::Kernel {

namespace {

// clang-format off
#define ZARN_EQUEUE_FILTERS(X) \
    X(Read, -1) \
    X(Write, -2) \
    X(Aio, -3) \
    X(Vnode, -4) \
    X(Proc, -5) \
    X(Signal, -6) \
    X(Timer, -7) \
    X(Fs, -9) \
    X(Lio, -10) \
    X(User, -11) \
    X(Polling, -12) \
    X(VideoOut, -13) \
    X(GraphicsCore, -14) \
    X(HrTimer, -15) \
    X(UvdTrap, -16) \
    X(VceTrap, -17) \
    X(SdmaTrap, -18) \
    X(RegEv, -19) \
    X(GpuExcept, -20) \
    X(GpuSystemExcept, -21) \
    X(GpuDbgGcEv, -22)
// clang-format on
ZARN_DEFINE_ENUM(FilterName, s16, ZARN_EQUEUE_FILTERS)

// Guest errno values of posix_kevent.
constexpr int guest_enoent = 2;
constexpr int guest_ebadf = 9;
constexpr int guest_enomem = 12;
constexpr int guest_efault = 14;
constexpr int guest_einval = 22;

// 2^64 / 10^9 rounded down, the binary fraction of one nanosecond. Rounding down keeps 999,999,999
// times this value below 2^64, so a normalised nanosecond count cannot overflow the fraction.
constexpr u64 frac_per_ns = 18'446'744'073ull;
// Inclusive limit: a high-resolution timer of 1,199,999 ns is polled by the waiter, one of
// 1,200,000 ns gets a regular timer.
constexpr s64 small_timer_limit_ns = 1'199'999;

using Clock = std::chrono::steady_clock;

// The mutex guards the map alone. A queue's events and small timers are guarded by the queue's own
// mutex.
struct LockedEqueues {
    std::mutex mutex;
    std::unordered_map<s32, SharedEqueue> queues;
};

LockedEqueues& Kqueues() {
    // The queues own timers of the service's context: the context must be
    // created first so that it is destroyed after them at exit.
    IoContext();
    static LockedEqueues table;
    return table;
}

// Only ever incremented, so a deleted queue's handle is not handed out again soon and a late timer
// handler cannot mistake a newer queue for its own.
std::atomic<s64> next_handle{FirstEqueueHandle};

// Keeps the low 32 bits, so a handle that went through the int returned by posix_kqueue finds the
// same entry as the full 64-bit value, whatever its upper half holds.
s32 Key(s64 handle) {
    return static_cast<s32>(static_cast<u32>(handle));
}

// The queue is complete before it enters the table, so no other thread can find a half-built one.
// Without a name it is called after its handle.
s64 NewQueue(const char* name) {
    const s64 handle = next_handle.fetch_add(1);
    auto queue = std::make_shared<EqueueInternal>(handle, name ? std::string(name)
                                                               : fmt::format("kqueue{}", handle));
    LockedEqueues& t = Kqueues();
    std::lock_guard lock(t.mutex);
    t.queues[Key(handle)] = std::move(queue);
    return handle;
}

// The first fence lets earlier instructions finish before the counter is read, the second keeps
// later ones from starting before the read is done.
u64 ReadTscFenced() {
    _mm_lfence();
    const u64 tsc = __rdtsc();
    _mm_lfence();
    return tsc;
}

// Guest-given times saturate instead of wrapping into the past.
s64 SaturatingNs(s64 seconds, s64 nanoseconds) {
    // 9,223,372,037 seconds already exceed the signed 64-bit range in nanoseconds and yield
    // INT64_MAX, a time that in practice never comes.
    s64 ns = 0;
    if (__builtin_mul_overflow(seconds, s64{1'000'000'000}, &ns) ||
        __builtin_add_overflow(ns, nanoseconds, &ns))
        return seconds < 0 ? INT64_MIN : INT64_MAX;
    return ns;
}

} // namespace

// posix_kevent skips changes whose filter is not accepted here, so a newly handled filter must be
// added to this list as well.
bool SupportedEqueueFilter(s16 filter) {
    return filter == EVFILT_TIMER || filter == EVFILT_USER || filter == EVFILT_VIDEO_OUT ||
           filter == EVFILT_GRAPHICS_CORE || filter == EVFILT_HRTIMER;
}

// Expects nanoseconds within 0 to 999,999,999; whole seconds are not carried over from them.
OrbisKernelBintime ToBintime(s64 seconds, s64 nanoseconds) {
    return {seconds, static_cast<u64>(nanoseconds) * frac_per_ns};
}

// Uses the upper 32 bits of the fraction so that the product with 10^9 fits in 64 bits. Both
// conversions round down, so a round trip can lose a nanosecond: 500,000,000 ns through ToBintime
// comes back as 499,999,999.
s64 BintimeToNs(const OrbisKernelBintime& time) {
    const s64 fraction = static_cast<s64>(((time.frac >> 32) * 1'000'000'000ull) >> 32);
    return SaturatingNs(time.sec, fraction);
}

// The returned reference keeps the queue alive while the caller uses it, even if another thread
// deletes the handle meanwhile. An unknown handle gives null.
SharedEqueue GetEqueue(s64 handle) {
    LockedEqueues& t = Kqueues();
    std::lock_guard lock(t.mutex);
    auto it = t.queues.find(Key(handle));
    return it == t.queues.end() ? nullptr : it->second;
}

// The completion handlers hold the handle, not the queue: a queue deleted
// before its timer fires is simply not found.
void TimerFired(s64 handle, OrbisKernelEvent event) {
    SharedEqueue queue = GetEqueue(handle);
    // Cancelling a timer cannot recall a handler that is already queued to run, so the event may
    // be gone by now and is looked up again.
    if (!queue || !queue->EventExists(event.ident, EVFILT_TIMER)) return;
    queue->MarkFired(event.ident, EVFILT_TIMER);
    // Re-arming comes after the mark and is left out for one-shot events, which the next delivery
    // erases. If the event was removed in between, ScheduleEvent finds nothing and returns false.
    if (!(event.flags & EV_ONESHOT)) queue->ScheduleEvent(event.ident, EVFILT_TIMER, TimerFired);
}

// Does not re-arm: high-resolution timers fire once per registration. MarkFired ignores an event
// that no longer exists.
void HrTimerFired(s64 handle, OrbisKernelEvent event) {
    if (SharedEqueue queue = GetEqueue(handle)) queue->MarkFired(event.ident, EVFILT_HRTIMER);
}

EqueueInternal::~EqueueInternal() = default;

// The data word counts expiries since the last delivery: a periodic timer that fires three times
// before anyone waits is delivered once with data 3.
bool EqueueInternal::MarkFired(u64 ident, s16 filter) {
    bool any = false;
    {
        std::lock_guard lock(mutex);
        for (EqueueEvent& e : events) {
            if (e.event.ident != ident || e.event.filter != filter) continue;
            e.is_triggered = true;
            ++e.event.data;
            any = true;
        }
    }
    // Notified after the lock is released, so the woken waiter does not run straight into a mutex
    // that is still held.
    cond.notify_one();
    return any;
}

// Reads the timer interval out of the data word, then stores the event and arms its timer. For
// EVFILT_HRTIMER that word is a pointer to a time record, which must stay valid for the length of
// this call; for EVFILT_TIMER it is a count of milliseconds. A new registration moves from the
// argument, so filter and ident are copied first. Returns false on a closed queue.
bool EqueueInternal::AddEvent(EqueueEvent& event) {
    const s16 filter = event.event.filter;
    const u64 ident = event.event.ident;
    {
        std::lock_guard lock(mutex);
        if (closed) return false;
        event.time_added = Clock::now();
        if (filter == EVFILT_HRTIMER) {
            const auto* time = reinterpret_cast<const OrbisKernelBintime*>(event.event.data);
            event.timer_interval = time ? BintimeToNs(*time) : 0;
        } else if (filter == EVFILT_TIMER) {
            // A periodic timer re-arms at its previous expiry plus the
            // period: a period of 0 would fire without pause.
            constexpr u64 max_ms = static_cast<u64>(INT64_MAX) / 1'000'000;
            // The upper bound keeps the conversion to nanoseconds within a signed 64-bit value.
            // The lower one turns a period given as 999 us, which arrives here as 0 ms, into 1 ms.
            const u64 ms = std::clamp<u64>(event.event.data, 1, max_ms);
            event.timer_interval = static_cast<s64>(ms) * 1'000'000;
        }
        // Ident and filter together identify an event. Registering the pair again updates interval
        // and user data in place and leaves a pending expiry alone; a periodic timer uses the new
        // interval when it next re-arms.
        auto it = std::find_if(events.begin(), events.end(), [&](const EqueueEvent& e) {
            return e.event.ident == event.event.ident && e.event.filter == filter;
        });
        if (it != events.end()) {
            it->timer_interval = event.timer_interval;
            it->event.udata = event.event.udata;
            return true;
        }
        // From here on the word carries delivery data, and the pointer or period it held must not
        // reach the guest.
        event.event.data = 0;
        event.event.flags &= static_cast<u16>(~EV_ADD);
        // Events other than user events are reset by delivery. A user event keeps the behaviour
        // its caller chose with EV_CLEAR.
        if (filter != EVFILT_USER) event.event.flags |= EV_CLEAR;
        events.push_back(std::move(event));
    }
    // ScheduleEvent locks the mutex itself, so it may only be called once the block above has
    // released it.
    if (filter == EVFILT_HRTIMER) return ScheduleEvent(ident, filter, HrTimerFired);
    if (filter == EVFILT_TIMER) return ScheduleEvent(ident, filter, TimerFired);
    return true;
}

// Arms the event's timer, creating it on first use, when the interval runs from now. Returns false
// if the event has been removed.
bool EqueueInternal::ScheduleEvent(u64 ident, s16 filter, TimerCallback callback) {
    {
        std::lock_guard lock(mutex);
        auto it = std::find_if(events.begin(), events.end(), [&](const EqueueEvent& e) {
            return e.event.ident == ident && e.event.filter == filter;
        });
        if (it == events.end()) return false;
        ASSERT(filter == EVFILT_TIMER || filter == EVFILT_HRTIMER);
        const auto interval = std::chrono::nanoseconds(it->timer_interval);
        // With a 16 ms period first due at T+16, the next expiry is T+32 even if the handler ran
        // late at T+17.
        if (it->timer) {
            // From the previous expiry, so a periodic timer does not drift.
            it->timer->expires_at(it->timer->expiry() + interval);
        } else {
            it->timer = std::make_unique<boost::asio::steady_timer>(IoContext(), interval);
        }
        // The handler owns copies of the handle and the event and touches nothing inside the
        // queue, because the entry may be erased before it runs. Erasing an entry destroys its
        // timer, which ends the wait with operation_aborted, so that result is ordinary here.
        it->timer->async_wait(
            [handle = handle, event = it->event, callback](const boost::system::error_code& ec) {
                if (!ec) {
                    callback(handle, event);
                } else if (ec == boost::asio::error::operation_aborted) {
                    LOG_DEBUG(Kernel_Event, "Timer cancelled");
                } else {
                    LOG_ERROR(Kernel_Event, "Timer callback error: {}", ec.message());
                }
            });
    }
    KernelSignalRequest();
    return true;
}

bool EqueueInternal::RemoveEvent(u64 ident, s16 filter) {
    std::lock_guard lock(mutex);
    auto it = std::find_if(events.begin(), events.end(), [&](const EqueueEvent& e) {
        return e.event.ident == ident && e.event.filter == filter;
    });
    if (it == events.end()) return false;
    events.erase(it);
    return true;
}

bool EqueueInternal::EventExists(u64 ident, s16 filter) {
    std::lock_guard lock(mutex);
    return std::any_of(events.begin(), events.end(), [&](const EqueueEvent& e) {
        return e.event.ident == ident && e.event.filter == filter;
    });
}

// Marks the event and stores trigger_data as its filter requires. Returns false if no such event
// is registered.
bool EqueueInternal::TriggerEvent(u64 ident, s16 filter, u64 trigger_data) {
    bool any = false;
    {
        std::lock_guard lock(mutex);
        for (EqueueEvent& e : events) {
            if (e.event.ident != ident || e.event.filter != filter) continue;
            any = true;
            e.is_triggered = true;
            switch (filter) {
            case EVFILT_USER:
                e.event.udata = trigger_data;
                break;
            case EVFILT_VIDEO_OUT:
                // The low byte of trigger_data has to name the event. When this test fails the
                // event still counts as triggered, but its data stays as it was.
                if ((trigger_data & 0xFF) == e.event.ident && e.event.ident != 254 &&
                    trigger_data != 0) {
                    // Bits 12 to 15 count triggers since the last delivery and stop at 15 instead
                    // of wrapping to 0. The low 12 bits come from the time stamp counter and bits
                    // 16 and up from trigger_data. With ident 6, trigger_data 0x120006, counter
                    // bits at 0 and a time stamp ending in 0xABC, the word becomes 0x121ABC.
                    const u64 counter = std::min<u64>(((e.event.data >> 12) & 0xF) + 1, 15);
                    e.event.data =
                        (ReadTscFenced() & 0xFFF) | (counter << 12) | (trigger_data & ~u64{0xFFFF});
                }
                break;
            case EVFILT_TIMER:
            case EVFILT_HRTIMER:
                ++e.event.data;
                break;
            default:
                // The latest value wins; one that was not yet delivered is overwritten.
                e.event.data = trigger_data;
                break;
            }
        }
    }
    cond.notify_one();
    return any;
}

// Repeated triggers before a wait merge into one delivery that carries the last udata.
bool EqueueInternal::TriggerUserEvent(u64 ident, u64 udata) {
    bool any = false;
    {
        std::lock_guard lock(mutex);
        for (EqueueEvent& e : events) {
            if (e.event.ident != ident || e.event.filter != EVFILT_USER) continue;
            e.is_triggered = true;
            e.event.udata = udata;
            any = true;
        }
    }
    cond.notify_one();
    return any;
}

// The caller must hold the mutex. Copies triggered events in registration order; those beyond
// capacity stay triggered for the next call.
int EqueueInternal::GetTriggeredEvents(OrbisKernelEvent* out, int capacity) {
    int count = 0;
    for (auto it = events.begin(); it != events.end() && count < capacity;) {
        if (!it->is_triggered) {
            ++it;
            continue;
        }
        out[count++] = it->event;
        // Reset only after the copy above, so the waiter sees the accumulated data. An event
        // without EV_CLEAR stays triggered and is returned by later waits too.
        if (it->event.flags & EV_CLEAR) {
            it->is_triggered = false;
            it->event.fflags = 0;
            it->event.data = 0;
        }
        if (it->event.flags & EV_ONESHOT)
            it = events.erase(it);
        else
            ++it;
    }
    return count;
}

// Returns the number of events written, 0 on a timeout, or Deleted once the queue is closed. No
// timeout means waiting without limit, a timeout of 0 only collects what is already triggered.
int EqueueInternal::WaitForEvents(OrbisKernelEvent* out, int capacity,
                                  std::optional<u32> timeout_us) {
    ASSERT(capacity >= 1);
    std::unique_lock lock(mutex);
    if (closed) return Deleted;
    if (timeout_us && *timeout_us == 0) return GetTriggeredEvents(out, capacity);
    Deadline deadline;
    // Fixed once before both waiting phases, so time spent polling counts against the same
    // timeout.
    if (timeout_us) deadline = Clock::now() + std::chrono::microseconds(*timeout_us);
    // Timers this short would be rounded up to the service thread's wake-up:
    // the waiter polls them itself. Once none is left (a deletion), the wait
    // goes on for regular events.
    while (!small_timers.empty()) {
        const auto t = Clock::now();
        if (const int count = TakeExpiredSmallTimers(out, capacity)) return count;
        // The lock is dropped while yielding so that other threads can trigger, remove or close;
        // closed must therefore be read again afterwards.
        lock.unlock();
        std::this_thread::yield();
        lock.lock();
        if (closed) return Deleted;
        // t was taken before the timers were checked, so a small timer due by the deadline is
        // delivered rather than reported as a timeout.
        if (deadline && t >= *deadline) return 0;
    }
    int count = 0;
    // The predicate itself collects the events into out. It runs under the lock and is not called
    // again once true, so nothing is collected twice. At the deadline it runs a last time, and
    // count stays 0 if nothing was triggered.
    auto done = [&] { return closed || (count = GetTriggeredEvents(out, capacity)) > 0; };
    if (deadline)
        cond.wait_until(lock, *deadline, done);
    else
        cond.wait(lock, done);
    return closed ? Deleted : count;
}

// The events are swapped out so that their timers are destroyed after the mutex is released. Every
// waiter has to leave, hence notify_all. Closing is final: later adds and waits are refused.
void EqueueInternal::Close() {
    std::vector<EqueueEvent> dropped;
    {
        std::lock_guard lock(mutex);
        closed = true;
        dropped.swap(events);
        small_timers.clear();
    }
    cond.notify_all();
}

// Keeps the timer in a separate table that WaitForEvents polls. The time record behind the data
// word is read here and not kept. Using an ident again replaces the entry and starts its time
// anew.
bool EqueueInternal::AddSmallTimer(EqueueEvent& event) {
    const auto* time = reinterpret_cast<const OrbisKernelBintime*>(event.event.data);
    SmallTimer timer{event.event, Clock::now(), time ? BintimeToNs(*time) : 0};
    // The registration's data word is the caller's temporary time record;
    // a delivery reports one expiry, as the regular path does.
    timer.event.data = 1;
    std::lock_guard lock(mutex);
    if (closed) return false;
    small_timers.insert_or_assign(event.event.ident, timer);
    return true;
}

bool EqueueInternal::HasSmallTimers() {
    std::lock_guard lock(mutex);
    return !small_timers.empty();
}

bool EqueueInternal::RemoveSmallTimer(u64 ident) {
    std::lock_guard lock(mutex);
    return small_timers.erase(ident) != 0;
}

// The caller must hold the mutex. Taking a timer erases it, so each is delivered once; expired
// ones beyond capacity remain for the next call.
int EqueueInternal::TakeExpiredSmallTimers(OrbisKernelEvent* out, int capacity) {
    const auto t = Clock::now();
    int count = 0;
    for (auto it = small_timers.begin(); it != small_timers.end() && count < capacity;) {
        if (t - it->second.added >= std::chrono::nanoseconds(it->second.interval)) {
            out[count++] = it->second.event;
            it = small_timers.erase(it);
        } else {
            ++it;
        }
    }
    return count;
}

int posix_kqueue() {
    const s64 handle = NewQueue(nullptr);
    LOG_INFO(Kernel_Event, "kqueue created with name {}", GetEqueue(handle)->Name());
    return static_cast<int>(handle);
}

// Applies the changes in order, then waits for events. If a change fails the call returns -1 at
// once, and the changes before it stay applied.
int posix_kevent(s64 handle, const OrbisKernelEvent* changes, int nchanges,
                 OrbisKernelEvent* events, int nevents, const OrbisKernelTimespec* timeout) {
    LOG_INFO(Kernel_Event, "called, eq = {}, nchanges = {}, nevents = {}", handle, nchanges,
             nevents);
    SharedEqueue queue = GetEqueue(handle);
    if (!queue) {
        *runtime_errno() = guest_ebadf;
        return -1;
    }
    // Checked before any change applies, so a refused call changes nothing.
    // A negative capacity could never be filled: its wait would never end.
    if (nevents < 0) {
        *runtime_errno() = guest_einval;
        return -1;
    }
    if ((nchanges > 0 && !changes) || (nevents > 0 && !events)) {
        *runtime_errno() = guest_efault;
        return -1;
    }
    for (int i = 0; i < nchanges; ++i) {
        const OrbisKernelEvent& change = changes[i];
        if (!SupportedEqueueFilter(change.filter)) {
            LOG_ERROR(Kernel_Event, "Unsupported event filter {}",
                      static_cast<FilterName>(change.filter));
            continue;
        }
        if (change.flags & EV_ADD) {
            // A copy, since AddEvent rewrites and moves from its argument while the guest's change
            // list is const.
            EqueueEvent event{.event = change};
            if (!queue->AddEvent(event)) {
                *runtime_errno() = guest_enomem;
                return -1;
            }
        }
        if (change.flags & EV_DELETE) {
            if (!queue->RemoveEvent(change.ident, change.filter)) {
                *runtime_errno() = guest_enoent;
                return -1;
            }
        }
        // Comes after the add, so a single change can register a user event and trigger it.
        if (change.filter == EVFILT_USER && change.fflags == NOTE_TRIGGER) {
            if (!queue->TriggerUserEvent(change.ident, change.udata)) {
                *runtime_errno() = guest_enoent;
                return -1;
            }
        } else if (change.fflags != 0) {
            LOG_ERROR(Kernel_Event, "Unhandled fflags {:#x} for event filter {}", change.fflags,
                      static_cast<FilterName>(change.filter));
        }
    }
    // A call that only submits changes ends here; WaitForEvents requires room for at least one
    // event.
    if (nevents == 0) return 0;
    std::optional<u32> micros;
    if (timeout) {
        // Clamped to the 32-bit range rather than wrapped into a short wait.
        const s64 us = SaturatingNs(timeout->tv_sec, timeout->tv_nsec) / 1000;
        // Division drops the remainder, so 999 ns becomes 0 and only polls, as does a negative
        // time. Two hours, 7,200,000,000 us, are cut to 4,294,967,295 us, about 71 minutes.
        // Without a timeout micros stays empty and the wait has no limit.
        micros = static_cast<u32>(std::clamp<s64>(us, 0, UINT32_MAX));
    }
    const int count = queue->WaitForEvents(events, nevents, micros);
    if (count == EqueueInternal::Deleted) {
        *runtime_errno() = guest_ebadf;
        return -1;
    }
    return count;
}

s32 sceKernelCreateEqueue(s64* handle, const char* name) {
    if (!handle) {
        LOG_ERROR(Kernel_Event, "Event queue is null!");
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    if (!name) {
        LOG_ERROR(Kernel_Event, "Event queue name is null!");
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    // A name of exactly 32 bytes, not counting the terminator, is still accepted.
    if (std::strlen(name) > 32) {
        LOG_ERROR(Kernel_Event, "Event queue name exceeds 32 bytes!");
        return ORBIS_KERNEL_ERROR_ENAMETOOLONG;
    }
    LOG_INFO(Kernel_Event, "name = {}", name);
    *handle = NewQueue(name);
    return 0;
}

// Once the entry is erased no new call can find the queue, and a second delete gets EBADF. Threads
// already waiting hold their own reference and return when Close wakes them.
s32 sceKernelDeleteEqueue(s64 handle) {
    SharedEqueue queue;
    {
        LockedEqueues& t = Kqueues();
        std::lock_guard lock(t.mutex);
        auto it = t.queues.find(Key(handle));
        if (it == t.queues.end()) return ORBIS_KERNEL_ERROR_EBADF;
        queue = std::move(it->second);
        t.queues.erase(it);
    }
    // Outside the table's lock; the emptied queue itself goes when its last
    // holder lets go.
    queue->Close();
    return 0;
}

// A timeout is an error here, ETIMEDOUT with a count of 0, whereas posix_kevent returns plain 0. A
// null timeout_us waits without limit. EBADF for an unknown handle and EFAULT leave count
// unwritten.
s32 sceKernelWaitEqueue(s64 handle, OrbisKernelEvent* events, int capacity, int* count,
                        const u32* timeout_us) {
    SharedEqueue queue = GetEqueue(handle);
    if (!queue) return ORBIS_KERNEL_ERROR_EBADF;
    if (!events) return ORBIS_KERNEL_ERROR_EFAULT;
    if (capacity <= 0) {
        if (count) *count = 0;
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    const int n = queue->WaitForEvents(events, capacity,
                                       timeout_us ? std::optional<u32>(*timeout_us) : std::nullopt);
    if (count) *count = n == EqueueInternal::Deleted ? 0 : n;
    if (n == EqueueInternal::Deleted) return ORBIS_KERNEL_ERROR_EBADF;
    return n == 0 ? ORBIS_KERNEL_ERROR_ETIMEDOUT : 0;
}

namespace {

// A negative ident is sign-extended to 64 bits. Triggering and removing convert it the same way,
// which is what makes them find the event.
s32 AddUser(s64 handle, s32 ident, u16 flags) {
    SharedEqueue queue = GetEqueue(handle);
    if (!queue) return ORBIS_KERNEL_ERROR_EBADF;
    EqueueEvent event{.event = {static_cast<u64>(ident), EVFILT_USER, flags, 0, 0, 0}};
    return queue->AddEvent(event) ? 0 : ORBIS_KERNEL_ERROR_ENOMEM;
}

s32 Remove(s64 handle, s32 ident, s16 filter) {
    SharedEqueue queue = GetEqueue(handle);
    if (!queue) return ORBIS_KERNEL_ERROR_EBADF;
    return queue->RemoveEvent(static_cast<u64>(ident), filter) ? 0 : ORBIS_KERNEL_ERROR_ENOENT;
}

} // namespace

// Without EV_CLEAR the event stays triggered after delivery, so every later wait returns it until
// it is deleted.
s32 sceKernelAddUserEvent(s64 handle, s32 ident) {
    return AddUser(handle, ident, EV_ADD);
}

// EV_CLEAR makes each delivery reset the event, so it needs a new trigger before it is returned
// again.
s32 sceKernelAddUserEventEdge(s64 handle, s32 ident) {
    return AddUser(handle, ident, EV_ADD | EV_CLEAR);
}

s32 sceKernelTriggerUserEvent(s64 handle, s32 ident, void* udata) {
    SharedEqueue queue = GetEqueue(handle);
    if (!queue) return ORBIS_KERNEL_ERROR_EBADF;
    return queue->TriggerUserEvent(static_cast<u64>(ident), reinterpret_cast<u64>(udata))
               ? 0
               : ORBIS_KERNEL_ERROR_ENOENT;
}

s32 sceKernelDeleteUserEvent(s64 handle, s32 ident) {
    return Remove(handle, ident, EVFILT_USER);
}

// Periodic, as EV_ONESHOT is not set. The period is cut to whole milliseconds: 1500 us runs as 1
// ms.
s32 sceKernelAddTimerEvent(s64 handle, s32 ident, u32 period_us, void* udata) {
    SharedEqueue queue = GetEqueue(handle);
    if (!queue) return ORBIS_KERNEL_ERROR_EBADF;
    EqueueEvent event{.event = {static_cast<u64>(ident), EVFILT_TIMER, EV_ADD, 0, period_us / 1000,
                                reinterpret_cast<u64>(udata)}};
    return queue->AddEvent(event) ? 0 : ORBIS_KERNEL_ERROR_ENOMEM;
}

s32 sceKernelDeleteTimerEvent(s64 handle, s32 ident) {
    return Remove(handle, ident, EVFILT_TIMER);
}

s32 sceKernelAddHRTimerEvent(s64 handle, s32 ident, const OrbisKernelTimespec* time, void* udata) {
    SharedEqueue queue = GetEqueue(handle);
    if (!queue) return ORBIS_KERNEL_ERROR_EBADF;
    if (!time) return ORBIS_KERNEL_ERROR_EFAULT;
    // A local record is enough: the event carries its address, and both AddSmallTimer and AddEvent
    // read it before they return.
    OrbisKernelBintime bintime = ToBintime(time->tv_sec, time->tv_nsec);
    EqueueEvent event{.event = {static_cast<u64>(ident), EVFILT_HRTIMER,
                                static_cast<u16>(EV_ADD | EV_ONESHOT), 0,
                                reinterpret_cast<u64>(&bintime), reinterpret_cast<u64>(udata)}};
    if (SaturatingNs(time->tv_sec, time->tv_nsec) <= small_timer_limit_ns) {
        queue->AddSmallTimer(event);
        return 0;
    }
    return queue->AddEvent(event) ? 0 : ORBIS_KERNEL_ERROR_ENOMEM;
}

s32 sceKernelDeleteHRTimerEvent(s64 handle, s32 ident) {
    SharedEqueue queue = GetEqueue(handle);
    if (!queue) return ORBIS_KERNEL_ERROR_EBADF;
    if (queue->HasSmallTimers())
        return queue->RemoveSmallTimer(static_cast<u64>(ident)) ? 0 : ORBIS_KERNEL_ERROR_ENOENT;
    return queue->RemoveEvent(static_cast<u64>(ident), EVFILT_HRTIMER) ? 0
                                                                       : ORBIS_KERNEL_ERROR_ENOENT;
}

u64 sceKernelGetEventId(const OrbisKernelEvent* event) {
    return event->ident;
}

s32 sceKernelGetEventFilter(const OrbisKernelEvent* event) {
    return event->filter;
}

// The meaning depends on the filter: an expiry count for timers, the packed word built in
// TriggerEvent for EVFILT_VIDEO_OUT, the last trigger's value for EVFILT_GRAPHICS_CORE.
u64 sceKernelGetEventData(const OrbisKernelEvent* event) {
    return event->data;
}

// For a user event this is the value given by the last trigger, which replaces the one from
// registration.
u64 sceKernelGetEventUserData(const OrbisKernelEvent* event) {
    ASSERT(event);
    return event->udata;
}

void RegisterEventQueue(Core::Loader::SymbolsResolver* sym) {
    struct Entry {
        const char* name;
        const char* library;
        const void* function;
    };
    // The macro makes the exported name from the function's own identifier, so renaming such a
    // function also changes the symbol the guest looks up.
    const Entry entries[] = {
        {"posix_kqueue", "libScePosix", reinterpret_cast<const void*>(&posix_kqueue)},
        {"posix_kevent", "libScePosix", reinterpret_cast<const void*>(&posix_kevent)},
#define ZARN_EQUEUE_ENTRY(f) {#f, "libkernel", reinterpret_cast<const void*>(&f)}
        ZARN_EQUEUE_ENTRY(sceKernelCreateEqueue),
        ZARN_EQUEUE_ENTRY(sceKernelDeleteEqueue),
        ZARN_EQUEUE_ENTRY(sceKernelWaitEqueue),
        ZARN_EQUEUE_ENTRY(sceKernelAddUserEvent),
        ZARN_EQUEUE_ENTRY(sceKernelAddUserEventEdge),
        ZARN_EQUEUE_ENTRY(sceKernelTriggerUserEvent),
        ZARN_EQUEUE_ENTRY(sceKernelDeleteUserEvent),
        ZARN_EQUEUE_ENTRY(sceKernelAddTimerEvent),
        ZARN_EQUEUE_ENTRY(sceKernelDeleteTimerEvent),
        ZARN_EQUEUE_ENTRY(sceKernelAddHRTimerEvent),
        ZARN_EQUEUE_ENTRY(sceKernelDeleteHRTimerEvent),
        ZARN_EQUEUE_ENTRY(sceKernelGetEventId),
        ZARN_EQUEUE_ENTRY(sceKernelGetEventFilter),
        ZARN_EQUEUE_ENTRY(sceKernelGetEventData),
        ZARN_EQUEUE_ENTRY(sceKernelGetEventUserData),
#undef ZARN_EQUEUE_ENTRY
    };
    for (const Entry& e : entries) {
        // Symbols are registered under the identifier that runtime_nid derives from the name, not
        // under the readable name.
        char nid[12];
        runtime_nid(e.name, nid);
        sym->AddSymbol(nid, e.library, "libkernel", Core::Loader::SymbolType::Function,
                       reinterpret_cast<u64>(e.function));
    }
}

} // namespace Libraries::Kernel
