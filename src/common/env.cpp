#include "common/env.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace Common {

bool EnvFlag(const char* name, bool default_value) {
    const char* value = std::getenv(name);
    if (!value) {
        return default_value;
    }
    return value[0] == '1' || value[0] == 't' || value[0] == 'y';
}

std::optional<s64> ParseSwitchNumber(std::string_view text) {
    // from_chars takes a '-' but no '+'.
    if (!text.empty() && text[0] == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text[0] == '-') return std::nullopt;
    }
    s64 value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

s64 SwitchNumber(const char* name, const char* text, s64 default_value) {
    if (text == nullptr || text[0] == '\0') return default_value;
    if (const std::optional<s64> value = ParseSwitchNumber(text)) return *value;
    std::fprintf(stderr, "zarn: %s=\"%s\" is not a number; it keeps its default %lld\n", name, text,
                 static_cast<long long>(default_value));
    return default_value;
}

s64 EnvNumber(const char* name, s64 default_value) {
    return SwitchNumber(name, std::getenv(name), default_value);
}

bool EnvBeginsWith(const char* name, char first) {
    const char* value = std::getenv(name);
    return value && value[0] == first;
}

} // namespace Common
