// The first title's joypad sticks (the mouse through the game's own stick
// path when no camera hook writes the camera), its car turret, and the list
// of camera updates its camera manager calls.
#include <cmath>
#include <cstdio>
#include <mutex>

#include "hooks/guest_callbacks.h"
#include "hooks/mouse_cameras.h"
#include "hooks/mouse_common.h"
#include "hooks/mouse_state.h"
#include "runtime/pad.h"
#include "hooks/hooks_options.h"

namespace {

// Turns mouse motion into joypad stick deflection, steers the car turret by writing its angles,
// and can log which camera updates run. fh1_joypad_sticks takes the motion, drops or withholds it
// when another hook is to use it, and adds the rest to the game's stick values through a response
// curve. The hooks tell each other they are active through time stamps: fh1_car_camera stamps
// car_hook_us, and the stick path then gives its own motion up. The switches are read into ctx by
// init on first use, and again after sticks_reset.
struct sticks_ctx {
    bool inited = false;
    bool debug = false, aim_phase = false, camlist = false, freelook = false;
    uint64_t last_us = 0;
    float withheld_dx = 0.0f, withheld_dy = 0.0f;
    // The car turret.
    bool mode_seen[3]{};
    bool limits_said = false;
};

sticks_ctx ctx;

void init() {
    if (ctx.inited) return;
    ctx.inited = true;
    ctx.debug = mouse_debug();
    ctx.aim_phase = hooks_options().fh1_aim_phase;
    ctx.camlist = hooks_options().fh1_camlist;
    if (ctx.camlist) printf("Mouse: listing the FH1 camera updates (ZARN_MOUSE_FH1_CAMLIST)\n");
    ctx.freelook = hooks_options().fh1_freelook_log;
}

struct camlist_entry {
    // calls counts since the last printed summary, not since the start.
    uint64_t update, vtable, calls;
};

// Holds up to 64 different updates, with lock guarding the whole record. An update that finds the
// table full is neither listed nor counted.
struct camlist_ctx {
    std::mutex lock;
    camlist_entry entries[64];
    int count = 0;
    uint64_t second_us = 0;
    // When an update other than the one at 0xb7430 last ran; the freelook log uses it to tell that
    // 0xb7430 runs alone.
    uint64_t other_us = 0;
    uint64_t alone_log_us = 0;
};

camlist_ctx& camlist() {
    static camlist_ctx list;
    return list;
}

// out needs two characters per byte, a space between groups of eight and the terminator: 64 bytes
// take 128 + 7 + 1 = 136, within the callers' 200.
void hex64(const uint8_t* bytes, uint64_t n, char* out) {
    int at = 0;
    for (uint64_t i = 0; i < n; ++i)
        at += snprintf(out + at, 4, (i % 8 == 7 && i + 1 < n) ? "%02x " : "%02x", bytes[i]);
    out[at] = '\0';
}

} // namespace

float follow_stick(float v) {
    const float m = std::fabs(v);
    // The two parts meet at 36, where both give 0.5. Below it 9 gives sqrt(9 / 144) = 0.25; above
    // it the line reaches the 0.9 cap at 240.
    const float r = m <= 36.0f ? std::sqrt(m / 144.0f) : (m - 36.0f) / 204.0f * 0.4f + 0.5f;
    return std::copysign(std::fmin(r, 0.9f), v);
}

float aim_stick(float v) {
    const float m = std::fabs(v);
    // Both parts give 1 at 45. There is no cap here, so 99 gives 2.
    return std::copysign(m <= 45.0f ? std::sqrt(m / 45.0f) : (m + 9.0f) / 54.0f, v);
}

void fh1_take_withheld(float* dx, float* dy) {
    *dx = ctx.withheld_dx;
    *dy = ctx.withheld_dy;
    // Cleared as it is handed over, so the same motion cannot be applied twice.
    ctx.withheld_dx = ctx.withheld_dy = 0.0f;
}

void sticks_reset() {
    ctx = sticks_ctx{};
    sticks_hook_us.store(0);
    car_hook_us.store(0);
    fh1_right_us.store(0);
    std::lock_guard lock(camlist().lock);
    // Resetting the count is enough, since entries past it are not read and a new one is written
    // whole.
    camlist().count = 0;
    camlist().second_us = 0;
}

