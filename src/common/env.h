// Readers of the process's environment switches, one rule for every layer.
#pragma once

#include "common/types.h"

namespace Common {

// True when the variable begins with '1', 't' or 'y'; the default when unset.
bool EnvFlag(const char* name, bool default_value);
// Base-10 value of the variable (0 when it holds no digits), or the default
// when it is unset.
s64 EnvNumber(const char* name, s64 default_value);
// True when the variable is set and begins with the character.
bool EnvBeginsWith(const char* name, char first);

} // namespace Common
