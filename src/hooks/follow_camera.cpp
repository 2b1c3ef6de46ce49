// The follow camera: the mouse turns the trailing camera's direction and
// moves it along its arc; every turn is judged on the next call, and when
// the game keeps too little the mouse goes to the right stick until probes
// show turns stick again.
#include <cmath>
#include <cstdio>

#include "hooks/follow_state.h"
#include "hooks/guest_callbacks.h"
#include "hooks/mouse_cameras.h"
#include "hooks/mouse_common.h"
#include "hooks/mouse_state.h"
#include "runtime/pad.h"
#include "hooks/hooks_options.h"

using namespace follow_detail;

namespace follow_detail {

// One state serves both game callbacks, so there is a single pending judgement and a single target
// heading, even when the game alternates between several camera objects.
follow_ctx ctx;

// Runs on the first use through switches() and again in follow_reset, so a changed option takes
// effect at a reset and not in the middle of play.
follow_switches read_switches() {
    follow_switches s;
    const HooksOptions& o = hooks_options();
    s.debug = mouse_debug();
    s.steady = o.steady;
    s.follow_aim = o.aim_fh1_post;
    if (s.steady) printf("Mouse: steady camera switches (ZARN_MOUSE_STEADY)\n");
    s.clamp = o.clamp;
    s.push = o.push;
    s.blend_log = o.fh1_blend_log;
    if (s.blend_log)
        printf("Mouse: logging the FH1 follow camera blend weights "
               "(ZARN_MOUSE_FH1_BLEND_LOG)\n");
    // The leash needs steady mode as well; ZARN_MOUSE_FH1_LEASH alone has no effect.
    s.leash = s.steady && o.fh1_leash;
    if (s.leash) printf("Mouse: FH1 follow camera leash (ZARN_MOUSE_FH1_LEASH)\n");
    s.swap_snap = o.fh1_swap_snap;
    if (s.swap_snap)
        printf("Mouse: FH1 follow objects coming back take the shown heading "
               "(ZARN_MOUSE_FH1_SWAP_SNAP)\n");
    s.per_obj = o.fh1_per_obj;
    if (s.per_obj)
        printf("Mouse: FH1 follow turns judged per camera object (ZARN_MOUSE_FH1_PER_OBJ)\n");
    s.judge_min = o.judge_min;
    s.hold_input = o.fh1_hold_input;
    if (s.hold_input)
        printf("Mouse: FH1 follow camera holds the stick input while the mouse moves "
               "(ZARN_MOUSE_FH1_HOLD_INPUT)\n");
    s.hold_ms = o.fh1_hold_ms;
    s.rewrite_log = o.fh1_rewrite_log;
    if (s.rewrite_log)
        printf("Mouse: logging the FH1 follow camera's direction rewrites (+0x1410) at each drop "
               "to the stick\n");
    s.fast_stick = o.fh1_fast_stick;
    if (s.fast_stick)
        printf("Mouse: FH1 follow camera goes to the stick after 2 lost turns "
               "(ZARN_MOUSE_FH1_FAST_STICK)\n");
    return s;
}

struct follow_init {
    follow_init() { ctx.sw = read_switches(); }
};

// The function-local static fills ctx.sw on the first call, before the reference is handed out.
const follow_switches& switches() {
    static follow_init once;
    return ctx.sw;
}

// Degrees around the vertical axis, ignoring d[1]: (0, 0, -1) is 0 and (-1, 0, 0) is 90.
float heading_of(const float* d) {
    return std::atan2(-d[0], -d[2]) * deg_per_rad;
}

// Records a turn just written so that a later call can compare what the game made of it. before
// and after are headings; a turn_asked of 1000 marks a stick-mode probe rather than real mouse
// motion.
void arm_judgement(uint64_t camera, float before, float after, float turn_asked) {
    ctx.pending = true;
    ctx.before = before;
    ctx.after = after;
    ctx.pending_turn = turn_asked;
    ctx.pending_r9b = ctx.fh1_r9b;
    ctx.pending_held = false;
    ctx.turned_obj = camera;
    ctx.turned_seen_us = mouse_now();
    // Forgets sets made before this turn, so that only a later one can count as a cut.
    ctx.game_set_obj = 0;
}

// Rotates the horizontal part and keeps d[1]. A positive angle lowers heading_of: turning (0, 0,
// -1) by 90 gives (1, 0, 0), whose heading is -90. The callers' signs rely on this.
void turn(float* d, float degrees) {
    const float t = degrees * rad_per_deg;
    const float c = std::cos(t), s = std::sin(t);
    const float x = d[0], z = d[2];
    d[0] = x * c - z * s;
    d[2] = x * s + z * c;
}

} // namespace follow_detail