MOUSE_CALLBACK(fh1_joypad_sticks) {
    (void)rdi, (void)rsi, (void)base;
    init();
    // fourth is taken as pointing 0x62 bytes into the pad state; the comparison below turns away a
    // state other than the one fh1_pad_update recorded.
    const uint64_t state = fourth - 0x62;
    if (fh1_joypad_state() == 0 || state != fh1_joypad_state()) return;
    float right[2];
    if (!guest_copy(state + 8, right, sizeof right)) return;
    // Written as a negated test so that NaN is refused along with values beyond 2.
    if (!(std::fabs(right[0]) <= 2.0f && std::fabs(right[1]) <= 2.0f)) return;
    const uint64_t now = mouse_now();
    // The first call has no earlier time to measure from and assumes a 60 Hz frame.
    float dt = ctx.last_us == 0 ? 1.0f / 60.0f : static_cast<float>(now - ctx.last_us) / 1e6f;
    sticks_hook_us.store(now, std::memory_order_relaxed);
    ctx.last_us = now;
    float dx, dy;
    // Taken before it is decided who uses the motion, so what is dropped below does not pile up
    // and arrive later as a jump.
    mouse_take(slot_sticks, &dx, &dy);

    const float s = mouse_gain(true);
    const bool held = aim_held.load(std::memory_order_relaxed) != 0;
    const bool f = mouse_recent(camera_hook_us, now, 50000);
    // Chooses the follow curve over the aim curve, also while aiming is held if fh1_aim_gap
    // reports a gap.
    const bool g = !held || fh1_aim_gap(now);
    const bool direct = follow_direct.load(std::memory_order_relaxed) != 0;
    bool push = false;
    // Motion withheld for an aim that has been released is thrown away.
    if (!held) ctx.withheld_dx = ctx.withheld_dy = 0.0f;
    if (g && f && direct) {
        // The follow hook turns the camera directly here, so the mouse must not count twice; x
        // gets follow_push instead.
        dx = dy = 0.0f;
        push = true;
    } else if (held && mouse_recent(aim_hook_us, now) && aim_direct.load()) {
        dx = dy = 0.0f;
    } else if (ctx.aim_phase && held && !mouse_recent(aim_hook_us, now) &&
               now - aim_press_us.load(std::memory_order_relaxed) < 100000) {
        // During the first 100 ms of a press, before the aim hook has run, the motion is saved for
        // fh1_take_withheld rather than spent on the stick.
        ctx.withheld_dx += dx;
        ctx.withheld_dy += dy;
        dx = dy = 0.0f;
    } else if (mouse_recent(car_hook_us, now) || mouse_recent(gun_hook_us, now)) {
        dx = dy = 0.0f;
    } else if (!held && !f && mouse_recent(cover_hook_us, now) && cover_off.load() == 0 &&
               cover_direct.load()) {
        dx = dy = 0.0f;
    }

    // dt is a divisor below: the bounds stop two calls close together from giving a huge speed,
    // and a long pause from giving almost none.
    dt = std::fmin(std::fmax(dt, 1.0f / 480.0f), 1.0f / 20.0f);
    float (*curve)(float) = g ? follow_stick : aim_stick;
    const float c = (g && f && !direct) ? 4.0f * follow_correction_now() : 0.0f;
    // The curve's input is degrees per second. With dx 5, a gain of 1 and dt 1/60 it is 5 * 0.08 *
    // 60 = 24, which follow_stick turns into about 0.41.
    float x = curve(dx * s * 0.08f / dt + c) + (push ? follow_push.load() : 0.0f);
    // Fast stick: the stick pays the follow camera's lost degrees by
    // themselves, the mouse's own motion already in them.
    if (!held && f && !direct && follow_fast_now(now)) {
        const float corr = follow_correction_now();
        // Replaces the x worked out above instead of adding to it. A correction of 1 degree gives
        // 0.5, 2 degrees or more give full deflection, and less than 0.3 gives none.
        x = std::fabs(corr) < 0.3f ? 0.0f : std::fmin(std::fmax(0.5f * corr, -1.0f), 1.0f);
    }
    const float y = curve((mouse_invert_y() ? -dy : dy) * s * 0.08f / dt);
    if (ctx.debug)
        printf("Mouse: aim t=%.4f dt=%.4f dx=%.1f x=%.3f game=%.3f\n",
               static_cast<double>(now) / 1e6, dt, dx, x, right[0]);
    if (x != 0.0f) {
        // Added to the game's own value, so a real stick still works, and to both places where the
        // state keeps this axis.
        put_f(state, 8, get_f(state, 8) + x);
        put_f(state, 0x18, get_f(state, 0x18) + x);
    }
    if (y != 0.0f) {
        put_f(state, 0xc, get_f(state, 0xc) + y);
        put_f(state, 0x1c, get_f(state, 0x1c) + y);
    }
    // Read back after the addition, so these hold the game's stick and the mouse together.
    fh1_right[0].store(get_f(state, 8), std::memory_order_relaxed);
    fh1_right[1].store(get_f(state, 0xc), std::memory_order_relaxed);
    fh1_right_us.store(now, std::memory_order_relaxed);
}

