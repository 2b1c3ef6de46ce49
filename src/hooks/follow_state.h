// The follow camera's state, shared by its source files (the routine and
// its FH1 callbacks); nothing else includes it.
#pragma once

#include <cstdint>

#include "hooks/follow_recent.h"
#include "hooks/mouse_common.h"

namespace follow_detail {

struct follow_switches {
    bool debug = false;
    bool steady = false;
    bool follow_aim = false;
    float clamp = 4.0f;
    float push = 0.3f;
    bool blend_log = false;
    // The FH1 leash (only with steady) and its options.
    bool leash = false;
    bool swap_snap = false;
    bool per_obj = false;
    float judge_min = 0.3f;
    bool fast_stick = false;
    bool hold_input = false;
    float hold_ms = 150.0f;
    bool rewrite_log = false;
};

// FH1's rewrite log: the judged turns since direct mode last switched.
struct rewrite_record {
    uint64_t us = 0, object = 0;
    float k = 0.0f;
    int rewrite = 0, calls = 0;
    bool changed = false;
};
struct rewrite_state {
    rewrite_record ring[16];
    unsigned next = 0, count = 0;
    uint32_t lost_with = 0, lost_without = 0, kept_with = 0, kept_without = 0;
    uint64_t last_call_us = 0, last_obj = 0, said_us = 0;
    int calls = 0; // calls in this frame
};

// FH1 fast stick: after lost turns the stick pays what the game lost,
// on one camera object, until probes show turns are kept again.
struct fast_state {
    bool on = false;
    uint64_t obj = 0, us = 0; // the stick object and its last call
    float wanted = 0.0f, deficit = 0.0f;
    int frames = 0, kept_in_row = 0, alone = 0, wait = 10;
    uint64_t back_us = 0; // when fast mode last ended
    bool from_held = false;
    int stick_frames = 0;
    float stick_heading = 0.0f;
    // The run of lost turns before it.
    int loss_run = 0;
    float lost_sum = 0.0f;
};

struct follow_ctx {
    follow_switches sw;
    float target = 0.0f;
    float kept = 1.0f;
    float correction = 0.0f;
    bool pending = false;
    float before = 0.0f, after = 0.0f, pending_turn = 0.0f;
    int pending_r9b = 0;
    bool pending_held = false, last_judged_held = false;
    uint64_t turned_obj = 0, game_set_obj = 0;
    field_run fields;
    bool off = false;
    uint64_t moved_us = 0;
    // The first title's inputs.
    float fh1_weight = 1.0f;
    int fh1_r9b = 0;
    uint64_t joypad = 0;
    struct caller {
        uint64_t offset;
        uint32_t count;
    } set_from[8]{};
    // Steady mode: turns not judged, a second's counts and the counts
    // since direct mode last switched.
    follow_recent_table recent;
    uint32_t game_sets = 0, cuts = 0, long_cuts = 0, others = 0;
    uint32_t switch_cuts = 0, switch_others = 0;
    uint64_t summary_us = 0;
    int set_run = 0;
    uint64_t resolved_us = 0;
    // The FH1 leash: the object of the previous call, a re-seed asked for
    // after a lost turn, and with per-object judging the turn the other
    // objects wait for.
    uint64_t last_obj = 0;
    bool relock = false;
    float others_held = 0.0f;
    uint64_t others_held_us = 0;
    fast_state fast;
    uint64_t turned_seen_us = 0; // the object turned last was last called
    // FH1 held input: holds forced and calls, counted for the second.
    uint32_t holds = 0, hold_calls = 0;
    uint64_t hold_said_us = 0;
    int rewrite = -1; // the byte at +0x1410 this call, -1 without the log
    rewrite_state rewrites;
    float seen_heading = 0.0f;
    uint64_t seen_us = 0;
    loss_clock loss;
    uint64_t aim_start = 0;
    float aim_offset = 0.0f;
};

extern follow_ctx ctx;

// The switches, read on first use.
const follow_switches& switches();
// The follow heading, atan2(-x, -z) in degrees, and the turn about the
// vertical axis that lowers it by degrees.
float heading_of(const float* d);
void turn(float* d, float degrees);
void arm_judgement(uint64_t camera, float before, float after, float turn_asked);

// Fast stick. A judged turn (k the kept fraction): true when the judgement
// is used up by it (a fast-mode probe, an ignored partial keep, the start).
bool fast_judged(float k, float heading, uint64_t now);
// A call while fast mode is on: true when it handled the call.
bool fast_call(uint64_t camera, uint64_t direction_at, float* d, float heading, float t, float dx,
               uint64_t now);
void fast_end(uint64_t now);

// The rewrite log: a judged turn, and a switch of direct mode.
void rewrite_note(float k, uint64_t camera, uint64_t now);
void rewrite_switch(bool direct);

} // namespace follow_detail
