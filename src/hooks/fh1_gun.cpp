// The first title's mounted gun: outside aiming and without a follow camera
// the zoom camera is the gun's, and the mouse turns it by writing the zoom
// direction after the game built it. Its log follows the gun's fields.
#include <cmath>
#include <cstdio>

#include "hooks/fh1_fault.h"
#include "hooks/mouse_cameras.h"
#include "hooks/mouse_common.h"
#include "hooks/mouse_state.h"
#include "runtime/pad.h"
#include "hooks/hooks_options.h"

namespace {

// Keeps a wanted heading and pitch for the gun and turns the game's own direction vector to them.
// fh1_gun_frame decides whether the gun mode is active and adds the mouse's motion to the wanted
// angles; fh1_gun_post then rotates the vector at +0x1830 and writes it back. Post ignores a
// camera that frame has not made active, so frame has to run first. Both work on the single state
// g, which starts over when the camera changes, with the switches and the log's camera carried
// across.
struct gun_state {
    bool inited = false;
    bool on = false, log = false, debug = false;
    bool active = false;
    uint64_t camera = 0;
    float heading = 0.0f, pitch = 0.0f;
    // Until the first accepted post sets this, heading and pitch hold mouse motion alone and are
    // not yet angles in the game's world.
    bool seeded = false;
    // The angles as last written, against which the next frame's vector is compared to tell
    // whether the game moved the gun.
    float written = 0.0f, written_pitch = 0.0f;
    bool written_ok = false;
    // kept and lost restart with each one-second report, while the totals run for the whole gun
    // mode.
    int kept = 0, lost = 0, kept_total = 0, lost_total = 0;
    int frames = 0, posts = 0;
    uint64_t start_us = 0, print_us = 0, last_us = 0;
    uint64_t log_camera = 0; // the camera the gun log follows, 0 for none
    int post_sites[2] = {0, 0};
};

gun_state g;

void read_switches() {
    // The options are read once; fh1_gun_reset clears inited, so the next frame reads them again.
    if (g.inited) return;
    g.inited = true;
    g.on = hooks_options().fh1_gun;
    if (g.on) printf("Mouse: FH1 mounted gun turns with the mouse (ZARN_MOUSE_FH1_GUN)\n");
    g.log = hooks_options().fh1_gun_log;
    if (g.log) printf("Mouse: FH1 mounted gun log (ZARN_MOUSE_FH1_GUN_LOG)\n");
    g.debug = mouse_debug();
}

double seconds(uint64_t us) {
    return static_cast<double>(us) / 1e6;
}

float heading_of(const float* d) {
    // Zero points along +z and 90 degrees along +x.
    return std::atan2(d[0], d[2]) * deg_per_rad;
}

float pitch_of(const float* d) {
    // The clamp keeps a component such as 1.0001, from rounding, from making asin return NaN.
    return std::asin(std::fmin(std::fmax(d[1], -1.0f), 1.0f)) * deg_per_rad;
}

void gun_log(uint64_t cam, uint64_t now, bool gun_class) {
    if (!gun_class) {
        if (g.log_camera) {
            runtime_aim_watch(0, 0, 0);
            printf("Mouse: FH1 gun t=%.4f ends\n", seconds(now));
            g.log_camera = 0;
        }
        return;
    }
    if (cam != g.log_camera) {
        const uint64_t follow = camera_hook_us.load(std::memory_order_relaxed);
        printf("Mouse: FH1 gun t=%.4f starts: camera %#llx (aim class, no follow camera for %lld "
               "ms)\n",
               seconds(now), static_cast<unsigned long long>(cam),
               follow ? static_cast<long long>((now - follow) / 1000) : -1LL);
        // The order fixes the indices used below: 0 is the vector at +0x1680 and 1 the one at
        // +0x1830.
        runtime_aim_watch(cam + 0x1680, cam + 0x1830, 1);
        g.log_camera = cam;
        g.post_sites[0] = g.post_sites[1] = 0;
        return;
    }
    float v1830[3], v1680[3], p17a0[3], p2950[3];
    get_v(cam, 0x1830, v1830);
    get_v(cam, 0x1680, v1680);
    get_v(cam, 0x17a0, p17a0);
    get_v(cam, 0x2950, p2950);
    uint8_t b1798;
    memcpy(&b1798, reinterpret_cast<const void*>(cam + 0x1798), 1);
    printf("Mouse: FH1 gun t=%.4f 1830 %.2f/%.2f 1680 %.2f 1884 %.4f 1798=%u 17a0 %.2f %.2f %.2f "
           "2950 %.2f %.2f %.2f stick %.3f %.3f; last writer 1830 %#llx 1680 %#llx; post sites "
           "c50d4 %d c270e %d\n",
           seconds(now), heading_of(v1830), pitch_of(v1830), heading_of(v1680), get_f(cam, 0x1884),
           static_cast<unsigned>(b1798), p17a0[0], p17a0[1], p17a0[2], p2950[0], p2950[1], p2950[2],
           fh1_right[0].load(std::memory_order_relaxed),
           fh1_right[1].load(std::memory_order_relaxed),
           static_cast<unsigned long long>(runtime_aim_watch_last(1)),
           static_cast<unsigned long long>(runtime_aim_watch_last(0)), g.post_sites[0],
           g.post_sites[1]);
}

} // namespace

void fh1_gun_reset() {
    g = gun_state{};
    gun_hook_us.store(0);
}

