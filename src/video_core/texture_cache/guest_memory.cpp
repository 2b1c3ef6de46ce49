/*
 * Copies guest bytes out through the backing pointer that the runtime reports.
 */
#include "video_core/texture_cache/guest_memory.h"

#include <cstring>

#include "runtime/services.h"

namespace VideoCore {

bool ReadGuestMemory(u64 address, void* destination, u64 size) {
    u64 start = 0;
    u64 end = 0;
    bool mapped = false;
    void* backing = nullptr;
    // The first test catches an address range that wraps. With end 0x3000, address 0x2000 allows
    // 0x1000 bytes, not 0x1001.
    if (address + size < address ||
        !runtime_memory_region_backing(address, &start, &end, &mapped, &backing) || !mapped ||
        backing == nullptr || end < address || end - address < size) {
        return false;
    }
    std::memcpy(destination, backing, size);
    return true;
}

} // namespace VideoCore
