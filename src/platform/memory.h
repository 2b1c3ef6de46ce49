// Host virtual memory: reservations, fixed commits, protection.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

enum : uint32_t { prot_none = 0, prot_read = 1, prot_write = 2, prot_exec = 4 };

size_t allocation_page_size();
// Reserves [start, start + size) with no access and no commit; fails when any
// part of it is already mapped.
bool reserve_fixed(uintptr_t start, size_t size);
// Commits size bytes at exactly address; fails cleanly on a collision.
bool commit_at(uintptr_t address, size_t size, uint32_t prot);
// Commits size bytes anywhere; null on failure.
void* commit_anywhere(size_t size, uint32_t prot);
bool protect(void* address, size_t size, uint32_t prot);
// Nothing to do on x86-64; kept as the one place that would do it.
void flush_instruction_cache(void* address, size_t size);
// Copies len bytes from a possibly unmapped address; false when it cannot.
bool safe_read(const void* source, void* destination, size_t len);

} // namespace platform
