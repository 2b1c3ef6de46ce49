// The clock of all GPU work: a timeline semaphore and two counters. A tick
// is complete once it is at most KnownTick(); Refresh() reads the GPU
// counter to find out whether more has completed.
#pragma once

#include <atomic>
#include <functional>

#include "common/types.h"
#include "video_core/vulkan/common.h"

namespace Vulkan {

class Instance;

namespace Detail {
// Runs wait_step (given a time-out in ns) until it succeeds; calls
// report_stuck once after the first step that did not. A lost device fails
// every step at once, so it ends the process instead of looping.
void WaitInSteps(const char* name, u64 tick, const std::function<vk::Result(u64)>& wait_step,
                 const std::function<void()>& report_stuck);
} // namespace Detail

class Semaphore {
  public:
    // name must outlive the semaphore (a string literal).
    Semaphore(const Instance& instance, const char* name);
    ~Semaphore();

    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    vk::Semaphore Handle() const { return semaphore; }
    const char* Name() const { return name; }
    u64 KnownTick() const { return known_tick.load(std::memory_order_acquire); }
    u64 CurrentTick() const { return current_tick.load(std::memory_order_acquire); }
    // Only the owner's submitting code calls this: the tick its submission
    // signals.
    u64 NextTick() { return current_tick.fetch_add(1, std::memory_order_acq_rel); }

    void Refresh();

    // Pass a tick that has been or will be submitted. Reports once on
    // standard output when the wait lasts over 2 s and goes on waiting; a
    // lost device ends the process.
    void Wait(u64 tick);

    // The stuck line of a wait for tick that has lasted over 2 s, with the
    // GPU counter read afresh; on standard output, flushed.
    void ReportStuck(u64 tick) const;

    // Gives every live semaphore, together, budget_ms to reach its last
    // submitted tick and reports each that does not.
    static void SettleAll(u32 budget_ms);

  private:
    const Instance& instance;
    vk::Semaphore semaphore;
    std::atomic<u64> known_tick{0};
    std::atomic<u64> current_tick{1};
    const char* name;
};

} // namespace Vulkan
