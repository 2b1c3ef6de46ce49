// The title hooks' switches, read once at start-up (hooks_read_switches in
// hooks.h) and taken from hooks_options() by the hooks when they first run.
// ZARN_MOUSE_DEBUG is the runtime's (RuntimeOptions::mouse_debug), shared
// with the pad's mouse. docs/switches.md says what each one does.
#pragma once

#include <string>

struct HooksOptions {
    // The mouse cameras.
    bool mouse_camera_off = false;                        // ZARN_MOUSE_CAMERA beginning with '0'
    bool aim_off = false;                                 // ZARN_MOUSE_AIM beginning with '0'
    bool cover_off = false;                               // ZARN_MOUSE_COVER beginning with '0'
    bool aim_fh1_all = false;                             // ZARN_MOUSE_AIM_FH1_ALL
    long aim_settle_ms = 600;                             // ZARN_MOUSE_AIM_FH1_SETTLE_MS, 0..2000
    bool aim_watch = false;                               // ZARN_MOUSE_AIM_WATCH
    bool fh2_gun = false;                                 // ZARN_MOUSE_FH2_GUN
    bool edge_aim = false;                                // ZARN_MOUSE_EDGE_AIM
    bool discover = false;                                // ZARN_MOUSE_DISCOVER
    bool steady = false;                                  // ZARN_MOUSE_STEADY
    bool aim_fh1_post = false;                            // ZARN_MOUSE_AIM_FH1_POST
    bool aim_fh1_abs = false;                             // ZARN_MOUSE_AIM_FH1_ABS
    bool fh1_aim_phase = false;                           // ZARN_MOUSE_FH1_AIM_PHASE
    bool fh1_aim_seed_follow = false;                     // ZARN_MOUSE_FH1_AIM_SEED_FOLLOW
    bool fh1_aimsrc = false;                              // ZARN_MOUSE_FH1_AIMSRC
    bool fh1_aim_gap = false;                             // ZARN_MOUSE_FH1_AIM_GAP
    bool fh1_gun = false;                                 // ZARN_MOUSE_FH1_GUN
    bool fh1_gun_log = false;                             // ZARN_MOUSE_FH1_GUN_LOG
    bool fh1_camlist = false;                             // ZARN_MOUSE_FH1_CAMLIST
    bool fh1_freelook_log = false;                        // ZARN_MOUSE_FH1_FREELOOK_LOG
    bool fh1_car = false;                                 // ZARN_MOUSE_FH1_CAR
    bool fh1_call98 = false;                              // ZARN_MOUSE_FH1_CALL98
    bool camera_log = false;                              // ZARN_MOUSE_CAMERA_LOG
    bool fh1_census = false;                              // ZARN_MOUSE_FH1_CENSUS
    bool fh2_census = false;                              // ZARN_MOUSE_FH2_CENSUS
    float clamp = 4.0f;                                   // ZARN_MOUSE_CLAMP, above 0
    float push = 0.3f;                                    // ZARN_MOUSE_PUSH, 0 or more
    bool fh1_blend_log = false;                           // ZARN_MOUSE_FH1_BLEND_LOG
    bool fh1_leash = false;                               // ZARN_MOUSE_FH1_LEASH
    bool fh1_swap_snap = false;                           // ZARN_MOUSE_FH1_SWAP_SNAP
    bool fh1_per_obj = false;                             // ZARN_MOUSE_FH1_PER_OBJ
    float judge_min = 0.3f;                               // ZARN_MOUSE_JUDGE_MIN, 0 or more
    bool fh1_hold_input = false;                          // ZARN_MOUSE_FH1_HOLD_INPUT
    float fh1_hold_ms = 150.0f;                           // ZARN_MOUSE_FH1_HOLD_MS, 0 or more
    bool fh1_rewrite_log = false;                         // ZARN_MOUSE_FH1_REWRITE_LOG
    bool fh1_fast_stick = false;                          // ZARN_MOUSE_FH1_FAST_STICK
    std::string discover_file = "mouse_discover.bin";     // ZARN_MOUSE_DISCOVER_FILE
    std::string fh1_census_file = "mouse_fh1_census.bin"; // ZARN_MOUSE_FH1_CENSUS_FILE
    std::string fh2_census_file = "mouse_fh2_census.bin"; // ZARN_MOUSE_FH2_CENSUS_FILE

    // The diagnostics and the render-target heap.
    std::string rip_sample_filter = "JobWorker"; // ZARN_RIP_SAMPLE_FILTER
    std::string fh3_rtheap_mb; // ZARN_FH3_RTHEAP_MB, as written (checked where applied)
    std::string fh3_rt_mb;     // ZARN_FH3_RT_MB, likewise
};

// The switches as lookup(name) gives their texts (null: unset); the
// process environment without a lookup.
HooksOptions hooks_read_options(const char* (*lookup)(const char* name) = nullptr);

const HooksOptions& hooks_options();
void hooks_set_options(const HooksOptions& options);
