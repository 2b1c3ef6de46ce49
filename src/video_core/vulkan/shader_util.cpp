/*
 * Turns SPIR-V words into Vulkan shader modules through two functions that differ only in how they
 * treat a refusal: one ends the process, the other logs a warning and returns a null handle for
 * the caller to test.
 */
#include "video_core/vulkan/shader_util.h"

#include "common/assert.h"
#include "common/log.h"
#include "video_core/vulkan/platform.h"

namespace Vulkan {

vk::ShaderModule CompileSPV(std::span<const u32> code, vk::Device device) {
    // Vulkan wants the size in bytes, not words: a span of 100 words passes 400.
    const vk::ShaderModuleCreateInfo info{{}, code.size_bytes(), code.data()};
    auto [result, module] = device.createShaderModule(info);
    if (result != vk::Result::eSuccess) [[unlikely]] {
        Common::Detail::AssertFail(__FILE__, __LINE__, __func__,
                                   "Failed to compile SPIR-V shader: {}", ResultName(result));
    }
    return module;
}

vk::ShaderModule TryCompileSPV(std::span<const u32> code, vk::Device device) {
    const vk::ShaderModuleCreateInfo info{{}, code.size_bytes(), code.data()};
    auto [result, module] = device.createShaderModule(info);
    if (result != vk::Result::eSuccess) {
        LOG_WARNING(Render_Vulkan, "A stored shader of {} words was refused: {}", code.size(),
                    ResultName(result));
        return {};
    }
    return module;
}

} // namespace Vulkan
