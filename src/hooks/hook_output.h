// Lines of the hooks that fault handlers and the fatal report print: formatted
// on the stack and written straight to the descriptor, with no stream lock
// and no allocation.
#pragma once

#include <cstdint>

__attribute__((format(printf, 2, 3))) void hook_print(int fd, const char* format, ...);

// The GPU frame counters the watches and the hang watch read; null for the
// back end's. Tests set it.
extern void (*hook_frame_counters)(uint64_t* submitted, uint64_t* flips);
// The counters when the GPU back end is on, else zeros.
void hook_read_frame_counters(uint64_t* submitted, uint64_t* flips);
