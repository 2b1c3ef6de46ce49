// What the recompiler reads of the guest runtime: its mask of switched-off
// optimisations and guest memory through the runtime's backing view. Both
// arrive as queries the runtime-linked side installs; until it does, the
// mask is 0 and no guest memory is readable.
#pragma once

#include <span>

#include "common/types.h"

namespace Shader {

struct RuntimeQueries {
    u64 (*disabled_optimizations)() = nullptr;
    // The mapping or gap holding the address: its bounds, whether it is
    // mapped, and the host address of the address in its backing view
    // (null without one). False beyond the last mapping.
    bool (*region_backing)(u64 address, u64* start, u64* end, bool* mapped,
                           void** backing) = nullptr;
};
// May be called at any time; later reads use the new queries.
void SetRuntimeQueries(const RuntimeQueries& queries);

[[nodiscard]] u64 DisabledOptimizations();

// The bytes from the guest address on that one mapping's backing view
// holds, at most max_bytes; empty where the address is not mapped. Reading
// the view never faults, whatever the pages' protection.
[[nodiscard]] std::span<const u8> GuestMemoryView(u64 address, u64 max_bytes);
// Copies size bytes, across adjacent mappings; false when any of them is
// not mapped (the destination then holds an unspecified prefix).
[[nodiscard]] bool ReadGuestMemory(u64 address, void* destination, u64 size);

} // namespace Shader
