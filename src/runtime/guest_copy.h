// Host access to guest buffers that the guest names by address and size.
// A range is touched only when it is guest memory with the access asked, so
// a bad pointer or size from the guest gives a failure, never a fault in the
// runtime and never bytes outside the range.
#pragma once

#include <cstddef>
#include <cstdint>

// Runs fn(ctx), which reads (or writes) only inside [address, address +
// length): at once when the range lies in the guest range, mapped with that
// access; under a recovery point when it lies wholly outside the guest range
// (the image, thread stacks, host heaps). False when the range is neither,
// or fn faulted in it; true without calling fn for an empty range. fn must take no lock and
// allocate nothing: a fault leaves it midway.
bool guest_access(uint64_t address, uint64_t length, bool write, void (*fn)(void*), void* ctx);

// Copies out of and into guest memory; false when the range is not guest
// memory with that access (then nothing, or a part, was copied).
bool guest_read(void* host, uint64_t guest, uint64_t length);
bool guest_write(uint64_t guest, const void* host, uint64_t length);
bool guest_fill(uint64_t guest, int byte, uint64_t length);

// Typed forms for one record.
template <typename T> bool guest_load(uint64_t guest, T* out) {
    return guest_read(out, guest, sizeof(T));
}
template <typename T> bool guest_store(uint64_t guest, const T& value) {
    return guest_write(guest, &value, sizeof(T));
}
