/*
 * Gathers the device's features and limits into one PipelineBuildCaps, then uses that record to
 * lay out descriptor set 0 and to measure a stage's resources against the device. The limit checks
 * return a message for the first limit passed and nothing when the stage fits; the compute check
 * ends in the per-stage one. The layout and the checks must be given the same image counts, as
 * both take one binding where a count is missing. A Vulkan failure leaves as a PipelineRefused
 * exception, so callers of the layout builder must be ready to catch it.
 */
#include "video_core/draw/pipelines/pipeline.h"

#include <fmt/format.h>

#include "common/assert.h"
#include "video_core/vulkan/instance.h"
#include "video_core/draw/pipelines/binding.h"
#include "video_core/vulkan/platform.h"

namespace Vulkan {

PipelineBuildCaps PipelineBuildCaps::FromInstance(const Instance& instance) {
    const vk::PhysicalDeviceFeatures& features = instance.GetFeatures();
    const vk::PhysicalDeviceLimits& limits = instance.GetProperties().limits;
    PipelineBuildCaps caps;
    caps.depth_bounds = features.depthBounds;
    caps.logic_op = features.logicOp;
    caps.tessellation_shader = features.tessellationShader;
    caps.geometry_shader = features.geometryShader;
    caps.dynamic_state3 = instance.SupportsDynamicState3();
    // The extension's feature struct is queried only where the extension is supported; otherwise
    // dynamic_color_write_mask keeps its default of false.
    if (caps.dynamic_state3) {
        // The device enables the colour-write-mask feature whenever it reports it.
        const auto chain = instance.GetPhysicalDevice()
                               .getFeatures2<vk::PhysicalDeviceFeatures2,
                                             vk::PhysicalDeviceExtendedDynamicState3FeaturesEXT>();
        caps.dynamic_color_write_mask =
            chain.get<vk::PhysicalDeviceExtendedDynamicState3FeaturesEXT>()
                .extendedDynamicState3ColorWriteMask;
    }
    // The lambda holds the instance by reference, so neither these caps nor a copy of them may be
    // asked after the instance is gone. The check runs on the device's substitute for the format,
    // not on the format asked for.
    caps.color_attachment = [&instance](vk::Format format) {
        constexpr auto Attachment = vk::FormatFeatureFlagBits2::eColorAttachment;
        return instance.IsFormatSupported(instance.GetSupportedFormat(format, Attachment),
                                          Attachment);
    };
    caps.vertex_input_dynamic = instance.SupportsVertexInputDynamicState();
    caps.provoking_vertex = instance.SupportsProvokingVertex();
    caps.depth_clip_enable = instance.SupportsDepthClipEnable();
    caps.depth_clip_control = instance.SupportsDepthClipControl();
    caps.amd_mixed_samples = instance.SupportsAmdMixedAttachmentSamples();
    caps.nv_mixed_samples = instance.SupportsNvMixedSamples();
    caps.subgroup_size_control = instance.GetVulkan13Features().subgroupSizeControl;
    caps.max_subgroup_size = instance.GetVulkan13Properties().maxSubgroupSize;
    caps.max_push_descriptors = instance.GetPushDescriptorProperties().maxPushDescriptors;
    // These three are bit masks with one bit per usable sample count, not maxima: 0x5 means 1 and
    // 4 samples but not 2.
    caps.color_sample_counts = limits.framebufferColorSampleCounts;
    caps.depth_sample_counts = limits.framebufferDepthSampleCounts;
    caps.stencil_sample_counts = limits.framebufferStencilSampleCounts;
    caps.max_patch_control_points = limits.maxTessellationPatchSize;
    caps.max_vertex_attributes = limits.maxVertexInputAttributes;
    caps.max_geometry_output_vertices = limits.maxGeometryOutputVertices;
    caps.max_geometry_invocations = limits.maxGeometryShaderInvocations;
    caps.max_compute_shared_memory = limits.maxComputeSharedMemorySize;
    caps.max_compute_invocations = limits.maxComputeWorkGroupInvocations;
    for (std::size_t i = 0; i < 3; ++i) {
        caps.max_compute_workgroup_size[i] = limits.maxComputeWorkGroupSize[i];
    }
    caps.max_storage_buffers_per_stage = limits.maxPerStageDescriptorStorageBuffers;
    caps.max_sampled_images_per_stage = limits.maxPerStageDescriptorSampledImages;
    caps.max_storage_images_per_stage = limits.maxPerStageDescriptorStorageImages;
    caps.max_samplers_per_stage = limits.maxPerStageDescriptorSamplers;
    // The limit counts scalar components while an input takes a vector of four, so 128 components
    // give 32 inputs.
    caps.max_fragment_inputs = limits.maxFragmentInputComponents / 4;
    return caps;
}

vk::UniqueDescriptorSetLayout
BuildSetLayout(const Instance& instance, const PipelineBuildCaps& caps,
               const std::array<const Shader::Info*, NumLogicalStages>& stages,
               const std::array<ImageBindingCounts, NumLogicalStages>& counts,
               std::string_view failure, bool& push_descriptors) {
    std::vector<vk::DescriptorSetLayoutBinding> bindings;
    bindings.reserve(32);
    // The number runs on across stages and resource kinds. A stage with two buffers, one image of
    // three mip levels and one sampler takes 0 and 1, then 2, then 5, and the next stage starts at
    // 6.
    u32 binding = 0;
    for (std::size_t stage = 0; stage < NumLogicalStages; ++stage) {
        const Shader::Info* info = stages[stage];
        if (info == nullptr) {
            continue;
        }
        const vk::ShaderStageFlags stage_bit = LogicalStageToStageBit[stage];
        for (std::size_t i = 0; i < info->buffers.size(); ++i) {
            bindings.emplace_back(binding++, vk::DescriptorType::eStorageBuffer, 1, stage_bit);
        }
        for (std::size_t i = 0; i < info->images.size(); ++i) {
            const u32 count = i < counts[stage].size() ? counts[stage][i] : 1;
            bindings.emplace_back(binding,
                                  info->images[i].is_written ? vk::DescriptorType::eStorageImage
                                                             : vk::DescriptorType::eSampledImage,
                                  count, stage_bit);
            // The image is one array binding, yet the number moves on by its whole count. A count
            // of zero would give the next resource the same number, so counts must be at least
            // one.
            binding += count;
        }
        for (std::size_t i = 0; i < info->samplers.size(); ++i) {
            bindings.emplace_back(binding++, vk::DescriptorType::eSampler, 1, stage_bit);
        }
    }
    // By now the number equals the total of descriptors. The comparison is strict: with a maximum
    // of 32, a total of 31 is pushed and 32 takes an ordinary set.
    push_descriptors = binding < caps.max_push_descriptors;
    const vk::DescriptorSetLayoutCreateInfo create_info{
        push_descriptors ? vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR
                         : vk::DescriptorSetLayoutCreateFlags{},
        bindings};
    auto [result, layout] = instance.GetDevice().createDescriptorSetLayoutUnique(create_info);
    if (result != vk::Result::eSuccess) {
        PipelineCreationFailed(failure, result);
    }
    // A structured binding is not moved implicitly on return, and the unique handle cannot be
    // copied.
    return std::move(layout);
}

std::optional<std::string> StageLimitsExceeded(const PipelineBuildCaps& caps,
                                               const Shader::Info& info,
                                               const ImageBindingCounts& counts) {
    if (info.buffers.size() > caps.max_storage_buffers_per_stage) {
        return fmt::format("{} storage buffers in one stage", info.buffers.size());
    }
    u32 sampled = 0;
    u32 storage = 0;
    // Images weigh as many descriptors as they have bindings: one bound by five mip levels and one
    // plain image make 6. The split by is_written must match the descriptor types chosen in
    // BuildSetLayout.
    for (std::size_t i = 0; i < info.images.size(); ++i) {
        const u32 count = i < counts.size() ? counts[i] : 1;
        (info.images[i].is_written ? storage : sampled) += count;
    }
    if (sampled > caps.max_sampled_images_per_stage) {
        return fmt::format("{} sampled images in one stage", sampled);
    }
    if (storage > caps.max_storage_images_per_stage) {
        return fmt::format("{} storage images in one stage", storage);
    }
    if (info.samplers.size() > caps.max_samplers_per_stage) {
        return fmt::format("{} samplers in one stage", info.samplers.size());
    }
    return std::nullopt;
}

std::optional<std::string> ComputeLimitsExceeded(const PipelineBuildCaps& caps,
                                                 const Shader::Info& info,
                                                 const Shader::RuntimeInfo& runtime_info,
                                                 const ImageBindingCounts& counts) {
    const auto& cs = runtime_info.hw.cs;
    // Three 16-bit sizes multiply to less than 2^48, so 64 bits hold the product whole. Sizes that
    // each fit can still fail together: 64x64x1 makes 4096 invocations, too many for a limit of
    // 1024.
    u64 invocations = 1;
    for (std::size_t i = 0; i < 3; ++i) {
        if (cs.workgroup_size[i] == 0 ||
            cs.workgroup_size[i] > caps.max_compute_workgroup_size[i]) {
            return fmt::format("workgroup size {}x{}x{}", cs.workgroup_size[0],
                               cs.workgroup_size[1], cs.workgroup_size[2]);
        }
        invocations *= cs.workgroup_size[i];
    }
    if (invocations > caps.max_compute_invocations) {
        return fmt::format("{} invocations per workgroup", invocations);
    }
    if (cs.shared_memory_size > caps.max_compute_shared_memory) {
        return fmt::format("{} bytes of shared memory", cs.shared_memory_size);
    }
    return StageLimitsExceeded(caps, info, counts);
}

std::string ShaderName(Shader::HwStage stage, u64 hash) {
    // The width of 18 counts the 0x prefix, which leaves the hash padded to 16 digits.
    return fmt::format("{}_{:#018x}", stage, hash);
}

std::string ShaderName(Shader::HwStage stage, u64 hash, u64 permutation) {
    return fmt::format("{}_{:#018x}_{}", stage, hash, permutation);
}

void PipelineCreationFailed(std::string_view failure, vk::Result result) {
    // Throwing keeps the noreturn promise that lets BuildSetLayout go straight on to its return
    // after the failure branch.
    throw PipelineRefused{fmt::format("{}: {}", failure, ResultName(result))};
}

} // namespace Vulkan
