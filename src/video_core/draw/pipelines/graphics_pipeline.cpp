/*
 * Builds a Vulkan graphics pipeline from a guest state key and translated shader stages, and
 * derives the vertex input its draws use. Refuses has to run first and give no reason, because the
 * constructor dereferences lookups that Refuses has tested. The constructor makes the descriptor
 * and pipeline layouts, fills one create info from fixed, dynamic and generated parts, and sends
 * it through the pipeline-binary path, a second time when an attachment needs a squaring pass. The
 * SerializationSupport argument carries the derived state: a live build fills it, a preload reads
 * it back.
 */
#include "video_core/draw/pipelines/graphics_pipeline.h"

#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>

#include <boost/container/static_vector.hpp>

#include "common/cache_storage.h"
#include "common/elf_info.h"
#include "common/log.h"
#include "common/path_util.h"
#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/backend/spirv/emit_spirv_discard_frag.h"
#include "shader_recompiler/backend/spirv/emit_spirv_quad_rect.h"
#include "video_core/vulkan/liverpool_to_vk.h"
#include "video_core/draw/pipelines/graphics_pipeline_state.h"
#include "video_core/draw/pipelines/device_profile.h"
#include "video_core/vulkan/instance.h"
#include "video_core/draw/pipelines/binaries.h"
#include "video_core/vulkan/platform.h"
#include "video_core/vulkan/shader_util.h"

