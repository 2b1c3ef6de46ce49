#include "core/address_space.h"

#include "runtime/memory.h"

namespace Core {

void AddressSpace::Protect(u64 address, u64 size, MemoryPermission permission) {
    const auto bits = static_cast<u32>(permission);
    runtime_memory_gpu_protect(address, size, (bits & 1) != 0, (bits & 2) != 0);
}

AddressSpace::Range AddressSpace::GetUsableRegions() {
    return {guest_range_start, guest_range_end};
}

} // namespace Core
