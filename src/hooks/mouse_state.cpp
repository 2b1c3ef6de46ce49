/*
 * Gives the camera hooks their view of the mouse: motion per slot, settings and time stamps.
 * Motion is a dx/dy pair guarded by camera_lock, while settings and stamps are atomics read with
 * relaxed order. The aim gap is worked out from the follow flag, the aim button and the camera
 * stamps, and changes none of them.
 */
#include "hooks/hooks_options.h"
#include "hooks/mouse_state.h"

#include <cstdio>

#include "runtime/input.h"
#include "runtime/pad.h"
#include "runtime/runtime.h"

bool mouse_recent(const std::atomic<uint64_t>& stamp, uint64_t now, int64_t us) {
    const uint64_t at = stamp.load(std::memory_order_relaxed);
    // The age is signed, so a stamp taken just after now (1005 against 1000) gives -5 and counts
    // as recent.
    return at != 0 && static_cast<int64_t>(now - at) < us;
}

void mouse_take(int slot, float* dx, float* dy) {
    std::lock_guard lock(camera_lock);
    *dx = camera_dx[slot];
    *dy = camera_dy[slot];
    // Cleared under the same lock as the read, so motion added under that lock is never dropped
    // between the two.
    camera_dx[slot] = camera_dy[slot] = 0.0f;
}

void mouse_clear(int slot) {
    std::lock_guard lock(camera_lock);
    camera_dx[slot] = camera_dy[slot] = 0.0f;
}

float mouse_sensitivity() {
    return mouse_cfg.mouse_sensitivity.load(std::memory_order_relaxed);
}

float mouse_gain(bool aim) {
    float s = mouse_sensitivity();
    if (aim && aim_held.load(std::memory_order_relaxed))
        s *= mouse_cfg.mouse_aim_sensitivity.load(std::memory_order_relaxed);
    return s;
}

bool mouse_invert_y() {
    return mouse_cfg.mouse_invert_y.load(std::memory_order_relaxed) != 0;
}

int32_t fh1_aim_gap(uint64_t now) {
    static const bool on = [] {
        const bool set = hooks_options().fh1_aim_gap;
        if (set)
            printf("Mouse: FH1 follow camera keeps the mouse while aim waits for the aiming "
                   "camera (ZARN_MOUSE_FH1_AIM_GAP)\n");
        return set;
    }();
    // The gap belongs to a follow call in progress; asked from elsewhere
    // it answers 0.
    if (follow_fh1.load(std::memory_order_relaxed) != 1) return 0;
    if (!on || aim_held.load(std::memory_order_relaxed) == 0) return 0;
    const uint64_t pressed = aim_press_us.load(std::memory_order_relaxed);
    // A press 149999 us old answers 0; from 150000 us on the camera stamps decide.
    if (pressed == 0 || static_cast<int64_t>(now - pressed) < 150000) return 0;
    const uint64_t follow = camera_hook_us.load(std::memory_order_relaxed);
    if (follow == 0 || static_cast<int64_t>(now - follow) > 99999) return 0;
    for (const auto* stamp : {&aim_hook_us, &edge_hook_us, &car_hook_us, &gun_hook_us})
        if (mouse_recent(*stamp, now)) return 0;
    return 1;
}
