/*
 * Computes SHA-1 in steps: init sets the chaining state, update gathers input into a 64-byte block
 * and runs the block function whenever it fills, and final pads, appends the bit length and writes
 * the digest big-endian. The block function is chosen through a cached CPU test between plain C++
 * and the SHA instructions; both add the block's result to the same five host-order words. The
 * context belongs to the caller and needs init again after final before it can hash another
 * message.
 */
#include "runtime/sha1.h"

#include <cpuid.h>
#include <immintrin.h>

#include <cstring>

namespace {

// n must lie in 1 to 31, since at 0 the right shift would be by 32, which is undefined; the
// callers pass 1, 5 and 30.
uint32_t rol(uint32_t v, int n) {
    return (v << n) | (v >> (32 - n));
}

// The SHA extensions with the SSSE3 byte shuffle and the SSE4.1 lane
// extract the block function needs besides them.
bool cpu_has_sha() {
    unsigned a, b, c, d;
    // __get_cpuid returns 0 when the CPU lacks the leaf, and the registers are not looked at then.
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSSE3) || !(c & bit_SSE4_1)) return false;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return (b & bit_SHA) != 0;
}

} // namespace

void sha1_compress_portable(uint32_t h[5], const uint8_t* p) {
    uint32_t w[80];
    // The first 16 words are assembled byte by byte, so the block is read big-endian on any host
    // and p needs no alignment.
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 |
               uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3];
    // For example, w[16] is w[13] ^ w[8] ^ w[2] ^ w[0], rotated left by 1.
    for (int i = 16; i < 80; ++i)
        w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        // t must be formed before the shift below, because it needs the old values of a to e.
        uint32_t t = rol(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

// Twenty groups of four rounds. Group g's message words come from the four
// groups before it; its e from the state before the group before it.
__attribute__((target("sha,ssse3,sse4.1"))) void sha1_compress_hardware(uint32_t h[5],
                                                                        const uint8_t* p) {
    // Reverses all 16 bytes: each word becomes host order and the earliest word lands in the top
    // lane, where the SHA instructions expect it.
    const __m128i swap = _mm_set_epi64x(0x0001020304050607ll, 0x08090a0b0c0d0e0fll);
    // 0x1B reverses the four lanes, putting a on top; the same shuffle undoes this before the
    // store.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
    const __m128i abcd_in = abcd;
    const __m128i e_in = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
    __m128i m[4];
    for (int i = 0; i < 4; ++i)
        m[i] =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), swap);
    __m128i before = abcd; // the state before the previous group
    // Group 0 stands outside the macro because its e is h[4] itself, while later groups derive e
    // from an earlier a rotated by 30.
    abcd = _mm_sha1rnds4_epu32(abcd, _mm_add_epi32(e_in, m[0]), 0);
// m is a ring of four: group 5 overwrites m[1] using the words of groups 1 to 4. e must be taken
// from before ahead of before being replaced. (g) / 5 selects the round function and constant, so
// groups 0 to 4 cover rounds 0 to 19; it has to be a compile-time constant, hence one line per
// group.
#define ZARN_SHA1_GROUP(g)                                                                         \
    do {                                                                                           \
        if ((g) >= 4)                                                                              \
            m[(g) % 4] = _mm_sha1msg2_epu32(                                                       \
                _mm_xor_si128(_mm_sha1msg1_epu32(m[(g) % 4], m[((g) + 1) % 4]), m[((g) + 2) % 4]), \
                m[((g) + 3) % 4]);                                                                 \
        const __m128i e = _mm_sha1nexte_epu32(before, m[(g) % 4]);                                 \
        before = abcd;                                                                             \
        abcd = _mm_sha1rnds4_epu32(abcd, e, (g) / 5);                                              \
    } while (0)
    ZARN_SHA1_GROUP(1);
    ZARN_SHA1_GROUP(2);
    ZARN_SHA1_GROUP(3);
    ZARN_SHA1_GROUP(4);
    ZARN_SHA1_GROUP(5);
    ZARN_SHA1_GROUP(6);
    ZARN_SHA1_GROUP(7);
    ZARN_SHA1_GROUP(8);
    ZARN_SHA1_GROUP(9);
    ZARN_SHA1_GROUP(10);
    ZARN_SHA1_GROUP(11);
    ZARN_SHA1_GROUP(12);
    ZARN_SHA1_GROUP(13);
    ZARN_SHA1_GROUP(14);
    ZARN_SHA1_GROUP(15);
    ZARN_SHA1_GROUP(16);
    ZARN_SHA1_GROUP(17);
    ZARN_SHA1_GROUP(18);
    ZARN_SHA1_GROUP(19);
#undef ZARN_SHA1_GROUP
    // before holds the state after round 75; its a rotated by 30 is the e after round 79, and the
    // same instruction adds the incoming h[4].
    const __m128i e = _mm_sha1nexte_epu32(before, e_in);
    abcd = _mm_shuffle_epi32(_mm_add_epi32(abcd, abcd_in), 0x1B);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), abcd);
    h[4] = static_cast<uint32_t>(_mm_extract_epi32(e, 3));
}

bool sha1_hardware_available() {
    // Initialised once, on the first call, even when several threads arrive together.
    static const bool available = cpu_has_sha();
    return available;
}

namespace {

void compress(uint32_t h[5], const uint8_t* p) {
    if (sha1_hardware_available())
        sha1_compress_hardware(h, p);
    else
        sha1_compress_portable(h, p);
}

} // namespace

void sha1_init(sha1_ctx* ctx) {
    static const uint32_t iv[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    memcpy(ctx->h, iv, sizeof iv);
    ctx->length = 0;
    ctx->used = 0;
}

void sha1_update(sha1_ctx* ctx, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    ctx->length += size;
    while (size) {
        // With 60 bytes held and 10 given, the first pass takes 4 and compresses, the second keeps
        // 6. used is below 64 on return, which sha1_final needs for its 0x80 byte.
        size_t take = 64 - ctx->used;
        if (take > size) take = size;
        memcpy(ctx->block + ctx->used, p, take);
        ctx->used += take;
        p += take;
        size -= take;
        if (ctx->used == 64) {
            compress(ctx->h, ctx->block);
            ctx->used = 0;
        }
    }
}

void sha1_final(sha1_ctx* ctx, uint8_t digest[20]) {
    const uint64_t bits = ctx->length * 8;
    ctx->block[ctx->used++] = 0x80;
    // The length takes the last 8 bytes. A 55-byte message has used at 56 here and fits; a 56-byte
    // one has 57 and needs a second block.
    if (ctx->used > 56) {
        memset(ctx->block + ctx->used, 0, 64 - ctx->used);
        compress(ctx->h, ctx->block);
        ctx->used = 0;
    }
    memset(ctx->block + ctx->used, 0, 56 - ctx->used);
    for (int i = 0; i < 8; ++i)
        ctx->block[56 + i] = uint8_t(bits >> (56 - 8 * i));
    compress(ctx->h, ctx->block);
    ctx->used = 0;
    for (int i = 0; i < 5; ++i) {
        digest[4 * i] = uint8_t(ctx->h[i] >> 24);
        digest[4 * i + 1] = uint8_t(ctx->h[i] >> 16);
        digest[4 * i + 2] = uint8_t(ctx->h[i] >> 8);
        digest[4 * i + 3] = uint8_t(ctx->h[i]);
    }
}
