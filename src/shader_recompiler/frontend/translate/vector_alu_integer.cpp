// Vector integer arithmetic with its carries, and the shifts. Integer
// results are stored as they are: clamp and output scale act on floats
// only.
#include <utility>

#include "shader_recompiler/frontend/translate/translate.h"

namespace Shader::Gcn {

namespace {

using Binary = IR::U32 (IR::IREmitter::*)(const IR::U32&, const IR::U32&);
using Ternary = IR::U32 (IR::IREmitter::*)(const IR::U32&, const IR::U32&, const IR::U32&);

} // namespace

// Operations that only map sources to one result are emitted here through member pointers or
// inline; those with a carry, a reversed form or a choice of signedness go to methods of their
// own. An unlisted opcode returns false before anything is emitted.
bool Translator::EmitVectorInteger(const GcnInst& inst) {
    const auto binary = [&](Binary op) {
        const IR::U32 a = GetSrc(inst.src[0]);
        const IR::U32 b = GetSrc(inst.src[1]);
        SetDst(inst.dst[0], (ir.*op)(a, b));
    };
    const auto ternary = [&](Ternary op) {
        const IR::U32 a = GetSrc(inst.src[0]);
        const IR::U32 b = GetSrc(inst.src[1]);
        const IR::U32 c = GetSrc(inst.src[2]);
        SetDst(inst.dst[0], (ir.*op)(a, b, c));
    };
    switch (inst.opcode) {
    case Opcode::V_ADD_I32:
        V_ADD_I32(inst);
        break;
    case Opcode::V_SUB_I32:
        V_SUB_I32(false, inst);
        break;
    case Opcode::V_SUBREV_I32:
        V_SUB_I32(true, inst);
        break;
    case Opcode::V_ADDC_U32:
        V_ADDC_U32(inst);
        break;
    case Opcode::V_SUBB_U32:
        V_SUBB_U32(false, inst);
        break;
    case Opcode::V_SUBBREV_U32:
        V_SUBB_U32(true, inst);
        break;
    case Opcode::V_MUL_I32_I24:
        V_MUL_I32_I24(true, false, inst);
        break;
    case Opcode::V_MUL_U32_U24:
        V_MUL_I32_I24(false, false, inst);
        break;
    case Opcode::V_MAD_I32_I24:
        V_MUL_I32_I24(true, true, inst);
        break;
    case Opcode::V_MAD_U32_U24:
        V_MUL_I32_I24(false, true, inst);
        break;
    // The low 32 bits of a product are the same for signed and unsigned factors, so one multiply
    // serves both: 0xFFFFFFFF * 2 ends in 0xFFFFFFFE, which is also -1 * 2 = -2.
    case Opcode::V_MUL_LO_U32:
    case Opcode::V_MUL_LO_I32: {
        const IR::U32 a = GetSrc(inst.src[0]);
        const IR::U32 b = GetSrc(inst.src[1]);
        SetDst(inst.dst[0], ir.IMul(a, b));
        break;
    }
    // The high half does depend on the sign: for 0xFFFFFFFF * 2 it is 1 unsigned, but 0xFFFFFFFF
    // signed, the upper part of -2.
    case Opcode::V_MUL_HI_U32:
    case Opcode::V_MUL_HI_I32: {
        const IR::U32 a = GetSrc(inst.src[0]);
        const IR::U32 b = GetSrc(inst.src[1]);
        SetDst(inst.dst[0], ir.IMulHi(a, b, inst.opcode == Opcode::V_MUL_HI_I32));
        break;
    }
    case Opcode::V_MIN_I32:
        binary(&IR::IREmitter::SMin);
        break;
    case Opcode::V_MAX_I32:
        binary(&IR::IREmitter::SMax);
        break;
    case Opcode::V_MIN_U32:
        binary(&IR::IREmitter::UMin);
        break;
    case Opcode::V_MAX_U32:
        binary(&IR::IREmitter::UMax);
        break;
    case Opcode::V_MIN3_I32:
        ternary(&IR::IREmitter::SMinTri);
        break;
    case Opcode::V_MIN3_U32:
        ternary(&IR::IREmitter::UMinTri);
        break;
    case Opcode::V_MAX3_I32:
        ternary(&IR::IREmitter::SMaxTri);
        break;
    case Opcode::V_MAX3_U32:
        ternary(&IR::IREmitter::UMaxTri);
        break;
    case Opcode::V_MED3_I32:
        ternary(&IR::IREmitter::SMedTri);
        break;
    case Opcode::V_MED3_U32:
        ternary(&IR::IREmitter::UMedTri);
        break;
    case Opcode::V_ADD3_U32: {
        const IR::U32 a = GetSrc(inst.src[0]);
        const IR::U32 b = GetSrc(inst.src[1]);
        const IR::U32 c = GetSrc(inst.src[2]);
        // The sum wraps at 32 bits and no carry is written, so the grouping of the two additions
        // doesn't change the result.
        SetDst(inst.dst[0], ir.IAdd(a, ir.IAdd(b, c)));
        break;
    }
    case Opcode::V_ADD_LSHL_U32: {
        const IR::U32 a = GetSrc(inst.src[0]);
        const IR::U32 b = GetSrc(inst.src[1]);
        const IR::U32 c = GetSrc(inst.src[2]);
        // The sum wraps to 32 bits before the shift, and only the low five bits of c count: a = 1,
        // b = 2, c = 33 gives 3 << 1 = 6.
        const IR::U32 sum = ir.IAdd(a, b);
        SetDst(inst.dst[0], ir.ShiftLeftLogical(sum, ir.BitwiseAnd(c, ir.Imm32(31u))));
        break;
    }
    case Opcode::V_LSHL_ADD_U32: {
        const IR::U32 a = GetSrc(inst.src[0]);
        const IR::U32 b = GetSrc(inst.src[1]);
        const IR::U32 c = GetSrc(inst.src[2]);
        // Here the shift comes first and the mask applies to b, while c is added whole: a = 1, b =
        // 2, c = 3 gives 4 + 3 = 7.
        const IR::U32 shifted = ir.ShiftLeftLogical(a, ir.BitwiseAnd(b, ir.Imm32(31u)));
        SetDst(inst.dst[0], ir.IAdd(shifted, c));
        break;
    }
    case Opcode::V_BCNT_U32_B32: {
        const IR::U32 a = GetSrc(inst.src[0]);
        const IR::U32 b = GetSrc(inst.src[1]);
        // b is a running total, which lets a shader chain counts over several words: a = 0xF0 and
        // b = 10 give 14.
        SetDst(inst.dst[0], ir.IAdd(ir.BitCount(a), b));
        break;
    }
    // The two forms chain to count the mask bits below the current lane, the LO result going in as
    // b of HI. With a mask of all ones, lane 40 gets 32 from LO and 8 more from HI.
    case Opcode::V_MBCNT_LO_U32_B32:
    case Opcode::V_MBCNT_HI_U32_B32: {
        const IR::U32 a = GetSrc(inst.src[0]);
        const IR::U32 b = GetSrc(inst.src[1]);
        SetDst(inst.dst[0], ir.MaskedBitCount(a, b, inst.opcode == Opcode::V_MBCNT_HI_U32_B32));
        break;
    }
    case Opcode::V_SAD_U32:
        V_SAD_U32(inst);
        break;
    case Opcode::V_MAD_U64_U32:
        V_MAD_U64_U32(inst);
        break;
    // The bool given to V_SHIFT_B32 is the operand order: false for value then count, true for the
    // REV forms.
    case Opcode::V_LSHR_B32:
        V_SHIFT_B32(IR::Opcode::ShiftRightLogical32, false, inst);
        break;
    case Opcode::V_ASHR_I32:
        V_SHIFT_B32(IR::Opcode::ShiftRightArithmetic32, false, inst);
        break;
    case Opcode::V_LSHL_B32:
        V_SHIFT_B32(IR::Opcode::ShiftLeftLogical32, false, inst);
        break;
    case Opcode::V_LSHRREV_B32:
        V_SHIFT_B32(IR::Opcode::ShiftRightLogical32, true, inst);
        break;
    case Opcode::V_ASHRREV_I32:
        V_SHIFT_B32(IR::Opcode::ShiftRightArithmetic32, true, inst);
        break;
    case Opcode::V_LSHLREV_B32:
        V_SHIFT_B32(IR::Opcode::ShiftLeftLogical32, true, inst);
        break;
    case Opcode::V_LSHL_B64:
        V_SHIFT_B64(IR::Opcode::ShiftLeftLogical64, inst);
        break;
    case Opcode::V_LSHR_B64:
        V_SHIFT_B64(IR::Opcode::ShiftRightLogical64, inst);
        break;
    case Opcode::V_ASHR_I64:
        V_SHIFT_B64(IR::Opcode::ShiftRightArithmetic64, inst);
        break;
    // The bool given to V_SHIFT_B16 is signedness, not operand order as in V_SHIFT_B32. All three
    // 16-bit forms take the count first.
    case Opcode::V_LSHRREV_B16:
        V_SHIFT_B16(IR::Opcode::ShiftRightLogical32, false, inst);
        break;
    case Opcode::V_LSHLREV_B16:
        V_SHIFT_B16(IR::Opcode::ShiftLeftLogical32, false, inst);
        break;
    case Opcode::V_ASHRREV_I16:
        V_SHIFT_B16(IR::Opcode::ShiftRightArithmetic32, true, inst);
        break;
    default:
        return false;
    }
    return true;
}

// Gives this lane's carry or borrow as 0 or 1, ready for arithmetic. With a third source the bit
// comes from that 64-bit lane mask, otherwise from VCC. Callers read it before SetCarryOut, which
// may replace the same mask.
IR::U32 Translator::GetCarryIn(const GcnInst& inst) {
    const IR::U1 carry =
        inst.src_count == 3 ? ir.InverseBallot(GetSrc64(inst.src[2])) : ir.GetVccLanes();
    return IR::U32{ir.Select(carry, ir.Imm32(1u), ir.Imm32(0u))};
}

void Translator::SetCarryOut(const GcnInst& inst, const IR::U1& carry) {
    // With a second destination, Ballot gathers the lanes' bits into one 64-bit mask for that
    // scalar pair, and VCC is left alone.
    if (inst.dst_count == 2) return SetDst64(inst.dst[1], ir.Ballot(carry));
    // Most carries into VCC are overwritten unread: the mask is made only
    // when something reads it.
    ir.SetVccLanes(carry);
}

void Translator::V_ADD_I32(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.src[0]);
    const IR::U32 b = GetSrc(inst.src[1]);
    const IR::U32 d = ir.IAdd(a, b);
    SetDst(inst.dst[0], d);
    // An unsigned sum wrapped exactly when it is below an addend: 0xFFFFFFFF + 2 gives 1, which is
    // less than a, while 5 + 0 gives 5 and no carry. The compare must be unsigned in spite of the
    // opcode's I32, and it uses a as read, since the destination may be the same register.
    SetCarryOut(inst, ir.ILessThan(d, a, false));
}

