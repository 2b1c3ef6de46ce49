// A scan for the starts where two bytes at fixed offsets both match, a
// vector of starts a step, shared by the pattern searches.
#pragma once

#include <cstdint>
#include <immintrin.h>
#include <type_traits>

namespace pair_scan_detail {

// The starts in [p, p + 32) where the bytes at offsets a and b equal the
// bytes of wa and wb, one bit each.
__attribute__((target("avx2"), always_inline)) inline unsigned
pair_mask_avx2(const uint8_t* p, uint64_t a, const __m256i& wa, uint64_t b, const __m256i& wb) {
    const __m256i ea =
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + a)), wa);
    const __m256i eb =
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + b)), wb);
    return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(ea, eb)));
}

// The first of the 32-start blocks from at on, while 32 starts remain,
// that holds a start where both bytes match; its matches in *found.
__attribute__((target("avx2"))) inline const uint8_t* next_pair_avx2(const uint8_t* at,
                                                                     const uint8_t* end, uint64_t a,
                                                                     uint8_t va, uint64_t b,
                                                                     uint8_t vb, unsigned* found) {
    const __m256i wa = _mm256_set1_epi8(static_cast<char>(va));
    const __m256i wb = _mm256_set1_epi8(static_cast<char>(vb));
    for (; end - at >= 64; at += 64) {
        const unsigned low = pair_mask_avx2(at, a, wa, b, wb);
        const unsigned high = pair_mask_avx2(at + 32, a, wa, b, wb);
        if (low | high) {
            *found = low ? low : high;
            return low ? at : at + 32;
        }
    }
    for (; end - at >= 32; at += 32) {
        if (const unsigned m = pair_mask_avx2(at, a, wa, b, wb)) {
            *found = m;
            return at;
        }
    }
    *found = 0;
    return at;
}

} // namespace pair_scan_detail

// Calls hit with every start in [begin, end) where the bytes at offsets a
// and b equal va and vb, in ascending order, so that a byte common in code
// costs no more than one that is rare. A hit that returns bool ends the
// scan by returning false. Reads stay below end + max(a, b): the caller's
// end leaves the pattern's length.
template <typename Hit>
void scan_pair(const uint8_t* begin, const uint8_t* end, uint64_t a, uint8_t va, uint64_t b,
               uint8_t vb, Hit hit) {
    const auto go_on = [&hit](const uint8_t* at) {
        if constexpr (std::is_same_v<decltype(hit(at)), bool>) {
            return hit(at);
        } else {
            hit(at);
            return true;
        }
    };
    static const bool avx2 = __builtin_cpu_supports("avx2");
    const uint8_t* at = begin;
    if (avx2) {
        for (;;) {
            unsigned m;
            at = pair_scan_detail::next_pair_avx2(at, end, a, va, b, vb, &m);
            if (!m) break;
            for (; m; m &= m - 1)
                if (!go_on(at + __builtin_ctz(m))) return;
            at += 32;
        }
    }
    const __m128i wa = _mm_set1_epi8(static_cast<char>(va));
    const __m128i wb = _mm_set1_epi8(static_cast<char>(vb));
    for (; end - at >= 16; at += 16) {
        const __m128i ea =
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + a)), wa);
        const __m128i eb =
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + b)), wb);
        for (unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(ea, eb))); m;
             m &= m - 1)
            if (!go_on(at + __builtin_ctz(m))) return;
    }
    for (; at < end; ++at)
        if (at[a] == va && at[b] == vb && !go_on(at)) return;
}
