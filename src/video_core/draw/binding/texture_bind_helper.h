// The texture-bind helper: one thread, "zarn:TexBind", that runs one task at
// a time for the recording thread, which posts it, does other work, and
// joins it. The hand-off takes no lock and makes no system call while tasks
// keep coming: the helper spins for 100 microseconds before it sleeps, and
// the poster wakes it only when it sleeps.
//
// Post and Join belong to the recording thread, and a task is posted only
// after the previous one was joined. Any other thread that must not overlap
// a running task calls JoinOrCancel, which may be called from the helper
// itself (it returns at once there).
//
// The helper takes `guard` before it starts a task and holds it until the
// task is done. A caller of JoinOrCancel that holds the guard, or anything a
// task needs, therefore never waits for the helper: a task not yet started is
// cancelled instead, and its poster finds it undone.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "common/types.h"

namespace Vulkan {

class BindHelper {
  public:
    using Task = void (*)(void* arg);

    // Starts the thread only when enabled.
    BindHelper(bool enabled, std::recursive_mutex& guard);
    // Wakes and joins the thread; a posted task must have been joined.
    ~BindHelper();

    BindHelper(const BindHelper&) = delete;
    BindHelper& operator=(const BindHelper&) = delete;

    bool Enabled() const { return enabled; }
    // True on the helper thread only.
    static bool OnHelper() { return on_helper; }

    void Post(Task task, void* arg);
    // Waits until the posted task has finished or was cancelled; nothing
    // when none is posted.
    void Join();
    // Cancels the posted task if it has not started, else waits for it.
    // Returns at once on the helper thread or when no task is posted.
    void JoinOrCancel();

    // Timestamp-counter cycles spent waiting in Join, and inside tasks
    // (taken and reset by the statistics).
    u64 wait_cycles = 0;
    u64 TakeTaskCycles() { return task_cycles.exchange(0, std::memory_order_relaxed); }

  private:
    enum : u32 { Idle, Posted, Running, Cancelled };

    void Run(std::stop_token stop);
    void WaitDone(u64 sequence);

    static thread_local bool on_helper;

    const bool enabled;
    std::recursive_mutex& guard;
    std::atomic<u64> task_cycles{0};
    Task task = nullptr;
    void* task_arg = nullptr;
    // Written by the recording thread only; read by joiners on other
    // threads.
    std::atomic<bool> posted{false};
    std::atomic<u32> state{Idle};
    alignas(64) std::atomic<u64> posted_seq{0};
    alignas(64) std::atomic<u64> done_seq{0};
    alignas(64) std::atomic<bool> waiting{false};
    alignas(64) std::jthread thread;
};

} // namespace Vulkan