void fh1_car_camera(uint64_t turret) {
    init();
    if (!fh1_car_on() || turret < 0x10000) return;
    const uint64_t now = mouse_now();
    // Must come before the stamp below, which would make the turret look recently active. It drops
    // motion gathered while no turret was in use.
    if (!mouse_recent(car_hook_us, now)) mouse_clear(slot_car);
    car_hook_us.store(now, std::memory_order_relaxed);
    float dx, dy;
    mouse_take(slot_car, &dx, &dy);
    // The turret and its limits are the game's; a stale pointer is read
    // through the safe copy and then left alone.
    uint32_t head[2];
    if (!guest_copy(turret + 0x200, head, sizeof head)) return;
    const uint32_t state = head[0], mode = head[1];
    // mode picks one of three limit pointers and indexes mode_seen, so a larger value must stop
    // here.
    if (mode > 2 || state == 3) return;
    uint64_t limits = 0;
    float angles[10];
    // The pointers are 8 bytes apart: mode 2 reads turret + 0x1f8, the last one before the state
    // word at +0x200.
    if (!guest_copy(turret + 0x1e8 + 8 * mode, &limits, 8) || limits < 0x10000) return;
    if (!guest_copy(turret + 0x27c, angles, sizeof angles)) return;
    float lim[6]; // +0x1c .. +0x30
    if (!guest_copy(limits + 0x1c, lim, sizeof lim)) return;
    // The limits are in degrees and the turret's angles in radians, so they are converted before
    // being compared.
    const float yaw_lo = lim[4] * rad_per_deg, yaw_hi = lim[5] * rad_per_deg;
    const float pitch_lo = lim[2] * rad_per_deg, pitch_hi = lim[3] * rad_per_deg;
    // 7 radians is about 401 degrees, a little over a full turn; NaN fails both comparisons.
    auto sound = [](float r) { return r > -7.0f && r < 7.0f; };
    const bool clamp = yaw_lo <= yaw_hi && pitch_lo <= pitch_hi && sound(yaw_lo) && sound(yaw_hi) &&
                       sound(pitch_lo) && sound(pitch_hi);
    if (!clamp && !ctx.limits_said) {
        ctx.limits_said = true;
        printf("Mouse: FH1 car turret limits look wrong (mode %d), turning it without our "
               "clamp\n",
               static_cast<int>(mode));
    }
    if (!ctx.mode_seen[mode]) {
        ctx.mode_seen[mode] = true;
        printf("Mouse: FH1 car turret mode %d: yaw %.1f..%.1f, pitch %.1f..%.1f degrees, stick "
               "speeds %.1f/%.1f degrees/s\n",
               static_cast<int>(mode), lim[4], lim[5], lim[2], lim[3], lim[1], lim[0]);
    }
    const float k = mouse_gain(true) * 0.08f * rad_per_deg;
    const float y = mouse_invert_y() ? dy : -dy;
    auto limit = [&](float v, float lo, float hi) {
        // With limits that fail the test, the angle passes unchanged, since clamping to them could
        // throw the turret to a wrong position.
        return clamp ? std::fmin(std::fmax(v, lo), hi) : v;
    };
    // +0x27c/+0x288 yaw, +0x280/+0x28c pitch.
    put_f(turret, 0x27c, limit(angles[0] - k * dx, yaw_lo, yaw_hi));
    // angles starts at +0x27c, so index 3 is +0x288. Both yaw values move by the same step from
    // their own position, and so keep their distance unless a limit stops one.
    put_f(turret, 0x288, limit(angles[3] - k * dx, yaw_lo, yaw_hi));
    put_f(turret, 0x280, limit(angles[1] + k * y, pitch_lo, pitch_hi));
    put_f(turret, 0x28c, limit(angles[4] + k * y, pitch_lo, pitch_hi));
    if (ctx.debug)
        printf("Mouse: car t=%.4f aim %d dx=%.0f dy=%.0f mode %d 27c %.2f 288 %.2f 294 %.2f 2a0 "
               "%.2f pitch 280 %.2f (yaw %.0f..%.0f, pitch %.0f..%.0f)\n",
               static_cast<double>(now) / 1e6, aim_held.load(), dx, dy, static_cast<int>(mode),
               get_f(turret, 0x27c) * deg_per_rad, get_f(turret, 0x288) * deg_per_rad,
               angles[6] * deg_per_rad, angles[9] * deg_per_rad, get_f(turret, 0x280) * deg_per_rad,
               lim[4], lim[5], lim[2], lim[3]);
}

MOUSE_CALLBACK(fh1_car_callback) {
    (void)rdi, (void)base, (void)fourth;
    fh1_car_camera(rsi);
}

