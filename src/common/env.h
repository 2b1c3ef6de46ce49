// Readers of the process's environment switches, one rule for every layer.
// Only the rooms' options readers call these (or the environment itself).
#pragma once

#include "common/types.h"

namespace Common {

// True when the variable begins with '1', 't' or 'y'; the default when unset.
bool EnvFlag(const char* name, bool default_value);
// Base-10 value of the variable; the default when it is unset or empty. A
// value that is not wholly a base-10 number in range ("x", "3x", an
// overflow) prints one line naming the switch and keeps the default: the
// rule of platform/switch_number.h, which the runtime shares.
s64 EnvNumber(const char* name, s64 default_value);
// True when the variable is set and begins with the character.
bool EnvBeginsWith(const char* name, char first);

} // namespace Common
