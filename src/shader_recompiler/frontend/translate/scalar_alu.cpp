// Scalar ALU: the SOP2, SOP1, SOPC and SOPK encodings. Scalar registers are
// ordinary per-lane IR registers holding the same value in every lane; the
// 64-bit mask operations set SCC to the current lane's bit of their result.
#include "common/assert.h"
#include "shader_recompiler/frontend/translate/translate.h"

namespace Shader::Gcn {

// Routes one scalar instruction to its handler. SOPK and SOPC have their own switches; the rest
// are told apart by opcode here. Related opcodes share a handler and differ by an argument: a
// NegateMode, a signedness flag or the IR operation. An opcode without a case is logged and gets
// no IR from this switch.
void Translator::EmitScalarAlu(const GcnInst& inst) {
    switch (inst.encoding) {
    case InstEncoding::SOPK:
        return EmitSOPK(inst);
    case InstEncoding::SOPC:
        return EmitSOPC(inst);
    default:
        break;
    }
    switch (inst.opcode) {
    case Opcode::S_ADD_U32:
        return S_ADD_U32(inst);
    case Opcode::S_SUB_U32:
        return S_SUB_U32(inst);
    case Opcode::S_ADD_I32:
        return S_ADD_I32(inst);
    case Opcode::S_SUB_I32:
        return S_SUB_I32(inst);
    case Opcode::S_ADDC_U32:
        return S_ADDC_U32(inst);
    case Opcode::S_SUBB_U32:
        return S_SUBB_U32(inst);
    case Opcode::S_MIN_I32:
        // The handlers named U32 serve both signednesses; the flag chooses the comparison.
        return S_MIN_U32(true, inst);
    case Opcode::S_MIN_U32:
        return S_MIN_U32(false, inst);
    case Opcode::S_MAX_I32:
        return S_MAX_U32(true, inst);
    case Opcode::S_MAX_U32:
        return S_MAX_U32(false, inst);
    case Opcode::S_CSELECT_B32:
        return S_CSELECT_B32(inst);
    case Opcode::S_CSELECT_B64:
        return S_CSELECT_B64(inst);
    case Opcode::S_AND_B32:
        return S_AND_B32(NegateMode::None, inst);
    case Opcode::S_ANDN2_B32:
        return S_AND_B32(NegateMode::Src1, inst);
    case Opcode::S_NAND_B32:
        return S_AND_B32(NegateMode::Result, inst);
    case Opcode::S_OR_B32:
        return S_OR_B32(false, inst);
    case Opcode::S_XOR_B32:
        return S_OR_B32(true, inst);
    case Opcode::S_AND_B64:
        return S_AND_B64(NegateMode::None, inst);
    case Opcode::S_ANDN2_B64:
        return S_AND_B64(NegateMode::Src1, inst);
    case Opcode::S_NAND_B64:
        return S_AND_B64(NegateMode::Result, inst);
    case Opcode::S_OR_B64:
        return S_OR_B64(NegateMode::None, false, inst);
    case Opcode::S_ORN2_B64:
        return S_OR_B64(NegateMode::Src1, false, inst);
    case Opcode::S_NOR_B64:
        return S_OR_B64(NegateMode::Result, false, inst);
    case Opcode::S_XOR_B64:
        return S_OR_B64(NegateMode::None, true, inst);
    case Opcode::S_XNOR_B64:
        return S_OR_B64(NegateMode::Result, true, inst);
    case Opcode::S_LSHL_B32:
        return S_SHIFT_B32(IR::Opcode::ShiftLeftLogical32, inst);
    case Opcode::S_LSHR_B32:
        return S_SHIFT_B32(IR::Opcode::ShiftRightLogical32, inst);
    case Opcode::S_ASHR_I32:
        return S_SHIFT_B32(IR::Opcode::ShiftRightArithmetic32, inst);
    case Opcode::S_LSHL_B64:
        return S_SHIFT_B64(IR::Opcode::ShiftLeftLogical64, inst);
    case Opcode::S_ASHR_I64:
        return S_SHIFT_B64(IR::Opcode::ShiftRightArithmetic64, inst);
    case Opcode::S_BFM_B32:
        return S_BFM_B32(inst);
    // The low 32 bits of a product are the same for signed and unsigned operands, so one multiply
    // is enough. SCC is left as it was.
    case Opcode::S_MUL_I32: {
        const IR::U32 a = GetSrc(inst.src[0]);
        const IR::U32 b = GetSrc(inst.src[1]);
        return SetDst(inst.dst[0], ir.IMul(a, b));
    }
    case Opcode::S_BFE_U32:
        return S_BFE(false, inst);
    case Opcode::S_BFE_I32:
        return S_BFE(true, inst);
    case Opcode::S_ABSDIFF_I32:
        return S_ABSDIFF_I32(inst);
    case Opcode::S_ABS_I32:
        return S_UNARY_B32(IR::Opcode::IAbs32, true, inst);
    case Opcode::S_MOV_B32:
        return SetDst(inst.dst[0], GetSrc(inst.src[0]));
    case Opcode::S_MOV_B64:
        return SetDst64(inst.dst[0], GetSrc64(inst.src[0]));
    case Opcode::S_NOT_B32:
        return S_UNARY_B32(IR::Opcode::BitwiseNot32, true, inst);
    case Opcode::S_NOT_B64:
        return S_NOT_B64(inst);
    case Opcode::S_BREV_B32:
        return S_UNARY_B32(IR::Opcode::BitReverse32, false, inst);
    case Opcode::S_BCNT1_I32_B32:
        return S_UNARY_B32(IR::Opcode::BitCount32, true, inst);
    case Opcode::S_BCNT1_I32_B64:
        return S_BCNT1_I32_B64(inst);
    case Opcode::S_FF1_I32_B32:
        // FindILsb32 is used directly, without the zero test that the 64-bit form in S_FF1_I32_B64
        // adds around its search.
        return S_UNARY_B32(IR::Opcode::FindILsb32, false, inst);
    case Opcode::S_FF1_I32_B64:
        return S_FF1_I32_B64(inst);
    case Opcode::S_FLBIT_I32_B32:
        return S_FLBIT_I32_B32(inst);
    case Opcode::S_FLBIT_I32_B64:
        return S_FLBIT_I32_B64(inst);
    case Opcode::S_BITSET0_B32:
        return S_BITSET_B32(0, inst);
    case Opcode::S_BITSET1_B32:
        return S_BITSET_B32(1, inst);
    case Opcode::S_BITSET0_B64:
        return S_BITSET_B64(0, inst);
    case Opcode::S_BITSET1_B64:
        return S_BITSET_B64(1, inst);
    case Opcode::S_AND_SAVEEXEC_B64:
        return S_SAVEEXEC_B64(NegateMode::None, false, inst);
    case Opcode::S_ORN2_SAVEEXEC_B64:
        return S_SAVEEXEC_B64(NegateMode::Src1, true, inst);
    case Opcode::S_WQM_B64:
        // Every lane of a quad already runs what the host runs.
        return;
    default:
        return LogMissingOpcode(inst);
    }
}

// Tells whether r, already computed from a and b modulo 2^32, left the signed range. An addition
// can overflow just when the operands have equal signs, a subtraction just when they differ; in
// both cases the result's sign then differs from a's. 0x7FFFFFFF + 1 = 0x80000000 has two positive
// operands and a negative result, so it overflows. 0x80000000 - 1 = 0x7FFFFFFF does too: the signs
// differ and the result has lost the sign of a.
IR::U1 Translator::SignedOverflow(const IR::U32& a, const IR::U32& b, const IR::U32& r,
                                  bool is_sub) {
    const IR::U32 sign_a = ir.ShiftRightLogical(a, ir.Imm32(31u));
    const IR::U32 sign_b = ir.ShiftRightLogical(b, ir.Imm32(31u));
    const IR::U32 sign_r = ir.ShiftRightLogical(r, ir.Imm32(31u));
    const IR::U1 operands = is_sub ? ir.INotEqual(sign_a, sign_b) : ir.IEqual(sign_a, sign_b);
    const IR::U1 result = ir.INotEqual(sign_a, sign_r);
    return ir.LogicalAnd(operands, result);
}

void Translator::S_ADD_U32(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.src[0]);
    const IR::U32 b = GetSrc(inst.src[1]);
    const IR::U32 r = ir.IAdd(a, b);
    SetDst(inst.dst[0], r);
    // A wrapped sum is smaller than either operand, so the comparison with a recovers the carry:
    // 0xFFFFFFFF + 2 = 1, and 1 < 0xFFFFFFFF. S_ADDC_U32 takes this SCC as its carry in.
    ir.SetScc(ir.ILessThan(r, a, false));
}

