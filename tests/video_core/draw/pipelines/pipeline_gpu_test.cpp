// Pipelines on the device with shaders from the real recompiler, under the
// validation layer.
#include <cstring>

#include <gtest/gtest.h>

#include "pipeline_test_support.h"
#include "video_core/draw/pipelines/compute_pipeline.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/resource_pool.h"
#include "video_core/vulkan/scheduler.h"
#include "vk_test_device.h"

namespace {

using PipelineTest::CompiledShader;

// Compute pipelines are built from recompiled kernels and dispatched on the device, once with no
// resources and then with a buffer whose contents are read back. The second test repeats one
// kernel over push descriptors and descriptor sets, each with direct and deferred recording.
// Member order matters in this struct: the heap takes the scheduler's semaphore and the pool
// sizes, so it is initialised after them and destroyed before them.
struct DeviceObjects {
    Vulkan::Instance& instance = VkTest::Device();
    Vulkan::Scheduler scheduler{instance, false, VkTest::Road()};
    std::array<vk::DescriptorPoolSize, 2> sizes{
        {{vk::DescriptorType::eStorageBuffer, 64}, {vk::DescriptorType::eSampledImage, 64}}};
    Vulkan::DescriptorHeap heap{instance, &scheduler.GetSemaphore(), sizes, 64};
    Shader::Profile profile = PipelineTest::DeviceProfile(instance);
    Vulkan::PipelineBuildCaps caps = Vulkan::PipelineBuildCaps::FromInstance(instance);
};

TEST(ComputePipelines, KernelWithoutResourcesDispatches) {
    DeviceObjects d;
    Shader::Backend::Bindings bindings{};
    CompiledShader cs{d.instance, "cs_plain", Shader::HwStage::Cs, Shader::SwStage::Compute,
                      bindings};
    Vulkan::ComputePipeline::SerializationSupport support;
    Vulkan::ComputePipeline pipeline{d.instance,
                                     d.scheduler,
                                     d.heap,
                                     d.profile,
                                     d.caps,
                                     {},
                                     Vulkan::ComputePipelineKey{0x1234},
                                     cs.info,
                                     {},
                                     cs.module,
                                     support,
                                     false};
    EXPECT_TRUE(pipeline.IsCompute());
    EXPECT_TRUE(pipeline.Handle());
    // Slot 5 is the compute stage. The address itself is compared: the pipeline refers to the
    // caller's info instead of a copy, so `cs` must outlive it.
    EXPECT_EQ(pipeline.GetStages()[5], &cs.info);
    // No bindings: below any push-descriptor maximum.
    EXPECT_EQ(pipeline.UsesPushDescriptors(), d.caps.max_push_descriptors > 0);
    // Nothing is read back; the dispatch only has to run with this layout and push block.
    VkTest::RunOnce(d.instance, [&](vk::CommandBuffer cmd) {
        cmd.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline.Handle());
        const Shader::PushData push{};
        cmd.pushConstants(pipeline.GetLayout(), vk::ShaderStageFlagBits::eCompute, 0, sizeof(push),
                          &push);
        cmd.dispatch(2, 1, 1);
    });
}

