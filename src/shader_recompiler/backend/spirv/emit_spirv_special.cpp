// The prologue's late definitions and the epilogue's own code (object
// motion vectors, and the position rewrites from the guest's conventions to
// the host's); barriers, discard, geometry output, debug print and the clock.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/exception.h"
#include "shader_recompiler/ir/microinstruction.h"

namespace Shader::Backend::SPIRV {

namespace {

// Member indices passed to LoadPushMember, so they have to match the push block's layout. The
// scales serve both the fragment motion vector and the clip space conversion.
constexpr u32 PushXOffset = 0;
constexpr u32 PushYOffset = 1;
constexpr u32 PushXScale = 2;
constexpr u32 PushYScale = 3;
constexpr u32 PushMotionParam = 8;

bool Stores(const Info& info, IR::Attribute attribute) {
    return info.stores[static_cast<std::size_t>(attribute)] != 0;
}

// SPIR-V takes a scope as the id of a constant, not as a literal.
Id Scope(EmitContext& ctx, spv::Scope scope) {
    return ctx.ConstU32(static_cast<u32>(scope));
}

// Opens the selection's taken block; returns its merge label.
Id BeginSelection(EmitContext& ctx, Id condition) {
    // The merge instruction has to stand directly before the conditional branch. With the
    // condition false, control goes straight to the merge label, so a value made in the taken
    // block needs an OpPhi to be used after it.
    const Id taken = ctx.OpLabel();
    const Id merge = ctx.OpLabel();
    ctx.OpSelectionMerge(merge, spv::SelectionControlMask::MaskNone);
    ctx.OpBranchConditional(condition, taken, merge);
    ctx.current_label = ctx.AddLabel(taken);
    return merge;
}

// current_label is moved on with each new block, because a later OpPhi must name the block that
// control really came from.
void EndSelection(EmitContext& ctx, Id merge) {
    ctx.OpBranch(merge);
    ctx.current_label = ctx.AddLabel(merge);
}

// Publishes the vertex's position to this object's slots of the positions
// buffer and passes it down with the previous frame's position of the same
// vertex; z of the previous position says whether there was one.
void EmitVertexMotion(EmitContext& ctx) {
    const Id u32_type = ctx.U32[1];
    const Id pos = ctx.OpLoad(ctx.F32[4], ctx.output_position);
    const Id param = ctx.LoadPushMember(PushMotionParam, u32_type);
    // Records are 32 bytes apart: parameter index 3 gives params + 96. The index is widened first,
    // so the product cannot wrap at 32 bits.
    const Id record =
        ctx.OpIAdd(ctx.U64, ctx.ConstU64(ctx.motion.params),
                   ctx.OpIMul(ctx.U64, ctx.OpUConvert(ctx.U64, param), ctx.ConstU64(32)));
    const Id words_pointer = ctx.TypePointer(spv::StorageClass::PhysicalStorageBuffer, ctx.U32[4]);
    // Loads through a physical pointer must state their alignment. 16 holds as long as the base
    // addresses of both buffers are multiples of 16, since records and slots are 32 and 16 bytes
    // long.
    const std::array<Sirit::Operand, 1> align16{16u};
    const auto load_words = [&](Id address) {
        return ctx.OpLoad(ctx.U32[4], ctx.OpConvertUToPtr(words_pointer, address),
                          spv::MemoryAccessMask::Aligned, align16);
    };
    const Id words0 = load_words(record);
    const Id words1 = load_words(ctx.OpIAdd(ctx.U64, record, ctx.ConstU64(16)));
    const auto word = [&](Id words, u32 index) {
        return ctx.OpCompositeExtract(u32_type, words, index);
    };
    const Id cur_base = word(words0, 0);
    const Id prev_base = word(words0, 1);
    const Id vertex_count = word(words0, 2);
    const Id flags = word(words0, 3);
    const Id first_vertex = word(words1, 0);
    const Id first_instance = word(words1, 1);
    const Id instance_count = word(words1, 2);

    // Vulkan's vertex and instance indices include the draw's first vertex and first instance, so
    // these are taken off. An index below the first wraps to a huge unsigned number: 2 - 5 becomes
    // 0xFFFFFFFD, which the range test below then turns away for ordinary counts.
    const Id local_vertex =
        ctx.OpISub(u32_type, ctx.OpLoad(u32_type, ctx.vertex_index), first_vertex);
    const Id local_instance =
        ctx.OpISub(u32_type, ctx.OpLoad(u32_type, ctx.instance_index), first_instance);
    const Id bool_type = ctx.U1[1];
    const Id in_range =
        ctx.OpLogicalAnd(bool_type, ctx.OpULessThan(bool_type, local_vertex, vertex_count),
                         ctx.OpULessThan(bool_type, local_instance, instance_count));
    // Slots in 64 bits and bounded by the buffer: a record's counts and
    // bases come from the guest's draw.
    const auto wide = [&](Id value) { return ctx.OpUConvert(ctx.U64, value); };
    // Vertices are consecutive within an instance: with 100 vertices, vertex 7 of instance 2 has
    // slot 207. Even with every 32-bit input at its maximum, this sum plus a base still fits in 64
    // bits, so the capacity test cannot be fooled by a wrap.
    const Id slot = ctx.OpIAdd(ctx.U64, wide(local_vertex),
                               ctx.OpIMul(ctx.U64, wide(local_instance), wide(vertex_count)));
    const Id capacity = ctx.ConstU64(ctx.motion.positions_slots);
    const Id cur_slot = ctx.OpIAdd(ctx.U64, wide(cur_base), slot);
    const Id prev_slot = ctx.OpIAdd(ctx.U64, wide(prev_base), slot);
    // Takes a mask, not a bit number: 1 permits writing the current position, 2 permits reading
    // the previous one.
    const auto flag_set = [&](u32 bit) {
        return ctx.OpINotEqual(bool_type, ctx.OpBitwiseAnd(u32_type, flags, ctx.ConstU32(bit)),
                               ctx.u32_zero_value);
    };
    const Id write_current =
        ctx.OpLogicalAnd(bool_type, ctx.OpLogicalAnd(bool_type, in_range, flag_set(1)),
                         ctx.OpULessThan(bool_type, cur_slot, capacity));
    const Id read_previous =
        ctx.OpLogicalAnd(bool_type, ctx.OpLogicalAnd(bool_type, in_range, flag_set(2)),
                         ctx.OpULessThan(bool_type, prev_slot, capacity));
    const Id positions = ctx.ConstU64(ctx.motion.positions);
    const auto slot_address = [&](Id index) {
        // A slot is one four-float position, 16 bytes.
        return ctx.OpIAdd(ctx.U64, positions, ctx.OpIMul(ctx.U64, index, ctx.ConstU64(16)));
    };

    Id merge = BeginSelection(ctx, write_current);
    const Id word_pointer = ctx.TypePointer(spv::StorageClass::PhysicalStorageBuffer, u32_type);
    const Id cur_address = slot_address(cur_slot);
    // A vertex shader may run more than once for the same vertex, so several invocations can hit
    // one slot. Atomic exchanges keep that from being a data race; the old values are ignored.
    // Each word is atomic by itself, the four together are not.
    for (u32 c = 0; c < 4; ++c) {
        const Id address = ctx.OpIAdd(ctx.U64, cur_address, ctx.ConstU64(4 * c));
        const Id value = ctx.OpBitcast(u32_type, ctx.OpCompositeExtract(ctx.F32[1], pos, c));
        ctx.OpAtomicExchange(u32_type, ctx.OpConvertUToPtr(word_pointer, address),
                             Scope(ctx, spv::Scope::Device), ctx.u32_zero_value, value);
    }
    EndSelection(ctx, merge);

    // Must be taken before BeginSelection, which moves current_label into the taken block. It is
    // the predecessor of the merge block when nothing is read.
    const Id before_read = ctx.current_label;
    merge = BeginSelection(ctx, read_previous);
    const Id vector_pointer = ctx.TypePointer(spv::StorageClass::PhysicalStorageBuffer, ctx.F32[4]);
    const Id previous =
        ctx.OpLoad(ctx.F32[4], ctx.OpConvertUToPtr(vector_pointer, slot_address(prev_slot)),
                   spv::MemoryAccessMask::Aligned, align16);
    // Likewise taken before EndSelection moves on to the merge block.
    const Id read_label = ctx.current_label;
    EndSelection(ctx, merge);
    // An OpPhi has to come first in its block, so nothing may be emitted between EndSelection and
    // here. Without a previous position the current one stands in, which makes the difference
    // zero.
    const Id chosen =
        ctx.OpPhi(ctx.F32[4], std::array<Id, 4>{previous, read_label, pos, before_read});
    const Id validity =
        ctx.OpSelect(ctx.F32[1], read_previous, ctx.f32_one_value, ctx.f32_zero_value);
    // Only z is given up for the validity; x, y and w stay, because the fragment stage divides by
    // w.
    const Id prev_out = ctx.OpCompositeInsert(ctx.F32[4], validity, chosen, 2u);
    ctx.OpStore(ctx.motion_cur_output, pos);
    ctx.OpStore(ctx.motion_prev_output, prev_out);
}

// The previous minus the current normalised position, scaled to pixels;
// z carries the previous position's validity, w the fragment's depth.
void EmitFragmentMotion(EmitContext& ctx) {
    const Id float_type = ctx.F32[1];
    const Id cur = ctx.OpLoad(ctx.F32[4], ctx.motion_cur_input);
    const Id prev = ctx.OpLoad(ctx.F32[4], ctx.motion_prev_input);
    const Id xscale = ctx.LoadPushMember(PushXScale, float_type);
    const Id yscale = ctx.LoadPushMember(PushYScale, float_type);
    const auto comp = [&](Id vector, u32 index) {
        return ctx.OpCompositeExtract(float_type, vector, index);
    };
    const Id cur_w = comp(cur, 3);
    const Id prev_w = comp(prev, 3);
    // Only the viewport scale is needed, as the offset cancels in a difference. From x/w 0.25 now
    // and 0.5 before, a scale of 960 gives 240 pixels.
    const auto delta = [&](u32 index, Id scale) {
        return ctx.OpFMul(float_type,
                          ctx.OpFSub(float_type, ctx.OpFDiv(float_type, comp(prev, index), prev_w),
                                     ctx.OpFDiv(float_type, comp(cur, index), cur_w)),
                          scale);
    };
    const Id mx = delta(0, xscale);
    const Id my = delta(1, yscale);
    const Id epsilon = ctx.ConstF32(1e-5f);
    const Id bool_type = ctx.U1[1];
    // Both w values must be clearly positive. The divisions above are carried out regardless and
    // their results dropped by the select; the ordered comparison is also false for NaN.
    const Id valid = ctx.OpLogicalAnd(bool_type, ctx.OpFOrdGreaterThan(bool_type, prev_w, epsilon),
                                      ctx.OpFOrdGreaterThan(bool_type, cur_w, epsilon));
    const auto pick = [&](Id value) {
        return ctx.OpSelect(float_type, valid, value, ctx.f32_zero_value);
    };
    const Id depth = comp(ctx.OpLoad(ctx.F32[4], ctx.frag_coord), 2);
    // An invalid w clears the vector and the validity together, while the depth is written in
    // either case.
    ctx.OpStore(ctx.motion_vector_output, ctx.OpCompositeConstruct(ctx.F32[4], pick(mx), pick(my),
                                                                   pick(comp(prev, 2)), depth));
}

} // namespace

// The structurizer may place the guest's first block under a condition (a
// loop back to the first instruction), where shader-wide values would not
// dominate their uses: they are defined at the function's entry instead.
void EmitPrologue(EmitContext&) {}

void EmitEntryDefinitions(EmitContext& ctx) {
    if (ctx.hw_stage == HwStage::Fs) {
        ctx.DefineAmdPerVertexAttribs();
    }
    // Defined only for programs that read it.
    if (ctx.info.loads[static_cast<std::size_t>(IR::Attribute::WorkgroupIndex)] != 0) {
        ctx.DefineWorkgroupIndex();
    }
    ctx.DefineBufferProperties();
}

void EmitEpilogue(EmitContext& ctx) {
    // Motion comes before the position rewrites below: it loads output_position and must see the
    // value the guest's code wrote, not the converted one.
    if (ctx.motion_cur_output) {
        EmitVertexMotion(ctx);
    }
    if (ctx.motion_vector_output) {
        EmitFragmentMotion(ctx);
    }
    // The rewrites apply to the hardware vertex stage, and only when it has a position output.
    if (ctx.hw_stage != HwStage::Vs || !ctx.output_position) {
        return;
    }
    if (ctx.runtime_info.hw.vs.convert_depth_range) {
        ConvertDepthMode(ctx);
    }
    if (ctx.runtime_info.hw.vs.convert_to_clip_space) {
        ConvertPositionToClipSpace(ctx);
    }
}

// Maps a depth range of -w to w onto 0 to w by (z + w) / 2. With w = 2, z = -2 becomes 0, 0
// becomes 1 and 2 stays 2.
void ConvertDepthMode(EmitContext& ctx) {
    const Id float_type = ctx.F32[1];
    const Id position = ctx.OpLoad(ctx.F32[4], ctx.output_position);
    const Id z = ctx.OpCompositeExtract(float_type, position, 2u);
    const Id w = ctx.OpCompositeExtract(float_type, position, 3u);
    const Id converted = ctx.OpFMul(float_type, ctx.OpFAdd(float_type, z, w), ctx.ConstF32(0.5f));
    ctx.OpStore(ctx.output_position, ctx.OpCompositeInsert(ctx.F32[4], converted, position, 2u));
}

void ConvertPositionToClipSpace(EmitContext& ctx) {
    // One offset and scale pair is read from the push data, which cannot describe several
    // viewports, so a shader that selects its viewport is refused.
    if (Stores(ctx.info, IR::Attribute::ViewportIndex)) {
        throw TranslationError(
            "Multi-viewport with shader clip space conversion not yet implemented.");
    }
    const Id float_type = ctx.F32[1];
    const Id position = ctx.OpLoad(ctx.F32[4], ctx.output_position);
    const Id xoffset = ctx.LoadPushMember(PushXOffset, float_type);
    const Id yoffset = ctx.LoadPushMember(PushYOffset, float_type);
    const Id xscale = ctx.LoadPushMember(PushXScale, float_type);
    const Id yscale = ctx.LoadPushMember(PushYScale, float_type);
    // Half the largest viewport, at most 8192: the pipeline's viewport
    // spans twice that, so window coordinates map onto it one to one.
    const auto half = [](u32 extent) {
        return static_cast<f32>(std::max(1u, std::min(extent >> 1, 8192u)));
    };
    const Id width = ctx.ConstF32(half(ctx.profile.max_viewport_width));
    const Id height = ctx.ConstF32(half(ctx.profile.max_viewport_height));
    // Applies the guest's viewport, then the inverse of the host's. With scale and offset 960 and
    // an extent of 8192, x = 0 lands at window 960 and becomes 960 / 8192 - 1 = -0.8828125, which
    // the host viewport turns back into 960.
    const auto convert = [&](u32 index, Id scale, Id offset, Id extent) {
        const Id value = ctx.OpCompositeExtract(float_type, position, index);
        const Id window = ctx.OpFAdd(float_type, ctx.OpFMul(float_type, value, scale), offset);
        return ctx.OpFSub(float_type, ctx.OpFDiv(float_type, window, extent), ctx.f32_one_value);
    };
    const Id x = convert(0, xscale, xoffset, width);
    const Id y = convert(1, yscale, yoffset, height);
    // z and w pass through as loaded, so an earlier depth conversion is kept.
    ctx.OpStore(ctx.output_position,
                ctx.OpCompositeConstruct(ctx.F32[4], x, y,
                                         ctx.OpCompositeExtract(float_type, position, 2u),
                                         ctx.OpCompositeExtract(float_type, position, 3u)));
}

namespace {

constexpr u32 AcquireReleaseWorkgroup = 0x108; // AcquireRelease | WorkgroupMemory
// AcquireRelease | UniformMemory | WorkgroupMemory | AtomicCounterMemory | ImageMemory
constexpr u32 AcquireReleaseAll = 0xD48;

void MemoryBarrier(EmitContext& ctx, spv::Scope scope, u32 semantics) {
    ctx.OpMemoryBarrier(Scope(ctx, scope), ctx.ConstU32(semantics));
}

void Demote(EmitContext& ctx) {
    // Demotion became core in SPIR-V 1.6, so the extension is declared for lower versions alone;
    // the capability is needed in both cases.
    if (ctx.profile.supported_spirv < 0x00010600) {
        ctx.AddExtension("SPV_EXT_demote_to_helper_invocation");
    }
    ctx.AddCapability(spv::Capability::DemoteToHelperInvocation);
    // This is not a block terminator. The block stays open, which is why EmitDiscardCond can still
    // branch to its merge label afterwards.
    ctx.OpDemoteToHelperInvocation();
}

} // namespace

// In a tessellation-control shader the barrier orders execution only, the
// form that stage's barrier takes; the patch's outputs are ordered with it.
void EmitBarrier(EmitContext& ctx) {
    const bool control = ctx.sw_stage == SwStage::TessellationControl;
    ctx.OpControlBarrier(Scope(ctx, spv::Scope::Workgroup),
                         Scope(ctx, control ? spv::Scope::Invocation : spv::Scope::Workgroup),
                         ctx.ConstU32(control ? 0u : AcquireReleaseWorkgroup));
}

void EmitWorkgroupMemoryBarrier(EmitContext& ctx) {
    MemoryBarrier(ctx, spv::Scope::Workgroup, AcquireReleaseAll);
}

void EmitDeviceMemoryBarrier(EmitContext& ctx) {
    MemoryBarrier(ctx, spv::Scope::Device, AcquireReleaseAll);
}

void EmitSubgroupBarrier(EmitContext& ctx) {
    // Narrower than the two barriers above: the semantics cover workgroup memory, not buffers or
    // images.
    MemoryBarrier(ctx, spv::Scope::Subgroup, AcquireReleaseWorkgroup);
}

// Demoted, a fragment stops writing but still takes part in derivatives and
// subgroup operations.
void EmitDiscard(EmitContext& ctx) {
    Demote(ctx);
}

void EmitDiscardCond(EmitContext& ctx, Id condition) {
    const Id merge = BeginSelection(ctx, condition);
    Demote(ctx);
    EndSelection(ctx, merge);
}

// The doubled name is the prefix Emit before the opcode name EmitVertex; EmitEmitPrimitive follows
// the same pattern.
void EmitEmitVertex(EmitContext& ctx) {
    ctx.OpEmitVertex();
}

void EmitEmitPrimitive(EmitContext& ctx) {
    ctx.OpEndPrimitive();
}

// The flags word says how many of the four values the format prints.
void EmitDebugPrint(EmitContext& ctx, IR::Inst* inst, Id format, Id arg0, Id arg1, Id arg2,
                    Id arg3) {
    const u32 count = inst->Flags<u32>();
    if (count > 4) {
        throw TranslationError(
            fmt::format("Debug print of {} values; at most 4 are passed", count));
    }
    const std::array<Id, 4> args{arg0, arg1, arg2, arg3};
    // Only the values that will be printed have to be present. With a count of 2, null ids for
    // arg2 and arg3 are accepted; with 0, the format is printed alone.
    for (u32 i = 0; i < count; ++i) {
        if (!args[i]) {
            throw TranslationError(fmt::format("Debug print value {} is not given", i));
        }
    }
    ctx.AddExtension("SPV_KHR_non_semantic_info");
    ctx.OpDebugPrintf(ctx.void_id, format, std::span<const Id>{args.data(), count});
}

Id EmitMemtime(EmitContext& ctx) {
    if (!ctx.profile.supports_shader_clock) {
        // Without a clock the time stands still at 1, so the difference of two reads is 0.
        return ctx.ConstU64(1);
    }
    ctx.AddExtension("SPV_KHR_shader_clock");
    ctx.AddCapability(spv::Capability::ShaderClockKHR);
    // Subgroup scope means that readings are comparable within one subgroup, not across the
    // device.
    return ctx.OpReadClockKHR(ctx.U64, Scope(ctx, spv::Scope::Subgroup));
}

} // namespace Shader::Backend::SPIRV
