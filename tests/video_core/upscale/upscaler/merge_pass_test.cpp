// The native write-back's merge pass and its debug modes over images the
// test fills: the reactive mask is only ever made for FSR 3.1, which cannot
// run here, so the pass is fed a mask directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "device_image.h"
#include "upscaler_fixture.h"

namespace UpscalerTest {
namespace {

using Vulkan::TemporalUpscalerProbe;

// Runs the merge pass on small images with known contents and compares each texel with the same
// formula worked out on the CPU. The upscaled colour, the mask and the guest's alpha come from
// functions of the position, which serve both to fill the images and to compute the expected
// result. The test's own views are swapped into the upscaler for the run and swapped out again at
// the end. Debug view and optimisation mask are global, so they are set for each case and cleared
// afterwards.
constexpr u32 W = 16;
constexpr u32 H = 8;
// The mask at render size, half the scene's.
constexpr u32 RW = W / 2;
constexpr u32 RH = H / 2;

// The alpha of 0.3 is a value that SceneAlpha does not produce, so a pass that wrote the upscaled
// alpha would be caught.
std::array<float, 4> Upscaled(u32 x, u32 y) {
    return {0.1f + 0.05f * static_cast<float>(x), 0.2f + 0.1f * static_cast<float>(y), 0.6f, 0.3f};
}

// Whole steps of 1/255, which an 8-bit image holds without loss. Texel (1, 1) is 100/255, about
// 0.392.
float Mask(u32 rx, u32 ry) {
    return static_cast<float>((rx * 29 + ry * 71) % 256) / 255.0f;
}

// 0, 0.25, 0.5 and 0.75 are exact in half precision, which lets the alpha be compared without a
// tolerance.
float SceneAlpha(u32 x, u32 y) {
    return static_cast<float>((x + y) % 4) * 0.25f;
}

std::vector<float> Halves(const std::vector<u8>& bytes) {
    std::vector<float> values(bytes.size() / 2);
    for (std::size_t i = 0; i < values.size(); ++i) {
        u16 half;
        std::memcpy(&half, bytes.data() + i * 2, 2);
        const float sign = (half & 0x8000) != 0 ? -1.0f : 1.0f;
        const int exponent = (half >> 10) & 0x1F;
        const int mantissa = half & 0x3FF;
        // Exponent 0 covers zero and the subnormals, in units of 2^-24. Otherwise the hidden bit
        // is added: 0x3C00 has exponent 15 and mantissa 0, so 1024 * 2^-10 = 1.
        values[i] = exponent == 0
                        ? sign * std::ldexp(static_cast<float>(mantissa), -24)
                        : sign * std::ldexp(static_cast<float>(mantissa + 1024), exponent - 25);
    }
    return values;
}

struct MergePassTest : UpscalerFixture {
    // The setting outlives the test, also when an assertion ends it early.
    ~MergePassTest() override { ZarnSettings::Get().debug_view = 0; }

