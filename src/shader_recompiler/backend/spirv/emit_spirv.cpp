/*
 * Turns one IR program into a SPIR-V module. EmitSPIRV gives each IR block a label id first, so
 * branches can name blocks that come later, then walks the structured syntax list to write the
 * code. The entry point, capabilities and float modes follow, chosen from the shader info, the
 * runtime state and the device profile. Phi operands are filled in last, because a parent label is
 * known only once its block has been emitted. EmitContext carries the state between these steps,
 * and a TranslationError ends the translation where a requirement cannot be met.
 */
#include "shader_recompiler/backend/spirv/emit_spirv.h"

#include <array>
#include <atomic>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/log.h"
#include "shader_recompiler/backend/motion_vectors.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/emit_spirv_loop_exits.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "shader_recompiler/exception.h"
#include "shader_recompiler/ir/program.h"

namespace Shader::Backend::SPIRV {

namespace {

using IR::Attribute;

// Limits every Vulkan device here meets.
constexpr u32 MaxWorkgroupSize = 1024;
constexpr u32 MaxGeometryOutputVertices = 1024;
constexpr u32 MaxGeometryInvocations = 32;

// The raw mode fields of the runtime info are cast straight to this type, so the numbers must stay
// as they are.
enum class FpRoundMode : u32 { NearestEven = 0, PlusInf = 1, MinInf = 2, ToZero = 3 };
// Cast straight from the runtime info's partitioning field, so a value outside the four can occur
// and is caught by the default case of the switch that uses it.
enum class TessPartitioning : u32 { Integer = 0, Pow2 = 1, FracOdd = 2, FracEven = 3 };

bool Loads(const Info& info, Attribute attribute) {
    return info.loads[static_cast<std::size_t>(attribute)] != 0;
}
bool Stores(const Info& info, Attribute attribute) {
    return info.stores[static_cast<std::size_t>(attribute)] != 0;
}

// Unsupported float modes are noticed once per process each.
enum class Notice : u32 {
    Fp32DenormFlush,
    DenormIndependence,
    Fp16DenormPreserve,
    Fp64DenormPreserve,
    Fp16DenormFlush,
    Fp64DenormFlush,
    Fp32RoundToZero,
    RoundingIndependence,
    Fp16RoundToZero,
    Fp64RoundToZero,
    Fp32SignedZeroInfNan,
    Fp16SignedZeroInfNan,
    Fp64SignedZeroInfNan,
    // Sizes the flag array in NoticeOnce, so it has to stay last.
    Count,
};

// A harmless difference (denormals kept where the guest flushes them) is
// an info line; the others may change results and warn.
void NoticeOnce(Notice notice, std::string_view text, bool harmless = false) {
    // One flag for each notice, shared by all shaders the process translates. The exchange tests
    // and sets in one atomic step, so if several threads reach the same notice together, just one
    // of them logs it.
    static std::array<std::atomic<bool>, static_cast<std::size_t>(Notice::Count)> given{};
    if (!given[static_cast<std::size_t>(notice)].exchange(true)) {
        if (harmless) {
            LOG_INFO(Render_Vulkan, "{}", text);
        } else {
            LOG_WARNING(Render_Vulkan, "{}", text);
        }
    }
}

// SPIR-V accepts an execution mode only with its capability declared, so the two are added as a
// pair. Width is the float size in bits that the mode applies to; the same pair can be requested
// again for another width, as the 16 and 64 bit cases do.
void AddMode(EmitContext& ctx, Id main, spv::Capability capability, spv::ExecutionMode mode,
             u32 width) {
    ctx.AddCapability(capability);
    ctx.AddExecutionMode(main, mode, width);
}

// Settles the 32-bit mode first, then the single mode that 16 and 64 bit floats share. The second
// part matters only to shaders that use one of those sizes. A behaviour the device lacks is logged
// and left undeclared, so translation goes on.
void SetupDenormControl(EmitContext& ctx, Id main) {
    const Profile& profile = ctx.profile;
    const u32 mode32 = ctx.runtime_info.FpDenormMode32();
    if (mode32 == 0) {
        if (profile.support_fp32_denorm_flush) {
            AddMode(ctx, main, spv::Capability::DenormFlushToZero,
                    spv::ExecutionMode::DenormFlushToZero, 32);
        } else {
            NoticeOnce(Notice::Fp32DenormFlush,
                       "Float32 denorm flushing is not supported by the GPU", true);
        }
    } else {
        LOG_WARNING(Render_Vulkan, "Unknown FP denorm mode {}", mode32);
    }
    const bool fp16 = ctx.info.features.uses_fp16;
    const bool fp64 = ctx.info.features.uses_fp64;
    if (!fp16 && !fp64) {
        return;
    }
    const u32 mode48 = ctx.runtime_info.FpDenormMode48();
    // A device without separate behaviour needs one denormal mode for all widths, so a differing
    // 16/64-bit mode is given up in favour of the 32-bit one. With mode 0 for 32-bit and 3 for the
    // others, the function returns here with at most the 32-bit flush mode declared.
    if (mode48 != mode32 && !profile.support_separate_denorm_behavior) {
        NoticeOnce(Notice::DenormIndependence,
                   "Float32 and Float16/64 denorm modes are different but the GPU does not "
                   "support that");
        return;
    }
    // Device support is looked up for each width by itself: a device may preserve 16-bit denormals
    // and not 64-bit ones, in which case one mode is declared and one notice given.
    if (mode48 == 3) {
        if (profile.support_fp16_denorm_preserve) {
            AddMode(ctx, main, spv::Capability::DenormPreserve, spv::ExecutionMode::DenormPreserve,
                    16);
        } else {
            NoticeOnce(Notice::Fp16DenormPreserve,
                       "Float16 denorm preserving is not supported by the GPU");
        }
        if (profile.support_fp64_denorm_preserve) {
            AddMode(ctx, main, spv::Capability::DenormPreserve, spv::ExecutionMode::DenormPreserve,
                    64);
        } else {
            NoticeOnce(Notice::Fp64DenormPreserve,
                       "Float64 denorm preserving is not supported by the GPU");
        }
    } else if (mode48 == 0) {
        if (profile.support_fp16_denorm_flush) {
            AddMode(ctx, main, spv::Capability::DenormFlushToZero,
                    spv::ExecutionMode::DenormFlushToZero, 16);
        } else {
            NoticeOnce(Notice::Fp16DenormFlush,
                       "Float16 denorm flushing is not supported by the GPU");
        }
        if (profile.support_fp64_denorm_flush) {
            AddMode(ctx, main, spv::Capability::DenormFlushToZero,
                    spv::ExecutionMode::DenormFlushToZero, 64);
        } else {
            NoticeOnce(Notice::Fp64DenormFlush,
                       "Float64 denorm flushing is not supported by the GPU");
        }
    } else {
        LOG_WARNING(Render_Vulkan, "Unknown Float16/64 denorm mode {}", mode48);
    }
}

std::string_view NameOf(FpRoundMode mode) {
    constexpr std::array<std::string_view, 4> names{"NearestEven", "PlusInf", "MinInf", "ToZero"};
    // The mask keeps the lookup inside the four names whatever number was cast to the enum.
    return names[static_cast<u32>(mode) & 3];
}

// NearestEven declares nothing and leaves the device's default rounding in place. ToZero is the
// one mode that becomes an execution mode; PlusInf and MinInf are logged and otherwise ignored.
// The order follows SetupDenormControl: 32-bit first, then the mode shared by the other two
// widths.
void SetupRoundingControl(EmitContext& ctx, Id main) {
    const Profile& profile = ctx.profile;
    const auto mode32 = static_cast<FpRoundMode>(ctx.runtime_info.FpRoundMode32());
    switch (mode32) {
    case FpRoundMode::NearestEven:
        break;
    case FpRoundMode::ToZero:
        if (profile.support_fp32_round_to_zero) {
            AddMode(ctx, main, spv::Capability::RoundingModeRTZ,
                    spv::ExecutionMode::RoundingModeRTZ, 32);
        } else {
            NoticeOnce(Notice::Fp32RoundToZero,
                       "Float32 rounding to zero is not supported by the GPU");
        }
        break;
    default:
        LOG_WARNING(Render_Vulkan, "Unimplemented FP rounding mode {}", NameOf(mode32));
        break;
    }
    const bool fp16 = ctx.info.features.uses_fp16;
    const bool fp64 = ctx.info.features.uses_fp64;
    if (!fp16 && !fp64) {
        return;
    }
    const auto mode48 = static_cast<FpRoundMode>(ctx.runtime_info.FpRoundMode48());
    // Same limit as for denormals. With NearestEven for 32-bit and ToZero for the others, a device
    // that cannot separate them gets no mode for the smaller and larger widths, which spares the
    // 32-bit arithmetic from a change.
    if (mode48 != mode32 && !profile.support_separate_rounding_mode) {
        NoticeOnce(Notice::RoundingIndependence,
                   "Float32 and Float16/64 rounding modes are different but the GPU does not "
                   "support that");
        return;
    }
    switch (mode48) {
    case FpRoundMode::NearestEven:
        break;
    case FpRoundMode::ToZero:
        // A width is declared or noticed only if the shader uses it, so a shader with 64-bit
        // floats and no 16-bit ones touches just the 64-bit branch.
        if (fp16) {
            if (profile.support_fp16_round_to_zero) {
                AddMode(ctx, main, spv::Capability::RoundingModeRTZ,
                        spv::ExecutionMode::RoundingModeRTZ, 16);
            } else {
                NoticeOnce(Notice::Fp16RoundToZero,
                           "Float16 rounding to zero is not supported by the GPU");
            }
        }
        if (fp64) {
            if (profile.support_fp64_round_to_zero) {
                AddMode(ctx, main, spv::Capability::RoundingModeRTZ,
                        spv::ExecutionMode::RoundingModeRTZ, 64);
            } else {
                NoticeOnce(Notice::Fp64RoundToZero,
                           "Float64 rounding to zero is not supported by the GPU");
            }
        }
        break;
    default:
        LOG_WARNING(Render_Vulkan, "Unknown Float16/64 rounding mode {}", NameOf(mode48));
        break;
    }
}

// Asks the driver to respect signed zeros, infinities and NaNs instead of optimising as if they
// did not occur. The 32-bit mode is requested for each shader, the 16 and 64 bit modes only where
// those types are used.
void SetupSignedZeroInfNan(EmitContext& ctx, Id main) {
    const Profile& profile = ctx.profile;
    const bool any = profile.support_fp16_signed_zero_nan_preserve ||
                     profile.support_fp32_signed_zero_nan_preserve ||
                     profile.support_fp64_signed_zero_nan_preserve;
    // One capability serves all three widths, while the execution mode names a single width. It is
    // therefore enough that the device supports one of them.
    if (any) {
        ctx.AddCapability(spv::Capability::SignedZeroInfNanPreserve);
    }
    if (any && profile.support_fp32_signed_zero_nan_preserve) {
        ctx.AddExecutionMode(main, spv::ExecutionMode::SignedZeroInfNanPreserve, 32u);
    } else {
        NoticeOnce(Notice::Fp32SignedZeroInfNan,
                   "Float32 signed zero/inf/nan preserve mode is not supported by the GPU");
    }
    if (ctx.info.features.uses_fp16) {
        if (profile.support_fp16_signed_zero_nan_preserve) {
            ctx.AddExecutionMode(main, spv::ExecutionMode::SignedZeroInfNanPreserve, 16u);
        } else {
            NoticeOnce(Notice::Fp16SignedZeroInfNan,
                       "Float16 signed zero/inf/nan preserve mode is not supported by the GPU");
        }
    }
    if (ctx.info.features.uses_fp64) {
        if (profile.support_fp64_signed_zero_nan_preserve) {
            ctx.AddExecutionMode(main, spv::ExecutionMode::SignedZeroInfNanPreserve, 64u);
        } else {
            NoticeOnce(Notice::Fp64SignedZeroInfNan,
                       "Float64 signed zero/inf/nan preserve mode is not supported by the GPU");
        }
    }
}

// Several codes share a mode because a geometry shader declares just the shape of one assembled
// primitive: 2 and 3 both give lines, and 4, 6 and 17 all give triangles. A code without a case
// ends the translation.
spv::ExecutionMode InputPrimitive(u32 primitive) {
    switch (primitive) {
    case 1:
        return spv::ExecutionMode::InputPoints;
    case 2:
    case 3:
        return spv::ExecutionMode::InputLines;
    case 4:
    case 6:
    case 17:
        return spv::ExecutionMode::Triangles;
    case 10:
        return spv::ExecutionMode::InputLinesAdjacency;
    case 12:
        return spv::ExecutionMode::InputTrianglesAdjacency;
    default:
        throw TranslationError(fmt::format("Unknown input primitive type {}", primitive));
    }
}

// Output codes are numbered apart from the input codes: 1 means a line strip here but points in
// InputPrimitive, so the two functions cannot stand in for each other.
spv::ExecutionMode OutputPrimitive(u32 primitive) {
    switch (primitive) {
    case 0:
        return spv::ExecutionMode::OutputPoints;
    case 1:
        return spv::ExecutionMode::OutputLineStrip;
    case 2:
        return spv::ExecutionMode::OutputTriangleStrip;
    default:
        throw TranslationError(fmt::format("Unknown output primitive type {}", primitive));
    }
}

// Gives the value back unchanged if it lies in 1 to limit, which lets callers check a count inside
// the argument list. Zero is refused as well as an excess: with a limit of 32, both 0 and 33
// throw.
u32 CheckedCount(u32 value, u32 limit, std::string_view what) {
    if (value == 0 || value > limit) {
        throw TranslationError(fmt::format("{} {} outside 1 to {}", what, value, limit));
    }
    return value;
}

// Picks the execution model from the software stage and adds the execution modes that stage needs.
// It runs after the body has been emitted, so the interface list handed over at the end includes
// any variable registered during emission.
void DefineEntryPoint(EmitContext& ctx, Id main) {
    const Info& info = ctx.info;
    const RuntimeInfo& runtime_info = ctx.runtime_info;
    spv::ExecutionModel model{};
    switch (ctx.sw_stage) {
    case SwStage::Fragment: {
        model = spv::ExecutionModel::Fragment;
        ctx.AddExecutionMode(main, ctx.profile.lower_left_origin_mode
                                       ? spv::ExecutionMode::OriginLowerLeft
                                       : spv::ExecutionMode::OriginUpperLeft);
        if (info.features.uses_discard) {
            // Demotion is part of core SPIR-V from 1.6 on, which 0x00010600 encodes. Earlier
            // versions need the extension named as well; the capability is declared in both cases.
            if (ctx.profile.supported_spirv < 0x00010600) {
                ctx.AddExtension("SPV_EXT_demote_to_helper_invocation");
            }
            ctx.AddCapability(spv::Capability::DemoteToHelperInvocation);
        }
        const bool exports_depth = Stores(info, Attribute::Depth);
        // A fragment shader that writes its depth must declare DepthReplacing, or the module is
        // invalid.
        if (exports_depth) {
            ctx.AddExecutionMode(main, spv::ExecutionMode::DepthReplacing);
        }
        // Early tests need the runtime flag and can still be vetoed by the no_early_z option.
        if ((runtime_info.hw.fs.flags & FsFlag::EarlyDepthTest) && !info.Options().no_early_z) {
            // Testing before the shader would use the depth it has not
            // written yet.
            if (exports_depth) {
                LOG_WARNING(Render_Vulkan,
                            "DEPTH_BEFORE_SHADER enabled with depth exporting shader; early "
                            "fragment tests dropped");
            } else {
                ctx.AddExecutionMode(main, spv::ExecutionMode::EarlyFragmentTests);
            }
        }
        break;
    }
    case SwStage::TessellationControl:
        model = spv::ExecutionModel::TessellationControl;
        ctx.AddCapability(spv::Capability::Tessellation);
        ctx.AddExecutionMode(main, spv::ExecutionMode::OutputVertices, ctx.TcsOutputVertices());
        break;
    case SwStage::TessellationEval: {
        model = spv::ExecutionModel::TessellationEvaluation;
        const auto& tes = runtime_info.sw.tes;
        switch (tes.tess_type) {
        case 0:
            ctx.AddExecutionMode(main, spv::ExecutionMode::Isolines);
            break;
        case 1:
            ctx.AddExecutionMode(main, spv::ExecutionMode::Triangles);
            break;
        case 2:
            ctx.AddExecutionMode(main, spv::ExecutionMode::Quads);
            break;
        default:
            throw TranslationError(fmt::format("Tessellation primitive {}", tes.tess_type));
        }
        switch (static_cast<TessPartitioning>(tes.tess_partitioning)) {
        case TessPartitioning::Integer:
            ctx.AddExecutionMode(main, spv::ExecutionMode::SpacingEqual);
            break;
        case TessPartitioning::FracOdd:
            ctx.AddExecutionMode(main, spv::ExecutionMode::SpacingFractionalOdd);
            break;
        case TessPartitioning::FracEven:
            ctx.AddExecutionMode(main, spv::ExecutionMode::SpacingFractionalEven);
            break;
        // Handled like Integer apart from the warning, so a shader with this spacing still
        // translates but its edges may be divided differently.
        case TessPartitioning::Pow2:
            LOG_WARNING(Render_Vulkan, "Tessellation partitioning Pow2 has no Vulkan equivalent, "
                                       "falling back to SpacingEqual");
            ctx.AddExecutionMode(main, spv::ExecutionMode::SpacingEqual);
            break;
        default:
            throw TranslationError(fmt::format("Tessellation spacing {}", tes.tess_partitioning));
        }
        // Only topology 3 selects counter-clockwise. Any other value gives clockwise without an
        // error, unlike the two switches above, which throw on values they do not know.
        ctx.AddExecutionMode(main, tes.tess_topology == 3 ? spv::ExecutionMode::VertexOrderCcw
                                                          : spv::ExecutionMode::VertexOrderCw);
        break;
    }
    case SwStage::Vertex:
        model = spv::ExecutionModel::Vertex;
        break;
    case SwStage::Geometry: {
        model = spv::ExecutionModel::Geometry;
        const auto& gs = runtime_info.hw.gs;
        ctx.AddExecutionMode(main, InputPrimitive(gs.in_primitive));
        ctx.AddExecutionMode(main, OutputPrimitive(gs.out_primitive));
        ctx.AddExecutionMode(
            main, spv::ExecutionMode::OutputVertices,
            CheckedCount(gs.max_output_vertices, MaxGeometryOutputVertices, "Output vertices"));
        ctx.AddExecutionMode(
            main, spv::ExecutionMode::Invocations,
            CheckedCount(gs.num_invocations, MaxGeometryInvocations, "Geometry invocations"));
        break;
    }
    case SwStage::Compute: {
        model = spv::ExecutionModel::GLCompute;
        const auto& size = runtime_info.hw.cs.workgroup_size;
        // Dimensions that pass one by one can still be too large together: 64 x 32 x 1 makes 2048
        // invocations, above the limit of 1024, and is refused by the check after the loop. As
        // each factor is checked before it is multiplied in, the product stays at or below 2^30.
        u64 total = 1;
        for (const u32 dimension : size) {
            total *= CheckedCount(dimension, MaxWorkgroupSize, "Workgroup size");
        }
        CheckedCount(static_cast<u32>(std::min<u64>(total, ~0u)), MaxWorkgroupSize,
                     "Workgroup invocations");
        ctx.AddExecutionMode(main, spv::ExecutionMode::LocalSize, size[0], size[1], size[2]);
        break;
    }
    default:
        UNREACHABLE_MSG("Stage {}", ctx.hw_stage);
    }
    ctx.AddEntryPoint(model, main, "main",
                      std::span<const Id>{ctx.interfaces.data(), ctx.interfaces.size()});
}

// Declares the capabilities and extensions the module relies on. The conditions combine what the
// shader uses, what the stage implies and what the device supports. A missing capability makes the
// module invalid, and one the device lacks may not be declared, so a new instruction in the
// emitter usually needs a matching entry here.
void SetupCapabilities(EmitContext& ctx) {
    const Info& info = ctx.info;
    const Profile& profile = ctx.profile;
    const ShaderFeatures& features = info.features;
    // Declared for each shader whether or not it uses them, so a device has to support the whole
    // list.
    for (const spv::Capability capability :
         {spv::Capability::Image1D, spv::Capability::Sampled1D, spv::Capability::ImageQuery,
          spv::Capability::Int8, spv::Capability::Int16, spv::Capability::Int64,
          spv::Capability::StorageBuffer8BitAccess, spv::Capability::StorageBuffer16BitAccess}) {
        ctx.AddCapability(capability);
    }
    if (features.uses_fp16) {
        ctx.AddCapability(spv::Capability::Float16);
    }
    if (features.uses_fp64) {
        ctx.AddCapability(spv::Capability::Float64);
    }
    // Either source is enough: the feature flag, or a storage image among the bound resources even
    // if the flag is off.
    bool storage_images = features.uses_storage_images;
    for (const EmitContext::TextureDefinition& image : ctx.images) {
        storage_images |= image.is_storage;
        // Multisampled storage images need a capability of their own on top of the general ones
        // below.
        if (image.is_storage && image.view_type == AmdGpu::ImageType::Color2DMsaa) {
            ctx.AddCapability(spv::Capability::StorageImageMultisample);
        }
    }
    if (storage_images) {
        ctx.AddCapability(spv::Capability::StorageImageExtendedFormats);
        // Read storage images declare their format where the device needs it.
        if (profile.supports_image_read_without_format) {
            ctx.AddCapability(spv::Capability::StorageImageReadWithoutFormat);
        }
        // Declared without asking the profile, unlike the read form above, so writes without a
        // format are required of any device that runs shaders with storage images.
        ctx.AddCapability(spv::Capability::StorageImageWriteWithoutFormat);
        if (profile.supports_image_load_store_lod) {
            ctx.AddExtension("SPV_AMD_shader_image_load_store_lod");
            ctx.AddCapability(spv::Capability::ImageReadWriteLodAMD);
        }
    }
    if (features.uses_image_gather_offsets) {
        ctx.AddCapability(spv::Capability::ImageGatherExtended);
    }
    if (features.uses_image_query) {
        ctx.AddCapability(spv::Capability::ImageQuery);
    }
    // Buffer and image min/max share one capability. A use counts only with support for the same
    // kind: a shader with image min/max on a device that supports just the buffer form declares
    // nothing here.
    if ((features.uses_buffer_float_minmax && profile.supports_buffer_float_minmax) ||
        (features.uses_image_float_minmax && profile.supports_image_float_minmax)) {
        ctx.AddExtension("SPV_EXT_shader_atomic_float_min_max");
        ctx.AddCapability(spv::Capability::AtomicFloat32MinMaxEXT);
    }
    if (features.uses_lane_id) {
        ctx.AddCapability(spv::Capability::GroupNonUniform);
    }
    if (features.uses_quad_ops) {
        ctx.AddCapability(spv::Capability::GroupNonUniformQuad);
    }
    if (features.uses_shuffle) {
        ctx.AddCapability(spv::Capability::GroupNonUniformShuffle);
    }
    // The SubgroupLtMask built-in belongs to the ballot capability, so reading it requires the
    // declaration even if no ballot instruction is used.
    if (features.uses_ballot || Loads(info, Attribute::SubgroupLtMask)) {
        ctx.AddCapability(spv::Capability::GroupNonUniformBallot);
    }
    if (features.uses_clock) {
        // A missing clock only warns and translation continues, whereas missing 64-bit atomics
        // further down end it.
        if (profile.supports_shader_clock) {
            ctx.AddExtension("SPV_KHR_shader_clock");
            ctx.AddCapability(spv::Capability::ShaderClockKHR);
        } else {
            LOG_WARNING(Render_Recompiler,
                        "Shader requires support for ShaderClockKHR capability that your Vulkan "
                        "instance does not advertise. Results may vary");
        }
    }
    if (ctx.sw_stage == SwStage::Geometry) {
        ctx.AddCapability(spv::Capability::Geometry);
    }
    if (ctx.sw_stage == SwStage::Vertex) {
        ctx.AddExtension("SPV_KHR_shader_draw_parameters");
        ctx.AddCapability(spv::Capability::DrawParameters);
    }
    // The AMD extension wins when the device offers both. The KHR capabilities are then left out,
    // and the barycentric test for sample shading below applies to the KHR path alone.
    if (ctx.hw_stage == HwStage::Fs) {
        const bool amd = profile.supports_explicit_vertex_parameter;
        const bool khr = profile.supports_fragment_shader_barycentric;
        if (amd) {
            ctx.AddExtension("SPV_AMD_shader_explicit_vertex_parameter");
        } else if (khr) {
            ctx.AddExtension("SPV_KHR_fragment_shader_barycentric");
            ctx.AddCapability(spv::Capability::FragmentBarycentricKHR);
            ctx.AddCapability(spv::Capability::InterpolationFunction);
        }
        const u32 enables = ctx.runtime_info.hw.fs.en_flags;
        // Sample shading is requested if any one of three conditions holds. The enable word is
        // tested for bit 0 or bit 4, so a value of 0x10 is enough by itself while 0x02 is not.
        if (Loads(info, Attribute::SampleIndex) || (enables & 0x11) != 0 ||
            (!amd && khr && Loads(info, Attribute::BaryCoordSmoothSample))) {
            ctx.AddCapability(spv::Capability::SampleRateShading);
        }
        // Reading the layer in a fragment shader is tied to the Geometry capability in SPIR-V,
        // even if the pipeline has no geometry shader.
        if (Loads(info, Attribute::RenderTargetIndex)) {
            ctx.AddCapability(spv::Capability::Geometry);
        }
        if (Stores(info, Attribute::StencilRef) && profile.supports_stencil_export) {
            ctx.AddExtension("SPV_EXT_shader_stencil_export");
            ctx.AddCapability(spv::Capability::StencilExportEXT);
        }
    }
    if (ctx.sw_stage == SwStage::TessellationControl || ctx.sw_stage == SwStage::TessellationEval) {
        ctx.AddCapability(spv::Capability::Tessellation);
    }
    // Outside the geometry stage, writing the layer or the viewport index takes a dedicated
    // capability for each. A geometry shader may write the layer under the Geometry capability
    // declared above, so it needs an addition only for the viewport index.
    if (ctx.sw_stage == SwStage::TessellationControl || ctx.sw_stage == SwStage::TessellationEval ||
        ctx.sw_stage == SwStage::Vertex) {
        if (Stores(info, Attribute::RenderTargetIndex)) {
            ctx.AddCapability(spv::Capability::ShaderLayer);
        }
        if (Stores(info, Attribute::ViewportIndex)) {
            ctx.AddCapability(spv::Capability::ShaderViewportIndex);
        }
    } else if (ctx.sw_stage == SwStage::Geometry && Stores(info, Attribute::ViewportIndex)) {
        ctx.AddCapability(spv::Capability::MultiViewport);
    }
    // The built-in arrays need their capabilities; a generic output that
    // stands in for the clip distances does not.
    if (ctx.clip_distances && !ctx.clip_distance_attribute.id[0]) {
        ctx.AddCapability(spv::Capability::ClipDistance);
    }
    if (ctx.cull_distances) {
        ctx.AddCapability(spv::Capability::CullDistance);
    }
    // The motion positions buffer is reached through its device address, just like direct memory.
    // A nonzero address therefore needs physical storage buffers even if the shader itself has no
    // direct memory access.
    if (features.uses_direct_memory || ctx.motion.positions != 0) {
        ctx.AddExtension("SPV_KHR_physical_storage_buffer");
        ctx.AddCapability(spv::Capability::PhysicalStorageBufferAddresses);
    }
    if (ctx.shared_in_block && profile.supports_workgroup_explicit_memory_layout) {
        ctx.AddExtension("SPV_KHR_workgroup_memory_explicit_layout");
        ctx.AddCapability(spv::Capability::WorkgroupMemoryExplicitLayoutKHR);
        ctx.AddCapability(spv::Capability::WorkgroupMemoryExplicitLayout16BitAccessKHR);
    }
    // Checked before the capability is declared: the operation cannot be expressed on such a
    // device, so the translation stops instead of handing the driver a module it cannot accept.
    if (features.uses_buffer_atomic_u64 && !profile.supports_buffer_int64_atomics) {
        throw TranslationError("Shader requires support for atomic Int64 buffer operations that "
                               "your Vulkan instance does not advertise");
    }
    if (features.uses_shared_atomic_u64 && !profile.supports_shared_int64_atomics) {
        throw TranslationError("Shader requires support for atomic Int64 shared memory operations "
                               "that your Vulkan instance does not advertise");
    }
    if (features.uses_buffer_atomic_u64 || features.uses_shared_atomic_u64) {
        ctx.AddCapability(spv::Capability::Int64Atomics);
    }
}

// Looks through all blocks, not just the first one. The answer decides whether EmitSyntaxList
// writes the entry definitions.
bool HasPrologue(const IR::Program& program) {
    for (const IR::Block* block : program.blocks) {
        for (const IR::Inst& inst : block->Instructions()) {
            if (inst.GetOpcode() == IR::Opcode::Prologue) return true;
        }
    }
    return false;
}

// Writes the blocks in syntax order and adds the merge instructions and branches that the IR keeps
// in its syntax nodes. After a Block node the SPIR-V block is still open, and after_block records
// that so the next node knows whether a terminator is due. Loops found in exits.by_header are
// rebuilt, with their header and repeat handled by the EmitLoopExit functions.
void EmitSyntaxList(EmitContext& ctx, IR::Program& program, LoopExits& exits) {
    // A block's definition holds the label id that EmitSPIRV stored there, so this works for
    // blocks not yet emitted.
    const auto label = [](const IR::Block* block) { return Id{block->Definition()}; };
    bool after_block = false;
    bool exit_header = false; // the block just emitted opened a rebuilt loop
    bool entry = HasPrologue(program);
    for (const IR::AbstractSyntaxNode& node : program.syntax_list) {
        using Type = IR::AbstractSyntaxNode::Type;
        switch (node.type) {
        case Type::Block: {
            const Id block_label = label(node.block);
            // Two Block nodes in a row have no terminator between them, so the first must branch
            // to the second explicitly. After other nodes the previous block is already closed and
            // a second branch would be invalid.
            if (after_block) {
                ctx.OpBranch(block_label);
            }
            ctx.AddLabel(block_label);
            ctx.current_label = block_label;
            // Written once, straight after the first label. That block comes before all other
            // code, so the values defined here can be used throughout the function.
            if (entry) {
                EmitEntryDefinitions(ctx);
                entry = false;
            }
            const auto exit = exits.by_header.find(node.block);
            bool phis = exit != exits.by_header.end();
            for (IR::Inst& inst : node.block->Instructions()) {
                // SPIR-V requires phis to come first in a block. The code for a rebuilt loop
                // header therefore waits until the first instruction that is not a phi, and phis
                // is cleared so that it is written once.
                if (phis && inst.GetOpcode() != IR::Opcode::Phi) {
                    EmitLoopExitHeader(ctx, exits, exit->second);
                    phis = false;
                }
                EmitInst(ctx, &inst);
            }
            // An empty block, or one holding nothing but phis, ends the loop above without
            // reaching that point, so the header code is written here.
            if (phis) {
                EmitLoopExitHeader(ctx, exits, exit->second);
            }
            // Emitting an instruction may open further SPIR-V blocks and move current_label on. If
            // a block starts at label 10 and its code ends in label 14, the map holds 10 -> 14,
            // and PatchPhiNodes names 14 as the parent.
            ctx.first_to_last_label_map[block_label.value] = ctx.current_label;
            exit_header = exit != exits.by_header.end();
            break;
        }
        case Type::If:
            // The merge instruction must stand directly before the branch. There is no else arm in
            // this node: a false condition goes straight to the merge block.
            ctx.OpSelectionMerge(label(node.merge), spv::SelectionControlMask::MaskNone);
            ctx.OpBranchConditional(ctx.Def(node.cond), label(node.body), label(node.merge));
            break;
        case Type::EndIf:
            // If the body ended with a node that closed its own block, such as a return, no block
            // is open and a branch here would be invalid.
            if (after_block) {
                ctx.OpBranch(label(node.merge));
            }
            break;
        case Type::Loop:
            // For a rebuilt loop, EmitLoopExitHeader has already run in the block just before, and
            // the usual merge instruction is left out. The branch into the body is needed either
            // way.
            if (!exit_header) {
                ctx.OpLoopMerge(label(node.merge), label(node.continue_block),
                                spv::LoopControlMask::MaskNone);
            }
            ctx.OpBranch(label(node.body));
            break;
        case Type::Repeat:
            if (const auto exit = exits.by_header.find(node.header);
                exit != exits.by_header.end()) {
                EmitLoopExitRepeat(ctx, exits, exit->second, ctx.Def(node.cond));
            } else {
                // A true condition goes round again to the header, a false one leaves through the
                // merge block.
                ctx.OpBranchConditional(ctx.Def(node.cond), label(node.header), label(node.merge));
            }
            break;
        case Type::Break:
            // The opposite sense to Repeat: a true condition leaves the loop, a false one carries
            // on at the skip block.
            ctx.OpBranchConditional(ctx.Def(node.cond), label(node.merge), label(node.skip));
            break;
        case Type::Return:
            ctx.OpReturn();
            break;
        case Type::Unreachable:
            ctx.OpUnreachable();
            break;
        }
        after_block = node.type == Type::Block;
        // Keeps the mark alive only for the node right after the header block. A Loop node reads
        // it and then clears it, as it is not a block itself, so the mark cannot reach a later
        // loop.
        exit_header = exit_header && after_block;
    }
}

// Image resources that ImageRead reads, by their handle's low half.
u64 ReadImages(const IR::Program& program) {
    u64 read = 0;
    for (const IR::Block* block : program.blocks) {
        for (const IR::Inst& inst : block->Instructions()) {
            // A handle that is not an immediate has no index known at this point, so such reads
            // leave no trace in the mask.
            if (inst.GetOpcode() != IR::Opcode::ImageRead || !inst.Arg(0).IsImmediate()) {
                continue;
            }
            // Only the low 16 bits select the image: a handle of 0x00020005 gives index 5 and sets
            // bit 5.
            const u32 index = inst.Arg(0).U32() & 0xFFFF;
            // The mask has 64 bits and a shift by 64 or more is undefined, so higher indices are
            // left out.
            if (index < 64) {
                read |= u64{1} << index;
            }
        }
    }
    return read;
}

// The deferred phis were made in block-list order; each operand's parent is
// the last SPIR-V block emitted for its IR predecessor, the one that really
// branches to the phi's block.
void PatchPhiNodes(EmitContext& ctx, IR::Program& program, const LoopExits& exits) {
    auto block = program.blocks.begin();
    IR::Block::iterator inst{};
    bool started = false;
    IR::Inst* phi = nullptr;
    // Steps through the program's phis, one for each call, and gives null when none are left. The
    // captured block and inst keep the position between calls. The started flag tells a fresh
    // block, where the search begins at the first instruction, from one where it must first move
    // past the phi returned last.
    const auto next_phi = [&]() -> IR::Inst* {
        while (block != program.blocks.end()) {
            if (!started) {
                inst = (*block)->begin();
                started = true;
            } else {
                ++inst;
            }
            while (inst != (*block)->end()) {
                if (inst->GetOpcode() == IR::Opcode::Phi) {
                    return &*inst;
                }
                ++inst;
            }
            ++block;
            started = false;
        }
        return nullptr;
    };
    std::size_t made = 0;
    u32 kind = EmitContext::IrPhi;
    // The callback is asked for one operand at a time, and index 0 marks the start of the next
    // phi. The pairing depends on phis being patched in the order they were deferred.
    ctx.PatchDeferredPhi([&](u32 index, Id) {
        if (index == 0) {
            ASSERT(made < ctx.deferred_phis.size());
            kind = ctx.deferred_phis[made++];
            // Only phis that came from the IR advance the walk; those made for loop exits have no
            // IR instruction. With the kinds IrPhi, another, IrPhi, the first and third entries
            // take the first and second IR phi.
            if (kind == EmitContext::IrPhi) {
                phi = next_phi();
            }
        }
        if (kind != EmitContext::IrPhi) {
            // The parent given here is an IR block as well, so it goes through the same map from
            // first to last label as an ordinary operand.
            const auto [value, parent] = LoopExitPhiOperand(ctx, exits, kind, index);
            const auto it = ctx.first_to_last_label_map.find(parent->Definition());
            ASSERT(it != ctx.first_to_last_label_map.end());
            return Sirit::PhiIncoming{value, it->second};
        }
        ASSERT(phi != nullptr);
        const IR::Value arg = phi->Arg(index);
        const IR::Block* const from = phi->PhiBlock(index);
        // Instruction results go through LoopExitOperand together with the plan and the
        // predecessor, since a rebuilt loop can affect which id is usable on that edge. An
        // immediate is not tied to a block and is used directly.
        const Id value =
            arg.IsInst() ? LoopExitOperand(exits, arg.Inst(), from, ctx.Def(arg)) : ctx.Def(arg);
        const u32 predecessor = from->Definition();
        const auto it = ctx.first_to_last_label_map.find(predecessor);
        // A predecessor that was never emitted has no entry in the map, and a phi naming it would
        // be invalid.
        ASSERT(it != ctx.first_to_last_label_map.end());
        return Sirit::PhiIncoming{value, it->second};
    });
}

} // namespace

// Program and bindings are both modified: each block's definition is overwritten with its SPIR-V
// label id, and bindings is passed by reference so that numbering can continue into the next
// stage.
std::vector<u32> EmitSPIRV(const Profile& profile, const RuntimeInfo& runtime_info,
                           IR::Program& program, Bindings& bindings) {
    // One read of each address: the addressing model, the interface and
    // the epilogue must agree on them.
    const EmitContext::MotionAddresses motion{
        .positions = MotionVectors::positions_address.load(std::memory_order_acquire),
        .params = MotionVectors::params_address.load(std::memory_order_acquire),
        .positions_slots = MotionVectors::positions_slots.load(std::memory_order_acquire),
    };
    // The mask of read images is worked out from the IR beforehand because the context takes it on
    // construction, before any instruction has been emitted.
    EmitContext ctx{profile, runtime_info, program.info, bindings, motion, ReadImages(program)};
    // The instruction count serves as a size estimate, so that storage is reserved once up front
    // instead of growing during emission.
    std::size_t instructions = 0;
    for (const IR::Block* block : program.blocks) {
        instructions += block->size();
    }
    ctx.Reserve(instructions);
    ctx.first_to_last_label_map.reserve(program.blocks.size());
    const Id main = ctx.OpFunction(ctx.void_id, spv::FunctionControlMask::MaskNone,
                                   ctx.TypeFunction(ctx.void_id));
    // This only creates the ids; AddLabel places them later. All of them must exist before the
    // walk, since an If or Loop node branches to blocks further on.
    for (IR::Block* block : program.blocks) {
        block->SetDefinition(ctx.OpLabel().value);
    }
    // Planned before emission because the walk looks up each block in it. PatchPhiNodes receives
    // the same object, so whatever the walk records in it is still there.
    LoopExits exits = PlanLoopExits(program);
    EmitSyntaxList(ctx, program, exits);
    ctx.OpFunctionEnd();
    ctx.Name(main, "main");
    // Modes and capabilities stand ahead of the code in a finished module but are gathered after
    // it here, when the emission can no longer add to what they depend on. Assemble puts the
    // sections in order.
    DefineEntryPoint(ctx, main);
    SetupCapabilities(ctx);
    // Covers the execution modes that the three calls below may add.
    ctx.AddExtension("SPV_KHR_float_controls");
    SetupDenormControl(ctx, main);
    SetupRoundingControl(ctx, main);
    SetupSignedZeroInfNan(ctx, main);
    // Needs the complete label map, so it follows the walk, and it must precede Assemble, which
    // would otherwise write out phis without their operands.
    PatchPhiNodes(ctx, program, exits);
    return ctx.Assemble();
}

} // namespace Shader::Backend::SPIRV
