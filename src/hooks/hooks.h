// Title-specific hooks: the installers start-up calls, the hooks' part in the
// fault path, the diagnostics threads and the mouse hand-off with the pad
// reader.
#pragma once

#include <cstdint>

#include "runtime/runtime.h"

struct fh_res_sites {
    uint64_t count;
    uint64_t offsets[64];
};

void apply_patches(const char* path, const boot_segment* segments, uint64_t segment_count,
                   const boot_relocation* relocations, uint64_t relocation_count);
void install_points_multiplier(const boot_segment* segments, uint64_t count, uint64_t image_size);
void install_cheats(const boot_segment* segments, uint64_t count, uint64_t image_size);
void install_actor_watch(const boot_segment* segments, uint64_t count, uint64_t image_size);
void install_stat_multipliers(const boot_segment* segments, uint64_t count, uint64_t image_size);
void patch_eop_tick_wait(uint64_t image_size);
void install_sound_log(uint64_t image_size);
void install_script_trace(uint64_t image_size);
void install_player_pos(uint64_t image_size);
void install_dt_scan(const boot_segment* segments, uint64_t count);
void patch_job_spin(uint64_t image_size, const char* spin, int sleep);
void cbw_install(uint64_t image_size);
void fbr_install(uint64_t image_size);
uint64_t fh_res_find(uint64_t image_size, fh_res_sites* sites, const char** label);
void patch_fh3_resolution(const fh_res_sites* sites, uint64_t count, const char* label,
                          const char* text, int all_sites);
void patch_fh3_rt_heap(uint64_t image_size);
void install_game_callbacks(const boot_segment* segments, uint64_t count, uint64_t image_size);
void install_call98_log(const boot_segment* segments, uint64_t count, uint64_t image_size);
int runtime_pad_mouse_camera();

// Image offset of the title's video structure, set by fh_res_find.
extern uint64_t fh_res_struct;
extern uint64_t rip_image_size;

// Diagnostics thread bodies, started detached by start-up.
void* import_count_report(void* arg);
void* rip_sampler(void* arg);
void* hang_watch(void* arg);
void* fh3_res_log(void* arg);

// Fault path: nonzero when the binding retry resolved the fault.
int fbr_handle(void* context, int access, uint64_t address);
// CB watch breakpoint sites; null when not armed.
extern void* volatile cbw_site;
extern void* volatile cbw_birth_site;