void Translator::V_SUB_I32(bool reverse, const GcnInst& inst) {
    IR::U32 a = GetSrc(inst.src[0]);
    IR::U32 b = GetSrc(inst.src[1]);
    // The swap comes before both the difference and the borrow test, so the two agree on which
    // operand is subtracted.
    if (reverse) std::swap(a, b);
    SetDst(inst.dst[0], ir.ISub(a, b));
    // A borrow occurs exactly when the subtrahend is the larger as unsigned: 3 - 5 stores
    // 0xFFFFFFFE and borrows, 5 - 5 doesn't.
    SetCarryOut(inst, ir.IGreaterThan(b, a, false));
}

void Translator::V_ADDC_U32(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.src[0]);
    const IR::U32 b = GetSrc(inst.src[1]);
    const IR::U32 carry = GetCarryIn(inst);
    const IR::U32 t = ir.IAdd(a, b);
    const IR::U32 d = ir.IAdd(t, carry);
    SetDst(inst.dst[0], d);
    // Each addition is tested by itself, because comparing d with a alone misses a case: with both
    // sources 0xFFFFFFFF and a carry of 1, d is 0xFFFFFFFF again, not below a, yet t = 0xFFFFFFFE
    // is. Both tests never hold together: a wrapped t is at most 0xFFFFFFFE, so adding 1 can't
    // wrap it again.
    const IR::U1 first = ir.ILessThan(t, a, false);
    const IR::U1 second = ir.ILessThan(d, t, false);
    SetCarryOut(inst, ir.LogicalOr(first, second));
}

