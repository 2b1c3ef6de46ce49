// The temporal upscaler as the presenter sees it: host images it renders in
// place of guest display buffers.
#pragma once

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

class TemporalUpscaler {
  public:
    struct Display {
        vk::Image image;
        u32 format = 0; // a VkFormat value
        u32 width = 0;
        u32 height = 0;
    };

    virtual ~TemporalUpscaler() = default;

    // True, with the record filled, when a live host image stands in for the
    // display buffer at that guest address. The image is left in the general
    // layout, last written as a colour attachment; the presenter samples it
    // in the frame it prepares.
    virtual bool DisplayOverride(u64 address, Display& display) = 0;
};

} // namespace Vulkan
