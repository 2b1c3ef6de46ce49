/*
 * Answers whether mouse look is on, loading the button maps under the pad lock unless switched
 * off.
 */
#include "hooks/hooks.h"
#include "hooks/hooks_options.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/input.h"
#include "runtime/pad.h"

int runtime_pad_mouse_camera() {
    if (hooks_options().mouse_camera_off) return 0;
    std::lock_guard lock(pad_lock());
    load_button_maps();
    return mouse_cfg.mouse_look.load();
}