void Translator::S_SUB_U32(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.src[0]);
    const IR::U32 b = GetSrc(inst.src[1]);
    SetDst(inst.dst[0], ir.ISub(a, b));
    // SCC is the borrow: set when b exceeds a as unsigned numbers, and clear when they are equal.
    // S_SUBB_U32 consumes it for the upper half of a 64-bit subtraction.
    ir.SetScc(ir.IGreaterThan(b, a, false));
}

// Gives the same sum as S_ADD_U32, but SCC reports signed overflow instead of the unsigned carry,
// so it can't start a carry chain.
void Translator::S_ADD_I32(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.src[0]);
    const IR::U32 b = GetSrc(inst.src[1]);
    const IR::U32 r = ir.IAdd(a, b);
    SetDst(inst.dst[0], r);
    ir.SetScc(SignedOverflow(a, b, r, false));
}

// The difference is the one S_SUB_U32 gives; here SCC means signed overflow and not borrow.
void Translator::S_SUB_I32(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.src[0]);
    const IR::U32 b = GetSrc(inst.src[1]);
    const IR::U32 r = ir.ISub(a, b);
    SetDst(inst.dst[0], r);
    ir.SetScc(SignedOverflow(a, b, r, true));
}

void Translator::S_ADDC_U32(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.src[0]);
    const IR::U32 b = GetSrc(inst.src[1]);
    // The incoming carry has to be read before SCC is replaced at the end.
    const IR::U32 carry{ir.Select(ir.GetScc(), ir.Imm32(1u), ir.Imm32(0u))};
    const IR::U32 t = ir.IAdd(a, b);
    const IR::U32 r = ir.IAdd(t, carry);
    SetDst(inst.dst[0], r);
    // The sum is made in two steps and either may wrap, so both are tested. With a = 0xFFFFFFFF, b
    // = 0 and carry 1, the first step gives 0xFFFFFFFF without a wrap and the second wraps to 0.
    // Both can't wrap together: a wrapped first sum is at most 0xFFFFFFFE, which leaves room for
    // the carry.
    const IR::U1 first = ir.ILessThan(t, a, false);
    const IR::U1 second = ir.ILessThan(r, t, false);
    ir.SetScc(ir.LogicalOr(first, second));
}