void fh1_gun_frame(uint64_t cam, uint64_t now, bool held) {
    read_switches();
    // The gun is the zoom camera the game runs while nobody aims and no
    // follow camera is up.
    const bool gun_class = cam >= 0x10000 && !held && !mouse_recent(camera_hook_us, now);
    // Runs before the test of g.on, so the log works with the turning switched off.
    if (g.log) gun_log(cam, now, gun_class);
    if (!g.on) return;
    if (!gun_class) {
        if (g.active) {
            printf("Mouse: FH1 gun mode ends t=%.4f (%s, %.0f ms, %d frames, kept %d lost %d)\n",
                   seconds(now), held ? "aiming" : "follow camera",
                   static_cast<double>(now - g.start_us) / 1000.0, g.frames, g.kept_total,
                   g.lost_total);
            g.active = false;
            // Clearing the stamp lets the stick path use the mouse again at once instead of
            // waiting for the stamp to age.
            gun_hook_us.store(0, std::memory_order_relaxed);
        }
        return;
    }
    if (!g.active || cam != g.camera) {
        // Drops motion gathered before the mode began, which would otherwise turn the gun in its
        // first frame.
        mouse_clear(slot_aim);
        const gun_state keep = g;
        g = gun_state{};
        g.inited = keep.inited, g.on = keep.on, g.log = keep.log, g.debug = keep.debug;
        // gun_log has already run this frame and may have just set log_camera; losing it would
        // make the log start again.
        g.log_camera = keep.log_camera;
        g.active = true;
        g.camera = cam;
        g.start_us = g.print_us = now;
        printf("Mouse: FH1 gun mode starts t=%.4f camera %#llx\n", seconds(now),
               static_cast<unsigned long long>(cam));
    }
    gun_hook_us.store(now, std::memory_order_relaxed);
    float dx, dy;
    mouse_take(slot_aim, &dx, &dy);
    const float s = mouse_gain(false);
    // At a gain of 1, moving 10 counts takes 0.8 degrees off the heading.
    g.heading -= dx * 0.08f * s;
    g.pitch += (mouse_invert_y() ? dy : -dy) * 0.08f * s;
    ++g.frames;
    if (now - g.print_us >= 1000000) {
        printf("Mouse: FH1 gun mode t=%.4f: kept %d lost %d in the last second\n", seconds(now),
               g.kept, g.lost);
        g.kept = g.lost = 0;
        g.print_us = now;
    }
}

void fh1_gun_post_site(int which) {
    // which indexes the two counters, so it must be 0 or 1.
    if (g.log_camera) ++g.post_sites[which];
}

bool fh1_gun_post(uint64_t cam, uint64_t now) {
    // False means the camera is not the gun's. The return below gives true even though nothing is
    // written, because the camera is still the gun's.
    if (!g.active || cam != g.camera) return false;
    float z[3];
    get_v(cam, 0x1830, z);
    const float len = z[0] * z[0] + z[1] * z[1] + z[2] * z[2];
    // This is the squared length, so lengths from about 0.96 to 1.04 pass. The negated form also
    // turns away NaN.
    if (!(len > 0.92f && len < 1.08f)) return true;
    const float gh = heading_of(z), gp = pitch_of(z);
    // A second post within 4 ms still rotates the vector, but leaves the written angles, the time
    // and the kept and lost counts to the first.
    const bool close = g.last_us != 0 && now - g.last_us < 4000;
    if (!g.seeded) {
        // The mouse's motion so far is added to where the game put the gun.
        g.heading += gh;
        g.pitch += gp;
        g.seeded = true;
    } else if (!close && g.written_ok) {
        if (std::fabs(wrap_degrees(gh - g.written)) >= 0.3f ||
            std::fabs(gp - g.written_pitch) >= 0.3f) {
            // The game moved the gun itself: keep the mouse's motion since
            // the last write on top of where the game put it.
            g.heading += wrap_degrees(gh - g.written);
            g.pitch += gp - g.written_pitch;
            ++g.lost, ++g.lost_total;
        } else {
            ++g.kept, ++g.kept_total;
        }
    }
    // The limit is stored back, so pushing the mouse past 70 degrees builds up nothing that must
    // be undone before the gun comes back.
    g.pitch = std::fmin(std::fmax(g.pitch, -70.0f), 70.0f);
    // The heading turn is passed with its sign reversed: a wanted 30 with the game at 20 gives
    // turn_h = -10. Pitch keeps its sign.
    const float turn_h = -wrap_degrees(g.heading - gh), turn_p = g.pitch - gp;
    if (aim_rotate(z, turn_h, turn_p)) put_v(cam, 0x1830, z);
    if (!close) {
        // Taken from the vector after the rotation rather than from the wanted angles, so the next
        // comparison starts from what the camera really holds.
        g.written = heading_of(z);
        g.written_pitch = pitch_of(z);
        g.written_ok = true;
        g.last_us = now;
    }
    const bool turns = turn_h != 0.0f || turn_p != 0.0f;
    if (g.posts++ < 10 || (g.debug && turns))
        printf("Mouse: FH1 gun t=%.4f game %.2f/%.2f wanted %.2f/%.2f turn %.2f/%.2f%s\n",
               seconds(now), gh, gp, g.heading, g.pitch, -turn_h, turn_p,
               close ? " (same frame)" : "");
    return true;
}
