// The first Farhollow title's fault cooperation, inside the hooks: the test
// seam for the binding loop, the command-buffer watch's object notes and
// dumps, and the aim watch the camera hook drives.
#pragma once

#include <cstdint>
#include <ucontext.h>

inline constexpr int fbr_loop_size = 69;
// The binding loop's bytes as the 1.02 build holds them. This build does not
// know them, so the retry stays off unless a test provides its own loop.
void fbr_set_loop_bytes(const uint8_t* bytes);

struct cbw_record;
void cbw_note_object(uint64_t object, uint32_t kind);
void cbw_dump_thread(const cbw_record* record, uint64_t now);
void* cbw_monitor(void* arg);

// With on, watches 8-byte writes to a and b on the calling thread and
// counts their writers; without, stops watching.
void runtime_aim_watch(uint64_t a, uint64_t b, int on);
void runtime_aim_watch_report(const char* label);
// The last writer's image offset of address 0 or 1 since the last call.
uint64_t runtime_aim_watch_last(int which);
// The single-step part of the aim watch: 1 when it took the hit.
int aw_single_step(ucontext_t* context, uint32_t hits);
