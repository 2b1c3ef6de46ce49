/*
 * These tests compare the small-float and normalised-integer conversions with values worked out
 * separately. The float formats are run through all of their codes, against an ldexp reference or
 * the compiler's own _Float16 conversion. Results are mostly compared as bits, since float
 * equality rejects equal NaNs and cannot tell the two zeros apart.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "common/number_utils.h"

namespace {

// Independent of the code under test: ldexp of the formats' definitions.
float SmallFloatReference(unsigned exponent, unsigned mantissa, int mantissa_bits) {
    // Exponent zero means a denormal with no implied one: code 1 with 6 mantissa bits is 1 *
    // 2^(-14 - 6) = 2^-20.
    if (exponent == 0) return std::ldexp(static_cast<float>(mantissa), -14 - mantissa_bits);
    // Other exponents add the implied one and remove a bias of 15. Code 0x3C0 has exponent 15 and
    // mantissa 0, so it gives 1.0 * 2^0 = 1.
    return std::ldexp(1.0f + std::ldexp(static_cast<float>(mantissa), -mantissa_bits),
                      static_cast<int>(exponent) - 15);
}

TEST(NumberUtils, EveryUf11AndUf10Code) {
    for (unsigned code = 0; code < 2048; ++code) {
        const unsigned e = code >> 6, m = code & 0x3F;
        const u32 bits = std::bit_cast<u32>(NumberUtils::Uf11ToF32(static_cast<u16>(code)));
        if (e == 31) {
            // Exponent 31 is infinity for mantissa 0 and NaN otherwise. The mantissa is expected
            // unshifted in the low bits, so 0x7C1 becomes 0x7F800001.
            ASSERT_EQ(bits, 0x7F800000u | m) << code;
        } else {
            ASSERT_EQ(bits, std::bit_cast<u32>(SmallFloatReference(e, m, 6))) << code;
        }
    }
    for (unsigned code = 0; code < 1024; ++code) {
        const unsigned e = code >> 5, m = code & 0x1F;
        const u32 bits = std::bit_cast<u32>(NumberUtils::Uf10ToF32(static_cast<u16>(code)));
        if (e == 31) {
            ASSERT_EQ(bits, 0x7F800000u | m) << code;
        } else {
            ASSERT_EQ(bits, std::bit_cast<u32>(SmallFloatReference(e, m, 5))) << code;
        }
    }
    EXPECT_EQ(NumberUtils::Uf11ToF32(0x3C0), 1.0f);
    EXPECT_EQ(NumberUtils::Uf11ToF32(0x001), std::ldexp(1.0f, -20));
    EXPECT_TRUE(std::isinf(NumberUtils::Uf11ToF32(0x7C0)));
    EXPECT_TRUE(std::isnan(NumberUtils::Uf11ToF32(0x7C1)));
    EXPECT_EQ(NumberUtils::Uf10ToF32(0x1E0), 1.0f);
    EXPECT_TRUE(std::isinf(NumberUtils::Uf10ToF32(0x3E0)));
}

TEST(NumberUtils, EveryHalfAgainstTheCompilersConversion) {
    for (unsigned code = 0; code < 65536; ++code) {
        const u32 bits = std::bit_cast<u32>(NumberUtils::Uf16ToF32(static_cast<u16>(code)));
        const unsigned e = (code >> 10) & 0x1F, m = code & 0x3FF;
        // NaNs skip the compiler comparison and use a computed value: 0x7C01 must become
        // 0x7F802000, its mantissa moved up by 13 bits.
        if (e == 31 && m != 0) {
            // The hardware quiets signalling NaNs; the payload must survive.
            ASSERT_EQ(bits, ((code & 0x8000u) << 16) | 0x7F800000u | (m << 13)) << code;
            continue;
        }
        const auto half = std::bit_cast<_Float16>(static_cast<u16>(code));
        ASSERT_EQ(bits, std::bit_cast<u32>(static_cast<float>(half))) << code;
    }
    EXPECT_EQ(NumberUtils::Uf16ToF32(0x3C00), 1.0f);
    // Comparing bits matters here, because -0.0f == 0.0f would hide a lost sign.
    EXPECT_EQ(std::bit_cast<u32>(NumberUtils::Uf16ToF32(0x8000)), 0x80000000u);
    EXPECT_TRUE(std::isinf(NumberUtils::Uf16ToF32(0x7C00)));
}

TEST(NumberUtils, NormalisedIntegers) {
    using namespace NumberUtils;
    EXPECT_EQ(U8ToUnorm(255), 1.0f);
    EXPECT_EQ(U8ToUnorm(0), 0.0f);
    EXPECT_EQ(S8ToSnorm(127), 1.0f);
    EXPECT_EQ(S8ToSnorm(-127), -1.0f);
    // The lowest code is not clamped to -1: -128 / 127 is about -1.00787.
    EXPECT_NEAR(S8ToSnorm(-128), -1.00787f, 1e-5);
    EXPECT_EQ(U16ToUnorm(65535), 1.0f);
    EXPECT_EQ(S16ToSnorm(32767), 1.0f);
    EXPECT_EQ(U10ToUnorm(1023), 1.0f);
    EXPECT_EQ(S10ToSnorm(511), 1.0f);
    EXPECT_EQ(U2ToUnorm(3), 1.0f);
    EXPECT_EQ(S2ToSnorm(-1), -1.0f);
    EXPECT_EQ(U4ToUnorm(15), 1.0f);
    EXPECT_FLOAT_EQ(S4ToSnorm(15), 15.0f / 7.0f); // not sign-extended by the callee
    EXPECT_EQ(S4ToSnorm(7), 1.0f);
    EXPECT_EQ(U5ToUnorm(31), 1.0f);
    EXPECT_EQ(S5ToSnorm(15), 1.0f);
    EXPECT_EQ(U6ToUnorm(63), 1.0f);
    EXPECT_EQ(S6ToSnorm(31), 1.0f);
    // Multiplication by the rounded reciprocal, bit for bit.
    EXPECT_EQ(std::bit_cast<u32>(U8ToUnorm(1)), 0x3B808081u);
    // Dividing 77 by 255 may round differently in the last bit, so the expectation multiplies by
    // the same rounded reciprocal.
    EXPECT_EQ(U8ToUnorm(77), 77.0f * std::bit_cast<float>(0x3B808081u));
}

} // namespace
