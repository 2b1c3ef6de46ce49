/*
 * Passes a protection change to the runtime and counts calls and pages for the statistics, with
 * timing only when those are enabled.
 */
#include "core/address_space.h"

#include <chrono>

#include "common/stats.h"
#include "core/memory.h"
#include "runtime/services.h"

namespace Core {

void AddressSpace::Protect(u64 address, u64 size, MemoryPermission permission) {
    const auto start = ZarnStats::enabled ? std::chrono::steady_clock::now()
                                          : std::chrono::steady_clock::time_point{};
    const auto bits = static_cast<u32>(permission);
    const bool write = (bits & 2) != 0;
    runtime_memory_gpu_protect(address, size, (bits & 1) != 0, write);
    // Counts a partial page as a whole one: a size of 0x1800 gives 1 + 1 = 2.
    const u64 pages = (size >> 12) + ((size & 0xFFF) != 0);
    ZarnStats::protect_calls += 1;
    ZarnStats::protect_pages += pages;
    // Taking write access away is counted a second time on its own, in addition to the totals
    // above.
    if (!write) {
        ZarnStats::protect_revoke_calls += 1;
        ZarnStats::protect_revoke_pages += pages;
    }
    if (ZarnStats::enabled) {
        ZarnStats::t_protect +=
            static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count());
    }
}

AddressSpace::Range AddressSpace::GetUsableRegions() {
    return {guest_range_start, guest_range_end};
}

} // namespace Core
