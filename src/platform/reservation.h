// Address-space reservations that are committed piecewise and released whole.
#pragma once

#include <cstddef>

namespace platform {

// Reserves size bytes of inaccessible, uncommitted address space wherever the
// host likes; null on failure.
void* reserve_anywhere(size_t size);
// Makes [address, address + size), which must lie inside a reservation,
// read-write; false unless the host commits exactly there.
bool commit_in_reservation(void* address, size_t size);
// Gives a whole reservation back; the host needs its size.
bool release_reservation(void* address, size_t size);

} // namespace platform
