// The guest surface and depth formats with the Vulkan formats they map to and
// the features each mapping needs.
#pragma once

#include <span>

#include "common/types.h"
#include "video_core/vulkan/common.h"

namespace Vulkan::LiverpoolToVK {

struct SurfaceFormatInfo {
    u32 data_format;
    u32 number_format;
    vk::Format vk_format;
    vk::FormatFeatureFlags2 flags;
};

struct DepthFormatInfo {
    u32 z_format;
    u32 stencil_format;
    vk::Format vk_format;
    vk::FormatFeatureFlags2 flags;
};

std::span<const SurfaceFormatInfo> SurfaceFormats();
std::span<const DepthFormatInfo> DepthFormats();

} // namespace Vulkan::LiverpoolToVK
