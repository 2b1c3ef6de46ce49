#include "common/stats.h"

#include "common/env.h"

namespace ZarnStats {

bool ReadSwitch(const char* name) {
    return Common::EnvBeginsWith(name, '1');
}

} // namespace ZarnStats
