// Float and integer arithmetic, comparisons and conversions.
#include "common/assert.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/ir_emitter_checks.h"

namespace Shader::IR {

namespace {

// The 32- or 64-bit opcode for an operand's width; the failure names the
// emitter operation that called.
Opcode Pick(Type type, Opcode op32, Opcode op64,
            std::source_location location = std::source_location::current()) {
    // Only the width decides here: U32 and F32 share an arm, as do U64 and F64, so Pick(Type::U64,
    // IAdd32, IAdd64) gives IAdd64. Keeping integers apart from floats is left to the operand
    // types in the emitter signatures. The default argument for location is evaluated at the call
    // site, which is how it captures the emitter method; a wrapper around Pick would have to pass
    // location through or its own name would be reported.
    switch (type) {
    case Type::U32:
    case Type::F32:
        return op32;
    case Type::U64:
    case Type::F64:
        return op64;
    default:
        // Reached for types such as U8, U16 and F16. No return follows, so this function relies on
        // InvalidType not returning.
        Detail::InvalidType(type, location);
    }
}

} // namespace

using Detail::CheckSame;

// Defines an emitter method for two operands of equal width. Only a's type selects the opcode, so
// CheckSame has to run first; without it a 64-bit b could be paired with a 32-bit opcode. The
// result type is separate from the operand type, which lets comparisons return U1. Opcodes are
// passed as bare enumerator names because the macro adds the Opcode:: prefix.
#define ZARN_BINARY(name, result, operand, op32, op64)                                             \
    result IREmitter::name(const operand& a, const operand& b) {                                   \
        CheckSame(a, b);                                                                           \
        return Inst(Pick(a.Type(), Opcode::op32, Opcode::op64), a, b);                             \
    }
// One-operand counterpart of ZARN_BINARY. There is nothing to compare, so the operand's own type
// picks the opcode directly.
#define ZARN_UNARY(name, result, operand, op32, op64)                                              \
    result IREmitter::name(const operand& value) {                                                 \
        return Inst(Pick(value.Type(), Opcode::op32, Opcode::op64), value);                        \
    }
// For operations with a single opcode, so neither Pick nor a width check is involved; the
// parameter types alone fix the widths. The parameter list is passed in parentheses so that its
// commas do not split it into several macro arguments. The trailing arguments are the operands in
// the order the instruction receives them, and they must use the names from that list.
#define ZARN_ONE_WIDTH(name, result, params, opcode, ...)                                          \
    result IREmitter::name params {                                                                \
        return Inst<result>(Opcode::opcode, __VA_ARGS__);                                          \
    }

// Both operands and the result share one width in this group. FPSub is written by hand below
// because it accepts only F32.
ZARN_BINARY(FPAdd, F32F64, F32F64, FPAdd32, FPAdd64)
ZARN_BINARY(FPMul, F32F64, F32F64, FPMul32, FPMul64)
ZARN_BINARY(FPDiv, F32F64, F32F64, FPDiv32, FPDiv64)
ZARN_BINARY(FPMax, F32F64, F32F64, FPMax32, FPMax64)
ZARN_BINARY(FPMin, F32F64, F32F64, FPMin32, FPMin64)

F32F64 IREmitter::FPSub(const F32F64& a, const F32F64& b) {
    // With the widths known to match, testing a alone is enough to cover b. A pair of F64 operands
    // passes CheckSame and is then rejected by the type test.
    CheckSame(a, b);
    if (a.Type() != Type::F32) Detail::InvalidType(a.Type());
    return Inst(Opcode::FPSub32, a, b);
}

F32F64 IREmitter::FPFma(const F32F64& a, const F32F64& b, const F32F64& c) {
    // All three operands must agree, since the opcode is chosen from a alone.
    CheckSame(a, b, c);
    return Inst(Pick(a.Type(), Opcode::FPFma32, Opcode::FPFma64), a, b, c);
}

F32F64 IREmitter::FPClamp(const F32F64& value, const F32F64& min_value, const F32F64& max_value) {
    // The bounds must have the width of the value, because only value's type selects the opcode.
    // The instruction takes value, then minimum, then maximum.
    CheckSame(value, min_value, max_value);
    return Inst(Pick(value.Type(), Opcode::FPClamp32, Opcode::FPClamp64), value, min_value,
                max_value);
}

// These keep the operand's type, except FPFrexpExp, which returns its exponent as U32 even for an
// F64 operand, while FPFrexpSig keeps the width of its input.
ZARN_UNARY(FPAbs, F32F64, F32F64, FPAbs32, FPAbs64)
ZARN_UNARY(FPNeg, F32F64, F32F64, FPNeg32, FPNeg64)
ZARN_UNARY(FPRecip, F32F64, F32F64, FPRecip32, FPRecip64)
ZARN_UNARY(FPRecipSqrt, F32F64, F32F64, FPRecipSqrt32, FPRecipSqrt64)
ZARN_UNARY(FPSaturate, F32F64, F32F64, FPSaturate32, FPSaturate64)
ZARN_UNARY(FPRoundEven, F32F64, F32F64, FPRoundEven32, FPRoundEven64)
ZARN_UNARY(FPFloor, F32F64, F32F64, FPFloor32, FPFloor64)
ZARN_UNARY(FPCeil, F32F64, F32F64, FPCeil32, FPCeil64)
ZARN_UNARY(FPTrunc, F32F64, F32F64, FPTrunc32, FPTrunc64)
ZARN_UNARY(FPFract, F32F64, F32F64, FPFract32, FPFract64)
ZARN_UNARY(FPFrexpSig, F32F64, F32F64, FPFrexpSig32, FPFrexpSig64)
ZARN_UNARY(FPFrexpExp, U32, F32F64, FPFrexpExp32, FPFrexpExp64)

F32F64 IREmitter::FPAbsNeg(const F32F64& value, bool abs, bool neg) {
    // With both flags clear the input comes back unchanged and no instruction is emitted.
    F32F64 result = value;
    // The absolute value must come before the negation. For an input of 3 with both flags set,
    // this order gives 3 and then -3; the reverse would give -3 and then 3, losing the requested
    // sign.
    if (abs) result = FPAbs(result);
    if (neg) result = FPNeg(result);
    return result;
}

// Operations in this group take F32 values only. FPLdexp takes its exponent as an integer, and
// FPCmpClass32 returns U1 rather than a float.
ZARN_ONE_WIDTH(FPMinTri, F32, (const F32& a, const F32& b, const F32& c), FPMinTri32, a, b, c)
ZARN_ONE_WIDTH(FPMaxTri, F32, (const F32& a, const F32& b, const F32& c), FPMaxTri32, a, b, c)
ZARN_ONE_WIDTH(FPMedTri, F32, (const F32& a, const F32& b, const F32& c), FPMedTri32, a, b, c)
ZARN_ONE_WIDTH(FPSqrt, F32, (const F32& value), FPSqrt, value)
ZARN_ONE_WIDTH(FPSin, F32, (const F32& value), FPSin, value)
ZARN_ONE_WIDTH(FPCos, F32, (const F32& value), FPCos, value)
ZARN_ONE_WIDTH(FPExp2, F32, (const F32& value), FPExp2, value)
ZARN_ONE_WIDTH(FPLog2, F32, (const F32& value), FPLog2, value)
ZARN_ONE_WIDTH(FPPow, F32, (const F32& base, const F32& exponent), FPPow, base, exponent)
ZARN_ONE_WIDTH(FPLdexp, F32, (const F32& value, const U32& exponent), FPLdexp, value, exponent)
ZARN_ONE_WIDTH(FPCmpClass32, U1, (const F32& value, const U32& op), FPCmpClass32, value, op)

#define ZARN_FP_COMPARE(name, pred)                                                                \
    U1 IREmitter::name(const F32F64& lhs, const F32F64& rhs, bool ordered) {                       \
        CheckSame(lhs, rhs);                                                                       \
        const Opcode op =                                                                          \
            ordered ? Pick(lhs.Type(), Opcode::FPOrd##pred##32, Opcode::FPOrd##pred##64)           \
                    : Pick(lhs.Type(), Opcode::FPUnord##pred##32, Opcode::FPUnord##pred##64);      \
        return Inst<U1>(op, lhs, rhs);                                                             \
    }

ZARN_FP_COMPARE(FPEqual, Equal)
ZARN_FP_COMPARE(FPNotEqual, NotEqual)
ZARN_FP_COMPARE(FPLessThan, LessThan)
ZARN_FP_COMPARE(FPGreaterThan, GreaterThan)
ZARN_FP_COMPARE(FPLessThanEqual, LessThanEqual)
ZARN_FP_COMPARE(FPGreaterThanEqual, GreaterThanEqual)
#undef ZARN_FP_COMPARE

ZARN_UNARY(FPIsNan, U1, F32F64, FPIsNan32, FPIsNan64)
ZARN_UNARY(FPIsInf, U1, F32F64, FPIsInf32, FPIsInf64)

U1 IREmitter::FPOrdered(const F32F64& lhs, const F32F64& rhs) {
    // The two FPIsNan calls would each accept their own width, so a mismatch has to be caught
    // here.
    CheckSame(lhs, rhs);
    // Each step is stored in its own local, which fixes the order in which the instructions are
    // emitted. C++ leaves the evaluation order of function arguments unspecified, so nesting these
    // calls inside LogicalAnd could make the emitted sequence depend on the compiler.
    const U1 lhs_nan = FPIsNan(lhs);
    const U1 lhs_number = LogicalNot(lhs_nan);
    const U1 rhs_nan = FPIsNan(rhs);
    const U1 rhs_number = LogicalNot(rhs_nan);
    // True only when neither operand is NaN.
    return LogicalAnd(lhs_number, rhs_number);
}

U1 IREmitter::FPUnordered(const F32F64& lhs, const F32F64& rhs) {
    CheckSame(lhs, rhs);
    // One NaN is enough for a true result, making this the exact complement of FPOrdered: with lhs
    // NaN and rhs 1.0, this yields true and FPOrdered yields false. The separate locals keep the
    // emission order fixed here too.
    const U1 lhs_nan = FPIsNan(lhs);
    const U1 rhs_nan = FPIsNan(rhs);
    return LogicalOr(lhs_nan, rhs_nan);
}

// No signedness flag is needed for adding, subtracting or multiplying, since the low bits of the
// result are the same either way in two's complement. BitCount, FindUMsb and FindILsb return U32
// even for a U64 operand, because a bit count or position fits easily.
ZARN_BINARY(IAdd, U32U64, U32U64, IAdd32, IAdd64)
ZARN_BINARY(ISub, U32U64, U32U64, ISub32, ISub64)
ZARN_BINARY(IMul, U32U64, U32U64, IMul32, IMul64)
ZARN_BINARY(BitwiseAnd, U32U64, U32U64, BitwiseAnd32, BitwiseAnd64)
ZARN_BINARY(BitwiseOr, U32U64, U32U64, BitwiseOr32, BitwiseOr64)
ZARN_BINARY(BitwiseXor, U32U64, U32U64, BitwiseXor32, BitwiseXor64)
ZARN_UNARY(INeg, U32U64, U32U64, INeg32, INeg64)
ZARN_UNARY(BitwiseNot, U32U64, U32U64, BitwiseNot32, BitwiseNot64)
ZARN_UNARY(BitCount, U32, U32U64, BitCount32, BitCount64)
ZARN_UNARY(FindUMsb, U32, U32U64, FindUMsb32, FindUMsb64)
ZARN_UNARY(FindILsb, U32, U32U64, FindILsb32, FindILsb64)

#define ZARN_SHIFT(name)                                                                           \
    U32U64 IREmitter::name(const U32U64& base, const U32& shift) {                                 \
        if (shift.IsImmediate() && shift.U32() == 0) return base;                                  \
        return Inst(Pick(base.Type(), Opcode::name##32, Opcode::name##64), base, shift);           \
    }

ZARN_SHIFT(ShiftLeftLogical)
ZARN_SHIFT(ShiftRightLogical)
ZARN_SHIFT(ShiftRightArithmetic)
#undef ZARN_SHIFT

U32U64 IREmitter::BitFieldInsert(const U32U64& base, const U32U64& insert, const U32& offset,
                                 const U32& count) {
    // Only base and insert have to match in width; offset and count are U32 for both the 32-bit
    // and the 64-bit opcode.
    CheckSame(base, insert);
    return Inst(Pick(base.Type(), Opcode::BitFieldInsert32, Opcode::BitFieldInsert64), base, insert,
                offset, count);
}

// The body refers to is_signed by name, so the parameter list passed in must declare a parameter
// spelled exactly that way. It is a plain C++ bool read while the IR is being built: it selects
// the opcode and is not an operand of the instruction.
#define ZARN_SIGNED(name, params, signed_op, unsigned_op, ...)                                     \
    U32 IREmitter::name params {                                                                   \
        return Inst<U32>(is_signed ? Opcode::signed_op : Opcode::unsigned_op, __VA_ARGS__);        \
    }

// Signedness changes the result for the same bits. Dividing 0xFFFFFFFE by 2 gives 0xFFFFFFFF when
// signed (-2 / 2 = -1) but 0x7FFFFFFF when unsigned. Likewise the minimum of 0xFFFFFFFF and 1 is
// the former when signed and the latter when unsigned. IMin and IMax reach the same opcodes as
// SMin, UMin, SMax and UMax below, for callers that hold the sign as a flag.
ZARN_SIGNED(BitFieldExtract, (const U32& base, const U32& offset, const U32& count, bool is_signed),
            BitFieldSExtract, BitFieldUExtract, base, offset, count)
ZARN_SIGNED(IMulHi, (const U32& a, const U32& b, bool is_signed), SMulHi, UMulHi, a, b)
ZARN_SIGNED(IDiv, (const U32& a, const U32& b, bool is_signed), SDiv32, UDiv32, a, b)
ZARN_SIGNED(IMod, (const U32& a, const U32& b, bool is_signed), SMod32, UMod32, a, b)
ZARN_SIGNED(IMin, (const U32& a, const U32& b, bool is_signed), SMin32, UMin32, a, b)
ZARN_SIGNED(IMax, (const U32& a, const U32& b, bool is_signed), SMax32, UMax32, a, b)
ZARN_SIGNED(IMinTri, (const U32& a, const U32& b, const U32& c, bool is_signed), SMinTri32,
            UMinTri32, a, b, c)
ZARN_SIGNED(IMaxTri, (const U32& a, const U32& b, const U32& c, bool is_signed), SMaxTri32,
            UMaxTri32, a, b, c)
ZARN_SIGNED(IMedTri, (const U32& a, const U32& b, const U32& c, bool is_signed), SMedTri32,
            UMedTri32, a, b, c)
#undef ZARN_SIGNED

ZARN_ONE_WIDTH(IAbs, U32, (const U32& value), IAbs32, value)
ZARN_ONE_WIDTH(BitReverse, U32, (const U32& value), BitReverse32, value)
ZARN_ONE_WIDTH(FindSMsb, U32, (const U32& value), FindSMsb32, value)
ZARN_ONE_WIDTH(MaskedBitCount, U32, (const U32& a, const U32& b, bool high), MaskedBitCount32, a, b,
               Imm1(high))
ZARN_ONE_WIDTH(SMin, U32, (const U32& a, const U32& b), SMin32, a, b)
ZARN_ONE_WIDTH(UMin, U32, (const U32& a, const U32& b), UMin32, a, b)
ZARN_ONE_WIDTH(SMax, U32, (const U32& a, const U32& b), SMax32, a, b)
ZARN_ONE_WIDTH(UMax, U32, (const U32& a, const U32& b), UMax32, a, b)
ZARN_ONE_WIDTH(SMinTri, U32, (const U32& a, const U32& b, const U32& c), SMinTri32, a, b, c)
ZARN_ONE_WIDTH(UMinTri, U32, (const U32& a, const U32& b, const U32& c), UMinTri32, a, b, c)
ZARN_ONE_WIDTH(SMaxTri, U32, (const U32& a, const U32& b, const U32& c), SMaxTri32, a, b, c)
ZARN_ONE_WIDTH(UMaxTri, U32, (const U32& a, const U32& b, const U32& c), UMaxTri32, a, b, c)
ZARN_ONE_WIDTH(SMedTri, U32, (const U32& a, const U32& b, const U32& c), SMedTri32, a, b, c)
ZARN_ONE_WIDTH(UMedTri, U32, (const U32& a, const U32& b, const U32& c), UMedTri32, a, b, c)
ZARN_ONE_WIDTH(SClamp, U32, (const U32& value, const U32& min_value, const U32& max_value),
               SClamp32, value, min_value, max_value)
ZARN_ONE_WIDTH(UClamp, U32, (const U32& value, const U32& min_value, const U32& max_value),
               UClamp32, value, min_value, max_value)

ZARN_BINARY(IEqual, U1, U32U64, IEqual32, IEqual64)
ZARN_BINARY(INotEqual, U1, U32U64, INotEqual32, INotEqual64)

#define ZARN_INT_COMPARE(name, pred)                                                               \
    U1 IREmitter::name(const U32U64& lhs, const U32U64& rhs, bool is_signed) {                     \
        CheckSame(lhs, rhs);                                                                       \
        const Opcode op = is_signed ? Pick(lhs.Type(), Opcode::S##pred##32, Opcode::S##pred##64)   \
                                    : Pick(lhs.Type(), Opcode::U##pred##32, Opcode::U##pred##64);  \
        return Inst<U1>(op, lhs, rhs);                                                             \
    }

ZARN_INT_COMPARE(ILessThan, LessThan)
ZARN_INT_COMPARE(ILessThanEqual, LessThanEqual)
ZARN_INT_COMPARE(IGreaterThan, GreaterThan)
ZARN_INT_COMPARE(IGreaterThanEqual, GreaterThanEqual)
#undef ZARN_INT_COMPARE

#undef ZARN_BINARY
#undef ZARN_UNARY
#undef ZARN_ONE_WIDTH

U32 IREmitter::ConvertFToS(std::size_t bitsize, const F32F64& value) {
    // bitsize describes the destination, and 32 is the only width accepted. The source width is
    // taken from the value's type instead.
    if (bitsize != 32) UNREACHABLE_MSG("Invalid destination bitsize {}", bitsize);
    switch (value.Type()) {
    case Type::F32:
        return Inst<U32>(Opcode::ConvertS32F32, value);
    case Type::F64:
        return Inst<U32>(Opcode::ConvertS32F64, value);
    default:
        Detail::InvalidType(value.Type());
    }
}

U32 IREmitter::ConvertFToU(std::size_t bitsize, const F32F64& value) {
    if (bitsize != 32) UNREACHABLE_MSG("Invalid destination bitsize {}", bitsize);
    // Narrower than the signed path: an F64 source is rejected here, whereas ConvertFToS has an
    // opcode for it.
    if (value.Type() != Type::F32) Detail::InvalidType(value.Type());
    return Inst<U32>(Opcode::ConvertU32F32, value);
}

U32 IREmitter::ConvertFToI(std::size_t bitsize, bool is_signed, const F32F64& value) {
    // The flag also affects which sources are accepted. For an F64 value, a signed request emits
    // ConvertS32F64, while an unsigned one ends in InvalidType.
    return is_signed ? ConvertFToS(bitsize, value) : ConvertFToU(bitsize, value);
}

F32F64 IREmitter::ConvertSToF(std::size_t dest_bitsize, std::size_t src_bitsize,
                              const Value& value) {
    // The value's own type is not consulted, so src_bitsize must describe it correctly. Opcode
    // names put the destination first: dest 64 with src 32 emits ConvertF64S32.
    if (dest_bitsize == 64 && src_bitsize == 32) return Inst(Opcode::ConvertF64S32, value);
    if (dest_bitsize == 32 && src_bitsize == 32) return Inst(Opcode::ConvertF32S32, value);
    // Other pairs, including any 64-bit source, end here. No return follows, so the macro must not
    // come back.
    UNREACHABLE_MSG("Invalid bit size combination dst={} src={}", dest_bitsize, src_bitsize);
}

F32F64 IREmitter::ConvertUToF(std::size_t dest_bitsize, std::size_t src_bitsize,
                              const Value& value) {
    if (dest_bitsize == 64 && src_bitsize == 32) return Inst(Opcode::ConvertF64U32, value);
    if (dest_bitsize == 32 && src_bitsize == 32) return Inst(Opcode::ConvertF32U32, value);
    // A 16-bit source is accepted only in this unsigned form and only with an F32 result;
    // ConvertSToF has no such case.
    if (dest_bitsize == 32 && src_bitsize == 16) return Inst(Opcode::ConvertF32U16, value);
    UNREACHABLE_MSG("Invalid bit size combination dst={} src={}", dest_bitsize, src_bitsize);
}

F32F64 IREmitter::ConvertIToF(std::size_t dest_bitsize, std::size_t src_bitsize, bool is_signed,
                              const Value& value) {
    // Both size arguments are checked by the chosen helper, so the accepted pairs depend on the
    // flag: dest 32 with src 16 works when unsigned and fails when signed.
    return is_signed ? ConvertSToF(dest_bitsize, src_bitsize, value)
                     : ConvertUToF(dest_bitsize, src_bitsize, value);
}

UAny IREmitter::UConvert(std::size_t result_bitsize, const UAny& value) {
    // The source width comes from the value, so callers state only the result width.
    const Type type = value.Type();
    // Each supported pair has U32 on one side. Going from U8 to 64 bits therefore takes two calls,
    // first to 32 and then to 64. Equal widths are not treated as a no-op: asking for 32 bits from
    // a U32 fails, so callers must skip the call in that case.
    if (result_bitsize == 8 && type == Type::U32) return Inst(Opcode::ConvertU8U32, value);
    if (result_bitsize == 16 && type == Type::U32) return Inst(Opcode::ConvertU16U32, value);
    if (result_bitsize == 32 && type == Type::U16) return Inst(Opcode::ConvertU32U16, value);
    if (result_bitsize == 32 && type == Type::U8) return Inst(Opcode::ConvertU32U8, value);
    if (result_bitsize == 64 && type == Type::U32) return Inst(Opcode::ConvertU64U32, value);
    UNREACHABLE_MSG("Conversion from {} to {} bits", type, result_bitsize);
}

UAny IREmitter::SConvert(std::size_t result_bitsize, const UAny& value) {
    const Type type = value.Type();
    // Only widening to 32 bits is offered. Types here carry no sign, so the opcode is what
    // requests sign extension: a U8 holding 0xFF becomes 0xFFFFFFFF here but 0x000000FF through
    // UConvert. Narrowing needs no signed variant, since dropping high bits is the same for both.
    if (result_bitsize == 32 && type == Type::U16) return Inst(Opcode::ConvertS32S16, value);
    if (result_bitsize == 32 && type == Type::U8) return Inst(Opcode::ConvertS32S8, value);
    UNREACHABLE_MSG("Signed Conversion from {} to {} bits", type, result_bitsize);
}

F16F32F64 IREmitter::FPConvert(std::size_t result_bitsize, const F16F32F64& value) {
    const Type type = value.Type();
    // F32 is the hub of these conversions: it pairs with F16 and with F64 in both directions, but
    // F16 and F64 have no direct pair and need two calls through F32. A request for the width the
    // value already has fails rather than returning it unchanged.
    if (result_bitsize == 16 && type == Type::F32) return Inst(Opcode::ConvertF16F32, value);
    if (result_bitsize == 32 && type == Type::F64) return Inst(Opcode::ConvertF32F64, value);
    if (result_bitsize == 32 && type == Type::F16) return Inst(Opcode::ConvertF32F16, value);
    if (result_bitsize == 64 && type == Type::F32) return Inst(Opcode::ConvertF64F32, value);
    UNREACHABLE_MSG("Conversion from {} to {} bits", type, result_bitsize);
}

} // namespace Shader::IR
