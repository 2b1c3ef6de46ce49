// Vector float arithmetic of 32, 64 and 16 bits, with the legacy rules of
// the multiply and the minimum and maximum. 16-bit operations compute in
// 32 bits; the only rounding to 16 bits is the write of the result.
#include "shader_recompiler/frontend/translate/translate.h"

namespace Shader::Gcn {

namespace {

using Binary = IR::F32F64 (IR::IREmitter::*)(const IR::F32F64&, const IR::F32F64&);
// The 32-bit forms, which make their opcode without looking up the width.
using Binary32 = IR::F32 (IR::IREmitter::*)(const IR::F32&, const IR::F32&);
using Ternary = IR::F32 (IR::IREmitter::*)(const IR::F32&, const IR::F32&, const IR::F32&);
using Cube = IR::F32 (IR::IREmitter::*)(const IR::Value&, const IR::Value&, const IR::Value&);

} // namespace

// Each lambda emits its reads, one operation and its write only when a case calls it, so an opcode
// outside the switch returns false with no IR emitted and no register touched.
bool Translator::EmitVectorFloat(const GcnInst& inst) {
    const auto src = [&](u32 index) { return GetSrc<IR::F32>(inst.src[index]); };
    const auto src64 = [&](u32 index) { return GetSrc64<IR::F64>(inst.src[index]); };
    // reverse swaps only the operands handed to op, not the order of the reads: V_SUBREV_F32 with
    // sources 2 and 5 gives 5 - 2 = 3, where V_SUB_F32 gives -3.
    const auto binary = [&](Binary32 op, bool reverse = false) {
        // C++ leaves the order of evaluating arguments open. Reading into named locals first keeps
        // the emitted reads in source order with every compiler, so don't fold them into the call.
        const IR::F32 a = src(0);
        const IR::F32 b = src(1);
        SetDst(inst.dst[0], reverse ? (ir.*op)(b, a) : (ir.*op)(a, b));
    };
    // The parameter type picks the overload that takes either width, so the cases below pass a
    // plain member name here and explicit template arguments to the 32-bit lambdas.
    const auto binary64 = [&](Binary op) {
        const IR::F64 a = src64(0);
        const IR::F64 b = src64(1);
        SetDst64(inst.dst[0], (ir.*op)(a, b));
    };
    const auto ternary = [&](Ternary op) {
        const IR::F32 a = src(0);
        const IR::F32 b = src(1);
        const IR::F32 c = src(2);
        SetDst(inst.dst[0], (ir.*op)(a, b, c));
    };
    // Kept apart from ternary because these members take IR::Value operands, which makes theirs a
    // different pointer type.
    const auto cube = [&](Cube op) {
        const IR::F32 x = src(0);
        const IR::F32 y = src(1);
        const IR::F32 z = src(2);
        SetDst(inst.dst[0], (ir.*op)(x, y, z));
    };
    // GetSrc16 hands over each half widened to F32, so the 32-bit members serve here too. A
    // product of two halves needs at most 22 significant bits and is exact in an F32, which leaves
    // the narrowing in SetDst16 as its one rounding.
    const auto binary16 = [&](Binary32 op) {
        const IR::F32 a = GetSrc16<IR::F32>(inst.src[0]);
        const IR::F32 b = GetSrc16<IR::F32>(inst.src[1]);
        SetDst16(inst.dst[0], (ir.*op)(a, b));
    };
    const auto ternary16 = [&](Ternary op) {
        const IR::F32 a = GetSrc16<IR::F32>(inst.src[0]);
        const IR::F32 b = GetSrc16<IR::F32>(inst.src[1]);
        const IR::F32 c = GetSrc16<IR::F32>(inst.src[2]);
        SetDst16(inst.dst[0], (ir.*op)(a, b, c));
    };
    switch (inst.opcode) {
    case Opcode::V_ADD_F32:
        binary(&IR::IREmitter::FPAdd<IR::F32, IR::F32>);
        break;
    case Opcode::V_SUB_F32:
        binary(&IR::IREmitter::FPSub<IR::F32, IR::F32>);
        break;
    case Opcode::V_SUBREV_F32:
        binary(&IR::IREmitter::FPSub<IR::F32, IR::F32>, true);
        break;
    case Opcode::V_MUL_F32:
        binary(&IR::IREmitter::FPMul<IR::F32, IR::F32>);
        break;
    case Opcode::V_MUL_LEGACY_F32: {
        const IR::F32 a = src(0);
        const IR::F32 b = src(1);
        SetDst(inst.dst[0], LegacyMul(a, b));
        break;
    }
    case Opcode::V_MAC_F32:
    case Opcode::V_MAC_LEGACY_F32: {
        const IR::F32 a = src(0);
        const IR::F32 b = src(1);
        // The accumulator is the destination register itself, not one of the listed sources, and
        // has to be read before SetDst replaces it: 2 * 3 onto an old value of 4 leaves 10.
        const IR::F32 old = GetSrc<IR::F32>(inst.dst[0]);
        const IR::F32 product =
            inst.opcode == Opcode::V_MAC_F32 ? IR::F32{ir.FPMul(a, b)} : LegacyMul(a, b);
        SetDst(inst.dst[0], ir.FPAdd(product, old));
        break;
    }
    case Opcode::V_MAD_F32:
    case Opcode::V_MAD_LEGACY_F32: {
        const IR::F32 a = src(0);
        const IR::F32 b = src(1);
        const IR::F32 c = src(2);
        // The two forms differ only in the product. With a = 0, b = infinity and c = 5 the plain
        // multiply makes NaN and the sum stays NaN; LegacyMul makes 0 and the sum is 5.
        const IR::F32 product =
            inst.opcode == Opcode::V_MAD_F32 ? IR::F32{ir.FPMul(a, b)} : LegacyMul(a, b);
        SetDst(inst.dst[0], ir.FPAdd(product, c));
        break;
    }
    case Opcode::V_MADMK_F32: {
        // The literal K is the third source and the multiplier.
        const IR::F32 a = src(0);
        // The second source is the addend, unlike in V_MAD_F32: a = 2, b = 4 and K = 3 give 2 * 3
        // + 4 = 10, not 2 * 4 + 3 = 11.
        const IR::F32 b = src(1);
        const IR::F32 k = src(2);
        SetDst(inst.dst[0], ir.FPAdd(ir.FPMul(a, k), b));
        break;
    }
    case Opcode::V_MADAK_F32:
    case Opcode::V_FMA_F32: {
        const IR::F32 a = src(0);
        const IR::F32 b = src(1);
        const IR::F32 c = src(2);
        SetDst(inst.dst[0], ir.FPFma(a, b, c));
        break;
    }
    case Opcode::V_FMA_F64: {
        const IR::F64 a = src64(0);
        const IR::F64 b = src64(1);
        const IR::F64 c = src64(2);
        SetDst64(inst.dst[0], ir.FPFma(a, b, c));
        break;
    }
    // V_MIN_F32 serves all four two-source forms of 32 bits; its flags are is_max, then is_legacy.
    case Opcode::V_MIN_F32:
        V_MIN_F32(false, false, inst);
        break;
    case Opcode::V_MAX_F32:
        V_MIN_F32(true, false, inst);
        break;
    case Opcode::V_MIN_LEGACY_F32:
        V_MIN_F32(false, true, inst);
        break;
    case Opcode::V_MAX_LEGACY_F32:
        V_MIN_F32(true, true, inst);
        break;
    case Opcode::V_MIN3_F32:
        ternary(&IR::IREmitter::FPMinTri);
        break;
    case Opcode::V_MAX3_F32:
        ternary(&IR::IREmitter::FPMaxTri);
        break;
    case Opcode::V_MED3_F32:
        ternary(&IR::IREmitter::FPMedTri);
        break;
    case Opcode::V_LDEXP_F32: {
        const IR::F32 a = src(0);
        // The exponent is an integer, so its register is read as U32 and not as a float: a = 1.5
        // with b = 3 gives 1.5 * 8 = 12.
        const IR::U32 b = GetSrc(inst.src[1]);
        SetDst(inst.dst[0], ir.FPLdexp(a, b));
        break;
    }
    case Opcode::V_ADD_F64:
        binary64(&IR::IREmitter::FPAdd);
        break;
    case Opcode::V_MUL_F64:
        binary64(&IR::IREmitter::FPMul);
        break;
    case Opcode::V_MIN_F64:
        binary64(&IR::IREmitter::FPMin);
        break;
    case Opcode::V_MAX_F64:
        binary64(&IR::IREmitter::FPMax);
        break;
    case Opcode::V_ADD_F16:
        binary16(&IR::IREmitter::FPAdd<IR::F32, IR::F32>);
        break;
    case Opcode::V_SUB_F16:
        binary16(&IR::IREmitter::FPSub<IR::F32, IR::F32>);
        break;
    case Opcode::V_MUL_F16:
        binary16(&IR::IREmitter::FPMul<IR::F32, IR::F32>);
        break;
    case Opcode::V_MIN_F16:
        binary16(&IR::IREmitter::FPMin<IR::F32, IR::F32>);
        break;
    case Opcode::V_MAX_F16:
        binary16(&IR::IREmitter::FPMax<IR::F32, IR::F32>);
        break;
    case Opcode::V_MIN3_F16:
        ternary16(&IR::IREmitter::FPMinTri);
        break;
    case Opcode::V_MAX3_F16:
        ternary16(&IR::IREmitter::FPMaxTri);
        break;
    case Opcode::V_MED3_F16:
        ternary16(&IR::IREmitter::FPMedTri);
        break;
    // Each cube instruction takes the same three components of a direction and yields one part of
    // the face lookup, so a shader needs several of them for one lookup.
    case Opcode::V_CUBEID_F32:
        cube(&IR::IREmitter::CubeFaceIndex);
        break;
    case Opcode::V_CUBESC_F32:
        cube(&IR::IREmitter::CubeFaceCoordS);
        break;
    case Opcode::V_CUBETC_F32:
        cube(&IR::IREmitter::CubeFaceCoordT);
        break;
    case Opcode::V_CUBEMA_F32:
        cube(&IR::IREmitter::CubeFaceMajorAxis);
        break;
    default:
        return false;
    }
    return true;
}

// Shared by the legacy multiply, multiply-accumulate and multiply-add. It only builds the product;
// the caller adds and writes the destination.
IR::F32 Translator::LegacyMul(const IR::F32& a, const IR::F32& b) {
    // A zero factor wins over infinity and NaN, and the zero is positive.
    const IR::F32 zero = ir.Imm32(0.0f);
    // The comparison holds for -0 as well as for +0, so -0 * 3 gives +0 here where a plain
    // multiply gives -0.
    const IR::U1 a_zero = ir.FPEqual(a, zero);
    const IR::U1 b_zero = ir.FPEqual(b, zero);
    const IR::U1 either = ir.LogicalOr(a_zero, b_zero);
    // The product is made for every input, as there is no branch: for 0 * infinity it is NaN, and
    // the select then drops it.
    const IR::F32 product = ir.FPMul(a, b);
    return IR::F32{ir.Select(either, zero, product)};
}

// Without is_legacy, NaN handling is whatever FPMin and FPMax do; with it, the select below
// settles any NaN input.
void Translator::V_MIN_F32(bool is_max, bool is_legacy, const GcnInst& inst) {
    const IR::F32 a = GetSrc<IR::F32>(inst.src[0]);
    const IR::F32 b = GetSrc<IR::F32>(inst.src[1]);
    IR::F32 result = is_max ? ir.FPMax(a, b) : ir.FPMin(a, b);
    if (is_legacy) {
        // The legacy compare fails on a NaN and takes the second source.
        const IR::U1 a_nan = ir.FPIsNan(a);
        const IR::U1 b_nan = ir.FPIsNan(b);
        // Taking b is right whichever source is the NaN: a = NaN, b = 3 gives 3, while a = 3, b =
        // NaN gives NaN. The legacy forms therefore depend on the order of their sources.
        result = IR::F32{ir.Select(ir.LogicalOr(a_nan, b_nan), b, result)};
    }
    SetDst(inst.dst[0], result);
}

} // namespace Shader::Gcn
