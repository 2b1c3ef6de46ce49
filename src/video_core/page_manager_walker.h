// The resource-table walker machinery as the page manager meets it: the three
// hooks it installs into the walkers, and what it asks of the machinery. The
// shader passes answer the port; the page manager holds no other link to them.
#pragma once

#include <vector>

#include "common/types.h"

namespace VideoCore {

// A pointer the walker loaded: the address to read the table through, then
// the 48-bit pointer itself. Returned in two registers to generated code.
struct SrtPtr {
    u64 read_at;
    u64 value;
};

// A flat-buffer dword the walk left to the GPU to fill.
struct SrtGpuLeaf {
    u32 dword;
    u64 address;
};

// A decoded walker load: kind 1 a 64-bit load into RDI, kind 0 a 32-bit load
// into R10D, kind 2 a 128-bit or 256-bit load into XMM0 or YMM0.
struct SrtWalkerLoad {
    u32 kind = 0;
    u32 width = 0;
    u32 length = 0;
    s32 displacement = 0; // kind 2: the load reads at RDI plus this
};

using SrtLoadPtrHook = SrtPtr (*)(const u8* host_base, u64 guest_base, u64 offset);
using SrtFixupHook = void (*)(const u64* addresses, u32* values, u64 count,
                              std::vector<SrtGpuLeaf>* leaves);
using SrtReadDwordHook = void (*)(u64 address, u32* out);

struct SrtWalkerPort {
    // Exchanges the three hooks atomically; null restores each default.
    void (*set_hooks)(SrtLoadPtrHook, SrtFixupHook, SrtReadDwordHook) = nullptr;
    // True when the instruction lies in walker code and is one of its loads.
    bool (*decode_load)(const void* instruction, SrtWalkerLoad& out) = nullptr;
    // The calling thread's permission to read back from inside a walk.
    bool (*sync_allowed)() = nullptr;
};

} // namespace VideoCore
