// Whether the host passes wrap their commands in debug labels.
#pragma once

#include "video_core/renderer_vulkan/vk_platform.h"

namespace Vulkan::HostPasses {

// ZARN_VK_MARKERS, off by default, read once for the run.
inline bool HostMarkersEnabled() {
    static const bool enabled = EnvFlag("ZARN_VK_MARKERS", false);
    return enabled;
}

} // namespace Vulkan::HostPasses
