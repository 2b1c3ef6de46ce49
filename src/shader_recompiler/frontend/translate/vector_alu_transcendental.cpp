// One-source float operations: reciprocals, roots, exponentials and
// logarithms with their clamped and legacy forms, rounding, and the split
// into mantissa and exponent.
#include <limits>

#include "shader_recompiler/frontend/translate/translate.h"

namespace Shader::Gcn {

namespace {

using Unary = IR::F32F64 (IR::IREmitter::*)(const IR::F32F64&);
using Unary32 = IR::F32 (IR::IREmitter::*)(const IR::F32&);

// Passed negated and as is to FPClamp, this turns an infinite result into the largest finite value
// of the same sign.
constexpr f32 MaxFloat = std::numeric_limits<f32>::max();

} // namespace

// Returns true once the destination write has been emitted, and false, with nothing emitted, for
// an opcode that has no case here.
bool Translator::EmitVectorTranscendental(const GcnInst& inst) {
    // The operand reads are lambdas, so a read is emitted only by the case that needs it, in that
    // case's width. An unhandled opcode therefore leaves no stray read behind.
    const auto src = [&] { return GetSrc<IR::F32>(inst.src[0]); };
    const auto src64 = [&] { return GetSrc64<IR::F64>(inst.src[0]); };
    const auto finite = [&](const IR::F32& value) -> IR::F32 {
        return ir.FPClamp(value, ir.Imm32(-MaxFloat), ir.Imm32(MaxFloat));
    };
    const auto unary = [&](Unary op) { SetDst(inst.dst[0], (ir.*op)(src())); };
    const auto unary32 = [&](Unary32 op) { SetDst(inst.dst[0], (ir.*op)(src())); };
    const auto unary64 = [&](Unary op) { SetDst64(inst.dst[0], (ir.*op)(src64())); };
    switch (inst.opcode) {
    case Opcode::V_EXP_F32:
        unary32(&IR::IREmitter::FPExp2);
        break;
    case Opcode::V_LOG_F32:
        unary32(&IR::IREmitter::FPLog2);
        break;
    case Opcode::V_LOG_CLAMP_F32:
        // A source of 0 has the logarithm -infinity, which is stored as -MaxFloat.
        SetDst(inst.dst[0], finite(ir.FPLog2(src())));
        break;
    case Opcode::V_RCP_F32:
    case Opcode::V_RCP_IFLAG_F32:
        unary32(&IR::IREmitter::FPRecip<IR::F32>);
        break;
    case Opcode::V_RCP_CLAMP_F32:
        // A source of +0 gives +infinity and is stored as MaxFloat; a source of 4 gives 0.25 and
        // passes unchanged.
        SetDst(inst.dst[0], finite(ir.FPRecip(src())));
        break;
    case Opcode::V_RCP_LEGACY_F32:
        V_RCP_LEGACY_F32(inst);
        break;
    case Opcode::V_RCP_F64:
        unary64(&IR::IREmitter::FPRecip);
        break;
    case Opcode::V_RSQ_F32:
        unary32(&IR::IREmitter::FPRecipSqrt<IR::F32>);
        break;
    case Opcode::V_RSQ_CLAMP_F32:
        SetDst(inst.dst[0], finite(ir.FPRecipSqrt(src())));
        break;
    case Opcode::V_RSQ_LEGACY_F32:
        V_RSQ_LEGACY_F32(inst);
        break;
    case Opcode::V_SQRT_F32:
        unary32(&IR::IREmitter::FPSqrt);
        break;
    case Opcode::V_SIN_F32:
        unary32(&IR::IREmitter::FPSin);
        break;
    case Opcode::V_COS_F32:
        unary32(&IR::IREmitter::FPCos);
        break;
    case Opcode::V_FRACT_F32:
        unary(&IR::IREmitter::FPFract);
        break;
    case Opcode::V_TRUNC_F32:
        unary(&IR::IREmitter::FPTrunc);
        break;
    case Opcode::V_CEIL_F32:
        unary(&IR::IREmitter::FPCeil);
        break;
    case Opcode::V_RNDNE_F32:
        unary(&IR::IREmitter::FPRoundEven);
        break;
    case Opcode::V_FLOOR_F32:
        unary(&IR::IREmitter::FPFloor);
        break;
    case Opcode::V_FRACT_F64:
        unary64(&IR::IREmitter::FPFract);
        break;
    case Opcode::V_TRUNC_F64:
        unary64(&IR::IREmitter::FPTrunc);
        break;
    case Opcode::V_FLOOR_F64:
        unary64(&IR::IREmitter::FPFloor);
        break;
    case Opcode::V_FREXP_MANT_F32:
        unary(&IR::IREmitter::FPFrexpSig);
        break;
    case Opcode::V_FREXP_EXP_I32_F32:
        // The exponent is an integer, so it can't go through the unary helpers, whose operations
        // return floats. The 64-bit form below also stores its result with the plain SetDst, not
        // SetDst64.
        SetDst(inst.dst[0], ir.FPFrexpExp(src()));
        break;
    case Opcode::V_FREXP_MANT_F64:
        unary64(&IR::IREmitter::FPFrexpSig);
        break;
    case Opcode::V_FREXP_EXP_I32_F64:
        SetDst(inst.dst[0], ir.FPFrexpExp(src64()));
        break;
    default:
        return false;
    }
    return true;
}

void Translator::V_RCP_LEGACY_F32(const GcnInst& inst) {
    // An infinite reciprocal becomes a zero of its sign.
    const IR::F32 r = ir.FPRecip(GetSrc<IR::F32>(inst.src[0]));
    // The sign is read from bit 31 of the raw bits: -infinity is 0xFF800000, and shifting it right
    // by 31 leaves 1.
    const IR::U32 bits = ir.BitCast<IR::U32, IR::F32>(r);
    const IR::U1 negative = ir.INotEqual(ir.ShiftRightLogical(bits, ir.Imm32(31u)), ir.Imm32(0u));
    const IR::F32 signed_zero{ir.Select(negative, ir.Imm32(-0.0f), ir.Imm32(0.0f))};
    // A source of -0.0 gives -infinity and stores -0.0; a source of 2.0 stores 0.5.
    SetDst(inst.dst[0], IR::F32{ir.Select(ir.FPIsInf(r), signed_zero, r)});
}

// Clamps the reciprocal root to the finite range, then replaces the result with zero where the
// source is zero.
void Translator::V_RSQ_LEGACY_F32(const GcnInst& inst) {
    const IR::F32 value = GetSrc<IR::F32>(inst.src[0]);
    const IR::F32 root = ir.FPRecipSqrt(value);
    const IR::F32 clamped = ir.FPClamp(root, ir.Imm32(-MaxFloat), ir.Imm32(MaxFloat));
    const IR::F32 zero = ir.Imm32(0.0f);
    // The test looks at the source because the clamp has already removed the infinity from the
    // root. -0.0 compares equal to 0.0, so both zeros store +0.0, unlike the legacy reciprocal,
    // which keeps the sign.
    SetDst(inst.dst[0], IR::F32{ir.Select(ir.FPEqual(value, zero), zero, clamped)});
}

} // namespace Shader::Gcn
