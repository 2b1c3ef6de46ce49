// The stage interface: built-ins, generic attributes with their locations
// and interpolation, per-vertex blocks, tessellation arrays and patches.
// Only what the Info says the shader loads or stores is declared.
#include <array>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/log.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "shader_recompiler/exception.h"
#include "shader_recompiler/frontend/fetch_shader.h"

namespace Shader::Backend::SPIRV {

namespace {

using IR::Attribute;

// The devices this system runs on pass 128 components per vertex between
// stages: 32 vec4 locations.
constexpr u32 MaxAttributeLocations = 32;
// Outer length of the control-point input arrays in both tessellation stages, and the upper limit
// for the control points a hull shader may output.
constexpr u32 MaxPatchVertices = 32;

// A nonzero entry counts as a load, whatever its value. The declarations below depend on this, so
// emitted code may read a built-in only if its attribute was recorded in info.loads before the
// inputs are defined.
bool Loads(const Info& info, Attribute attribute) {
    return info.loads[static_cast<std::size_t>(attribute)] != 0;
}
bool Stores(const Info& info, Attribute attribute) {
    return info.stores[static_cast<std::size_t>(attribute)] != 0;
}

// Vec4 locations of a per-control-point stride in bytes; a stride past what
// a stage can pass is refused.
u32 StrideLocations(u32 stride, std::string_view what) {
    // Rounds up to whole vec4s: 40 bytes need 3 locations, 512 bytes exactly 32, and 513 are
    // refused. The sum is done in 64 bits so that a stride near the 32-bit limit cannot wrap to a
    // small count.
    const u64 locations = (u64{stride} + 15) / 16;
    if (locations > MaxAttributeLocations) {
        throw TranslationError(fmt::format("{} stride of {} bytes exceeds {} bytes", what, stride,
                                           MaxAttributeLocations * 16));
    }
    return static_cast<u32>(locations);
}

// Vertices per input primitive of a geometry shader.
u32 NumVertices(u32 primitive) {
    // The result sizes gl_in and the generic input arrays of the geometry stage, which must have
    // the same length. An unknown primitive type throws, because no length could be chosen for
    // them.
    switch (primitive) {
    case 1: // point list
        return 1;
    case 2: // line list
    case 3: // line strip
        return 2;
    case 4:  // triangle list
    case 6:  // triangle strip
    case 17: // rectangle list
        return 3;
    case 10: // line list with adjacency
        return 4;
    case 12: // triangle list with adjacency
        return 6;
    default:
        throw TranslationError(fmt::format("Unknown input primitive type {}", primitive));
    }
}

} // namespace

// Builds the record that tells emitted code how to access a variable: its component type and the
// matching pointer type for input or output. Formats other than Uint and Sint are treated as
// float. Only id[0] is filled; DefineAmdPerVertexAttribs later uses the other slots.
AttributeInfo EmitContext::MakeAttribute(AmdGpu::NumberFormat format, Id variable,
                                         u32 num_components, bool output, bool is_array) {
    AttributeInfo attribute{};
    attribute.id[0] = variable;
    attribute.num_components = num_components;
    attribute.is_array = is_array;
    if (format == AmdGpu::NumberFormat::Uint) {
        attribute.component_type = U32[1];
        attribute.pointer_type = output ? output_u32 : input_u32;
        attribute.is_integer = true;
    } else if (format == AmdGpu::NumberFormat::Sint) {
        attribute.component_type = S32[1];
        attribute.pointer_type = output ? output_s32 : input_s32;
        attribute.is_integer = true;
    } else {
        attribute.component_type = F32[1];
        attribute.pointer_type = output ? output_f32 : input_f32;
    }
    return attribute;
}

// Declares a variable without a built-in and gives it a location. Nothing here checks whether the
// location is taken, so callers must keep their ranges apart.
Id EmitContext::DefineGeneric(Id type, u32 location, spv::StorageClass storage,
                              std::string_view name) {
    const Id variable = DefineVariable(type, std::nullopt, storage);
    Decorate(variable, spv::Decoration::Location, location);
    Name(variable, name);
    return variable;
}

// Equal strides, an output base of 0 and a single output control point mark the pass-through case.
// With 3 input control points the result is then 3, not 1. DefineOutputs checks the range, since
// either value comes from runtime state.
u32 EmitContext::TcsOutputVertices() const {
    const auto& tcs = runtime_info.sw.tcs;
    // A pass-through hull shader keeps its input patch.
    if (tcs.ls_stride == tcs.hs_output_cp_stride && tcs.hs_output_base == 0 &&
        tcs.output_control_points == 1) {
        return tcs.input_control_points;
    }
    return tcs.output_control_points;
}

// Declares the stage's inputs and fills the records that later emission reads. It has to run
// before DefineOutputs in a fragment shader, because the motion vector test there uses
// fragment_input_locations, which is collected here.
void EmitContext::DefineInputs() {
    if (info.features.uses_lane_id) {
        subgroup_local_invocation_id = DefineVariable(
            U32[1], spv::BuiltIn::SubgroupLocalInvocationId, spv::StorageClass::Input);
        // Vulkan requires Flat on integer inputs of a fragment shader and forbids it on the inputs
        // of a vertex shader.
        if (sw_stage != SwStage::Vertex) {
            Decorate(subgroup_local_invocation_id, spv::Decoration::Flat);
        }
    }
    if (Loads(info, Attribute::SubgroupLtMask)) {
        subgroup_lt_mask =
            DefineVariable(U32[4], spv::BuiltIn::SubgroupLtMask, spv::StorageClass::Input);
        Decorate(subgroup_lt_mask, spv::Decoration::Flat);
    }
    switch (sw_stage) {
    case SwStage::Fragment:
        DefineFragmentInputs();
        break;
    case SwStage::TessellationControl: {
        invocation_id =
            DefineVariable(U32[1], spv::BuiltIn::InvocationId, spv::StorageClass::Input);
        patch_vertices =
            DefineVariable(U32[1], spv::BuiltIn::PatchVertices, spv::StorageClass::Input);
        primitive_id = DefineVariable(U32[1], spv::BuiltIn::PrimitiveId, spv::StorageClass::Input);
        const u32 stride = runtime_info.sw.tcs.ls_stride;
        // A stride of 0 means there are no per-vertex inputs; a zero-length array would be
        // invalid, so nothing is declared.
        if (stride != 0) {
            const Id per_vertex =
                TypeArray(F32[4], ConstU32(StrideLocations(stride, "Input control-point")));
            // Indexed first by control point, then by vec4, and placed from location 0. The Ls
            // vertex stage writes its out_attrs from location 0 too, so both sides have to be
            // given the same stride.
            input_attr_array = DefineGeneric(TypeArray(per_vertex, ConstU32(MaxPatchVertices)), 0,
                                             spv::StorageClass::Input, "in_attrs");
        }
        break;
    }
    case SwStage::TessellationEval: {
        tess_coord = DefineVariable(F32[3], spv::BuiltIn::TessCoord, spv::StorageClass::Input);
        primitive_id = DefineVariable(U32[1], spv::BuiltIn::PrimitiveId, spv::StorageClass::Input);
        const u32 stride = runtime_info.sw.tes.ls_stride;
        u32 locations = 0;
        if (stride != 0) {
            locations = StrideLocations(stride, "Control-point");
            const Id per_vertex = TypeArray(F32[4], ConstU32(locations));
            input_attr_array = DefineGeneric(TypeArray(per_vertex, ConstU32(MaxPatchVertices)), 0,
                                             spv::StorageClass::Input, "in_attrs");
        }
        // Patch constants follow the control-point locations: with a 40-byte stride, patch 2 is at
        // location 3 + 2 = 5. Unused patches leave their number free instead of moving the later
        // ones down. TessellationControl numbers its outputs the same way from its own stride, so
        // both strides must round to the same count.
        for (u32 j = 0; j < patches.size(); ++j) {
            if ((info.patch_components_used >> j) & 1) {
                patches[j] = DefineGeneric(F32[4], locations + j, spv::StorageClass::Input,
                                           fmt::format("patch_in{}", j));
                Decorate(patches[j], spv::Decoration::Patch);
            }
        }
        break;
    }
    case SwStage::Vertex:
        vertex_index = DefineVariable(U32[1], spv::BuiltIn::VertexIndex, spv::StorageClass::Input);
        instance_index =
            DefineVariable(U32[1], spv::BuiltIn::InstanceIndex, spv::StorageClass::Input);
        // BaseVertex and BaseInstance are declared on demand, while the two indices above are
        // present in each vertex shader.
        if (Loads(info, Attribute::BaseVertex)) {
            base_vertex =
                DefineVariable(U32[1], spv::BuiltIn::BaseVertex, spv::StorageClass::Input);
        }
        if (Loads(info, Attribute::BaseInstance)) {
            base_instance =
                DefineVariable(U32[1], spv::BuiltIn::BaseInstance, spv::StorageClass::Input);
        }
        DefineVertexAttributes();
        break;
    case SwStage::Geometry: {
        primitive_id = DefineVariable(U32[1], spv::BuiltIn::PrimitiveId, spv::StorageClass::Input);
        // Member order is fixed by the index passed to the decorations below: 0 is the position, 1
        // the point size, 2 the clip distances. Code that builds access chains into gl_in has to
        // use the same indices.
        const Id per_vertex = TypeStruct(F32[4], F32[1], TypeArray(F32[1], u32_one_value));
        Name(per_vertex, "gl_PerVertex");
        MemberName(per_vertex, 0, "gl_Position");
        MemberName(per_vertex, 1, "gl_PointSize");
        MemberName(per_vertex, 2, "gl_ClipDistance");
        MemberDecorate(per_vertex, 0, spv::Decoration::BuiltIn, spv::BuiltIn::Position);
        MemberDecorate(per_vertex, 1, spv::Decoration::BuiltIn, spv::BuiltIn::PointSize);
        MemberDecorate(per_vertex, 2, spv::Decoration::BuiltIn, spv::BuiltIn::ClipDistance);
        Decorate(per_vertex, spv::Decoration::Block);
        const u32 vertices = NumVertices(runtime_info.hw.gs.in_primitive);
        gl_in = DefineVariable(TypeArray(per_vertex, ConstU32(vertices)), std::nullopt,
                               spv::StorageClass::Input);
        Name(gl_in, "gl_in");
        // The limit allows one vec4 more than there are locations, because the loop below gives a
        // location to one vec4 fewer than the vertex holds.
        const u32 attributes = runtime_info.hw.gs.in_vertex_dwords / 4;
        if (attributes > MaxAttributeLocations + 1) {
            throw TranslationError(fmt::format("Geometry input vertex of {} dwords exceeds {}",
                                               runtime_info.hw.gs.in_vertex_dwords,
                                               (MaxAttributeLocations + 1) * 4));
        }
        // A vertex of 12 dwords has 3 vec4s and gets locations 0 and 1; its position is available
        // through gl_in. Writing the test as j + 1 < attributes avoids the unsigned wrap that
        // attributes - 1 would have for an empty vertex.
        for (u32 j = 0; j + 1 < attributes; ++j) {
            const Id variable =
                DefineGeneric(TypeArray(F32[4], ConstU32(vertices)), j, spv::StorageClass::Input,
                              fmt::format("gs_in_attr{}", j));
            // Marked as an array because each input has one element per vertex of the primitive,
            // so an access needs a vertex index before the component.
            input_params[j] = MakeAttribute(AmdGpu::NumberFormat::Float, variable, 4, false, true);
        }
        break;
    }
    case SwStage::Compute:
        // DefineWorkgroupIndex computes the flat index from the workgroup id and the workgroup
        // counts, so loading WorkgroupIndex declares both variables even when the shader never
        // reads the id itself.
        if (Loads(info, Attribute::WorkgroupIndex) || Loads(info, Attribute::WorkgroupId)) {
            workgroup_id =
                DefineVariable(U32[3], spv::BuiltIn::WorkgroupId, spv::StorageClass::Input);
        }
        if (Loads(info, Attribute::WorkgroupIndex)) {
            num_workgroups =
                DefineVariable(U32[3], spv::BuiltIn::NumWorkgroups, spv::StorageClass::Input);
        }
        if (Loads(info, Attribute::LocalInvocationId)) {
            local_invocation_id =
                DefineVariable(U32[3], spv::BuiltIn::LocalInvocationId, spv::StorageClass::Input);
        }
        if (Loads(info, Attribute::LocalInvocationIndex)) {
            local_invocation_index = DefineVariable(U32[1], spv::BuiltIn::LocalInvocationIndex,
                                                    spv::StorageClass::Input);
        }
        break;
    }
}

void EmitContext::DefineVertexAttributes() {
    Gcn::FetchShaderData fetch;
    // Without a fetch shader there are no vertex attributes to declare, and input_params stays as
    // it was.
    if (!Gcn::ParseFetchShader(info, fetch)) {
        return;
    }
    // The subroutine is guest code read again at emission (or a snapshot's
    // parse): its attribute count is checked here, not trusted from the
    // translation.
    if (fetch.attributes.size() > MaxAttributeLocations) {
        throw TranslationError(fmt::format("Fetch shader loads {} attributes, more than {}",
                                           fetch.attributes.size(), MaxAttributeLocations));
    }
    // The location is the attribute's position in the parsed list, not a guest register number.
    // The vertex input state of the pipeline has to number its attributes in the same order.
    for (u32 j = 0; j < fetch.attributes.size(); ++j) {
        const Gcn::VertexAttribute& attribute = fetch.attributes[j];
        const AmdGpu::Buffer sharp = attribute.GetSharp(info);
        // The type the pipeline's vertex format delivers: the translator
        // converts the raw components itself.
        const AmdGpu::NumberFormat format =
            AmdGpu::RemapNumberFormat(static_cast<AmdGpu::NumberFormat>(sharp.NumFormat()),
                                      static_cast<AmdGpu::DataFormat>(sharp.DataFormat()));
        // The variable's type must agree with the numeric class of the bound vertex format:
        // unsigned, signed or float. Each attribute is declared with four components, whatever its
        // guest format holds.
        const Id component = format == AmdGpu::NumberFormat::Uint   ? U32[4]
                             : format == AmdGpu::NumberFormat::Sint ? S32[4]
                                                                    : F32[4];
        // Affects the debug name alone; the declaration is the same for both kinds.
        const bool per_instance = attribute.index_vgpr != 0;
        const Id variable = DefineGeneric(component, j, spv::StorageClass::Input,
                                          per_instance ? fmt::format("vs_instance_attr{}", j)
                                                       : fmt::format("vs_in_attr{}", j));
        input_params[j] = MakeAttribute(format, variable, 4, false, false);
    }
}

// Declares the built-ins first, then the barycentrics, then the routed attributes. The AMD
// barycentric built-ins take precedence: the KHR ones are declared when only that extension is
// supported.
void EmitContext::DefineFragmentInputs() {
    const auto& fs = runtime_info.hw.fs;
    const bool amd = profile.supports_explicit_vertex_parameter;
    const bool khr = profile.supports_fragment_shader_barycentric;
    // FragCoord has uses beyond the shader's own reads: motion vectors need it, and so does the
    // pull model when the AMD built-in is not there to supply it.
    if ((fs.flags & FsFlag::MotionVectors) || Loads(info, Attribute::FragCoord) ||
        (Loads(info, Attribute::BaryCoordPullModel) && !amd)) {
        frag_coord = DefineVariable(F32[4], spv::BuiltIn::FragCoord, spv::StorageClass::Input);
    }
    if (Loads(info, Attribute::IsFrontFace)) {
        front_facing = DefineVariable(U1[1], spv::BuiltIn::FrontFacing, spv::StorageClass::Input);
    }
    if (Loads(info, Attribute::RenderTargetIndex)) {
        input_layer = DefineVariable(U32[1], spv::BuiltIn::Layer, spv::StorageClass::Input);
        Decorate(input_layer, spv::Decoration::Flat);
    }
    // Two conditions can ask for the sample index, SampleIndex itself and the per-sample KHR
    // barycentrics. The check makes the second request reuse the first variable.
    const auto define_sample_index = [&] {
        if (!sample_index) {
            sample_index = DefineVariable(U32[1], spv::BuiltIn::SampleId, spv::StorageClass::Input);
            Decorate(sample_index, spv::Decoration::Flat);
        }
    };
    if (Loads(info, Attribute::SampleIndex)) {
        define_sample_index();
    }
    if (Loads(info, Attribute::IsHelperInvocation)) {
        helper_invocation =
            DefineVariable(U1[1], spv::BuiltIn::HelperInvocation, spv::StorageClass::Input);
    }
    if (Loads(info, Attribute::SampleMask)) {
        sample_mask_input = DefineVariable(TypeArray(U32[1], u32_one_value),
                                           spv::BuiltIn::SampleMask, spv::StorageClass::Input);
    }
    if (amd) {
        // The load test sits inside the lambda, so a barycentric the shader does not use leaves
        // its id empty.
        const auto bary = [&](Attribute attribute, spv::BuiltIn builtin, Id type, Id& variable) {
            if (Loads(info, attribute)) {
                variable = DefineVariable(type, builtin, spv::StorageClass::Input);
            }
        };
        bary(Attribute::BaryCoordSmooth, spv::BuiltIn::BaryCoordSmoothAMD, F32[2],
             bary_coord_smooth);
        bary(Attribute::BaryCoordPullModel, spv::BuiltIn::BaryCoordPullModelAMD, F32[3],
             bary_coord_pull_model);
        bary(Attribute::BaryCoordSmoothCentroid, spv::BuiltIn::BaryCoordSmoothCentroidAMD, F32[2],
             bary_coord_smooth_centroid);
        bary(Attribute::BaryCoordSmoothSample, spv::BuiltIn::BaryCoordSmoothSampleAMD, F32[2],
             bary_coord_smooth_sample);
        bary(Attribute::BaryCoordNoPersp, spv::BuiltIn::BaryCoordNoPerspAMD, F32[2],
             bary_coord_nopersp);
        bary(Attribute::BaryCoordNoPerspSample, spv::BuiltIn::BaryCoordNoPerspSampleAMD, F32[2],
             bary_coord_nopersp_sample);
    } else if (khr) {
        for (const Attribute attribute :
             {Attribute::BaryCoordSmooth, Attribute::BaryCoordSmoothCentroid,
              Attribute::BaryCoordSmoothSample, Attribute::BaryCoordPullModel}) {
            // The four perspective-correct attributes share one BaryCoordKHR variable, so it is
            // created for the first one found loaded and kept for the others.
            if (Loads(info, attribute) && !bary_coord_khr) {
                bary_coord_khr =
                    DefineVariable(F32[3], spv::BuiltIn::BaryCoordKHR, spv::StorageClass::Input);
            }
        }
        // The shared variable is not specific to a sample, so this form needs the sample index as
        // well.
        if (Loads(info, Attribute::BaryCoordSmoothSample)) {
            define_sample_index();
        }
        if (Loads(info, Attribute::BaryCoordNoPersp)) {
            bary_coord_nopersp =
                DefineVariable(F32[3], spv::BuiltIn::BaryCoordNoPerspKHR, spv::StorageClass::Input);
        }
        if (Loads(info, Attribute::BaryCoordNoPerspSample)) {
            bary_coord_nopersp_sample =
                DefineVariable(F32[3], spv::BuiltIn::BaryCoordNoPerspKHR, spv::StorageClass::Input);
        }
    }

    const bool clip_input = (fs.flags & FsFlag::ClipDistanceInput) != 0;
    u32 count = std::min<u32>(fs.num_inputs, static_cast<u32>(fs.inputs.size()));
    // When clip distances arrive as an attribute, the last input stands for them. It is left out
    // of the loop and declared at the end at location 0. With 5 inputs the loop covers 0 to 3 and
    // input_params[4] receives the clip record.
    if (clip_input && count > 0) {
        --count;
    }
    // Guest registers may route two inputs to one location; a location
    // holds one variable, so they share it when they interpolate alike.
    std::array<s32, MaxAttributeLocations> input_at{};
    // -1 marks a free location; any other value is the index of the first input placed there.
    input_at.fill(-1);
    for (u32 i = 0; i < count; ++i) {
        const u16 semantic = fs.inputs[i];
        // Bits 5 and 6 equal to 1 select a default value. Such an input takes no location and its
        // record keeps an empty id, which later code can test.
        if (((semantic >> 5) & 3) == 1) {
            continue; // a default value, no variable
        }
        // The low five bits give the location, moved up by one when location 0 holds the clip
        // distances. Semantic 4 then becomes location 5, matching the shift that the vertex stage
        // applies in DefineOutputs. Semantic 31 with the shift would be 32, which is refused.
        const u32 location = (semantic & 0x1F) + (clip_input ? 1 : 0);
        if (location >= MaxAttributeLocations) {
            throw TranslationError(fmt::format("Fragment input {} at location {}, past the {}", i,
                                               location, MaxAttributeLocations));
        }
        const FsInterpolation interpolation = info.fs_interpolation[i];
        if (const s32 first = input_at[location]; first >= 0) {
            const FsInterpolation& other = info.fs_interpolation[first];
            // The interpolation decorations belong to the variable, so two inputs that differ in
            // kind or sampling cannot share one.
            if (other.kind != interpolation.kind || other.sampling != interpolation.sampling) {
                throw TranslationError(
                    fmt::format("Fragment inputs {} and {} share location {} but interpolate "
                                "differently",
                                first, i, location));
            }
            // The whole record is copied, so both inputs access the same variable. It must be
            // complete at this point, which holds because the first input was handled in an
            // earlier pass of the loop.
            input_params[i] = input_params[first];
            continue;
        }
        input_at[location] = static_cast<s32>(i);
        // Location is below 32 here, so the shift fits the mask. DefineFragmentOutputs reads the
        // mask to see whether locations 30 and 31 are free.
        fragment_input_locations |= 1u << location;
        Id variable;
        // Kind 3 delivers the uninterpolated values of the triangle's corners. With the KHR
        // extension this is an array of three vec4s; with AMD alone the variable is a plain vec4
        // and DefineAmdPerVertexAttribs fetches the corners later.
        if (interpolation.kind == 3 && khr) {
            variable = DefineGeneric(TypeArray(F32[4], ConstU32(3)), location,
                                     spv::StorageClass::Input, fmt::format("fs_in_attr{}_p", i));
            Decorate(variable,
                     amd ? spv::Decoration::ExplicitInterpAMD : spv::Decoration::PerVertexKHR);
        } else {
            variable = DefineGeneric(F32[4], location, spv::StorageClass::Input,
                                     fmt::format("fs_in_attr{}", i));
            switch (interpolation.kind) {
            case 1:
                // No decoration is needed: SPIR-V interpolates with perspective correction by
                // default.
                break;
            case 4:
                Decorate(variable, spv::Decoration::Flat);
                break;
            case 3:
                Decorate(variable,
                         amd ? spv::Decoration::ExplicitInterpAMD : spv::Decoration::PerVertexKHR);
                break;
            default:
                Decorate(variable, spv::Decoration::NoPerspective);
                break;
            }
        }
        // 0 keeps sampling at the pixel center, 5 selects the centroid and other values the sample
        // position. This adds to the decoration chosen above.
        if (interpolation.sampling != 0) {
            Decorate(variable, interpolation.sampling == 5 ? spv::Decoration::Centroid
                                                           : spv::Decoration::Sample);
        }
        input_params[i] =
            MakeAttribute(AmdGpu::NumberFormat::Float, variable, 4, false, interpolation.kind == 3);
    }
    if (clip_input) {
        const Id variable = DefineGeneric(F32[4], 0, spv::StorageClass::Input, "cldist_attr0");
        // After the loop count is the index of the input held back, so the clip distances appear
        // to the shader at their original input number.
        input_params[count] = MakeAttribute(AmdGpu::NumberFormat::Float, variable, 4, false, false);
    }
}

// Declares the built-in outputs of a stage that can precede rasterization. The position is always
// declared, the others only when the shader stores them.
void EmitContext::DefineVertexBlock() {
    output_position = DefineVariable(F32[4], spv::BuiltIn::Position, spv::StorageClass::Output);
    // In this case the distances leave through a generic variable, which DefineOutputs creates at
    // location 0. The condition has to stay equal to the one behind shift there: otherwise clip
    // distances would be declared twice or not at all.
    const bool clip_as_attribute = hw_stage == HwStage::Vs && sw_stage == SwStage::Vertex &&
                                   profile.needs_clip_distance_attribute;
    // A shader may write only some of the eight distances. The initializer gives the rest 0, and
    // since clipping and culling act on negative distances, an unwritten one has no effect.
    const Id zeros = ConstantComposite(
        TypeArray(F32[1], ConstU32(8)),
        std::array<Id, 8>{f32_zero_value, f32_zero_value, f32_zero_value, f32_zero_value,
                          f32_zero_value, f32_zero_value, f32_zero_value, f32_zero_value});
    if (Stores(info, Attribute::ClipDistance) && !clip_as_attribute) {
        clip_distances = DefineVariable(TypeArray(F32[1], ConstU32(8)), spv::BuiltIn::ClipDistance,
                                        spv::StorageClass::Output, zeros);
    }
    if (Stores(info, Attribute::CullDistance)) {
        cull_distances = DefineVariable(TypeArray(F32[1], ConstU32(8)), spv::BuiltIn::CullDistance,
                                        spv::StorageClass::Output, zeros);
    }
    if (Stores(info, Attribute::PointSize)) {
        output_point_size =
            DefineVariable(F32[1], spv::BuiltIn::PointSize, spv::StorageClass::Output);
    }
    if (Stores(info, Attribute::RenderTargetIndex)) {
        output_layer = DefineVariable(U32[1], spv::BuiltIn::Layer, spv::StorageClass::Output);
    }
    if (Stores(info, Attribute::ViewportIndex)) {
        output_viewport_index =
            DefineVariable(U32[1], spv::BuiltIn::ViewportIndex, spv::StorageClass::Output);
    }
}

// Declares depth, sample mask, stencil and the color outputs the shader stores, then the motion
// vector variables if there is room for them. It adds inputs as well as an output, so the module's
// interface is not complete before it has run.
void EmitContext::DefineFragmentOutputs() {
    const auto& fs = runtime_info.hw.fs;
    if (Stores(info, Attribute::Depth)) {
        frag_depth = DefineVariable(F32[1], spv::BuiltIn::FragDepth, spv::StorageClass::Output);
    }
    if (Stores(info, Attribute::SampleMask)) {
        sample_mask_output = DefineVariable(TypeArray(U32[1], u32_one_value),
                                            spv::BuiltIn::SampleMask, spv::StorageClass::Output);
    }
    // Without stencil export the id stays empty although the shader stores the value, so code that
    // emits the store has to check it.
    if (Stores(info, Attribute::StencilRef) && profile.supports_stencil_export) {
        frag_stencil_ref =
            DefineVariable(S32[1], spv::BuiltIn::FragStencilRefEXT, spv::StorageClass::Output);
    }
    const bool dual_source = (fs.flags & FsFlag::DualSourceBlending) != 0;
    u32 outputs = 0;
    for (u32 k = 0; k < frag_outputs.size(); ++k) {
        // Relies on the render target attributes being numbered consecutively from RenderTarget0.
        // A target that is not stored leaves its slot in frag_outputs untouched.
        if (!Stores(info, static_cast<Attribute>(static_cast<u32>(Attribute::RenderTarget0) + k))) {
            continue;
        }
        // The number format is in bits 6 to 9 of the format word.
        const auto format =
            static_cast<AmdGpu::NumberFormat>((fs.color_buffers[k].format >> 6) & 0xF);
        // The record is built with an empty id because its component type is needed to declare the
        // variable; the id is filled in below once the variable exists.
        AttributeInfo attribute = MakeAttribute(format, Id{}, 4, true, false);
        const Id variable = DefineVariable(TypeVector(attribute.component_type, 4), std::nullopt,
                                           spv::StorageClass::Output);
        // Both sources of dual source blending feed the same target, so they share location 0 and
        // are told apart by Index. Otherwise target k is simply location k.
        if (dual_source) {
            Decorate(variable, spv::Decoration::Location, 0u);
            Decorate(variable, spv::Decoration::Index, k);
        } else {
            Decorate(variable, spv::Decoration::Location, k);
        }
        Name(variable, fmt::format("frag_color{}", k));
        attribute.id[0] = variable;
        frag_outputs[k] = attribute;
        ++outputs;
    }
    // The motion inputs take locations 30 and 31; a shader whose own inputs
    // reach there draws without motion vectors.
    constexpr u32 MotionInputLocations = 3u << 30;
    const bool motion_vectors = (fs.flags & FsFlag::MotionVectors) != 0;
    if (motion_vectors && (fragment_input_locations & MotionInputLocations) != 0) {
        LOG_WARNING(Render_Recompiler,
                    "Fragment shader {:#x} has inputs at locations 30-31: no motion vectors",
                    info.pgm_hash);
    } else if (motion_vectors && !Stores(info, Attribute::RenderTarget7)) {
        // The velocity goes to location 7, which is why a shader that stores RenderTarget7 itself
        // gets none. The inputs at 30 and 31 pair with the outputs the vertex stage declares at
        // those locations.
        motion_vector_output = DefineGeneric(F32[4], 7, spv::StorageClass::Output, "motion_vector");
        motion_cur_input = DefineGeneric(F32[4], 30, spv::StorageClass::Input, "motion_cur");
        motion_prev_input = DefineGeneric(F32[4], 31, spv::StorageClass::Input, "motion_prev");
    }
    if (dual_source && outputs > 2) {
        throw TranslationError(fmt::format(
            "Dual source blending enabled, there must be at most two MRT exports ({})", outputs));
    }
}

// Counterpart of DefineInputs. Each stage must place its variables where the next stage looks for
// them, so a change to locations here needs the same change on the input side.
void EmitContext::DefineOutputs() {
    switch (sw_stage) {
    case SwStage::Fragment:
        DefineFragmentOutputs();
        break;
    case SwStage::TessellationControl: {
        if (info.features.stores_tess_levels) {
            output_tess_level_outer =
                DefineVariable(TypeArray(F32[1], ConstU32(4)), spv::BuiltIn::TessLevelOuter,
                               spv::StorageClass::Output);
            // SPIR-V requires the tessellation levels to be per-patch variables; without the
            // decoration they would be treated as one value per control point.
            Decorate(output_tess_level_outer, spv::Decoration::Patch);
        }
        if (info.features.stores_tess_levels_inner) {
            output_tess_level_inner =
                DefineVariable(TypeArray(F32[1], ConstU32(2)), spv::BuiltIn::TessLevelInner,
                               spv::StorageClass::Output);
            Decorate(output_tess_level_inner, spv::Decoration::Patch);
        }
        const u32 vertices = TcsOutputVertices();
        // Checked before the count is used as an array length, where 0 would be invalid.
        if (vertices == 0 || vertices > MaxPatchVertices) {
            throw TranslationError(
                fmt::format("Hull shader with {} output control points", vertices));
        }
        const u32 stride = runtime_info.sw.tcs.hs_output_cp_stride;
        u32 locations = 0;
        // With a stride of 0 no control-point array is declared, locations stays 0 and the patch
        // constants begin at location 0.
        if (stride != 0) {
            locations = StrideLocations(stride, "Output control-point");
            const Id per_vertex = TypeArray(F32[4], ConstU32(locations));
            output_attr_array = DefineGeneric(TypeArray(per_vertex, ConstU32(vertices)), 0,
                                              spv::StorageClass::Output, "out_attrs");
        }
        for (u32 l = 0; l < patches.size(); ++l) {
            if ((info.patch_components_used >> l) & 1) {
                patches[l] = DefineGeneric(F32[4], locations + l, spv::StorageClass::Output,
                                           fmt::format("patch_out{}", l));
                Decorate(patches[l], spv::Decoration::Patch);
            }
        }
        break;
    }
    case SwStage::TessellationEval:
    case SwStage::Geometry: {
        DefineVertexBlock();
        // A geometry shader declares its first gs_output_attributes outputs without consulting
        // info.stores, at most 32 of them. An evaluation shader looks at each record and declares
        // those that are stored.
        const u32 count = sw_stage == SwStage::Geometry
                              ? std::min<u32>(info.gs_output_attributes, 32)
                              : static_cast<u32>(output_params.size());
        for (u32 l = 0; l < count; ++l) {
            if (sw_stage == SwStage::TessellationEval &&
                !Stores(info, static_cast<Attribute>(static_cast<u32>(Attribute::Param0) + l))) {
                continue;
            }
            // The location equals the parameter number, so skipped outputs leave gaps and the
            // following stage can use its semantic number directly.
            const Id variable =
                DefineGeneric(F32[4], l, spv::StorageClass::Output, fmt::format("out_attr{}", l));
            output_params[l] = MakeAttribute(AmdGpu::NumberFormat::Float, variable, 4, true, false);
        }
        break;
    }
    case SwStage::Vertex: {
        DefineVertexBlock();
        // This vertex shader feeds a hull shader, so its attributes are one array of vec4s indexed
        // by offset. The break ends the case: no separate parameters, motion outputs or clip
        // attribute are declared for it.
        if (hw_stage == HwStage::Ls) {
            const u32 stride = runtime_info.hw.vs.ls_stride;
            if (stride != 0) {
                output_attr_array = DefineGeneric(
                    TypeArray(F32[4], ConstU32(StrideLocations(stride, "Vertex output"))), 0,
                    spv::StorageClass::Output, "out_attrs");
            }
            break;
        }
        // 1 when the clip distances occupy location 0 and the parameters move up by one. The
        // fragment stage adds the same 1 under its ClipDistanceInput flag, and the two settings
        // have to agree for the locations to meet.
        const u32 shift = hw_stage == HwStage::Vs && profile.needs_clip_distance_attribute &&
                                  Stores(info, Attribute::ClipDistance)
                              ? 1
                              : 0;
        // The first test bounds the location, the second the record: with a shift of 1, parameter
        // 30 takes location 31 and parameter 31 is not declared. Records are still indexed by
        // parameter number, without the shift.
        for (u32 l = 0; l + shift < 32 && l < output_params.size(); ++l) {
            if (!Stores(info, static_cast<Attribute>(static_cast<u32>(Attribute::Param0) + l))) {
                continue;
            }
            const Id variable = DefineGeneric(F32[4], shift + l, spv::StorageClass::Output,
                                              fmt::format("out_attr{}", l));
            output_params[l] = MakeAttribute(AmdGpu::NumberFormat::Float, variable, 4, true, false);
        }
        // A nonzero motion.positions adds the two motion outputs, at the locations where
        // DefineFragmentOutputs declares motion_cur and motion_prev.
        if (motion.positions != 0) {
            motion_cur_output = DefineGeneric(F32[4], 30, spv::StorageClass::Output, "motion_cur");
            motion_prev_output =
                DefineGeneric(F32[4], 31, spv::StorageClass::Output, "motion_prev");
        }
        if (shift == 1) {
            // The clip distances travel as a generic output at Location 0;
            // their record stays apart from the parameters' records, which
            // a parameter numbered like the output count would otherwise
            // lose.
            clip_distances = DefineGeneric(F32[4], 0, spv::StorageClass::Output, "cldist_attr0");
            clip_distance_attribute =
                MakeAttribute(AmdGpu::NumberFormat::Float, clip_distances, 4, true, false);
        }
        break;
    }
    case SwStage::Compute:
        break;
    default:
        UNREACHABLE();
    }
}

// Replaces the variable of each kind 3 input with the values of its three corners. It emits
// instructions, not declarations, so it has to be called inside the function body, after
// DefineInputs has filled input_params. On devices without the AMD extension it does nothing.
void EmitContext::DefineAmdPerVertexAttribs() {
    if (!profile.supports_explicit_vertex_parameter) {
        return;
    }
    const auto& fs = runtime_info.hw.fs;
    const u32 count = std::min<u32>(fs.num_inputs, static_cast<u32>(fs.inputs.size()));
    for (u32 i = 0; i < count; ++i) {
        // Uses the same tests as DefineFragmentInputs: inputs with a default value have no
        // variable, and the other kinds are interpolated by the hardware.
        if (((fs.inputs[i] >> 5) & 3) == 1 || info.fs_interpolation[i].kind != 3) {
            continue;
        }
        AttributeInfo& attribute = input_params[i];
        if (!attribute.id[0]) {
            continue;
        }
        const Id type = F32[attribute.num_components];
        // Kept apart because the first pass of the loop overwrites id[0], while all three
        // instructions need the original variable.
        const Id variable = attribute.id[0];
        for (u32 j = 0; j < 3; ++j) {
            attribute.id[j] = OpInterpolateAtVertexAMD(type, variable, ConstU32(j));
        }
        // From here on the ids are values, not pointers: code that reads the attribute must not
        // load them again.
        attribute.is_loaded = true;
    }
}

// Flattens the workgroup id with x varying fastest: x + y * nx + z * nx * ny. Id (1, 2, 3) in a
// dispatch of 4 by 5 by 6 groups gives 1 + 8 + 60 = 69. The loads need an open function body, and
// both variables exist only if info.loads records WorkgroupIndex.
void EmitContext::DefineWorkgroupIndex() {
    const Id id = OpLoad(U32[3], workgroup_id);
    const Id count = OpLoad(U32[3], num_workgroups);
    const Id x = OpCompositeExtract(U32[1], id, 0u);
    const Id y = OpCompositeExtract(U32[1], id, 1u);
    const Id z = OpCompositeExtract(U32[1], id, 2u);
    const Id nx = OpCompositeExtract(U32[1], count, 0u);
    const Id ny = OpCompositeExtract(U32[1], count, 1u);
    workgroup_index = OpIAdd(U32[1], OpIAdd(U32[1], x, OpIMul(U32[1], y, nx)),
                             OpIMul(U32[1], z, OpIMul(U32[1], nx, ny)));
    Name(workgroup_index, "workgroup_index");
}

} // namespace Shader::Backend::SPIRV
