/*
 * Turns a switch's text into a number, with the parser strict and silent and its caller
 * switch_number choosing the default and printing the message.
 */
#include "platform/switch_number.h"

#include <charconv>
#include <cstdio>

namespace platform {

std::optional<int64_t> parse_switch_number(std::string_view text) {
    // from_chars takes a '-' but no '+'.
    if (!text.empty() && text[0] == '+') {
        text.remove_prefix(1);
        // With the plus removed, "+-5" would otherwise be read as -5.
        if (!text.empty() && text[0] == '-') return std::nullopt;
    }
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "12x" stops before the end of the text, and an empty or too large number sets error; none of
    // them gives a value.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

int64_t switch_number(const char* name, const char* text, int64_t default_value) {
    if (text == nullptr || text[0] == '\0') return default_value;
    if (const std::optional<int64_t> value = parse_switch_number(text)) return *value;
    std::fprintf(stderr, "zarn: %s=\"%s\" is not a number; it keeps its default %lld\n", name, text,
                 static_cast<long long>(default_value));
    return default_value;
}

} // namespace platform
