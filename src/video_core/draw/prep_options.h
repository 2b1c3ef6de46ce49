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
};

} // namespace Vulkan
