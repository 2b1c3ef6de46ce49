// The reconstruction passes' arithmetic: the sharpness split, the TAA pass's
// diagnostic word, the issue line and the view cache's choice of entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "video_core/upscale/temporal_upscaler_passes.h"

namespace {

using namespace Vulkan::UpscalerPasses;

// Checks the upscaler passes' helper functions on the CPU with tables of inputs and expected
// results; no device is involved. The helpers that print are checked by capturing stdout or stderr
// around the call and comparing the whole text, so a missing, extra or reordered message fails.
// Captures have to be started and collected in pairs, with the call under test in between.
TEST(UpscalerPasses, SharpnessSplitsBetweenTheUpscalerAndTheExtraPass) {
    // The rows agree with three clamps: vendor is the sharpness capped at 1, extra is the
    // sharpness minus 1 held within -1..1, and taa is the sharpness held within 0..2. So 2.5 gives
    // 1, 1 (from 1.5) and 2.
    const struct {
        float sharpness;
        float vendor;
        float extra; // no extra pass unless above 0
        float taa;
    } cases[] = {
        {1.5f, 1.0f, 0.5f, 1.5f},  {0.8f, 0.8f, -0.2f, 0.8f}, {2.5f, 1.0f, 1.0f, 2.0f},
        {0.5f, 0.5f, -0.5f, 0.5f}, {1.0f, 1.0f, 0.0f, 1.0f},  {-0.5f, -0.5f, -1.0f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sharpness);
        EXPECT_FLOAT_EQ(VendorSharpness(c.sharpness), c.vendor);
        EXPECT_FLOAT_EQ(ExtraSharpenStrength(c.sharpness), c.extra);
        EXPECT_FLOAT_EQ(TaaSharpenStrength(c.sharpness), c.taa);
    }
}

TEST(UpscalerPasses, TheDiagnosticModeAndVariantBitsFormTheTaaWord) {
    // A malformed value keeps the default (off), with one line naming it.
    const struct {
        // Null stands for an unset variable. Values that parse are held within 1..3, so "0" and
        // "-4" give 1 and "7" gives 3; text with trailing characters, such as "2x", is rejected
        // whole.
        const char* value;
        u32 mode;
        bool complains;
    } modes[] = {{nullptr, 0, false}, {"", 0, false},  {"0", 1, false}, {"1", 1, false},
                 {"2", 2, false},     {"3", 3, false}, {"7", 3, false}, {"-4", 1, false},
                 {"abc", 0, true},    {"2x", 0, true}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.value != nullptr ? m.value : "unset");
        testing::internal::CaptureStderr();
        EXPECT_EQ(TaaDiagnosticMode(m.value), m.mode);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, m.complains ? "zarn: ZARN_TAA_DIAGNOSTICS=\"" + std::string{m.value} +
                                         "\" is not a number; it keeps its default 0\n"
                                   : "");
    }
    // Mask bits 51 to 55 land in bits 8 to 12 of the word, above the mode: five set bits and mode
    // 3 give 0x1F00 + 3. Bit 53 alone is the third of them and lands in bit 10, 0x400.
    EXPECT_EQ(TaaPad(3, 0x1FULL << 51), 0x1F03u);
    EXPECT_EQ(TaaPad(0, 1ULL << 53), 0x400u);
    // Neighbouring bits of the mask belong to others.
    EXPECT_EQ(TaaPad(2, (1ULL << 50) | (1ULL << 56)), 2u);
}

TEST(UpscalerPasses, AViewCacheMissTakesTheOldestEntryAndTheEarlierOnATie) {
    const struct {
        // A smaller stamp is older and 0 marks an entry never filled, so the smallest wins; in the
        // third row 4 stands at indices 1 and 3, and 1 is taken.
        std::vector<u64> stamps;
        std::size_t taken;
    } cases[] = {
        {{0, 0, 0, 0, 0, 0}, 0}, // nothing filled yet
        {{3, 1, 0, 0, 2, 0}, 2}, // the first never filled
        {{7, 4, 9, 4, 8, 5}, 1}, // two oldest: the earlier
        {{6, 5, 4, 3, 2, 1}, 5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OldestEntry(c.stamps), c.taken);
    }
}

namespace {

// Receives one issue bit at a time, as a value and not as a bit index.
const char* Name(u64 issue) {
    switch (issue) {
    case 1:
        return "struct size";
    case 4:
        return "zero extent";
    case 1ULL << 63:
        return "unknown";
    default:
        return "?";
    }
}

std::string Captured(u64 issues) {
    testing::internal::CaptureStdout();
    PrintIssues("dispatch", issues, &Name);
    return testing::internal::GetCapturedStdout();
}

} // namespace

TEST(UpscalerPasses, IssuesArePrintedLowestBitFirstOnOneLine) {
    // 5 is 1 | 4, so two names follow in bit order.
    EXPECT_EQ(Captured(5), "Upscaler: dispatch invalid: struct size zero extent\n");
    EXPECT_EQ(Captured((1ULL << 63) | 4), "Upscaler: dispatch invalid: zero extent unknown\n");
}

TEST(UpscalerPasses, ARejectedDispatchIsPrintedOnceAndFailsEveryTime) {
    bool printed = false;
    testing::internal::CaptureStdout();
    // No issues means not rejected, and the flag stays clear: the next call still prints.
    EXPECT_FALSE(Rejected("dispatch", 0, &Name, printed));
    EXPECT_TRUE(Rejected("dispatch", 4, &Name, printed));
    // A different issue is still rejected but stays silent, since the one flag covers all issues
    // and not each separately.
    EXPECT_TRUE(Rejected("dispatch", 1, &Name, printed));
    EXPECT_TRUE(Rejected("dispatch", 4, &Name, printed));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Upscaler: dispatch invalid: zero extent\n");
}

} // namespace