// cs_store through the real recompiler, its V# in user data; the one buffer
// the shader information lists is bound through BindResources by push
// descriptors, or by a set when the device's maximum is injected below the
// count, with commands issued at once or recorded for the recorder thread.
TEST(ComputePipelines, KernelWritesABufferThroughBindResources) {
    // One thread group, each thread storing one 4-byte word: 64 * 4 = 256 bytes, the size used for
    // the V# and the output buffer.
    constexpr u32 Threads = 64;
    struct Road {
        const char* name;
        bool recorder;
        u32 max_push_descriptors; // 0: the device's
    };
    // A maximum of 1 is enough to force a set, because the pipeline pushes only while its binding
    // count is below the maximum: 0 bindings always fit under a positive one, but 1 is not below
    // 1.
    constexpr Road Roads[] = {{"push, direct", false, 0},
                              {"push, deferred", true, 0},
                              {"set, direct", false, 1},
                              {"set, deferred", true, 1}};
    Vulkan::Instance& instance = VkTest::Device();
    // A raw V# of 256 bytes: base 0x100000, stride 0, selectors xyzw,
    // number format UINT, data format 32.
    std::array<u32, 16> user_data{};
    // Only describes the buffer to the recompiler; the memory written is whatever the descriptor
    // binds, so no guest memory is needed at this base.
    user_data[0] = 0x100000;
    user_data[2] = Threads * 4;
    // The selectors take three bits each, 4 to 7 for x to w, and come to 0xFAC; with 0x4000 and
    // 0x20000 for the formats the word is 0x24FAC.
    user_data[3] = (4 | 5 << 3 | 6 << 6 | 7 << 9) | 4 << 12 | 4 << 15;
    Shader::Backend::Bindings bindings{};
    CompiledShader cs{instance, "cs_store", Shader::HwStage::Cs, Shader::SwStage::Compute,
                      bindings, user_data};
    ASSERT_EQ(cs.info.buffers.size(), 1u);
    // The counter started at 0 and the buffer took one binding, so it sits at binding 0, the
    // number used in the descriptor write below.
    ASSERT_EQ(bindings.binding, 1u);
    const Shader::Profile profile = PipelineTest::DeviceProfile(instance);

    for (const Road road : Roads) {
        Vulkan::SchedulerOptions options = VkTest::Road();
        options.record_thread = road.recorder;
        // Scheduler and heap are new for each road, while the compiled module is shared, so the
        // roads differ only in recording and binding.
        Vulkan::Scheduler scheduler{instance, road.recorder, options};
        ASSERT_EQ(scheduler.IsDirect(), !road.recorder) << road.name;
        const std::array<vk::DescriptorPoolSize, 1> sizes{
            {{vk::DescriptorType::eStorageBuffer, 64}}};
        Vulkan::DescriptorHeap heap{instance, &scheduler.GetSemaphore(), sizes, 64};
        Vulkan::PipelineBuildCaps caps = Vulkan::PipelineBuildCaps::FromInstance(instance);
        if (road.max_push_descriptors != 0) {
            caps.max_push_descriptors = road.max_push_descriptors;
        }
        Vulkan::ComputePipeline::SerializationSupport support;
        const Vulkan::ComputePipeline pipeline{
            instance, scheduler, heap,      profile, caps, {}, Vulkan::ComputePipelineKey{0x1234},
            cs.info,  {},        cs.module, support, false};
        ASSERT_EQ(pipeline.UsesPushDescriptors(), road.max_push_descriptors == 0) << road.name;

        PipelineTest::HostBuffer output{instance, Threads * 4,
                                        vk::BufferUsageFlagBits::eStorageBuffer};
        // A word no thread wrote reads 0xEEEEEEEE, which matches no expected value. Zeroed memory
        // would hide a missing write by thread 0.
        std::memset(output.mapped, 0xEE, Threads * 4);
        vk::DescriptorBufferInfo buffer_info{output.buffer, 0, VK_WHOLE_SIZE};
        std::array<vk::WriteDescriptorSet, 1> writes{
            {{{}, 0, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &buffer_info}}};
        const u64 sets_before = heap.GetCounters().batch_allocations;
        const vk::Pipeline handle = pipeline.Handle();
        // The handle is captured by value because a deferred scheduler may run this after the call
        // has returned.
        scheduler.Record([handle](vk::CommandBuffer cmdbuf) {
            cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, handle);
        });
        // Goes between the pipeline bind and the dispatch, so the commands are recorded in the
        // order the dispatch needs.
        pipeline.BindResources(writes, Shader::PushData{});
        // The binding is the pipeline's from here: the caller's arrays may change.
        buffer_info = vk::DescriptorBufferInfo{};
        // Clearing the descriptor before the dispatch is recorded exposes a deferred path that
        // kept a pointer to it, since it would then bind a null buffer.
        scheduler.Record([](vk::CommandBuffer cmdbuf) {
            cmdbuf.dispatch(1, 1, 1);
            // Waiting for completion does not by itself make shader writes visible to the host;
            // this barrier does.
            const vk::MemoryBarrier barrier{vk::AccessFlagBits::eShaderWrite,
                                            vk::AccessFlagBits::eHostRead};
            cmdbuf.pipelineBarrier(vk::PipelineStageFlagBits::eComputeShader,
                                   vk::PipelineStageFlagBits::eHost, {}, barrier, {}, {});
        });
        // The mapped words may be read only after this wait, which also keeps the buffer alive
        // until the GPU is done with it.
        scheduler.Finish();

        const u32* words = static_cast<const u32*>(output.mapped);
        for (u32 i = 0; i < Threads; ++i) {
            ASSERT_EQ(words[i], i) << road.name << " thread " << i;
        }
        // Counted as a difference around this one binding: pushing takes no set from the heap,
        // while the set road makes one batch allocation.
        EXPECT_EQ(heap.GetCounters().batch_allocations - sets_before,
                  road.max_push_descriptors == 0 ? 0u : 1u)
            << road.name;
    }
}

} // namespace
