// Float arithmetic, classification and comparison.
#include "common/assert.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/exception.h"

namespace Shader::Backend::SPIRV {

namespace {

// Guest float results are exact: the host may not fuse them.
Id Exact(EmitContext& ctx, Id id) {
    // Without this decoration a driver may merge a multiply and the add that uses it into one
    // operation that rounds once instead of twice, which changes the low bits of the result.
    ctx.Decorate(id, spv::Decoration::NoContraction);
    return id;
}

} // namespace

Id EmitFPAbs32(EmitContext& ctx, Id value) {
    return ctx.OpFAbs(ctx.F32[1], value);
}
Id EmitFPAbs64(EmitContext& ctx, Id value) {
    return ctx.OpFAbs(ctx.F64[1], value);
}
Id EmitFPAdd32(EmitContext& ctx, Id a, Id b) {
    return Exact(ctx, ctx.OpFAdd(ctx.F32[1], a, b));
}
Id EmitFPAdd64(EmitContext& ctx, Id a, Id b) {
    return Exact(ctx, ctx.OpFAdd(ctx.F64[1], a, b));
}
Id EmitFPSub32(EmitContext& ctx, Id a, Id b) {
    return Exact(ctx, ctx.OpFSub(ctx.F32[1], a, b));
}
Id EmitFPFma32(EmitContext& ctx, Id a, Id b, Id c) {
    return Exact(ctx, ctx.OpFma(ctx.F32[1], a, b, c));
}
Id EmitFPFma64(EmitContext& ctx, Id a, Id b, Id c) {
    return Exact(ctx, ctx.OpFma(ctx.F64[1], a, b, c));
}
Id EmitFPMax32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpFMax(ctx.F32[1], a, b);
}
Id EmitFPMax64(EmitContext& ctx, Id a, Id b) {
    return ctx.OpFMax(ctx.F64[1], a, b);
}
Id EmitFPMin32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpFMin(ctx.F32[1], a, b);
}
Id EmitFPMin64(EmitContext& ctx, Id a, Id b) {
    return ctx.OpFMin(ctx.F64[1], a, b);
}
// NMin returns the other operand when one is NaN, so a NaN is passed over and comes out only if
// all three are NaN. FMin would leave that choice to the driver.
Id EmitFPMinTri32(EmitContext& ctx, Id a, Id b, Id c) {
    return ctx.OpNMin(ctx.F32[1], a, ctx.OpNMin(ctx.F32[1], b, c));
}
// Handles NaN like EmitFPMinTri32, through NMax.
Id EmitFPMaxTri32(EmitContext& ctx, Id a, Id b, Id c) {
    return ctx.OpNMax(ctx.F32[1], a, ctx.OpNMax(ctx.F32[1], b, c));
}
Id EmitFPMedTri32(EmitContext& ctx, Id a, Id b, Id c) {
    // With a NaN among them the median of the others is their minimum.
    const Id f32 = ctx.F32[1];
    const Id bool_type = ctx.U1[1];
    // Tested up front because FMin and FMax below promise nothing for a NaN operand, so med is
    // usable only when this is false.
    const Id any_nan = ctx.OpLogicalOr(
        bool_type, ctx.OpIsNan(bool_type, a),
        ctx.OpLogicalOr(bool_type, ctx.OpIsNan(bool_type, b), ctx.OpIsNan(bool_type, c)));
    // The median is max(min(a, b), min(max(a, b), c)). For 5, 1, 3 that is max(1, min(5, 3)) = 3.
    const Id med =
        ctx.OpFMax(f32, ctx.OpFMin(f32, a, b), ctx.OpFMin(f32, ctx.OpFMax(f32, a, b), c));
    // Both candidates are computed and the select picks one without a branch. For NaN, 2, 7 the
    // NMin chain passes over the NaN and gives 2.
    return ctx.OpSelect(f32, any_nan, ctx.OpNMin(f32, a, ctx.OpNMin(f32, b, c)), med);
}
Id EmitFPMul32(EmitContext& ctx, Id a, Id b) {
    return Exact(ctx, ctx.OpFMul(ctx.F32[1], a, b));
}
Id EmitFPMul64(EmitContext& ctx, Id a, Id b) {
    return Exact(ctx, ctx.OpFMul(ctx.F64[1], a, b));
}
Id EmitFPDiv32(EmitContext& ctx, Id a, Id b) {
    return Exact(ctx, ctx.OpFDiv(ctx.F32[1], a, b));
}
Id EmitFPDiv64(EmitContext& ctx, Id a, Id b) {
    return Exact(ctx, ctx.OpFDiv(ctx.F64[1], a, b));
}
Id EmitFPNeg32(EmitContext& ctx, Id value) {
    return ctx.OpFNegate(ctx.F32[1], value);
}
Id EmitFPNeg64(EmitContext& ctx, Id value) {
    return ctx.OpFNegate(ctx.F64[1], value);
}
Id EmitFPRecip32(EmitContext& ctx, Id value) {
    return ctx.OpFDiv(ctx.F32[1], ctx.f32_one_value, value);
}
Id EmitFPRecip64(EmitContext& ctx, Id value) {
    return ctx.OpFDiv(ctx.F64[1], ctx.Constant(ctx.F64[1], 1.0), value);
}
Id EmitFPRecipSqrt32(EmitContext& ctx, Id value) {
    return ctx.OpInverseSqrt(ctx.F32[1], value);
}
Id EmitFPRecipSqrt64(EmitContext& ctx, Id value) {
    return ctx.OpInverseSqrt(ctx.F64[1], value);
}
Id EmitFPSqrt(EmitContext& ctx, Id value) {
    return ctx.OpSqrt(ctx.F32[1], value);
}
// The guest's angles are in revolutions.
Id EmitFPSin(EmitContext& ctx, Id value) {
    // The SPIR-V instruction takes radians, so the value is scaled before the call.
    return ctx.OpSin(ctx.F32[1], ctx.OpFMul(ctx.F32[1], ctx.pi_x2, value));
}
Id EmitFPCos(EmitContext& ctx, Id value) {
    // Must use the same scale as EmitFPSin, or the sine and cosine of one guest angle would no
    // longer belong together.
    return ctx.OpCos(ctx.F32[1], ctx.OpFMul(ctx.F32[1], ctx.pi_x2, value));
}
Id EmitFPExp2(EmitContext& ctx, Id value) {
    return ctx.OpExp2(ctx.F32[1], value);
}
Id EmitFPLog2(EmitContext& ctx, Id value) {
    return ctx.OpLog2(ctx.F32[1], value);
}
// Pow is undefined for a negative base, and for a zero base with an exponent of zero or less.
Id EmitFPPow(EmitContext& ctx, Id base, Id exponent) {
    return ctx.OpPow(ctx.F32[1], base, exponent);
}
// The exponent is an integer id, not a float: the result is value * 2^exponent, so 3.0 and 2 give
// 12.0.
Id EmitFPLdexp(EmitContext& ctx, Id value, Id exponent) {
    return ctx.OpLdexp(ctx.F32[1], value, exponent);
}
Id EmitFPSaturate32(EmitContext& ctx, Id value) {
    // NClamp turns a NaN into the lower bound, so 1.5 gives 1, -0.2 gives 0 and NaN gives 0.
    // FClamp would leave the NaN case undefined.
    return ctx.OpNClamp(ctx.F32[1], value, ctx.f32_zero_value, ctx.f32_one_value);
}
Id EmitFPSaturate64(EmitContext& ctx, Id value) {
    return ctx.OpNClamp(ctx.F64[1], value, ctx.Constant(ctx.F64[1], 0.0),
                        ctx.Constant(ctx.F64[1], 1.0));
}
// The result is undefined when min_value is greater than max_value. Nothing here checks the order.
Id EmitFPClamp32(EmitContext& ctx, Id value, Id min_value, Id max_value) {
    return ctx.OpFClamp(ctx.F32[1], value, min_value, max_value);
}
Id EmitFPClamp64(EmitContext& ctx, Id value, Id min_value, Id max_value) {
    return ctx.OpFClamp(ctx.F64[1], value, min_value, max_value);
}
// Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
Id EmitFPRoundEven32(EmitContext& ctx, Id value) {
    return ctx.OpRoundEven(ctx.F32[1], value);
}
Id EmitFPRoundEven64(EmitContext& ctx, Id value) {
    return ctx.OpRoundEven(ctx.F64[1], value);
}
Id EmitFPFloor32(EmitContext& ctx, Id value) {
    return ctx.OpFloor(ctx.F32[1], value);
}
Id EmitFPFloor64(EmitContext& ctx, Id value) {
    return ctx.OpFloor(ctx.F64[1], value);
}
Id EmitFPCeil32(EmitContext& ctx, Id value) {
    return ctx.OpCeil(ctx.F32[1], value);
}
Id EmitFPCeil64(EmitContext& ctx, Id value) {
    return ctx.OpCeil(ctx.F64[1], value);
}
// Rounds toward zero, so -1.5 gives -1 where EmitFPFloor32 gives -2.
Id EmitFPTrunc32(EmitContext& ctx, Id value) {
    return ctx.OpTrunc(ctx.F32[1], value);
}
Id EmitFPTrunc64(EmitContext& ctx, Id value) {
    return ctx.OpTrunc(ctx.F64[1], value);
}
// Computes value - floor(value), which is not negative for negative input: -0.25 gives 0.75.
Id EmitFPFract32(EmitContext& ctx, Id value) {
    return ctx.OpFract(ctx.F32[1], value);
}
Id EmitFPFract64(EmitContext& ctx, Id value) {
    return ctx.OpFract(ctx.F64[1], value);
}
// Member 0 of the frexp result is the significand, with a magnitude from 0.5 up to but not
// including 1. 8.0 splits into 0.5 * 2^4, so this gives 0.5 and EmitFPFrexpExp32 gives 4.
Id EmitFPFrexpSig32(EmitContext& ctx, Id value) {
    return ctx.OpCompositeExtract(ctx.F32[1], ctx.OpFrexpStruct(ctx.frexp_result_f32, value), 0u);
}
Id EmitFPFrexpSig64(EmitContext& ctx, Id value) {
    return ctx.OpCompositeExtract(ctx.F64[1], ctx.OpFrexpStruct(ctx.frexp_result_f64, value), 0u);
}
Id EmitFPFrexpExp32(EmitContext& ctx, Id value) {
    const Id exponent =
        ctx.OpCompositeExtract(ctx.S32[1], ctx.OpFrexpStruct(ctx.frexp_result_f32, value), 1u);
    // The struct member is signed while the result is typed as U32, so the bits are kept as they
    // are. 0.25 is 0.5 * 2^-1, and its exponent -1 comes out as 0xFFFFFFFF.
    return ctx.OpBitcast(ctx.U32[1], exponent);
}
Id EmitFPFrexpExp64(EmitContext& ctx, Id value) {
    // The exponent of a 64-bit float is a 32-bit integer as well; only the struct type differs
    // from the 32-bit version.
    const Id exponent =
        ctx.OpCompositeExtract(ctx.S32[1], ctx.OpFrexpStruct(ctx.frexp_result_f64, value), 1u);
    return ctx.OpBitcast(ctx.U32[1], exponent);
}

