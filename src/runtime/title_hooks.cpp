/*
 * Keeps the process-wide table of title hooks and guarantees that every entry can be called
 * without a null test. The table starts out filled with do-nothing functions; the setter overlays
 * the hooks it is given, and the getter hands out the table itself. Nothing here locks, so the
 * setter has to finish before another thread reads the table.
 */
#include "runtime/title_hooks.h"

namespace {

void no_patches(const char*, const boot_segment*, uint64_t, const boot_relocation*, uint64_t) {}
// Shared by the installers that take segments, a count and an image size; no_install_at serves the
// entries that take a single integer.
void no_install(const boot_segment*, uint64_t, uint64_t) {}
void no_install_at(uint64_t) {}
void no_dt_scan(const boot_segment*, uint64_t) {}
void no_job_spin(const boot_segment*, uint64_t, uint64_t, const char*, int) {}
uint64_t no_res_find(uint64_t, fh_res_site*, const char**) {
    return 0;
}
void no_fh3_resolution(const boot_segment*, uint64_t, const fh_res_site*, uint64_t, const char*,
                       const char*, int) {}
int no_mouse_camera() {
    return 0;
}
uint64_t no_video_structure() {
    return 0;
}
// Stands in for the diagnostics thread bodies; a thread started on it ends at once with a null
// result.
void* no_thread(void*) {
    return nullptr;
}
int no_fbr_handle(void*, int, uint64_t) {
    return 0;
}
bool no_cbw_armed() {
    return false;
}
int no_breakpoint(ucontext_t*, uint64_t) {
    return 0;
}
int no_single_step(ucontext_t*, uint32_t) {
    return 0;
}
void no_report() {}
int32_t no_aim_gap(uint64_t) {
    return 0;
}
void no_read_switches() {}

// Filled by position, so the order must follow the fields of RuntimeTitleHooks. Many neighbours
// share a signature, and swapping those still compiles. A field added at the end without an entry
// here would be null, and take would then have only null to fall back on.
constexpr RuntimeTitleHooks none{
    no_patches,    no_install,       no_install,    no_install,      no_install,
    no_install,    no_install,       no_install,    no_install_at,   no_dt_scan,
    no_job_spin,   no_install_at,    no_install_at, no_res_find,     no_fh3_resolution,
    no_install_at, no_install,       no_install,    no_mouse_camera, no_video_structure,
    no_install_at, no_thread,        no_thread,     no_thread,       no_thread,
    no_fbr_handle, no_cbw_armed,     no_breakpoint, no_single_step,  no_report,
    no_aim_gap,    no_read_switches,
};

// Copied from a constant, so the table is usable before any dynamic initializer runs.
RuntimeTitleHooks hooks = none;

// All three arguments deduce the same F, so a hook paired with a fallback of another signature
// does not compile.
template <typename F> void take(F& into, F given, F fallback) {
    into = given ? given : fallback;
}

} // namespace

// Each field needs its own line here; one without a line keeps its do-nothing entry whatever the
// caller passes. A second call replaces the whole table: an entry left null in it goes back to the
// fallback, not to the hook set earlier.
void runtime_set_title_hooks(const RuntimeTitleHooks& h) {
    take(hooks.apply_patches, h.apply_patches, none.apply_patches);
    take(hooks.install_points_multiplier, h.install_points_multiplier,
         none.install_points_multiplier);
    take(hooks.install_cheats, h.install_cheats, none.install_cheats);
    take(hooks.install_actor_watch, h.install_actor_watch, none.install_actor_watch);
    take(hooks.install_stat_multipliers, h.install_stat_multipliers, none.install_stat_multipliers);
    take(hooks.patch_eop_tick_wait, h.patch_eop_tick_wait, none.patch_eop_tick_wait);
    take(hooks.install_sound_log, h.install_sound_log, none.install_sound_log);
    take(hooks.install_script_trace, h.install_script_trace, none.install_script_trace);
    take(hooks.install_player_pos, h.install_player_pos, none.install_player_pos);
    take(hooks.install_dt_scan, h.install_dt_scan, none.install_dt_scan);
    take(hooks.patch_job_spin, h.patch_job_spin, none.patch_job_spin);
    take(hooks.cbw_install, h.cbw_install, none.cbw_install);
    take(hooks.fbr_install, h.fbr_install, none.fbr_install);
    take(hooks.fh_res_find, h.fh_res_find, none.fh_res_find);
    take(hooks.patch_fh3_resolution, h.patch_fh3_resolution, none.patch_fh3_resolution);
    take(hooks.patch_fh3_rt_heap, h.patch_fh3_rt_heap, none.patch_fh3_rt_heap);
    take(hooks.install_game_callbacks, h.install_game_callbacks, none.install_game_callbacks);
    take(hooks.install_call98_log, h.install_call98_log, none.install_call98_log);
    take(hooks.pad_mouse_camera, h.pad_mouse_camera, none.pad_mouse_camera);
    take(hooks.video_structure, h.video_structure, none.video_structure);
    take(hooks.set_sample_image_size, h.set_sample_image_size, none.set_sample_image_size);
    take(hooks.import_count_report, h.import_count_report, none.import_count_report);
    take(hooks.rip_sampler, h.rip_sampler, none.rip_sampler);
    take(hooks.hang_watch, h.hang_watch, none.hang_watch);
    take(hooks.fh3_res_log, h.fh3_res_log, none.fh3_res_log);
    take(hooks.fbr_handle, h.fbr_handle, none.fbr_handle);
    take(hooks.cbw_armed, h.cbw_armed, none.cbw_armed);
    take(hooks.cbw_breakpoint, h.cbw_breakpoint, none.cbw_breakpoint);
    take(hooks.single_step, h.single_step, none.single_step);
    take(hooks.cbw_fatal_report, h.cbw_fatal_report, none.cbw_fatal_report);
    take(hooks.fh1_aim_gap, h.fh1_aim_gap, none.fh1_aim_gap);
    take(hooks.read_switches, h.read_switches, none.read_switches);
}

// Returns the live table, not a copy, so a reference kept by a caller shows later changes.
const RuntimeTitleHooks& runtime_title_hooks() {
    return hooks;
}
