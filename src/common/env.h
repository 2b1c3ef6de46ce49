// Readers of the process's environment switches, one rule for every layer.
// Only the rooms' options readers call these (or the environment itself).
#pragma once

#include <optional>
#include <string_view>

#include "common/types.h"

namespace Common {

// True when the variable begins with '1', 't' or 'y'; the default when unset.
bool EnvFlag(const char* name, bool default_value);
// Base-10 value of the variable; the default when it is unset or empty. A
// value that is not wholly a base-10 number in range ("x", "3x", an
// overflow) prints one line naming the switch and keeps the default.
s64 EnvNumber(const char* name, s64 default_value);
// True when the variable is set and begins with the character.
bool EnvBeginsWith(const char* name, char first);

// The numbers' rule: an optional sign and base-10 digits, nothing else, within
// the signed 64-bit range. Empty or anything else gives no value.
std::optional<s64> ParseSwitchNumber(std::string_view text);
// The value of a number switch's text: unset (null) or empty keeps the
// default silently; a malformed text prints one line naming the switch and
// keeps the default.
s64 SwitchNumber(const char* name, const char* text, s64 default_value);

} // namespace Common
