// The guest address space: the reserved guest range, its lock and the low
// mappings below it.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint64_t guest_page = 0x4000;
inline constexpr uint64_t guest_range_start = 0x1000000000ull;
inline constexpr uint64_t guest_range_end = 0xFC00000000ull;

// Reserves the guest range once; later calls do nothing.
void runtime_memory_reserve();
// Commits size rounded up to 16 KiB below the guest range; flags bit 0 read,
// bit 1 write, bit 2 execute. Null when nothing fits below 64 GiB.
void* runtime_low_map(size_t size, uint32_t flags);
// "STOP: %s failed at %p (+0x%llx), error %lu\n" and exit code 21.
[[noreturn]] void win_fail(const char* what, uint64_t address, uint64_t size);

// The memory lock: a read-write lock whose write side is re-entrant per
// thread. table_generation is odd exactly while a writer holds it.
void memory_lock_exclusive();
void memory_unlock_exclusive();
void memory_lock_shared();
void memory_unlock_shared();
uint64_t memory_table_generation();
