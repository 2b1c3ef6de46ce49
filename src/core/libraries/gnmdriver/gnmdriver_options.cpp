// The driver's switch, read once at start-up.
#include <algorithm>

#include "common/env.h"
#include "core/libraries/gnmdriver/gnmdriver.h"

namespace Libraries::GnmDriver {

u64 ReadMaxFramesAhead() {
    return static_cast<u64>(std::max<s64>(Common::EnvNumber("ZARN_MAX_FRAMES_AHEAD", 0), 0));
}

} // namespace Libraries::GnmDriver
