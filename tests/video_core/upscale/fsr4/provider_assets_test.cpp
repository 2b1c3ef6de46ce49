// The provider's pure parts: asset names and tiers, scratch sizes, pass
// schedules, model presets, the half conversion and the jitter queries.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "video_core/upscale/fsr4/ffx_fsr4_v07.h"

namespace {

// Checks the provider's pure functions with fixed inputs and literal expected values, so no device
// or backend is involved. The size tests share one range: a size that gets a tier must also get a
// scratch size, a schedule and an asset set, and a size outside the range must be refused by each.
// Other tests pin the model choice, the half conversion bit by bit, and the jitter queries, which
// go through the public query entry point with a null context. Most cases sit on a boundary, so a
// changed rounding or comparison shows up as one named case.
TEST(ProviderAssets, QualityAt2560x1440NamesTheLargeTierFiles) {
    FfxFsr4V07AssetSet set;
    ASSERT_TRUE(ffxFsr4V07BuildAssetSet(FFX_FSR4_PRESET_QUALITY, 2560, 1440, &set));
    EXPECT_EQ(set.preset, 1u);
    EXPECT_STREQ(set.tier, "2160");
    EXPECT_STREQ(set.names[FFX_FSR4_V07_ASSET_PRE], "fsr4_model_v07_i8_quality_2160_pre.spv");
    EXPECT_STREQ(set.names[1], "fsr4_model_v07_i8_quality_2160_pass1.spv");
    EXPECT_STREQ(set.names[12], "fsr4_model_v07_i8_quality_2160_pass12.spv");
    EXPECT_STREQ(set.names[FFX_FSR4_V07_ASSET_POST], "fsr4_model_v07_i8_quality_2160_post.spv");
    EXPECT_STREQ(set.names[FFX_FSR4_V07_ASSET_INITIALIZER],
                 "fsr4_model_v07_i8_quality_initializers.bin");
    EXPECT_STREQ(set.names[FFX_FSR4_V07_ASSET_PRE_WEIGHTS],
                 "fsr4_model_v07_i8_quality_pre_weights.bin");
    EXPECT_STREQ(set.names[FFX_FSR4_V07_ASSET_RCAS], "rcas.spv");
    EXPECT_STREQ(set.names[FFX_FSR4_V07_ASSET_SPD], "spd_auto_exposure.spv");

    // Even a 100x100 output gets the 1080 files: the tier is the smallest whose limits hold the
    // size, with no lower bound beyond zero.
    EXPECT_TRUE(ffxFsr4V07BuildAssetSet(FFX_FSR4_PRESET_DRS, 100, 100, &set));
    EXPECT_STREQ(set.names[0], "fsr4_model_v07_i8_drs_1080_pre.spv");
    // Preset numbers end at 5 (drs), so 6 is the first one refused.
    EXPECT_FALSE(ffxFsr4V07BuildAssetSet(6, 100, 100, &set));
    EXPECT_FALSE(ffxFsr4V07BuildAssetSet(FFX_FSR4_PRESET_QUALITY, 100, 100, nullptr));
}

// Both dimensions must fit a tier. 1920x1081 is one row too tall for 1080 and moves up to 2160,
// and 3841x100 needs 4320 on its width alone. The scratch size depends on the tier, not on the
// exact size, which is why 1x1 and 1920x1080 expect the same bytes.
TEST(ProviderAssets, TiersScratchAndScheduleAgreeOnTheSizeRange) {
    struct Case {
        uint32_t width, height;
        const char* tier;
        uint64_t scratch;
    };
    const Case cases[] = {
        {1, 1, "1080", 20880256},
        {1920, 1080, "1080", 20880256},
        {1920, 1081, "2160", 83232256},
        {1921, 1080, "2160", 83232256},
        {3840, 2160, "2160", 83232256},
        {3841, 100, "4320", 332352256},
        {7680, 4320, "4320", 332352256},
        {7681, 100, nullptr, 0},
        {100, 4321, nullptr, 0},
        {0, 100, nullptr, 0},
        {100, 0, nullptr, 0},
    };
    // A null tier in the table means "out of range", and the four functions must agree on it: null
    // tier, zero scratch bytes, and false from both builders.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const char* tier = ffxFsr4V07SelectAssetTier(c.width, c.height);
        if (c.tier) {
            ASSERT_NE(tier, nullptr);
            EXPECT_STREQ(tier, c.tier);
        } else {
            EXPECT_EQ(tier, nullptr);
        }
        EXPECT_EQ(ffxFsr4GetDot4ScratchSize(c.width, c.height), c.scratch);
        FfxFsr4Dot4Schedule schedule;
        FfxFsr4V07AssetSet set;
        EXPECT_EQ(ffxFsr4BuildDot4Schedule(c.width, c.height, &schedule), c.tier != nullptr);
        EXPECT_EQ(ffxFsr4V07BuildAssetSet(0, c.width, c.height, &set), c.tier != nullptr);
    }
    FfxFsr4Dot4Schedule schedule;
    EXPECT_FALSE(ffxFsr4BuildDot4Schedule(1920, 1080, nullptr));
    // Sizes are padded up to a multiple of 8: 1921 becomes 1928 and 1081 becomes 1088. In the next
    // test 1920x1080 stays as it is, since 1080 is 8 x 135.
    ASSERT_TRUE(ffxFsr4BuildDot4Schedule(1921, 1081, &schedule));
    EXPECT_EQ(schedule.paddedWidth, 1928u);
    EXPECT_EQ(schedule.paddedHeight, 1088u);
}

