// The aim cameras: while the aim button is held the mouse turns the
// over-the-shoulder camera's look direction and tilts it; turns are judged
// like the follow camera's.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hooks/aim_state.h"
#include "hooks/hooks_options.h"
#include "hooks/mouse_cameras.h"
#include "hooks/mouse_common.h"
#include "hooks/mouse_state.h"
#include "runtime/pad.h"

namespace aim_detail {

// Shared by the FH1, FH2 and FH3 callbacks and carried from frame to frame: a turn written in one
// call is judged in a later one from ctx.before, ctx.after and the heading the game left.
// Callbacks also set gun_caller and post_fh1 here, as extra arguments to aim_camera.
aim_ctx ctx;

aim_switches read_switches() {
    aim_switches s;
    const HooksOptions& o = hooks_options();
    s.on = !o.aim_off;
    s.debug = mouse_debug();
    s.fh1_all = o.aim_fh1_all;
    if (s.fh1_all) printf("Mouse: FH1 aim turns the look vectors at +0x1690 and +0x1830 too\n");
    s.settle_ms = o.aim_settle_ms;
    if (s.settle_ms != 600)
        printf("Mouse: FH1 aim settles for %ld ms (ZARN_MOUSE_AIM_FH1_SETTLE_MS)\n", s.settle_ms);
    s.watch = o.aim_watch;
    if (s.watch)
        printf("Mouse: FH1 aim watch: writers of +0x1680/+0x1830 for 700 ms after aiming "
               "starts\n");
    s.fh2_gun = o.fh2_gun;
    if (s.fh2_gun) printf("Mouse: FH2 mounted gun turns with the mouse (ZARN_MOUSE_FH2_GUN)\n");
    s.edge = o.edge_aim;
    s.discover = o.discover;
    s.steady = o.steady;
    s.post = o.aim_fh1_post;
    if (s.post) printf("Mouse: FH1 aim turns the zoom's direction after the game rebuilds it\n");
    s.abs = o.aim_fh1_abs;
    if (s.abs) printf("Mouse: FH1 aim holds the mouse's direction while the zoom settles\n");
    s.phase = o.fh1_aim_phase;
    if (s.phase)
        printf("Mouse: FH1 aim post-turn ends with the zoom's weight (ZARN_MOUSE_FH1_AIM_PHASE)\n");
    s.seed_follow = o.fh1_aim_seed_follow;
    if (s.seed_follow)
        printf("Mouse: FH1 aim starts where the follow camera looked "
               "(ZARN_MOUSE_FH1_AIM_SEED_FOLLOW)\n");
    s.aimsrc = o.fh1_aimsrc;
    if (s.aimsrc) printf("Mouse: FH1 aim source log on (ZARN_MOUSE_FH1_AIMSRC)\n");
    return s;
}

const aim_switches& switches() {
    if (!ctx.inited) {
        ctx.sw = read_switches();
        ctx.inited = true;
    }
    return ctx.sw;
}

// Degrees in the horizontal plane: 0 along +z, 90 along +x.
float heading_of(const float* d) {
    return std::atan2(d[0], d[2]) * deg_per_rad;
}

// The clamp keeps asin from giving NaN when y is slightly past 1, which the length tolerance
// allows.
float pitch_of(const float* d) {
    return std::asin(std::fmin(std::fmax(d[1], -1.0f), 1.0f)) * deg_per_rad;
}

// The length test is on the square, so lengths of about 0.98 to 1.02 pass; y under 0.97 means a
// tilt below about 76 degrees. The tests are negated so that a NaN fails them.
bool fields_valid(const float* d, const float* copy) {
    const float len = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (!(len > 0.96f && len < 1.04f) || !(std::fabs(d[1]) < 0.97f)) return false;
    for (int i = 0; i < 3; ++i)
        if (!(std::fabs(copy[i] - d[i]) <= 0.001f)) return false;
    return true;
}

// At the 30th failure with no accepted frame between, fields never seen right switch the aim off
// until aim_reset; others only wait. From then on ten good frames in a row are needed, the tenth
// being accepted, while after fewer failures one good frame clears the count.
bool check_fields(const float* d, const float* copy, uint64_t now) {
    field_run& f = ctx.fields;
    if (!fields_valid(d, copy)) {
        f.good = 0;
        aim_bad.store(++f.bad, std::memory_order_relaxed);
        if (f.bad == 30) {
            if (!f.seen_ok) aim_off.store(1, std::memory_order_relaxed);
            if (!f.seen_ok || fields_log_now(&f.log_us, now))
                printf("Mouse: aim camera fields unexpected (%.3f %.3f %.3f / %.3f %.3f %.3f), "
                       "mouse aims with the stick%s\n",
                       d[0], d[1], d[2], copy[0], copy[1], copy[2],
                       f.seen_ok ? " until they look right again" : "");
        }
        return false;
    }
    if (f.bad >= 30) {
        if (++f.good < 10) return false;
        if (fields_log_now(&f.log_us, now)) printf("Mouse: aim camera fields as expected again\n");
    }
    f.bad = f.good = 0;
    aim_bad.store(0, std::memory_order_relaxed);
    f.seen_ok = true;
    return true;
}

// Turns a further vector by yaw and pitch, keeping its own length check;
// its heading afterwards.
float turn_further(uint64_t camera, uint64_t at, float yaw, float pitch) {
    float v[3];
    get_v(camera, at, v);
    if (aim_rotate(v, yaw, pitch)) put_v(camera, at, v);
    return heading_of(v);
}

float clamp70(float p) {
    return std::fmin(std::fmax(p, -70.0f), 70.0f);
}

double seconds(uint64_t us) {
    return static_cast<double>(us) / 1e6;
}

// Writes the direction and everything kept equal to or turned along it.
void write_turned(uint64_t camera, uint64_t dir_at, uint64_t copy_at, uint64_t second_at,
                  const uint64_t* further, int further_count, float* d, float yaw, float pitch_done,
                  float* others) {
    // Direction and copy must get the same vector: check_fields compares them on the next call and
    // refuses a component that differs by more than 0.001.
    put_v(camera, dir_at, d);
    put_v(camera, copy_at, d);
    if (second_at) put_v(camera, second_at, d);
    for (int i = 0; i < further_count; ++i) {
        const float h = turn_further(camera, further[i], yaw, pitch_done);
        if (i < 2) others[i] = h;
    }
}

// The steady judgement while the zoom settles: the game drifts the heading
// by itself (the spring), so a turn is kept when the heading moved from
// where the turn left it about as far as the drift alone would.
void settle_judge(float h, uint64_t now) {
    // With no turn to judge, the whole change since the last frame counts as the game's drift and
    // becomes the spring.
    if (!ctx.pending) {
        ctx.spring = wrap_degrees(h - ctx.seen_heading);
        return;
    }
    ctx.pending = false;
    const float turn = std::fabs(wrap_degrees(ctx.after - ctx.before));
    const float from_after = wrap_degrees(h - ctx.after);
    const float from_before = wrap_degrees(h - ctx.before);
    const float miss_after = std::fabs(from_after - ctx.spring);
    const float miss_before = std::fabs(from_before - ctx.spring);
    // When both misses exceed three times the turn, neither reading fits and the frame says
    // nothing about it: the spring starts over and kept is left alone.
    if (miss_after > 3.0f * turn && miss_before > 3.0f * turn) {
        ctx.spring = 0.0f;
        return;
    }
    // With before 10, after 12 and spring 0.5, a heading of 12.5 misses by 0 from after and by 2
    // from before, so the turn stuck. Such a verdict moves kept a fifth of the way to 1: from 0 to
    // 0.2, then 0.36, which passes 0.3 on the second.
    const bool stuck = miss_after <= miss_before;
    ctx.spring = stuck ? from_after : from_before;
    ctx.kept += 0.2f * ((stuck ? 1.0f : 0.0f) - ctx.kept);
    if (ctx.kept > 0.3f && !aim_direct.load(std::memory_order_relaxed)) {
        aim_direct.store(1, std::memory_order_relaxed);
        printf("Mouse: aim camera turns with the mouse (kept %.2f, %.0f ms after aiming started, "
               "settling)\n",
               ctx.kept, static_cast<double>(now - ctx.start_us) / 1000.0);
    }
}

} // namespace aim_detail

