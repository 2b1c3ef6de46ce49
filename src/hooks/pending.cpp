/*
 * Defines five install functions with empty bodies, so calling them has no effect.
 */
#include "hooks/hooks.h"
#include <cstdio>
void install_sound_log(uint64_t) {}
void install_script_trace(uint64_t) {}
void install_player_pos(uint64_t) {}
void install_dt_scan(const boot_segment*, uint64_t) {}
void install_call98_log(const boot_segment*, uint64_t, uint64_t) {}