namespace {

bool direction_valid(const float* d) {
    const float len = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    // The limits are on squares: the length may be off by about 2 percent, and the horizontal part
    // must be at least 0.7, since a steeper direction gives a poorly defined heading.
    return len > 0.96f && len < 1.04f && d[0] * d[0] + d[2] * d[2] >= 0.49f;
}

// False when the call must return: fields bad, or not yet good again.
bool check_fields(const float* d, float arc, uint64_t now) {
    field_run& f = ctx.fields;
    // Written as a negated range so that a NaN arc counts as bad too.
    if (!direction_valid(d) || !(arc >= -0.01f && arc <= 1.01f)) {
        f.good = 0;
        // Equality makes this act once per run of bad calls, at the 30th. Fields that were never
        // good switch the camera off until follow_reset; fields that were good before may recover.
        if (++f.bad == 30) {
            if (!f.seen_ok) {
                ctx.off = true;
                printf("Mouse: follow camera fields unexpected (direction %.3f %.3f %.3f, arc "
                       "%.3f), mouse camera off, the mouse is a stick\n",
                       d[0], d[1], d[2], arc);
            } else if (fields_log_now(&f.log_us, now)) {
                printf("Mouse: follow camera fields unexpected (direction %.3f %.3f %.3f, arc "
                       "%.3f), the mouse is a stick until they look right again\n",
                       d[0], d[1], d[2], arc);
            }
        }
        return false;
    }
    if (f.bad >= 30) {
        // After 30 or more bad calls the tenth good one in a row is the first accepted. A shorter
        // bad run ends with the first good call.
        if (++f.good < 10) return false;
        if (fields_log_now(&f.log_us, now))
            printf("Mouse: follow camera fields as expected again, the mouse turns the camera\n");
    }
    f.bad = f.good = 0;
    f.seen_ok = true;
    follow_has_arc.store(1, std::memory_order_relaxed);
    return true;
}

bool leash_now() {
    return ctx.sw.leash && follow_fh1.load(std::memory_order_relaxed) == 1;
}

// Per-object judging: the other objects get the turn once the game showed
// it kept it on the object turned.
void pass_held_turn(float k, uint64_t direction_at, uint64_t arc_at, uint64_t now) {
    const float held = ctx.others_held;
    const uint64_t since = ctx.others_held_us;
    // Cleared before the decision, so a held turn is used at most once whether it is passed on or
    // dropped.
    ctx.others_held = 0.0f;
    ctx.others_held_us = 0;
    if (held == 0.0f) return;
    if (now - since > 150000) {
        if (ctx.sw.debug)
            printf("Mouse: follow t=%.4f held turn %.2f too old (%.0f ms), dropped\n",
                   static_cast<double>(now) / 1e6, held, static_cast<double>(now - since) / 1000.0);
    } else if (k < 0.05f) {
        if (ctx.sw.debug)
            printf("Mouse: follow t=%.4f turn %.2f lost, not passed to the other objects\n",
                   static_cast<double>(now) / 1e6, held);
    } else {
        // The object turned is named so that it does not get the same turn twice.
        recent_turn_others(&ctx.recent, ctx.turned_obj, held, now, direction_at, arc_at, 3000000);
    }
}

// Measures what share of the last turn the game kept and decides between direct turning and the
// stick. With before 10, after 14 and a heading of 13 now, k is 3 / 4 = 0.75.
void judge(float heading, uint64_t camera, uint64_t direction_at, uint64_t arc_at) {
    // Cleared ahead of the early returns, so a turn is judged once at most.
    ctx.pending = false;
    const float asked = wrap_degrees(ctx.after - ctx.before);
    // Avoids dividing by zero below.
    if (asked == 0.0f) return;
    float k = wrap_degrees(heading - ctx.before) / asked;
    k = std::fmin(std::fmax(k, 0.0f), 1.0f);
    const bool leash = leash_now();
    // Comes before the small-turn return, so that motion held for the other objects is settled
    // even when the turn itself is too small to judge.
    if (leash && ctx.sw.per_obj) pass_held_turn(k, direction_at, arc_at, mouse_now());
    if (leash && ctx.pending_turn != 1000.0f && std::fabs(ctx.pending_turn) < ctx.sw.judge_min) {
        if (ctx.sw.debug)
            printf("Mouse: follow t=%.4f kept %.2f not judged (mouse turn %.2f)\n",
                   static_cast<double>(mouse_now()) / 1e6, k, ctx.pending_turn);
        return;
    }
    // A lost turn must not be repaid on top of the next one: relock makes follow_camera take the
    // shown heading as its target. Probes are exempt because they are not mouse motion.
    if (leash && k < 0.05f && ctx.pending_turn != 1000.0f) ctx.relock = true;
    if (leash && ctx.sw.fast_stick && fast_judged(k, heading, mouse_now())) return;
    if (follow_fh1.load(std::memory_order_relaxed) && ctx.sw.debug && ctx.pending_turn != 1000.0f)
        printf("Mouse: follow t=%.4f judge asked %.2f moved %.2f kept %.2f r9b %d\n",
               static_cast<double>(mouse_now()) / 1e6, asked, wrap_degrees(heading - ctx.before), k,
               ctx.pending_r9b);
    // A running average that moves a fifth of the way each time: from 1.0 a fully lost turn gives
    // 0.8, a second one 0.64.
    ctx.kept += 0.2f * (k - ctx.kept);
    const uint64_t now = mouse_now();
    if (ctx.rewrite >= 0) rewrite_note(k, camera, now);
    loss_note(&ctx.loss, k, now);
    const int32_t was = follow_direct.load(std::memory_order_relaxed);
    const int32_t now_direct = steady_direct_slow(ctx.kept, was, ctx.sw.steady, ctx.loss, now);
    if (now_direct == was) return;
    follow_direct.store(now_direct, std::memory_order_relaxed);
    printf("Mouse: follow camera %s (kept %.2f)\n",
           now_direct ? "turns with the mouse"
                      : "keeps no turns, the mouse turns it with the stick",
           ctx.kept);
    if (ctx.rewrite >= 0) rewrite_switch(now_direct != 0);
    if (ctx.sw.steady) {
        printf("Mouse: turns not judged since the last switch: %u game cuts, %u on another camera "
               "object\n",
               ctx.switch_cuts, ctx.switch_others);
        ctx.switch_cuts = ctx.switch_others = 0;
    }
}

// Steady mode: a turn followed by a cut of the game's, or by a call on
// another of its camera objects, says nothing about whether the game keeps
// turns. A long run of the game's sets is no cut but the game undoing the
// turns, and is judged. False when the judgement is dropped.
bool steady_judgeable(uint64_t camera, float heading, uint64_t now) {
    const bool other = camera != ctx.turned_obj;
    const bool set = !other && ctx.game_set_obj == camera;
    // Judged per object, the turn waits for its own object.
    if (other && leash_now() && ctx.sw.per_obj) return false;
    // Sets more than 250 ms apart do not belong to one run.
    const bool run_forgotten = ctx.resolved_us != 0 && now - ctx.resolved_us > 250000;
    ctx.resolved_us = now;
    if (run_forgotten) ctx.set_run = 0;
    if (!other && !set) {
        ctx.set_run = 0;
        return true;
    }
    // Six sets in a row are dropped as cuts; from the seventh on the turns are judged.
    if (set && ++ctx.set_run >= 7) {
        ++ctx.long_cuts;
        return true;
    }
    ctx.pending = false;
    if (set) {
        ++ctx.cuts;
        ++ctx.switch_cuts;
        // The heading after a cut becomes the new target and the motion time is cleared, so the
        // mouse does not pull the camera back to where it pointed before the cut.
        ctx.target = heading;
        ctx.moved_us = 0;
    } else {
        ++ctx.others;
        ++ctx.switch_others;
    }
    if (ctx.sw.debug)
        printf("Mouse: follow t=%.4f turn not judged (%s)\n", static_cast<double>(now) / 1e6,
               set ? "the game set the direction" : "another camera object");
    return false;
}

void steady_summary(uint64_t now) {
    if (ctx.summary_us == 0) ctx.summary_us = now;
    // Runs on each accepted call but reports once a second; the counters restart then, even if
    // there was nothing to print.
    if (now - ctx.summary_us < 1000000) return;
    ctx.summary_us = now;
    if (ctx.game_sets || ctx.cuts || ctx.long_cuts || ctx.others) {
        printf("Mouse: follow camera last second: %u game sets of the turned camera, %u cuts not "
               "judged, %u judged (over 6 in a row), %u on another object; set from",
               ctx.game_sets, ctx.cuts, ctx.long_cuts, ctx.others);
        for (const auto& slot : ctx.set_from)
            if (slot.count)
                printf(" %#llx x%u", static_cast<unsigned long long>(slot.offset), slot.count);
        printf("\n");
    }
    ctx.game_sets = ctx.cuts = ctx.long_cuts = ctx.others = 0;
    for (auto& slot : ctx.set_from)
        slot = {};
}

} // namespace

