// Lane identity and cross-lane operations on the host's subgroup. The
// guest's 64-lane waves were mapped onto host subgroups before emission; a
// ballot carries the low 64 lanes of the host's four-word ballot. Each
// emitter declares the capability its instruction needs.
#include "common/assert.h"
#include "common/log.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/exception.h"

namespace Shader::Backend::SPIRV {

namespace {

// Hands back the scope operand and declares the capability as a side effect, so an emitter that
// takes its scope from here cannot leave the capability out.
Id Subgroup(EmitContext& ctx, spv::Capability capability) {
    ctx.AddCapability(capability);
    return SubgroupScope(ctx);
}

// The mask's two words as the four-word ballot (low, high, 0, 0).
Id FourWordBallot(EmitContext& ctx, Id mask) {
    // Component 0 of the cast is the low half: a mask of 0x0000000500000001 gives the words (1, 5)
    // and the ballot (1, 5, 0, 0), which names lanes 0, 32 and 34.
    const Id words = ctx.OpBitcast(ctx.U32[2], mask);
    return ctx.OpCompositeConstruct(ctx.U32[4], ctx.OpCompositeExtract(ctx.U32[1], words, 0u),
                                    ctx.OpCompositeExtract(ctx.U32[1], words, 1u),
                                    ctx.u32_zero_value, ctx.u32_zero_value);
}

} // namespace

// Group instructions take their scope as the id of a constant, not as a literal, hence the 32-bit
// constant here.
Id SubgroupScope(EmitContext& ctx) {
    return ctx.ConstU32(static_cast<u32>(spv::Scope::Subgroup));
}

Id EmitLaneId(EmitContext& ctx) {
    // A null id means that no such input variable was declared; loading through it would give an
    // invalid module, so the shader is refused.
    if (!ctx.subgroup_local_invocation_id) {
        throw TranslationError("The lane id is read but the shader does not declare lane use");
    }
    ctx.AddCapability(spv::Capability::GroupNonUniform);
    return ctx.OpLoad(ctx.U32[1], ctx.subgroup_local_invocation_id);
}

void EmitWarpId(EmitContext&) {
    throw TranslationError("WarpId is left in the program by the passes");
}

Id EmitQuadBroadcast(EmitContext& ctx, Id value, Id index) {
    return ctx.OpGroupNonUniformQuadBroadcast(
        ctx.U32[1], Subgroup(ctx, spv::Capability::GroupNonUniformQuad), value, index);
}

Id EmitReadFirstLane(EmitContext& ctx, Id value) {
    return ctx.OpGroupNonUniformBroadcastFirst(
        ctx.U32[1], Subgroup(ctx, spv::Capability::GroupNonUniformBallot), value);
}

// Before SPIR-V 1.5 the lane must be a constant, and from 1.5 on the same for all invocations in
// the subgroup; a lane that varies between them needs EmitShuffle.
Id EmitReadLane(EmitContext& ctx, Id value, Id lane) {
    return ctx.OpGroupNonUniformBroadcast(
        ctx.U32[1], Subgroup(ctx, spv::Capability::GroupNonUniformBallot), value, lane);
}

// Each lane may name a different source lane. The result is undefined where the index names an
// inactive lane or one past the subgroup.
Id EmitShuffle(EmitContext& ctx, Id value, Id index) {
    return ctx.OpGroupNonUniformShuffle(
        ctx.U32[1], Subgroup(ctx, spv::Capability::GroupNonUniformShuffle), value, index);
}

// Each lane reads from its own id XOR the mask: a mask of 1 swaps lanes 0 and 1, 2 and 3, and so
// on.
Id EmitShuffleXor(EmitContext& ctx, Id value, Id mask) {
    return ctx.OpGroupNonUniformShuffleXor(
        ctx.U32[1], Subgroup(ctx, spv::Capability::GroupNonUniformShuffle), value, mask);
}

// Reads of written lanes were resolved before emission; what is left reads
// as 0, which is worth a line.
Id EmitWriteLane(EmitContext& ctx) {
    // The flag lives in the context, so several leftovers in one shader log once while each still
    // yields the zero constant.
    if (!ctx.write_lane_reported) {
        ctx.write_lane_reported = true;
        LOG_WARNING(Render_Recompiler, "Shader {:#x} keeps a WriteLane, whose result reads as 0",
                    ctx.info.pgm_hash);
    }
    return ctx.u32_zero_value;
}

Id EmitBallot(EmitContext& ctx, Id predicate) {
    const Id ballot = ctx.OpGroupNonUniformBallot(
        ctx.U32[4], Subgroup(ctx, spv::Capability::GroupNonUniformBallot), predicate);
    // Inactive lanes have a 0 bit in the ballot. The shuffle keeps its words 0 and 1, so the bits
    // of lanes 64 and up are dropped.
    return ctx.OpBitcast(ctx.U64, ctx.OpVectorShuffle(ctx.U32[2], ballot, ballot, 0u, 1u));
}

// The lowest lane set in the mask. SPIR-V leaves the result undefined for a mask without a set
// bit, so test for that beforehand.
Id EmitBallotFindLsb(EmitContext& ctx, Id mask) {
    return ctx.OpGroupNonUniformBallotFindLSB(ctx.U32[1],
                                              Subgroup(ctx, spv::Capability::GroupNonUniformBallot),
                                              FourWordBallot(ctx, mask));
}

// True in a lane whose own bit is set. Lanes from 64 up look at the two zero words and get false.
Id EmitInverseBallot(EmitContext& ctx, Id mask) {
    return ctx.OpGroupNonUniformInverseBallot(ctx.U1[1],
                                              Subgroup(ctx, spv::Capability::GroupNonUniformBallot),
                                              FourWordBallot(ctx, mask));
}

Id EmitGroupAny(EmitContext& ctx, Id predicate) {
    return ctx.OpGroupNonUniformAny(ctx.U1[1], Subgroup(ctx, spv::Capability::GroupNonUniformVote),
                                    predicate);
}

} // namespace Shader::Backend::SPIRV
