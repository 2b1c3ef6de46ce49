#include "hooks/hooks.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/input.h"
#include "runtime/pad.h"

std::mutex camera_lock;
float camera_dx[camera_slots];
float camera_dy[camera_slots];
std::atomic<uint64_t> camera_hook_us{0}, sticks_hook_us{0}, aim_hook_us{0}, cover_hook_us{0},
    edge_hook_us{0}, car_hook_us{0}, gun_hook_us{0}, fh2_gun_us{0};
std::atomic<int32_t> aim_direct{0}, cover_direct{0}, edge_direct{0}, follow_direct{0},
    follow_has_arc{0}, cover_off{0}, aim_bad{0}, aim_off{0};
std::atomic<float> follow_push{0.0f};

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
    std::lock_guard lock(pad_lock());
    load_button_maps();
    return mouse_cfg.mouse_look.load();
}

namespace {

bool ran_within(const std::atomic<uint64_t>& stamp, uint64_t now, int64_t us) {
    const uint64_t at = stamp.load(std::memory_order_relaxed);
    return at != 0 && static_cast<int64_t>(now - at) < us;
}

} // namespace

int32_t fh1_aim_gap(uint64_t now) {
    static const bool on = [] {
        const bool set = runtime_switch_on("ZARN_MOUSE_FH1_AIM_GAP");
        if (set)
            printf("Mouse: FH1 follow camera keeps the mouse while aim waits for the aiming "
                   "camera (ZARN_MOUSE_FH1_AIM_GAP)\n");
        return set;
    }();
    if (!on || aim_held.load(std::memory_order_relaxed) == 0) return 0;
    const uint64_t pressed = aim_press_us.load(std::memory_order_relaxed);
    if (pressed == 0 || static_cast<int64_t>(now - pressed) < 150000) return 0;
    // The follow camera's stamp tells that it runs.
    if (!ran_within(camera_hook_us, now, 100000)) return 0;
    for (const auto* stamp : {&aim_hook_us, &edge_hook_us, &car_hook_us, &gun_hook_us})
        if (ran_within(*stamp, now, 100000)) return 0;
    return 1;
}