using namespace aim_detail;

// Takes a whole decimal number from 0 to 2000; 2001, a negative value, trailing text as in 750ms,
// or no text gives 600.
long aim_settle_ms(const char* text) {
    if (!text || !*text) return 600;
    char* end = nullptr;
    const long v = strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 0 || v > 2000) return 600;
    return v;
}

// Positive yaw lowers the heading: 10 degrees turned by 3 becomes 7. The length is tested before
// anything changes, so a false return leaves d untouched.
bool aim_rotate(float* d, float yaw, float pitch) {
    const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (!(std::fabs(len - 1.0f) <= 0.04f)) return false;
    if (yaw != 0.0f) {
        const float t = yaw * rad_per_deg;
        const float c = std::cos(t), s = std::sin(t);
        const float x = d[0], z = d[2];
        d[0] = x * c - z * s;
        d[2] = z * c + x * s;
    }
    if (pitch != 0.0f) {
        d[1] = std::fmin(std::fmax(d[1], -1.0f), 1.0f);
        const float flat = std::sqrt(d[0] * d[0] + d[2] * d[2]);
        if (flat > 1e-4f) {
            // The limit applies to the new tilt, so a vector at 73 degrees asked for 1 more comes
            // back to 70. Scaling x and z alike keeps the heading and, with y set to the sine,
            // makes the length 1.
            const float p = std::fmin(std::fmax(pitch_of(d) + pitch, -70.0f), 70.0f) * rad_per_deg;
            const float scale = std::cos(p) / flat;
            d[0] *= scale;
            d[2] *= scale;
            d[1] = std::sin(p);
        }
    }
    return true;
}

