// Zeroing of records of a few hundred bytes in line.
#pragma once

#include <cstddef>
#include <cstring>

#include <emmintrin.h>

#include "common/types.h"

namespace Common {

// Zeroes a byte range of constant size in 16-byte stores: for a record of a
// few hundred bytes the compiler picks `rep stos`, whose start-up costs more
// than the whole fill. A range of 16 or more ends with a block that may
// overlap the one before it.
[[gnu::always_inline]] inline void ZeroBytes(void* target, std::size_t size) {
    u8* const at = static_cast<u8*>(target);
    if (size >= 16) {
        const __m128i zero = _mm_setzero_si128();
#pragma GCC unroll 32
        for (std::size_t offset = 0; offset + 16 <= size; offset += 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at + offset), zero);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + size - 16), zero);
        return;
    }
    std::memset(at, 0, size);
}

} // namespace Common