    vk::UniqueImageView ViewOf(const DeviceImage& image) {
        return Vulkan::Check(
            instance.GetDevice().createImageViewUnique({{},
                                                        image.image,
                                                        vk::ImageViewType::e2D,
                                                        image.format,
                                                        {},
                                                        {image.aspect, 0, 1, 0, 1}}));
    }
};

TEST_F(MergePassTest, ModeOneShowsTheMaskScaledFromRenderSizeAndKeepsTheGuestAlpha) {
    const vk::ImageUsageFlags storage = vk::ImageUsageFlagBits::eStorage;
    DeviceImage output{instance, vk::Format::eR16G16B16A16Sfloat, W, H, storage};
    DeviceImage reactive{instance, vk::Format::eR8Unorm, RW, RH, storage};
    DeviceImage motion{instance, vk::Format::eR16G16Sfloat, W, H, vk::ImageUsageFlagBits::eSampled};
    DeviceImage composed{instance, vk::Format::eR16G16B16A16Sfloat, W, H, storage};
    std::vector<u16> upscaled(W * H * 4);
    std::vector<u16> drawn(W * H * 4);
    for (u32 y = 0; y < H; ++y) {
        for (u32 x = 0; x < W; ++x) {
            const std::array<float, 4> c = Upscaled(x, y);
            for (u32 ch = 0; ch < 4; ++ch) {
                upscaled[(y * W + x) * 4 + ch] = ToHalf(c[ch]);
                // The image drawn into has a flat 0.9 as its colour. The pass must replace that
                // and leave the alpha alone.
                drawn[(y * W + x) * 4 + ch] = ToHalf(ch == 3 ? SceneAlpha(x, y) : 0.9f);
            }
        }
    }
    std::vector<u8> mask(RW * RH);
    for (u32 y = 0; y < RH; ++y) {
        for (u32 x = 0; x < RW; ++x)
            mask[y * RW + x] = static_cast<u8>(Mask(x, y) * 255.0f + 0.5f);
    }
    output.Fill(upscaled.data(), upscaled.size() * 2);
    reactive.Fill(mask.data(), mask.size());
    // One zero u32 covers both 16-bit halves of a motion texel, so nothing moves.
    const std::vector<u32> still(W * H, 0);
    motion.Fill(still.data(), still.size() * 4);

    const auto upscaler = Make();
    TemporalUpscalerProbe probe{*upscaler};
    probe.CreatePipelines();
    vk::UniqueImageView output_view = ViewOf(output);
    vk::UniqueImageView reactive_view = ViewOf(reactive);
    vk::UniqueImageView motion_view = ViewOf(motion);
    // After the swap the locals hold the upscaler's own views.
    std::swap(probe.OutputView(), output_view);
    std::swap(probe.ReactiveView(), reactive_view);
    std::swap(probe.MotionView(), motion_view);

    // The last column is the picture expected: 0 the plain upscaled colour, 1 the mask in red over
    // a darkened scene, 2 a dim grey. Without a mask, mode 1 falls back to 0, while mode 2 does
    // not need one.
    const struct {
        const char* what;
        int debug_view;
        bool view_bit;
        bool mask;
        u32 mode;
    } cases[] = {
        {"debug view 1 with a mask", 1, false, true, 1},
        {"mask bit 28 with a mask", 0, true, true, 1},
        {"mask bit 28 wins over debug view 2", 2, true, true, 1},
        {"debug view 2 with a mask", 2, false, true, 2},
        {"debug view 1 without a mask", 1, false, false, 0},
        {"debug view 2 without a mask", 2, false, false, 2},
        {"no debug view", 0, false, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZarnSettings::Get().debug_view = c.debug_view;
        ZarnRuntime::DisabledOptimizations() =
            c.view_bit ? 1ull << Vulkan::UpscalerReactiveViewBit : 0;
        // Each case starts from the drawn image again, since the merge before it has overwritten
        // the colours.
        composed.Fill(drawn.data(), drawn.size() * 2);
        VkTest::RunOnce(instance, [&](vk::CommandBuffer cmd) {
            probe.RecordMerge(cmd, composed.view, c.mask, W, H);
        });
        const std::vector<float> got = Halves(composed.Read(8));
        u32 wrong = 0;
        for (u32 y = 0; y < H; ++y) {
            for (u32 x = 0; x < W; ++x) {
                const std::array<float, 4> u = Upscaled(x, y);
                std::array<float, 3> want{u[0], u[1], u[2]};
                if (c.mode == 1) {
                    // The mask is read at the nearest texel, so each of its texels covers 2x2 of
                    // the output.
                    const float m =
                        Mask(std::min(x * RW / W, RW - 1), std::min(y * RH / H, RH - 1));
                    const std::array<float, 3> red{4.0f, 0.0f, 0.0f};
                    // At (2, 2) the mask is 0.392 and the upscaled red 0.2, so red becomes 0.2 *
                    // 0.25 * 0.608 + 4 * 0.392, about 1.6.
                    for (u32 ch = 0; ch < 3; ++ch)
                        want[ch] = u[ch] * 0.25f * (1.0f - m) + red[ch] * m;
                } else if (c.mode == 2) {
                    // At (0, 0) the luma is 0.03 + 0.12 + 0.06 = 0.21, shown as 0.063.
                    const float luma = u[0] * 0.3f + u[1] * 0.6f + u[2] * 0.1f;
                    want = {luma * 0.3f, luma * 0.3f, luma * 0.3f};
                }
                const float* texel = &got[(y * W + x) * 4];
                for (u32 ch = 0; ch < 3; ++ch) {
                    // Half precision gets coarser as values grow, so the tolerance grows with the
                    // expected value, up to 0.012 at 4.0. Every mismatch is counted but only the
                    // first four are printed.
                    if (std::abs(texel[ch] - want[ch]) > 0.004f + 0.002f * want[ch] &&
                        ++wrong <= 4) {
                        ADD_FAILURE() << x << "," << y << " channel " << ch << ": " << texel[ch]
                                      << " want " << want[ch];
                    }
                }
                if (texel[3] != SceneAlpha(x, y) && ++wrong <= 4) {
                    ADD_FAILURE() << x << "," << y << " alpha " << texel[3];
                }
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
    ZarnRuntime::DisabledOptimizations() = 0;
    // Hands the upscaler its own views back. The test's views then go with the locals, ahead of
    // the images declared before them.
    std::swap(probe.OutputView(), output_view);
    std::swap(probe.ReactiveView(), reactive_view);
    std::swap(probe.MotionView(), motion_view);
}

} // namespace
} // namespace UpscalerTest
