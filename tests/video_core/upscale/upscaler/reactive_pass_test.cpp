// The reactive pass on synthetic images: each pixel's mask value against
// the relative change between the opaque copy and the composed scene.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "device_image.h"
#include "video_core/upscale/upscaler_reactive.h"

namespace {

using namespace UpscalerTest;
using Vulkan::ReactivePass;

// One column of the test images. The expected values fit |after - before| / max(before, after),
// with a negative input taken as 0: 0.6 to 0.4 gives 0.2 / 0.6, a third. Scale multiplies that,
// and the cap holds it at 0.9, so a doubled colour gives 0.5 at scale 1 and 0.9, not 1.0, at scale
// 2.
struct Pixel {
    const char* what;
    float before;
    float after;
    // The stored mask at scale 1 and at scale 2 (threshold 0.1, cap 0.9).
    float at_scale_1;
    float at_scale_2;
};

// Doubled, the 5 % row lands right at the threshold of 0.1 and still has to come out as 0.
TEST(ReactivePassTest, TheMaskIsTheScaledRelativeChangeCutAndCapped) {
    const Pixel pixels[] = {
        {"colour doubles", 0.5f, 1.0f, 0.5f, 0.9f},
        {"5 % brighter", 0.95f, 1.0f, 0.0f, 0.0f},
        {"4 % brighter", 0.96f, 1.0f, 0.0f, 0.0f},
        {"black before and after", 0.0f, 0.0f, 0.0f, 0.0f},
        {"negative before counts as black", -1.0f, 0.0f, 0.0f, 0.0f},
        {"halves", 1.0f, 0.5f, 0.5f, 0.9f},
        {"from black", 0.0f, 0.25f, 0.9f, 0.9f},
        {"unchanged", 0.7f, 0.7f, 0.0f, 0.0f},
        {"a third darker", 0.6f, 0.4f, 1.0f / 3.0f, 2.0f / 3.0f},
    };
    // The table sets the width: a row added there becomes a new column, and both image rows repeat
    // it.
    constexpr u32 Width = std::size(pixels);
    constexpr u32 Height = 2;
    Vulkan::Instance& instance = VkTest::Device();
    const vk::ImageUsageFlags storage = vk::ImageUsageFlagBits::eStorage;
    DeviceImage opaque{instance, vk::Format::eR16G16B16A16Sfloat, Width, Height, storage};
    DeviceImage scene{instance, vk::Format::eR16G16B16A16Sfloat, Width, Height, storage};
    DeviceImage mask{instance, vk::Format::eR8Unorm, Width, Height, storage};
    std::array<u16, Width * Height * 4> before{}, after{};
    for (u32 y = 0; y < Height; ++y) {
        for (u32 x = 0; x < Width; ++x) {
            for (u32 c = 0; c < 4; ++c) {
                // Only the brightest channel of a pixel decides; alpha never.
                const float scale = c == 3 ? 0.0f : (c == 1 ? 1.0f : 0.5f);
                before[(y * Width + x) * 4 + c] = ToHalf(pixels[x].before * scale);
                after[(y * Width + x) * 4 + c] = ToHalf(pixels[x].after * scale);
            }
        }
    }
    opaque.Fill(before.data(), sizeof(before));
    scene.Fill(after.data(), sizeof(after));
    const ReactivePass pass{instance};
    for (const float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        // Filled anew for each scale, so that values left by scale 1 are not read as the result of
        // scale 2.
        mask.Fill();
        VkTest::RunOnce(instance, [&](vk::CommandBuffer cmd) {
            pass.Record(cmd, opaque.view, scene.view, mask.view, Width, Height,
                        {scale, 0.9f, 0.1f});
        });
        const std::vector<u8> values = mask.Read(1);
        for (u32 y = 0; y < Height; ++y) {
            for (u32 x = 0; x < Width; ++x) {
                SCOPED_TRACE(pixels[x].what);
                const float expected = scale == 1.0f ? pixels[x].at_scale_1 : pixels[x].at_scale_2;
                // One step of the R8 mask is the tolerance. The cap needs it: 0.9 * 255 is 229.5,
                // which may be stored as 229 or 230.
                EXPECT_NEAR(values[y * Width + x] / 255.0f, expected, 1.0f / 255.0f);
            }
        }
    }
}

} // namespace