void Translator::S_SUBB_U32(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.src[0]);
    const IR::U32 b = GetSrc(inst.src[1]);
    // SCC holds the borrow of the lower half, as S_SUB_U32 leaves it.
    const IR::U32 borrow{ir.Select(ir.GetScc(), ir.Imm32(1u), ir.Imm32(0u))};
    const IR::U32 t = ir.ISub(a, b);
    const IR::U32 r = ir.ISub(t, borrow);
    SetDst(inst.dst[0], r);
    const IR::U1 first = ir.IGreaterThan(b, a, false);
    // The second step borrows when t is 0 and a borrow comes in. With a = b = 5 and borrow 1, t is
    // 0, r is 0xFFFFFFFF and SCC is set although b does not exceed a.
    const IR::U1 second = ir.IGreaterThan(borrow, t, false);
    ir.SetScc(ir.LogicalOr(first, second));
}

void Translator::S_MIN_U32(bool is_signed, const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.src[0]);
    const IR::U32 b = GetSrc(inst.src[1]);
    const IR::U32 r = ir.IMin(a, b, is_signed);
    SetDst(inst.dst[0], r);
    // SCC tells whether the first operand is the minimum. Equal operands set it too, since the
    // test is on the value and not on which one was picked.
    ir.SetScc(ir.IEqual(r, a));
}

