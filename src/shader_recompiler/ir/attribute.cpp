/*
 * Names attributes and patch constants for text output, with a numbered fallback for values that
 * have no name, and does checked arithmetic on attribute numbers.
 */
#include "shader_recompiler/ir/attribute.h"

#include "common/assert.h"

namespace Shader::IR {

std::string NameOf(Attribute attribute) {
    const std::string_view name = EnumName(attribute);
    if (!name.empty()) return std::string{name};
    return fmt::format("<reserved attribute {}>", static_cast<u64>(attribute));
}

std::string NameOf(Patch patch) {
    const std::string_view name = EnumName(patch);
    if (!name.empty()) return std::string{name};
    // Patch number 9 prints as "Component3".
    return fmt::format("Component{}", static_cast<u64>(patch) - 6);
}

Attribute operator+(Attribute attribute, int offset) {
    // Signed, so that a negative offset reaching below zero fails the check instead of wrapping.
    const s64 result = static_cast<s64>(attribute) + offset;
    ASSERT_MSG(result >= 0 && result <= static_cast<s64>(Attribute::Param31),
               "Overflow on register arithmetic");
    return static_cast<Attribute>(result);
}

} // namespace Shader::IR
