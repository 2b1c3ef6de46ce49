#include "common/stats.h"

#include <cstdlib>

#include "common/env.h"

namespace ZarnStats {

bool ReadSwitch(const char* name) {
    return Common::EnvBeginsWith(name, '1');
}

SharedSwitch ReadSharedSwitch(const char* name) {
    return {std::getenv(name) != nullptr, Common::EnvBeginsWith(name, '1'),
            Common::EnvFlag(name, false)};
}

} // namespace ZarnStats
