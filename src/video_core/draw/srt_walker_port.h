// The page manager's port onto the shader passes' resource-table walkers:
// its three hooks installed into the walkers, walker loads decoded for its
// fault handler, and the walking thread's permission to read back.
#pragma once

#include "video_core/page_manager_walker.h"

namespace Vulkan {

[[nodiscard]] VideoCore::SrtWalkerPort ShaderSrtWalkerPort();

} // namespace Vulkan
