// Conversions of guest GPU values into their Vulkan counterparts.
#pragma once

#include "common/assert.h"
#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan::LiverpoolToVK {

inline vk::SampleCountFlagBits RawNumSamples(u32 num_samples) {
    switch (num_samples) {
    case 1:
        return vk::SampleCountFlagBits::e1;
    case 2:
        return vk::SampleCountFlagBits::e2;
    case 4:
        return vk::SampleCountFlagBits::e4;
    case 8:
        return vk::SampleCountFlagBits::e8;
    case 16:
        return vk::SampleCountFlagBits::e16;
    default:
        UNREACHABLE_MSG("Unsupported sample count {}", num_samples);
    }
}

// The largest count the device supports that is not above the request; one
// sample is returned even when the set does not list it.
inline vk::SampleCountFlagBits NumSamples(u32 num_samples, vk::SampleCountFlags supported) {
    u32 count = static_cast<u32>(RawNumSamples(num_samples));
    while (count > 1 && !(supported & static_cast<vk::SampleCountFlagBits>(count))) {
        count >>= 1;
    }
    return static_cast<vk::SampleCountFlagBits>(count);
}

} // namespace Vulkan::LiverpoolToVK