namespace Vulkan {

// Sum of the time spent inside the constructor. Builds that overlap on several threads each add
// their full time, so the sum can exceed the wall time that passed.
std::atomic<u64> g_zarn_pipeline_total_ns{0};
std::atomic<u64> g_zarn_pipeline_driver_ns{0};
std::atomic<u32> g_zarn_pipelines_built{0};

namespace {

// Through the pipeline-binary files, which also count the driver's time.
vk::UniquePipeline CreatePipeline(const Instance& instance, const PipelineBuildCaps& caps,
                                  vk::PipelineCache cache,
                                  const vk::GraphicsPipelineCreateInfo& info,
                                  const GraphicsPipelineKey& key, std::string_view failure) {
    const vk::Device device = instance.GetDevice();
    DevicePipelineBinaryDriver device_driver{device};
    // A driver supplied through the caps replaces the real one. The local wrapper is valid only
    // during this call, so the reference must not be kept.
    PipelineBinaryDriver& driver = caps.binary_driver ? *caps.binary_driver : device_driver;
    // The game's cache directory; only the binary path reads it.
    std::filesystem::path directory;
    // An empty key leaves the directory empty as well, and the game's serial is not looked up.
    if (!caps.pipeline_binary_key.empty()) {
        directory = Common::FS::GetUserPath(Common::FS::PathType::Cache) /
                    Storage::CacheDirectoryName(Common::ElfInfo::Instance().GameSerial()) /
                    PipelineBinaryCache::DirectoryName;
    }
    const auto [result, handle] =
        CreateCachedGraphicsPipeline(driver, cache, info, key, caps.pipeline_binary_key, directory);
    const vk::Pipeline pipeline{std::bit_cast<VkPipeline>(handle)};
    // Anything other than eSuccess counts as failure, including Vulkan's other non-error codes. A
    // handle that came back with such a result has no owner yet, so it is destroyed through the
    // driver that made it before the failure is reported.
    if (result != vk::Result::eSuccess) {
        if (pipeline) {
            driver.DestroyPipeline(handle);
        }
        PipelineCreationFailed(failure, result);
    }
    return vk::UniquePipeline{pipeline, device};
}

// These index the per-stage arrays handed to Refuses and the constructor: infos, runtime_infos,
// modules and image_counts. The numbers must follow the order in which the caller fills those
// arrays.
constexpr std::size_t FragmentSlot = 0;
constexpr std::size_t TessControlSlot = 1;
constexpr std::size_t TessEvalSlot = 2;
constexpr std::size_t VertexSlot = 3;
constexpr std::size_t GeometrySlot = 4;
// Primitive codes as the key holds them, not Vulkan topologies. Both lists get special treatment
// because Vulkan has no matching topology.
constexpr u32 RectList = 0x11;
constexpr u32 QuadList = 0x13;

// The key's fields as the build reads them.
struct KeyFields {
    u32 patch_control_points;
    u32 num_color_attachments;
    // Packed word per attachment, taken apart by ColorDataFormat and ColorNumberFormat. Zero means
    // that no format is bound in that slot, while the slot still counts towards
    // num_color_attachments.
    std::array<u32, 8> color_format;
    std::array<u32, 8> color_swizzle;
    std::array<u32, 8> blend_controls;
    std::array<u32, 8> write_masks;
    // Four bits per attachment, attachment 0 in the lowest four.
    u32 cb_shader_mask;
    // The value 0xCC stands for a plain copy, for which the logic op stays disabled.
    u32 logic_op;
    u8 num_samples;
    u8 depth_samples;
    // Zero is accepted and read as one sample, unlike in num_samples and depth_samples.
    std::array<u8, 8> color_samples;
    u32 z_format;
    u32 stencil_format;
    bool depth_clamp_enable;
    u32 prim_type;
    u32 polygon_mode;
    bool clip_space;
    bool provoking_vtx_last;
    bool depth_clip_enable;
};

// Refuses and the constructor both read the key through this function, so what was checked is what
// gets built. A field read directly from the key in one of them would lose that guarantee.
KeyFields Decode(const GraphicsPipelineKey& key) {
    KeyFields f{};
    f.patch_control_points = key.patch_control_points;
    // The arrays here have eight entries and loops elsewhere run up to this count, so a key that
    // says 9 is cut to 8 instead of indexing past the end.
    f.num_color_attachments = std::min<u32>(key.num_color_attachments, 8);
    // Copies the slots beyond the attachment count as well, since the constructor converts the
    // sample counts of all eight.
    for (std::size_t i = 0; i < 8; ++i) {
        f.color_format[i] = key.color_buffers[i].format;
        f.color_swizzle[i] = key.color_buffers[i].swizzle;
        f.blend_controls[i] = key.blend_controls[i];
        f.write_masks[i] = key.write_masks[i];
        f.color_samples[i] = key.color_samples[i];
    }
    f.cb_shader_mask = key.cb_shader_mask;
    f.logic_op = key.logic_op;
    f.num_samples = key.num_samples;
    f.depth_samples = key.depth_samples;
    f.z_format = key.ZFormat();
    f.stencil_format = key.StencilFormat();
    f.depth_clamp_enable = key.DepthClampEnable();
    f.prim_type = key.PrimType();
    f.polygon_mode = key.PolygonMode();
    f.clip_space = key.ClipSpace();
    f.provoking_vtx_last = key.ProvokingVtxLast();
    f.depth_clip_enable = key.DepthClipEnable();
    return f;
}

// The data format is the low six bits and the number format the four bits above them. For the word
// 0x24A, 0x24A & 0x3F gives 10 and (0x24A >> 6) & 0xF gives 9.
AmdGpu::DataFormat ColorDataFormat(u32 word) {
    return static_cast<AmdGpu::DataFormat>(word & 0x3F);
}

AmdGpu::NumberFormat ColorNumberFormat(u32 word) {
    return static_cast<AmdGpu::NumberFormat>((word >> 6) & 0xF);
}

// Zero fails, so a caller for which zero means one sample must translate it first. Counts of 32
// and 64 fail too, although Vulkan defines them.
bool IsSampleCount(u32 count) {
    return count == 1 || count == 2 || count == 4 || count == 8 || count == 16;
}

// The data format is remapped first because remapping the number format depends on the result.
// Both GetVertexInputs overloads use this, which keeps static and dynamic vertex input on the same
// formats.
vk::Format VertexFormat(const AmdGpu::Buffer& sharp) {
    const auto data = AmdGpu::RemapDataFormat(static_cast<AmdGpu::DataFormat>(sharp.DataFormat()));
    const auto number =
        AmdGpu::RemapNumberFormat(static_cast<AmdGpu::NumberFormat>(sharp.NumFormat()), data);
    return LiverpoolToVK::SurfaceFormat(data, number);
}

} // namespace

// Gives the first reason found why the state cannot be built, as text for the caller, or nullopt
// when no test objects. It creates no Vulkan object. A lookup that the constructor dereferences
// needs its test here, with the same condition, or an unknown code reaches an empty optional.
std::optional<std::string>
GraphicsPipeline::Refuses(const PipelineBuildCaps& caps, const GraphicsPipelineKey& key,
                          const std::array<const Shader::Info*, NumLogicalStages>& infos,
                          const std::array<Shader::RuntimeInfo, NumLogicalStages>& runtime_infos,
                          const std::optional<Shader::Gcn::FetchShaderData>& fetch_data,
                          const std::array<ImageBindingCounts, NumLogicalStages>& image_counts) {
    const KeyFields f = Decode(key);
    if (!LiverpoolToVK::PrimitiveType(f.prim_type)) {
        return fmt::format("primitive type {}", f.prim_type);
    }
    if (!LiverpoolToVK::PolygonMode(f.polygon_mode)) {
        return fmt::format("polygon mode {}", f.polygon_mode);
    }
    // The copy code is let through without a lookup, as the constructor does not look it up
    // either.
    if (f.logic_op != 0xCC && !LiverpoolToVK::LogicOp(f.logic_op)) {
        return fmt::format("logic op {:#x}", f.logic_op);
    }
    const bool tessellated = infos[TessControlSlot] != nullptr;
    // Tested only with a guest control shader. Without one the key's count may be anything:
    // rectangle and quad lists use a fixed 3 or 4, and other draws ignore it.
    if (tessellated && (f.patch_control_points < 1 || f.patch_control_points > 32 ||
                        f.patch_control_points > caps.max_patch_control_points)) {
        return fmt::format("{} patch control points", f.patch_control_points);
    }
    if (!IsSampleCount(f.num_samples) || !IsSampleCount(f.depth_samples)) {
        return fmt::format("sample counts {} and {}", f.num_samples, f.depth_samples);
    }
    // MaxVertexBuffers is also where GetVertexInputs stops. Without this test a longer fetch
    // shader would silently lose its last attributes.
    if (fetch_data && (fetch_data->attributes.size() > MaxVertexBuffers ||
                       fetch_data->attributes.size() > caps.max_vertex_attributes)) {
        return fmt::format("{} vertex attributes", fetch_data->attributes.size());
    }
    // The limits concern the geometry shader's declared outputs, so runtime_infos is consulted
    // only when that stage exists.
    if (infos[GeometrySlot] != nullptr) {
        const auto& gs = runtime_infos[GeometrySlot].hw.gs;
        if (gs.output_vertices > caps.max_geometry_output_vertices) {
            return fmt::format("{} geometry output vertices", gs.output_vertices);
        }
        if (gs.num_invocations > caps.max_geometry_invocations) {
            return fmt::format("{} geometry invocations", gs.num_invocations);
        }
    }
    if (f.z_format != 0 &&
        LiverpoolToVK::DepthFormat(f.z_format, f.stencil_format) == vk::Format::eUndefined) {
        return fmt::format("depth format {}/{}", f.z_format, f.stencil_format);
    }
    // Slots past the attachment count are not looked at, so leftover codes there cannot refuse a
    // pipeline.
    for (u32 i = 0; i < f.num_color_attachments; ++i) {
        if (!IsSampleCount(f.color_samples[i] == 0 ? 1 : f.color_samples[i])) {
            return fmt::format("{} samples on attachment {}", f.color_samples[i], i);
        }
        // An empty word is a legitimate gap between attachments and skips the format tests, but
        // not the sample and blend tests.
        const u32 word = f.color_format[i];
        const vk::Format format =
            word == 0
                ? vk::Format::eUndefined
                : LiverpoolToVK::TrySurfaceFormat(ColorDataFormat(word), ColorNumberFormat(word));
        if (word != 0 && format == vk::Format::eUndefined) {
            return fmt::format("colour format {}/{} on attachment {}", word & 0x3F,
                               (word >> 6) & 0xF, i);
        }
        // As the live key is refused: a record from another device or a
        // damaged one may name a format this device cannot draw to.
        if (word != 0 && caps.color_attachment && !caps.color_attachment(format)) {
            return fmt::format("colour format {} cannot be drawn to on attachment {}",
                               vk::to_string(format), i);
        }
        const u32 control = f.blend_controls[i];
        // Source and destination factors for colour sit at bits 0 and 8, those for alpha at bits
        // 16 and 24, five bits each. The control 0x05040524 yields 4, 5, 4 and 5. They are checked
        // even on a slot without a format, because the constructor builds a blend state for that
        // slot too.
        for (const u32 factor : {control & 0x1F, (control >> 8) & 0x1F, (control >> 16) & 0x1F,
                                 (control >> 24) & 0x1F}) {
            if (!LiverpoolToVK::BlendFactor(factor)) {
                return fmt::format("blend factor {} on attachment {}", factor, i);
            }
        }
        // The blend functions fill the three bits above the first factor of each half. The control
        // 0x05040524 gives (0x24 >> 5) & 7 = 1 for colour and 0 for alpha.
        for (const u32 func : {(control >> 5) & 7, (control >> 21) & 7}) {
            if (!LiverpoolToVK::BlendOp(func)) {
                return fmt::format("blend function {} on attachment {}", func, i);
            }
        }
    }
    for (std::size_t stage = 0; stage < NumLogicalStages; ++stage) {
        if (infos[stage] != nullptr) {
            if (auto reason = StageLimitsExceeded(caps, *infos[stage], image_counts[stage])) {
                return reason;
            }
        }
    }
    return std::nullopt;
}

// Expects a key that Refuses has accepted for the same caps and stages. With preloading set,
// vertex input, multisampling and the tessellation helpers come from support as they are, so
// support must be filled beforehand. Without it they are derived here and left in support for the
// caller.
GraphicsPipeline::GraphicsPipeline(
    const Instance& instance_, Scheduler& scheduler_, DescriptorHeap& desc_heap_,
    const Shader::Profile& profile_, const PipelineBuildCaps& caps, const GraphicsPipelineKey& key_,
    vk::PipelineCache pipeline_cache,
    const std::array<const Shader::Info*, NumLogicalStages>& infos,
    const std::array<Shader::RuntimeInfo, NumLogicalStages>& runtime_infos,
    const std::optional<Shader::Gcn::FetchShaderData>& fetch_data_,
    const std::array<vk::ShaderModule, NumLogicalStages>& modules,
    const std::array<ImageBindingCounts, NumLogicalStages>& image_counts,
    SerializationSupport& support, bool preloading)
    : Pipeline{instance_, scheduler_, desc_heap_, profile_, pipeline_cache, false}, key{key_},
      fetch_data{fetch_data_} {
    const auto start = std::chrono::steady_clock::now();
    // Has to precede the layout and the vertex input, which read the stages from the member. Only
    // pointers are copied, so each Shader::Info must live as long as GetVertexInputs may be called
    // on this pipeline.
    stages = infos;
    const KeyFields f = Decode(key);
    const vk::Device device = instance.GetDevice();

    desc_layout =
        BuildSetLayout(instance, caps, stages, image_counts,
                       "Failed to create graphics descriptor set layout", uses_push_descriptors);
    const std::string debug = GetDebugString();

    // One range from offset 0 for all graphics stages, so each stage sees the same push block and
    // an update has to name eAllGraphics.
    const vk::PushConstantRange push_range{vk::ShaderStageFlagBits::eAllGraphics, 0,
                                           sizeof(Shader::PushData)};
    const vk::DescriptorSetLayout set_layout = *desc_layout;
    auto [layout_result, layout] = device.createPipelineLayoutUnique({{}, set_layout, push_range});
    if (layout_result != vk::Result::eSuccess) {
        PipelineCreationFailed("Failed to create graphics pipeline layout", layout_result);
    }
    pipeline_layout = std::move(layout);
    SetObjectName(device, *pipeline_layout, "Graphics PipelineLayout {}", debug);

    // With dynamic vertex input the pipeline records none, so there is nothing to derive. The
    // guest buffers are gathered only because the function returns them; they are dropped at the
    // end of the block.
    if (!preloading && !caps.vertex_input_dynamic) {
        VertexList<AmdGpu::Buffer> guest_buffers;
        GetVertexInputs(support.vertex_attributes, support.vertex_bindings, support.divisors,
                        guest_buffers, runtime_infos[VertexSlot].sw.vs.step_rate_0,
                        runtime_infos[VertexSlot].sw.vs.step_rate_1);
    }
    // The create infos point into the vectors of support and do not copy them. Those vectors must
    // not grow or shrink until the last pipeline is created.
    const vk::PipelineVertexInputDivisorStateCreateInfoEXT divisor_state{support.divisors};
    // The divisor structure is chained only when it has entries, because Vulkan requires its count
    // to be above zero.
    const vk::PipelineVertexInputStateCreateInfo vertex_input{
        {},
        support.vertex_bindings,
        support.vertex_attributes,
        support.divisors.empty() ? nullptr : &divisor_state};

    const vk::PipelineInputAssemblyStateCreateInfo input_assembly{
        {}, *LiverpoolToVK::PrimitiveType(f.prim_type), false};
    // Rectangle and quad lists are drawn as patches of their three or four corners, which the
    // tessellation stages added below take as input. The key's own count serves guest tessellation
    // only.
    const vk::PipelineTessellationStateCreateInfo tessellation{{},
                                                               f.prim_type == RectList ? 3u
                                                               : f.prim_type == QuadList
                                                                   ? 4u
                                                                   : f.patch_control_points};

    // Enabling clamping in Vulkan also turns off depth clipping unless the depth-clip structure is
    // chained. When the guest wants both and the device lacks that extension, clamping is given up
    // so that clipping survives. Cull mode, front face, depth bias and line width are
    // placeholders, as they are dynamic.
    vk::PipelineRasterizationStateCreateInfo rasterization{
        {},
        f.depth_clamp_enable && (!f.depth_clip_enable || caps.depth_clip_enable),
        false,
        *LiverpoolToVK::PolygonMode(f.polygon_mode),
        vk::CullModeFlagBits::eNone,
        vk::FrontFace::eCounterClockwise,
        false,
        0.0f,
        0.0f,
        0.0f,
        1.0f};
    vk::PipelineRasterizationProvokingVertexStateCreateInfoEXT provoking{
        f.provoking_vtx_last ? vk::ProvokingVertexModeEXT::eLastVertex
                             : vk::ProvokingVertexModeEXT::eFirstVertex};
    vk::PipelineRasterizationDepthClipStateCreateInfoEXT depth_clip{{}, f.depth_clip_enable};
    // Points at the pNext that the next structure is to be linked from. If provoking-vertex
    // support is missing, it still points at rasterization, so depth_clip is then linked there
    // directly and no gap arises.
    const void** chain_end = &rasterization.pNext;
    if (caps.provoking_vertex) {
        *chain_end = &provoking;
        chain_end = const_cast<const void**>(&provoking.pNext);
    }
    if (caps.depth_clip_enable) {
        *chain_end = &depth_clip;
    }

    // On a preload the multisample state comes from support, and the fragment runtime info is not
    // consulted for it. On a live build the sample count is chosen from counts that colour, depth
    // and stencil all support, and either of two address flags turns on sample shading.
    if (!preloading) {
        const u32 addr_flags = runtime_infos[FragmentSlot].hw.fs.addr_flags;
        support.multisampling = vk::PipelineMultisampleStateCreateInfo{
            {},
            LiverpoolToVK::NumSamples(f.num_samples, caps.color_sample_counts &
                                                         caps.depth_sample_counts &
                                                         caps.stencil_sample_counts),
            (addr_flags & 0x11) != 0,
            0.0f,
            nullptr,
            false,
            false};
    }

    // The viewport and scissor counts stay zero, which Vulkan requires when both are set
    // dynamically with their count.
    vk::PipelineViewportStateCreateInfo viewport{};
    // The Vulkan flag asks for a depth range of -1 to 1, so it is the inverse of the key's
    // clip_space: true there means 0 to 1.
    const vk::PipelineViewportDepthClipControlCreateInfoEXT clip_control{!f.clip_space};
    if (caps.depth_clip_control) {
        viewport.pNext = &clip_control;
    }

    // The capacity is exact: 18 states listed here, two for depth bounds, one for the colour write
    // mask and one for vertex input or binding stride make 22. A further state needs a larger
    // capacity. Each state listed must also be set by the command buffer before a draw that uses
    // it.
    boost::container::static_vector<vk::DynamicState, 22> dynamic{
        vk::DynamicState::eViewportWithCount,  vk::DynamicState::eScissorWithCount,
        vk::DynamicState::eBlendConstants,     vk::DynamicState::eDepthTestEnable,
        vk::DynamicState::eDepthWriteEnable,   vk::DynamicState::eDepthCompareOp,
        vk::DynamicState::eDepthBiasEnable,    vk::DynamicState::eDepthBias,
        vk::DynamicState::eStencilTestEnable,  vk::DynamicState::eStencilReference,
        vk::DynamicState::eStencilCompareMask, vk::DynamicState::eStencilWriteMask,
        vk::DynamicState::eStencilOp,          vk::DynamicState::eCullMode,
        vk::DynamicState::eFrontFace,          vk::DynamicState::eRasterizerDiscardEnable,
        vk::DynamicState::eLineWidth,          vk::DynamicState::ePrimitiveRestartEnable,
    };
    if (caps.depth_bounds) {
        dynamic.push_back(vk::DynamicState::eDepthBoundsTestEnable);
        dynamic.push_back(vk::DynamicState::eDepthBounds);
    }
    if (caps.dynamic_state3 && caps.dynamic_color_write_mask) {
        dynamic.push_back(vk::DynamicState::eColorWriteMaskEXT);
    }
    // Fully dynamic vertex input covers the strides already, so the two states are alternatives.
    // Without any binding there is no stride to set, and neither is added.
    if (caps.vertex_input_dynamic) {
        dynamic.push_back(vk::DynamicState::eVertexInputEXT);
    } else if (!support.vertex_bindings.empty()) {
        dynamic.push_back(vk::DynamicState::eVertexInputBindingStride);
    }
    const vk::PipelineDynamicStateCreateInfo dynamic_state{{}, dynamic};

    // Stages. The generated modules are needed only until the pipelines exist.
    const bool wave64 = RequestsWave64(caps.subgroup_size_control, caps.max_subgroup_size);
    const vk::PipelineShaderStageRequiredSubgroupSizeCreateInfo subgroup_size{64};
    boost::container::static_vector<vk::PipelineShaderStageCreateInfo, 6> shader_stages;
    boost::container::static_vector<vk::UniqueShaderModule, 3> generated;
    // The stage keeps a pointer to subgroup_size, a local that is alive until the pipelines have
    // been created. Without wave64 the driver chooses the size.
    const auto add_stage = [&](vk::ShaderStageFlagBits stage, vk::ShaderModule module) {
        shader_stages.push_back(vk::PipelineShaderStageCreateInfo{
            {}, stage, module, "main", nullptr, wave64 ? &subgroup_size : nullptr});
    };
    // Ownership goes to the generated list while the raw handle goes to the stage. At most three
    // modules are made: control, evaluation and discard fragment.
    const auto generate = [&](std::vector<u32>& words) {
        generated.push_back(vk::UniqueShaderModule{CompileSPV(words, device), device});
        return *generated.back();
    };
    const bool rect_or_quad = f.prim_type == RectList || f.prim_type == QuadList;
    const Shader::HwFragmentRuntimeInfo& fs_info = runtime_infos[FragmentSlot].hw.fs;
    if (infos[VertexSlot] != nullptr) {
        add_stage(vk::ShaderStageFlagBits::eVertex, modules[VertexSlot]);
    }
    if (infos[GeometrySlot] != nullptr) {
        add_stage(vk::ShaderStageFlagBits::eGeometry, modules[GeometrySlot]);
    }
    // A guest control shader takes precedence over the generated one, and the evaluation stage
    // below decides the same way on its own. For the two list types the helpers complete the
    // patch, since Vulkan requires both tessellation stages together.
    if (infos[TessControlSlot] != nullptr) {
        add_stage(vk::ShaderStageFlagBits::eTessellationControl, modules[TessControlSlot]);
    } else if (rect_or_quad) {
        if (!preloading) {
            support.tcs = Shader::Backend::SPIRV::EmitAuxilaryTessShader(
                f.prim_type == QuadList ? Shader::Backend::SPIRV::AuxShaderType::QuadListTCS
                                        : Shader::Backend::SPIRV::AuxShaderType::RectListTCS,
                fs_info);
        }
        add_stage(vk::ShaderStageFlagBits::eTessellationControl, generate(support.tcs));
    }
    if (infos[TessEvalSlot] != nullptr) {
        add_stage(vk::ShaderStageFlagBits::eTessellationEvaluation, modules[TessEvalSlot]);
    } else if (rect_or_quad) {
        if (!preloading) {
            support.tes = Shader::Backend::SPIRV::EmitAuxilaryTessShader(
                Shader::Backend::SPIRV::AuxShaderType::PassthroughTES, fs_info);
        }
        add_stage(vk::ShaderStageFlagBits::eTessellationEvaluation, generate(support.tes));
    }
    // If there is neither a fragment shader nor the clip-distance flag, the pipeline gets no
    // fragment stage at all, which Vulkan permits for draws that write only depth or stencil.
    if (infos[FragmentSlot] != nullptr) {
        add_stage(vk::ShaderStageFlagBits::eFragment, modules[FragmentSlot]);
    } else if ((fs_info.flags & Shader::FsFlag::ClipDistanceInput) != 0) {
        // A record carries no discard shader: it is emitted again.
        if (!preloading || support.fs.empty()) {
            support.fs = Shader::Backend::SPIRV::EmitDiscardFragmentShader(
                runtime_infos[VertexSlot].hw.vs.outputs);
        }
        add_stage(vk::ShaderStageFlagBits::eFragment, generate(support.fs));
    }

    // Attachments.
    vk::Format depth_format = vk::Format::eUndefined;
    // One combined format is looked up for both aspects; which of them are really attached is
    // decided when the rendering info is filled.
    if (f.z_format != 0 || f.stencil_format != 0) {
        depth_format =
            instance.GetSupportedFormat(LiverpoolToVK::DepthFormat(f.z_format, f.stencil_format),
                                        vk::FormatFeatureFlagBits2::eDepthStencilAttachment);
    }
    std::array<vk::Format, 8> color_formats{};
    for (u32 i = 0; i < f.num_color_attachments; ++i) {
        const u32 word = f.color_format[i];
        const vk::Format format =
            word == 0
                ? vk::Format::eUndefined
                : instance.GetSupportedFormat(
                      LiverpoolToVK::SurfaceFormat(ColorDataFormat(word), ColorNumberFormat(word)),
                      vk::FormatFeatureFlagBits2::eColorAttachment);
        // Logged and then built with this format all the same; the warning does not stop the
        // pipeline.
        if (format != vk::Format::eUndefined &&
            !instance.IsFormatSupported(format, vk::FormatFeatureFlagBits2::eColorAttachment)) {
            LOG_WARNING(Render_Vulkan,
                        "color buffer format {} does not support COLOR_ATTACHMENT_BIT",
                        vk::to_string(format));
        }
        color_formats[i] = format;
    }
    std::array<vk::SampleCountFlagBits, 8> color_samples{};
    for (u32 i = 0; i < 8; ++i) {
        color_samples[i] =
            f.color_samples[i] == 0
                ? vk::SampleCountFlagBits::e1
                : LiverpoolToVK::NumSamples(f.color_samples[i], caps.color_sample_counts);
    }
    const vk::AttachmentSampleCountInfoAMD sample_counts{
        vk::ArrayProxyNoTemporaries<const vk::SampleCountFlagBits>{f.num_color_attachments,
                                                                   color_samples.data()},
        LiverpoolToVK::NumSamples(f.depth_samples,
                                  caps.depth_sample_counts & caps.stencil_sample_counts)};
    // An aspect whose key format is zero is declared undefined even if the combined format
    // contains it. With depth set and stencil zero, the depth field gets the format and the
    // stencil field eUndefined. Where both are present they name the same format, as Vulkan
    // requires.
    vk::PipelineRenderingCreateInfo rendering{
        0,
        vk::ArrayProxyNoTemporaries<const vk::Format>{f.num_color_attachments,
                                                      color_formats.data()},
        f.z_format != 0 ? depth_format : vk::Format::eUndefined,
        f.stencil_format != 0 ? depth_format : vk::Format::eUndefined};
    // The separate colour and depth sample counts matter only where an extension lets them differ;
    // otherwise the structure stays out of the chain.
    if (caps.amd_mixed_samples || caps.nv_mixed_samples) {
        rendering.pNext = &sample_counts;
    }

    const bool minmax_rewrite = !caps.keep_scaled_minmax;
    std::array<vk::PipelineColorBlendAttachmentState, 8> attachments{};
    std::array<vk::PipelineColorBlendAttachmentState, 8> squaring{};
    bool needs_squaring = false;
    for (u32 i = 0; i < f.num_color_attachments; ++i) {
        // Alpha is the fourth of an attachment's four mask bits, so attachment 2 is tested at bit
        // 4 * 2 + 3 = 11.
        const bool exports_alpha = ((f.cb_shader_mask >> (4 * i + 3)) & 1) != 0;
        // Refuses has checked every code.
        const BlendAttachment blend = *BuildBlendAttachment(
            i, f.blend_controls[i], ColorNumberFormat(f.color_format[i]), f.write_masks[i],
            exports_alpha, caps.dynamic_state3 && caps.dynamic_color_write_mask, minmax_rewrite);
        attachments[i] = blend.state;
        // An attachment that is not squared adds nothing to its value.
        squaring[i] = blend.squaring
                          ? blend.squaring_state
                          : vk::PipelineColorBlendAttachmentState{true,
                                                                  vk::BlendFactor::eZero,
                                                                  vk::BlendFactor::eOne,
                                                                  vk::BlendOp::eAdd,
                                                                  vk::BlendFactor::eZero,
                                                                  vk::BlendFactor::eOne,
                                                                  vk::BlendOp::eAdd,
                                                                  blend.state.colorWriteMask};
        // A single attachment that needs squaring is enough to require the second pipeline.
        needs_squaring = needs_squaring || blend.squaring;
    }
    // Without device support the logic op is dropped, not refused, and blending applies. The
    // lookup is dereferenced only for a code other than copy, which is the case Refuses has
    // tested.
    const bool logic_op = caps.logic_op && f.logic_op != 0xCC;
    const vk::PipelineColorBlendStateCreateInfo color_blend{
        {},
        logic_op,
        logic_op ? *LiverpoolToVK::LogicOp(f.logic_op) : vk::LogicOp::eCopy,
        vk::ArrayProxyNoTemporaries<const vk::PipelineColorBlendAttachmentState>{
            f.num_color_attachments, attachments.data()},
        {1.0f, 1.0f, 1.0f, 1.0f}};
    // Every depth and stencil value is dynamic; depth bounds cannot be here,
    // so the state is passed even with the third dynamic-state extension.
    const vk::PipelineDepthStencilStateCreateInfo depth_stencil{};

    // Attachment formats come from the chained rendering info, which is why the render pass stays
    // null. Nearly everything here is a pointer to a local or to support, so the structure is
    // valid only inside this constructor.
    vk::GraphicsPipelineCreateInfo create_info{{},
                                               shader_stages,
                                               caps.vertex_input_dynamic ? nullptr : &vertex_input,
                                               &input_assembly,
                                               &tessellation,
                                               &viewport,
                                               &rasterization,
                                               &support.multisampling,
                                               &depth_stencil,
                                               &color_blend,
                                               &dynamic_state,
                                               *pipeline_layout,
                                               {},
                                               0,
                                               {},
                                               0,
                                               &rendering};
    // The hook sees the finished create info, and a false result leaves both pipelines null while
    // the layouts remain. It must not keep the pointer chain after returning.
    const bool create = !caps.inspect_graphics || caps.inspect_graphics(create_info);
    if (create) {
        pipeline = CreatePipeline(instance, caps, pipeline_cache, create_info, key,
                                  "Failed to create graphics pipeline");
        SetObjectName(device, *pipeline, "Graphics Pipeline {}", debug);
    }

    // Only the blend state is replaced; stages, layout, formats and dynamic state stay shared. The
    // two pipelines can therefore be bound in turn with the same descriptors and attachments.
    // Logic ops are off here, since Vulkan disables blending while one is active.
    if (create && needs_squaring) {
        const vk::PipelineColorBlendStateCreateInfo squaring_blend{
            {},
            false,
            vk::LogicOp::eCopy,
            vk::ArrayProxyNoTemporaries<const vk::PipelineColorBlendAttachmentState>{
                f.num_color_attachments, squaring.data()},
            {1.0f, 1.0f, 1.0f, 1.0f}};
        create_info.pColorBlendState = &squaring_blend;
        squaring_pipeline = CreatePipeline(instance, caps, pipeline_cache, create_info, key,
                                           "Failed to create the squaring pipeline");
        SetObjectName(device, *squaring_pipeline, "Graphics Pipeline {} squaring pass", debug);
    }

    // Reached also when the hook prevented creation, so the count is one of completed constructor
    // runs. Relaxed order is enough because no other data is published through these counters.
    g_zarn_pipeline_total_ns.fetch_add(
        static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count()),
        std::memory_order_relaxed);
    g_zarn_pipelines_built.fetch_add(1, std::memory_order_relaxed);
}

