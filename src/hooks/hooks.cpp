#include "hooks/hooks.h"

#include <cstdio>
#include <cstdlib>

namespace {

// The mouse camera is not built yet: say so instead of silently doing
// nothing when a switch asks for it.
void not_built(const char* what) {
    printf("Title hooks: %s is not available in this build\n", what);
}

} // namespace

void install_game_callbacks(const boot_segment*, uint64_t, uint64_t) {
    not_built("the mouse camera");
}

int runtime_pad_mouse_camera() {
    const char* v = getenv("ZARN_MOUSE_CAMERA");
    if (v && v[0] == '0') return 0;
    // The controls file and its mouse-look flag come with the pad module.
    return 0;
}
