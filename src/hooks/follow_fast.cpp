// FH1's fast stick: when the game loses two mouse turns in a row on its
// follow camera, the stick pays the lost degrees at once instead of waiting
// for the kept average to fall; probes every tenth call bring the direct
// turns back.
#include <cmath>
#include <cstdio>

#include "hooks/follow_state.h"
#include "hooks/mouse_cameras.h"
#include "hooks/mouse_state.h"

namespace follow_detail {

namespace {

// Microseconds to seconds, for the t= stamps in the debug lines.
double seconds(uint64_t us) {
    return static_cast<double>(us) / 1e6;
}

// The reset below wipes the whole state, so the loss run, its sum, the last wait and the end time
// are read first. The sum is how far the heading stands above the wanted one: two lost turns of 3
// degrees at heading 10 leave a sum of 6 and a wanted heading of 4.
void fast_start(float heading, uint64_t now) {
    fast_state& f = ctx.fast;
    const bool held = ctx.sw.hold_input && ctx.last_judged_held;
    const int lost = f.loss_run;
    const float pays = f.lost_sum;
    // Outlives the reset so that quick returns can double it: 10, 20, 40, 80, then the cap of 120
    // frames. A return half a second or more after the last end starts at 10 again.
    const int last_wait = f.wait;
    const uint64_t back_us = f.back_us;
    f = fast_state{};
    f.on = true;
    f.obj = ctx.turned_obj;
    f.us = now;
    f.wanted = heading - pays;
    f.deficit = pays;
    f.back_us = back_us;
    // Back on the stick soon after leaving it: the game is still in the
    // same stretch, so the stick keeps it longer.
    f.wait = back_us != 0 && now - back_us < 500000 ? std::min(2 * last_wait, 120) : 10;
    f.from_held = held;
    f.stick_heading = heading;
    follow_direct.store(0, std::memory_order_relaxed);
    if (ctx.sw.debug)
        printf("Mouse: follow t=%.4f %d turns lost%s: the stick pays %.2f degrees\n", seconds(now),
               lost, held ? " (held frames)" : "", pays);
}

} // namespace

// Leaves f.wait alone, since fast_start doubles it when the stick comes back within half a second
// of back_us.
void fast_end(uint64_t now) {
    fast_state& f = ctx.fast;
    f.on = false;
    f.back_us = now;
    f.loss_run = 0;
    f.lost_sum = 0.0f;
    ctx.correction = 0.0f;
    follow_direct.store(1, std::memory_order_relaxed);
}

bool fast_judged(float k, float heading, uint64_t now) {
    fast_state& f = ctx.fast;
    // With the stick on, a judgement counts only toward leaving it: under half kept restarts the
    // count, two in a row at half or more end the mode. Both return true, so the loss counting
    // below is not reached.
    if (f.on) {
        if (k < 0.5f) {
            f.kept_in_row = 0;
            return true;
        }
        ++f.kept_in_row;
        if (ctx.sw.debug)
            printf("Mouse: follow t=%.4f stick probe kept %.2f (%d in a row)\n", seconds(now), k,
                   f.kept_in_row);
        if (f.kept_in_row >= 2) {
            // Direct turns go on from the heading the stick was working toward, not the one it had
            // reached.
            ctx.target = f.wanted;
            fast_end(now);
        }
        return true;
    }
    // Stored ahead of the exits below because fast_start reads it to set from_held, which turns on
    // the ten-frame check in fast_call.
    ctx.last_judged_held = ctx.pending_held;
    if (ctx.pending_r9b != 0) {
        if (ctx.sw.debug)
            printf("Mouse: follow t=%.4f kept %.2f not counted (the stick turned that frame)\n",
                   seconds(now), k);
        return false;
    }
    const float asked = wrap_degrees(ctx.after - ctx.before);
    const float moved = wrap_degrees(heading - ctx.before);
    bool lost;
    if (ctx.sw.hold_input) {
        if (k >= 0.1f && k < 0.6f) {
            ctx.target = heading;
            if (ctx.sw.debug)
                printf("Mouse: follow t=%.4f partial keep %.2f ignored (target re-seeded)\n",
                       seconds(now), k);
            return true;
        }
        lost = k < 0.1f;
    } else {
        // The second test forgives small misses. An asked turn of -4 that moved -1 is off by 3,
        // over the allowed 1.3, and is lost; asked -0.4 and moved -0.1 is off by 0.3, under the
        // allowed 0.4, and is not.
        lost =
            k < 0.05f || (k < 0.5f && std::fabs(moved - asked) > 0.25f * std::fabs(asked) + 0.3f);
    }
    if (!lost) {
        f.loss_run = 0;
        f.lost_sum = 0.0f;
        return false;
    }
    ++f.loss_run;
    // Signed, so lost turns in opposite directions cancel out.
    f.lost_sum += wrap_degrees(heading - ctx.after);
    const int need = ctx.sw.hold_input && ctx.pending_held ? 3 : 2;
    if (f.loss_run < need) return false;
    fast_start(heading, now);
    return true;
}

bool fast_call(uint64_t camera, uint64_t direction_at, float* d, float heading, float t, float dx,
               uint64_t now) {
    fast_state& f = ctx.fast;
    const bool debug = ctx.sw.debug;
    if (camera != f.obj) {
        const uint64_t gap = now - f.us;
        if (gap > 150000) {
            if (debug)
                printf("Mouse: follow t=%.4f stick object gone, direct turns again\n",
                       seconds(now));
            fast_end(now);
            return false;
        }
        // Within one frame: the game's other view of the same moment.
        if (gap < 8000) return true;
        if (debug)
            printf("Mouse: follow t=%.4f stick deficit moves to camera %#llx\n", seconds(now),
                   static_cast<unsigned long long>(camera));
        f.obj = camera;
        // The debt moves over, not the absolute heading: a deficit of 6 on an object at heading 50
        // gives a wanted heading of 44.
        f.wanted = heading - f.deficit;
    }
    f.us = now;
    ++f.frames;
    // The turn lowers the wanted heading as a direct turn would lower the real one: heading 10,
    // wanted 4 and t 2 give wanted 2 and a deficit of 8.
    f.wanted -= t;
    f.deficit = std::fmin(std::fmax(wrap_degrees(heading - f.wanted), -90.0f), 90.0f);
    ctx.correction = f.deficit;
    follow_push.store(0.0f, std::memory_order_relaxed);
    f.alone = ctx.fh1_weight >= 0.99f ? f.alone + 1 : 0;
    if (f.alone >= f.wait) {
        if (debug)
            printf("Mouse: follow t=%.4f stick object shown alone %d frames: direct turns again "
                   "(deficit %.2f)\n",
                   seconds(now), f.alone, f.deficit);
        fast_end(now);
        return true;
    }
    // The count stops at 10, so this check runs at most once after each fast_start.
    if (f.from_held && f.stick_frames < 10 && ++f.stick_frames == 10) {
        const float by = wrap_degrees(heading - f.stick_heading);
        if (std::fabs(by) < 0.5f) {
            printf("Mouse: FH1 follow camera on the stick: the stick turned it %.2f degrees in 10 "
                   "frames\n",
                   by);
            if (debug)
                printf("Mouse: follow t=%.4f clamp probe: the stick did not turn it either, "
                       "direct turns again\n",
                       seconds(now));
            fast_end(now);
            return true;
        }
    }
    // A probe needs a moving mouse, a tenth frame and a nearly paid deficit. It turns the camera
    // directly by 0.3 degrees in the direction of t and arms a judgement, whose result reaches
    // fast_judged.
    if (t != 0.0f && f.frames % 10 == 0 && std::fabs(f.deficit) < 0.3f) {
        turn(d, std::copysign(0.3f, t));
        put_v(camera, direction_at, d);
        arm_judgement(camera, heading, heading_of(d), 1000.0f);
    }
    if (debug)
        printf("Mouse: follow t=%.4f dx=%.1f heading=%.2f wanted=%.2f deficit=%.2f stick\n",
               seconds(now), dx, heading, f.wanted, f.deficit);
    return true;
}

} // namespace follow_detail

bool follow_fast_now(uint64_t now) {
    const auto& f = follow_detail::ctx.fast;
    return f.on && f.us != 0 && now - f.us < 100000;
}
