// Whether the host passes wrap their commands in debug labels.
#pragma once

#include "common/env.h"

namespace Vulkan::HostPasses {

// ZARN_VK_MARKERS, off by default, read once for the run.
inline bool HostMarkersEnabled() {
    static const bool enabled = Common::EnvFlag("ZARN_VK_MARKERS", false);
    return enabled;
}

} // namespace Vulkan::HostPasses
