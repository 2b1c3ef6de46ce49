#include "hooks/hooks.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/input.h"
#include "runtime/pad.h"

int runtime_pad_mouse_camera() {
    const char* v = getenv("ZARN_MOUSE_CAMERA");
    if (v && v[0] == '0') return 0;
    std::lock_guard lock(pad_lock());
    load_button_maps();
    return mouse_cfg.mouse_look.load();
}
