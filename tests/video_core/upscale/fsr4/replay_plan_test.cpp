// The replay's fixed arithmetic: variants, size limits, dispatch sizes, the
// constant blocks and the tensor sizes.
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "video_core/upscale/fsr4/fsr411_plan.h"
#include "video_core/upscale/fsr4/fsr411_upscaler.h"

namespace Fsr411 {
namespace {

// Pins the arithmetic of the replay to fixed numbers, calling the planning functions directly and
// comparing results. Pass finds a shader pass in kPasses by name, so dispatch cases can be written
// as text; an unknown name fails the test but still returns the first pass, since the reference
// must bind to something. The constant-block and tensor tests fill byte arrays and read them back
// word by word through U32 and F32. SampleFrame supplies the frame for the block test, which
// copies it and changes fields for the edge cases.
const PassInfo& Pass(const char* name) {
    for (const PassInfo& pass : kPasses) {
        if (std::strcmp(pass.name, name) == 0) {
            return pass;
        }
    }
    ADD_FAILURE() << "no pass " << name;
    return kPasses[0];
}

// The index counts 32-bit words, so word 14 reads bytes 56 to 59; the caller keeps it below N / 4.
// memcpy avoids the alignment and aliasing rules that a pointer cast would break.
template <std::size_t N> std::uint32_t U32(const std::uint8_t (&bytes)[N], std::size_t word) {
    std::uint32_t value;
    std::memcpy(&value, bytes + word * 4, 4);
    return value;
}
template <std::size_t N> float F32(const std::uint8_t (&bytes)[N], std::size_t word) {
    float value;
    std::memcpy(&value, bytes + word * 4, 4);
    return value;
}

TEST(ReplayPlan, VariantsAndSupportedSizes) {
    // The 1080 tier holds up to 1920 wide and 1080 high; one pixel more on either side moves to
    // the 2160 tier. The flag only picks the _m0 or _m1 suffix.
    EXPECT_EQ(VariantName(1920, 1080, false), "t1080_m0");
    EXPECT_EQ(VariantName(1921, 1080, false), "t2160_m0");
    EXPECT_EQ(VariantName(1920, 1081, true), "t2160_m1");
    EXPECT_EQ(VariantName(1280, 720, true), "t1080_m1");
    EXPECT_TRUE(LargeTier("t2160_m1"));
    EXPECT_FALSE(LargeTier("t1080_m0"));

    struct Case {
        std::uint32_t W, H, w, h;
        bool supported;
    };
    // The refused rows pass a limit on one side at a time: output over 3840 or 2160, render larger
    // than output, or a zero width. Render equal to output is accepted, down to 1 x 1.
    const Case cases[] = {
        {3840, 2160, 3840, 2160, true},  {3841, 2160, 1920, 1080, false},
        {3840, 2161, 1920, 1080, false}, {1920, 1080, 1921, 1080, false},
        {1920, 1080, 1920, 1081, false}, {0, 1080, 0, 540, false},
        {1920, 1080, 0, 540, false},     {1, 1, 1, 1, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SizeSupported(c.W, c.H, c.w, c.h), c.supported)
            << c.w << "x" << c.h << " -> " << c.W << "x" << c.H;
    }
}

TEST(ReplayPlan, DispatchSizesFollowTheOutputRenderSizeAndGroupWidth) {
    struct Case {
        const char* pass;
        std::uint32_t W, H, w, h;
        bool large;
        std::uint32_t group_width;
        Dispatch expected;
    };
    // Counts round up so that a partly filled group still runs: prepass covers 1080 rows in groups
    // of 16 as 68, not 67.5. The 3004 columns of pass0_post are 2 * 540 + 962 + 962, which at 64
    // per group is 46.9, so 47.
    const Case cases[] = {
        {"pass1", 1920, 1080, 960, 540, false, 64, {15, 540, 1}},
        {"postpass", 1920, 1080, 960, 540, false, 8, {60, 34, 1}},
        {"prepass", 1920, 1080, 960, 540, false, 16, {120, 68, 1}},
        {"rcas", 1920, 1080, 960, 540, false, 16, {120, 68, 1}},
        {"spd", 1920, 1080, 960, 540, false, 64, {15, 9, 1}},
        // Level 3: 1920 >> 3 = 240 columns in groups of 64.
        {"pass6", 1920, 1080, 960, 540, false, 64, {4, 135, 1}},
        // Output padded to 1928 x 1080 before the shift.
        {"pass1", 1921, 1080, 960, 540, true, 64, {16, 540, 1}},
        // sh 540, k 1, a 962, b 962: 3004 columns of the group width.
        {"pass0_post", 1920, 1080, 960, 540, false, 64, {47, 1, 1}},
        {"pass0_post", 1920, 1080, 960, 540, false, 1, {3004, 1, 1}},
        // A smaller output leaves k at its cap of 5: sh 360, a 646.
        {"pass0_post", 1280, 720, 640, 360, false, 64, {54, 1, 1}},
        // The 2160 tier's maximum: sh 1080, k 1, a 1922.
        {"pass0_post", 3840, 2160, 1920, 1080, true, 64, {94, 1, 1}},
    };
    for (const Case& c : cases) {
        const Dispatch d = PassDispatch(Pass(c.pass), c.W, c.H, c.w, c.h, c.large, c.group_width);
        EXPECT_EQ(d.x, c.expected.x) << c.pass << " " << c.W << "x" << c.H;
        EXPECT_EQ(d.y, c.expected.y) << c.pass << " " << c.W << "x" << c.H;
        EXPECT_EQ(d.z, 1u) << c.pass;
    }
}

TEST(ReplayPlan, HalfPrecisionRoundsToNearestEvenWithoutSubnormals) {
    struct Case {
        float value;
        std::uint16_t half;
    };
    // 1 + 1/2048 lies halfway between 0x3C00 and 0x3C01 and goes to the even 0x3C00; 1 + 3/2048
    // ties up to 0x3C02. 2^-14 is the smallest normal half, and 2^-15 becomes zero although a
    // subnormal could hold it. The sign survives, so -1e-8 gives 0x8000.
    const Case cases[] = {
        {1.0f, 0x3C00},
        {0.25f, 0x3400},
        {-2.0f, 0xC000},
        {65504.0f, 0x7BFF},
        // Halfway between 65504 and the next step: ties to even is infinity.
        {65520.0f, 0x7C00},
        {1e6f, 0x7C00},
        {1.0f + 1.0f / 2048.0f, 0x3C00},
        {1.0f + 3.0f / 2048.0f, 0x3C02},
        {std::ldexp(1.0f, -14), 0x0400},
        {std::ldexp(1.0f, -15), 0x0000},
        {-1e-8f, 0x8000},
        {std::numeric_limits<float>::infinity(), 0x7C00},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FloatToHalf(c.value), c.half) << c.value;
    }
    // The payload is left open but must not be zero, because a full exponent with an empty
    // mantissa means infinity.
    const std::uint16_t nan = FloatToHalf(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(nan & 0x7C00, 0x7C00);
    EXPECT_NE(nan & 0x3FF, 0);
}

// The x and y values of each pair differ, so swapped fields would show. The zero pre-exposure
// exercises the fallback to 1 in the model block.
Frame SampleFrame() {
    Frame frame;
    frame.output_width = 1920;
    frame.output_height = 1080;
    frame.render_width = 960;
    frame.render_height = 540;
    frame.jitter[0] = 0.25f;
    frame.jitter[1] = -0.5f;
    frame.motion_scale[0] = 2.0f;
    frame.motion_scale[1] = 4.0f;
    frame.pre_exposure = 0.0f;
    frame.sharpness = 0.5f;
    frame.sharpen = true;
    frame.reset = true;
    return frame;
}

TEST(ReplayPlan, ConstantBlocksHoldTheFrameInTheirOrder) {
    const Frame frame = SampleFrame();
    std::uint8_t model[kModelConstantsBytes];
    ModelConstants(frame, 0.75f, model);
    const float floats[] = {1.0f / 1920, 1.0f / 1080, 2.0f,       2.0f, 0.5f, 0.5f, 0.25f,
                            -0.5f,       2.0f / 960,  4.0f / 540, 1920, 1080, 1920, 1080};
    for (std::size_t i = 0; i < std::size(floats); ++i) {
        EXPECT_FLOAT_EQ(F32(model, i), floats[i]) << "word " << i;
    }
    // Words 14 to 20 are integers. The output size, already present as floats in words 10 to 13,
    // comes again at 16 and 17, so the element types are tested as well as the order.
    const std::uint32_t words[] = {0, 0, 1920, 1080, 1, 960, 540};
    for (std::size_t i = 0; i < std::size(words); ++i) {
        EXPECT_EQ(U32(model, 14 + i), words[i]) << "word " << 14 + i;
    }
    // No pre-exposure counts as 1.
    EXPECT_EQ(F32(model, 21), 1.0f);
    EXPECT_EQ(F32(model, 22), 0.75f);
    EXPECT_EQ(U32(model, 23), 1u);
    EXPECT_EQ(F32(model, 24), 0.5f);
    EXPECT_EQ(U32(model, 25), 0u);

    std::uint8_t exposure[kAutoExposureConstantsBytes];
    AutoExposureConstants(frame, exposure);
    // Word 0 is the whole part of log2 of the larger render side: 960 lies between 512 and 1024,
    // so 9. Word 1 is the group total, 15 * 9, matching the counts the spd dispatch case expects
    // for this render size.
    EXPECT_EQ(U32(exposure, 0), 9u);
    EXPECT_EQ(U32(exposure, 1), 15u * 9u);
    EXPECT_EQ(U32(exposure, 2) | U32(exposure, 3) | U32(exposure, 7), 0u);
    EXPECT_FLOAT_EQ(F32(exposure, 4), 1.0f / 960);
    EXPECT_FLOAT_EQ(F32(exposure, 5), 1.0f / 540);
    Frame tiny = frame;
    tiny.render_width = tiny.render_height = 1;
    AutoExposureConstants(tiny, exposure);
    EXPECT_EQ(U32(exposure, 0), 0u);
    // log2 of 65536 is 16, but the level count stops at 12.
    tiny.render_width = 65536;
    AutoExposureConstants(tiny, exposure);
    EXPECT_EQ(U32(exposure, 0), 12u);

    struct Sharpness {
        float sharpness, strength;
        std::uint32_t halves;
    };
    // Strength is the sharpness held within 0.25 and 1, with NaN ending at the lower limit. The
    // second word packs that strength twice as a half float: 0.5 is 0x3800, hence 0x38003800.
    const Sharpness sharpnesses[] = {
        {0.5f, 0.5f, 0x38003800},   {1.0f, 1.0f, 0x3C003C00},
        {0.0f, 0.25f, 0x34003400},  {7.0f, 1.0f, 0x3C003C00},
        {-1.0f, 0.25f, 0x34003400}, {std::numeric_limits<float>::quiet_NaN(), 0.25f, 0x34003400}};
    for (const Sharpness& s : sharpnesses) {
        Frame f = frame;
        f.sharpness = s.sharpness;
        f.pre_exposure = 3.0f;
        std::uint8_t block[kSharpeningConstantsBytes];
        SharpeningConstants(f, block);
        EXPECT_FLOAT_EQ(F32(block, 0), s.strength) << s.sharpness;
        EXPECT_EQ(U32(block, 1), s.halves) << s.sharpness;
        EXPECT_EQ(F32(block, 4), 3.0f);
    }
}

TEST(ReplayPlan, TensorSizesArePaddedOutputSizesShiftedByTheTable) {
    std::uint8_t sizes[kTensorSizesBytes];
    TensorSizes(1920, 1080, sizes);
    // An entry takes four words, the last two zero, so entry k starts at word k * 4. 1920 x 1080
    // shifted by 3 gives 240 x 135.
    const std::uint32_t expected[][2] = {{960, 540}, {1920, 1080}, {960, 540}, {960, 540},
                                         {480, 270}, {480, 270},   {480, 270}, {240, 135}};
    for (std::size_t k = 0; k < std::size(expected); ++k) {
        EXPECT_EQ(U32(sizes, k * 4), expected[k][0]) << k;
        EXPECT_EQ(U32(sizes, k * 4 + 1), expected[k][1]) << k;
        EXPECT_EQ(U32(sizes, k * 4 + 2) | U32(sizes, k * 4 + 3), 0u) << k;
    }
    EXPECT_EQ(U32(sizes, 16 * 4), 1920u);
    EXPECT_EQ(U32(sizes, 17 * 4), 0u);
    // Both sides round up to a multiple of 8: 1913 to 1920 and 1077 to 1080. Words 4 and 5 are
    // entry 1, which has no shift and so shows the padded size itself.
    TensorSizes(1913, 1077, sizes);
    EXPECT_EQ(U32(sizes, 4), 1920u);
    EXPECT_EQ(U32(sizes, 5), 1080u);
}

} // namespace
} // namespace Fsr411
