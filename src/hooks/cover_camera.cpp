// The cover camera (all three titles) and the third title's climbing aim:
// the mouse turns their directions and, for cover, the pitch field; turns
// are judged like the follow camera's.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "hooks/mouse_cameras.h"
#include "hooks/mouse_common.h"
#include "hooks/mouse_state.h"
#include "runtime/pad.h"
#include "hooks/hooks_options.h"

namespace {

// State carried from one camera call to the next. The hooks write a turned direction, remember it
// as pending, and at the next call compare it with what the game left there; kept and edge_kept
// are the smoothed shares that survived, 1 meaning all.
struct cover_ctx {
    bool inited = false;
    bool on = true, debug = false, edge = false, discover = false, steady = false;
    bool follow_aim = false;
    // Start time of the aim the two offsets below belong to; a different start makes follow_aim
    // measure them again.
    uint64_t aim_start = 0;
    float aim_heading_offset = 0.0f, aim_pitch_offset = 0.0f;
    loss_clock loss, edge_loss;
    float kept = 1.0f;
    bool pending = false;
    float before = 0.0f, after = 0.0f;
    field_run fields;
    // True just while fh1_cover_camera is calling cover_camera, so the shared code knows which
    // title it serves.
    bool fh1 = false;
    // The climbing aim.
    float edge_kept = 1.0f;
    bool edge_pending = false;
    float edge_before[3]{}, edge_after[3]{}, edge_start[3]{};
    uint64_t edge_log_us = 0;
};

// Plain fields without a lock, so the camera hooks and cover_reset must not run at the same time.
cover_ctx ctx;

// Reads the options at the first camera call. cover_reset clears inited, so the call after it
// reads them again.
void init() {
    if (ctx.inited) return;
    ctx.inited = true;
    const HooksOptions& o = hooks_options();
    ctx.on = !o.cover_off;
    ctx.debug = mouse_debug();
    ctx.steady = o.steady;
    ctx.follow_aim = o.aim_fh1_post;
    ctx.edge = o.edge_aim;
    if (ctx.edge) printf("Mouse: aiming on a climb turns with the mouse\n");
    ctx.discover = o.discover;
}

// Degrees from +z towards +x: (0, 0, 1) gives 0 and (1, 0, 0) gives 90.
float heading_of(const float* d) {
    return std::atan2(d[0], d[2]) * deg_per_rad;
}

// Turns (x, z) and keeps the horizontal length that goes with y.
void cover_turn(float* d, float degrees) {
    const float t = degrees * rad_per_deg;
    const float c = std::cos(t), s = std::sin(t);
    // A positive angle lowers the heading: (0, 0, 1) turned by 90 becomes (-1, 0, 0), heading -90.
    // Callers that want a higher heading pass a negative angle.
    const float x = d[0] * c - d[2] * s, z = d[0] * s + d[2] * c;
    const float flat = std::sqrt(x * x + z * z);
    // With y at 0.6 the horizontal length becomes 0.8. fmax keeps a y slightly beyond 1 from
    // giving the root of a negative number.
    const float want = std::sqrt(std::fmax(0.0f, 1.0f - d[1] * d[1]));
    d[0] = flat > 0.0f ? x * want / flat : x;
    d[2] = flat > 0.0f ? z * want / flat : z;
}

// Decides whether the words read look like a cover camera, and counts good and bad runs so that
// single odd frames neither switch the mouse off nor fill the log.
bool check_cover(const float* d, float pitch, float low, float high, uint64_t now) {
    field_run& f = ctx.fields;
    const float len = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    // len is a squared length. The 0.49 asks for a horizontal part of at least 0.7, so steep
    // directions are refused, and the pitch may pass its range by 7 degrees. NaN fails these
    // comparisons and counts as bad.
    const bool valid = len > 0.92f && len < 1.08f && d[0] * d[0] + d[2] * d[2] >= 0.49f &&
                       pitch >= low - 7.0f && pitch <= high + 7.0f;
    if (!valid) {
        f.good = 0;
        // Equality makes this act once per bad run, at the 30th frame. If the fields have never
        // looked right, cover_off stays set until cover_reset; otherwise checking goes on and they
        // can recover.
        if (++f.bad == 30) {
            if (!f.seen_ok) cover_off.store(1, std::memory_order_relaxed);
            if (!f.seen_ok || fields_log_now(&f.log_us, now))
                printf("Mouse: cover camera fields unexpected (%.3f %.3f %.3f, pitch %.2f), cover "
                       "uses the stick%s\n",
                       d[0], d[1], d[2], pitch, f.seen_ok ? " until they look right again" : "");
        }
        return false;
    }
    // After a long bad run, ten good frames in a row are needed, and a bad one starts the count
    // over. After a shorter run a single good frame is enough.
    if (f.bad >= 30) {
        if (++f.good < 10) return false;
        if (fields_log_now(&f.log_us, now))
            printf("Mouse: cover camera fields as expected again\n");
    }
    f.bad = f.good = 0;
    f.seen_ok = true;
    return true;
}

float dot(const float* a, const float* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

} // namespace

// Off at the first camera whose fields cannot be read.
static unreadable_switch cover_unreadable, edge_unreadable;

// Puts everything back as before the first call: mouse turns assumed to be kept, hook times at 0
// for "not run yet", and options to be read again.
void cover_reset() {
    ctx = cover_ctx{};
    cover_unreadable.off.store(false);
    edge_unreadable.off.store(false);
    cover_direct.store(1);
    cover_off.store(0);
    cover_hook_us.store(0);
    edge_direct.store(1);
    edge_hook_us.store(0);
}

namespace {

// FH1 cover while aiming keeps the offset it had to the aim when aiming
// started, so that leaving the aim finds the cover camera where it looked.
bool follow_aim(uint64_t camera, uint64_t dir_at, uint64_t pitch_at, float low, float high,
                float* d, float pitch, uint64_t now) {
    float aim_h = 0.0f, aim_p = 0.0f;
    uint64_t start = 0;
    const int seen = fh1_aim_seen(now, &aim_h, &aim_p, &start);
    if (seen == 0) return false;
    // The direction now follows the aim, so a mouse turn written earlier can no longer be judged
    // from it.
    ctx.pending = false;
    const float h = heading_of(d);
    float after = h, new_pitch = pitch;
    if (seen == 2) {
        // The first frame of an aim fixes the offsets, so nothing jumps then. With cover at 100
        // and the aim at 90 the offset is 10; when the aim reaches 120, cover is turned by 30 to
        // 130.
        if (start != ctx.aim_start) {
            ctx.aim_start = start;
            ctx.aim_heading_offset = wrap_degrees(h - aim_h);
            ctx.aim_pitch_offset = pitch - aim_p;
        }
        cover_turn(d, -wrap_degrees(aim_h + ctx.aim_heading_offset - h));
        put_v(camera, dir_at, d);
        after = heading_of(d);
        new_pitch = std::fmin(std::fmax(aim_p + ctx.aim_pitch_offset, low), high);
        put_f(camera, pitch_at, new_pitch);
    }
    if (ctx.debug)
        printf("Mouse: cover t=%.4f follows the aim (%.0f ms after aiming started) "
               "heading=%.2f->%.2f pitch=%.2f (offset %.2f)%s\n",
               static_cast<double>(now) / 1e6, static_cast<double>(now - start) / 1000.0, h, after,
               new_pitch, ctx.aim_heading_offset, seen == 2 ? "" : " (nothing yet)");
    return true;
}

} // namespace

// Shared by the three titles, which differ in the two field offsets and the pitch range in
// degrees. It judges the last turn, leaves the camera alone or lets it follow while aiming, and
// otherwise applies the mouse.
void cover_camera(uint64_t camera, uint64_t dir_at, uint64_t pitch_at, float low, float high) {
    init();
    if (!ctx.on || camera < 0x10000 || cover_off.load(std::memory_order_relaxed) ||
        !cover_unreadable.begin())
        return;
    const uint64_t now = mouse_now();
    float d[3];
    get_v(camera, dir_at, d);
    float pitch = get_f(camera, pitch_at);
    // Asked after both reads and before any value is used, so one test covers the direction and
    // the pitch.
    if (cover_unreadable.failed("Mouse cover camera", camera)) return;
    if (!check_cover(d, pitch, low, high, now)) return;
    cover_hook_us.store(now, std::memory_order_relaxed);
    float dx, dy;
    // Taken before the aiming branch, so frames that return there take their movement too; dx is
    // then just logged.
    mouse_take(slot_cover, &dx, &dy);
    const float h = heading_of(d);
    if (ctx.pending) {
        ctx.pending = false;
        const float asked = wrap_degrees(ctx.after - ctx.before);
        if (asked != 0.0f) {
            // Share of the last turn still present. Asked to go from 10 to 14 and found at 13, k
            // is 0.75 and kept moves from 1 to 0.95. The test above avoids dividing by zero.
            const float k = std::fmin(std::fmax(wrap_degrees(h - ctx.before) / asked, 0.0f), 1.0f);
            ctx.kept += 0.2f * (k - ctx.kept);
            loss_note(&ctx.loss, k, now);
            const int32_t was = cover_direct.load(std::memory_order_relaxed);
            const int32_t direct = steady_direct_slow(ctx.kept, was, ctx.steady, ctx.loss, now);
            if (direct != was) {
                cover_direct.store(direct, std::memory_order_relaxed);
                printf("Mouse: cover camera %s (kept %.2f)\n",
                       direct ? "turns with the mouse" : "keeps no turns, cover uses the stick",
                       ctx.kept);
            }
        }
    }
    // Aiming from cover belongs to the aim camera.
    if (aim_held.load(std::memory_order_relaxed)) {
        if (ctx.fh1 && ctx.follow_aim &&
            follow_aim(camera, dir_at, pitch_at, low, high, d, pitch, now))
            return;
        if (ctx.debug)
            printf("Mouse: cover t=%.4f while aiming (%.0f ms after aiming started) dx=%.0f "
                   "heading=%.2f pitch=%.2f\n",
                   static_cast<double>(now) / 1e6,
                   static_cast<double>(now - aim_press_us.load(std::memory_order_relaxed)) / 1000.0,
                   dx, h, pitch);
        return;
    }
    const float s = mouse_sensitivity();
    // 0.08 degrees per mouse count at sensitivity 1, so 100 counts turn 8 degrees.
    float yaw = dx * 0.08f * s;
    float change = (mouse_invert_y() ? dy : -dy) * 0.08f * s;
    if (!cover_direct.load(std::memory_order_relaxed)) {
        change = 0.0f;
        // While the stick steers, a 0.3 degree turn in the mouse's direction is still written. It
        // is large enough to be judged, so kept goes on being measured and the mouse can take over
        // again.
        if (yaw != 0.0f) yaw = std::copysign(0.3f, yaw);
    }
    if (yaw != 0.0f) {
        cover_turn(d, yaw);
        put_v(camera, dir_at, d);
        // Smaller turns are written but not judged: dividing by so small an angle would mostly
        // measure rounding and the camera's own movement.
        if (std::fabs(yaw) >= 0.15f) {
            ctx.pending = true;
            ctx.before = h;
            ctx.after = heading_of(d);
        }
    }
    if (change != 0.0f) {
        pitch = std::fmin(std::fmax(pitch + change, low), high);
        put_f(camera, pitch_at, pitch);
    }
    if (ctx.debug)
        printf("Mouse: cover t=%.4f dx=%.1f dy=%.1f heading=%.2f->%.2f pitch=%.2f kept=%.2f\n",
               static_cast<double>(now) / 1e6, dx, dy, h, heading_of(d), pitch, ctx.kept);
}

MOUSE_CALLBACK(fh1_cover_camera) {
    (void)base, (void)fourth;
    init();
    if (ctx.discover) discover_call(22, rdi, rsi);
    // Set around the call and cleared after it, so the branch that follows the aim is reached for
    // this title alone.
    ctx.fh1 = true;
    cover_camera(rsi, 0x240, 0x230, -45.0f, 45.0f);
    ctx.fh1 = false;
}

MOUSE_CALLBACK(fh2_cover_camera) {
    (void)base, (void)fourth;
    init();
    if (ctx.discover) discover_call(9, rdi, rsi);
    cover_camera(rsi, 0x1c0, 0x1b0, -80.0f, 50.0f);
}

MOUSE_CALLBACK(fh3_cover_camera) {
    (void)base, (void)fourth;
    init();
    if (ctx.discover) discover_call(3, rdi, rsi);
    cover_camera(rsi, 0x2f0, 0x2e0, -43.0f, 43.0f);
}

// Turns the climbing aim about the climber's own up axis instead of the world's. The axis comes
// from the rotation at fourth + 0x10, the direction from the camera in rsi; dx turns about the
// axis and dy tilts towards it.
MOUSE_CALLBACK(fh3_edge_aim_camera) {
    init();
    if (ctx.discover) {
        discover_call(26, rdi, rsi);
        discover_ret("FH3 climbing aim camera", 1, base);
    }
    if (!ctx.edge || fourth < 0x10000 || rsi < 0x10000 || !edge_unreadable.begin()) return;
    const uint64_t now = mouse_now();
    // The pose comes from the game's climbing state; read it through the
    // safe copy before trusting it.
    float q[4];
    if (!guest_copy(fourth + 0x10, q, sizeof q)) return;
    float d[3];
    get_v(rsi, 0x200, d);
    if (edge_unreadable.failed("Mouse climbing edge camera", rsi)) return;
    const float qn = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    const float dn = dot(d, d);
    // Both are squared lengths that should be near 1. Writing the test as a negated whole makes
    // NaN count as unexpected.
    if (!(qn > 0.96f && qn < 1.04f && dn > 0.96f && dn < 1.04f)) {
        if (fields_log_now(&ctx.edge_log_us, now))
            printf("Mouse: climbing aim fields unexpected (%.3f %.3f %.3f, rotation %.3f %.3f %.3f "
                   "%.3f), mouse aims with the stick\n",
                   d[0], d[1], d[2], q[0], q[1], q[2], q[3]);
        return;
    }
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    // The y axis turned by the quaternion: the identity (0, 0, 0, 1) gives (0, 1, 0). It is
    // normalised below because the quaternion may be slightly off unit length.
    float u[3] = {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x)};
    const float un = std::sqrt(dot(u, u));
    for (float& c : u)
        c /= un;
    const uint64_t prev = edge_hook_us.exchange(now, std::memory_order_relaxed);
    float dx, dy;
    mouse_take(slot_edge, &dx, &dy);
    // A first call, or a gap of more than a quarter of a second, counts as a new climbing aim. Its
    // direction becomes the centre of the turn limit, and a pending turn from the previous aim is
    // dropped.
    if (prev == 0 || now - prev > 250000) {
        memcpy(ctx.edge_start, d, sizeof d);
        ctx.edge_pending = false;
    } else if (ctx.edge_pending) {
        ctx.edge_pending = false;
        float moved[3], asked[3];
        for (int i = 0; i < 3; ++i) {
            asked[i] = ctx.edge_after[i] - ctx.edge_before[i];
            moved[i] = d[i] - ctx.edge_before[i];
        }
        // Projects the movement found onto the step asked for. A step of (0.1, 0, 0) found as
        // (0.05, 0.02, 0) gives 0.5. The divisor isn't zero, because a turn becomes pending just
        // above a minimum step.
        const float k = std::fmin(std::fmax(dot(asked, moved) / dot(asked, asked), 0.0f), 1.0f);
        ctx.edge_kept += 0.2f * (k - ctx.edge_kept);
        loss_note(&ctx.edge_loss, k, now);
        const int32_t was = edge_direct.load(std::memory_order_relaxed);
        const int32_t direct =
            steady_direct_slow(ctx.edge_kept, was, ctx.steady, ctx.edge_loss, now);
        if (direct != was) {
            edge_direct.store(direct, std::memory_order_relaxed);
            printf("Mouse: climbing aim %s (kept %.2f)\n",
                   direct ? "turns with the mouse" : "keeps no turns, mouse aims with the stick",
                   ctx.edge_kept);
        }
    }
    const float s = mouse_gain(true);
    float yaw = dx * 0.08f * s;
    float change = (mouse_invert_y() ? dy : -dy) * 0.08f * s;
    if (!edge_direct.load(std::memory_order_relaxed)) {
        change = 0.0f;
        if (yaw != 0.0f) yaw = std::copysign(0.5f, yaw);
    }
    if (yaw == 0.0f && change == 0.0f) return;
    // The sine of the aim's elevation above the plane across u; rounding could push it past 1,
    // where asin gives NaN.
    const float t = std::fmin(std::fmax(dot(d, u), -1.0f), 1.0f);
    float hz[3] = {d[0] - t * u[0], d[1] - t * u[1], d[2] - t * u[2]};
    const float hn = std::sqrt(dot(hz, hz));
    // Looking almost straight along the up axis leaves no heading to turn, and the division below
    // would blow up.
    if (hn < 0.001f) return;
    for (float& c : hz)
        c /= hn;
    if (yaw != 0.0f) {
        const float th = yaw * rad_per_deg;
        const float cross[3] = {u[1] * hz[2] - u[2] * hz[1], u[2] * hz[0] - u[0] * hz[2],
                                u[0] * hz[1] - u[1] * hz[0]};
        float turned[3];
        for (int i = 0; i < 3; ++i)
            turned[i] = hz[i] * std::cos(th) - cross[i] * std::sin(th);
        // Never further than 90 degrees from where the climbing aim began.
        const float ts = dot(ctx.edge_start, u);
        float start[3] = {ctx.edge_start[0] - ts * u[0], ctx.edge_start[1] - ts * u[1],
                          ctx.edge_start[2] - ts * u[2]};
        // A turn is refused when it ends beyond 90 degrees and further out than before: from 89 to
        // 91 is dropped whole, from 95 back to 93 is allowed. start needn't be normalised, as its
        // length changes neither comparison.
        const bool refused = dot(turned, start) < 0.0f && dot(turned, start) < dot(hz, start);
        if (!refused) memcpy(hz, turned, sizeof hz);
    }
    const float old_e = std::asin(t) * deg_per_rad;
    float e = old_e + change;
    // Tilt stops at 60 degrees either way: from 58 with a change of 5, e is 63 and becomes 60.
    if (e > 60.0f) e = std::fmax(old_e, 60.0f);
    if (e < -60.0f) e = std::fmin(old_e, -60.0f);
    const float er = e * rad_per_deg;
    float out[3];
    // hz and u are perpendicular unit vectors, so the result has unit length again.
    for (int i = 0; i < 3; ++i)
        out[i] = hz[i] * std::cos(er) + u[i] * std::sin(er);
    // The same direction goes to all three fields; the next call reads back the one at 0x200 to
    // judge the turn.
    put_v(rsi, 0x200, out);
    put_v(rsi, 0x210, out);
    put_v(rsi, 0x230, out);
    memcpy(ctx.edge_before, d, sizeof d);
    memcpy(ctx.edge_after, out, sizeof out);
    float step[3] = {out[0] - d[0], out[1] - d[1], out[2] - d[2]};
    // The squared step must match a movement of 0.0026, about 0.15 degrees, the same floor as for
    // cover.
    ctx.edge_pending = dot(step, step) >= 6.76e-06f;
    if (ctx.debug)
        printf("Mouse: climbing aim t=%.4f dx=%.1f dy=%.1f up=%.3f %.3f %.3f dir=%.3f %.3f "
               "%.3f->%.3f %.3f %.3f kept=%.2f%s\n",
               static_cast<double>(now) / 1e6, dx, dy, u[0], u[1], u[2], d[0], d[1], d[2], out[0],
               out[1], out[2], ctx.edge_kept,
               edge_direct.load(std::memory_order_relaxed) ? "" : " stick");
}
