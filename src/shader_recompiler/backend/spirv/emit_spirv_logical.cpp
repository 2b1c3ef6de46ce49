// Boolean logic, selects, bit casts, undefined values and conversions.
#include "common/assert.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/exception.h"

namespace Shader::Backend::SPIRV {

// SPIR-V's logical instructions accept booleans only, so both operands must already be U1 values;
// an integer mask cannot be passed here.
Id EmitLogicalOr(EmitContext& ctx, Id a, Id b) {
    return ctx.OpLogicalOr(ctx.U1[1], a, b);
}
Id EmitLogicalAnd(EmitContext& ctx, Id a, Id b) {
    return ctx.OpLogicalAnd(ctx.U1[1], a, b);
}
Id EmitLogicalXor(EmitContext& ctx, Id a, Id b) {
    // SPIR-V has no logical exclusive or. Two booleans differ exactly when their exclusive or is
    // true, so inequality gives the same result: true with true gives false.
    return ctx.OpLogicalNotEqual(ctx.U1[1], a, b);
}
Id EmitLogicalNot(EmitContext& ctx, Id value) {
    return ctx.OpLogicalNot(ctx.U1[1], value);
}

// OpSelect makes no control flow: both values are computed before the condition picks one. Their
// type must be the result type, which is why there is one emitter for each type.
Id EmitSelectU1(EmitContext& ctx, Id cond, Id true_value, Id false_value) {
    return ctx.OpSelect(ctx.U1[1], cond, true_value, false_value);
}
Id EmitSelectU32(EmitContext& ctx, Id cond, Id true_value, Id false_value) {
    return ctx.OpSelect(ctx.U32[1], cond, true_value, false_value);
}
Id EmitSelectF32(EmitContext& ctx, Id cond, Id true_value, Id false_value) {
    return ctx.OpSelect(ctx.F32[1], cond, true_value, false_value);
}
Id EmitSelectU64(EmitContext& ctx, Id cond, Id true_value, Id false_value) {
    // U64, like U16 and U8, is a single type id, while U32, F32, F16, F64 and U1 are indexed by
    // component count.
    return ctx.OpSelect(ctx.U64, cond, true_value, false_value);
}

Id EmitBitCastU16F16(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.U16, value);
}
// Bit casts keep the bits and change only the type, so both sides must have the same width. The
// float 1.0 becomes 0x3F800000 here, where a conversion would give 1.
Id EmitBitCastU32F32(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.U32[1], value);
}
Id EmitBitCastF16U16(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.F16[1], value);
}
Id EmitBitCastF32U32(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.F32[1], value);
}

// An undefined value may take any bit pattern, so nothing emitted later may count on it being
// false or zero.
Id EmitUndefU1(EmitContext& ctx) {
    return ctx.OpUndef(ctx.U1[1]);
}
// Emits nothing and stops the translation, so an earlier pass has to remove this opcode.
Id EmitUndefU8(EmitContext&) {
    throw TranslationError("UndefU8 is left in the program by the passes");
}
// SSA repair carries 16-bit values through virtual registers too.
Id EmitUndefU16(EmitContext& ctx) {
    return ctx.OpUndef(ctx.U16);
}
Id EmitUndefU32(EmitContext& ctx) {
    return ctx.OpUndef(ctx.U32[1]);
}
// The index is the component count, so U32[2] is the two-component vector type.
Id EmitUndefU32x2(EmitContext& ctx) {
    return ctx.OpUndef(ctx.U32[2]);
}
Id EmitUndefU32x3(EmitContext& ctx) {
    return ctx.OpUndef(ctx.U32[3]);
}
Id EmitUndefU32x4(EmitContext& ctx) {
    return ctx.OpUndef(ctx.U32[4]);
}
Id EmitUndefF32(EmitContext& ctx) {
    return ctx.OpUndef(ctx.F32[1]);
}
// SSA construction gives a 64-bit register read before any write this.
Id EmitUndefU64(EmitContext& ctx) {
    return ctx.OpUndef(ctx.U64);
}
Id EmitUndefF16(EmitContext& ctx) {
    return ctx.OpUndef(ctx.F16[1]);
}
Id EmitUndefF64(EmitContext& ctx) {
    return ctx.OpUndef(ctx.F64[1]);
}
Id EmitUndefF32x2(EmitContext& ctx) {
    return ctx.OpUndef(ctx.F32[2]);
}
Id EmitUndefF32x3(EmitContext& ctx) {
    return ctx.OpUndef(ctx.F32[3]);
}
Id EmitUndefF32x4(EmitContext& ctx) {
    return ctx.OpUndef(ctx.F32[4]);
}