void Translator::S_MAX_U32(bool is_signed, const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.src[0]);
    const IR::U32 b = GetSrc(inst.src[1]);
    const IR::U32 r = ir.IMax(a, b, is_signed);
    SetDst(inst.dst[0], r);
    // As in S_MIN_U32, SCC is set when the result equals the first operand, ties included.
    ir.SetScc(ir.IEqual(r, a));
}

void Translator::S_CSELECT_B32(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.src[0]);
    const IR::U32 b = GetSrc(inst.src[1]);
    // SCC chooses the first operand when set and the second when clear, and keeps its value
    // afterwards.
    SetDst(inst.dst[0], IR::U32{ir.Select(ir.GetScc(), a, b)});
}

void Translator::S_CSELECT_B64(const GcnInst& inst) {
    const IR::U64 a = GetSrc64(inst.src[0]);
    const IR::U64 b = GetSrc64(inst.src[1]);
    SetDst64(inst.dst[0], IR::U64{ir.Select(ir.GetScc(), a, b)});
}

// Serves AND, ANDN2 and NAND. Src1 inverts the second operand before the operation and Result
// inverts the outcome. SCC is taken after the last inversion, so a NAND of two all-ones words
// gives 0 and clears it.
void Translator::S_AND_B32(NegateMode negate, const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.src[0]);
    IR::U32 b = GetSrc(inst.src[1]);
    if (negate == NegateMode::Src1) b = ir.BitwiseNot(b);
    IR::U32 r = ir.BitwiseAnd(a, b);
    if (negate == NegateMode::Result) r = ir.BitwiseNot(r);
    SetDst(inst.dst[0], r);
    ir.SetScc(ir.INotEqual(r, ir.Imm32(0u)));
}

// Serves OR and XOR; no 32-bit opcode routed here asks for a negation, so it takes no NegateMode.
void Translator::S_OR_B32(bool is_xor, const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.src[0]);
    const IR::U32 b = GetSrc(inst.src[1]);
    const IR::U32 r = is_xor ? ir.BitwiseXor(a, b) : ir.BitwiseOr(a, b);
    SetDst(inst.dst[0], r);
    ir.SetScc(ir.INotEqual(r, ir.Imm32(0u)));
}

void Translator::S_AND_B64(NegateMode negate, const GcnInst& inst) {
    const IR::U64 a = GetSrc64(inst.src[0]);
    IR::U64 b = GetSrc64(inst.src[1]);
    if (negate == NegateMode::Src1) b = ir.BitwiseNot(b);
    IR::U64 r = ir.BitwiseAnd(a, b);
    if (negate == NegateMode::Result) r = ir.BitwiseNot(r);
    SetDst64(inst.dst[0], r);
    // InverseBallot picks the current lane's bit out of the mask. A result of 0b0100 therefore
    // sets SCC in lane 2 and clears it in lane 0, where a test of the whole value against zero
    // would set it in both.
    ir.SetScc(ir.InverseBallot(r));
}

// Serves OR, ORN2, NOR, XOR and XNOR. XNOR is the XOR with its result inverted, and NOR likewise
// the OR.
void Translator::S_OR_B64(NegateMode negate, bool is_xor, const GcnInst& inst) {
    const IR::U64 a = GetSrc64(inst.src[0]);
    IR::U64 b = GetSrc64(inst.src[1]);
    if (negate == NegateMode::Src1) b = ir.BitwiseNot(b);
    IR::U64 r = is_xor ? ir.BitwiseXor(a, b) : ir.BitwiseOr(a, b);
    if (negate == NegateMode::Result) r = ir.BitwiseNot(r);
    SetDst64(inst.dst[0], r);
    ir.SetScc(ir.InverseBallot(r));
}

void Translator::S_NOT_B64(const GcnInst& inst) {
    const IR::U64 r = ir.BitwiseNot(GetSrc64(inst.src[0]));
    SetDst64(inst.dst[0], r);
    // SCC follows the inverted mask: a lane whose bit was clear in the source sees it set.
    ir.SetScc(ir.InverseBallot(r));
}

