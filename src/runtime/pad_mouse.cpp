// The mouse's part of a pad read: the hand-off to the camera hooks and the
// conversion of what they leave into right-stick deflection.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "runtime/input.h"
#include "runtime/mouse_state.h"
#include "runtime/pad.h"
#include "runtime/runtime_options.h"

namespace {

constexpr int64_t recent_us = 100000;

// Hook stamps and flags are written by guest threads running the patched
// game code; a stale value only shifts the hand-off by one read.
bool recent(const std::atomic<uint64_t>& stamp, uint64_t now) {
    const uint64_t at = stamp.load(std::memory_order_relaxed);
    // A stamp of 0 means the hook hasn't run. The signed difference lets a stamp slightly newer
    // than now count as recent; unsigned, it would look like a huge age.
    return at != 0 && static_cast<int64_t>(now - at) < recent_us;
}

int32_t flag(const std::atomic<int32_t>& value) {
    return value.load(std::memory_order_relaxed);
}

// Gives -1 for a hook that hasn't run.
long long age_ms(const std::atomic<uint64_t>& stamp, uint64_t now) {
    const uint64_t at = stamp.load(std::memory_order_relaxed);
    return at == 0 ? -1 : static_cast<long long>(static_cast<int64_t>(now - at) / 1000);
}

} // namespace

hook_flags pad_hook_flags(uint64_t now) {
    hook_flags f{};
    f.follow = recent(camera_hook_us, now);
    f.sticks = recent(sticks_hook_us, now);
    f.aim = recent(aim_hook_us, now);
    // Uses f.follow, so it must come after that is set.
    f.cover = recent(cover_hook_us, now) && flag(cover_off) == 0 && !f.follow;
    f.edge = recent(edge_hook_us, now);
    f.car = recent(car_hook_us, now);
    f.gun = recent(fh2_gun_us, now);
    return f;
}

void pad_camera_handoff(const hook_flags& f, bool captured, float dx, float dy) {
    // In slot order; the follow and sticks hooks share the first two slots.
    const bool wants[camera_slots] = {
        f.follow || f.sticks, f.follow || f.sticks, f.aim, f.cover, f.edge, f.car};
    std::lock_guard lock(camera_lock);
    for (int slot = 0; slot < camera_slots; ++slot) {
        if (captured && wants[slot]) {
            camera_dx[slot] += dx;
            camera_dy[slot] += dy;
        } else {
            // Motion for a hook that isn't running is dropped, so the camera doesn't jump when it
            // starts.
            camera_dx[slot] = camera_dy[slot] = 0.0f;
        }
    }
}

mouse_use pad_mouse_consumed(const hook_flags& f, int32_t held, int32_t gap) {
    // The order sets the priority: direct aim, cover and edge hooks take both axes before the
    // follow camera is considered. A consumed axis isn't turned into stick motion.
    if (f.aim && (held || f.gun) && flag(aim_direct)) return {true, true};
    if (!held && f.cover && flag(cover_direct)) return {true, true};
    if (f.edge && flag(edge_direct)) return {true, true};
    if (!f.follow || f.sticks || f.car) {
        const bool hooks = f.sticks || f.car;
        return {hooks, hooks};
    }
    // While aiming without a gap the follow hook doesn't apply the mouse, so it goes to the stick.
    if (held && !gap) return {false, false};
    const bool x = flag(follow_direct) != 0;
    return {x, x && flag(follow_has_arc) != 0};
}

void pad_mouse_smooth(mouse_stick* m, uint64_t now, float dx, float dy, float gain, bool invert_y) {
    const double dt = m->last_us == 0 ? 0.0 : static_cast<double>(now - m->last_us) / 1e6;
    m->last_us = now;
    // The first call after a reset only sets the clock, as there is no interval to divide by.
    if (!(dt > 0.0)) return;
    // Caps a long pause at 0.1 s for both the decay and the velocity.
    const double step = std::min(dt, 0.1);
    // The decay depends on elapsed time, so smoothing feels alike at different read rates. A 12 ms
    // step gives about 0.37 and moves the velocity 63% of the way to its target.
    const double a = std::exp(step / -0.012);
    const double ty = invert_y ? -dy : dy;
    const double target_x = gain * dx / step;
    const double target_y = gain * ty / step;
    m->vx = static_cast<float>(m->vx + (1.0 - a) * (target_x - m->vx));
    m->vy = static_cast<float>(m->vy + (1.0 - a) * (target_y - m->vy));
    // A still mouse settles at the centre instead of creeping there.
    if (dx == 0.0f && std::fabs(m->vx) < 1.0f) m->vx = 0.0f;
    if (dy == 0.0f && std::fabs(m->vy) < 1.0f) m->vy = 0.0f;
}

uint8_t pad_mouse_stick(float velocity) {
    const double m = std::fabs(static_cast<double>(velocity));
    // The negated test also sends NaN to the centre.
    if (!(m >= 0.5)) return 128;
    // The 0.4 power lifts small motion: 60 gives 201 where a linear scale would give 159, and 0.5
    // already gives 138. The sign is put back afterwards.
    const double p = std::copysign(std::min(1.0, std::pow(m / 240.0, 0.4)), velocity);
    return static_cast<uint8_t>(std::clamp(std::trunc(p * 127.5 + 128.0), 0.0, 255.0));
}

void pad_mouse_debug(uint64_t now, bool captured, int32_t gap, const hook_flags& f) {
    const bool on = runtime_options().mouse_debug;
    static uint64_t last_line = 0;
    // Reports just the case where L2 is held and the mouse ends up on the stick; the next line
    // leaves out direct hooks.
    if (!on || !captured || aim_held.load(std::memory_order_relaxed) != 1 || gap != 0) return;
    if ((f.aim && flag(aim_direct)) || (f.edge && flag(edge_direct))) return;
    if (last_line != 0 && now - last_line < 1000000) return;
    last_line = now;
    printf("Mouse: aiming with the stick: hooks follow %lld ms, aim %lld ms (direct %d, bad %d, "
           "off %d), cover %lld ms, climbing aim %lld ms (direct %d) ago\n",
           age_ms(camera_hook_us, now), age_ms(aim_hook_us, now), flag(aim_direct), flag(aim_bad),
           flag(aim_off), age_ms(cover_hook_us, now), age_ms(edge_hook_us, now), flag(edge_direct));
}
