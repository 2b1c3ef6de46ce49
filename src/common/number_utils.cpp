/*
 * Turns packed unsigned small floats, half floats and normalised integers into 32-bit floats. The
 * 10-bit and 11-bit formats are computed arithmetically from their exponent and mantissa, halves
 * go through three tables built at compile time, and normalised integers are multiplied by a
 * constant. Nothing here changes state, so the functions can be called from several threads at
 * once.
 */
#include "common/number_utils.h"

#include <array>
#include <bit>

namespace NumberUtils {

namespace {

// 2^(e - 15) for a 5-bit exponent, exactly.
f32 PowerOfExponent(u32 exponent) {
    // Both branches use powers of two, so the result is exact: 16 gives 1 << 1 = 2, and 14 gives 1
    // / (0x8000 >> 14) = 0.5. The split keeps both shift counts from going negative.
    return exponent > 14 ? static_cast<f32>(1u << (exponent - 15))
                         : 1.0f / static_cast<f32>(0x8000u >> exponent);
}

f32 SmallFloat(u32 exponent, u32 mantissa, u32 mantissa_bits) {
    // All exponent bits set: a zero mantissa gives infinity, any other a NaN that keeps the
    // mantissa in its low bits.
    if (exponent == 31) return std::bit_cast<f32>(0x7F800000u | mantissa);
    const f32 scale = static_cast<f32>(1u << mantissa_bits);
    if (exponent == 0) {
        // m / 2^mantissa_bits * 2^-14
        return mantissa == 0 ? 0.0f : static_cast<f32>(mantissa) / scale / 16384.0f;
    }
    // Exponent 16 with a 6-bit mantissa of 32 gives (1 + 32/64) * 2 = 3.
    return (1.0f + static_cast<f32>(mantissa) / scale) * PowerOfExponent(exponent);
}

// Half to single by tables: the mantissa table covers the 2048 combinations
// of the leading exponent flag and the mantissa, the exponent table the 64
// sign-and-exponent codes, the offset table picks the subnormal half.
struct HalfTables {
    std::array<u32, 2048> mantissa;
    std::array<u32, 64> exponent;
    std::array<u16, 64> offset;
};

// Shifts the mantissa up until its leading one reaches bit 23, lowering the exponent by one for
// each step; the subtraction wraps, and the later addition brings it back. For 1 that takes ten
// shifts and gives 0x33800000, which is 2^-24. Zero would loop forever, so the table starts at 1.
constexpr u32 NormaliseSubnormal(u32 i) {
    u32 m = i << 13;
    u32 e = 0;
    while ((m & 0x00800000u) == 0) {
        e -= 0x00800000u;
        m <<= 1;
    }
    m &= ~0x00800000u;
    e += 0x38800000u;
    return m | e;
}

constexpr HalfTables MakeHalfTables() {
    HalfTables t{};
    t.mantissa[0] = 0;
    for (u32 i = 1; i < 1024; ++i)
        t.mantissa[i] = NormaliseSubnormal(i);
    for (u32 i = 1024; i < 2048; ++i)
        t.mantissa[i] = 0x38000000u + ((i - 1024) << 13);
    t.exponent[0] = 0;
    for (u32 i = 1; i < 31; ++i)
        t.exponent[i] = i << 23;
    t.exponent[31] = 0x47800000u;
    t.exponent[32] = 0x80000000u;
    for (u32 i = 33; i < 63; ++i)
        t.exponent[i] = 0x80000000u + ((i - 32) << 23);
    t.exponent[63] = 0xC7800000u;
    for (u32 i = 0; i < 64; ++i)
        t.offset[i] = 1024;
    t.offset[0] = 0;
    t.offset[32] = 0;
    return t;
}

constexpr HalfTables half_tables = MakeHalfTables();

} // namespace

f32 Uf11ToF32(u16 value) {
    return SmallFloat((value >> 6) & 0x1F, value & 0x3F, 6);
}

f32 Uf10ToF32(u16 value) {
    return SmallFloat((value >> 5) & 0x1F, value & 0x1F, 5);
}

f32 Uf16ToF32(u16 value) {
    const u32 top = value >> 10;
    // The parts add up without a branch: 0x3C00 has top 15, so 0x38000000 + 0x07800000 =
    // 0x3F800000, which is 1.0.
    const u32 bits =
        half_tables.mantissa[half_tables.offset[top] + (value & 0x3FF)] + half_tables.exponent[top];
    return std::bit_cast<f32>(bits);
}

// The constant is the bit pattern of the scale factor, which fixes it to the last bit.
#define ZARN_NORM(name, type, constant)                                                            \
    f32 name(type value) {                                                                         \
        return static_cast<f32>(value) * std::bit_cast<f32>(u32{constant});                        \
    }

ZARN_NORM(U2ToUnorm, u8, 0x3EAAAAAB)
ZARN_NORM(U4ToUnorm, u8, 0x3D888889)
ZARN_NORM(S4ToSnorm, s8, 0x3E124925)
ZARN_NORM(U5ToUnorm, u8, 0x3D042108)
ZARN_NORM(S5ToSnorm, s8, 0x3D888889)
ZARN_NORM(U6ToUnorm, u8, 0x3C820821)
ZARN_NORM(S6ToSnorm, s8, 0x3D042108)
ZARN_NORM(U8ToUnorm, u8, 0x3B808081)
ZARN_NORM(S8ToSnorm, s8, 0x3C010204)
ZARN_NORM(U10ToUnorm, u16, 0x3A802008)
ZARN_NORM(S10ToSnorm, s16, 0x3B004020)
ZARN_NORM(U16ToUnorm, u16, 0x37800080)
ZARN_NORM(S16ToSnorm, s16, 0x38000100)
#undef ZARN_NORM

f32 S2ToSnorm(s8 value) {
    // The largest positive 2-bit signed code is 1, so no scaling is needed; -2 comes out as -2.0.
    return static_cast<f32>(value);
}

} // namespace NumberUtils