void Translator::V_SUBB_U32(bool reverse, const GcnInst& inst) {
    IR::U32 a = GetSrc(inst.src[0]);
    IR::U32 b = GetSrc(inst.src[1]);
    const IR::U32 borrow = GetCarryIn(inst);
    // Only the operands trade places; the borrow is subtracted in either form.
    if (reverse) std::swap(a, b);
    const IR::U32 t = ir.ISub(a, b);
    const IR::U32 d = ir.ISub(t, borrow);
    SetDst(inst.dst[0], d);
    const IR::U1 first = ir.IGreaterThan(b, a, false);
    // Catches a borrow that only the incoming one causes: 5 - 5 with a borrow of 1 has t = 0, and
    // 1 > 0 holds while b > a doesn't. If b > a, t is at least 1 and this test fails, so at most
    // one borrow leaves.
    const IR::U1 second = ir.IGreaterThan(borrow, t, false);
    SetCarryOut(inst, ir.LogicalOr(first, second));
}

void Translator::V_MUL_I32_I24(bool is_signed, bool accumulate, const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.src[0]);
    const IR::U32 b = GetSrc(inst.src[1]);
    // Bits 24 to 31 of each factor are ignored. The signed form extends from bit 23, so 0x00FFFFFF
    // is -1 there and 16777215 in the unsigned form.
    const IR::U32 a24 = ir.BitFieldExtract(a, ir.Imm32(0u), ir.Imm32(24u), is_signed);
    const IR::U32 b24 = ir.BitFieldExtract(b, ir.Imm32(0u), ir.Imm32(24u), is_signed);
    IR::U32 result = ir.IMul(a24, b24);
    // The third source is read only for the MAD forms, as the MUL forms have two. The addend keeps
    // all its 32 bits.
    if (accumulate) result = ir.IAdd(result, GetSrc(inst.src[2]));
    SetDst(inst.dst[0], result);
}

