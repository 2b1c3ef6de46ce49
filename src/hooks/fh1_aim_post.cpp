// The FH1 aim's post-turn: while the zoom settles the game rebuilds its
// direction each frame, so the mouse's turn is written after that rebuild,
// at the sites after the two zoom cameras stored their directions.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "hooks/aim_state.h"
#include "hooks/mouse_cameras.h"
#include "hooks/mouse_common.h"
#include "hooks/mouse_state.h"
#include "runtime/pad.h"

using namespace aim_detail;

namespace {

bool zoom_valid(const float* z) {
    const float len = z[0] * z[0] + z[1] * z[1] + z[2] * z[2];
    return len > 0.92f && len < 1.08f;
}

void print_aim_source(uint64_t cam, uint64_t now, float gh, float gp) {
    float p17a0[3], p2940[3], p1820[3], v1680[3], v1690[3], v16b0[3];
    get_v(cam, 0x17a0, p17a0);
    get_v(cam, 0x2940, p2940);
    get_v(cam, 0x1820, p1820);
    get_v(cam, 0x1680, v1680);
    get_v(cam, 0x1690, v1690);
    get_v(cam, 0x16b0, v16b0);
    uint8_t b1804;
    uint64_t q17b8;
    int32_t i17c0;
    memcpy(&b1804, reinterpret_cast<const void*>(cam + 0x1804), 1);
    memcpy(&q17b8, reinterpret_cast<const void*>(cam + 0x17b8), 8);
    memcpy(&i17c0, reinterpret_cast<const void*>(cam + 0x17c0), 4);
    const float from[3] = {p17a0[0] - p1820[0], p17a0[1] - p1820[1], p17a0[2] - p1820[2]};
    printf("Mouse: FH1 aim src t=%.4f game 1830 %.2f/%.2f; 17a0 %.2f %.2f %.2f; 2940 %.2f %.2f "
           "%.2f; 1820 %.2f %.2f %.2f (17a0 from 1820 %.2f, 1804=%u); 1880 %.4f 1884 %.4f; 1680 "
           "%.2f 1690 %.2f 16b0 %.2f; 17b8 %#llx 17c0 %d\n",
           seconds(now), gh, gp, p17a0[0], p17a0[1], p17a0[2], p2940[0], p2940[1], p2940[2],
           p1820[0], p1820[1], p1820[2], std::atan2(from[0], from[2]) * deg_per_rad,
           static_cast<unsigned>(b1804), get_f(cam, 0x1880), get_f(cam, 0x1884), heading_of(v1680),
           heading_of(v1690), heading_of(v16b0), static_cast<unsigned long long>(q17b8), i17c0);
}

// Turns a zoom direction to a heading and pitch; false when it is no
// unit vector.
bool zoom_to(float* z, float heading, float pitch) {
    // aim_rotate takes the heading change with the opposite sign. Wrapping makes a turn from 170
    // to -170 one of 20 degrees, not -340.
    return aim_rotate(z, -wrap_degrees(heading - heading_of(z)), pitch - pitch_of(z));
}

} // namespace

// Returns 0 without a camera or a recent hook call, 1 when the camera holds no usable direction,
// and 2 when heading and pitch are filled in. start_us is set for 1 and 2.
int fh1_aim_seen(uint64_t now, float* heading, float* pitch, uint64_t* start_us) {
    if (ctx.fh1_cam < 0x10000 || !mouse_recent(aim_hook_us, now)) return 0;
    *start_us = ctx.start_us;
    // Once seeded, the post-turn's own direction wins, because the camera may hold the game's
    // rebuilt one without the mouse's turn.
    if (ctx.post.on && ctx.post.seeded) {
        *heading = ctx.post.heading;
        *pitch = ctx.post.pitch;
        return 2;
    }
    float z[3];
    get_v(ctx.fh1_cam, 0x1830, z);
    if (!zoom_valid(z)) return 1;
    *heading = heading_of(z);
    *pitch = pitch_of(z);
    return 2;
}

