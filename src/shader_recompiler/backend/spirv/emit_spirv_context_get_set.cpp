// User data and constants from the flat buffer or guest memory, stage
// inputs and outputs, tessellation patches and per-vertex arrays.
#include <fmt/format.h>

#include "common/assert.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/exception.h"
#include "shader_recompiler/ir/microinstruction.h"

namespace Shader::Backend::SPIRV {

namespace {

// Index of the push constant member that GetFragCoord reads. It has to follow that member if the
// block's layout changes.
constexpr u32 PushSceneSize = 9;

// The range test relies on the Param enumerators being consecutive; ParamIndex relies on it too.
bool IsParam(Attribute attribute) {
    return attribute >= Attribute::Param0 && attribute <= Attribute::Param31;
}
// Valid only after IsParam has accepted the attribute: an enumerator below Param0 would wrap to a
// huge index into the parameter tables.
u32 ParamIndex(Attribute attribute) {
    return static_cast<u32>(attribute) - static_cast<u32>(Attribute::Param0);
}
bool IsRenderTarget(Attribute attribute) {
    return attribute >= Attribute::RenderTarget0 && attribute <= Attribute::RenderTarget7;
}

// A built-in the context declared for an attribute the shader uses; one
// missing means the Info's load or store tables disagree with the program.
Id Declared(Id variable, Attribute attribute) {
    // An id that was never assigned tests as false. Raising here stops translation before an
    // instruction can refer to a variable that does not exist.
    if (!variable) {
        throw TranslationError(
            fmt::format("Attribute {} is used but its variable is not declared", attribute));
    }
    return variable;
}

// Loads a single float instead of the whole vector. The pointer type is input_f32, so the variable
// must be a float vector or array in the Input storage class.
Id LoadInputComponent(EmitContext& ctx, Id variable, Attribute attribute, u32 comp) {
    const Id pointer =
        ctx.OpAccessChain(ctx.input_f32, Declared(variable, attribute), ctx.ConstU32(comp));
    return ctx.OpLoad(ctx.F32[1], pointer);
}

// Reads one component of an interpolated or per-vertex parameter and returns it as F32. The record
// made at declaration decides the form: an array indexed by vertex, a vector, or a bare scalar.
// Only the array form uses index.
Id GetParam(EmitContext& ctx, Attribute attribute, u32 comp, u32 index) {
    const AttributeInfo& param = ctx.input_params[ParamIndex(attribute)];
    const Id variable = Declared(param.id[0], attribute);
    Id value;
    if (param.is_array) {
        // The array path always adds a component index, which would be invalid on an array of
        // scalars.
        ASSERT(param.num_components > 1);
        if (param.is_loaded) {
            // In this form id holds three values already loaded, one per vertex, so the component
            // is extracted without a pointer. The remainder keeps the lookup inside those three:
            // index 4 selects entry 1.
            value = ctx.OpCompositeExtract(param.component_type, param.id[index % 3], comp);
        } else {
            value = ctx.OpLoad(param.component_type,
                               ctx.OpAccessChain(param.pointer_type, variable, ctx.ConstU32(index),
                                                 ctx.ConstU32(comp)));
        }
    } else {
        ASSERT(!param.is_loaded);
        // A scalar variable has no components to index, so it is loaded directly and comp has no
        // effect.
        if (param.num_components < 2) {
            value = ctx.OpLoad(param.component_type, variable);
        } else {
            value = ctx.OpLoad(param.component_type,
                               ctx.OpAccessChain(param.pointer_type, variable, ctx.ConstU32(comp)));
        }
    }
    // Callers expect F32 in every case. The bitcast keeps an integer parameter's bits, where a
    // conversion would change them.
    return param.is_integer ? ctx.OpBitcast(ctx.F32[1], value) : value;
}

Id GetFragCoord(EmitContext& ctx, u32 comp) {
    const Id value = LoadInputComponent(ctx, ctx.frag_coord, Attribute::FragCoord, comp);
    // Depth and w do not depend on the size of the render target and pass through unscaled.
    if (comp > 1) {
        return value;
    }
    // FragCoord of a scene rendered at another size, in the guest's pixels.
    const Id size = ctx.LoadPushMember(PushSceneSize, ctx.U32[1]);
    // Both extents share one dword: width in the low 16 bits for comp 0, height in the high 16
    // bits for comp 1.
    const Id field =
        ctx.OpBitFieldUExtract(ctx.U32[1], size, ctx.ConstU32(comp * 16), ctx.ConstU32(16));
    const Id guest = ctx.ConstF32(comp == 0 ? 1920.0f : 1080.0f);
    // A zero field means no size was supplied. It selects the guest extent, so the ratio below
    // becomes 1 and the division never has a zero divisor.
    const Id extent = ctx.OpSelect(ctx.F32[1], ctx.OpIEqual(ctx.U1[1], field, ctx.u32_zero_value),
                                   guest, ctx.OpConvertUToF(ctx.F32[1], field));
    // With a width field of 3840 the ratio is 1920 / 3840 = 0.5, so x = 101 becomes 50.5.
    return ctx.OpFMul(ctx.F32[1], value, ctx.OpFDiv(ctx.F32[1], guest, extent));
}

// The interpolation functions return a vector value, not a pointer, so the component is taken with
// an extract and not an access chain.
Id ExtractKhr(EmitContext& ctx, Id vector, u32 comp) {
    return ctx.OpCompositeExtract(ctx.F32[1], vector, comp);
}

// With explicit vertex parameters each smooth mode has its own input variable. Otherwise there is
// a single smooth variable, bary_coord_khr, and the centroid, sample and pull-model forms are
// derived from it. The modes without perspective read their own variables in both cases.
Id GetBarycentric(EmitContext& ctx, Attribute attribute, u32 comp) {
    const bool amd = ctx.profile.supports_explicit_vertex_parameter;
    // Shifts the guest's component number to where the host's vector keeps that weight: with a
    // base of 1, guest components 0 and 1 read host components 1 and 2.
    const u32 base = ctx.profile.barycentric_component_base;
    switch (attribute) {
    case Attribute::BaryCoordNoPersp:
        return LoadInputComponent(ctx, ctx.bary_coord_nopersp, attribute, comp + base);
    case Attribute::BaryCoordNoPerspSample:
        return LoadInputComponent(ctx, ctx.bary_coord_nopersp_sample, attribute, comp + base);
    case Attribute::BaryCoordSmooth:
        return LoadInputComponent(ctx, amd ? ctx.bary_coord_smooth : ctx.bary_coord_khr, attribute,
                                  comp + base);
    case Attribute::BaryCoordSmoothCentroid:
        if (amd) {
            return LoadInputComponent(ctx, ctx.bary_coord_smooth_centroid, attribute, comp + base);
        }
        // Interpolation functions take the input variable itself, not a loaded value, since they
        // evaluate it again at another position.
        return ExtractKhr(
            ctx, ctx.OpInterpolateAtCentroid(ctx.F32[3], Declared(ctx.bary_coord_khr, attribute)),
            comp + base);
    case Attribute::BaryCoordSmoothSample:
        if (amd) {
            return LoadInputComponent(ctx, ctx.bary_coord_smooth_sample, attribute, comp + base);
        }
        // Evaluates at the current sample, so the sample index must be declared as an input even
        // if the guest never reads it.
        return ExtractKhr(ctx,
                          ctx.OpInterpolateAtSample(
                              ctx.F32[3], Declared(ctx.bary_coord_khr, attribute),
                              ctx.OpLoad(ctx.U32[1], Declared(ctx.sample_index, attribute))),
                          comp + base);
    case Attribute::BaryCoordPullModel: {
        ASSERT_MSG(comp <= 2, "Invalid BaryCoordPullModel component {}", comp);
        if (amd) {
            return LoadInputComponent(ctx, ctx.bary_coord_pull_model, attribute, comp);
        }
        // FragCoord's fourth component already holds 1/w, so it answers component 2 directly. It
        // is loaded without GetFragCoord, whose scaling leaves this component alone anyway.
        const Id w = LoadInputComponent(ctx, ctx.frag_coord, attribute, 3);
        if (comp == 2) {
            return w;
        }
        // The weights are perspective-correct, and the pull model wants them divided by w. With a
        // clip-space w of 2 and a weight of 0.4, the result is 0.4 * 0.5 = 0.2.
        const Id weight = LoadInputComponent(ctx, ctx.bary_coord_khr, attribute, comp + 1);
        return ctx.OpFMul(ctx.F32[1], weight, w);
    }
    default:
        UNREACHABLE_MSG("Read attribute {}", attribute);
    }
}

// Stores a float to one component of an output record, through its
// component type.
void SetOutput(EmitContext& ctx, const AttributeInfo& output, Attribute attribute, Id value,
               u32 comp) {
    // An output the Info does not list was never declared: refused first.
    const Id variable = Declared(output.id[0], attribute);
    ASSERT(output.num_components > 0);
    // Values arrive as floats. For an integer output the bits are reinterpreted, not converted,
    // because the guest has already packed the integer into the register.
    const Id typed = output.is_integer ? ctx.OpBitcast(output.component_type, value) : value;
    // An output with one component is a scalar variable and cannot be indexed, so comp is ignored.
    if (output.num_components == 1) {
        ctx.OpStore(variable, typed);
    } else {
        ctx.OpStore(ctx.OpAccessChain(output.pointer_type, variable, ctx.ConstU32(comp)), typed);
    }
}

// A generic patch value lives in vector (p - 6) / 4, component (p - 6) % 4.
u32 PatchVector(Patch patch) {
    // For patch value 13, 13 - 6 = 7 gives vector 1 here and component 3 in PatchComponent. Values
    // below 6 would wrap, so IsGenericPatch must be asked first.
    return (static_cast<u32>(patch) - 6) / 4;
}
u32 PatchComponent(Patch patch) {
    return (static_cast<u32>(patch) - 6) % 4;
}
bool IsGenericPatch(Patch patch) {
    // Thirty vectors of four components accept the values 6 to 125; the bound also keeps the index
    // inside what callers look up in ctx.patches.
    return static_cast<u32>(patch) >= 6 && PatchVector(patch) < 30;
}

} // namespace

Id EmitGetUserData(EmitContext& ctx, IR::ScalarReg reg) {
    const u32 index = static_cast<u32>(reg);
    // The register number serves directly as the flat buffer index, so user data has to sit at the
    // start of that buffer in register order.
    const Id value = ctx.EmitFlatbufferLoad(ctx.ConstU32(index));
    // The name is debug information only; it makes the loaded value recognisable in a disassembly.
    ctx.Name(value, fmt::format("ud_{}", index));
    return value;
}

// The instruction's flags choose the source: a clamped window in the flat buffer, a fixed slot
// there, or a call that reads through base and offset at run time.
Id EmitReadConst(EmitContext& ctx, IR::Inst* inst, Id base, Id offset) {
    const u32 flags = static_cast<u32>(inst->Flags<u64>());
    if (flags & 0x10000) {
        const u32 window = ctx.info.Options().const_window_dwords;
        // The low 16 bits give the window's first index, and the clamp holds a run-time offset
        // within the window. With flags 0x10040, a window of 16 and offset 20, the index is 0x40 +
        // 15 = 79. The window must be at least 1, since window - 1 would wrap at 0.
        const Id index = ctx.OpIAdd(ctx.U32[1], ctx.ConstU32(flags & 0xFFFF),
                                    ctx.OpUMin(ctx.U32[1], offset, ctx.ConstU32(window - 1)));
        return ctx.EmitFlatbufferLoad(index);
    }
    // Bit 0x10000 is known to be clear here, so removing 0x20000 leaves the plain slot number.
    const u32 slot = flags & ~0x20000u;
    // Slot 0 stands for a read without a fixed slot. It becomes a function call only if direct
    // memory access is enabled and the function was generated; otherwise it loads index 0 like any
    // other slot.
    if (slot == 0 && ctx.info.Options().direct_memory_access && ctx.read_const_dynamic) {
        return ctx.OpFunctionCall(ctx.U32[1], ctx.read_const_dynamic, base, offset);
    }
    return ctx.EmitFlatbufferLoad(ctx.ConstU32(slot));
}

Id EmitReadConstBuffer(EmitContext& ctx, u32 handle, Id index) {
    const EmitContext::BufferDefinition& buffer = ctx.Buffer(handle);
    if (!buffer.view_u32) {
        throw TranslationError(
            fmt::format("Buffer {} is read as dwords without that view", handle));
    }
    // The offset is counted in dwords, the same unit as index, so the two add without scaling.
    // Buffers without an offset id skip the addition.
    if (buffer.offset_dwords) {
        index = ctx.OpIAdd(ctx.U32[1], index, buffer.offset_dwords);
    }
    // The zero selects the first member of the buffer block, the array, and index then selects the
    // dword inside it.
    return ctx.OpLoad(ctx.U32[1],
                      ctx.OpAccessChain(buffer.view_u32.pointer_type, buffer.view_u32.variable,
                                        ctx.u32_zero_value, index));
}

// Parameters are handled before the switch because they form a range. index is the vertex and
// matters only for parameter arrays and Position0.
Id EmitGetAttribute(EmitContext& ctx, Attribute attribute, u32 comp, u32 index) {
    if (IsParam(attribute)) {
        return GetParam(ctx, attribute, comp, index);
    }
    switch (attribute) {
    case Attribute::Position0: {
        ASSERT(ctx.sw_stage == SwStage::Geometry);
        // The chain goes through the vertex, then member 0 of the per-vertex block, then the
        // component.
        const Id pointer =
            ctx.OpAccessChain(ctx.input_f32, Declared(ctx.gl_in, attribute), ctx.ConstU32(index),
                              ctx.u32_zero_value, ctx.ConstU32(comp));
        return ctx.OpLoad(ctx.F32[1], pointer);
    }
    case Attribute::FragCoord:
        return GetFragCoord(ctx, comp);
    // U and V are separate attributes for the guest but components of one host vector, so the
    // attribute picks the component and comp is not used.
    case Attribute::TessellationEvaluationPointU:
        return LoadInputComponent(ctx, ctx.tess_coord, attribute, 0);
    case Attribute::TessellationEvaluationPointV:
        return LoadInputComponent(ctx, ctx.tess_coord, attribute, 1);
    case Attribute::BaryCoordNoPersp:
    case Attribute::BaryCoordNoPerspSample:
    case Attribute::BaryCoordSmooth:
    case Attribute::BaryCoordSmoothCentroid:
    case Attribute::BaryCoordSmoothSample:
    case Attribute::BaryCoordPullModel:
        return GetBarycentric(ctx, attribute, comp);
    default:
        UNREACHABLE_MSG("Read attribute {}", attribute);
    }
}

// Booleans need their own reader because SPIR-V's bool has no defined bit pattern and cannot be
// bitcast to the F32 that EmitGetAttribute returns.
Id EmitGetAttributeU1(EmitContext& ctx, Attribute attribute, u32 comp) {
    ASSERT(comp == 0);
    switch (attribute) {
    case Attribute::IsFrontFace:
        return ctx.OpLoad(ctx.U1[1], Declared(ctx.front_facing, attribute));
    case Attribute::IsHelperInvocation:
        return ctx.OpLoad(ctx.U1[1], Declared(ctx.helper_invocation, attribute));
    default:
        UNREACHABLE_MSG("Unsupported U1 attribute {}", attribute);
    }
}

Id EmitGetAttributeU32(EmitContext& ctx, Attribute attribute, u32 comp) {
    const Id u32_type = ctx.U32[1];
    // Two shapes of input are covered: load reads a scalar variable, component reads a 3-vector
    // whole and extracts one element. Both refuse an undeclared variable.
    const auto load = [&](Id variable) {
        return ctx.OpLoad(u32_type, Declared(variable, attribute));
    };
    const auto component = [&](Id variable) {
        return ctx.OpCompositeExtract(u32_type,
                                      ctx.OpLoad(ctx.U32[3], Declared(variable, attribute)), comp);
    };
    switch (attribute) {
    case Attribute::RenderTargetIndex:
        return load(ctx.input_layer);
    case Attribute::VertexId:
        return load(ctx.vertex_index);
    case Attribute::InstanceId:
        return load(ctx.instance_index);
    case Attribute::PrimitiveId:
        return load(ctx.primitive_id);
    case Attribute::SampleIndex:
        return load(ctx.sample_index);
    case Attribute::WorkgroupId:
        return component(ctx.workgroup_id);
    case Attribute::LocalInvocationId:
        return component(ctx.local_invocation_id);
    case Attribute::WorkgroupIndex:
        // Returned without a load: this id already is a value, not a variable.
        return Declared(ctx.workgroup_index, attribute);
    case Attribute::LocalInvocationIndex:
        return load(ctx.local_invocation_index);
    case Attribute::InvocationId:
        ASSERT(ctx.sw_stage == SwStage::Geometry || ctx.sw_stage == SwStage::TessellationControl);
        return load(ctx.invocation_id);
    case Attribute::PatchVertices:
        ASSERT(ctx.sw_stage == SwStage::TessellationControl);
        return load(ctx.patch_vertices);
    case Attribute::PackedHullInvocationInfo: {
        ASSERT(ctx.sw_stage == SwStage::TessellationControl);
        const auto& tcs = ctx.runtime_info.sw.tcs;
        // If all three conditions hold, the result is a constant zero and the invocation id is not
        // loaded.
        if (tcs.hs_output_base == 0 && tcs.ls_stride == tcs.hs_output_cp_stride &&
            tcs.output_control_points == 1) {
            return ctx.u32_zero_value;
        }
        // The invocation number goes in from bit 8 upwards, so invocation 3 gives 0x300 and the
        // low byte stays zero.
        return ctx.OpShiftLeftLogical(u32_type, load(ctx.invocation_id), ctx.ConstU32(8));
    }
    case Attribute::SampleMask:
        // The built-in sample mask is an array of words; element 0 covers the first 32 samples.
        return ctx.OpLoad(u32_type, ctx.OpAccessChain(ctx.input_u32,
                                                      Declared(ctx.sample_mask_input, attribute),
                                                      ctx.u32_zero_value));
    case Attribute::SubgroupLtMask:
        // The mask is four words of 32 invocations each, so comp 1 covers invocations 32 to 63.
        return ctx.OpCompositeExtract(
            u32_type, ctx.OpLoad(ctx.U32[4], Declared(ctx.subgroup_lt_mask, attribute)), comp);
    case Attribute::BaseVertex:
        return load(ctx.base_vertex);
    case Attribute::BaseInstance:
        return load(ctx.base_instance);
    default:
        UNREACHABLE_MSG("Read U32 attribute {}", attribute);
    }
}

// Writes one float component of a stage output. Render targets and parameters are ranges and go
// first; what remains are built-ins, whose integer variables take the float's bits.
void EmitSetAttribute(EmitContext& ctx, Attribute attribute, Id value, u32 comp) {
    if (IsRenderTarget(attribute)) {
        const u32 target = static_cast<u32>(attribute) - static_cast<u32>(Attribute::RenderTarget0);
        SetOutput(ctx, ctx.frag_outputs[target], attribute, value, comp);
        return;
    }
    if (IsParam(attribute)) {
        const u32 index = ParamIndex(attribute);
        // In this hardware stage the parameters form one float array indexed by parameter and
        // component, so no per-parameter record or integer cast applies.
        if (ctx.hw_stage == HwStage::Ls) {
            const Id pointer =
                ctx.OpAccessChain(ctx.output_f32, Declared(ctx.output_attr_array, attribute),
                                  ctx.ConstU32(index), ctx.ConstU32(comp));
            ctx.OpStore(pointer, value);
            return;
        }
        SetOutput(ctx, ctx.output_params[index], attribute, value, comp);
        return;
    }
    const auto store_element = [&](Id variable, Id pointer_type, Id stored) {
        ctx.OpStore(
            ctx.OpAccessChain(pointer_type, Declared(variable, attribute), ctx.ConstU32(comp)),
            stored);
    };
    switch (attribute) {
    case Attribute::Depth:
        ctx.OpStore(Declared(ctx.frag_depth, attribute), value);
        break;
    case Attribute::Position0:
        store_element(ctx.output_position, ctx.output_f32, value);
        break;
    case Attribute::ClipDistance:
        store_element(ctx.clip_distances, ctx.output_f32, value);
        break;
    case Attribute::CullDistance:
        store_element(ctx.cull_distances, ctx.output_f32, value);
        break;
    case Attribute::RenderTargetIndex:
        // A bitcast, because the guest leaves an integer in a float register: layer 3 arrives as
        // bits 0x00000003, a tiny float that a conversion would turn into 0.
        ctx.OpStore(Declared(ctx.output_layer, attribute), ctx.OpBitcast(ctx.U32[1], value));
        break;
    case Attribute::ViewportIndex:
        ctx.OpStore(Declared(ctx.output_viewport_index, attribute),
                    ctx.OpBitcast(ctx.U32[1], value));
        break;
    case Attribute::PointSize:
        ctx.OpStore(Declared(ctx.output_point_size, attribute), value);
        break;
    case Attribute::StencilRef:
        // Without stencil export the write is dropped and translation goes on; no exception is
        // raised.
        if (ctx.profile.supports_stencil_export) {
            ctx.OpStore(Declared(ctx.frag_stencil_ref, attribute),
                        ctx.OpBitcast(ctx.S32[1], value));
        }
        break;
    case Attribute::SampleMask:
        ctx.OpStore(ctx.OpAccessChain(ctx.output_u32, Declared(ctx.sample_mask_output, attribute),
                                      ctx.u32_zero_value),
                    ctx.OpBitcast(ctx.U32[1], value));
        break;
    default:
        // An export target the hardware reserves reaches here from guest code.
        throw TranslationError(fmt::format("Write attribute {}", attribute));
    }
}

// Only generic patch values can be read back; the tessellation levels below 6 raise an exception.
Id EmitGetPatch(EmitContext& ctx, Patch patch) {
    if (!IsGenericPatch(patch)) {
        throw TranslationError(fmt::format("Reading patch {} is not supported", patch));
    }
    // The control stage reads back its own patch outputs, while another stage receives them as
    // inputs. The pointer's storage class must match the variable's, or the chain is invalid.
    const Id pointer_type =
        ctx.sw_stage == SwStage::TessellationControl ? ctx.output_f32 : ctx.input_f32;
    const Id variable = ctx.patches[PatchVector(patch)];
    if (!variable) {
        throw TranslationError(fmt::format("Patch {} is read but not declared", patch));
    }
    return ctx.OpLoad(
        ctx.F32[1], ctx.OpAccessChain(pointer_type, variable, ctx.ConstU32(PatchComponent(patch))));
}

// First finds the pointer, then stores once at the end; every branch must either set pointer or
// not return.
void EmitSetPatch(EmitContext& ctx, Patch patch, Id value) {
    Id pointer;
    if (IsGenericPatch(patch)) {
        const Id variable = ctx.patches[PatchVector(patch)];
        if (!variable) {
            throw TranslationError(fmt::format("Patch {} is written but not declared", patch));
        }
        pointer = ctx.OpAccessChain(ctx.output_f32, variable, ctx.ConstU32(PatchComponent(patch)));
    } else {
        // Values up to TessellationLodBottom index the outer levels directly.
        const u32 index = static_cast<u32>(patch);
        if (index <= static_cast<u32>(Patch::TessellationLodBottom)) {
            if (!ctx.output_tess_level_outer) {
                throw TranslationError("The outer tessellation levels are not declared");
            }
            pointer =
                ctx.OpAccessChain(ctx.output_f32, ctx.output_tess_level_outer, ctx.ConstU32(index));
        } else if (index <= static_cast<u32>(Patch::TessellationLodInteriorV)) {
            if (!ctx.output_tess_level_inner) {
                throw TranslationError("The inner tessellation levels are not declared");
            }
            // The inner levels follow the four outer ones, so value 4 maps to element 0 and value
            // 5 to element 1.
            pointer = ctx.OpAccessChain(ctx.output_f32, ctx.output_tess_level_inner,
                                        ctx.ConstU32(index - 4));
        } else {
            UNREACHABLE_MSG("Patch {}", patch);
        }
    }
    ctx.OpStore(pointer, value);
}

// Vertex, attribute and component are ids, not literals, so the shader may compute all three at
// run time.
Id EmitGetTessGenericAttribute(EmitContext& ctx, Id vertex, Id attribute, Id comp) {
    if (!ctx.input_attr_array) {
        throw TranslationError("The tessellation input array is not declared");
    }
    return ctx.OpLoad(ctx.F32[1], ctx.OpAccessChain(ctx.input_f32, ctx.input_attr_array, vertex,
                                                    attribute, comp));
}

// Reads through Output pointers, since these are the control stage's own results; any vertex of
// the patch can be named.
Id EmitReadTcsGenericOuputAttribute(EmitContext& ctx, Id vertex, Id attribute, Id comp) {
    if (!ctx.output_attr_array) {
        throw TranslationError("The tessellation output array is not declared");
    }
    return ctx.OpLoad(ctx.F32[1], ctx.OpAccessChain(ctx.output_f32, ctx.output_attr_array, vertex,
                                                    attribute, comp));
}

void EmitSetTcsGenericAttribute(EmitContext& ctx, Id value, Id attribute, Id comp) {
    if (!ctx.output_attr_array) {
        throw TranslationError("The tessellation output array is not declared");
    }
    // A control shader may write per-vertex outputs only at its own invocation's index. That is
    // why this function takes no vertex, unlike the reader above.
    const Id invocation = ctx.OpLoad(ctx.U32[1], ctx.invocation_id);
    ctx.OpStore(
        ctx.OpAccessChain(ctx.output_f32, ctx.output_attr_array, invocation, attribute, comp),
        value);
}

} // namespace Shader::Backend::SPIRV
