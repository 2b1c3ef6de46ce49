// The title hooks as start-up, the fault path and the pad reader call them:
// the hooks sit above the runtime, so the runtime declares what it asks of
// them and the executable hands it the hooks' table before start-up. Every
// entry answers as no hooks do where none was handed over.
#pragma once

#include <cstdint>
#include <ucontext.h>

#include "runtime/runtime.h"

// One immediate store of the video settings: C7, modrm, disp8, imm32.
struct fh_res_site {
    uint64_t offset; // image offset of the store
    uint8_t modrm;
    uint8_t disp;
    uint32_t value; // the immediate the build holds
    uint32_t kind;  // 0/5 output width/height, 1/2 render, 3/4 largest buffer
};
static_assert(sizeof(fh_res_site) == 24);
// Room start-up provides for fh_res_find.
inline constexpr int fh_res_site_room = 16;

struct RuntimeTitleHooks {
    // ---- installers, run once by start-up before the guest's entry point ----
    // None: nothing patched or installed.
    void (*apply_patches)(const char* path, const boot_segment* segments, uint64_t segment_count,
                          const boot_relocation* relocations, uint64_t relocation_count);
    void (*install_points_multiplier)(const boot_segment* segments, uint64_t count,
                                      uint64_t image_size);
    void (*install_cheats)(const boot_segment* segments, uint64_t count, uint64_t image_size);
    void (*install_actor_watch)(const boot_segment* segments, uint64_t count, uint64_t image_size);
    void (*install_stat_multipliers)(const boot_segment* segments, uint64_t count,
                                     uint64_t image_size);
    void (*patch_eop_tick_wait)(const boot_segment* segments, uint64_t count, uint64_t image_size);
    void (*install_sound_log)(const boot_segment* segments, uint64_t count, uint64_t image_size);
    void (*install_script_trace)(const boot_segment* segments, uint64_t count, uint64_t image_size);
    void (*install_player_pos)(uint64_t image_size);
    void (*install_dt_scan)(const boot_segment* segments, uint64_t count);
    // spin: the ZARN_JOB_SPIN text, null for the default 1000.
    void (*patch_job_spin)(const boot_segment* segments, uint64_t count, uint64_t image_size,
                           const char* spin, int sleep);
    void (*cbw_install)(uint64_t image_size);
    void (*fbr_install)(uint64_t image_size);
    // Fills sites (room for fh_res_site_room), notes the video structure, may
    // replace the label; returns 14, 12, 10 or 0. None: 0.
    uint64_t (*fh_res_find)(uint64_t image_size, fh_res_site* sites, const char** label);
    void (*patch_fh3_resolution)(const boot_segment* segments, uint64_t segment_count,
                                 const fh_res_site* sites, uint64_t count, const char* label,
                                 const char* text, int all_sites);
    void (*patch_fh3_rt_heap)(uint64_t image_size);
    void (*install_game_callbacks)(const boot_segment* segments, uint64_t count,
                                   uint64_t image_size);
    void (*install_call98_log)(const boot_segment* segments, uint64_t count, uint64_t image_size);
    // 0 with ZARN_MOUSE_CAMERA beginning with '0'; otherwise loads the
    // controls under the pad lock and answers whether mouse look is on.
    // None: 0.
    int (*pad_mouse_camera)();
    // Image offset of the title's video structure, found by fh_res_find.
    // None: 0.
    uint64_t (*video_structure)();
    // The image size the sampler and the hang watch place addresses by.
    void (*set_sample_image_size)(uint64_t image_size);

    // ---- diagnostics thread bodies, started detached by start-up ----
    // None: each returns at once.
    void* (*import_count_report)(void* arg);
    void* (*rip_sampler)(void* arg);
    void* (*hang_watch)(void* arg); // arg: the seconds without a frame, as an integer
    void* (*fh3_res_log)(void* arg);

    // ---- the fault path ----
    // 1 when the fault was the binding loop's and the context now continues
    // it. None: 0.
    int (*fbr_handle)(void* context, int access, uint64_t address);
    // Whether the CB watch has armed a breakpoint site. None: false.
    bool (*cbw_armed)();
    // A breakpoint at pc: 1 when it was a CB watch site, handled. None: 0.
    int (*cbw_breakpoint)(ucontext_t* context, uint64_t pc);
    // A single step with the watch slots hit (bit i for slot i, as DR6): 1
    // when the aim watch or the CB watch took it. None: 0.
    int (*single_step)(ucontext_t* context, uint32_t hits);
    // The CB watch's part of the fatal report. None: nothing.
    void (*cbw_fatal_report)();

    // ---- the pad reader ----
    // 1 while the first title's follow camera keeps the mouse although aiming
    // began 150 ms ago and no aiming camera has run. None: 0.
    int32_t (*fh1_aim_gap)(uint64_t now);

    // ---- start-up ----
    // Reads the hooks' switches, once, right after the runtime's own. None:
    // nothing.
    void (*read_switches)();
};

// Takes a copy, unset entries keeping their none; call before runtime_main,
// while no other thread runs.
void runtime_set_title_hooks(const RuntimeTitleHooks& hooks);
// Every entry is set.
const RuntimeTitleHooks& runtime_title_hooks();
