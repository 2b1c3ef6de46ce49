// Packed 16-bit arithmetic, each half computed in 32 bits, and the
// mixed-precision multiply-adds.
#include "shader_recompiler/frontend/translate/translate.h"

namespace Shader::Gcn {

namespace {

using IntOp = IR::U32U64 (IR::IREmitter::*)(const IR::U32U64&, const IR::U32U64&);
using MinMaxOp = IR::U32 (IR::IREmitter::*)(const IR::U32&, const IR::U32&);
using FloatOp = IR::F32F64 (IR::IREmitter::*)(const IR::F32F64&, const IR::F32F64&);

// The operation applied to the low halves, then to the high halves.
template <bool is_signed, typename Op>
void PackedInteger(Translator& translator, const GcnInst& inst, Op op) {
    // is_signed sets how the halves are widened and has to match between these reads and the write
    // at the end. Both halves of both sources are read before the destination changes, as it may
    // be one of them.
    const auto [a_lo, a_hi] = translator.GetSrcPk<IR::U32, is_signed>(inst.src[0]);
    const auto [b_lo, b_hi] = translator.GetSrcPk<IR::U32, is_signed>(inst.src[1]);
    // Separate operations keep a carry out of the high half: for 0x0001FFFF + 0x00010001 the low
    // sum 0x10000 has low bits 0 and the high sum is 2, where a single 32-bit addition would make
    // the high half 3.
    const IR::U32 lo = op(a_lo, b_lo);
    const IR::U32 hi = op(a_hi, b_hi);
    translator.SetDstPk<IR::U32, is_signed>(inst.dst[0], {lo, hi});
}

} // namespace

// The lambdas fit the differently typed IR members to one two-operand shape per half. As in the
// other Emit functions, an opcode outside the switch returns false with nothing emitted.
bool Translator::EmitVectorPacked(const GcnInst& inst) {
    const auto arithmetic = [&](IntOp op) {
        // op is captured by value because the returned lambda outlives the parameter; a reference
        // to it would dangle. The cast narrows the either-width result to U32, which PackedInteger
        // needs.
        return [this, op](const IR::U32& a, const IR::U32& b) { return IR::U32{(ir.*op)(a, b)}; };
    };
    const auto unsigned_op = [&](IntOp op) { PackedInteger<false>(*this, inst, arithmetic(op)); };
    const auto signed_op = [&](IntOp op) { PackedInteger<true>(*this, inst, arithmetic(op)); };
    const auto minmax = [&](MinMaxOp op) {
        PackedInteger<false>(*this, inst,
                             [&](const IR::U32& a, const IR::U32& b) { return (ir.*op)(a, b); });
    };
    const auto shift = [&](IR::Opcode op) {
        // Count from src[0], value from src[1]; the hardware reads four
        // bits of each count.
        PackedInteger<false>(*this, inst, [&](const IR::U32& count, const IR::U32& value) {
            // The operands arrive count first and are turned round here, since the IR shift takes
            // the value first. A count of 17 shifts by 1. The halves are widened with zeros, so a
            // right shift fills with zeros.
            return ir.Inst<IR::U32>(op, value, ir.BitwiseAnd(count, ir.Imm32(15u)));
        });
    };
    // PackedInteger handles U32 halves only, so the float forms read and write their pairs as F32
    // here.
    const auto floating = [&](FloatOp op) {
        const auto [a_lo, a_hi] = GetSrcPk<IR::F32>(inst.src[0]);
        const auto [b_lo, b_hi] = GetSrcPk<IR::F32>(inst.src[1]);
        const IR::F32 lo{(ir.*op)(a_lo, b_lo)};
        const IR::F32 hi{(ir.*op)(a_hi, b_hi)};
        SetDstPk<IR::F32>(inst.dst[0], {lo, hi});
    };
    switch (inst.opcode) {
    case Opcode::V_PK_ADD_U16:
        unsigned_op(&IR::IREmitter::IAdd);
        break;
    case Opcode::V_PK_SUB_U16:
        unsigned_op(&IR::IREmitter::ISub);
        break;
    case Opcode::V_PK_ADD_I16:
        signed_op(&IR::IREmitter::IAdd);
        break;
    case Opcode::V_PK_SUB_I16:
        signed_op(&IR::IREmitter::ISub);
        break;
    case Opcode::V_PK_MUL_LO_U16:
        unsigned_op(&IR::IREmitter::IMul);
        break;
    case Opcode::V_PK_MAX_U16:
        minmax(&IR::IREmitter::UMax);
        break;
    case Opcode::V_PK_MIN_U16:
        minmax(&IR::IREmitter::UMin);
        break;
    case Opcode::V_PK_LSHLREV_B16:
        shift(IR::Opcode::ShiftLeftLogical32);
        break;
    case Opcode::V_PK_LSHRREV_B16:
        shift(IR::Opcode::ShiftRightLogical32);
        break;
    case Opcode::V_PK_MAD_U16: {
        const auto [a_lo, a_hi] = GetSrcPk(inst.src[0]);
        const auto [b_lo, b_hi] = GetSrcPk(inst.src[1]);
        const auto [c_lo, c_hi] = GetSrcPk(inst.src[2]);
        // 32 bits hold the largest case, 0xFFFF * 0xFFFF + 0xFFFF = 0xFFFF0000, so nothing is lost
        // before the write to 16 bits.
        const IR::U32 lo = ir.IAdd(ir.IMul(a_lo, b_lo), c_lo);
        const IR::U32 hi = ir.IAdd(ir.IMul(a_hi, b_hi), c_hi);
        SetDstPk(inst.dst[0], std::pair{lo, hi});
        break;
    }
    case Opcode::V_PK_ADD_F16:
        floating(&IR::IREmitter::FPAdd);
        break;
    case Opcode::V_PK_MUL_F16:
        floating(&IR::IREmitter::FPMul);
        break;
    case Opcode::V_PK_MIN_F16:
        floating(&IR::IREmitter::FPMin);
        break;
    case Opcode::V_PK_MAX_F16:
        floating(&IR::IREmitter::FPMax);
        break;
    case Opcode::V_PK_FMA_F16: {
        const auto [a_lo, a_hi] = GetSrcPk<IR::F32>(inst.src[0]);
        const auto [b_lo, b_hi] = GetSrcPk<IR::F32>(inst.src[1]);
        const auto [c_lo, c_hi] = GetSrcPk<IR::F32>(inst.src[2]);
        // One fused operation per half, unlike the separate multiply and add of V_MAD_MIX.
        const IR::F32 lo{ir.FPFma(a_lo, b_lo, c_lo)};
        const IR::F32 hi{ir.FPFma(a_hi, b_hi, c_hi)};
        SetDstPk<IR::F32>(inst.dst[0], {lo, hi});
        break;
    }
    case Opcode::V_MAD_MIX_F32:
    case Opcode::V_MAD_MIXLO_F16:
    case Opcode::V_MAD_MIXHI_F16:
        // The distance from V_MAD_MIX_F32 becomes half, 0, 1 or 2. This relies on the enum listing
        // the three opcodes next to each other in this order.
        V_MAD_MIX(static_cast<u32>(inst.opcode) - static_cast<u32>(Opcode::V_MAD_MIX_F32), inst);
        break;
    default:
        return false;
    }
    return true;
}

// half: 0 for the 32-bit result, 1 for the low half, 2 for the high half.
void Translator::V_MAD_MIX(u32 half, const GcnInst& inst) {
    // Every source arrives as F32, whatever width it was read at, so the arithmetic below is the
    // same for all three opcodes.
    const IR::F32 a = GetSrcMix(inst.src[0]);
    const IR::F32 b = GetSrcMix(inst.src[1]);
    const IR::F32 c = GetSrcMix(inst.src[2]);
    // A separate multiply and add, not a fused one.
    const IR::F32 result = ir.FPAdd(ir.FPMul(a, b), c);
    if (half == 0) return SetDst(inst.dst[0], result);
    // The 16-bit forms convert natively whatever the profile says.
    const IR::F16 narrow{ir.FPConvert(16, result)};
    // The cast keeps the bit pattern of the half, and the widening makes it the 32-bit operand
    // that the insert takes: 1.0 becomes 0x3C00.
    const IR::U32 bits{ir.UConvert(32, ir.BitCast<IR::U16, IR::F16>(narrow))};
    // The 16-bit forms replace one half and keep the other, so the old destination is an input
    // too. With 0xAAAABBBB in it, writing 1.0 gives 0xAAAA3C00 for half 1 and 0x3C00BBBB for half
    // 2.
    const IR::U32 old = GetSrc(inst.dst[0]);
    const IR::U32 offset = ir.Imm32(half == 1 ? 0u : 16u);
    SetDst(inst.dst[0], IR::U32{ir.BitFieldInsert(old, bits, offset, ir.Imm32(16u))});
}

} // namespace Shader::Gcn