// Off at the first camera whose fields cannot be read.
static unreadable_switch aim_unreadable;

// ctx goes back to its start-up state, so the switches are read again on next use. aim_direct
// starts at 1: turns are applied in full until the judging finds that the game drops them.
void aim_reset() {
    ctx = aim_ctx{};
    aim_unreadable.off.store(false);
    fh1_gun_reset();
    aim_direct.store(1);
    aim_off.store(0);
    aim_bad.store(0);
    aim_hook_us.store(0);
    fh2_gun_us.store(0);
}

// Checks the fields, takes the mouse movement, judges the last turn, then writes a new one. A
// nonzero settle_us adds a phase at the start of a hold, run by the post turn, the absolute hold
// or the judging in the settling block; the first two return before the ordinary turn. A second_at
// of 0 means there is no such field.
void aim_camera(uint64_t camera, uint64_t dir_at, uint64_t copy_at, uint64_t second_at,
                const uint64_t* further, int further_count, uint64_t settle_us) {
    const aim_switches& sw = switches();
    if (!sw.on || camera < 0x10000 || aim_off.load(std::memory_order_relaxed) ||
        !aim_unreadable.begin())
        return;
    const uint64_t now = mouse_now();
    float d[3], copy[3];
    get_v(camera, dir_at, d);
    get_v(camera, copy_at, copy);
    if (aim_unreadable.failed("Mouse aim camera", camera)) return;
    if (!check_fields(d, copy, now)) return;

    const uint64_t prev = aim_hook_us.exchange(now, std::memory_order_relaxed);
    float dx, dy;
    mouse_take(slot_aim, &dx, &dy);
    const float h = heading_of(d);
    const bool held = aim_held.load(std::memory_order_relaxed) != 0;
    // A hold also starts anew when no frame was accepted for more than 250 ms with the button
    // still down, since the old headings then say little about the camera.
    if (held && (!ctx.was_held || prev == 0 || now - prev > 250000)) {
        ctx.start_us = now;
        ctx.settling = settle_us != 0;
        ctx.spring = 0.0f;
        ctx.seen_heading = h;
        ctx.abs = aim_abs_state{};
        ctx.post.on = false;
        if (settle_us) {
            // With steady, turns must prove themselves from 0. When settle_us is 0, kept and
            // aim_direct carry over from the hold before.
            ctx.kept = sw.steady ? 0.0f : 1.0f;
            aim_direct.store(0, std::memory_order_relaxed);
            ctx.pending = false;
            if (sw.steady && sw.abs) {
                ctx.abs.on = true;
                ctx.abs.heading = h;
                ctx.abs.pitch = pitch_of(d);
            } else if (sw.steady && ctx.post_fh1 && sw.post) {
                aim_direct.store(1, std::memory_order_relaxed);
                ctx.post = aim_post_state{};
                ctx.post.on = true;
                ctx.post.camera = camera;
            }
        }
    }
    ctx.was_held = held;
    const double since_ms = static_cast<double>(now - ctx.start_us) / 1000.0;
    const float s = mouse_gain(true);
    const float rise = mouse_invert_y() ? dy : -dy;

    if (ctx.post.on) {
        const uint64_t limit = sw.phase ? 1500000 : settle_us;
        // The post turn ends on release or at the limit, which the phase switch sets to 1.5 s.
        // kept and aim_direct go to 0, so a frame still held carries on below with the fixed step
        // and later turns must earn direct again.
        if (!held || now - ctx.start_us >= limit) {
            ctx.post.on = false;
            ctx.settling = false;
            ctx.kept = 0.0f;
            aim_direct.store(0, std::memory_order_relaxed);
            if (held)
                printf("Mouse: aim camera post-turn ends, %.0f ms after aiming started (settle "
                       "time over, %d frames, last turn %.2f, match %d)\n",
                       since_ms, ctx.post.frames, ctx.post.last_turn, ctx.post.match);
        } else {
            // The write waits for the game's own update of the zoom.
            float wx, wy;
            fh1_take_withheld(&wx, &wy);
            dx += wx;
            dy += wy;
            ctx.post.dx += dx;
            ctx.post.dy += dy;
            ctx.post.heading -= dx * 0.08f * s;
            ctx.post.pitch += (mouse_invert_y() ? dy : -dy) * 0.08f * s;
            if (ctx.post.seeded) ctx.post.pitch = clamp70(ctx.post.pitch);
            return;
        }
    }

    if (ctx.abs.on && !held) ctx.abs.on = false;
    // settling stays set here; the settling block below clears it in this same frame, with kept 0
    // because aim_direct is 0.
    if (ctx.abs.on && ctx.settling && now - ctx.start_us >= settle_us) {
        ctx.abs.on = false;
        aim_direct.store(0, std::memory_order_relaxed);
        ctx.kept = 0.0f;
        printf("Mouse: aim camera holds no more, %.0f ms after aiming started (settle time "
               "over)\n",
               since_ms);
    }
    if (ctx.abs.on && ctx.settling) {
        aim_abs_state& a = ctx.abs;
        a.heading -= dx * 0.08f * s;
        a.pitch = clamp70(a.pitch + rise * 0.08f * s);
        // A match means the game left the heading last written within 0.05 degrees. One miss
        // restarts the count, so three in a row are needed to end the hold.
        if (a.tested && std::fabs(wrap_degrees(h - a.written)) <= 0.05f)
            ++a.match;
        else
            a.match = 0;
        if (a.match >= 3) {
            a.on = false;
            ctx.settling = false;
            ctx.kept = 1.0f;
            aim_direct.store(1, std::memory_order_relaxed);
            printf("Mouse: aim camera turns with the mouse (direction kept 3 frames, %.0f ms "
                   "after aiming started, held)\n",
                   since_ms);
            ctx.seen_heading = h;
            return;
        }
        // The minus sign follows aim_rotate: with h at 10 and the hold at 13, yaw is -3 and the
        // heading becomes 13.
        float yaw = -wrap_degrees(a.heading - h);
        // A hold already met still writes a small turn, so that the game's
        // keeping it can be seen.
        if (std::fabs(yaw) < 0.15f) {
            yaw += a.probe;
            a.probe = -a.probe;
        }
        const float pitch_before = pitch_of(d);
        if (aim_rotate(d, yaw, a.pitch - pitch_before)) {
            float others[2] = {0.0f, 0.0f};
            // Passes the tilt d really gained: at 69 degrees with 5 asked, the limit leaves 1, and
            // the further vectors must turn by that 1 too.
            write_turned(camera, dir_at, copy_at, second_at, further, further_count, d, yaw,
                         pitch_of(d) - pitch_before, others);
            a.written = heading_of(d);
            a.tested = true;
            if (sw.debug)
                printf("Mouse: aim t=%.4f dx=%.1f dy=%.1f heading=%.2f->%.2f y=%.3f holding "
                       "(match %d)\n",
                       seconds(now), dx, dy, h, a.written, d[1], a.match);
        }
        ctx.seen_heading = h;
        return;
    }

    if (ctx.settling) {
        if (sw.steady) {
            settle_judge(h, now);
        } else if (ctx.pending) {
            // Without a judged spring, a turn that stuck exactly says the
            // game keeps the mouse's turns while its zoom settles.
            aim_direct.store(std::fabs(wrap_degrees(h - ctx.after)) <= 0.05f,
                             std::memory_order_relaxed);
            ctx.pending = false;
        }
        const bool direct = aim_direct.load(std::memory_order_relaxed) != 0;
        // With steady, settling ends as soon as turns are seen to stick; without it the verdict
        // can change until the time is up.
        if (now - ctx.start_us >= settle_us || (sw.steady && direct)) {
            ctx.settling = false;
            ctx.kept = direct ? 1.0f : 0.0f;
        }
    } else if (ctx.pending) {
        ctx.pending = false;
        const float asked = wrap_degrees(ctx.after - ctx.before);
        if (asked != 0.0f) {
            // The share of the asked turn still there: before 10, after 12 and now 11.5 gives
            // 0.75, which takes kept from 1 to 0.95. A heading past after counts as 1, one moved
            // the other way as 0.
            const float k = std::fmin(std::fmax(wrap_degrees(h - ctx.before) / asked, 0.0f), 1.0f);
            ctx.kept += 0.2f * (k - ctx.kept);
            loss_note(&ctx.loss, k, now);
            const int32_t was = aim_direct.load(std::memory_order_relaxed);
            const int32_t direct = steady_direct_slow(ctx.kept, was, sw.steady, ctx.loss, now);
            if (direct != was) {
                aim_direct.store(direct, std::memory_order_relaxed);
                printf("Mouse: aim camera %s (kept %.2f, %.0f ms after aiming started)\n",
                       direct ? "turns with the mouse"
                              : "keeps no turns, mouse aims with the stick",
                       ctx.kept, since_ms);
            }
        }
    }

    // Stored after the judging, which needs the heading of the frame before.
    ctx.seen_heading = h;
    if (!held) {
        const uint64_t follow = camera_hook_us.load(std::memory_order_relaxed);
        // With the button up only the FH2 callbacks get past here, and only when the follow
        // camera's hook never ran or has been quiet for at least 100 ms.
        if (!(ctx.gun_caller && sw.fh2_gun && (follow == 0 || now - follow > 99999))) return;
        const uint64_t gun = fh2_gun_us.exchange(now, std::memory_order_relaxed);
        if (gun == 0 || now - gun > 250000)
            printf("Mouse: FH2 gun mode starts t=%.4f camera %#llx (direct %d)\n",
                   static_cast<double>(now) / 1e6, static_cast<unsigned long long>(camera),
                   aim_direct.load(std::memory_order_relaxed));
    }

    float yaw = dx * 0.08f * s;
    float pitch = rise * 0.08f * s;
    const bool direct = aim_direct.load(std::memory_order_relaxed) != 0;
    // While the game drops the mouse's turns, a fixed half degree in the mouse's direction is
    // written instead. It is above the 0.15 needed for judging, so a later frame can notice turns
    // sticking again.
    if (!direct) {
        pitch = 0.0f;
        if (yaw != 0.0f) yaw = std::copysign(0.5f, yaw);
    }
    if (yaw == 0.0f && pitch == 0.0f) return;
    const float pitch_before = pitch_of(d);
    if (!aim_rotate(d, yaw, pitch)) return;
    float others[2] = {0.0f, 0.0f};
    write_turned(camera, dir_at, copy_at, second_at, further, further_count, d, yaw,
                 pitch_of(d) - pitch_before, others);
    const float after = heading_of(d);
    // A smaller turn is written but not judged, since a slight movement by the game would outweigh
    // it in the ratio.
    if (std::fabs(yaw) >= 0.15f) {
        ctx.pending = true;
        ctx.before = h;
        ctx.after = after;
    }
    if (sw.debug)
        printf("Mouse: aim t=%.4f dx=%.1f dy=%.1f heading=%.2f->%.2f y=%.3f kept=%.2f%s%s others "
               "%.2f %.2f\n",
               static_cast<double>(now) / 1e6, dx, dy, h, after, d[1], ctx.kept,
               direct ? "" : " stick", ctx.settling ? " settling" : "", others[0], others[1]);
}
