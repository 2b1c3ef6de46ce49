#include "shader_recompiler/frontend/opcodes.h"

#include <array>

namespace Shader::Gcn {

namespace {

// Two rows of one value would leave one of them nameless: that fails to
// compile.
constexpr std::array<std::string_view, OpcodeLimit> names = [] {
    std::array<std::string_view, OpcodeLimit> table{};
    const auto name_of = [&](Opcode opcode, std::string_view name) {
        std::string_view& slot = table[static_cast<u32>(opcode)];
        if (!slot.empty()) throw "two opcodes share one value";
        slot = name;
    };
#define GCN_OP(encoding, number, name, ...) name_of(Opcode::name, #name);
#define GCN_ROW(...)
#include "shader_recompiler/frontend/opcodes.inc"
#undef GCN_ROW
#undef GCN_OP
    return table;
}();

} // namespace

std::string_view EnumName(Opcode opcode) {
    const auto index = static_cast<u32>(opcode);
    return index < names.size() ? names[index] : std::string_view{};
}

} // namespace Shader::Gcn