MOUSE_CALLBACK(fh1_camera_manager) {
    (void)rdi, (void)rsi;
    init();
    if (!ctx.camlist) return;
    const uint64_t camera = runtime_guest_r14;
    const uint64_t now = mouse_now();
    const uint64_t rsp = fourth + save_guest_rsp;
    uint64_t block = 0, vtable = 0, update = 0;
    uint8_t b[64];
    // A failed read leaves block at 0; block_ok then decides whether its bytes are printed.
    guest_copy(rsp + 0x50, &block, 8);
    const bool block_ok = guest_copy(block, b, sizeof b);
    // The update's address is the vtable entry at +0x98, number 19 counting from 0. Without it
    // there is nothing to identify the camera by.
    if (!guest_copy(camera, &vtable, 8) || !guest_copy(vtable + 0x98, &update, 8)) return;
    const uint64_t offset = update - base;
    camlist_ctx& list = camlist();
    // Held until the function returns, so the search, the counting and the printed summary see one
    // consistent table.
    std::lock_guard lock(list.lock);
    int found = -1;
    for (int i = 0; i < list.count && found < 0; ++i)
        if (list.entries[i].update == offset) found = i;
    if (found < 0 && list.count < 64) {
        found = list.count++;
        list.entries[found] = {offset, vtable - base, 0};
        char hex[200] = "";
        if (block_ok) hex64(b, sizeof b, hex);
        printf("Mouse FH1 camlist: t=%.4f new update %#llx (vtable %#llx, camera %#llx) block "
               "%#llx: %s\n",
               static_cast<double>(now) / 1e6, static_cast<unsigned long long>(offset),
               static_cast<unsigned long long>(vtable - base),
               static_cast<unsigned long long>(camera), static_cast<unsigned long long>(block),
               hex);
    }
    if (found >= 0) ++list.entries[found].calls;
    if (offset != 0xb7430) list.other_us = now;
    // Needs 100 ms without a different update, so a frame in which several cameras run does not
    // count as alone.
    if (ctx.freelook && offset == 0xb7430 && now - list.other_us > 100000) {
        float q[4] = {0, 0, 0, 0};
        guest_copy(camera + 0x1fc, q, sizeof q);
        // The full block is printed at most five times a second, while the shorter line below is
        // printed on each call.
        if (now - list.alone_log_us >= 200000) {
            list.alone_log_us = now;
            char hex[200] = "";
            if (block_ok) hex64(b, sizeof b, hex);
            float constant = 0.0f;
            guest_copy(base + 0x795bb4, &constant, 4);
            printf("Mouse FH1 freelook: t=%.4f alone, camera %#llx block %#llx: %s; constant "
                   "0x795bb4 %.6f\n",
                   static_cast<double>(now) / 1e6, static_cast<unsigned long long>(camera),
                   static_cast<unsigned long long>(block), hex, constant);
        }
        uint8_t pad[0x34];
        float rdx1c = 0.0f;
        guest_copy(rsp + 0x5c, &rdx1c, 4);
        // 0x34 bytes reach just past the button word at +0x30. The block is copied again, and a
        // failure here prints its address instead.
        if (guest_copy(block, pad, sizeof pad)) {
            float p[4];
            uint32_t buttons;
            memcpy(p, pad, sizeof p);
            memcpy(&buttons, pad + 0x30, 4);
            printf("Mouse FH1 freelook: t=%.4f q %.5f %.5f %.5f %.5f pad %.3f %.3f %.3f %.3f "
                   "buttons %#x rdx+0x1c %.4f\n",
                   static_cast<double>(now) / 1e6, q[0], q[1], q[2], q[3], p[0], p[1], p[2], p[3],
                   buttons, rdx1c);
        } else {
            printf("Mouse FH1 freelook: t=%.4f q %.5f %.5f %.5f %.5f pad %#llx (not mapped)\n",
                   static_cast<double>(now) / 1e6, q[0], q[1], q[2], q[3],
                   static_cast<unsigned long long>(block));
        }
    }
    if (list.second_us == 0) list.second_us = now;
    if (now - list.second_us < 1000000) return;
    list.second_us = now;
    char line[1024];
    int n =
        snprintf(line, sizeof line, "Mouse FH1 camlist: t=%.4f", static_cast<double>(now) / 1e6);
    for (int i = 0; i < list.count; ++i) {
        camlist_entry& e = list.entries[i];
        if (e.calls == 0) continue;
        char item[48];
        const int m =
            snprintf(item, sizeof item, " %#llx %llu", static_cast<unsigned long long>(e.update),
                     static_cast<unsigned long long>(e.calls));
        // Cleared even if the item does not fit the line, so the next summary covers its own
        // period alone.
        e.calls = 0;
        // Items go in whole or not at all, and the copy below takes the terminator along so that
        // line stays a valid string.
        if (n + m < static_cast<int>(sizeof line) - 1) {
            memcpy(line + n, item, static_cast<size_t>(m) + 1);
            n += m;
        }
    }
    puts(line);
}
