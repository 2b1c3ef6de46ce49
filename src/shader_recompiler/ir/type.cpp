/*
 * Spells a type mask as text by testing its bits from lowest to highest.
 */
#include "shader_recompiler/ir/type.h"

#include <array>
#include <string_view>

namespace Shader::IR {

std::string NameOf(Type type) {
    // Indexed by bit position, so the order must match the enumerators of Type.
    static constexpr std::array<std::string_view, 27> names{
        "Opaque", "ScalarReg", "VectorReg", "VirtualReg", "Attribute", "Patch",         "U1",
        "U8",     "U16",       "U32",       "U64",        "F16",       "F32",           "F64",
        "U32x2",  "U32x3",     "U32x4",     "F16x2",      "F16x3",     "F16x4",         "F32x2",
        "F32x3",  "F32x4",     "F64x2",     "F64x3",      "F64x4",     "StringLiteral",
    };
    const u32 bits = static_cast<u32>(type);
    if (bits == 0) return "Void";
    std::string result;
    for (std::size_t bit = 0; bit < names.size(); ++bit) {
        // For U32 | F32, 0x1200, only bits 9 and 12 pass, giving "U32|F32".
        if ((bits & (1u << bit)) == 0) continue;
        if (!result.empty()) result += '|';
        result += names[bit];
    }
    return result;
}

} // namespace Shader::IR
