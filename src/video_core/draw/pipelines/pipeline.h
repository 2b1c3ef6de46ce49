// What graphics and compute pipeline builds share beyond their base: the
// device facts they depend on, the descriptor-set layout rule of the binding
// contract, the device limits guest state is checked against, and names.
#pragma once

#include <stdexcept>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container/static_vector.hpp>

#include "common/types.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"
#include "video_core/vulkan/common.h"

namespace Vulkan {

class Instance;
class PipelineBinaryDriver;

// Stage slots by logical stage: fragment, tessellation control, tessellation
// evaluation, vertex, geometry, compute.
inline constexpr std::size_t NumLogicalStages = 6;

// The bindings each image resource of a stage takes, in resource order: its
// mip levels for an image bound per level (clamped to 1..16), else 1. Counted
// once, with the permutation the stage was compiled for, so that the layout,
// the binding advance and the module agree without reading a live T#.
using ImageBindingCounts = boost::container::static_vector<u8, Shader::MaxImages>;

// The device facts pipeline builds read, taken from the instance once; tests
// replace single fields to reach paths the host device does not have.
struct PipelineBuildCaps {
    bool depth_bounds = false;
    bool logic_op = false;
    bool dynamic_state3 = false;
    bool dynamic_color_write_mask = false;
    bool vertex_input_dynamic = false;
    bool provoking_vertex = false;
    bool depth_clip_enable = false;
    bool depth_clip_control = false;
    bool amd_mixed_samples = false;
    bool nv_mixed_samples = false;
    bool subgroup_size_control = false;
    bool tessellation_shader = false;
    bool geometry_shader = false;
    u32 max_subgroup_size = 0;
    u32 max_push_descriptors = 0;
    vk::SampleCountFlags color_sample_counts{};
    vk::SampleCountFlags depth_sample_counts{};
    vk::SampleCountFlags stencil_sample_counts{};
    // Limits guest values are checked against before a build.
    u32 max_patch_control_points = 0;
    u32 max_vertex_attributes = 0;
    u32 max_geometry_output_vertices = 0;
    u32 max_geometry_invocations = 0;
    u32 max_compute_shared_memory = 0;
    u32 max_compute_invocations = 0;
    std::array<u32, 3> max_compute_workgroup_size{};
    u32 max_storage_buffers_per_stage = 0;
    u32 max_sampled_images_per_stage = 0;
    u32 max_storage_images_per_stage = 0;
    u32 max_samplers_per_stage = 0;
    u32 max_fragment_inputs = 0;
    // Shown every create info before the driver is; an answer of false
    // skips the driver, leaving the pipeline without a handle. Empty: the
    // driver is always called. Lets tests read the builds of capabilities
    // the device lacks.
    std::function<bool(const vk::GraphicsPipelineCreateInfo&)> inspect_graphics;
    std::function<bool(const vk::ComputePipelineCreateInfo&)> inspect_compute;
    // Whether the device draws to a colour target of the format, after its
    // own substitution; empty: to every format.
    std::function<bool(vk::Format)> color_attachment;
    // Graphics pipelines go through the pipeline-binary files with this
    // global key (the instance's: empty, so they are created plainly) and
    // this driver (null: the device's).
    std::vector<u8> pipeline_binary_key;
    PipelineBinaryDriver* binary_driver = nullptr;
    // Scaled min/max blends kept as they are (the pipeline cache's option).
    bool keep_scaled_minmax = false;

    [[nodiscard]] static PipelineBuildCaps FromInstance(const Instance& instance);
};

// Builds the layout of set 0 over the present stages in slot order:
// buffers, then images (counts[stage][i] bindings each), then samplers.
// Push descriptors when the total stays below the device's maximum; sets
// `push_descriptors` accordingly. A Vulkan failure ends the process with
// `failure` and the result.
vk::UniqueDescriptorSetLayout
BuildSetLayout(const Instance& instance, const PipelineBuildCaps& caps,
               const std::array<const Shader::Info*, NumLogicalStages>& stages,
               const std::array<ImageBindingCounts, NumLogicalStages>& counts,
               std::string_view failure, bool& push_descriptors);

// Why a stage's resources exceed the device's per-stage limits, or nothing.
[[nodiscard]] std::optional<std::string> StageLimitsExceeded(const PipelineBuildCaps& caps,
                                                             const Shader::Info& info,
                                                             const ImageBindingCounts& counts);
// The same for a compute shader, with its workgroup and shared memory.
[[nodiscard]] std::optional<std::string>
ComputeLimitsExceeded(const PipelineBuildCaps& caps, const Shader::Info& info,
                      const Shader::RuntimeInfo& runtime_info, const ImageBindingCounts& counts);

// The debug and dump name of a shader: "fs_0x00000000deadbeef_0", or without
// the permutation "fs_0x00000000deadbeef".
[[nodiscard]] std::string ShaderName(Shader::HwStage stage, u64 hash);
[[nodiscard]] std::string ShaderName(Shader::HwStage stage, u64 hash, u64 permutation);

// What the driver refused while a pipeline was built: the message and the
// result's name. A key or record the driver cannot build is the game's or
// the disk's, so every build site catches it and skips the pipeline's draws.
struct PipelineRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};
[[noreturn]] void PipelineCreationFailed(std::string_view failure, vk::Result result);

} // namespace Vulkan
