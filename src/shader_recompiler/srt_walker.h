// The run time of the resource-table walkers, as the shader records use it:
// running a shader's walker into its flat buffer, reading a dword of guest
// memory the way walkers do, and taking walker code back from the shader
// cache. Its definitions come with the walker compiler.
#pragma once

#include <span>
#include <vector>

#include "common/types.h"

namespace Shader {

struct SrtGpuLeaf;

// A range a walk read, kept for a later draw to prove unchanged: a host
// address of one copy of the bytes and where the other starts in the
// data compared against. Bit 31 of the length marks an optional range.
struct SrtCheck {
    u64 source = 0;
    u32 offset = 0;
    u32 length = 0;
};

// Runs a walker over the user data into the flat buffer of flat_dwords
// dwords, whose first 16 hold the user data already; reads that fell on
// GPU-written memory are appended to leaves.
void RunSrtWalker(const void* walker, const u32* user_data, u32* flat, u32 flat_dwords,
                  bool allow_sync, std::vector<SrtGpuLeaf>& leaves);
// Reads the guest dword at address into destination.
void SrtReadDword(u64 address, u32* destination);
// Places walker code from the shader cache among this process's walkers
// and returns its address; null when the code is refused.
const void* RegisterWalkerCode(const u8* code, u64 size);

// Whether, check by check in order, the bytes at its source equal those of
// data at its offset, skipping the optional ones when nonnegative_only. The
// bytes compared, the differing range included, go to compared_bytes when
// it is not null. A check whose range leaves data does not hold.
bool SrtChecksHold(std::span<const SrtCheck> checks, std::span<const u8> data,
                   bool nonnegative_only, u32* compared_bytes);

} // namespace Shader
