// The upscaler's arithmetic and parsing, without a device.
#include <gtest/gtest.h>

#include <string>

#include "video_core/upscale/temporal_upscaler_math.h"

namespace {

using namespace Vulkan::Upscale;

TEST(UpscalerSizes, RenderSizesAndPhaseCountsOfThePresets) {
    // The phase count follows 8 times the squared width ratio, rounded up. 3840 over 2560 is 1.5,
    // so 8 * 2.25 gives 18. At 2560 wide the render width is cut from 1706.67 to 1706, which lifts
    // the product to about 18.01 and the count to 19.
    const struct {
        Size output;
        double scale;
        Size render;
        u32 phases;
    } cases[] = {
        {{1920, 1080}, 1.0, {1920, 1080}, 8},
        {{3840, 2160}, 1.7, {2258, 1270}, 24},
        {{3840, 2160}, 2.0, {1920, 1080}, 32},
        {{3840, 2160}, 1.5, {2560, 1440}, 18},
        {{2560, 1440}, 1.5, {1706, 960}, 19},
        {{3840, 2160}, 3.0, {1280, 720}, 72},
        // Never below one pixel pair.
        {{1, 1}, 3.0, {2, 2}, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.output.width) + " at scale " + std::to_string(c.scale));
        const Size render = RenderSizeFor(c.output, c.scale);
        EXPECT_EQ(render, c.render);
        EXPECT_EQ(JitterPhaseCount(c.output.width, render.width), c.phases);
    }
    // A zero width on either side yields the minimum of 8 instead of a division by zero.
    EXPECT_EQ(JitterPhaseCount(0, 1920), 8u);
    EXPECT_EQ(JitterPhaseCount(1920, 0), 8u);
    // A ratio of 16 would ask for 2048 phases; the count is capped at 256.
    EXPECT_EQ(JitterPhaseCount(3840 * 8, 1920), 256u);
}

TEST(UpscalerSizes, HaltonJitterOfTheFirstPhases) {
    // Each coordinate is a radical inverse less 0.5, base 2 first and base 3 second. Phase 1 gives
    // 1/2 - 1/2 = 0 and 1/3 - 1/2 = -1/6.
    const auto first = HaltonJitter(1);
    EXPECT_FLOAT_EQ(first[0], 0.0f);
    EXPECT_NEAR(first[1], -1.0f / 6.0f, 1e-6);
    const auto second = HaltonJitter(2);
    EXPECT_FLOAT_EQ(second[0], -0.25f);
    EXPECT_NEAR(second[1], 1.0f / 6.0f, 1e-6);
    // Digits mirrored behind the point: 11 is 1011 in base 2, 102 in base 3.
    EXPECT_FLOAT_EQ(RadicalInverse(11, 2), 0.8125f);
    EXPECT_NEAR(RadicalInverse(11, 3), 2.0f / 3 + 0.0f / 9 + 1.0f / 27, 1e-6);
    // 256 is the cap on the phase count above, so the half-open range is checked for each phase a
    // full sequence can use.
    for (u32 phase = 1; phase <= 256; ++phase) {
        for (const float v : HaltonJitter(phase)) {
            ASSERT_GE(v, -0.5f);
            ASSERT_LT(v, 0.5f);
        }
    }
}

TEST(UpscalerText, PresetFiles) {
    // Values go by position. In "7 1" the 7 is dropped as out of range but still takes the
    // preset's place, so 1 stays the output index. A word that is no number ends the parse, so the
    // 2 in "1 junk 2" is not read as an output index.
    const struct {
        const char* text;
        std::optional<int> preset, output, method;
    } cases[] = {
        {"2 3 9", 2, 3, std::nullopt},
        {"7 1", std::nullopt, 1, std::nullopt},
        {"4\n0\t5\n", 4, 0, 5},
        {"", std::nullopt, std::nullopt, std::nullopt},
        {"junk 1 2", std::nullopt, std::nullopt, std::nullopt},
        {"1 junk 2", 1, std::nullopt, std::nullopt},
        // Too large for an int: read, out of range, the next value still counts.
        {"99999999999999999999 2", std::nullopt, 2, std::nullopt},
        {"-1 -2 4", std::nullopt, std::nullopt, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const PresetFileValues values = ParsePresetFile(c.text);
        EXPECT_EQ(values.preset, c.preset);
        EXPECT_EQ(values.output_index, c.output);
        EXPECT_EQ(values.method, c.method);
    }
}

TEST(UpscalerText, SizesHashesAndFrameTimes) {
    EXPECT_EQ(ParseSize("2560x1440"), (Size{2560, 1440}));
    EXPECT_EQ(ParseSize(" 640x 360 trailing"), (Size{640, 360}));
    // Both sides must be present, positive and small enough for the type.
    for (const char* bad :
         {"abc", "", "2560", "2560x", "0x1080", "1920x0", "-1x5", "99999999999x2"}) {
        EXPECT_FALSE(ParseSize(bad).has_value()) << bad;
    }
    EXPECT_EQ(ParseHash("0x9A9CF8A9"), 0x9a9cf8a9u);
    EXPECT_EQ(ParseHash("34e8a281"), 0x34e8a281u);
    // Text without a hex digit gives 0, so callers cannot tell it from a hash of 0.
    EXPECT_EQ(ParseHash("xyz"), 0u);
    EXPECT_EQ(ParseHash("0x"), 0u);

    EXPECT_FLOAT_EQ(FrameTimeInput(0.0), 16.6f);
    EXPECT_FLOAT_EQ(FrameTimeInput(-3.0), 16.6f);
    // The upper limit is inclusive: 200 passes through, 250 is replaced.
    EXPECT_FLOAT_EQ(FrameTimeInput(250.0), 16.6f);
    EXPECT_FLOAT_EQ(FrameTimeInput(200.0), 200.0f);
    EXPECT_FLOAT_EQ(FrameTimeInput(8.25), 8.25f);
}

} // namespace
