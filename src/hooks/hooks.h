// Title-specific hooks: the installers start-up calls, the hooks' part in the
// fault path, the diagnostics threads and the mouse hand-off with the pad
// reader. Installers run once, on the main thread, before the guest's entry
// point, while the image is still writable; each prints its own lines.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <ucontext.h>

#include "hooks/mouse_state.h"
#include "runtime/runtime.h"
#include "runtime/title_hooks.h"

void apply_patches(const char* path, const boot_segment* segments, uint64_t segment_count,
                   const boot_relocation* relocations, uint64_t relocation_count);
void install_points_multiplier(const boot_segment* segments, uint64_t count, uint64_t image_size);
void install_cheats(const boot_segment* segments, uint64_t count, uint64_t image_size);
void install_actor_watch(const boot_segment* segments, uint64_t count, uint64_t image_size);
void install_stat_multipliers(const boot_segment* segments, uint64_t count, uint64_t image_size);
// These rewrite code only where the bytes lie inside one segment.
void patch_eop_tick_wait(const boot_segment* segments, uint64_t count, uint64_t image_size);
void install_sound_log(const boot_segment* segments, uint64_t count, uint64_t image_size);
void install_script_trace(const boot_segment* segments, uint64_t count, uint64_t image_size);
void install_player_pos(uint64_t image_size);
void install_dt_scan(const boot_segment* segments, uint64_t count);
// spin: the ZARN_JOB_SPIN text, null for the default 1000.
void patch_job_spin(const boot_segment* segments, uint64_t count, uint64_t image_size,
                    const char* spin, int sleep);
void cbw_install(uint64_t image_size);
void fbr_install(uint64_t image_size);
// Fills sites (room for fh_res_site_room), sets fh_res_struct, may replace
// the label ("FH3" on entry); returns 14, 12, 10 or 0.
uint64_t fh_res_find(uint64_t image_size, fh_res_site* sites, const char** label);
void patch_fh3_resolution(const boot_segment* segments, uint64_t segment_count,
                          const fh_res_site* sites, uint64_t count, const char* label,
                          const char* text, int all_sites);
void patch_fh3_rt_heap(uint64_t image_size);
void install_game_callbacks(const boot_segment* segments, uint64_t count, uint64_t image_size);
void install_call98_log(const boot_segment* segments, uint64_t count, uint64_t image_size);
// 0 with ZARN_MOUSE_CAMERA beginning with '0'; otherwise loads the
// controls under the pad lock and answers whether mouse look is on.
int runtime_pad_mouse_camera();

// Reads the hooks' switches into their options (hooks/hooks_options.h),
// once, at start-up, after the runtime's own.
void hooks_read_switches();

// Image offset of the title's video structure, set by fh_res_find.
extern uint64_t fh_res_struct;
// The image size the sampler and the hang watch place addresses by.
extern uint64_t rip_image_size;

// Diagnostics thread bodies, started detached by start-up.
void* import_count_report(void* arg);
void* rip_sampler(void* arg);
void* hang_watch(void* arg); // arg: the seconds without a frame, as an integer
void* fh3_res_log(void* arg);

// ---- the fault path ----

// 1 when the fault was the binding loop's and the context now continues it.
int fbr_handle(void* context, int access, uint64_t address);
// CB watch breakpoint sites; null when not armed.
extern void* volatile cbw_site;
extern void* volatile cbw_birth_site;
// A breakpoint at pc: 1 when it was a CB watch site, handled; 0 otherwise.
int cbw_breakpoint(ucontext_t* context, uint64_t pc);
// A single step with the watch slots hit (bit i for slot i, as DR6): 1 when
// the aim watch or the CB watch took it.
int hooks_single_step(ucontext_t* context, uint32_t hits);
// The CB watch's part of the fatal report, for the faulting thread; prints
// nothing while the watch is off.
void cbw_fatal_report();

// ---- the mouse hand-off with the pad reader: hooks/mouse_state.h ----