GraphicsPipeline::~GraphicsPipeline() {
    squaring_pipeline.reset();
    fetch_data.reset();
}

// Appends one attribute and one binding per fetched attribute, both numbered by its position, and
// the matching guest buffer in the same order. The lists are not cleared, so the caller passes
// them empty. Without a fetch shader or a vertex stage they stay untouched.
void GraphicsPipeline::GetVertexInputs(
    VertexList<vk::VertexInputAttributeDescription>& attributes,
    VertexList<vk::VertexInputBindingDescription>& bindings,
    VertexList<vk::VertexInputBindingDivisorDescriptionEXT>& divisors,
    VertexList<AmdGpu::Buffer>& guest_buffers, u32 step_rate_0, u32 step_rate_1) const {
    const Shader::Info* vs = stages[VertexSlot];
    if (!fetch_data || vs == nullptr) {
        return;
    }
    for (std::size_t i = 0; i < fetch_data->attributes.size() && i < MaxVertexBuffers; ++i) {
        const Shader::Gcn::VertexAttribute& attribute = fetch_data->attributes[i];
        const AmdGpu::Buffer sharp = attribute.GetSharp(*vs);
        const u32 location = static_cast<u32>(i);
        // Zero steps per vertex. The values 1 and 2 step per instance with the first or second
        // step rate, and anything higher steps on each instance. With kind 1 and step_rate_0 of 4,
        // instances 0 to 3 read element 0 and instances 4 to 7 read element 1.
        const u32 kind = attribute.index_vgpr;
        const bool per_instance = kind != 0;
        attributes.emplace_back(location, location, VertexFormat(sharp), 0);
        bindings.emplace_back(location, sharp.Stride(),
                              per_instance ? vk::VertexInputRate::eInstance
                                           : vk::VertexInputRate::eVertex);
        // Only instanced bindings get an entry, because Vulkan allows a divisor only on a binding
        // with instance rate. The divisor list can therefore be shorter than the binding list and
        // is matched by binding number, not by index.
        if (per_instance) {
            const u32 divisor = kind == 1 ? step_rate_0 : kind == 2 ? step_rate_1 : 1;
            divisors.emplace_back(location, divisor);
        }
        guest_buffers.push_back(sharp);
    }
}

