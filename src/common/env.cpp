#include "common/env.h"

#include <cstdlib>

#include "platform/switch_number.h"

namespace Common {

bool EnvFlag(const char* name, bool default_value) {
    const char* value = std::getenv(name);
    if (!value) {
        return default_value;
    }
    return value[0] == '1' || value[0] == 't' || value[0] == 'y';
}

s64 EnvNumber(const char* name, s64 default_value) {
    return platform::switch_number(name, std::getenv(name), default_value);
}

bool EnvBeginsWith(const char* name, char first) {
    const char* value = std::getenv(name);
    return value && value[0] == first;
}

} // namespace Common