// The caller supplies the IR shift, so left, logical right and arithmetic right share the masking
// and the SCC rule.
void Translator::S_SHIFT_B32(IR::Opcode op, const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.src[0]);
    const IR::U32 b = GetSrc(inst.src[1]);
    // Just the low five bits of the count are used, so a shift by 33 shifts by 1. Without the
    // mask, a count of 32 or more would reach the IR shift.
    const IR::U32 count = ir.BitwiseAnd(b, ir.Imm32(31u));
    const IR::U32 r = ir.Inst<IR::U32>(op, a, count);
    SetDst(inst.dst[0], r);
    ir.SetScc(ir.INotEqual(r, ir.Imm32(0u)));
}

void Translator::S_SHIFT_B64(IR::Opcode op, const GcnInst& inst) {
    const IR::U64 a = GetSrc64(inst.src[0]);
    // The count is a 32-bit operand: only its low six bits count.
    const IR::U32 b = GetSrc(inst.src[1]);
    const IR::U32 count = ir.BitwiseAnd(b, ir.Imm32(63u));
    const IR::U64 r = ir.Inst<IR::U64>(op, a, count);
    SetDst64(inst.dst[0], r);
    // Unlike the 64-bit logic operations, a shift treats its operand as a number, so SCC tests the
    // whole value against zero.
    ir.SetScc(ir.INotEqual(r, ir.Imm64(u64{0})));
}

// Builds a run of ones of a given width at a given offset. Width 4 and offset 8 give (1 << 4) - 1
// = 0xF, shifted to 0xF00. Width 0 gives 0, and since both are cut to five bits a width of 32
// counts as 0 as well. SCC is not written.
void Translator::S_BFM_B32(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.src[0]);
    const IR::U32 b = GetSrc(inst.src[1]);
    const IR::U32 width = ir.BitwiseAnd(a, ir.Imm32(31u));
    const IR::U32 offset = ir.BitwiseAnd(b, ir.Imm32(31u));
    const IR::U32 ones = ir.ISub(ir.ShiftLeftLogical(ir.Imm32(1u), width), ir.Imm32(1u));
    SetDst(inst.dst[0], ir.ShiftLeftLogical(ones, offset));
}

void Translator::S_BFE(bool is_signed, const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.src[0]);
    const IR::U32 b = GetSrc(inst.src[1]);
    const IR::U32 offset = ir.BitwiseAnd(b, ir.Imm32(31u));
    // The second operand packs the field: offset in bits 0 to 4, width in bits 16 to 22. With
    // 0x00080004 the offset is 4 and the width 8, so 0x12345678 yields 0x67. Seven bits of width
    // reach 127, so ExtractField can be handed a field that runs past the top of the word.
    const IR::U32 count = ir.BitFieldExtract(b, ir.Imm32(16u), ir.Imm32(7u));
    const IR::U32 r = ExtractField(a, offset, count, is_signed);
    SetDst(inst.dst[0], r);
    ir.SetScc(ir.INotEqual(r, ir.Imm32(0u)));
}

void Translator::S_ABSDIFF_I32(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.src[0]);
    const IR::U32 b = GetSrc(inst.src[1]);
    // The difference is taken first and its sign dropped after: 3 and 5 give -2 and then 2. SCC
    // ends up clear when the operands are equal.
    const IR::U32 r = ir.IAbs(ir.ISub(a, b));
    SetDst(inst.dst[0], r);
    ir.SetScc(ir.INotEqual(r, ir.Imm32(0u)));
}

// Applies a one-operand IR operation chosen by the caller. The flag is there because some of these
// opcodes leave SCC alone: bit reverse and find-first-one pass false, while NOT, ABS and the bit
// count pass true.
void Translator::S_UNARY_B32(IR::Opcode op, bool sets_scc, const GcnInst& inst) {
    const IR::U32 r = ir.Inst<IR::U32>(op, GetSrc(inst.src[0]));
    SetDst(inst.dst[0], r);
    if (sets_scc) ir.SetScc(ir.INotEqual(r, ir.Imm32(0u)));
}

// The count is a 32-bit number though the source is 64 bits wide. SCC tests that number, so it
// means some bit was set, in whichever lane.
void Translator::S_BCNT1_I32_B64(const GcnInst& inst) {
    const IR::U32 r = ir.BitCount(GetSrc64(inst.src[0]));
    SetDst(inst.dst[0], r);
    ir.SetScc(ir.INotEqual(r, ir.Imm32(0u)));
}

