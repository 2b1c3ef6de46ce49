/*
 * Rewrites double precision operations to single precision, so that a value which was a double is
 * carried as a float. Arithmetic, comparisons and integer conversions keep their instruction and
 * only change opcode, while conversions between the two float widths collapse into their operand.
 * Where a shader handles a double as two 32-bit words, the words keep the binary64 layout, and
 * integer operations translate between it and the float. A table built at compile time lets the
 * walk skip unaffected instructions quickly.
 */
#include <array>

#include "shader_recompiler/ir/passes/ir_passes.h"

namespace Shader::Optimization {

using IR::Block;
using IR::Inst;
using IR::Opcode;
using IR::U1;
using IR::U32;
using IR::Value;

namespace {

// Void means there is no direct replacement; the walk relies on it to tell in-place changes from
// opcodes needing other treatment.
constexpr Opcode Lowered(Opcode op) {
    switch (op) {
#define LOWER(name)                                                                                \
    case Opcode::name##64:                                                                         \
        return Opcode::name##32;
        LOWER(FPAbs)
        LOWER(FPAdd)
        LOWER(FPFma)
        LOWER(FPMax)
        LOWER(FPMin)
        LOWER(FPMul)
        LOWER(FPDiv)
        LOWER(FPNeg)
        LOWER(FPRecip)
        LOWER(FPRecipSqrt)
        LOWER(FPSaturate)
        LOWER(FPClamp)
        LOWER(FPRoundEven)
        LOWER(FPFloor)
        LOWER(FPCeil)
        LOWER(FPTrunc)
        LOWER(FPFract)
        LOWER(FPFrexpSig)
        LOWER(FPFrexpExp)
        LOWER(FPOrdEqual)
        LOWER(FPUnordEqual)
        LOWER(FPOrdNotEqual)
        LOWER(FPUnordNotEqual)
        LOWER(FPOrdLessThan)
        LOWER(FPUnordLessThan)
        LOWER(FPOrdGreaterThan)
        LOWER(FPUnordGreaterThan)
        LOWER(FPOrdLessThanEqual)
        LOWER(FPUnordLessThanEqual)
        LOWER(FPOrdGreaterThanEqual)
        LOWER(FPUnordGreaterThanEqual)
        LOWER(FPIsNan)
        LOWER(FPIsInf)
#undef LOWER
    case Opcode::ConvertS32F64:
        return Opcode::ConvertS32F32;
    case Opcode::ConvertF64S32:
        return Opcode::ConvertF32S32;
    case Opcode::ConvertF64U32:
        return Opcode::ConvertF32U32;
    default:
        return Opcode::Void;
    }
}

U32 Field(IR::IREmitter& ir, const U32& value, u32 offset, u32 count) {
    return ir.BitFieldExtract(value, ir.Imm32(offset), ir.Imm32(count));
}

U32 Or(IR::IREmitter& ir, const U32& a, const U32& b) {
    return U32{ir.BitwiseOr(a, b)};
}

U32 Shl(IR::IREmitter& ir, const U32& a, u32 count) {
    return U32{ir.ShiftLeftLogical(a, ir.Imm32(count))};
}

// The binary32 value of binary64 words, the low mantissa bits dropped.
// Magnitudes binary32 cannot hold flush to a signed zero or saturate to a
// signed infinity rather than wrapping their exponent.
Value PackedF64ToF32(IR::IREmitter& ir, const Value& words) {
    const U32 lo{ir.CompositeExtract(words, 0)};
    const U32 hi{ir.CompositeExtract(words, 1)};
    const U32 sign = Shl(ir, Field(ir, hi, 31, 1), 31);
    const U32 exponent = Field(ir, hi, 20, 11);
    // The 23 mantissa bits are the 20 from the high word followed by the top 3 of the low word.
    const U32 mantissa = Or(ir, Shl(ir, Field(ir, hi, 0, 20), 3), Field(ir, lo, 29, 3));
    // 896 is the difference of the exponent biases, 1023 - 127. For 1.5 the high word 0x3FF80000
    // has exponent 1023, giving 127 and the result 0x3FC00000. Out-of-range exponents give a
    // meaningless value here, which the selects below discard.
    const U32 rebiased{ir.ISub(exponent, ir.Imm32(896u))};
    const U32 normal = Or(ir, Or(ir, sign, Shl(ir, rebiased, 23)), mantissa);
    const U32 infinity = Or(ir, sign, ir.Imm32(0x7F800000u));
    // 897 rebiases to 1, the smallest normal exponent, and 1150 to 254, the largest finite one.
    // Results that would be binary32 denormals thus become zero too.
    const U1 tiny = ir.ILessThan(exponent, ir.Imm32(897u), false);
    const U1 huge = ir.IGreaterThan(exponent, ir.Imm32(1150u), false);
    const U1 special = ir.IEqual(exponent, ir.Imm32(2047u));
    U32 bits{ir.Select(tiny, sign, normal)};
    bits = U32{ir.Select(huge, infinity, bits)};
    // Has to come last: exponent 2047 also counts as huge, and this select puts the mantissa bits
    // back so that a NaN with any of them set does not turn into infinity.
    bits = U32{ir.Select(special, Or(ir, infinity, mantissa), bits)};
    return ir.BitCast<IR::F32, U32>(bits);
}

} // namespace

// Builds the low and high binary64 words of a float. 1.0f has exponent 127, which becomes 1023,
// giving 0 and 0x3FF00000.
Value F32ToPackedF64(IR::IREmitter& ir, const Value& value) {
    const U32 bits = ir.BitCast<U32, IR::F32>(IR::F32{value});
    const U32 sign = Field(ir, bits, 31, 1);
    const U32 exponent = Field(ir, bits, 23, 8);
    const U32 mantissa = Field(ir, bits, 0, 23);
    const U32 mantissa_hi = Field(ir, mantissa, 3, 20);
    const U32 mantissa_lo = Field(ir, mantissa, 0, 3);
    const U32 rebiased{ir.IAdd(exponent, ir.Imm32(896u))};
    // Exponents 0 and 255 are special and must not be rebiased: zero would become 2^-127, and
    // infinity the finite 2^128.
    U32 new_exponent{ir.Select(ir.IEqual(exponent, ir.Imm32(0u)), ir.Imm32(0u), rebiased)};
    new_exponent =
        U32{ir.Select(ir.IEqual(exponent, ir.Imm32(255u)), ir.Imm32(2047u), new_exponent)};
    // The 3 mantissa bits that do not fit the high word go to the top of the low one: 0x3F800001
    // gives a low word of 0x20000000.
    const U32 low = Shl(ir, mantissa_lo, 29);
    const U32 high = Or(ir, Or(ir, Shl(ir, sign, 31), Shl(ir, new_exponent, 20)), mantissa_hi);
    return ir.CompositeConstruct(low, high);
}

namespace {

// Whether the lowering acts on the opcode, read once per instruction: the
// walk visits the whole program and most shaders have no doubles.
constexpr auto Acts = [] {
    std::array<bool, IR::Detail::NUM_OPCODES> acts{};
    for (std::size_t i = 0; i < acts.size(); ++i) {
        const Opcode op = static_cast<Opcode>(i);
        acts[i] = Lowered(op) != Opcode::Void || op == Opcode::ConvertF32F64 ||
                  op == Opcode::ConvertF64F32 || op == Opcode::UnpackDouble2x32 ||
                  op == Opcode::PackDouble2x32;
    }
    return acts;
}();

} // namespace

void LowerFp64ToFp32(IR::Program& program) {
    for (Block* const block : program.blocks) {
        for (Inst& inst : block->Instructions()) {
            const Opcode op = inst.GetOpcode();
            if (!Acts[static_cast<std::size_t>(op)]) continue;
            if (const Opcode lowered = Lowered(op); lowered != Opcode::Void) {
                inst.ReplaceOpcode(lowered);
                // Inline constants of the guest's doubles become floats too.
                for (std::size_t i = 0; i < inst.NumArgs(); ++i) {
                    // Other double operands come from instructions that are lowered themselves,
                    // but an immediate carries its own type and has to be narrowed here to match
                    // the new opcode.
                    const Value arg = inst.Arg(i);
                    if (arg.IsImmediate() && arg.Type() == IR::Type::F64) {
                        inst.SetArg(i, Value{static_cast<f32>(arg.F64())});
                    }
                }
                continue;
            }
            if (op == Opcode::ConvertF32F64 || op == Opcode::ConvertF64F32) {
                // Both sides are floats now, so the conversion is the identity and its users take
                // the operand directly.
                inst.ReplaceUsesWith(inst.Arg(0));
                continue;
            }
            if (op != Opcode::UnpackDouble2x32 && op != Opcode::PackDouble2x32) continue;
            IR::IREmitter ir{*block, Block::InstructionList::s_iterator_to(inst)};
            if (op == Opcode::UnpackDouble2x32) {
                inst.ReplaceUsesWith(F32ToPackedF64(ir, inst.Arg(0)));
            } else {
                inst.ReplaceUsesWith(PackedF64ToF32(ir, inst.Arg(0)));
            }
        }
    }
}

} // namespace Shader::Optimization