TEST(ProviderSchedule, The1920x1080Schedule) {
    FfxFsr4Dot4Schedule schedule;
    ASSERT_TRUE(ffxFsr4BuildDot4Schedule(1920, 1080, &schedule));
    EXPECT_EQ(schedule.paddedWidth, 1920u);
    EXPECT_EQ(schedule.paddedHeight, 1080u);
    // Group counts round up. The first and the last two passes cover 16x16 pixels a group: 1920 /
    // 16 = 120 and 1080 / 16 = 67.5, so 68. The inner passes work at half, quarter and eighth
    // height (540, 270, 135) and then climb back up.
    const uint32_t expected[15][2] = {
        {120, 68}, {15, 540}, {15, 540}, {8, 270}, {8, 270},  {8, 270},  {4, 135},  {4, 135},
        {4, 135},  {30, 17},  {8, 270},  {8, 270}, {15, 540}, {120, 68}, {120, 68},
    };
    for (uint32_t pass = 0; pass < 15; ++pass) {
        SCOPED_TRACE(pass);
        EXPECT_EQ(schedule.passes[pass].x, expected[pass][0]);
        EXPECT_EQ(schedule.passes[pass].y, expected[pass][1]);
        EXPECT_EQ(schedule.passes[pass].z, 1u);
    }
}

// A group covers 64x64 pixels, rounded up: 1280x720 gives 20 x 12 = 240 groups. The mip count is
// the whole part of log2 of the longer side, so 1280 gives 10 and 65 gives 6; 8192 would give 13
// but is capped at 12.
TEST(ProviderSchedule, AutoExposureWorkGroupsAndMips) {
    struct Case {
        uint32_t width, height;
        bool builds;
        uint32_t x, y, total, mips;
    };
    const Case cases[] = {
        {1280, 720, true, 20, 12, 240, 10},
        {1, 1, true, 1, 1, 1, 0},
        {2, 1, true, 1, 1, 1, 1},
        {65, 3, true, 2, 1, 2, 6},
        {8192, 8192, true, 128, 128, 16384, 12},
        {0, 720, false, 0, 0, 0, 0},
        {1280, 0, false, 0, 0, 0, 0},
        // 2^26 x 2^26 work groups do not fit 32 bits.
        {0xFFFFFFFFu, 0xFFFFFFFFu, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        FfxFsr4SpdSchedule spd{};
        ASSERT_EQ(ffxFsr4BuildSpdSchedule(c.width, c.height, &spd), c.builds);
        // The schedule is compared only when one was built; nothing is promised about its contents
        // after a refusal.
        if (c.builds) {
            EXPECT_EQ(spd.workGroups.x, c.x);
            EXPECT_EQ(spd.workGroups.y, c.y);
            EXPECT_EQ(spd.workGroups.z, 1u);
            EXPECT_EQ(spd.totalWorkGroups, c.total);
            EXPECT_EQ(spd.mipCount, c.mips);
        }
    }
    EXPECT_FALSE(ffxFsr4BuildSpdSchedule(1280, 720, nullptr));
}

// The model follows from output / render: 1920 / 1280 = 1.5 is quality (1), 1499 / 1000 is still
// native (0). The dynamic flag wins over the ratio and yields 5 even with a render size of 0,
// which without the flag falls back to 0 instead of being divided by.
TEST(ProviderPresets, ScaleRatioChoosesTheModel) {
    struct Case {
        uint32_t render, output;
        uint8_t dynamic;
        uint32_t preset;
    };
    const Case cases[] = {
        {1280, 1920, 0, 1}, {1280, 3840, 0, 4}, {1280, 1920, 1, 5}, {0, 1920, 1, 5},
        {0, 1920, 0, 0},    {1000, 1499, 0, 0}, {1000, 1500, 0, 1}, {1000, 1690, 0, 2},
        {1000, 1990, 0, 3}, {1000, 2990, 0, 4}, {1920, 1920, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.render) + " -> " + std::to_string(c.output));
        EXPECT_EQ(ffxFsr4SelectModelPreset(c.render, c.output, c.dynamic), c.preset);
    }
    const char* names[] = {"native",    "quality", "balanced", "performance",
                           "ultraperf", "drs",     "unknown"};
    // Index 6 and the largest 32-bit value both lie past the name table and must give "unknown",
    // not a read beyond its end.
    for (uint32_t preset = 0; preset < 7; ++preset) {
        EXPECT_STREQ(ffxFsr4ModelPresetName(preset), names[preset]);
    }
    EXPECT_STREQ(ffxFsr4ModelPresetName(0xFFFFFFFFu), "unknown");
}