void Translator::S_FF1_I32_B64(const GcnInst& inst) {
    // The lowest bit of an empty mask is left undefined by the IR; the guest
    // finds -1.
    const IR::U64 a = GetSrc64(inst.src[0]);
    const IR::U32 lowest = ir.BallotFindLsb(a);
    const IR::U1 nonzero = ir.INotEqual(a, ir.Imm64(u64{0}));
    // The select drops the search result for an empty mask. For a source of 0b1000 the lowest set
    // bit is 3.
    SetDst(inst.dst[0], IR::U32{ir.Select(nonzero, lowest, ir.Imm32(-1))});
}

void Translator::S_FLBIT_I32_B32(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.src[0]);
    const IR::U32 msb = ir.FindUMsb(a);
    // Counting is from the top, so bit positions are turned round: 0x00010000 has its highest set
    // bit at 16 and gives 31 - 16 = 15.
    const IR::U32 from_top = ir.ISub(ir.Imm32(31u), msb);
    const IR::U1 nonzero = ir.INotEqual(a, ir.Imm32(0u));
    // Zero has no highest bit, so the subtraction means nothing there and -1 is written instead.
    SetDst(inst.dst[0], IR::U32{ir.Select(nonzero, from_top, ir.Imm32(-1))});
}

void Translator::S_FLBIT_I32_B64(const GcnInst& inst) {
    const IR::U64 a = GetSrc64(inst.src[0]);
    const IR::U32 msb = ir.FindUMsb(a);
    // The 64-bit counterpart counts from bit 63: a source of 1 gives 63, and a source with the top
    // bit set gives 0.
    const IR::U32 from_top = ir.ISub(ir.Imm32(63u), msb);
    const IR::U1 nonzero = ir.INotEqual(a, ir.Imm64(u64{0}));
    SetDst(inst.dst[0], IR::U32{ir.Select(nonzero, from_top, ir.Imm32(-1))});
}

void Translator::S_BITSET_B32(u32 bit, const GcnInst& inst) {
    // The destination is also an input here, as the 31 other bits must survive.
    const IR::U32 old = GetSrc(inst.dst[0]);
    const IR::U32 a = GetSrc(inst.src[0]);
    // The bit number is cut to five bits, so 35 addresses bit 3. SCC is untouched.
    const IR::U32 index = ir.BitFieldExtract(a, ir.Imm32(0u), ir.Imm32(5u));
    SetDst(inst.dst[0], IR::U32{ir.BitFieldInsert(old, ir.Imm32(bit), index, ir.Imm32(1u))});
}

void Translator::S_BITSET_B64(u32 bit, const GcnInst& inst) {
    const IR::U64 old = GetSrc64(inst.dst[0]);
    const IR::U32 a = GetSrc(inst.src[0]);
    // Six bits of the index are kept, so 35 reaches bit 35 here, in the upper half. The index is a
    // 32-bit operand although the value is 64 bits wide.
    const IR::U32 index = ir.BitFieldExtract(a, ir.Imm32(0u), ir.Imm32(6u));
    SetDst64(inst.dst[0], IR::U64{ir.BitFieldInsert(old, ir.Imm64(u64{bit}), index, ir.Imm32(1u))});
}

// Saves the active-lane mask and replaces it with its combination with the source. The Src1
// negation applies to EXEC, which takes the second operand's place. In four lanes, with EXEC
// 0b0110 and source 0b0011, AND leaves 0b0010, while ORN2 computes 0b1001 | 0b0011 = 0b1011.
void Translator::S_SAVEEXEC_B64(NegateMode negate, bool is_or, const GcnInst& inst) {
    // EXEC is one bit per lane in the IR; the ballot gathers the lanes' bits into the 64-bit mask
    // the guest expects to save.
    IR::U64 exec = ir.Ballot(ir.GetExec());
    // The source is read before the old mask is saved: the two may overlap.
    const IR::U64 source = GetSrc64(inst.src[0]);
    // The save comes before the negation, so the destination gets the mask as it was and a later
    // restore brings back the same lanes.
    SetDst64(inst.dst[0], exec);
    if (negate == NegateMode::Src1) exec = ir.BitwiseNot(exec);
    IR::U64 mask = is_or ? ir.BitwiseOr(exec, source) : ir.BitwiseAnd(exec, source);
    if (negate == NegateMode::Result) mask = ir.BitwiseNot(mask);
    // The new mask is split again into each lane's bit, which serves as both EXEC and SCC.
    const IR::U1 lane = ir.InverseBallot(mask);
    ir.SetExec(lane);
    ir.SetScc(lane);
}

