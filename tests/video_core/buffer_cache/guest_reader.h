// The test program that reads a guest range through its buffer and through
// the page table, writing both into a range bound for writing.
#pragma once

#include "host_shaders/read_guest_comp.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/platform.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/vulkan/shader_util.h"

namespace CacheTest {

// Runs a compute shader over a guest range, with the buffer to read bound as one storage buffer
// and the output as another, and the page table's address passed in push constants. The
// constructor builds the pipeline once; Record can then be called repeatedly, each call queuing
// one dispatch with its own barriers. The reader and both buffers must live until the queued work
// has executed.
class GuestReader {
  public:
    // Copied byte for byte into the push constants, so the order and sizes must match the shader's
    // block: 24 bytes with no padding.
    struct Constants {
        u64 page_table;
        u64 guest;
        u32 count;
        u32 block_shift;
    };

    explicit GuestReader(const Vulkan::Instance& instance) : device{instance.GetDevice()} {
        const std::array<vk::DescriptorSetLayoutBinding, 2> bindings{{
            {0, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eCompute},
            {1, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eCompute},
        }};
        // With push descriptors the bindings are written straight into the command buffer, so no
        // pool or set has to be kept alive.
        set_layout = Vulkan::Check(device.createDescriptorSetLayoutUnique(
            {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings}));
        const vk::DescriptorSetLayout layout = *set_layout;
        const vk::PushConstantRange range{vk::ShaderStageFlagBits::eCompute, 0, sizeof(Constants)};
        pipeline_layout = Vulkan::Check(device.createPipelineLayoutUnique({{}, layout, range}));
        const vk::ShaderModule module = Vulkan::CompileSPV(HostShaders::READ_GUEST_COMP, device);
        pipeline = Vulkan::Check(device.createComputePipelineUnique(
            {},
            vk::ComputePipelineCreateInfo{
                {}, {{}, vk::ShaderStageFlagBits::eCompute, module, "main"}, *pipeline_layout}));
        // Vulkan lets a module go once the pipelines made from it exist.
        device.destroyShaderModule(module);
    }

    // count words from source (at its offset) into 2 * count words of target.
    void Record(Vulkan::Scheduler& scheduler, const VideoCore::Buffer& source, u64 source_offset,
                const VideoCore::Buffer& target, u64 target_offset, const Constants& constants) {
        // A dispatch is not allowed inside a render pass.
        scheduler.EndRendering();
        // Handles and constants are captured by value, since the lambda may run after the caller's
        // arguments are gone.
        scheduler.Record([this, src = source.Handle(), source_offset, dst = target.Handle(),
                          target_offset, constants](vk::CommandBuffer cmdbuf) {
            // Makes earlier writes, such as uploads to the source, visible to the shader.
            const vk::MemoryBarrier2 before{
                vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eMemoryWrite,
                vk::PipelineStageFlagBits2::eComputeShader,
                vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eShaderWrite};
            cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, before, {}, {}});
            cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, *pipeline);
            // Offsets must meet the device's storage buffer alignment. For 100 words the input
            // range is 400 bytes and the output 800, two words for each one read.
            const vk::DescriptorBufferInfo in{src, source_offset, u64{constants.count} * 4};
            const vk::DescriptorBufferInfo out{dst, target_offset, u64{constants.count} * 8};
            const std::array<vk::WriteDescriptorSet, 2> writes{{
                {{}, 0, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &in},
                {{}, 1, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &out},
            }};
            cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, *pipeline_layout, 0,
                                        writes);
            cmdbuf.pushConstants(*pipeline_layout, vk::ShaderStageFlagBits::eCompute, 0,
                                 sizeof constants, &constants);
            // Rounds up to groups of 64: 100 words give 163 / 64 = 2 groups.
            cmdbuf.dispatch((constants.count + 63) / 64, 1, 1);
            // Makes the results visible to host reads and later commands; the host must still wait
            // for the submission to finish before it looks.
            const vk::MemoryBarrier2 after{
                vk::PipelineStageFlagBits2::eComputeShader, vk::AccessFlagBits2::eShaderWrite,
                vk::PipelineStageFlagBits2::eHost | vk::PipelineStageFlagBits2::eAllCommands,
                vk::AccessFlagBits2::eHostRead | vk::AccessFlagBits2::eMemoryRead};
            cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, after, {}, {}});
        });
    }

  private:
    // Not owned: the instance's device must outlive the handles below, which are destroyed through
    // it.
    vk::Device device;
    vk::UniqueDescriptorSetLayout set_layout;
    vk::UniquePipelineLayout pipeline_layout;
    vk::UniquePipeline pipeline;
};

} // namespace CacheTest
