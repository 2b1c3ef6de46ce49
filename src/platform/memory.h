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
// Commits size bytes anywhere without setting backing store aside for them:
// pages are taken as they are first touched and read as zero until written.
// Null on failure.
void* commit_anywhere_lazily(size_t size, uint32_t prot);
// The same for a large working set walked at random: the range is asked to be
// backed by huge pages where the host has them, which spares most TLB misses.
// Null on failure.
void* commit_anywhere_huge(size_t size);
// Gives back a whole range commit_anywhere, commit_anywhere_lazily or
// commit_anywhere_huge returned.
bool release(void* address, size_t size);
// Brings in every page of a committed range, writable, leaving what it holds
// as it is, so that later writes take no fault; false where the host cannot.
bool populate(void* address, size_t size);
bool protect(void* address, size_t size, uint32_t prot);
// Nothing to do on x86-64; kept as the one place that would do it.
void flush_instruction_cache(void* address, size_t size);
// Copies len bytes from a possibly unmapped address; false when it cannot.
bool safe_read(const void* source, void* destination, size_t len);

// A shared memory object of size bytes, sparse: nothing is committed until
// touched. The descriptor, or -1 with errno set.
int section_create(uint64_t size);
// Maps [offset, offset + size) of the section at exactly address, replacing
// whatever was there in one step.
bool section_map_fixed(uintptr_t address, size_t size, int section, uint64_t offset, uint32_t prot);
// A read-write view of the whole section at an address the host picks; null
// on failure.
void* section_map_anywhere(int section, uint64_t size);
// Gives the bytes back to the host; they read as zero afterwards through
// every view.
bool section_clear(int section, uint64_t offset, uint64_t size);
// Puts the no-access, uncommitted reservation back over a range that held a
// view, so that the range never becomes a hole the host could allocate in.
bool rereserve(uintptr_t address, size_t size);

} // namespace platform