// Turns a condition into an IR comparison for both EmitSOPC and EmitSOPK. Signedness matters to
// the four ordered conditions; equality is the same bit test either way.
IR::U1 Translator::Compare(ConditionOp op, bool is_signed, const IR::U32& a, const IR::U32& b) {
    switch (op) {
    case ConditionOp::EQ:
        return ir.IEqual(a, b);
    case ConditionOp::NE:
        return ir.INotEqual(a, b);
    case ConditionOp::GT:
        return ir.IGreaterThan(a, b, is_signed);
    case ConditionOp::GE:
        return ir.IGreaterThanEqual(a, b, is_signed);
    case ConditionOp::LT:
        return ir.ILessThan(a, b, is_signed);
    case ConditionOp::LE:
        return ir.ILessThanEqual(a, b, is_signed);
    default:
        UNREACHABLE();
    }
}

// Tests one bit of the first operand and sets SCC when it equals the wanted value. The bit number
// wraps at the width: for 32 bits, position 36 becomes 4, so a = 0x10 counts as set. It is read as
// a 32-bit operand in the 64-bit form too.
void Translator::S_BITCMP(bool bit, u32 width, const GcnInst& inst) {
    const IR::U32 b = GetSrc(inst.src[1]);
    IR::U1 set;
    if (width == 32) {
        const IR::U32 a = GetSrc(inst.src[0]);
        const IR::U32 shifted = ir.ShiftRightLogical(a, ir.BitwiseAnd(b, ir.Imm32(31u)));
        set = ir.INotEqual(ir.BitwiseAnd(shifted, ir.Imm32(1u)), ir.Imm32(0u));
    } else {
        const IR::U64 a = GetSrc64(inst.src[0]);
        const IR::U64 shifted = ir.ShiftRightLogical(a, ir.BitwiseAnd(b, ir.Imm32(63u)));
        set = ir.INotEqual(ir.BitwiseAnd(shifted, ir.Imm64(u64{1})), ir.Imm64(u64{0}));
    }
    // The tested bit is computed as "is one", so the BITCMP0 forms need the opposite.
    ir.SetScc(bit ? set : ir.LogicalNot(set));
}

void Translator::EmitSOPC(const GcnInst& inst) {
    struct Row {
        ConditionOp op;
        bool is_signed;
    };
    // This start value never decides a comparison: each case that reaches the end assigns its own
    // row, and the others return.
    Row row{ConditionOp::EQ, false};
    switch (inst.opcode) {
    // Signed and unsigned equality share a row because Compare ignores the sign for them.
    case Opcode::S_CMP_EQ_I32:
    case Opcode::S_CMP_EQ_U32:
        row = {ConditionOp::EQ, false};
        break;
    case Opcode::S_CMP_LG_I32:
    case Opcode::S_CMP_LG_U32:
        row = {ConditionOp::NE, false};
        break;
    case Opcode::S_CMP_GT_I32:
        row = {ConditionOp::GT, true};
        break;
    case Opcode::S_CMP_GE_I32:
        row = {ConditionOp::GE, true};
        break;
    case Opcode::S_CMP_LT_I32:
        row = {ConditionOp::LT, true};
        break;
    case Opcode::S_CMP_LE_I32:
        row = {ConditionOp::LE, true};
        break;
    case Opcode::S_CMP_GT_U32:
        row = {ConditionOp::GT, false};
        break;
    case Opcode::S_CMP_GE_U32:
        row = {ConditionOp::GE, false};
        break;
    case Opcode::S_CMP_LT_U32:
        row = {ConditionOp::LT, false};
        break;
    case Opcode::S_CMP_LE_U32:
        row = {ConditionOp::LE, false};
        break;
    case Opcode::S_BITCMP0_B32:
        return S_BITCMP(false, 32, inst);
    case Opcode::S_BITCMP1_B32:
        return S_BITCMP(true, 32, inst);
    case Opcode::S_BITCMP0_B64:
        return S_BITCMP(false, 64, inst);
    case Opcode::S_BITCMP1_B64:
        return S_BITCMP(true, 64, inst);
    default:
        // Returning here skips the comparison below, so an unknown opcode does not write SCC from
        // the default row.
        return LogMissingOpcode(inst);
    }
    const IR::U32 a = GetSrc(inst.src[0]);
    const IR::U32 b = GetSrc(inst.src[1]);
    ir.SetScc(Compare(row.op, row.is_signed, a, b));
}