MOUSE_CALLBACK(fh1_aim_post) {
    (void)rdi, (void)rsi, (void)base;
    const aim_switches& sw = switches();
    const uint64_t cam = fourth;
    fh1_gun_post_site(0);
    if (!aim_held.load(std::memory_order_relaxed)) {
        fh1_gun_post(cam, mouse_now());
        return;
    }
    aim_post_state& p = ctx.post;
    static unreadable_switch unreadable;
    // Only the camera recorded in ctx.post is turned. begin comes before the read, and z may be
    // used only after failed has returned false.
    if (!p.on || cam < 0x10000 || cam != p.camera || !aim_held.load(std::memory_order_relaxed) ||
        !unreadable.begin())
        return;
    float z[3];
    get_v(cam, 0x1830, z);
    if (unreadable.failed("FH1 aim post", cam)) return;
    if (!zoom_valid(z)) return;
    const uint64_t now = mouse_now();
    const float gh = heading_of(z), gp = pitch_of(z);
    if (sw.aimsrc) print_aim_source(cam, now, gh, gp);
    // A call less than 4 ms after the last one counts as the same frame.
    const bool close = p.last_us != 0 && now - p.last_us < 4000;
    if (!p.seeded) {
        float from = gh;
        uint64_t follow_us = 0;
        const float follow_h = follow_heading_seen(&follow_us);
        // The follow camera's heading is used only if it was seen at or before the start of aiming
        // and less than 300 ms earlier: 200 ms before is taken, 350 ms is not. Testing the order
        // first keeps the unsigned subtraction from wrapping. Pitch still comes from the zoom.
        if (sw.seed_follow && follow_us != 0 && follow_us <= ctx.start_us &&
            ctx.start_us - follow_us < 300000) {
            from = follow_h;
            if (sw.debug)
                printf("Mouse: aim post seeded from the follow camera %.2f (zoom %.2f)\n", follow_h,
                       gh);
        }
        // Added rather than assigned, so a turn already held in heading survives the seeding: 3
        // degrees on a start of 40 gives 43.
        p.heading += from;
        p.pitch = clamp70(p.pitch + gp);
        p.seeded = true;
    } else {
        // Detects a pitch limit in the game: it returns the same pitch as last time although a
        // steeper one was written, while the heading was kept. If -40 was written and the game
        // again shows -30, the wanted pitch becomes -30 too.
        const bool holds_pitch = p.written_ok && std::fabs(gp - p.game_pitch) < 0.05f &&
                                 (gp < 0.0f) == (p.written_pitch < 0.0f) &&
                                 std::fabs(gp) < std::fabs(p.written_pitch) - 1.0f &&
                                 std::fabs(gp) < std::fabs(p.pitch) - 1.0f &&
                                 std::fabs(wrap_degrees(gh - p.written)) <= 0.3f;
        if (holds_pitch) {
            printf("Mouse: aim post pitch held by the game at %.2f (wanted %.2f)\n", gp, p.pitch);
            p.pitch = gp;
        }
        // A match proves something only if the last write differed visibly from the game's
        // direction, and only in a new frame. Any miss restarts the count.
        if (!close && p.gap) {
            if (std::fabs(wrap_degrees(gh - p.written)) <= 0.3f &&
                std::fabs(gp - p.written_pitch) <= 0.3f)
                ++p.match;
            else
                p.match = 0;
        }
    }
    const float turn = wrap_degrees(p.heading - gh);
    // Read by the next call, to decide whether a match there counts.
    p.gap = std::fabs(turn) >= 0.15f || std::fabs(p.pitch - gp) >= 0.15f;
    if (zoom_to(z, p.heading, p.pitch)) {
        put_v(cam, 0x1830, z);
        // Read back from the vector, so later comparisons use what was really stored.
        p.written = heading_of(z);
        p.written_pitch = pitch_of(z);
        p.written_ok = true;
    }
    p.last_turn = turn;
    p.game_pitch = gp;
    p.last_us = now;
    ++p.frames;
    if (sw.debug)
        printf("Mouse: aim post t=%.4f dx=%.0f dy=%.0f game %.2f/%.2f -> %.2f/%.2f (turn %.2f, "
               "match %d%s)\n",
               seconds(now), p.dx, p.dy, gh, gp, p.written, p.written_pitch, turn, p.match,
               close ? ", same frame" : "");
    p.dx = p.dy = 0.0f;
    const char* why = nullptr;
    if (sw.phase && get_f(cam, 0x1884) >= 1.0f)
        why = "the zoom's rebuild ended";
    else if (p.match >= 3)
        why = "game keeps the post-turn";
    if (why) {
        // Both callbacks return early from now on, and aim_direct marks the switch to turning the
        // camera directly.
        p.on = false;
        aim_direct.store(1, std::memory_order_relaxed);
        ctx.kept = 1.0f;
        printf("Mouse: aim camera turns with the mouse (%s, %.0f ms after aiming started, %d "
               "frames)\n",
               why, static_cast<double>(now - ctx.start_us) / 1000.0, p.frames);
    }
}

MOUSE_CALLBACK(fh1_aim_post_f) {
    (void)rdi, (void)rsi, (void)base;
    fh1_gun_post_site(1);
    aim_post_state& p = ctx.post;
    static unreadable_switch unreadable;
    if (!p.on || !p.seeded || !aim_held.load(std::memory_order_relaxed) || fourth < 0x10000 ||
        !unreadable.begin())
        return;
    const uint64_t now = mouse_now();
    if (fourth == p.camera) {
        ++p.f_on;
        float z[3];
        get_v(fourth, 0x1830, z);
        if (unreadable.failed("FH1 aim post", fourth)) return;
        // Heading and pitch are absolute, so writing them again adds no further turn.
        if (zoom_valid(z) && zoom_to(z, p.heading, p.pitch)) put_v(fourth, 0x1830, z);
    } else {
        ++p.f_others;
    }
    // Prints at once the first time, then at most once per second.
    if (switches().debug && (p.f_print_us == 0 || now - p.f_print_us >= 1000000)) {
        p.f_print_us = now;
        printf("Mouse: aim post F: %llu calls on the aim camera, %llu on others\n",
               static_cast<unsigned long long>(p.f_on),
               static_cast<unsigned long long>(p.f_others));
    }
}