// Off at the first camera whose fields cannot be read.
static unreadable_switch follow_unreadable;

void follow_reset() {
    ctx = follow_ctx{};
    follow_unreadable.off.store(false);
    // Assigning a fresh context also wiped the switches, and the static in switches() does not run
    // a second time, so they are read again here.
    ctx.sw = read_switches();
    // Play starts with direct turning; the judgements move it to the stick if turns do not last.
    follow_direct.store(1);
    follow_has_arc.store(0);
    follow_push.store(0.0f);
    camera_hook_us.store(0);
}

// Degrees by which the heading was above the target at the last stick-mode update; direct turning
// sets it to 0.
float follow_correction_now() {
    return ctx.correction;
}

float follow_heading_seen(uint64_t* when_us) {
    *when_us = ctx.seen_us;
    return ctx.seen_heading;
}

namespace {

// FH1's follow camera keeps, while aiming, the offset to the aim it had
// when aiming started, so that leaving the aim finds it where the aim looked.
void follow_the_aim(uint64_t camera, uint64_t direction_at, float* d, float h, uint64_t now) {
    float aim_h = 0.0f, aim_p = 0.0f;
    uint64_t start = 0;
    if (fh1_aim_seen(now, &aim_h, &aim_p, &start) != 2) return;
    if (start != ctx.aim_start) {
        ctx.aim_start = start;
        // Taken once for each aiming start. With the camera at 30 and the aim at 100 the offset is
        // -70, so an aim moved to 110 later asks for a camera heading of 40.
        ctx.aim_offset = wrap_degrees(h - aim_h);
    }
    const float want = wrap_degrees(aim_h + ctx.aim_offset);
    const float by = wrap_degrees(want - h);
    float turned[3] = {d[0], d[1], d[2]};
    turn(turned, by);
    // The two cameras count their headings differently: when one way of
    // turning misses, the other is the right one.
    if (std::fabs(wrap_degrees(heading_of(turned) - want)) > 0.5f) {
        // The second try starts from the direction as read, since the first has already rotated
        // the copy.
        memcpy(turned, d, sizeof turned);
        turn(turned, -by);
    }
    put_v(camera, direction_at, turned);
    if (ctx.sw.debug)
        printf("Mouse: follow t=%.4f follows the aim: game heading %.2f -> %.2f, aim %.2f (offset "
               "%.2f)\n",
               static_cast<double>(now) / 1e6, h, heading_of(turned), aim_h, ctx.aim_offset);
}

} // namespace

