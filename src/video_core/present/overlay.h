// The overlay as the presenter draws it. The overlay sits above the
// presenter, so the presenter declares what it asks of it, and whoever
// builds the presenter hands it the overlay's table first (as it fills the
// window's overlay port). Every entry answers as no overlay does where none
// was handed over.
#pragma once

#include "common/types.h"
#include "video_core/vulkan/common.h"

namespace Vulkan {

class Instance;

struct PresenterOverlay {
    // With the swapchain's format and image count. None: nothing.
    void (*init)(const Instance& instance, vk::Format format, u32 image_count);
    // Stops what holds objects of the device or reads the instance (the
    // renderer, the frame statistics' sampler); init may follow. None:
    // nothing.
    void (*shutdown)();
    // Drawing thread: whether anything is shown, and the drawing into a
    // view in the colour-attachment layout. None: false, nothing.
    bool (*visible)();
    void (*render)(vk::CommandBuffer cmdbuf, vk::ImageView view, vk::Extent2D extent);
    // The pipeline warm-up's progress screens. None: nothing.
    void (*set_loading)(bool loading, u32 done, u32 total);
    void (*set_background_loading)(u32 done, u32 total);
};

// Takes a copy, unset entries keeping their none; call before a presenter is
// built, while none draws.
void SetPresenterOverlay(const PresenterOverlay& overlay);
// Every entry is set.
const PresenterOverlay& PresenterOverlayInUse();

} // namespace Vulkan
