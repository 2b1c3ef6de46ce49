#include "common/stats.h"

#include <cstdlib>

namespace ZarnStats {

bool ReadSwitch(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '1';
}

} // namespace ZarnStats
