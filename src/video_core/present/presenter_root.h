// The graphics driver's root object made here: the presenter and its side
// for video out, built by the factory the executable hands the driver.
#pragma once

#include "core/libraries/gnmdriver/presenter_root.h"
#include "video_core/draw/presenter_rasterizer.h"

namespace Vulkan {

// Builds the presenter with the options read for it and the draw path
// draw_path builds (none: display buffers are presented black), then its
// side for video out.
Libraries::GnmDriver::PresenterFactory MakePresenterFactory(RasterizerFactory draw_path);

} // namespace Vulkan
