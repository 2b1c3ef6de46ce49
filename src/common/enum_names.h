// Enumerations whose enumerator names come from the same list that declares
// them, so a name can never drift from its value.
//
// A list is a macro taking one macro argument X and calling X(name, value)
// once per enumerator:
//     #define MY_KINDS(X) X(First, 0) X(Second, 1)
//     ZARN_DEFINE_ENUM(MyKind, uint32_t, MY_KINDS)
// declares `enum class MyKind : uint32_t`, `EnumName(MyKind)` (empty for a
// value outside the list), `EnumCount(MyKind{})` and makes the enumeration
// formattable by {fmt} as its name.
#pragma once

#include <concepts>
#include <cstddef>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#define ZARN_ENUM_DETAIL_ENTRY(name, value) name = value,
#define ZARN_ENUM_DETAIL_CASE(name, value)                                                         \
    case Enum::name:                                                                               \
        return #name;
#define ZARN_ENUM_DETAIL_ONE(name, value) +1

#define ZARN_DEFINE_ENUM(Type, Underlying, LIST)                                                   \
    enum class Type : Underlying { LIST(ZARN_ENUM_DETAIL_ENTRY) };                                 \
    [[maybe_unused]] constexpr std::string_view EnumName(Type value) {                             \
        using Enum = Type;                                                                         \
        switch (value) { LIST(ZARN_ENUM_DETAIL_CASE) }                                             \
        return {};                                                                                 \
    }                                                                                              \
    [[maybe_unused]] constexpr std::size_t EnumCount(Type) {                                       \
        return 0 LIST(ZARN_ENUM_DETAIL_ONE);                                                       \
    }

namespace Common {

template <typename T>
concept NamedEnum = std::is_enum_v<T> && requires(T value) {
    { EnumName(value) } -> std::convertible_to<std::string_view>;
};

} // namespace Common

// Values outside the list print as their number, so a corrupt value still
// shows up in a message.
template <Common::NamedEnum T>
struct fmt::formatter<T, char> : fmt::formatter<std::string_view, char> {
    template <typename Context> auto format(T value, Context& ctx) const {
        std::string_view name = EnumName(value);
        if (name.empty()) {
            return fmt::format_to(ctx.out(), "{}", static_cast<std::underlying_type_t<T>>(value));
        }
        return fmt::formatter<std::string_view, char>::format(name, ctx);
    }
};
