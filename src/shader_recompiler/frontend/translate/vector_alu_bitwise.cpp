// Vector bitwise logic, bit fields, funnel shifts and bit searches.
#include <algorithm>

#include "shader_recompiler/frontend/translate/translate.h"

namespace Shader::Gcn {

// The return value tells EmitVectorAlu whether this family owns the opcode, and the dispatcher
// stores that answer for later instructions. True or false must therefore depend on the opcode
// alone, and the default case leaves before it has read or emitted anything.
bool Translator::EmitVectorBitwise(const GcnInst& inst) {
    // Reads the first count sources in operand order. Entries past count stay empty values, which
    // the two-operand cases bind to _ and must not use.
    const auto sources = [&](u32 count) {
        std::array<IR::U32, 3> values;
        for (u32 i = 0; i < count; ++i) {
            values[i] = GetSrc(inst.src[i]);
        }
        return values;
    };
    switch (inst.opcode) {
    case Opcode::V_AND_B32: {
        const auto [a, b, _] = sources(2);
        SetDst(inst.dst[0], ir.BitwiseAnd(a, b));
        break;
    }
    case Opcode::V_OR_B32: {
        const auto [a, b, _] = sources(2);
        SetDst(inst.dst[0], ir.BitwiseOr(a, b));
        break;
    }
    case Opcode::V_XOR_B32: {
        const auto [a, b, _] = sources(2);
        SetDst(inst.dst[0], ir.BitwiseXor(a, b));
        break;
    }
    case Opcode::V_NOT_B32:
        SetDst(inst.dst[0], ir.BitwiseNot(GetSrc(inst.src[0])));
        break;
    case Opcode::V_BFREV_B32:
        SetDst(inst.dst[0], ir.BitReverse(GetSrc(inst.src[0])));
        break;
    case Opcode::V_BFM_B32: {
        const auto [a, b, _] = sources(2);
        // Both operands are cut to five bits, so neither shift reaches 32. Width 4 and offset 8
        // give (1 << 4) - 1 = 0xF, then 0xF00; a width of 32 is cut to 0 and yields 0.
        const IR::U32 width = ir.BitFieldExtract(a, ir.Imm32(0u), ir.Imm32(5u));
        const IR::U32 offset = ir.BitFieldExtract(b, ir.Imm32(0u), ir.Imm32(5u));
        const IR::U32 ones = ir.ISub(ir.ShiftLeftLogical(ir.Imm32(1u), width), ir.Imm32(1u));
        SetDst(inst.dst[0], ir.ShiftLeftLogical(ones, offset));
        break;
    }
    case Opcode::V_BFE_U32:
        V_BFE_U32(false, inst);
        break;
    case Opcode::V_BFE_I32:
        V_BFE_U32(true, inst);
        break;
    case Opcode::V_BFI_B32: {
        const auto [a, b, c] = sources(3);
        // The first operand chooses bit by bit: b where it is one, c where it is zero. With a =
        // 0xFF00, b = 0x1234 and c = 0xABCD the halves are 0x1200 and 0x00CD, joined as 0x12CD.
        const IR::U32 kept = ir.BitwiseAnd(a, b);
        const IR::U32 inserted = ir.BitwiseAnd(ir.BitwiseNot(a), c);
        SetDst(inst.dst[0], ir.BitwiseOr(kept, inserted));
        break;
    }
    case Opcode::V_AND_OR_B32: {
        const auto [a, b, c] = sources(3);
        SetDst(inst.dst[0], ir.BitwiseOr(ir.BitwiseAnd(a, b), c));
        break;
    }
    case Opcode::V_OR3_B32: {
        const auto [a, b, c] = sources(3);
        SetDst(inst.dst[0], ir.BitwiseOr(ir.BitwiseOr(a, b), c));
        break;
    }
    case Opcode::V_LSHL_OR_B32: {
        const auto [a, b, c] = sources(3);
        // The mask keeps the count below 32: a count of 33 shifts by 1.
        const IR::U32 shifted = ir.ShiftLeftLogical(a, ir.BitwiseAnd(b, ir.Imm32(31u)));
        SetDst(inst.dst[0], ir.BitwiseOr(shifted, c));
        break;
    }
    case Opcode::V_ALIGNBIT_B32:
        V_ALIGNBIT_B32(false, inst);
        break;
    case Opcode::V_ALIGNBYTE_B32:
        V_ALIGNBIT_B32(true, inst);
        break;
    case Opcode::V_FFBH_U32:
        V_FFBH_U32(false, inst);
        break;
    case Opcode::V_FFBH_I32:
        V_FFBH_U32(true, inst);
        break;
    case Opcode::V_FFBL_B32:
        // Unlike the FFBH pair, no select follows, so a zero input yields whatever FindILsb gives
        // for it.
        SetDst(inst.dst[0], ir.FindILsb(GetSrc(inst.src[0])));
        break;
    default:
        return false;
    }
    return true;
}

void Translator::V_BFE_U32(bool is_signed, const GcnInst& inst) {
    const IR::U32 base = GetSrc(inst.src[0]);
    const IR::U32 offset = GetSrc(inst.src[1]);
    const IR::U32 count = GetSrc(inst.src[2]);
    // Only the low five bits of offset and count take part, as in the
    // hardware; an immediate is masked here, where the mask costs nothing.
    const auto low5 = [&](const IR::U32& value) {
        return value.IsImmediate() ? ir.Imm32(value.U32() & 31u)
                                   : IR::U32{ir.BitwiseAnd(value, ir.Imm32(31u))};
    };
    // Masked constants stay immediates, which lets ExtractField clamp the width during
    // translation. A count of 32 becomes 0, an empty field.
    SetDst(inst.dst[0], ExtractField(base, low5(offset), low5(count), is_signed));
}

// Callers must pass an offset of at most 31; a larger one would wrap the unsigned 32 - offset and
// defeat the clamp.
IR::U32 Translator::ExtractField(const IR::U32& base, const IR::U32& offset, const IR::U32& count,
                                 bool is_signed) {
    // A field past bit 31 ends at bit 31, as in the hardware; the IR's
    // extract leaves it undefined.
    IR::U32 width;
    if (offset.IsImmediate() && count.IsImmediate()) {
        // Offset 28 with count 8 leaves min(8, 4) = 4 bits, 28 to 31.
        width = ir.Imm32(std::min(count.U32(), 32 - offset.U32()));
    } else {
        width = ir.UMin(count, ir.ISub(ir.Imm32(32u), offset));
    }
    return ir.BitFieldExtract(base, offset, width, is_signed);
}

void Translator::V_ALIGNBIT_B32(bool bytes, const GcnInst& inst) {
    const IR::U32 high = GetSrc(inst.src[0]);
    const IR::U32 low = GetSrc(inst.src[1]);
    const IR::U32 amount = GetSrc(inst.src[2]);
    // Byte amounts become bit counts of 0, 8, 16 or 24, so both forms share the shifts below and
    // stay within 0 to 31.
    const IR::U32 shift =
        bytes ? IR::U32{ir.ShiftLeftLogical(ir.BitwiseAnd(amount, ir.Imm32(3u)), ir.Imm32(3u))}
              : IR::U32{ir.BitwiseAnd(amount, ir.Imm32(31u))};
    // {high, low} >> shift with 32-bit shifts only: the high word moves by
    // one and then by 31 - shift, so no count reaches 32.
    const IR::U32 low_part = ir.ShiftRightLogical(low, shift);
    // A shift of 8 moves high by 1 + 23 = 24 bits. A shift of 0 moves it by 1 + 31, which clears
    // it and leaves low unchanged, where a single shift by 32 would be undefined.
    const IR::U32 doubled = ir.ShiftLeftLogical(high, ir.Imm32(1u));
    const IR::U32 high_part = ir.ShiftLeftLogical(doubled, ir.ISub(ir.Imm32(31u), shift));
    SetDst(inst.dst[0], ir.BitwiseOr(low_part, high_part));
}

void Translator::V_FFBH_U32(bool is_signed, const GcnInst& inst) {
    const IR::U32 value = GetSrc(inst.src[0]);
    // Both searches number bits from bit 0, while the result counts from the top: 0x00010000 has
    // its bit at 16 and gives 15. The signed search looks for the highest bit that differs from
    // the sign, so 0xFFFF0000 finds bit 15 and gives 16.
    const IR::U32 msb = is_signed ? ir.FindSMsb(value) : ir.FindUMsb(value);
    const IR::U32 from_top = ir.ISub(ir.Imm32(31u), msb);
    IR::U1 found = ir.INotEqual(value, ir.Imm32(0u));
    // All ones has no bit that differs from its sign, so the signed form must treat it like zero
    // and return -1. For the unsigned form it is an ordinary value with result 0.
    if (is_signed) found = ir.LogicalAnd(found, ir.INotEqual(value, ir.Imm32(0xFFFFFFFFu)));
    SetDst(inst.dst[0], IR::U32{ir.Select(found, from_top, ir.Imm32(0xFFFFFFFFu))});
}

} // namespace Shader::Gcn