void Translator::EmitSOPK(const GcnInst& inst) {
    // Sign-extended, except for the unsigned compares, which compare with
    // the immediate as an unsigned 16-bit number.
    const u16 imm = static_cast<u16>(inst.control & 0xFFFF);
    // An immediate of 0xFFFF becomes -1 here, while the unsigned compares use it as 65535.
    const IR::U32 k = ir.Imm32(static_cast<s32>(static_cast<s16>(imm)));
    // SOPK has a single register field, so the destination operand is also the source for the
    // compares, the add, the multiply and the conditional move.
    const InstOperand& reg = inst.dst[0];
    // The flag picks both the comparison and the form of the immediate. This is why the EQ and LG
    // opcodes keep their signed and unsigned cases apart here, unlike in EmitSOPC: a register
    // holding 0xFFFFFFFF equals immediate 0xFFFF in the signed form and not in the unsigned one.
    const auto compare = [&](ConditionOp op, bool is_signed) {
        ir.SetScc(Compare(op, is_signed, GetSrc(reg), is_signed ? k : ir.Imm32(u32{imm})));
    };
    switch (inst.opcode) {
    case Opcode::S_MOVK_I32:
        return SetDst(reg, k);
    case Opcode::S_CMOVK_I32: {
        // The old value is written back when SCC is clear, which expresses the conditional move
        // without a branch.
        const IR::U32 old = GetSrc(reg);
        return SetDst(reg, IR::U32{ir.Select(ir.GetScc(), k, old)});
    }
    case Opcode::S_CMPK_EQ_I32:
        return compare(ConditionOp::EQ, true);
    case Opcode::S_CMPK_EQ_U32:
        return compare(ConditionOp::EQ, false);
    case Opcode::S_CMPK_LG_I32:
        return compare(ConditionOp::NE, true);
    case Opcode::S_CMPK_LG_U32:
        return compare(ConditionOp::NE, false);
    case Opcode::S_CMPK_GT_I32:
        return compare(ConditionOp::GT, true);
    case Opcode::S_CMPK_GE_I32:
        return compare(ConditionOp::GE, true);
    case Opcode::S_CMPK_LT_I32:
        return compare(ConditionOp::LT, true);
    case Opcode::S_CMPK_LE_I32:
        return compare(ConditionOp::LE, true);
    case Opcode::S_CMPK_GT_U32:
        return compare(ConditionOp::GT, false);
    case Opcode::S_CMPK_GE_U32:
        return compare(ConditionOp::GE, false);
    case Opcode::S_CMPK_LT_U32:
        return compare(ConditionOp::LT, false);
    case Opcode::S_CMPK_LE_U32:
        return compare(ConditionOp::LE, false);
    case Opcode::S_ADDK_I32: {
        // The register is read before it is overwritten, because the overflow test needs the old
        // value along with the sum.
        const IR::U32 a = GetSrc(reg);
        const IR::U32 r = ir.IAdd(a, k);
        SetDst(reg, r);
        return ir.SetScc(SignedOverflow(a, k, r, false));
    }
    case Opcode::S_MULK_I32:
        // The multiply leaves SCC alone, unlike the add above.
        return SetDst(reg, ir.IMul(GetSrc(reg), k));
    default:
        return LogMissingOpcode(inst);
    }
}

} // namespace Shader::Gcn
