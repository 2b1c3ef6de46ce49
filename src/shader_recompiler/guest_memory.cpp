/*
 * Keeps the two installed queries in atomics and answers reads through them. ReadGuestMemory loops
 * over GuestMemoryView, which asks the backing query anew for each piece.
 */
#include "shader_recompiler/guest_memory.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace Shader {

namespace {

std::atomic<u64 (*)()> g_disabled_optimizations{nullptr};
std::atomic<decltype(RuntimeQueries::region_backing)> g_region_backing{nullptr};

} // namespace

void SetRuntimeQueries(const RuntimeQueries& queries) {
    g_disabled_optimizations.store(queries.disabled_optimizations, std::memory_order_release);
    g_region_backing.store(queries.region_backing, std::memory_order_release);
}

u64 DisabledOptimizations() {
    const auto getter = g_disabled_optimizations.load(std::memory_order_acquire);
    return getter ? getter() : 0;
}

std::span<const u8> GuestMemoryView(u64 address, u64 max_bytes) {
    const auto query = g_region_backing.load(std::memory_order_acquire);
    u64 start = 0;
    u64 end = 0;
    bool mapped = false;
    void* backing = nullptr;
    // The bounds tests also keep end - address below from wrapping.
    if (query == nullptr || !query(address, &start, &end, &mapped, &backing) || !mapped ||
        backing == nullptr || address < start || address >= end) {
        return {};
    }
    // The backing pointer already stands at address, so only the length is clipped: address
    // 0x4ff0, end 0x5000 and max_bytes 0x40 give 0x10 bytes.
    return {static_cast<const u8*>(backing),
            static_cast<std::size_t>(std::min(end - address, max_bytes))};
}

bool ReadGuestMemory(u64 address, void* destination, u64 size) {
    auto* out = static_cast<u8*>(destination);
    while (size != 0) {
        const std::span<const u8> view = GuestMemoryView(address, size);
        // Size is nonzero here, so an empty view means unreadable memory; going on would loop
        // forever.
        if (view.empty()) return false;
        std::memcpy(out, view.data(), view.size());
        out += view.size();
        address += view.size();
        size -= view.size();
    }
    return true;
}

} // namespace Shader
