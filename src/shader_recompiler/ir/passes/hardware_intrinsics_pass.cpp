/*
 * Rewrites guest instructions that the host lacks into plain IR and corrects the rounding of
 * interpolated integers. The lowering walks the blocks once and switches on the opcode: lane
 * counts, class tests and the packed ancillary input each get a replacement emitted just ahead of
 * the instruction, whose uses then move to it. The second pass is independent and only swaps the
 * operand of floors, truncations and integer conversions. Patterns that need a constant and lack
 * one refuse the shader.
 */
#include <atomic>
#include <bit>
#include <cstdio>
#include <vector>

#include "common/log.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/passes/ir_passes.h"

namespace Shader::Optimization {

using IR::Block;
using IR::Inst;
using IR::Opcode;
using IR::Value;

namespace {

// With the sign bit cleared, binary32 patterns sort by class as unsigned integers: zero,
// subnormals below SmallestNormal, normals below Infinity, Infinity itself, then NaNs, the quiet
// ones from Infinity | QuietBit up.
constexpr u32 SignBit = 0x80000000u;
constexpr u32 Infinity = 0x7F800000u;
constexpr u32 QuietBit = 0x00400000u;
constexpr u32 SmallestNormal = 0x00800000u;

// Emits in front of inst, so that the new values are defined before the uses they are about to
// take over.
IR::IREmitter EmitterBefore(Inst& inst) {
    return IR::IREmitter{*inst.GetParent(), Block::InstructionList::s_iterator_to(inst)};
}

// Counts the bits of argument 0 that belong to lanes below the current one, then adds argument 1.
// In lane 3 with bits 0b1011 the mask is 0b0111, so two bits remain and an addend of 5 gives 7. An
// immediate true in argument 2 selects word 1 of the lane mask, for lanes 32 to 63.
void LowerMaskedBitCount(Inst& inst) {
    IR::IREmitter ir = EmitterBefore(inst);
    const u32 half = inst.Arg(2).IsImmediate() && inst.Arg(2).U1() ? 1 : 0;
    const IR::U32 below = ir.GetAttributeU32(IR::Attribute::SubgroupLtMask, half);
    inst.ReplaceUsesWith(
        ir.IAdd(ir.BitCount(ir.BitwiseAnd(IR::U32{inst.Arg(0)}, below)), IR::U32{inst.Arg(1)}));
}

// The general test: each class bit of the mask as a range of the value's
// bits, sign-symmetric pairs on the magnitude alone.
IR::U1 ClassTest(IR::IREmitter& ir, const IR::F32& value, u32 mask) {
    const IR::U32 bits = ir.BitCast<IR::U32, IR::F32>(value);
    const IR::U32 magnitude{ir.BitwiseAnd(bits, ir.Imm32(~SignBit))};
    // The comparison is unsigned, so it tests the sign bit alone and counts -0.0 as negative,
    // which a float comparison with zero would not.
    const IR::U1 negative = ir.IGreaterThanEqual(bits, ir.Imm32(SignBit), false);
    const auto below = [&](u32 limit) { return ir.ILessThan(magnitude, ir.Imm32(limit), false); };
    const auto at_least = [&](u32 limit) {
        return ir.IGreaterThanEqual(magnitude, ir.Imm32(limit), false);
    };
    std::vector<IR::U1> terms;
    const auto has = [&](u32 bit) { return (mask >> bit & 1) != 0; };
    // Bit 0 is the signaling NaN and bit 1 the quiet one. Together they need one comparison; a
    // signaling NaN alone lies between 0x7F800001 and 0x7FBFFFFF.
    if (has(0) && has(1)) {
        terms.push_back(ir.IGreaterThan(magnitude, ir.Imm32(Infinity), false));
    } else if (has(1)) {
        terms.push_back(at_least(Infinity | QuietBit));
    } else if (has(0)) {
        terms.push_back(ir.LogicalAnd(ir.IGreaterThan(magnitude, ir.Imm32(Infinity), false),
                                      below(Infinity | QuietBit)));
    }
    // Negative class bit, positive class bit, the magnitude's range.
    struct Pair {
        u32 negative_bit;
        u32 positive_bit;
        IR::U1 range;
    };
    const Pair pairs[] = {
        {2, 9, ir.IEqual(magnitude, ir.Imm32(Infinity))},
        {3, 8, ir.LogicalAnd(at_least(SmallestNormal), below(Infinity))},
        {4, 7, ir.LogicalAnd(ir.INotEqual(magnitude, ir.Imm32(0u)), below(SmallestNormal))},
        {5, 6, ir.IEqual(magnitude, ir.Imm32(0u))},
    };
    // Mask 0x060 asks for both zeros and adds just the range test, while 0x040 asks for +0.0 alone
    // and also requires a clear sign bit.
    for (const Pair& pair : pairs) {
        if (has(pair.negative_bit) && has(pair.positive_bit)) {
            terms.push_back(pair.range);
        } else if (has(pair.negative_bit)) {
            terms.push_back(ir.LogicalAnd(negative, pair.range));
        } else if (has(pair.positive_bit)) {
            terms.push_back(ir.LogicalAnd(ir.LogicalNot(negative), pair.range));
        }
    }
    // A mask without class bits matches no value; this also keeps front() off an empty vector.
    if (terms.empty()) return ir.Imm1(false);
    IR::U1 result = terms.front();
    for (std::size_t i = 1; i < terms.size(); ++i) {
        result = ir.LogicalOr(result, terms[i]);
    }
    return result;
}

void LowerClassTest(Inst& inst) {
    const Value mask = inst.Arg(1);
    // The terms are chosen during translation, so the mask has to be known by then.
    if (!mask.IsImmediate()) Gcn::Refuse("Unable to resolve compare operation");
    const u32 classes = mask.U32() & 0x3FF;
    IR::IREmitter ir = EmitterBefore(inst);
    const IR::F32 value{inst.Arg(0)};
    // 0x003 is both NaN bits, 0x204 both infinities (bits 2 and 9), and 0x1F8 the six finite
    // classes (bits 3 to 8), which is whatever is neither NaN nor infinite.
    if (classes == 0x003) {
        inst.ReplaceUsesWith(ir.FPIsNan(value));
        return;
    }
    if (classes == 0x204) {
        inst.ReplaceUsesWith(ir.FPIsInf(value));
        return;
    }
    if (classes == 0x1F8) {
        inst.ReplaceUsesWith(ir.LogicalNot(ir.LogicalOr(ir.FPIsNan(value), ir.FPIsInf(value))));
        return;
    }
    inst.ReplaceUsesWith(ClassTest(ir, value, classes));
}

// The ancillary VGPR packs the sample index in bits 8-11 and the render
// target index in bits 16-26; nothing else of it is supported.
void LowerAncillary(Inst& ancillary) {
    // Gathered first, because rewriting the extracts while walking the use list could change that
    // list.
    std::vector<Inst*> extracts;
    for (const IR::Use& use : ancillary.Uses()) {
        // Operand 0 is the value being extracted from; a use as offset or width is not a field
        // read.
        if (use.user->GetOpcode() == Opcode::BitFieldUExtract && use.operand == 0) {
            extracts.push_back(use.user);
        }
    }
    for (Inst* extract : extracts) {
        const Value offset_value = extract->Arg(1);
        const Value count_value = extract->Arg(2);
        if (!offset_value.IsImmediate() || !count_value.IsImmediate()) {
            Gcn::Refuse("Unhandled bitfield extract from ancillary VGPR with a variable field");
        }
        const u32 offset = offset_value.U32();
        const u32 count = count_value.U32();
        IR::IREmitter ir = EmitterBefore(*extract);
        const auto field = [&](IR::Attribute attribute, u32 first, u32 bits) {
            const IR::U32 value = ir.GetAttributeU32(attribute);
            // The attribute arrives already unpacked, so a whole field is the attribute itself and
            // a partial one is extracted relative to the field's start: offset 9 with 2 bits
            // becomes offset 1 of the sample index.
            if (offset == first && count == bits) return value;
            return ir.BitFieldExtract(value, ir.Imm32(offset - first), ir.Imm32(count), false);
        };
        if (offset >= 8 && offset + count <= 12) {
            extract->ReplaceUsesWith(field(IR::Attribute::SampleIndex, 8, 4));
        } else if (offset >= 16 && offset + count <= 27) {
            extract->ReplaceUsesWith(field(IR::Attribute::RenderTargetIndex, 16, 11));
        } else {
            Gcn::Refuse("Unhandled bitfield extract from ancillary VGPR offset={}, bits={}", offset,
                        count);
        }
    }
    // Whatever still reads the packed word, other than through those extracts, sees zero.
    ancillary.ReplaceUsesWith(Value{0u});
}

bool IsAncillary(const Inst& inst) {
    return inst.GetOpcode() == Opcode::GetAttributeU32 &&
           inst.Arg(0).Attribute() == IR::Attribute::PackedAncillary;
}

} // namespace

void LowerHardwareIntrinsics(IR::Program& program, const Profile& profile) {
    bool counted = false;
    for (Block* block : program.blocks) {
        for (Inst& inst : *block) {
            switch (inst.GetOpcode()) {
            case Opcode::MaskedBitCount32:
                LowerMaskedBitCount(inst);
                counted = true;
                break;
            case Opcode::FPCmpClass32:
                LowerClassTest(inst);
                break;
            default:
                if (IsAncillary(inst)) LowerAncillary(inst);
                break;
            }
        }
    }
    // Outside compute groups no one knows which host lanes make up a guest
    // wave: the count runs over the host subgroup alone.
    static std::atomic_flag noticed = ATOMIC_FLAG_INIT;
    // test_and_set comes last so that only a shader meeting the other conditions uses up the
    // single warning of the process.
    if (counted && program.info.stage != HwStage::Cs && profile.subgroup_size < 64 &&
        !noticed.test_and_set()) {
        LOG_WARNING(Render_Recompiler,
                    "Lane counts of {} shaders run over the host's {}-lane subgroup, not the "
                    "guest's 64-lane wave",
                    program.info.stage, profile.subgroup_size);
    }
}

namespace {

constexpr u32 NudgeUp = 0x3F800080u; // 1 + 2^-16
constexpr f32 NudgeStep = 1.0f / 65536.0f;

bool IsInterpolatedParam(const Value& value) {
    if (!value.IsInst() || value.Inst()->GetOpcode() != Opcode::GetAttribute) return false;
    const auto attribute = static_cast<u32>(value.Inst()->Arg(0).Attribute());
    const auto first = static_cast<u32>(IR::Attribute::Param0);
    return attribute >= first && attribute < first + 32;
}

} // namespace

// Interpolation can leave an integer slightly short, such as 2.9999998 for 3, and truncation would
// then yield 2. Scaled by 1 + 2^-16 it becomes about 3.00005 and yields 3. A floor adds 2^-16 of
// the magnitude instead: scaling would push -3.0 below itself and give -4. The shift grows with
// the value; at 256 it is 1/256.
void InterpolatedIntegerPass(IR::Program& program) {
    u32 rewrites = 0;
    for (Block* block : program.blocks) {
        for (Inst& inst : *block) {
            const Opcode op = inst.GetOpcode();
            const bool floor = op == Opcode::FPFloor32;
            if (!floor && op != Opcode::FPTrunc32 && op != Opcode::ConvertS32F32 &&
                op != Opcode::ConvertU32F32) {
                continue;
            }
            // Only a direct read of a parameter counts, so a conversion fed by a truncation is not
            // nudged a second time.
            if (!IsInterpolatedParam(inst.Arg(0))) continue;
            IR::IREmitter ir = EmitterBefore(inst);
            const IR::F32 value{inst.Arg(0)};
            // Towards +infinity for a floor, away from zero for a
            // truncation, so that an integer stays itself.
            const IR::F32 nudged =
                floor ? IR::F32{ir.FPFma(ir.FPAbs(value), ir.Imm32(NudgeStep), value)}
                      : IR::F32{ir.FPMul(value, ir.Imm32(std::bit_cast<f32>(NudgeUp)))};
            // Only this operand changes; other users of the parameter keep the exact value.
            inst.SetArg(0, nudged);
            ++rewrites;
        }
    }
    if (rewrites == 0) return;
    static std::atomic<u32> shaders{0};
    // Only the first 32 shaders with a rewrite are reported.
    if (shaders.fetch_add(1, std::memory_order_relaxed) < 32) {
        std::printf("Shader: interpolated integer fix, %u truncations in %016llx\n", rewrites,
                    static_cast<unsigned long long>(program.info.pgm_hash));
        std::fflush(stdout);
    }
}

} // namespace Shader::Optimization
