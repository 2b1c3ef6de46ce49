/*
 * Builds a compute pipeline once and records one dispatch of it per call. The constructor makes
 * the descriptor layout, pipeline layout and pipeline; Record then binds them, pushes the three
 * image views and the constants straight into the command buffer, and dispatches. Record changes
 * no member and contains no barriers, so the caller orders the image accesses around it.
 */
#include "video_core/upscale/upscaler_reactive.h"

#include <array>

#include "host_shaders/upscaler_reactive_comp.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/platform.h"
#include "video_core/vulkan/shader_util.h"

namespace Vulkan {

ReactivePass::ReactivePass(const Instance& instance) {
    const vk::Device device = instance.GetDevice();
    // The binding numbers 0, 1 and 2 must match the writes in Record: opaque, scene, mask.
    const std::array<vk::DescriptorSetLayoutBinding, 3> bindings{{
        {0, vk::DescriptorType::eStorageImage, 1, vk::ShaderStageFlagBits::eCompute},
        {1, vk::DescriptorType::eStorageImage, 1, vk::ShaderStageFlagBits::eCompute},
        {2, vk::DescriptorType::eStorageImage, 1, vk::ShaderStageFlagBits::eCompute},
    }};
    // With push descriptors no pool or set is allocated, so nothing has to outlive a recording but
    // the views.
    set_layout = Check(device.createDescriptorSetLayoutUnique(
        {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings}));
    const vk::PushConstantRange push{vk::ShaderStageFlagBits::eCompute, 0, sizeof(Constants)};
    const vk::DescriptorSetLayout layouts[] = {*set_layout};
    layout = Check(device.createPipelineLayoutUnique({{}, layouts, push}));
    const vk::ShaderModule module = CompileSPV(HostShaders::UPSCALER_REACTIVE_COMP, device);
    const vk::ComputePipelineCreateInfo info{
        {}, {{}, vk::ShaderStageFlagBits::eCompute, module, "main"}, *layout};
    pipeline = Check(device.createComputePipelineUnique({}, info));
    // The module is a plain handle, and a finished pipeline no longer needs it.
    device.destroyShaderModule(module);
}

void ReactivePass::Record(vk::CommandBuffer cmd, vk::ImageView opaque, vk::ImageView scene,
                          vk::ImageView reactive, u32 width, u32 height,
                          const Constants& constants) const {
    const vk::DescriptorImageInfo opaque_info{{}, opaque, vk::ImageLayout::eGeneral};
    const vk::DescriptorImageInfo scene_info{{}, scene, vk::ImageLayout::eGeneral};
    const vk::DescriptorImageInfo reactive_info{{}, reactive, vk::ImageLayout::eGeneral};
    const std::array<vk::WriteDescriptorSet, 3> writes{{
        {{}, 0, 0, 1, vk::DescriptorType::eStorageImage, &opaque_info},
        {{}, 1, 0, 1, vk::DescriptorType::eStorageImage, &scene_info},
        {{}, 2, 0, 1, vk::DescriptorType::eStorageImage, &reactive_info},
    }};
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, *pipeline);
    cmd.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, *layout, 0, writes);
    cmd.pushConstants(*layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(constants), &constants);
    // Rounds up so that a partial block of 8 pixels still gets a group: width 1920 gives 240
    // groups, 1921 gives 241.
    cmd.dispatch((width + 7) / 8, (height + 7) / 8, 1);
}

} // namespace Vulkan
