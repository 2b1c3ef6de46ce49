// The scaled run's reconstruction with TAA: the post-processed 8-bit target
// reconstructed into the user-interface image at output size, from the
// scene targets' proxies or, with a fixed render size, the guest images
// themselves; and the history a frame without a reconstruction throws away.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

#include "upscaler_fixture.h"

namespace UpscalerTest {
namespace {

using Vulkan::CameraMotion;
using Vulkan::TemporalUpscaler;
using Vulkan::TemporalUpscalerProbe;

constexpr u64 UiHash = 0x34e8a281;

// A still camera looking down the view axis, announcing a scene of the
// given size.
std::array<float, CameraMotion::BlockFloats> Block(u32 width = 1920, u32 height = 1080) {
    constexpr float Far = 3000.0f;
    constexpr float Near = 0.1f;
    std::array<float, CameraMotion::BlockFloats> f{};
    f[0] = Far;
    f[1] = 1.0f / Far;
    f[4] = static_cast<float>(width);
    f[5] = static_cast<float>(height);
    for (u32 row = 0; row < 3; ++row) {
        f[8 + row * 4 + row] = 1.0f;
        f[180 + row * 4 + row] = 1.0f;
    }
    f[52] = 1.5f;
    f[57] = 2.0f;
    f[62] = 1.0f / (1.0f - Near / Far);
    f[63] = -Near * f[62];
    return f;
}

struct ScaledRunTest : UpscalerFixture {
    ScaledRunTest() {
        ZarnSettings::Values& s = ZarnSettings::Get();
        s.upscaler = 4;
        s.jitter = false;
        s.sharpen = false;
    }
    ~ScaledRunTest() override {
        upscaler.reset();
        scene.SetSize({1920, 1080});
    }

    // One frame as the draw path calls the hooks: the frame start, the
    // G-buffer pass with its camera block (none in a menu frame), the
    // post-processing target and the first user-interface draw into it.
    std::string Frame(bool gbuffer, ImageId ui, ImageId depth,
                      std::array<float, CameraMotion::BlockFloats> block = Block()) {
        testing::internal::CaptureStdout();
        camera.OnDisplayPass(TemporalUpscaler::NoImage);
        if (upscaler->OnFrameStart()) {
            camera.valid = false;
            camera.prev_valid = false;
        }
        if (gbuffer) {
            camera.OnGBufferPass(depth);
            camera.OnConstants(block.data());
        }
        upscaler->OnColorTarget(ui);
        upscaler->OnDraw(UiHash, ui, TemporalUpscaler::NoImage, true);
        scheduler.Finish();
        return testing::internal::GetCapturedStdout();
    }

