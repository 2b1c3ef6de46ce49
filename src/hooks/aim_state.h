// The aim cameras' state, shared by their source files (the routine, the
// FH1 callbacks and the FH1 post-turn); nothing else includes it.
#pragma once

#include <cstdint>

#include "hooks/mouse_common.h"

namespace aim_detail {

struct aim_switches {
    bool on = true;
    bool debug = false;
    bool fh1_all = false;
    long settle_ms = 600;
    bool watch = false;
    bool fh2_gun = false;
    bool edge = false;
    bool discover = false;
    bool steady = false;
    bool post = false;
    bool abs = false;
    bool phase = false;
    bool seed_follow = false;
    bool aimsrc = false;
};

// The post-turn: the mouse moves a target the FH1 zoom direction is turned
// to after the game rebuilt it, until the game keeps what was written.
struct aim_post_state {
    bool on = false;
    uint64_t camera = 0;
    float heading = 0.0f, pitch = 0.0f;
    bool seeded = false;
    float written = 0.0f, written_pitch = 0.0f;
    bool written_ok = false;
    int match = 0;
    int frames = 0;
    bool gap = false; // the last write moved the direction by 0.15 or more
    float dx = 0.0f, dy = 0.0f;
    float last_turn = 0.0f;
    float game_pitch = 0.0f;
    uint64_t last_us = 0;
    uint64_t f_on = 0, f_others = 0, f_print_us = 0;
};

// The absolute hold: while the zoom settles the direction is put where the
// mouse says, until the game keeps it.
struct aim_abs_state {
    bool on = false;
    float heading = 0.0f, pitch = 0.0f;
    float written = 0.0f;
    bool tested = false;
    int match = 0;
    float probe = 0.3f;
};

struct aim_ctx {
    aim_switches sw;
    float kept = 1.0f;
    bool pending = false;
    float before = 0.0f, after = 0.0f;
    uint64_t start_us = 0;
    bool was_held = false;
    bool settling = false;
    float seen_heading = 0.0f;
    float spring = 0.0f;
    loss_clock loss;
    aim_post_state post;
    aim_abs_state abs;
    bool post_fh1 = false;
    field_run fields;
    bool gun_caller = false;
    uint64_t request_us = 0;
    uint64_t fh1_cam = 0;
    bool watch_armed = false;
    bool inited = false;
};

extern aim_ctx ctx;

// The switches, read on first use.
const aim_switches& switches();
// Aim headings are atan2(x, z) and pitches asin(y), in degrees.
float heading_of(const float* d);
float pitch_of(const float* d);
float clamp70(float p);
double seconds(uint64_t us);

} // namespace aim_detail
