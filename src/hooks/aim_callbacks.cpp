// The titles' aim-camera callbacks: each binds the shared routine to its
// title's fields; FH1's adds the zoom log, the mounted gun and the aim watch,
// FH3's update site aims only while the game's aiming object says so.
#include <cmath>
#include <cstdio>

#include "hooks/aim_state.h"
#include "hooks/fh1_fault.h"
#include "hooks/mouse_cameras.h"
#include "hooks/mouse_common.h"
#include "hooks/mouse_state.h"
#include "runtime/pad.h"

using namespace aim_detail;

// Logging and the watch come first and aim_camera last, so the ctx.settling and ctx.start_us read
// here are those an earlier call left. With fh1_all off it passes no further vectors and a settle
// time of 0, so its holds have no settling phase and the zoom log stays silent.
MOUSE_CALLBACK(fh1_aim_camera) {
    const aim_switches& sw = switches();
    if (sw.discover) discover_call(6, rdi, rsi);
    const uint64_t now = mouse_now();
    const bool held = aim_held.load(std::memory_order_relaxed) != 0;
    if (sw.debug && rsi && held && ctx.settling) {
        // The aim point is two guest pointers away; either may be stale.
        uint64_t point_at = 0;
        float point[3] = {0, 0, 0}, position[3] = {0, 0, 0};
        float aim_heading = 0.0f;
        // The chain stops at the first copy that fails and the logged heading stays 0; the byte
        // and value helpers likewise give 0 for what cannot be read.
        if (guest_copy(fourth, &point_at, 8) && guest_copy(point_at, point, sizeof point) &&
            guest_copy(rsi + 0x2940, position, sizeof position))
            aim_heading = std::atan2(position[0] - point[0], position[2] - point[2]) * deg_per_rad;
        float v1830[3] = {0, 0, 0}, v1680[3] = {0, 0, 0};
        guest_copy(rsi + 0x1830, v1830, sizeof v1830);
        guest_copy(rsi + 0x1680, v1680, sizeof v1680);
        int32_t state = 0;
        guest_copy(rdi, &state, 4);
        auto byte = [&](uint64_t at) {
            uint8_t b = 0;
            guest_copy(rsi + at, &b, 1);
            return static_cast<unsigned>(b);
        };
        auto value = [](uint64_t at) {
            float f = 0.0f;
            guest_copy(at, &f, 4);
            return static_cast<double>(f);
        };
        printf("Mouse: FH1 zoom t=%.4f state %d bytes 17c8=%u 17e0=%u 1798=%u 2921=%u 1794 %.3f "
               "17b0 %.3f a4cb10 %.3f aim point %.2f 1830 %.2f 1680 %.2f\n",
               static_cast<double>(now) / 1e6, state, byte(0x17c8), byte(0x17e0), byte(0x1798),
               byte(0x2921), value(rsi + 0x1794), value(rsi + 0x17b0), value(base + 0xa4cb10),
               aim_heading, heading_of(v1830), heading_of(v1680));
    }
    fh1_gun_frame(rsi, now, held);
    if (sw.watch && rsi) {
        const bool early = held && ctx.start_us != 0 && now - ctx.start_us < 700000;
        // watch_armed makes arming and reporting happen only when early changes. Letting go of the
        // button ends the watch before its 700 ms are over.
        if (early && !ctx.watch_armed) {
            runtime_aim_watch(rsi + 0x1680, rsi + 0x1830, 1);
            ctx.watch_armed = true;
        } else if (!early && ctx.watch_armed) {
            runtime_aim_watch(0, 0, 0);
            runtime_aim_watch_report("in the first 700 ms of aiming");
            ctx.watch_armed = false;
        }
    }
    ctx.fh1_cam = rsi;
    static const uint64_t look[2] = {0x1690, 0x1830};
    // aim_camera starts the post turn only while this is set. ctx is shared with the FH2 and FH3
    // callbacks, so the flag must be cleared after the call.
    ctx.post_fh1 = true;
    aim_camera(rsi, 0x1680, 0x16b0, 0, look, sw.fh1_all ? 2 : 0,
               sw.fh1_all ? static_cast<uint64_t>(sw.settle_ms) * 1000 : 0);
    ctx.post_fh1 = false;
}

// gun_caller, set for this call alone, lets aim_camera turn with the aim button up when the
// mounted gun's switch is on. The camera comes in rdi here, and a turned direction goes to +0xd90
// as well as to the copy.
MOUSE_CALLBACK(fh2_aim_camera) {
    (void)rsi, (void)base, (void)fourth;
    if (switches().discover) discover_call(15, rdi, rsi);
    ctx.gun_caller = true;
    aim_camera(rdi, 0x1f30, 0xdc0, 0xd90, nullptr, 0, 0);
    ctx.gun_caller = false;
}

MOUSE_CALLBACK(fh2_aim_camera_100) {
    (void)rsi, (void)base, (void)fourth;
    if (switches().discover) discover_call(20, rdi, rsi);
    ctx.gun_caller = true;
    aim_camera(rdi, 0x1f30, 0xdc0, 0xd90, nullptr, 0, 0);
    ctx.gun_caller = false;
}

MOUSE_CALLBACK(fh3_aim_camera) {
    (void)fourth;
    if (switches().discover) {
        discover_call(2, rdi, rsi);
        discover_ret("FH3 aim camera", 0, base);
    }
    // fh3_aim_camera_update reads this stamp and stands back for 100 ms, leaving the turning to
    // this callback.
    ctx.request_us = mouse_now();
    aim_camera(rdi, 0x200, 0x11e0, 0, nullptr, 0, 0);
}

MOUSE_CALLBACK(fh3_aim_camera_100) {
    (void)base, (void)fourth;
    if (switches().discover) discover_call(19, rdi, rsi);
    ctx.request_us = mouse_now();
    aim_camera(rdi, 0x200, 0x11e0, 0, nullptr, 0, 0);
}

MOUSE_CALLBACK(fh3_aim_camera_update) {
    (void)rdi, (void)fourth;
    if (!switches().edge) return;
    const uint64_t now = mouse_now();
    // A request at 1.00 s blocks updates until 1.10 s; 0 means there was no request yet.
    if (ctx.request_us != 0 && now - ctx.request_us < 100000) return;
    // The game's aiming object, two pointers from the image: a missing one
    // lets the update through, a present one must say it aims.
    uint64_t first = 0, second = 0;
    float flag = 0.0f;
    if (guest_copy(base + 0x1b3a838, &first, 8) && first >= 0x10000 &&
        guest_copy(first + 0xa0, &second, 8) && second >= 0x10000) {
        if (!guest_copy(second + 0x14, &flag, 4) || flag == 0.0f) return;
    }
    // Direction and copy are the same field here, so only the length and tilt tests in
    // fields_valid can refuse it.
    aim_camera(rsi, 0x11e0, 0x11e0, 0, nullptr, 0, 0);
}
