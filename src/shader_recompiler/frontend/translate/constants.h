// The values of inline constants and literals, shared by the operand
// readers of every width.
#pragma once

#include <optional>

#include "common/types.h"
#include "shader_recompiler/frontend/instruction.h"

namespace Shader::Gcn {

// The 32 bits a constant operand reads as: integers as themselves, floats
// as their single-precision patterns; nothing for any other kind.
[[nodiscard]] constexpr std::optional<u32> ConstantBits(const InstOperand& operand) {
    switch (operand.field) {
    case OperandField::ConstZero:
        return 0u;
    case OperandField::SignedConstIntPos:
        return operand.code - 128;
    case OperandField::SignedConstIntNeg:
        return static_cast<u32>(192 - static_cast<s32>(operand.code));
    case OperandField::ConstFloatPos_0_5:
        return 0x3F000000u;
    case OperandField::ConstFloatNeg_0_5:
        return 0xBF000000u;
    case OperandField::ConstFloatPos_1_0:
        return 0x3F800000u;
    case OperandField::ConstFloatNeg_1_0:
        return 0xBF800000u;
    case OperandField::ConstFloatPos_2_0:
        return 0x40000000u;
    case OperandField::ConstFloatNeg_2_0:
        return 0xC0000000u;
    case OperandField::ConstFloatPos_4_0:
        return 0x40800000u;
    case OperandField::ConstFloatNeg_4_0:
        return 0xC0800000u;
    case OperandField::ConstFloatInv2Pi:
        return 0x3E22F983u;
    case OperandField::LiteralConst:
        return operand.code;
    default:
        return std::nullopt;
    }
}

// The integer inline constants, sign-extended.
[[nodiscard]] constexpr std::optional<s64> ConstantInteger(const InstOperand& operand) {
    switch (operand.field) {
    case OperandField::ConstZero:
        return 0;
    case OperandField::SignedConstIntPos:
        return static_cast<s64>(operand.code) - 128;
    case OperandField::SignedConstIntNeg:
        return 192 - static_cast<s64>(operand.code);
    default:
        return std::nullopt;
    }
}

// The float inline constants 0.5 to -4.0 (not 1/(2 pi)) as doubles.
[[nodiscard]] constexpr std::optional<f64> ConstantDouble(const InstOperand& operand) {
    switch (operand.field) {
    case OperandField::ConstFloatPos_0_5:
        return 0.5;
    case OperandField::ConstFloatNeg_0_5:
        return -0.5;
    case OperandField::ConstFloatPos_1_0:
        return 1.0;
    case OperandField::ConstFloatNeg_1_0:
        return -1.0;
    case OperandField::ConstFloatPos_2_0:
        return 2.0;
    case OperandField::ConstFloatNeg_2_0:
        return -2.0;
    case OperandField::ConstFloatPos_4_0:
        return 4.0;
    case OperandField::ConstFloatNeg_4_0:
        return -4.0;
    default:
        return std::nullopt;
    }
}

} // namespace Shader::Gcn
