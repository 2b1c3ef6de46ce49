// The draw path's step profile (ZARN_STAGEB_PROFILE): per named step, the
// calls and time-stamp-counter cycles added up by whichever thread ran the
// step, read and reset by the statistics report.
#pragma once

#include <string>

#include <x86intrin.h>

#include "common/types.h"
#include "video_core/diagnostics/frame_capture.h"

namespace Vulkan {

// The steps this file's callers time; the other slots belong to binding,
// recording and ring preparation.
enum StageBStep : u32 {
    StepTasks = 0,
    StepLeafCopies = 1,
    StepSpecial = 2,
    StepDispatch = 3,
    StepDraw = 4,
    StepPost = 24,
    StepPostDispatch = 45,
};

// The name of a slot (below StageBSlots).
[[nodiscard]] const char* StageBStepName(u32 step);

// Adds one call and the cycles since `start` (a __rdtsc value) to the step.
inline void AddStageBStep(u32 step, u64 start) {
    stageb_cycles[step].fetch_add(__rdtsc() - start, std::memory_order_relaxed);
    stageb_counts[step].fetch_add(1, std::memory_order_relaxed);
}

// Times one step from construction to destruction when `on`.
class StageBTimer {
  public:
    StageBTimer(bool on, u32 step_) : step{step_}, start{on ? __rdtsc() : 0} {}
    ~StageBTimer() {
        if (start != 0) AddStageBStep(step, start);
    }
    StageBTimer(const StageBTimer&) = delete;
    StageBTimer& operator=(const StageBTimer&) = delete;

  private:
    u32 step;
    u64 start;
};

// The graphics lookup's phases in g_zarn_gfx_pipe_split: SplitDraws counts
// the measured lookups, every other entry adds counter cycles.
enum GfxSplit : u32 {
    SplitPublishPump = 0,
    SplitPreparedCheck = 1,
    SplitDraws = 2,
    SplitGetParams = 3,
    SplitSrtWalk = 4,
    SplitFlatCompare = 5,
    SplitChangedSince = 6,
    SplitValueCompare = 7,
    SplitTrustedApply = 8,
    SplitProgramCheck = 9,
    SplitPipelineFind = 10,
};

// Adds the cycles since `start` (a __rdtsc value) to the entry.
inline void AddGfxSplit(u32 entry, u64 start) {
    g_zarn_gfx_pipe_split[entry].fetch_add(__rdtsc() - start, std::memory_order_relaxed);
}

// Times one phase from construction to destruction when `on`.
class GfxSplitTimer {
  public:
    GfxSplitTimer(bool on, u32 entry_) : entry{entry_}, start{on ? __rdtsc() : 0} {}
    ~GfxSplitTimer() {
        if (start != 0) AddGfxSplit(entry, start);
    }
    GfxSplitTimer(const GfxSplitTimer&) = delete;
    GfxSplitTimer& operator=(const GfxSplitTimer&) = delete;

  private:
    u32 entry;
    u64 start;
};

// The report's step line over a window of `window_cycles` counter cycles
// lasting `seconds`, with `cycles_per_us` counter cycles per microsecond:
// "  stage B by step (% of time, us/call, k calls/s):" and one entry per
// step with calls, each slot taken and reset. Empty when no step was
// called in the window.
[[nodiscard]] std::string TakeStageBStepLine(double window_cycles, double seconds,
                                             double cycles_per_us);

} // namespace Vulkan