// Builds a float from its exact bits, because a literal cannot spell a NaN with a chosen payload
// or sign.
float FromBits(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// A half keeps 10 mantissa bits, so the step above 1.0 is 4/4096. Adding 3/4096 is three quarters
// of a step, which rounding to nearest would lift to 0x3C01; truncation keeps 0x3C00. In the same
// way 1.75 x 2^-24 becomes one subnormal unit, and 2^-25 becomes zero.
TEST(ProviderHalf, TruncatesAndSaturatesToInfinity) {
    struct Case {
        float value;
        uint16_t half;
    };
    const Case cases[] = {
        {1.0f, 0x3C00},
        {-2.0f, 0xC000},
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {65504.0f, 0x7BFF},
        // Above the largest half: infinity, not a truncated 65504.
        {65505.0f, 0x7C00},
        {65520.0f, 0x7C00},
        {-65520.0f, 0xFC00},
        {1e10f, 0x7C00},
        {std::numeric_limits<float>::infinity(), 0x7C00},
        // Truncated where rounding to nearest would go up.
        {1.0f + 3.0f / 4096.0f, 0x3C00},
        {0.5f, 0x3800},
        // Smallest normal, then subnormals in units of 2^-24.
        {std::ldexp(1.0f, -14), 0x0400},
        {std::ldexp(1.0f, -15), 0x0200},
        {std::ldexp(1.0f, -24), 0x0001},
        {std::ldexp(1.75f, -24), 0x0001},
        {std::ldexp(3.0f, -24), 0x0003},
        {-std::ldexp(1.0f, -20), 0x8010},
        {std::ldexp(1.0f, -25), 0x0000},
        {std::numeric_limits<float>::denorm_min(), 0x0000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(float_to_half(c.value), c.half);
    }
    // NaN stays NaN, even with only the lowest payload bit set.
    for (uint32_t bits : {0x7FC00000u, 0x7F800001u, 0xFF800001u}) {
        const uint16_t half = float_to_half(FromBits(bits));
        EXPECT_EQ(half & 0x7C00, 0x7C00);
        EXPECT_NE(half & 0x03FF, 0);
        EXPECT_EQ(half & 0x8000, (bits >> 16) & 0x8000);
    }
}

// The phase count is 8 x (display / render)^2: 3840 / 1920 gives 8 x 4 = 32 and 1920 / 1280 gives
// 8 x 2.25 = 18. It is held between 1 and 256, and a render width of 0 answers 8.
TEST(ProviderJitter, PhaseCountsAndHaltonOffsets) {
    struct PhaseCase {
        uint32_t display, render;
        int32_t phases;
    };
    const PhaseCase phase_cases[] = {
        {1920, 1920, 8}, {3840, 1920, 32}, {1920, 1280, 18},
        {100, 0, 8},     {1, 1000, 1},     {100000, 1, 256},
    };
    for (const PhaseCase& c : phase_cases) {
        // Starts at a value no case expects, so a query that returns OK without writing is caught.
        int32_t phases = -1;
        FfxFsr4QueryJitterPhaseCount query{};
        query.header.type = FFX_FSR4_QUERY_JITTER_PHASE_COUNT;
        query.displayWidth = c.display;
        query.renderWidth = c.render;
        query.pOutPhaseCount = &phases;
        EXPECT_EQ(ffxFsr4V07Query(nullptr, &query.header), FFX_FSR4_V07_OK);
        EXPECT_EQ(phases, c.phases) << c.display << " / " << c.render;
    }

    struct OffsetCase {
        int32_t index, phases;
        float x, y;
    };
    // Offsets are the Halton values of (index mod phases) + 1 in bases 2 and 3, minus 0.5. Index 2
    // takes element 3: 3/4 - 0.5 = 0.25 and 1/9 - 0.5. Index 8 of 8 wraps to the first phase.
    // Index -1 gives element 0, whose value is 0, hence -0.5 on both axes.
    const OffsetCase offset_cases[] = {
        {0, 8, 0.0f, 1.0f / 3.0f - 0.5f},
        {1, 8, -0.25f, 2.0f / 3.0f - 0.5f},
        {2, 8, 0.25f, 1.0f / 9.0f - 0.5f},
        {8, 8, 0.0f, 1.0f / 3.0f - 0.5f},
        {-1, 8, -0.5f, -0.5f},
        // The remainder takes the sign of the index.
        {5, -3, 0.25f, 1.0f / 9.0f - 0.5f},
        // INT32_MIN mod -1 is 0, computed without trapping.
        {std::numeric_limits<int32_t>::min(), -1, 0.0f, 1.0f / 3.0f - 0.5f},
    };
    for (const OffsetCase& c : offset_cases) {
        SCOPED_TRACE(std::to_string(c.index) + " of " + std::to_string(c.phases));
        float x = 9.0f, y = 9.0f;
        FfxFsr4QueryJitterOffset query{};
        query.header.type = FFX_FSR4_QUERY_JITTER_OFFSET;
        query.index = c.index;
        query.phaseCount = c.phases;
        query.pOutX = &x;
        query.pOutY = &y;
        EXPECT_EQ(ffxFsr4V07Query(nullptr, &query.header), FFX_FSR4_V07_OK);
        EXPECT_FLOAT_EQ(x, c.x);
        EXPECT_FLOAT_EQ(y, c.y);
    }
}

// The chain runs count, skipped, offset. The middle record lacks an output pointer; it is passed
// over without a partial write or an error, and the record behind it must still be answered.
TEST(ProviderJitter, AChainIsAnsweredWholeAndBadQueriesAreRefused) {
    int32_t phases = 0;
    float x = 9.0f, y = 9.0f, untouched = 9.0f;
    FfxFsr4QueryJitterOffset offset{};
    offset.header.type = FFX_FSR4_QUERY_JITTER_OFFSET;
    offset.phaseCount = 8;
    offset.pOutX = &x;
    offset.pOutY = &y;
    FfxFsr4QueryJitterOffset skipped{};
    skipped.header.type = FFX_FSR4_QUERY_JITTER_OFFSET;
    skipped.header.next = &offset.header;
    skipped.phaseCount = 8;
    skipped.pOutX = &untouched; // no y pointer: skipped
    FfxFsr4QueryJitterPhaseCount count{};
    count.header.type = FFX_FSR4_QUERY_JITTER_PHASE_COUNT;
    count.header.next = &skipped.header;
    count.displayWidth = 3840;
    count.renderWidth = 1920;
    count.pOutPhaseCount = &phases;
    EXPECT_EQ(ffxFsr4V07Query(nullptr, &count.header), FFX_FSR4_V07_OK);
    EXPECT_EQ(phases, 32);
    EXPECT_EQ(untouched, 9.0f);
    EXPECT_FLOAT_EQ(x, 0.0f);

    EXPECT_EQ(ffxFsr4V07Query(nullptr, nullptr), FFX_FSR4_V07_INVALID_PARAMETER);
    // A sequence without phases: refused, not a division by zero.
    offset.phaseCount = 0;
    // Put back to the marker value, since the chain above wrote 0.0 here; a refused query must
    // leave it alone.
    x = 9.0f;
    EXPECT_EQ(ffxFsr4V07Query(nullptr, &offset.header), FFX_FSR4_V07_INVALID_PARAMETER);
    EXPECT_EQ(x, 9.0f);
    EXPECT_EQ(ffxFsr4V07Configure(), FFX_FSR4_V07_OK);
}

} // namespace
