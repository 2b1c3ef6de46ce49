/*
 * Fills one constant table with the hook functions the runtime calls. Small wrappers let it reach
 * hook variables too, reading or writing them at the time of the call.
 */
#include "hooks/title_hooks.h"

#include "hooks/hooks.h"
#include "hooks/mouse_state.h"

namespace {

uint64_t video_structure() {
    return fh_res_struct;
}

void set_sample_image_size(uint64_t image_size) {
    // rip_where takes addresses less than this far above the image base as guest code.
    rip_image_size = image_size;
}

bool cbw_armed() {
    return cbw_site != nullptr;
}

} // namespace

const RuntimeTitleHooks& hooks_title_table() {
    // Entries match the fields of RuntimeTitleHooks by position, so a new hook must be added at
    // the same place in both.
    static const RuntimeTitleHooks table{
        apply_patches,
        install_points_multiplier,
        install_cheats,
        install_actor_watch,
        install_stat_multipliers,
        patch_eop_tick_wait,
        install_sound_log,
        install_script_trace,
        install_player_pos,
        install_dt_scan,
        patch_job_spin,
        cbw_install,
        fbr_install,
        fh_res_find,
        patch_fh3_resolution,
        patch_fh3_rt_heap,
        install_game_callbacks,
        install_call98_log,
        runtime_pad_mouse_camera,
        video_structure,
        set_sample_image_size,
        import_count_report,
        rip_sampler,
        hang_watch,
        fh3_res_log,
        fbr_handle,
        cbw_armed,
        cbw_breakpoint,
        hooks_single_step,
        cbw_fatal_report,
        fh1_aim_gap,
        hooks_read_switches,
    };
    return table;
}
