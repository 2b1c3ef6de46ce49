// Shader modules from SPIR-V words held in the program.
#pragma once

#include <span>

#include "common/types.h"
#include "video_core/vulkan/common.h"

namespace Vulkan {

// Never returns a null module: a failed creation ends the process. The caller
// owns the module and destroys it.
vk::ShaderModule CompileSPV(std::span<const u32> code, vk::Device device);
// A module from words read back from disk: a null module, logged, when the
// driver refuses them.
vk::ShaderModule TryCompileSPV(std::span<const u32> code, vk::Device device);

} // namespace Vulkan