Id EmitConvertS32F32(EmitContext& ctx, Id value) {
    // The result type is unsigned although the conversion is signed: the sign handling lies in the
    // opcode, not in the type. -1.5 truncates to -1 and is held as the word 0xFFFFFFFF.
    return ctx.OpConvertFToS(ctx.U32[1], value);
}
Id EmitConvertS32F64(EmitContext& ctx, Id value) {
    return ctx.OpConvertFToS(ctx.U32[1], value);
}
Id EmitConvertU32F32(EmitContext& ctx, Id value) {
    // Truncates towards zero as well, so 2.9 gives 2.
    return ctx.OpConvertFToU(ctx.U32[1], value);
}
Id EmitConvertF16F32(EmitContext& ctx, Id value) {
    // OpFConvert both narrows and widens. It reads the source width from the operand's own type,
    // which lets the F16 and F64 sources below share one form.
    return ctx.OpFConvert(ctx.F16[1], value);
}
Id EmitConvertF32F16(EmitContext& ctx, Id value) {
    return ctx.OpFConvert(ctx.F32[1], value);
}
Id EmitConvertF32F64(EmitContext& ctx, Id value) {
    return ctx.OpFConvert(ctx.F32[1], value);
}
Id EmitConvertF64F32(EmitContext& ctx, Id value) {
    return ctx.OpFConvert(ctx.F64[1], value);
}
Id EmitConvertF32S32(EmitContext& ctx, Id value) {
    // The opcode decides how the word is read: 0xFFFFFFFF gives -1.0 here, but about 4.29e9
    // through the unsigned conversion below.
    return ctx.OpConvertSToF(ctx.F32[1], value);
}
Id EmitConvertF32U32(EmitContext& ctx, Id value) {
    return ctx.OpConvertUToF(ctx.F32[1], value);
}
Id EmitConvertF64S32(EmitContext& ctx, Id value) {
    return ctx.OpConvertSToF(ctx.F64[1], value);
}
Id EmitConvertF64U32(EmitContext& ctx, Id value) {
    return ctx.OpConvertUToF(ctx.F64[1], value);
}
// The operand is already the 16-bit type: SPIR-V has no conversion that
// keeps the width.
Id EmitConvertF32U16(EmitContext& ctx, Id value) {
    // Values up to 65535 fit the 24-bit significand of an F32, so the result is exact.
    return ctx.OpConvertUToF(ctx.F32[1], value);
}
Id EmitConvertU16U32(EmitContext& ctx, Id value) {
    // Narrowing keeps the low bits: 0x12345 becomes 0x2345.
    return ctx.OpUConvert(ctx.U16, value);
}
Id EmitConvertU32U16(EmitContext& ctx, Id value) {
    // Widening fills the upper half with zeros, so 0xFFFF becomes 65535.
    return ctx.OpUConvert(ctx.U32[1], value);
}
Id EmitConvertU64U32(EmitContext& ctx, Id value) {
    return ctx.OpUConvert(ctx.U64, value);
}
Id EmitConvertU8U32(EmitContext& ctx, Id value) {
    return ctx.OpUConvert(ctx.U8, value);
}
Id EmitConvertU32U8(EmitContext& ctx, Id value) {
    return ctx.OpUConvert(ctx.U32[1], value);
}
Id EmitConvertS32S8(EmitContext& ctx, Id value) {
    // Repeats the operand's top bit through the upper bits: the byte 0x80 becomes 0xFFFFFF80,
    // where the unsigned form above gives 0x80.
    return ctx.OpSConvert(ctx.U32[1], value);
}
Id EmitConvertS32S16(EmitContext& ctx, Id value) {
    return ctx.OpSConvert(ctx.U32[1], value);
}

} // namespace Shader::Backend::SPIRV
