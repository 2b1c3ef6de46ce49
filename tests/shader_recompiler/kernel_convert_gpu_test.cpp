// Float-to-integer conversions and the packing to halves on the device, by
// value against the hardware's rules computed here: the integer
// conversions saturate to their range and give 0 for NaN, and
// v_cvt_pkrtz_f16_f32 rounds toward zero.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "kernel_runner.h"

namespace {

using namespace KernelTest;

constexpr u64 In = 0x10000;
constexpr u64 Out = 0x20000;
constexpr u32 Format32 = 4;

// The range checks come before the cast because C++ leaves a float-to-integer cast undefined when
// the truncated value does not fit. Values between -1 and 0 may reach the cast, since they
// truncate to 0. Taking f64 keeps each f32 input and the limit 4294967296.0 exact, so
// 4294967040.0f, the largest f32 below it, still converts normally.
u32 ToU32(f64 x) {
    if (std::isnan(x) || x <= -1.0) return 0;
    if (x >= 4294967296.0) return 0xFFFFFFFF;
    return static_cast<u32>(x);
}

// Returns the signed result as its bit pattern, so it can be compared with the dwords read back:
// -1.5 gives -1, which is 0xFFFFFFFF.
u32 ToI32(f64 x) {
    if (std::isnan(x)) return 0;
    if (x >= 2147483648.0) return 0x7FFFFFFF;
    if (x <= -2147483648.0) return 0x80000000;
    return static_cast<u32>(static_cast<s32>(x));
}

// The half nearest a toward zero: overflow gives the largest finite half.
u32 HalfTowardZero(f32 a) {
    const u32 x = std::bit_cast<u32>(a);
    const u32 sign = (x >> 16) & 0x8000;
    const u32 exponent = (x >> 23) & 0xFF;
    const u32 mantissa = x & 0x7FFFFF;
    // Infinity stays infinity; only finite values that are too large become the largest finite
    // half. A NaN gets one fixed pattern here, so the caller must not compare its payload.
    if (exponent == 0xFF) return sign | (mantissa != 0 ? 0x7E00 : 0x7C00);
    // Moves the exponent from the f32 bias of 127 to the half's bias of 15. For 70000 the field is
    // 143, so e is 31 and the result is 0x7BFF, which is 65504.
    const s32 e = static_cast<s32>(exponent) - 127 + 15;
    if (e >= 31) return sign | 0x7BFF;
    // A half denormal has no implied leading one, so that bit is put back before the shift. For
    // 1e-5 e is -2 and the shift by 16 leaves 0xA7. Below -10 nothing would remain, and the early
    // return also keeps the shift count under 32.
    if (e <= 0) return e < -10 ? sign : sign | ((mantissa | 0x800000) >> (14 - e));
    // Dropping the low 13 bits is the rounding toward zero. 1 + 0x1.8p-11 has mantissa 0x1800,
    // which becomes 0, so the result is 0x3C00 where rounding to nearest gives 0x3C01.
    return sign | (static_cast<u32>(e) << 10) | (mantissa >> 13);
}

bool HalfIsNan(u32 half) {
    return (half & 0x7C00) == 0x7C00 && (half & 0x3FF) != 0;
}

TEST(KernelConvert, ConversionsSaturateAndPackRoundsTowardZero) {
    constexpr f32 Nan = std::numeric_limits<f32>::quiet_NaN();
    constexpr f32 Inf = std::numeric_limits<f32>::infinity();
    // Many of these sit on or next to a limit: 2147483520 is the last f32 below 2^31, and
    // -2147483904 the first below -2^31.
    std::vector<f32> a = {
        -1.0f,         5e9f,      Nan,          3e9f,          -3e9f,          Inf,
        -Inf,          1.5f,      -1.5f,        2147483520.0f, 2147483648.0f,  4294967040.0f,
        4294967296.0f, -0.5f,     0.0f,         -0.0f,         -2147483648.0f, -2147483904.0f,
        0.99999994f,   123456.7f, -0.99999994f, 2.5f,          -2.5f,          65519.0f};
    // Halves where the two roundings differ, overflow, denormals and the
    // smallest values.
    std::vector<f32> b = {1.0f + 0x1.8p-11f,
                          -(1.0f + 0x1.8p-11f),
                          65519.0f,
                          70000.0f,
                          -70000.0f,
                          1e-5f,
                          -1e-5f,
                          0x1.8p-24f,
                          3e-8f,
                          Inf,
                          Nan,
                          -0.0f,
                          1.0f / 3.0f,
                          -2.0f / 3.0f,
                          0.1f,
                          65504.0f};
    // Either side of a rounding midpoint, the overflow midpoint, the smallest
    // half denormal and the octave below the smallest normal half, and a NaN
    // whose payload lies only in the bits a half drops.
    for (const u32 bits :
         {0x3F801000u, 0x3F801001u, 0xBF803000u, 0x477FEFFFu, 0xC77FF000u, 0x47800000u, 0x337FFFFFu,
          0xB3800000u, 0x38000000u, 0xB87FE001u, 0x387FFFFFu, 0x38800000u, 0x7F800001u}) {
        b.push_back(std::bit_cast<f32>(bits));
    }
    std::mt19937 rng{11};
    const auto random = [&] {
        u32 bits = rng();
        // No f32 denormals: the device may flush them.
        if ((bits & 0x7F800000) == 0) bits |= 0x00800000;
        return std::bit_cast<f32>(bits);
    };
    // Raw random bits mostly give values that saturate or truncate to 0, so each second entry is a
    // fraction between about -14286 and 14286.
    while (a.size() < 64) {
        a.push_back(a.size() % 2 == 0 ? random()
                                      : (static_cast<f32>(rng() % 200000) - 100000.0f) / 7.0f);
    }
    // Up to 24 bits scaled by 2^-48 to 2^-9 stay below 2^15, from under the smallest half denormal
    // into the normal halves.
    while (b.size() < 64)
        b.push_back(
            std::ldexp(static_cast<f32>(rng() % 0xFFFFFF), static_cast<int>(rng() % 40) - 48));

    FixtureMemory memory;
    std::vector<u32> in(128);
    for (u32 lane = 0; lane < 64; ++lane) {
        in[lane] = std::bit_cast<u32>(a[lane]);
        in[64 + lane] = std::bit_cast<u32>(b[lane]);
    }
    memory.Write(In, in);
    KernelRun run;
    run.kernel = "kernel_convert";
    // Seven columns of 64 dwords, one dword per lane in each.
    const auto out = BufferSharp(memory.At(Out), 0, 7 * 256, SharpDword3(SelectXyzw, 4, Format32));
    const auto input = BufferSharp(memory.At(In), 0, 512, SharpDword3(SelectXyzw, 4, Format32));
    std::copy(out.begin(), out.end(), run.user_data.begin());
    std::copy(input.begin(), input.end(), run.user_data.begin() + 4);
    run.num_user_data = 8;
    const KernelResult result = RunKernel(run);
    ASSERT_EQ(result.refused, "");
    ASSERT_EQ(result.messages, "");
    const std::vector<u32> got = memory.Read(Out, 7 * 64);

    const char* const names[] = {"v_cvt_u32_f32",     "v_cvt_i32_f32",     "v_cvt_i32_f64",
                                 "v_cvt_flr_i32_f32", "v_cvt_rpi_i32_f32", "v_cvt_u32_f64"};
    std::string wrong;
    for (u32 lane = 0; lane < 64; ++lane) {
        const f32 x = a[lane];
        // Same order as names. For -2.5 the plain conversion gives -2, the floor form -3, and the
        // rpi form floor(-2.0) = -2. The f64 rows expect what the f32 ones do, because widening an
        // f32 is exact.
        const u32 expected[] = {
            ToU32(x), ToI32(x), ToI32(x), ToI32(std::floor(x)), ToI32(std::floor(x + 0.5f)),
            ToU32(x)};
        for (u32 i = 0; i < 6; ++i) {
            // Entry 5 is read from column 6, so lane 0 is at dword 384.
            const u32 at = (i < 5 ? i : 6) * 64 + lane; // the pack sits between
            if (got[at] == expected[i]) continue;
            wrong += fmt::format("{} of {} ({:#010x}): {:#010x}, expected {:#010x}\n", names[i], x,
                                 std::bit_cast<u32>(x), got[at], expected[i]);
        }
        const u32 packed = got[5 * 64 + lane];
        const f32 halves[] = {x, b[lane]};
        for (u32 h = 0; h < 2; ++h) {
            const u32 half = (packed >> (16 * h)) & 0xFFFF;
            const u32 want = HalfTowardZero(halves[h]);
            // A NaN passes with any payload; everything else must match bit for bit, so -0.0 and
            // 0.0 differ.
            if (HalfIsNan(want) ? HalfIsNan(half) : half == want) continue;
            wrong += fmt::format("v_cvt_pkrtz_f16_f32 half {} of {} ({:#010x}): {:#06x}, "
                                 "expected {:#06x}\n",
                                 h, halves[h], std::bit_cast<u32>(halves[h]), half, want);
        }
    }
    EXPECT_EQ(wrong, "");
}

} // namespace
