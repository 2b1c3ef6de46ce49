// Guest memory for the benchmarks that drive the caches or the draw path:
// the runtime's reservation, then direct memory mapped at a fixed address.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/assert.h"
#include "common/types.h"
#include "runtime/memory.h"

namespace bench {

// Maps `size` bytes of read-write direct memory at `base`, filled with `fill`.
inline void* MapGuestMemory(u64 base, u64 size, u8 fill) {
    runtime_memory_reserve();
    int64_t offset = -1;
    ASSERT(sceKernelAllocateDirectMemory(0, static_cast<int64_t>(sceKernelGetDirectMemorySize()),
                                         size, 0, 0, &offset) == 0);
    void* at = reinterpret_cast<void*>(base);
    ASSERT(sceKernelMapDirectMemory(&at, size, guest_cpu_read | guest_cpu_write, map_fixed, offset,
                                    0) == 0);
    std::memset(at, fill, size);
    return at;
}

} // namespace bench