    std::unique_ptr<TemporalUpscaler> upscaler;
};

// Channel c of a packed RGBA8 texel.
u32 Channel(u32 texel, u32 c) {
    return (texel >> (c * 8)) & 0xFF;
}

TEST_F(ScaledRunTest, TaaReconstructsTheProxyIntoTheUiImageAndAFrameWithoutACameraResetsIt) {
    ResetSettings(4, 2);
    ZarnSettings::Get().jitter = false;
    ZarnSettings::Get().sharpen = false;
    // Mode 2: the current frame's colour, and the history's weight as alpha.
    constexpr u32 W = 1920;
    constexpr u32 H = 1080;
    const std::vector<u32> texels = Pattern(W, H);
    const ImageId ui = ColorTarget(BigBase, W, H, texels);
    const ImageId depth = DepthTarget(BigBase + 16 * MiB, W, H);
    Vulkan::TemporalUpscalerOptions options;
    options.taa_diagnostics = 2;
    upscaler = Make(options);
    TemporalUpscalerProbe probe{*upscaler};

    const struct {
        const char* what;
        // A G-buffer pass with the camera block; none: a menu frame.
        bool gbuffer;
        // Reconstructed by TAA; else composed by the linear blit.
        bool reconstructed;
        // The history weight every pixel shows, of 255.
        u32 weight;
    } frames[] = {
        {"the first camera has no previous one", true, false, 255},
        {"the first reconstruction starts without history", true, true, 0},
        {"a still camera takes the history", true, true, 250},
        {"a menu frame without a camera", false, false, 255},
        {"the camera is back but has no previous one", true, false, 255},
        {"the history was thrown away", true, true, 0},
        {"and builds up again", true, true, 250},
    };
    for (const auto& f : frames) {
        SCOPED_TRACE(f.what);
        const std::string lines = Frame(f.gbuffer, ui, depth);
        EXPECT_TRUE(upscaler->UiActive()) << lines;
        EXPECT_EQ(probe.Ran(), f.reconstructed) << lines;
        EXPECT_EQ(probe.ResetHistory(), !f.reconstructed)
            << "a frame composed without a reconstruction resets the next one";
        EXPECT_EQ(upscaler->UiColor(), ui);
        Vulkan::TemporalUpscaler::Target target;
        EXPECT_EQ(upscaler->RedirectDepth(depth, target), f.reconstructed)
            << "the scene depth becomes the user interface's after a reconstruction";
        if (f.reconstructed) {
            EXPECT_EQ(target.extent.width, 2560u);
            EXPECT_TRUE(target.ui_target);
        }
        const std::vector<u32> got = ReadImage(probe.UiImage(), 2560, 1440);
        u32 wrong = 0;
        for (u32 y = 0; y < 1440; y += 7) {
            for (u32 x = 0; x < 2560; x += 5) {
                // The proxy is the target at output size by a nearest fill;
                // without jitter the TAA's current colour is its texel. A
                // menu frame has no scene: the target itself is blitted.
                std::array<float, 4> want = LinearAt(texels, W, H, 2560, 1440, x, y);
                if (f.gbuffer) {
                    const u32 sx = (2 * x + 1) * W / (2 * 2560);
                    const u32 sy = (2 * y + 1) * H / (2 * 1440);
                    for (u32 c = 0; c < 3; ++c)
                        want[c] = static_cast<float>(Channel(texels[u64{sy} * W + sx], c));
                }
                want[3] = static_cast<float>(f.weight);
                const u32 texel = got[u64{y} * 2560 + x];
                bool right = true;
                for (u32 c = 0; c < 4; ++c)
                    right =
                        right && std::abs(static_cast<float>(Channel(texel, c)) - want[c]) <= 2.5f;
                if (!right && ++wrong <= 4) {
                    ADD_FAILURE() << x << "," << y << ": " << std::hex << texel << std::dec
                                  << " want " << want[0] << " " << want[1] << " " << want[2] << " "
                                  << want[3];
                }
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
}

// With ZARN_RENDER_RES the guest draws its scene at the render size into
// targets of about that size; the camera block names the part drawn, and
// that part is the reconstruction's input.
TEST_F(ScaledRunTest, AFixedRenderSizeReconstructsTheAnnouncedPartOfTheGuestTarget) {
    // Rows of a linear target are 16 texels aligned: 256 keeps them packed.
    constexpr u32 W = 256;
    constexpr u32 H = 148;
    constexpr u32 RW = 250;
    constexpr u32 RH = 144;
    const std::vector<u32> texels = Pattern(W, H);
    const ImageId ui = ColorTarget(BigBase, W, H, texels);
    const ImageId depth = DepthTarget(BigBase + 16 * MiB, W, H);
    Vulkan::TemporalUpscalerOptions options;
    options.fixed_render = true;
    options.render_width = 256;
    options.render_height = 144;
    options.output_width = RW;
    options.output_height = RH;
    upscaler = Make(options);
    TemporalUpscalerProbe probe{*upscaler};
    Frame(true, ui, depth, Block(RW, RH));
    EXPECT_FALSE(probe.Ran()) << "the first camera has no previous one";
    const std::string lines = Frame(true, ui, depth, Block(RW, RH));
    EXPECT_NE(lines.find("TAA: context 250x144 -> 250x144 (tonemapped frame), no FSR model"),
              std::string::npos)
        << lines;
    ASSERT_TRUE(probe.Ran()) << lines;
    EXPECT_EQ(probe.UiSize().width, RW);
    EXPECT_EQ(probe.UiSize().height, RH);
    const std::vector<u32> got = ReadImage(probe.UiImage(), RW, RH);
    u32 wrong = 0;
    for (u32 y = 0; y < RH; ++y) {
        for (u32 x = 0; x < RW; ++x) {
            const u32 want = texels[u64{y} * W + x];
            const u32 texel = got[u64{y} * RW + x];
            bool right = true;
            for (u32 c = 0; c < 4; ++c)
                right = right && std::abs(static_cast<int>(Channel(texel, c)) -
                                          static_cast<int>(Channel(want, c))) <= 1;
            if (!right && ++wrong <= 4) {
                ADD_FAILURE() << x << "," << y << ": " << std::hex << texel << " want " << want;
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
}

} // namespace
} // namespace UpscalerTest
