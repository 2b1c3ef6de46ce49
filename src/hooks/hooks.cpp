#include "hooks/hooks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "runtime/binding.h"
#include "runtime/exports.h"

uint64_t fh_res_struct = 0;
uint64_t rip_image_size = 0;
void* volatile cbw_site = nullptr;
void* volatile cbw_birth_site = nullptr;

namespace {

// The title-specific installers are not built yet: say so instead of
// silently doing nothing when a switch asks for one.
void not_built(const char* what) {
    printf("Title hooks: %s is not available in this build\n", what);
}

} // namespace

void apply_patches(const char*, const boot_segment*, uint64_t, const boot_relocation*, uint64_t) {
    not_built("the patch file");
}
void install_points_multiplier(const boot_segment*, uint64_t, uint64_t) {
    not_built("the points multiplier");
}
void install_cheats(const boot_segment*, uint64_t, uint64_t) {
    not_built("the cheats");
}
void install_actor_watch(const boot_segment*, uint64_t, uint64_t) {
    not_built("the actor watch");
}
void install_stat_multipliers(const boot_segment*, uint64_t, uint64_t) {
    not_built("the stat multipliers");
}
void patch_eop_tick_wait(uint64_t) {
    not_built("ZARN_EOP_TICK_WAIT");
}
void install_sound_log(uint64_t) {
    not_built("ZARN_SOUND_LOG");
}
void install_script_trace(uint64_t) {
    not_built("ZARN_SCRIPT_TRACE");
}
void install_player_pos(uint64_t) {
    not_built("ZARN_PLAYER_POS");
}
void install_dt_scan(const boot_segment*, uint64_t) {
    not_built("ZARN_DT_SCAN");
}
void patch_job_spin(uint64_t, const char*, int) {
    not_built("ZARN_JOB_SPIN/ZARN_JOB_SLEEP");
}
void cbw_install(uint64_t) {
    not_built("ZARN_CB_WATCH");
}
void fbr_install(uint64_t) {
    not_built("ZARN_FH1_BIND_RETRY");
}
uint64_t fh_res_find(uint64_t, fh_res_sites* sites, const char**) {
    not_built("the resolution search");
    sites->count = 0;
    return 0;
}
void patch_fh3_resolution(const fh_res_sites*, uint64_t, const char*, const char*, int) {}
void patch_fh3_rt_heap(uint64_t) {
    // Acts only when its own variables ask for it.
    if (getenv("ZARN_FH3_RT_HEAP")) not_built("ZARN_FH3_RT_HEAP");
}
void install_game_callbacks(const boot_segment*, uint64_t, uint64_t) {
    not_built("the mouse camera");
}
void install_call98_log(const boot_segment*, uint64_t, uint64_t) {}

int runtime_pad_mouse_camera() {
    const char* v = getenv("ZARN_MOUSE_CAMERA");
    if (v && v[0] == '0') return 0;
    // The controls file and its mouse-look flag come with the pad module.
    return 0;
}

int fbr_handle(void*, int, uint64_t) {
    return 0;
}

void* rip_sampler(void*) {
    not_built("ZARN_RIP_SAMPLE");
    return nullptr;
}
void* hang_watch(void*) {
    not_built("ZARN_HANG_WATCH");
    return nullptr;
}
void* fh3_res_log(void*) {
    return nullptr;
}

void* import_count_report(void*) {
    uint64_t n = import_count;
    auto* last = static_cast<uint64_t*>(calloc(n ? n : 1, sizeof(uint64_t)));
    auto* delta = static_cast<uint64_t*>(calloc(n ? n : 1, sizeof(uint64_t)));
    if (!last || !delta) return nullptr;
    for (;;) {
        sleep(10);
        uint64_t sum = 0, active = 0;
        for (uint64_t i = 0; i < n; ++i) {
            uint64_t now = __atomic_load_n(import_call_counter(i), __ATOMIC_RELAXED);
            delta[i] = now - last[i];
            last[i] = now;
            sum += delta[i];
            active += delta[i] != 0;
        }
        printf("Import calls (10 s): %llu calls in %llu imports; top:\n",
               static_cast<unsigned long long>(sum), static_cast<unsigned long long>(active));
        for (int k = 0; k < 15; ++k) {
            uint64_t best = n;
            for (uint64_t i = 0; i < n; ++i)
                if (delta[i] && (best == n || delta[i] > delta[best])) best = i;
            if (best == n) break;
            printf("  %12llu  %s  [%s]\n", static_cast<unsigned long long>(delta[best]),
                   runtime_import_name(names[best]), names[best]);
            delta[best] = 0;
        }
        fflush(stdout);
    }
}
