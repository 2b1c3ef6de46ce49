// Integer arithmetic, bit operations, minimum, maximum and comparisons. The
// IR carries integers unsigned; signed instructions take and give the
// unsigned types unless a sequence says otherwise.
#include "common/assert.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/exception.h"

namespace Shader::Backend::SPIRV {

namespace {

// The two words of a 64-bit value.
Id Words(EmitContext& ctx, Id value) {
    // The bitcast puts the low-order 32 bits in component 0 and the high-order 32 bits in
    // component 1. The 64-bit bit counts and searches rely on that order when they pick a word by
    // index.
    return ctx.OpBitcast(ctx.U32[2], value);
}
Id Word(EmitContext& ctx, Id words, u32 index) {
    return ctx.OpCompositeExtract(ctx.U32[1], words, index);
}

} // namespace

// Addition wraps modulo 2^32, so one instruction serves signed and unsigned operands alike; the
// same holds for subtraction and for the low half of a product.
Id EmitIAdd32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpIAdd(ctx.U32[1], a, b);
}
Id EmitIAdd64(EmitContext& ctx, Id a, Id b) {
    return ctx.OpIAdd(ctx.U64, a, b);
}
Id EmitISub32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpISub(ctx.U32[1], a, b);
}
Id EmitISub64(EmitContext& ctx, Id a, Id b) {
    return ctx.OpISub(ctx.U64, a, b);
}
Id EmitIMul32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpIMul(ctx.U32[1], a, b);
}
Id EmitIMul64(EmitContext& ctx, Id a, Id b) {
    return ctx.OpIMul(ctx.U64, a, b);
}
// High 32 bits of the signed 64-bit product. Signedness matters here, unlike in the low half:
// 0xFFFFFFFF times 2 is -2 when signed, giving a high word of 0xFFFFFFFF, while EmitUMulHi gives 1
// for the same bits.
Id EmitSMulHi(EmitContext& ctx, Id a, Id b) {
    const Id signed_a = ctx.OpBitcast(ctx.S32[1], a);
    const Id signed_b = ctx.OpBitcast(ctx.S32[1], b);
    // The extended multiply returns a two-member struct with the low word in member 0 and the high
    // word in member 1. Its members are signed here, so the extracted word is cast back to the
    // unsigned type the IR expects.
    const Id product = ctx.OpSMulExtended(ctx.full_result_i32x2, signed_a, signed_b);
    return ctx.OpBitcast(ctx.U32[1], ctx.OpCompositeExtract(ctx.S32[1], product, 1u));
}
Id EmitUMulHi(EmitContext& ctx, Id a, Id b) {
    const Id product = ctx.OpUMulExtended(ctx.full_result_u32x2, a, b);
    return ctx.OpCompositeExtract(ctx.U32[1], product, 1u);
}
// The quotient is truncated toward zero. No guard is emitted: SPIR-V leaves the result undefined
// for a zero divisor and for the lowest integer divided by -1, so callers must rule these out
// where they matter.
Id EmitSDiv32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpSDiv(ctx.U32[1], a, b);
}
Id EmitUDiv32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpUDiv(ctx.U32[1], a, b);
}
// A nonzero result takes the sign of b, not of a: -7 mod 3 gives 2, where a remainder that follows
// the dividend would give -1. A zero divisor is undefined, as it is for EmitUMod32.
Id EmitSMod32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpSMod(ctx.U32[1], a, b);
}
Id EmitUMod32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpUMod(ctx.U32[1], a, b);
}
// Two's complement negation, which wraps: 0x80000000 negates to itself.
Id EmitINeg32(EmitContext& ctx, Id value) {
    return ctx.OpSNegate(ctx.U32[1], value);
}
Id EmitINeg64(EmitContext& ctx, Id value) {
    return ctx.OpSNegate(ctx.U64, value);
}
Id EmitIAbs32(EmitContext& ctx, Id value) {
    return ctx.OpSAbs(ctx.U32[1], value);
}
// The shift amount is passed through unmasked. SPIR-V leaves a shift by the operand width or more
// undefined, so an amount that may reach 32, or 64 in the 64-bit forms, has to be masked before it
// gets here. This applies to the right shifts too.
Id EmitShiftLeftLogical32(EmitContext& ctx, Id base, Id shift) {
    return ctx.OpShiftLeftLogical(ctx.U32[1], base, shift);
}
Id EmitShiftLeftLogical64(EmitContext& ctx, Id base, Id shift) {
    return ctx.OpShiftLeftLogical(ctx.U64, base, shift);
}
Id EmitShiftRightLogical32(EmitContext& ctx, Id base, Id shift) {
    return ctx.OpShiftRightLogical(ctx.U32[1], base, shift);
}
Id EmitShiftRightLogical64(EmitContext& ctx, Id base, Id shift) {
    return ctx.OpShiftRightLogical(ctx.U64, base, shift);
}
// Vacated high bits are filled with the sign bit even though the type is unsigned, since the
// opcode decides this: 0x80000000 shifted by 4 gives 0xF8000000, against 0x08000000 for the
// logical shift.
Id EmitShiftRightArithmetic32(EmitContext& ctx, Id base, Id shift) {
    return ctx.OpShiftRightArithmetic(ctx.U32[1], base, shift);
}
Id EmitShiftRightArithmetic64(EmitContext& ctx, Id base, Id shift) {
    return ctx.OpShiftRightArithmetic(ctx.U64, base, shift);
}
Id EmitBitwiseAnd32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpBitwiseAnd(ctx.U32[1], a, b);
}
Id EmitBitwiseAnd64(EmitContext& ctx, Id a, Id b) {
    return ctx.OpBitwiseAnd(ctx.U64, a, b);
}
Id EmitBitwiseOr32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpBitwiseOr(ctx.U32[1], a, b);
}
Id EmitBitwiseOr64(EmitContext& ctx, Id a, Id b) {
    return ctx.OpBitwiseOr(ctx.U64, a, b);
}
Id EmitBitwiseXor32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpBitwiseXor(ctx.U32[1], a, b);
}
Id EmitBitwiseXor64(EmitContext& ctx, Id a, Id b) {
    return ctx.OpBitwiseXor(ctx.U64, a, b);
}
// Replaces count bits of base, starting at offset, with the low bits of insert. A count of 0
// returns base unchanged; offset plus count must not exceed 32, or the result is undefined.
Id EmitBitFieldInsert32(EmitContext& ctx, Id base, Id insert, Id offset, Id count) {
    return ctx.OpBitFieldInsert(ctx.U32[1], base, insert, offset, count);
}
Id EmitBitFieldInsert64(EmitContext& ctx, Id base, Id insert, Id offset, Id count) {
    return ctx.OpBitFieldInsert(ctx.U64, base, insert, offset, count);
}
// The top bit of the field is copied into the bits above it. With base 0xF0, offset 4 and count 4
// this gives 0xFFFFFFFF, while EmitBitFieldUExtract gives 0xF. In both, a count of 0 gives 0 and
// the field must lie within the 32 bits.
Id EmitBitFieldSExtract(EmitContext& ctx, Id base, Id offset, Id count) {
    return ctx.OpBitFieldSExtract(ctx.U32[1], base, offset, count);
}
Id EmitBitFieldUExtract(EmitContext& ctx, Id base, Id offset, Id count) {
    return ctx.OpBitFieldUExtract(ctx.U32[1], base, offset, count);
}
Id EmitBitReverse32(EmitContext& ctx, Id value) {
    return ctx.OpBitReverse(ctx.U32[1], value);
}
Id EmitBitCount32(EmitContext& ctx, Id value) {
    return ctx.OpBitCount(ctx.U32[1], value);
}
// Counts each word separately and adds the counts, so the result is a 32-bit value from 0 to 64.
Id EmitBitCount64(EmitContext& ctx, Id value) {
    const Id words = Words(ctx, value);
    return ctx.OpIAdd(ctx.U32[1], ctx.OpBitCount(ctx.U32[1], Word(ctx, words, 0)),
                      ctx.OpBitCount(ctx.U32[1], Word(ctx, words, 1)));
}
Id EmitBitwiseNot32(EmitContext& ctx, Id value) {
    return ctx.OpNot(ctx.U32[1], value);
}
Id EmitBitwiseNot64(EmitContext& ctx, Id value) {
    return ctx.OpNot(ctx.U64, value);
}
// Has no SPIR-V form here: the instruction must be gone before emission, and reaching this point
// aborts the translation with an exception.
void EmitMaskedBitCount32(EmitContext&) {
    throw TranslationError("MaskedBitCount32 is left in the program by the passes");
}
// For a negative value this finds the highest 0 bit instead of the highest 1 bit, so both 0 and
// 0xFFFFFFFF give ~0u.
Id EmitFindSMsb32(EmitContext& ctx, Id value) {
    return ctx.OpFindSMsb(ctx.U32[1], value);
}
Id EmitFindUMsb32(EmitContext& ctx, Id value) {
    return ctx.OpFindUMsb(ctx.U32[1], value);
}
// Searches both words and prefers the high one, whose bit index is raised by 32. For 0x100000000
// the high word gives 0, so the result is 32; for 0x10 the high word has no bit and the low word's
// 4 is taken.
Id EmitFindUMsb64(EmitContext& ctx, Id value) {
    const Id words = Words(ctx, value);
    const Id hi = ctx.OpFindUMsb(ctx.U32[1], Word(ctx, words, 1));
    const Id lo = ctx.OpFindUMsb(ctx.U32[1], Word(ctx, words, 0));
    // A search of a zero word returns all ones. The high result has to be tested before 32 is
    // added, since the sum would wrap to 31 and look like a real index. When both words are zero,
    // the low result already is ~0u and passes through.
    const Id none = ctx.ConstU32(~0u);
    return ctx.OpSelect(ctx.U32[1], ctx.OpINotEqual(ctx.U1[1], hi, none),
                        ctx.OpIAdd(ctx.U32[1], hi, ctx.ConstU32(32)), lo);
}
Id EmitFindILsb32(EmitContext& ctx, Id value) {
    return ctx.OpFindILsb(ctx.U32[1], value);
}
// Mirror of EmitFindUMsb64 with the low word preferred. For 0x800000000 the low word is empty and
// the high word gives 3, so the result is 35.
Id EmitFindILsb64(EmitContext& ctx, Id value) {
    const Id words = Words(ctx, value);
    const Id lo = ctx.OpFindILsb(ctx.U32[1], Word(ctx, words, 0));
    const Id hi = ctx.OpFindILsb(ctx.U32[1], Word(ctx, words, 1));
    const Id none = ctx.ConstU32(~0u);
    // The high word is the fallback here, so it needs its own test: without it a zero input would
    // give 31 instead of ~0u.
    const Id from_hi = ctx.OpSelect(ctx.U32[1], ctx.OpINotEqual(ctx.U1[1], hi, none),
                                    ctx.OpIAdd(ctx.U32[1], hi, ctx.ConstU32(32)), none);
    return ctx.OpSelect(ctx.U32[1], ctx.OpINotEqual(ctx.U1[1], lo, none), lo, from_hi);
}
Id EmitSMin32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpSMin(ctx.U32[1], a, b);
}
Id EmitUMin32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpUMin(ctx.U32[1], a, b);
}
Id EmitSMax32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpSMax(ctx.U32[1], a, b);
}
Id EmitUMax32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpUMax(ctx.U32[1], a, b);
}
// Uses the single three-operand instruction where the profile reports support, otherwise nests two
// binary ones with the same result. The other three-operand minimum and maximum emitters follow
// the same pattern.
Id EmitSMinTri32(EmitContext& ctx, Id a, Id b, Id c) {
    if (ctx.profile.supports_trinary_minmax) {
        return ctx.OpSMin3AMD(ctx.U32[1], a, b, c);
    }
    return ctx.OpSMin(ctx.U32[1], a, ctx.OpSMin(ctx.U32[1], b, c));
}
Id EmitUMinTri32(EmitContext& ctx, Id a, Id b, Id c) {
    if (ctx.profile.supports_trinary_minmax) {
        return ctx.OpUMin3AMD(ctx.U32[1], a, b, c);
    }
    return ctx.OpUMin(ctx.U32[1], a, ctx.OpUMin(ctx.U32[1], b, c));
}
Id EmitSMaxTri32(EmitContext& ctx, Id a, Id b, Id c) {
    if (ctx.profile.supports_trinary_minmax) {
        return ctx.OpSMax3AMD(ctx.U32[1], a, b, c);
    }
    return ctx.OpSMax(ctx.U32[1], a, ctx.OpSMax(ctx.U32[1], b, c));
}
Id EmitUMaxTri32(EmitContext& ctx, Id a, Id b, Id c) {
    if (ctx.profile.supports_trinary_minmax) {
        return ctx.OpUMax3AMD(ctx.U32[1], a, b, c);
    }
    return ctx.OpUMax(ctx.U32[1], a, ctx.OpUMax(ctx.U32[1], b, c));
}
Id EmitSMedTri32(EmitContext& ctx, Id a, Id b, Id c) {
    if (ctx.profile.supports_trinary_minmax) {
        return ctx.OpSMid3AMD(ctx.U32[1], a, b, c);
    }
    const Id t = ctx.U32[1];
    // The median without a dedicated instruction: c is capped by the larger of a and b, then
    // raised to the smaller. For a=5, b=1, c=3 this is max(1, min(5, 3)) = 3; c=9 gives 5 and c=0
    // gives 1.
    return ctx.OpSMax(t, ctx.OpSMin(t, a, b), ctx.OpSMin(t, ctx.OpSMax(t, a, b), c));
}
Id EmitUMedTri32(EmitContext& ctx, Id a, Id b, Id c) {
    if (ctx.profile.supports_trinary_minmax) {
        return ctx.OpUMid3AMD(ctx.U32[1], a, b, c);
    }
    const Id t = ctx.U32[1];
    return ctx.OpUMax(t, ctx.OpUMin(t, a, b), ctx.OpUMin(t, ctx.OpUMax(t, a, b), c));
}
Id EmitSClamp32(EmitContext& ctx, Id value, Id min_value, Id max_value) {
    // The replacement applies the upper bound first and the lower bound last, so min_value wins if
    // the bounds are reversed: value 5 with minimum 10 and maximum 3 gives 10. The clamp
    // instruction leaves that case undefined; with ordered bounds both paths agree.
    if (ctx.profile.avoid_clamp_instructions) {
        const Id s32 = ctx.S32[1];
        const Id clamped = ctx.OpSMax(
            s32, ctx.OpSMin(s32, ctx.OpBitcast(s32, value), ctx.OpBitcast(s32, max_value)),
            ctx.OpBitcast(s32, min_value));
        return ctx.OpBitcast(ctx.U32[1], clamped);
    }
    return ctx.OpSClamp(ctx.U32[1], value, min_value, max_value);
}
Id EmitUClamp32(EmitContext& ctx, Id value, Id min_value, Id max_value) {
    // Same order as in EmitSClamp32, lower bound last, but compared as unsigned, so no casts are
    // needed.
    if (ctx.profile.avoid_clamp_instructions) {
        return ctx.OpUMax(ctx.U32[1], ctx.OpUMin(ctx.U32[1], value, max_value), min_value);
    }
    return ctx.OpUClamp(ctx.U32[1], value, min_value, max_value);
}

