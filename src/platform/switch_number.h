// The one rule for a number switch's text, below the runtime and the back
// end alike: an optional sign and base-10 digits, nothing else, within the
// signed 64-bit range.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// The value of a text that follows the rule; empty or anything else gives
// no value.
std::optional<int64_t> parse_switch_number(std::string_view text);

// The value of a number switch's text: unset (null) or empty keeps the
// default silently; a malformed text prints one line naming the switch and
// keeps the default.
int64_t switch_number(const char* name, const char* text, int64_t default_value);

} // namespace platform
