// The overlay's side of the presenter's overlay table, for whoever builds
// the presenter: Vulkan::SetPresenterOverlay(ZarnOverlay::PresenterPort()).
#pragma once

#include "video_core/present/overlay.h"

namespace ZarnOverlay {

// Init, drawing and the loading screens of the overlay; its shutdown stops
// the frame statistics' sampler first.
Vulkan::PresenterOverlay PresenterPort();

} // namespace ZarnOverlay
