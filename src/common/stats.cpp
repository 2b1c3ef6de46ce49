#include "common/stats.h"

#include <cstdlib>

#include "common/env.h"

namespace ZarnStats {

bool ReadSwitch(const char* name) {
    return Common::EnvBeginsWith(name, '1');
}

SharedSwitch ReadSharedSwitch(const char* name) {
    // One read of the environment; each room's reading comes from that text.
    const char* const text = std::getenv(name);
    if (text == nullptr) return {};
    const char first = text[0];
    return {true, first == '1', first == '1' || first == 't' || first == 'y'};
}

} // namespace ZarnStats