void Translator::V_SAD_U32(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.src[0]);
    const IR::U32 b = GetSrc(inst.src[1]);
    const IR::U32 c = GetSrc(inst.src[2]);
    // True only for a zero known at translation time. A register that happens to hold zero at run
    // time takes the general path, with the same result.
    const auto is_zero = [](const IR::U32& value) {
        return value.IsImmediate() && value.U32() == 0;
    };
    IR::U32 difference;
    // The values are unsigned, so their distance from zero is the other operand, and the maximum,
    // minimum and subtraction needn't be emitted.
    if (is_zero(a)) {
        difference = b;
    } else if (is_zero(b)) {
        difference = a;
    } else {
        // Subtracting the smaller from the larger can't wrap: a = 3, b = 10 gives 7, where a - b
        // would give 0xFFFFFFF9.
        difference = ir.ISub(ir.UMax(a, b), ir.UMin(a, b));
    }
    SetDst(inst.dst[0], ir.IAdd(difference, c));
}

void Translator::V_MAD_U64_U32(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.src[0]);
    const IR::U32 b = GetSrc(inst.src[1]);
    const IR::U64 c = GetSrc64(inst.src[2]);
    // Both factors are widened with zeros before the multiply, which would otherwise lose the
    // upper half. The largest product, (2^32 - 1)^2, still fits 64 bits, so only the addition can
    // carry.
    const IR::U64 a64{ir.UConvert(64, a)};
    const IR::U64 b64{ir.UConvert(64, b)};
    const IR::U64 product = ir.IMul(a64, b64);
    const IR::U64 d = ir.IAdd(product, c);
    SetDst64(inst.dst[0], d);
    // A sum that wrapped is below both of its terms and one that didn't is below neither, so the
    // two compares agree.
    const IR::U1 below_product = ir.ILessThan(d, product, false);
    const IR::U1 below_addend = ir.ILessThan(d, c, false);
    // The carry goes to the instruction's own scalar destination, which is
    // not always VCC.
    SetDst64(inst.dst[1], ir.Ballot(ir.LogicalOr(below_product, below_addend)));
}

void Translator::V_SHIFT_B32(IR::Opcode op, bool reverse, const GcnInst& inst) {
    IR::U32 value = GetSrc(inst.src[0]);
    IR::U32 count = GetSrc(inst.src[1]);
    if (reverse) std::swap(value, count);
    // Only the low five bits of the count are used: a count of 33 shifts by 1, and one of 32
    // leaves the value as it is.
    const IR::U32 masked = ir.BitwiseAnd(count, ir.Imm32(31u));
    SetDst(inst.dst[0], ir.Inst<IR::U32>(op, value, masked));
}

void Translator::V_SHIFT_B64(IR::Opcode op, const GcnInst& inst) {
    const IR::U64 value = GetSrc64(inst.src[0]);
    // The count is a 32-bit operand: only its low six bits count.
    const IR::U32 count = GetSrc(inst.src[1]);
    // Six bits here, as the value has 64: a count of 64 shifts by 0 and one of 40 by 40.
    const IR::U32 masked = ir.BitwiseAnd(count, ir.Imm32(63u));
    SetDst64(inst.dst[0], ir.Inst<IR::U64>(op, value, masked));
}

void Translator::V_SHIFT_B16(IR::Opcode op, bool is_signed, const GcnInst& inst) {
    const IR::U32 count =
        is_signed ? GetSrc16<IR::U32, true>(inst.src[0]) : GetSrc16<IR::U32>(inst.src[0]);
    // The widening decides what a right shift brings into bit 15. For 0x8000 shifted by 4, the
    // signed form works on 0xFFFF8000 and ends in 0xF800, the unsigned one on 0x8000 and gives
    // 0x0800.
    const IR::U32 value =
        is_signed ? GetSrc16<IR::U32, true>(inst.src[1]) : GetSrc16<IR::U32>(inst.src[1]);
    // Four bits are kept, so it makes no difference to the count whether it was widened with sign
    // or zeros: 0xFFFF is 15 either way.
    const IR::U32 masked = ir.BitwiseAnd(count, ir.Imm32(15u));
    const IR::U32 result = ir.Inst<IR::U32>(op, value, masked);
    // Signedness is a template argument of SetDst16, so the run-time flag has to choose between
    // two calls.
    if (is_signed) {
        SetDst16<true>(inst.dst[0], result);
    } else {
        SetDst16(inst.dst[0], result);
    }
}

} // namespace Shader::Gcn
