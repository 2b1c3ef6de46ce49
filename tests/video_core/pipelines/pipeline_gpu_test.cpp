// Pipelines on the device with shaders from the real recompiler, under the
// validation layer.
#include <gtest/gtest.h>

#include "pipeline_test_support.h"
#include "video_core/renderer_vulkan/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_resource_pool.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "vk_test_device.h"

namespace {

using PipelineTest::CompiledShader;

// Declaration order matters here: the heap takes the scheduler's semaphore, so the scheduler is
// built before the heap and destroyed after it. The instance is a reference to the shared test
// device and is not owned here.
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
    // The stage table holds the address of the shader's info, not a copy, so cs is declared before
    // the pipeline and outlives it.
    EXPECT_EQ(pipeline.GetStages()[5], &cs.info);
    // No bindings: below any push-descriptor maximum.
    EXPECT_EQ(pipeline.UsesPushDescriptors(), d.caps.max_push_descriptors > 0);
    VkTest::RunOnce(d.instance, [&](vk::CommandBuffer cmd) {
        cmd.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline.Handle());
        // Zero-filled push data covers the whole block, so whatever the shader reads from it is
        // defined.
        const Shader::PushData push{};
        cmd.pushConstants(pipeline.GetLayout(), vk::ShaderStageFlagBits::eCompute, 0, sizeof(push),
                          &push);
        // Two groups of the 64x1x1 size that CompiledShader sets make 128 invocations. Nothing is
        // read back, since the kernel has no resources: the test is that the pipeline binds, takes
        // its push constants and runs.
        cmd.dispatch(2, 1, 1);
    });
}

} // namespace
