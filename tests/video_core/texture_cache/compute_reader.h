// A compute program of the tests with two pushed descriptors (an image and
// a storage buffer), recorded into the render scheduler.
#pragma once

#include <span>

#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/platform.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/vulkan/shader_util.h"

namespace TestGpu {

// Owns the layouts and the pipeline but no descriptor pool or set. The recorded command uses this
// object through its pointer, so a reader must stay alive and in place until the scheduler has run
// the command and the GPU has completed it.
class ComputeReader {
  public:
    ComputeReader(const Vulkan::Instance& instance, std::span<const u32> code,
                  vk::DescriptorType image_type)
        : device{instance.GetDevice()}, type{image_type} {
        const std::array<vk::DescriptorSetLayoutBinding, 2> bindings{{
            {0, image_type, 1, vk::ShaderStageFlagBits::eCompute},
            {1, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eCompute},
        }};
        // With the push flag the descriptors are written straight into the command buffer, so
        // Record can be called repeatedly without allocating sets.
        set_layout = Vulkan::Check(device.createDescriptorSetLayoutUnique(
            {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings}));
        const vk::DescriptorSetLayout layout = *set_layout;
        pipeline_layout = Vulkan::Check(device.createPipelineLayoutUnique({{}, layout}));
        const vk::ShaderModule module = Vulkan::CompileSPV(code, device);
        pipeline = Vulkan::Check(device.createComputePipelineUnique(
            {},
            vk::ComputePipelineCreateInfo{
                {}, {{}, vk::ShaderStageFlagBits::eCompute, module, "main"}, *pipeline_layout}));
        // The module is needed just while the pipeline is created, and as a plain handle it has to
        // be destroyed by hand.
        device.destroyShaderModule(module);
    }

    // The image in SHADER_READ_ONLY_OPTIMAL; the buffer is made visible to
    // the host afterwards.
    void Record(Vulkan::Scheduler& scheduler, vk::ImageView view, vk::Sampler sampler,
                vk::Buffer buffer, u64 size, u32 groups_x, u32 groups_y) {
        scheduler.Record(
            [this, view, sampler, buffer, size, groups_x, groups_y](vk::CommandBuffer cmdbuf) {
                // Makes earlier writes, such as the copy being checked, visible to the shader. A
                // memory barrier changes no image layout, so the caller must have moved the image
                // to the read-only layout already.
                const vk::MemoryBarrier2 before{
                    vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eMemoryWrite,
                    vk::PipelineStageFlagBits2::eComputeShader,
                    vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eShaderWrite};
                cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, before, {}, {}});
                cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, *pipeline);
                const vk::DescriptorImageInfo image_info{sampler, view,
                                                         vk::ImageLayout::eShaderReadOnlyOptimal};
                const vk::DescriptorBufferInfo buffer_info{buffer, 0, size};
                // The set handle stays null because pushed descriptors ignore it; the bindings and
                // types must match those of the constructor's layout.
                const std::array<vk::WriteDescriptorSet, 2> writes{{
                    {{}, 0, 0, 1, type, &image_info},
                    {{}, 1, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &buffer_info},
                }};
                cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, *pipeline_layout, 0,
                                            writes);
                cmdbuf.dispatch(groups_x, groups_y, 1);
                // Makes the shader's writes available to host reads, but does not wait: the caller
                // still has to finish the scheduler before reading the buffer.
                const vk::MemoryBarrier2 after{
                    vk::PipelineStageFlagBits2::eComputeShader, vk::AccessFlagBits2::eShaderWrite,
                    vk::PipelineStageFlagBits2::eHost, vk::AccessFlagBits2::eHostRead};
                cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, after, {}, {}});
            });
    }

  private:
    vk::Device device;
    vk::DescriptorType type;
    // Unique handles are destroyed in reverse order, the pipeline first, and without waiting for
    // the GPU.
    vk::UniqueDescriptorSetLayout set_layout;
    vk::UniquePipelineLayout pipeline_layout;
    vk::UniquePipeline pipeline;
};

} // namespace TestGpu
