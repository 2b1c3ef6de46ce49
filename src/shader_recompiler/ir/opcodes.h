// The IR's opcodes and their table: per opcode its name, result type and
// argument types, all generated from opcodes.inc.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include <fmt/format.h>

#include "common/types.h"
#include "shader_recompiler/ir/type.h"

namespace Shader::IR {

enum class Opcode : u32 {
#define OPCODE(name, ...) name,
#include "shader_recompiler/ir/opcodes.inc"
#undef OPCODE
};

namespace Detail {

struct OpcodeMeta {
    std::string_view name;
    Type type;
    std::array<Type, 6> arg_types;
};

consteval auto MakeMetaTable() {
    using enum Type;
    return std::array{
#define OPCODE(name, result, ...) OpcodeMeta{#name, result, {__VA_ARGS__}},
#include "shader_recompiler/ir/opcodes.inc"
#undef OPCODE
    };
}

inline constexpr auto META_TABLE = MakeMetaTable();
inline constexpr std::size_t NUM_OPCODES = META_TABLE.size();

// The number of leading non-Void argument types of each opcode.
inline constexpr auto NUM_ARGS = [] {
    std::array<u8, NUM_OPCODES> counts{};
    for (std::size_t op = 0; op < NUM_OPCODES; ++op) {
        u8 count = 0;
        while (count < 6 && META_TABLE[op].arg_types[count] != Type::Void)
            ++count;
        counts[op] = count;
    }
    return counts;
}();

// The result types alone: a type check reads one byte per opcode instead of
// a table row.
inline constexpr auto RESULT_TYPES = [] {
    std::array<Type, NUM_OPCODES> types{};
    for (std::size_t op = 0; op < NUM_OPCODES; ++op) {
        types[op] = META_TABLE[op].type;
    }
    return types;
}();

} // namespace Detail

[[nodiscard]] constexpr std::string_view NameOf(Opcode op) {
    return Detail::META_TABLE[static_cast<std::size_t>(op)].name;
}
// The table's result type (Opaque for Phi and GetVirtualRegister).
[[nodiscard]] constexpr Type TypeOf(Opcode op) {
    return Detail::RESULT_TYPES[static_cast<std::size_t>(op)];
}
[[nodiscard]] constexpr std::size_t NumArgsOf(Opcode op) {
    return Detail::NUM_ARGS[static_cast<std::size_t>(op)];
}
[[nodiscard]] constexpr Type ArgTypeOf(Opcode op, std::size_t index) {
    return Detail::META_TABLE[static_cast<std::size_t>(op)].arg_types[index];
}
// Operations whose result depends on other lanes of the wave.
[[nodiscard]] constexpr bool IsLaneOperation(Opcode op) {
    switch (op) {
    case Opcode::QuadBroadcast:
    case Opcode::ReadFirstLane:
    case Opcode::ReadLane:
    case Opcode::Shuffle:
    case Opcode::ShuffleXor:
    case Opcode::WriteLane:
    case Opcode::Ballot:
    case Opcode::BallotFindLsb:
    case Opcode::InverseBallot:
    case Opcode::GroupAny:
        return true;
    default:
        return false;
    }
}

} // namespace Shader::IR

// An opcode outside the table prints as its number.
template <> struct fmt::formatter<Shader::IR::Opcode> : fmt::formatter<std::string_view> {
    template <typename Context> auto format(Shader::IR::Opcode op, Context& ctx) const {
        if (static_cast<std::size_t>(op) >= Shader::IR::Detail::NUM_OPCODES) {
            return fmt::format_to(ctx.out(), "{}", static_cast<u32>(op));
        }
        return fmt::formatter<std::string_view>::format(Shader::IR::NameOf(op), ctx);
    }
};