// Runs on each game call for a camera object: checks the fields, judges the previous turn, then
// adds the new mouse motion to a target heading. Direct mode writes the turn into the object;
// stick mode publishes the difference as a correction and writes only a small probe. span scales
// mouse motion to the arc's range of 0 to 1.
void follow_camera(uint64_t camera, uint64_t direction_at, uint64_t arc_at, float span) {
    const follow_switches& sw = switches();
    // begin() has to precede the reads and failed() follow them; the values read are not used
    // before that second test.
    if (camera < 0x10000 || ctx.off || !follow_unreadable.begin()) return;
    const uint64_t now = mouse_now();
    float d[3];
    get_v(camera, direction_at, d);
    float arc = get_f(camera, arc_at);
    if (follow_unreadable.failed("Mouse follow camera", camera)) return;
    if (!check_fields(d, arc, now)) return;
    if (sw.steady) steady_summary(now);
    const bool leash = leash_now();
    if (leash) {
        // Done before h is computed, so the heading used from here on already includes this
        // correction.
        const float back = recent_come_back(&ctx.recent, camera, heading_of(d), ctx.last_obj, now,
                                            sw.swap_snap, sw.debug, direction_at, arc_at);
        if (back != 0.0f) {
            turn(d, back);
            put_v(camera, direction_at, d);
        }
    }
    ctx.last_obj = camera;

    // Tested before the new time is stored, otherwise the hook would seem recent on each call.
    // After a pause the follow slot is cleared and the motion time forgotten, so old motion does
    // not turn the camera.
    if (!mouse_recent(camera_hook_us, now)) {
        mouse_clear(slot_follow);
        ctx.moved_us = 0;
    }
    camera_hook_us.store(now, std::memory_order_relaxed);
    const float h = heading_of(d);
    const bool gap = fh1_aim_gap(now) != 0;
    const bool mine = ctx.turned_obj == 0 || ctx.turned_obj == camera;
    // While aiming without a gap, or on an object the mouse does not turn, the last seen heading
    // is kept.
    if ((!aim_held.load(std::memory_order_relaxed) || gap) && mine) {
        ctx.seen_heading = h;
        ctx.seen_us = now;
    }
    if (ctx.turned_obj == camera) ctx.turned_seen_us = now;
    if (sw.hold_input && follow_fh1.load(std::memory_order_relaxed) == 1 && !mine &&
        now - ctx.turned_seen_us >= 50001) {
        // The object the mouse turned is no longer shown: the mouse moves
        // to the one that is.
        if (sw.debug)
            printf("Mouse: follow t=%.4f swap routing: mouse object %#llx -> %#llx (not called "
                   "for %.0f ms)\n",
                   static_cast<double>(now) / 1e6, static_cast<unsigned long long>(ctx.turned_obj),
                   static_cast<unsigned long long>(camera),
                   static_cast<double>(now - ctx.turned_seen_us) / 1000.0);
        // The pending turn was measured on the old object's heading, so it is dropped; relock then
        // takes the target from the new object.
        ctx.pending = false;
        ctx.relock = true;
        ctx.turned_obj = camera;
        ctx.turned_seen_us = now;
        if (ctx.fast.on) ctx.fast.obj = camera;
    }
    float dx, dy;
    mouse_take(slot_follow, &dx, &dy);

    // Aiming drops the pending judgement and ends a fast run, as headings from before and after
    // the aim cannot be compared. Direct turning, the arc and the stick are all skipped.
    if (aim_held.load(std::memory_order_relaxed) && !gap) {
        ctx.moved_us = 0;
        ctx.pending = false;
        if (ctx.fast.on) fast_end(now);
        if (ctx.sw.follow_aim && follow_fh1.load(std::memory_order_relaxed) == 1)
            follow_the_aim(camera, direction_at, d, h, now);
        return;
    }
    // Has to run before this call's turn is written, while h still shows what the game left of the
    // previous one. It may also change follow_direct, which is tested further down.
    if (ctx.pending && (!sw.steady || steady_judgeable(camera, h, now)))
        judge(h, camera, direction_at, arc_at);

    const float sens = mouse_sensitivity();
    // Degrees for this call: 50 counts at sensitivity 1 give 4.
    const float t = dx * 0.08f * sens;
    if (ctx.fast.on && fast_call(camera, direction_at, d, h, t, dx, now)) return;
    // How far the shown heading is above the target. As a positive turn lowers the heading,
    // turning by the deficit lands on the target: 12 with a target of 10 needs +2.
    float deficit = wrap_degrees(h - ctx.target);
    if (leash) {
        // On the leash the target belongs to the object the mouse turns:
        // kept while the mouse turns that object, or while another object
        // is shown without motion; then only a turn pays a deficit.
        const bool turned = camera == ctx.turned_obj;
        bool keep = ((t != 0.0f && turned) || (t == 0.0f && !turned)) && !ctx.relock;
        // Held input: a new stretch of motion starts from what is shown.
        if (sw.hold_input && t != 0.0f && turned &&
            (ctx.moved_us == 0 || now - ctx.moved_us > 100000))
            keep = false;
        if (!keep) ctx.target = h;
        // A kept target without motion pays nothing now; the deficit waits for the next mouse
        // turn.
        deficit = (keep && t != 0.0f) ? wrap_degrees(h - ctx.target) : 0.0f;
        ctx.relock = false;
    } else {
        // Off the leash a deficit is still paid for 150 ms after the last motion, and up to 500 ms
        // while it is half a degree or more.
        const bool stale =
            ctx.moved_us == 0 || (now - ctx.moved_us > 150000 &&
                                  (now - ctx.moved_us > 500000 || std::fabs(deficit) < 0.5f));
        if (stale) {
            deficit = 0.0f;
            ctx.target = h;
        }
    }
    // Set after the staleness tests, which need the time of the previous motion.
    if (t != 0.0f) ctx.moved_us = now;
    if (std::fabs(deficit) > 90.0f) {
        deficit = std::copysign(90.0f, deficit);
        // The target moves along with the cap, so the excess is given up and not paid later:
        // heading 100 and target -20 give a deficit of 90 and a target of 10.
        ctx.target = h - deficit;
    }
    ctx.target -= t;

    if (follow_direct.load(std::memory_order_relaxed)) {
        ctx.correction = 0.0f;
        // The clamp limits the repaid deficit but never the mouse's own turn: with a clamp of 1.5,
        // a deficit of 4 and t = 2 the result is 3.5.
        const float r = std::fmin(std::fmax(deficit, -sw.clamp), sw.clamp) + t;
        follow_push.store(r > 0.05f    ? sw.push
                          : r < -0.05f ? -sw.push
                                       : 0.0f,
                          std::memory_order_relaxed);
        if (r != 0.0f) {
            turn(d, r);
            put_v(camera, direction_at, d);
        }
        // Smaller turns are not judged, since judge divides by the turn and a slight drift of the
        // game's would swamp it.
        if (std::fabs(r) >= 0.15f) {
            arm_judgement(camera, h, heading_of(d), t);
        }
        if (sw.steady) {
            recent_note(&ctx.recent, camera, now);
            if (leash && sw.per_obj) {
                // Stamped at the first held motion, so pass_held_turn measures the age of the
                // oldest part.
                if (t != 0.0f && ctx.others_held_us == 0) ctx.others_held_us = now;
                ctx.others_held += t;
            } else {
                recent_turn_others(&ctx.recent, camera, t, now, direction_at, arc_at,
                                   leash ? 3000000 : 0);
            }
        }
        const float y = mouse_invert_y() ? -dy : dy;
        if (y != 0.0f) {
            // With a span of 135, 100 counts at sensitivity 1 move the arc by 8 / 135, about 0.06;
            // it stops at 0 and 1.
            arc = std::fmin(std::fmax(arc + y * sens * 0.08f / span, 0.0f), 1.0f);
            put_f(camera, arc_at, arc);
        }
        if (sw.debug)
            printf("Mouse: follow t=%.4f dx=%.1f heading=%.2f target=%.2f turn=%.2f total=%.2f\n",
                   static_cast<double>(now) / 1e6, dx, h, ctx.target, r, deficit);
        return;
    }
    follow_push.store(0.0f, std::memory_order_relaxed);
    // In stick mode the heading error is handed over through follow_correction_now instead of
    // being written to the camera.
    ctx.correction = deficit;
    if (t != 0.0f) {
        // A probe of 0.3 degrees in the mouse's direction. If the game starts keeping such turns,
        // judge raises ctx.kept and can switch back to direct turning.
        turn(d, std::copysign(0.3f, t));
        put_v(camera, direction_at, d);
        arm_judgement(camera, h, heading_of(d), 1000.0f);
        if (sw.debug)
            printf("Mouse: follow t=%.4f dx=%.1f heading=%.2f target=%.2f kept=%.2f rewrite=%d "
                   "stick\n",
                   static_cast<double>(now) / 1e6, dx, h, ctx.target, ctx.kept, -1);
    }
}

MOUSE_CALLBACK(fh2_follow_camera) {
    (void)rsi, (void)base, (void)fourth;
    // rdi is the camera object. The two callbacks differ in the field offsets of the direction and
    // the arc and in the span.
    follow_camera(rdi, 0x9ec0, 0x9e60, 135.0f);
}

MOUSE_CALLBACK(fh3_follow_camera) {
    (void)rsi, (void)base, (void)fourth;
    follow_camera(rdi, 0x78c0, 0x7874, 105.0f);
}
