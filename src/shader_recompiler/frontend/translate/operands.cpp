// Sources and destinations of 64-bit, 16-bit and packed width.
#include <bit>

#include "common/log.h"
#include "shader_recompiler/frontend/translate/constants.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translation_error.h"

namespace Shader::Gcn {

using AmdGpu::NumberFormat;

namespace {

// Tells operands made of two selectable 16-bit halves from constants, which have none. The readers
// below use it both to validate an operand and to choose how to decode it.
bool IsRegister16(OperandField field) {
    return field == OperandField::ScalarGPR || field == OperandField::VectorGPR ||
           field == OperandField::VccLo;
}

} // namespace

// Returns the low word first, the high word coming from the next register. Other fields give an
// empty pair, so callers check the field before calling.
std::pair<IR::U32, IR::U32> Translator::GetRegisterWords(const InstOperand& operand) {
    switch (operand.field) {
    case OperandField::ScalarGPR: {
        const IR::ScalarReg reg = ScalarPair(operand);
        const IR::U32 lo = ir.GetScalarReg(reg);
        return {lo, ir.GetScalarReg(reg + 1)};
    }
    case OperandField::VectorGPR: {
        const IR::VectorReg reg = VectorPair(operand);
        const IR::U32 lo = ir.GetVectorReg(reg);
        return {lo, ir.GetVectorReg(reg + 1)};
    }
    case OperandField::VccLo: {
        const IR::U32 lo = ir.GetVccLo();
        return {lo, ir.GetVccHi()};
    }
    default:
        return {};
    }
}

// The two words as one vector, low word in component 0, ready for the 64-bit pack operations. A
// field that is not a register gives an empty value.
IR::Value Translator::GetRegisterPair(const InstOperand& operand) {
    switch (operand.field) {
    case OperandField::ScalarGPR:
    case OperandField::VectorGPR:
    case OperandField::VccLo: {
        const auto [lo, hi] = GetRegisterWords(operand);
        return ir.CompositeConstruct(lo, hi);
    }
    default:
        return {};
    }
}

// Constants are tried first, integers before doubles, and only then is the field examined. The
// result is a bit pattern, so a double constant comes back as its encoding: 1.0 gives
// 0x3FF0000000000000.
template <> IR::U64 Translator::GetSrc64<IR::U64>(const InstOperand& operand) {
    IR::U64 value;
    if (const std::optional<s64> integer = ConstantInteger(operand)) {
        value = ir.Imm64(*integer);
    } else if (const std::optional<f64> number = ConstantDouble(operand)) {
        value = ir.Imm64(std::bit_cast<u64>(*number));
    } else {
        switch (operand.field) {
        case OperandField::ScalarGPR: {
            // A mask written by a compare or a lane operation is often read
            // back whole: its halves give the mask itself.
            const auto [lo, hi] = GetRegisterWords(operand);
            value = ir.PackHalves(lo, hi);
            break;
        }
        case OperandField::VccLo:
            value = ir.GetVccMask();
            break;
        case OperandField::VectorGPR:
            value = ir.PackUint2x32(GetRegisterPair(operand));
            break;
        case OperandField::ExecLo:
            // The exec mask is held as a condition per invocation; the ballot gathers it into a
            // 64-bit integer.
            value = ir.Ballot(ir.GetExec());
            break;
        case OperandField::LiteralConst:
            // A literal is zero-extended here: 0x80000000 gives 0x0000000080000000. The F64 form
            // places it in the high word instead.
            value = ir.Imm64(u64{operand.code});
            break;
        default:
            Refuse("Unexpected operand: {}", operand.field);
        }
    }
    if (operand.abs || operand.neg) {
        // Sign-bit operations on the high word.
        const IR::Value halves = ir.UnpackUint2x32(value);
        const IR::U32 lo{ir.CompositeExtract(halves, 0)};
        IR::U32 hi{ir.CompositeExtract(halves, 1)};
        // abs comes before neg, so both together give the negated magnitude. Negating the pattern
        // of 1.0 turns the high word 0x3FF00000 into 0xBFF00000 and leaves the low word alone.
        if (operand.abs) hi = ir.BitwiseAnd(hi, ir.Imm32(0x7FFFFFFFu));
        if (operand.neg) hi = ir.BitwiseXor(hi, ir.Imm32(0x80000000u));
        value = ir.PackUint2x32(ir.CompositeConstruct(lo, hi));
    }
    return value;
}

// Follows the order of the U64 form but yields a number, so the modifiers can use the float
// operations. Exec has no case here and is refused.
template <> IR::F64 Translator::GetSrc64<IR::F64>(const InstOperand& operand) {
    IR::F64 value;
    if (const std::optional<s64> integer = ConstantInteger(operand)) {
        // Integer constants keep their pattern: inline 1 is the smallest
        // subnormal.
        value = ir.Imm64(std::bit_cast<f64>(static_cast<u64>(*integer)));
    } else if (const std::optional<f64> number = ConstantDouble(operand)) {
        value = ir.Imm64(*number);
    } else {
        switch (operand.field) {
        case OperandField::ScalarGPR:
        case OperandField::VectorGPR:
        case OperandField::VccLo:
            value = ir.PackDouble2x32(GetRegisterPair(operand));
            break;
        case OperandField::LiteralConst:
            // A 32-bit literal is the high word of the double.
            value = ir.Imm64(std::bit_cast<f64>(u64{operand.code} << 32));
            break;
        default:
            Refuse("Unexpected operand: {}", operand.field);
        }
    }
    if (operand.abs) value = ir.FPAbs(value);
    if (operand.neg) value = ir.FPNeg(value);
    return value;
}

// Checks the operand for the 16-bit readers and returns all 32 raw bits; choosing a half is left
// to GetSrc16. A field that is neither a register nor a constant is refused, which lets GetSrc16
// treat anything but a register as an immediate.
IR::U32 Translator::GetSrcRegister16(const InstOperand& operand) {
    switch (operand.field) {
    case OperandField::Sdwa:
        Refuse("unhandled SDWA");
    case OperandField::Dpp:
        Refuse("unhandled DPP");
    default:
        if (!IsRegister16(operand.field) && !ConstantBits(operand)) {
            Refuse("Unexpected operand: {}", operand.field);
        }
        return GetRawSrc(operand);
    }
}

// Reads one half of a register, the high one when op_sel is set, and widens it to 32 bits.
// Constants are taken whole and op_sel does not affect them. is_signed matters only for integer
// results.
template <typename T, bool is_signed> T Translator::GetSrc16(const InstOperand& operand) {
    const IR::U32 bits = GetSrcRegister16(operand);
    const bool is_register = IsRegister16(operand.field);
    if constexpr (std::is_same_v<T, IR::F32>) {
        IR::F32 value;
        if (is_register) {
            // Unpacking as Float also widens both halves to 32-bit floats, so the modifiers below
            // work at full width.
            const IR::Value halves = ir.Unpack2x16(NumberFormat::Float, bits);
            value = IR::F32{ir.CompositeExtract(halves, operand.op_sel ? 1 : 0)};
        } else {
            // The constant already has the pattern of a 32-bit float, so it is reinterpreted and
            // not unpacked. U32() needs an immediate, which the check in GetSrcRegister16 is there
            // to ensure.
            value = ir.Imm32(std::bit_cast<f32>(bits.U32()));
        }
        if (operand.abs) value = ir.FPAbs(value);
        if (operand.neg) value = ir.FPNeg(value);
        return value;
    } else {
        IR::U32 value = bits;
        if (is_register) {
            const IR::Value halves = ir.Unpack2x16(NumberFormat::Uint, bits);
            const IR::F32 half{ir.CompositeExtract(halves, operand.op_sel ? 1 : 0)};
            // Unpack2x16 delivers the integer as the bits of an F32, so it is cast back and then
            // extended from 16 bits. A half of 0x8001 becomes 0xFFFF8001 when signed and
            // 0x00008001 when unsigned.
            value = ir.BitFieldExtract(ir.BitCast<IR::U32, IR::F32>(half), ir.Imm32(0u),
                                       ir.Imm32(16u), is_signed);
        }
        if (operand.abs) value = ir.BitwiseAnd(value, ir.Imm32(0x7FFFFFFFu));
        if (operand.neg) value = ir.BitwiseXor(value, ir.Imm32(0x80000000u));
        return value;
    }
}

// Produces the two lanes of a packed operation. op_sel picks the half that feeds the low lane and
// op_sel_hi the half that feeds the high lane, so op_sel 1 with op_sel_hi 0 swaps them, and both 0
// repeats the low half.
template <typename T, bool is_signed>
std::pair<T, T> Translator::GetSrcPk(const InstOperand& operand) {
    constexpr bool is_float = std::is_same_v<T, IR::F32>;
    T lo, hi;
    if (IsRegister16(operand.field)) {
        const IR::U32 bits = GetRawSrc(operand);
        const IR::Value halves =
            ir.Unpack2x16(is_float ? NumberFormat::Float : NumberFormat::Uint, bits);
        const IR::F32 first{ir.CompositeExtract(halves, operand.op_sel ? 1 : 0)};
        const IR::F32 second{ir.CompositeExtract(halves, operand.op_sel_hi ? 1 : 0)};
        if constexpr (is_float) {
            lo = first;
            hi = second;
        } else {
            const auto extend = [&](const IR::F32& half) {
                return ir.BitFieldExtract(ir.BitCast<IR::U32, IR::F32>(half), ir.Imm32(0u),
                                          ir.Imm32(16u), is_signed);
            };
            lo = extend(first);
            hi = extend(second);
        }
    } else {
        const std::optional<u32> bits = ConstantBits(operand);
        // Everything but registers must be a constant; this stops other fields before the optional
        // is dereferenced.
        if (!bits) Refuse("Unexpected operand: {}", operand.field);
        // The high half of a constant reads 0.
        const u32 first = operand.op_sel ? 0u : *bits;
        const u32 second = operand.op_sel_hi ? 0u : *bits;
        if constexpr (is_float) {
            lo = ir.Imm32(std::bit_cast<f32>(first));
            hi = ir.Imm32(std::bit_cast<f32>(second));
        } else {
            lo = ir.Imm32(first);
            hi = ir.Imm32(second);
        }
    }
    // Each lane has its own negate flag: neg for the low one, neg_hi for the high one. Integer
    // lanes are negated arithmetically, not by flipping a sign bit.
    if constexpr (is_float) {
        if (operand.neg) lo = ir.FPNeg(lo);
        if (operand.neg_hi) hi = ir.FPNeg(hi);
    } else {
        if (operand.neg) lo = ir.INeg(lo);
        if (operand.neg_hi) hi = ir.INeg(hi);
    }
    return {lo, hi};
}

// Replaces one half of a 32-bit register and keeps the other. The type of the value, not a
// template argument, selects the float or integer path; is_signed only picks the integer clamp
// range. VCC is accepted as a 16-bit source but not as a destination.
template <bool is_signed>
void Translator::SetDst16(const InstOperand& operand, const IR::U32F32& value) {
    if (operand.field != OperandField::VectorGPR && operand.field != OperandField::ScalarGPR) {
        Refuse("Unexpected operand: {}", operand.field);
    }
    IR::U32 half;
    if (value.Type() == IR::Type::F32) {
        // Output modifiers act on the 32-bit number before it is narrowed to 16 bits. The narrowed
        // pattern is then zero-extended so that it can be inserted as an integer.
        const IR::F32 number{ApplyOutputModifiers(operand, value)};
        const IR::F16 narrow{ir.FPConvert(16, number)};
        half = IR::U32{ir.UConvert(32, ir.BitCast<IR::U16, IR::F16>(narrow))};
    } else {
        half = IR::U32{value};
        // Without clamp an integer simply wraps, because the insert takes its low 16 bits: 0x12345
        // stores 0x2345. With the unsigned clamp it stores 0xFFFF.
        if (operand.clamp) {
            half = is_signed ? ir.SClamp(half, ir.Imm32(-32768), ir.Imm32(32767))
                             : ir.UMin(half, ir.Imm32(0xFFFFu));
        }
    }
    // The old contents must be read before the write, or the other half would be lost. With old
    // 0x12345678, half 0xABCD and op_sel set, the register becomes 0xABCD5678.
    const IR::U32 old = GetRawSrc(operand);
    const IR::U32 merged{
        ir.BitFieldInsert(old, half, ir.Imm32(operand.op_sel ? 16u : 0u), ir.Imm32(16u))};
    SetDst(operand, merged);
}

// Writes both lanes at once, so unlike SetDst16 it needs no read of the old register. Lanes are
// clamped before packing, while they still have 32 bits and an out-of-range value can be
// recognised.
template <typename T, bool is_signed>
void Translator::SetDstPk(const InstOperand& operand, const std::pair<T, T>& value) {
    auto [lo, hi] = value;
    if constexpr (std::is_same_v<T, IR::F32>) {
        if (operand.clamp) {
            const auto clamp = [&](const IR::F32& half) -> IR::F32 {
                // The shader's clamp mode chooses between the two operations; both limit a lane to
                // 0..1.
                return runtime_info.Dx10Clamp() ? ir.FPSaturate(half)
                                                : ir.FPClamp(half, ir.Imm32(0.0f), ir.Imm32(1.0f));
            };
            lo = clamp(lo);
            hi = clamp(hi);
        }
        SetDst(operand, ir.Pack2x16(NumberFormat::Float, ir.CompositeConstruct(lo, hi)));
    } else {
        if (operand.clamp) {
            const auto clamp = [&](const IR::U32& half) {
                return is_signed ? ir.SClamp(half, ir.Imm32(-32768), ir.Imm32(32767))
                                 : ir.UMin(half, ir.Imm32(0xFFFFu));
            };
            lo = clamp(lo);
            hi = clamp(hi);
        }
        // The pack takes a vector of F32 even for integers, so the lanes are cast bit for bit, the
        // reverse of the cast made when reading them in GetSrcPk.
        const IR::F32 first = ir.BitCast<IR::F32, IR::U32>(lo);
        const IR::F32 second = ir.BitCast<IR::F32, IR::U32>(hi);
        SetDst(operand, ir.Pack2x16(NumberFormat::Uint, ir.CompositeConstruct(first, second)));
    }
}

// The templates are defined in this source file, so other files can use just the combinations
// listed here. Floats appear only with is_signed false, since the flag has no effect on them.
template IR::U32 Translator::GetSrc16<IR::U32, false>(const InstOperand&);
template IR::U32 Translator::GetSrc16<IR::U32, true>(const InstOperand&);
template IR::F32 Translator::GetSrc16<IR::F32, false>(const InstOperand&);
template std::pair<IR::U32, IR::U32> Translator::GetSrcPk<IR::U32, false>(const InstOperand&);
template std::pair<IR::U32, IR::U32> Translator::GetSrcPk<IR::U32, true>(const InstOperand&);
template std::pair<IR::F32, IR::F32> Translator::GetSrcPk<IR::F32, false>(const InstOperand&);
template void Translator::SetDst16<false>(const InstOperand&, const IR::U32F32&);
template void Translator::SetDst16<true>(const InstOperand&, const IR::U32F32&);
template void Translator::SetDstPk<IR::U32, false>(const InstOperand&,
                                                   const std::pair<IR::U32, IR::U32>&);
template void Translator::SetDstPk<IR::U32, true>(const InstOperand&,
                                                  const std::pair<IR::U32, IR::U32>&);
template void Translator::SetDstPk<IR::F32, false>(const InstOperand&,
                                                   const std::pair<IR::F32, IR::F32>&);

} // namespace Shader::Gcn
