// Equality of short byte ranges compared in line.
#pragma once

#include <cstddef>
#include <cstring>

#include <emmintrin.h>

#include "common/types.h"

namespace Common {

// Whether two byte ranges are equal, compared in line 16 bytes at a time:
// for ranges of a few dozen bytes a library call costs more than the
// compare. A range of 16 or more ends with a block that may overlap
// the one before it.
[[gnu::always_inline]] inline bool SameBytes(const void* a, const void* b, std::size_t size) {
    const u8* const x = static_cast<const u8*>(a);
    const u8* const y = static_cast<const u8*>(b);
    if (size >= 16) {
        __m128i differ = _mm_setzero_si128();
#pragma GCC unroll 16
        for (std::size_t at = 0; at + 16 <= size; at += 16) {
            differ = _mm_or_si128(
                differ, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + at)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + at))));
        }
        const std::size_t last = size - 16;
        differ = _mm_or_si128(
            differ, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + last)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + last))));
        return _mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) == 0xFFFF;
    }
    u64 differ = 0;
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        u64 p;
        u64 q;
        std::memcpy(&p, x + at, 8);
        std::memcpy(&q, y + at, 8);
        differ |= p ^ q;
    }
    for (; at < size; ++at) {
        differ |= x[at] ^ y[at];
    }
    return differ == 0;
}

} // namespace Common