// Defines one emitter that returns a boolean Id. The operand width comes from the operands
// themselves, so the same body works for 32 and 64 bits.
#define COMPARISON(name, op)                                                                       \
    Id Emit##name(EmitContext& ctx, Id lhs, Id rhs) {                                              \
        return ctx.op(ctx.U1[1], lhs, rhs);                                                        \
    }
// Expands one name into its 32-bit and 64-bit emitters, such as EmitSLessThan32 and
// EmitSLessThan64.
#define COMPARISONS(name, op) COMPARISON(name##32, op) COMPARISON(name##64, op)
// The opcode alone selects signed or unsigned order: 0xFFFFFFFF is less than 1 under SLessThan but
// not under ULessThan. Equality needs no such split, as it only compares bits.
COMPARISONS(SLessThan, OpSLessThan)
COMPARISONS(ULessThan, OpULessThan)
COMPARISONS(IEqual, OpIEqual)
COMPARISONS(SLessThanEqual, OpSLessThanEqual)
COMPARISONS(ULessThanEqual, OpULessThanEqual)
COMPARISONS(SGreaterThan, OpSGreaterThan)
COMPARISONS(UGreaterThan, OpUGreaterThan)
COMPARISONS(INotEqual, OpINotEqual)
COMPARISONS(SGreaterThanEqual, OpSGreaterThanEqual)
COMPARISONS(UGreaterThanEqual, OpUGreaterThanEqual)
#undef COMPARISONS
#undef COMPARISON

} // namespace Shader::Backend::SPIRV
