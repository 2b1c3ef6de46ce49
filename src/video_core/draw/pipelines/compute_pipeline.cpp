/*
 * Builds a compute pipeline in one pass through the constructor: descriptor set layout, then
 * pipeline layout, then the pipeline itself. Each step uses the handle made before it, so the
 * order is fixed. The results are stored in members inherited from Pipeline.
 */
#include "video_core/draw/pipelines/compute_pipeline.h"

#include "shader_recompiler/backend/bindings.h"
#include "video_core/draw/pipelines/device_profile.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/platform.h"

namespace Vulkan {

ComputePipeline::ComputePipeline(const Instance& instance_, Scheduler& scheduler_,
                                 DescriptorHeap& desc_heap_, const Shader::Profile& profile_,
                                 const PipelineBuildCaps& caps, vk::PipelineCache pipeline_cache,
                                 ComputePipelineKey key_, const Shader::Info& info,
                                 const ImageBindingCounts& image_counts, vk::ShaderModule module,
                                 SerializationSupport&, bool)
    : Pipeline{instance_, scheduler_, desc_heap_, profile_, pipeline_cache, true}, key{key_} {
    // SetStage writes slot NumLogicalStages - 1, so this index has to name that same slot.
    constexpr std::size_t ComputeSlot = 5;
    // Only the address is stored, so the Info must outlive the pipeline or be replaced through
    // SetStage.
    stages[ComputeSlot] = &info;
    const std::string debug = GetDebugString();
    const vk::Device device = instance.GetDevice();

    // The stage info below may point at this structure, so it has to stay alive until the pipeline
    // is created.
    const vk::PipelineShaderStageRequiredSubgroupSizeCreateInfo subgroup_size{64};
    const bool wave64 = RequestsWave64(caps.subgroup_size_control, caps.max_subgroup_size);
    const vk::PipelineShaderStageCreateInfo stage{{},      vk::ShaderStageFlagBits::eCompute,
                                                  module,  "main",
                                                  nullptr, wave64 ? &subgroup_size : nullptr};

    // Every other stage keeps zero image counts, so only the compute shader's images are counted
    // for the layout.
    std::array<ImageBindingCounts, NumLogicalStages> counts{};
    counts[ComputeSlot] = image_counts;
    desc_layout =
        BuildSetLayout(instance, caps, stages, counts,
                       "Failed to create compute descriptor set layout", uses_push_descriptors);

    const vk::PushConstantRange push_range{vk::ShaderStageFlagBits::eCompute, 0,
                                           sizeof(Shader::PushData)};
    // The layout create info stores a pointer to the handle, which is why it needs a named
    // variable rather than a temporary.
    const vk::DescriptorSetLayout set_layout = *desc_layout;
    auto [layout_result, layout] = device.createPipelineLayoutUnique({{}, set_layout, push_range});
    if (layout_result != vk::Result::eSuccess) {
        PipelineCreationFailed("Failed to create compute pipeline layout", layout_result);
    }
    pipeline_layout = std::move(layout);
    SetObjectName(device, *pipeline_layout, "Compute PipelineLayout {}", debug);

    const vk::ComputePipelineCreateInfo create_info{{}, stage, *pipeline_layout};
    // When an inspector is set and returns false, construction ends here with both layouts built
    // but no pipeline handle stored. Without an inspector, creation always goes ahead.
    if (caps.inspect_compute && !caps.inspect_compute(create_info)) {
        return;
    }
    auto [result, created] = device.createComputePipelineUnique(pipeline_cache, create_info);
    if (result != vk::Result::eSuccess) {
        PipelineCreationFailed("Failed to create compute pipeline", result);
    }
    // Reached only after successful creation; the member takes ownership of the handle.
    pipeline = std::move(created);
    SetObjectName(device, *pipeline, "Compute Pipeline {}", debug);
}

ComputePipeline::~ComputePipeline() = default;

} // namespace Vulkan
