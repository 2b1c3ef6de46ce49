// The per-thread block of 64 words behind the GS base. glibc owns FS and never
// touches GS, so guest thread-pointer loads rewritten to GS read this block.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr unsigned gs_slot_count = 64;

// Hands out the next slot index; every thread uses the same index.
unsigned gs_slot_alloc();
// Makes sure the calling thread has its block and its GS base points at it.
void gs_attach_thread();
// Clears the GS base of a thread that must not reach any block.
void gs_clear_thread();
// Clears the GS base a thread inherited from its creator, unless the thread
// has attached a block of its own.
void gs_clear_inherited();
// Stores a value in the calling thread's slot (attaching it first).
void gs_slot_set(unsigned index, uint64_t value);
uint64_t gs_slot_get(unsigned index);

} // namespace platform
