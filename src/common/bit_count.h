// Set-bit counts in line.
#pragma once

#include "common/types.h"

namespace Common {

// The set bits of a 32-bit word, counted branch-free: the build targets no
// population-count instruction, and std::popcount there is a library call
// that costs more than this on the per-draw paths that use it.
constexpr u32 CountOnes(u32 value) {
    value = value - ((value >> 1) & 0x55555555u);
    value = (value & 0x33333333u) + ((value >> 2) & 0x33333333u);
    value = (value + (value >> 4)) & 0x0F0F0F0Fu;
    return (value * 0x01010101u) >> 24;
}

static_assert(CountOnes(0) == 0 && CountOnes(1) == 1 && CountOnes(0xFFu) == 8 &&
              CountOnes(0x80000001u) == 2 && CountOnes(~0u) == 32);

} // namespace Common