// Ordered comparisons are false when either side is NaN and unordered ones are true. Swapping one
// for the other therefore changes the result only for NaN input.
#define COMPARISON(name, op)                                                                       \
    Id Emit##name(EmitContext& ctx, Id lhs, Id rhs) {                                              \
        return ctx.op(ctx.U1[1], lhs, rhs);                                                        \
    }
// Both widths share one body: the result is a boolean either way, and the instruction takes the
// float width from its operands.
#define COMPARISONS(name, op) COMPARISON(name##32, op) COMPARISON(name##64, op)
// The dispatcher finds emitters by pasting Emit before the opcode name, so this line must yield
// exactly EmitFPOrdEqual32 and EmitFPOrdEqual64.
COMPARISONS(FPOrdEqual, OpFOrdEqual)
COMPARISONS(FPUnordEqual, OpFUnordEqual)
COMPARISONS(FPOrdNotEqual, OpFOrdNotEqual)
COMPARISONS(FPUnordNotEqual, OpFUnordNotEqual)
COMPARISONS(FPOrdLessThan, OpFOrdLessThan)
COMPARISONS(FPUnordLessThan, OpFUnordLessThan)
COMPARISONS(FPOrdGreaterThan, OpFOrdGreaterThan)
COMPARISONS(FPUnordGreaterThan, OpFUnordGreaterThan)
COMPARISONS(FPOrdLessThanEqual, OpFOrdLessThanEqual)
COMPARISONS(FPUnordLessThanEqual, OpFUnordLessThanEqual)
COMPARISONS(FPOrdGreaterThanEqual, OpFOrdGreaterThanEqual)
COMPARISONS(FPUnordGreaterThanEqual, OpFUnordGreaterThanEqual)
#undef COMPARISONS
#undef COMPARISON

Id EmitFPIsNan32(EmitContext& ctx, Id value) {
    return ctx.OpIsNan(ctx.U1[1], value);
}
Id EmitFPIsNan64(EmitContext& ctx, Id value) {
    return ctx.OpIsNan(ctx.U1[1], value);
}
// True for infinities of both signs and false for NaN.
Id EmitFPIsInf32(EmitContext& ctx, Id value) {
    return ctx.OpIsInf(ctx.U1[1], value);
}
Id EmitFPIsInf64(EmitContext& ctx, Id value) {
    return ctx.OpIsInf(ctx.U1[1], value);
}

// The empty parameter list is accepted because the dispatcher lets an emitter take fewer arguments
// than its opcode has. Reaching this refuses the shader with an exception.
void EmitFPCmpClass32(EmitContext&) {
    throw TranslationError("FPCmpClass32 is left in the program by the passes");
}

} // namespace Shader::Backend::SPIRV
