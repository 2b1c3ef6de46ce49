#include "hooks/hooks.h"
#include <cstdio>
uint64_t rip_image_size = 0;
void* volatile cbw_site = nullptr;
void* volatile cbw_birth_site = nullptr;
void install_sound_log(uint64_t) {}
void install_script_trace(uint64_t) {}
void install_player_pos(uint64_t) {}
void install_dt_scan(const boot_segment*, uint64_t) {}
void cbw_install(uint64_t) {}
void fbr_install(uint64_t) {}
void install_call98_log(const boot_segment*, uint64_t, uint64_t) {}
void* rip_sampler(void*) {
    return nullptr;
}
void* hang_watch(void*) {
    return nullptr;
}
int fbr_handle(void*, int, uint64_t) {
    return 0;
}
int cbw_breakpoint(ucontext_t*, uint64_t) {
    return 0;
}
int hooks_single_step(ucontext_t*, uint32_t) {
    return 0;
}
void cbw_fatal_report() {}
