// The draw preparation's switches, read with the rasterizer's options and
// handed to the preparation it builds.
#pragma once

#include "common/types.h"

namespace Vulkan {

struct DrawPrepOptions {
    // ZARN_PREP_WORKERS as DrawPreparation::WorkerCount reads it; negative:
    // by the CPU count.
    s32 workers = -1;
    // ZARN_FRAME_STATS set: every 1024 decided slots print the used share.
    bool frame_stats = false;
    // The fewest draws a submission has for the workers to prepare it; 0
    // prepares every one. A worker's wake-up and its rebuild of the register
    // file cost more than the lookups of a few draws, which the command
    // processor makes itself: it has done them before a woken worker would.
    u32 min_draws = 0;
};

// The rasterizer's count: long streams are prepared, a frame's few passes
// are not.
inline constexpr u32 DefaultPrepMinDraws = 32;

} // namespace Vulkan
