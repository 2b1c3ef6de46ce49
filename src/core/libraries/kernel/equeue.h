// Guest event queues, modelled on kqueue: user events, timers,
// high-resolution timers, and the video-out and graphics events that the
// system's own libraries add and trigger.
//
// Queues are shared: the process-wide table, a waiting thread, a timer
// callback or a library that triggers events each hold a reference, so a
// queue deleted meanwhile is freed only when the last of them lets go.
// Deletion empties the queue and ends every wait on it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "common/types.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Kernel {

enum : s16 {
    EVFILT_TIMER = -7,
    EVFILT_USER = -11,
    EVFILT_VIDEO_OUT = -13,
    EVFILT_GRAPHICS_CORE = -14,
    EVFILT_HRTIMER = -15,
};

enum : u16 {
    EV_ADD = 0x1,
    EV_DELETE = 0x2,
    EV_ONESHOT = 0x10,
    EV_CLEAR = 0x20,
};

inline constexpr u32 NOTE_TRIGGER = 0x1000000;
inline constexpr s64 FirstEqueueHandle = 262144;

struct OrbisKernelEvent {
    u64 ident;
    s16 filter;
    u16 flags;
    u32 fflags;
    u64 data;
    u64 udata;
};
static_assert(sizeof(OrbisKernelEvent) == 32);

// Seconds and a binary fraction of a second (2^-64 units).
struct OrbisKernelBintime {
    s64 sec;
    u64 frac;
};

struct OrbisKernelTimespec {
    s64 tv_sec;
    s64 tv_nsec;
};

bool SupportedEqueueFilter(s16 filter);
OrbisKernelBintime ToBintime(s64 seconds, s64 nanoseconds);
s64 BintimeToNs(const OrbisKernelBintime& time);

struct EqueueEvent {
    OrbisKernelEvent event{};
    void* data = nullptr;
    std::chrono::steady_clock::time_point time_added{};
    s64 timer_interval = 0;
    std::unique_ptr<boost::asio::steady_timer> timer;
    bool is_triggered = false;
};

class EqueueInternal {
  public:
    struct SmallTimer {
        OrbisKernelEvent event;
        std::chrono::steady_clock::time_point added;
        s64 interval;
    };
    using TimerCallback = void (*)(s64 handle, OrbisKernelEvent event);
    // What a wait returns once the queue has been deleted.
    static constexpr int Deleted = -1;

    EqueueInternal(s64 handle_, std::string name_) : handle(handle_), name(std::move(name_)) {}
    ~EqueueInternal();

    s64 Handle() const { return handle; }
    const std::string& Name() const { return name; }

    // False once the queue has been deleted.
    bool AddEvent(EqueueEvent& event);
    bool ScheduleEvent(u64 ident, s16 filter, TimerCallback callback);
    bool RemoveEvent(u64 ident, s16 filter);
    bool EventExists(u64 ident, s16 filter);
    bool TriggerEvent(u64 ident, s16 filter, u64 trigger_data);
    // The user-event trigger of the guest functions: the user data replaces
    // udata.
    bool TriggerUserEvent(u64 ident, u64 udata);
    // Timeout in microseconds; none waits until an event is delivered, 0
    // polls once. Returns the number delivered, or Deleted. Capacity >= 1.
    int WaitForEvents(OrbisKernelEvent* out, int capacity, std::optional<u32> timeout_us);
    // Drops every event (cancelling its timer) and small timer and wakes
    // every waiter; the queue accepts nothing afterwards.
    void Close();

    bool AddSmallTimer(EqueueEvent& event);
    bool HasSmallTimers();
    bool RemoveSmallTimer(u64 ident);

  private:
    friend void TimerFired(s64, OrbisKernelEvent);
    friend void HrTimerFired(s64, OrbisKernelEvent);

    using Deadline = std::optional<std::chrono::steady_clock::time_point>;

    int GetTriggeredEvents(OrbisKernelEvent* out, int capacity);
    int TakeExpiredSmallTimers(OrbisKernelEvent* out, int capacity);
    bool MarkFired(u64 ident, s16 filter);

    s64 handle;
    std::string name;
    std::mutex mutex;
    std::vector<EqueueEvent> events;
    std::condition_variable cond;
    std::unordered_map<u64, SmallTimer> small_timers;
    bool closed = false;
};

using SharedEqueue = std::shared_ptr<EqueueInternal>;

// The queue of a handle (its low 32 bits), or null.
SharedEqueue GetEqueue(s64 handle);

// The guest's functions, 17 of them, in registration order.
int posix_kqueue();
int posix_kevent(s64 handle, const OrbisKernelEvent* changes, int nchanges,
                 OrbisKernelEvent* events, int nevents, const OrbisKernelTimespec* timeout);
s32 sceKernelCreateEqueue(s64* handle, const char* name);
s32 sceKernelDeleteEqueue(s64 handle);
s32 sceKernelWaitEqueue(s64 handle, OrbisKernelEvent* events, int capacity, int* count,
                        const u32* timeout_us);
s32 sceKernelAddUserEvent(s64 handle, s32 ident);
s32 sceKernelAddUserEventEdge(s64 handle, s32 ident);
s32 sceKernelTriggerUserEvent(s64 handle, s32 ident, void* udata);
s32 sceKernelDeleteUserEvent(s64 handle, s32 ident);
s32 sceKernelAddTimerEvent(s64 handle, s32 ident, u32 period_us, void* udata);
s32 sceKernelDeleteTimerEvent(s64 handle, s32 ident);
s32 sceKernelAddHRTimerEvent(s64 handle, s32 ident, const OrbisKernelTimespec* time, void* udata);
s32 sceKernelDeleteHRTimerEvent(s64 handle, s32 ident);
u64 sceKernelGetEventId(const OrbisKernelEvent* event);
s32 sceKernelGetEventFilter(const OrbisKernelEvent* event);
u64 sceKernelGetEventData(const OrbisKernelEvent* event);
u64 sceKernelGetEventUserData(const OrbisKernelEvent* event);

void RegisterEventQueue(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Kernel