// The same derivation in the form that dynamic vertex input takes, where the divisor is part of
// the binding and needs no list of its own. Numbering, formats and step rates must stay equal to
// the other overload, or a draw would depend on which path the device uses.
void GraphicsPipeline::GetVertexInputs(
    VertexList<vk::VertexInputAttributeDescription2EXT>& attributes,
    VertexList<vk::VertexInputBindingDescription2EXT>& bindings,
    VertexList<AmdGpu::Buffer>& guest_buffers, u32 step_rate_0, u32 step_rate_1) const {
    const Shader::Info* vs = stages[VertexSlot];
    if (!fetch_data || vs == nullptr) {
        return;
    }
    for (std::size_t i = 0; i < fetch_data->attributes.size() && i < MaxVertexBuffers; ++i) {
        const Shader::Gcn::VertexAttribute& attribute = fetch_data->attributes[i];
        const AmdGpu::Buffer sharp = attribute.GetSharp(*vs);
        const u32 location = static_cast<u32>(i);
        const u32 kind = attribute.index_vgpr;
        attributes.push_back(
            vk::VertexInputAttributeDescription2EXT{location, location, VertexFormat(sharp), 0});
        // A per-vertex binding also falls through to a divisor of 1, which has no effect at vertex
        // rate.
        bindings.push_back(vk::VertexInputBindingDescription2EXT{
            location, sharp.Stride(),
            kind != 0 ? vk::VertexInputRate::eInstance : vk::VertexInputRate::eVertex,
            kind == 1   ? step_rate_0
            : kind == 2 ? step_rate_1
                        : 1});
        guest_buffers.push_back(sharp);
    }
}

} // namespace Vulkan
