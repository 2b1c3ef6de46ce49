// The window's switches, read once when it is made.
#include <cstdlib>

#include "common/env.h"
#include "gpu/window/window.h"

namespace Frontend {

WindowOptions ReadWindowOptions() {
    WindowOptions options;
    if (const char* icon = std::getenv("ZARN_WINDOW_ICON")) {
        options.icon_path = icon;
    }
    options.fullscreen = Common::EnvBeginsWith("ZARN_FULLSCREEN", '1');
    return options;
}

} // namespace Frontend
