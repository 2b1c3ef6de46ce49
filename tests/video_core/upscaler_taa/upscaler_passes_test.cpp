// The reconstruction passes' arithmetic: the sharpness split, the TAA pass's
// diagnostic word, the frame time and the view cache's choice of entry.
#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/vk_temporal_upscaler_passes.h"

namespace {

using namespace Vulkan::UpscalerPasses;

TEST(UpscalerPasses, SharpnessSplitsBetweenTheUpscalerAndTheExtraPass) {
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
    const struct {
        const char* value;
        u32 mode;
    } modes[] = {{nullptr, 0}, {"0", 1}, {"1", 1},  {"2", 2},
                 {"3", 3},     {"7", 3}, {"-4", 1}, {"abc", 1}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.value != nullptr ? m.value : "unset");
        EXPECT_EQ(TaaDiagnosticMode(m.value), m.mode);
    }
    EXPECT_EQ(TaaPad(3, 0x1FULL << 51), 0x1F03u);
    EXPECT_EQ(TaaPad(0, 1ULL << 53), 0x400u);
    // Neighbouring bits of the mask belong to others.
    EXPECT_EQ(TaaPad(2, (1ULL << 50) | (1ULL << 56)), 2u);
}

TEST(UpscalerPasses, AFrameTimeOfNothingOrAStallIsOneFrame) {
    const struct {
        double elapsed;
        float reported;
    } cases[] = {{0.0, 16.6f},    {-3.0, 16.6f}, {250.0, 16.6f}, {200.5, 16.6f},
                 {200.0, 200.0f}, {8.25, 8.25f}, {1e12, 16.6f}};
    for (const auto& c : cases) {
        EXPECT_EQ(FrameMilliseconds(c.elapsed), c.reported) << c.elapsed;
    }
}

TEST(UpscalerPasses, TheViewCacheEvictsTheOldestAndTheEarlierOnATie) {
    StampedSlots<int, 6> slots;
    // Unfilled entries all have stamp 0: misses fill them in order.
    for (int key = 0; key < 3; ++key) {
        const auto pick = slots.Find(key);
        EXPECT_FALSE(pick.hit);
        EXPECT_EQ(pick.index, static_cast<std::size_t>(key));
    }
    const auto hit = slots.Find(0);
    EXPECT_TRUE(hit.hit);
    EXPECT_EQ(hit.index, 0u);
    for (int key = 3; key < 6; ++key) {
        EXPECT_EQ(slots.Find(key).index, static_cast<std::size_t>(key));
    }
    // Key 1 is now the least recently used; key 0 was used again.
    EXPECT_EQ(slots.Find(6).index, 1u);
    EXPECT_EQ(slots.Find(7).index, 2u);
    EXPECT_EQ(slots.Find(8).index, 0u);
    EXPECT_TRUE(slots.Find(6).hit);
}

} // namespace
