// Native-output TAA on the synthetic game frame: the reconstruction runs
// before the configured dispatch and writes back into the guest's scene
// colour, which the guest's own post-processing and display pass then show.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "game_frame_fixture.h"
#include "settings/zarn_settings.h"
#include "video_core/draw/rasterizer.h"
#include "video_core/upscale/temporal_upscaler.h"

namespace Vulkan {

class TemporalUpscalerProbe {
  public:
    static vk::Image Output(const TemporalUpscaler& u) { return u.output_image.Handle(); }
};

} // namespace Vulkan

namespace GameFrame {
namespace {

struct NativeTaa : GameFrameFixture {
    void SetUp() override {
        GameFrameFixture::SetUp();
        UseMethod(4);
    }
    // The TAA diagnostics' mode, 1 to 3.
    void Diagnostics(u32 mode) {
        draw_options = [mode](Vulkan::RasterizerOptions& options) {
            options.upscaler.taa_diagnostics = mode;
        };
    }
};

std::vector<std::string> Lines(const std::string& out, const std::string& start) {
    std::vector<std::string> lines;
    for (std::size_t at = out.find(start); at != std::string::npos; at = out.find(start, at + 1)) {
        lines.push_back(out.substr(at, out.find('\n', at) - at));
    }
    return lines;
}

TEST_F(NativeTaa, TheReconstructedSceneReachesTheDisplayBuffer) {
    testing::internal::CaptureStdout();
    Start();
    Frames(3);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("TAA: context 1920x1080 -> 1920x1080 (HDR scene color), no FSR model\n"),
              std::string::npos)
        << out;
    const std::vector<u32> display = Pixels8(DisplayAddress);
    ASSERT_EQ(display.size(), u64{Width} * Height);
    const struct {
        u32 x, y;
        Rgba colour;
    } points[] = {
        {700, 600, SceneTriangles[0].colour},
        {1400, 600, SceneTriangles[1].colour},
        {100, 100, Background},
        {115, 990, UiColour},
    };
    for (const auto& p : points) {
        const u32 word = display[p.y * Width + p.x];
        EXPECT_TRUE(NearBgra(word, p.colour)) << p.x << "," << p.y << ": " << std::hex << word;
    }
    // The presenter shows it in the window, a third of the size.
    const auto near = [&](const X11Capture::Image& shot, u32 x, u32 y, u32 c, const Rgba& colour) {
        return std::fabs(shot.Pixel(x / 3, y / 3)[c] - colour[c] * 255.0f) <= 8.0f;
    };
    const X11Capture::Image shot = Screenshot([&](const X11Capture::Image& shown) {
        if (shown.width != 640u) return false;
        for (const auto& p : points) {
            for (u32 c = 0; c < 3; ++c) {
                if (!near(shown, p.x, p.y, c, p.colour)) return false;
            }
        }
        return true;
    });
    ASSERT_EQ(shot.width, 640u);
    for (const auto& p : points) {
        const auto got = shot.Pixel(p.x / 3, p.y / 3);
        for (u32 c = 0; c < 3; ++c) {
            EXPECT_NEAR(got[c], p.colour[c] * 255.0f, 8.0f)
                << p.x << "," << p.y << " channel " << c;
        }
    }
}

// A flip queued as a game's flip call queues it is prepared on the
// processor's thread behind the frame's work and shown by the presenting
// thread, while the caller goes on to its next frame.
TEST_F(NativeTaa, AQueuedFlipReachesTheWindow) {
    Start();
    for (u32 i = 0; i < 3; ++i) {
        AppendFrame({});
        Submit();
        QueueFlip();
    }
    const struct {
        u32 x, y;
        Rgba colour;
    } points[] = {{700, 600, SceneTriangles[0].colour}, {100, 100, Background}};
    // The window is a third of the frame's size.
    const auto shows = [&](const X11Capture::Image& shot) {
        if (shot.width != 640u) return false;
        for (const auto& p : points) {
            for (u32 c = 0; c < 3; ++c) {
                if (std::fabs(shot.Pixel(p.x / 3, p.y / 3)[c] - p.colour[c] * 255.0f) > 8.0f) {
                    return false;
                }
            }
        }
        return true;
    };
    EXPECT_TRUE(shows(Screenshot(shows)));
}

// Each pixel the mean of 8x8 samples of the scene over its area.
std::vector<Rgba> Supersampled() {
    std::vector<Rgba> texels(u64{Width} * Height);
    for (u32 y = 0; y < Height; ++y) {
        for (u32 x = 0; x < Width; ++x) {
            Rgba sum{};
            for (u32 sy = 0; sy < 8; ++sy) {
                for (u32 sx = 0; sx < 8; ++sx) {
                    const Rgba t = SceneAt(x + (sx + 0.5f) / 8.0f, y + (sy + 0.5f) / 8.0f);
                    for (u32 c = 0; c < 4; ++c)
                        sum[c] += t[c] / 64.0f;
                }
            }
            texels[u64{y} * Width + x] = sum;
        }
    }
    return texels;
}

double Psnr(const std::vector<Rgba>& got, const std::vector<Rgba>& want) {
    double squared = 0.0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        for (u32 c = 0; c < 3; ++c) {
            const double d = got[i][c] - want[i][c];
            squared += d * d;
        }
    }
    return 10.0 * std::log10(1.0 / (squared / (got.size() * 3.0)));
}

// The still scene drawn at each frame's jitter: the history gathers the
// sub-pixel samples, so 64 reconstructions come closer to the supersampled
// scene than the first one did.
TEST_F(NativeTaa, AStaticSceneConvergesTowardsTheSupersampledImage) {
    Start();
    const std::vector<Rgba> reference = Supersampled();
    // The first frame start resets the camera: the camera of two frames
    // after it makes the first reconstruction.
    Frames(3);
    const std::vector<Rgba> first = SceneColor();
    ASSERT_EQ(first.size(), reference.size());
    const double single = Psnr(first, reference);
    Frames(63);
    const double accumulated = Psnr(SceneColor(), reference);
    EXPECT_GT(accumulated, single + 3.0) << "single frame " << single << " dB";
}

// Eight loading frames (no camera, no dispatch) come before the game's: the
// first reconstruction then lands on the first of the eight jitter phases,
// and it discards the history it has none of.
TEST_F(NativeTaa, DiagnosticsPrintSixteenLinesAndSkipTheSharpening) {
    Diagnostics(3);
    ZarnSettings::Get().sharpen = true;
    ZarnSettings::Get().sharpness = 1.0f;
    testing::internal::CaptureStdout();
    Start();
    FrameSpec loading;
    loading.camera = false;
    loading.dispatch = false;
    Frames(8, loading);
    Frames(20);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::vector<std::string> lines = Lines(out, "TAA diagnostic: ");
    ASSERT_EQ(lines.size(), 16u) << out;
    EXPECT_EQ(lines[0], "TAA diagnostic: reset=1 jitter=0.000000,-0.166667 mode=3");
    for (u32 i = 1; i < lines.size(); ++i) {
        EXPECT_NE(lines[i].find("reset=0"), std::string::npos) << lines[i];
        EXPECT_NE(lines[i].find(" mode=3"), std::string::npos) << lines[i];
    }
    // Phase 2 follows phase 1.
    EXPECT_EQ(lines[1], "TAA diagnostic: reset=0 jitter=-0.250000,0.166667 mode=3");
    // Mode 3 leaves the blend weight in the output's alpha; the sharpening
    // pass would have written 1 over it.
    const std::vector<Rgba> output =
        Halves(ReadHostImage(Vulkan::TemporalUpscalerProbe::Output(Upscaler()), Width, Height, 8));
    ASSERT_EQ(output.size(), u64{Width} * Height);
    EXPECT_NEAR(output[600 * Width + 700][3], 0.98f, 0.01f);
}

// A game that draws more over its display buffer after the display pass:
// only the pass's first draw starts a frame, so the camera of each frame
// stays and every reconstruction after the first keeps its history. A
// process prints at most sixteen diagnostic lines, so this test and the one
// above each need a process of their own, as ctest gives every test.
TEST_F(NativeTaa, LaterDrawsIntoTheDisplayBufferStartNoFrame) {
    Diagnostics(1);
    testing::internal::CaptureStdout();
    Start();
    FrameSpec spec;
    spec.overlay = true;
    Frames(6, spec);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::vector<std::string> lines = Lines(out, "TAA diagnostic: ");
    ASSERT_EQ(lines.size(), 4u) << out;
    EXPECT_NE(lines[0].find("reset=1"), std::string::npos) << lines[0];
    for (u32 i = 1; i < lines.size(); ++i) {
        EXPECT_NE(lines[i].find("reset=0"), std::string::npos) << lines[i];
    }
}

// The camera moves every frame so that the plane moves 2 pixels across and
// 1 down: debug view 2 shows luminance x 0.3 plus |motion| / 8 in red and
// green, and no object in blue.
TEST_F(NativeTaa, DebugViewTwoTintsTheSceneByItsMotion) {
    ZarnSettings::Get().debug_view = 2;
    Start();
    constexpr float dx = 2.0f * 2.0f * PlaneZ / (P00 * Width);
    constexpr float dy = 1.0f * 2.0f * PlaneZ / (P11 * Height);
    for (u32 frame = 0; frame < 4; ++frame) {
        FrameSpec spec;
        spec.camera_at = {-dx * frame, -dy * frame, 0.0f};
        Frame(spec);
    }
    const std::vector<Rgba> shown = SceneColor();
    ASSERT_EQ(shown.size(), u64{Width} * Height);
    const struct {
        u32 x, y;
        Rgba colour;
    } points[] = {
        {700, 600, SceneTriangles[0].colour},
        {1400, 600, SceneTriangles[1].colour},
        {100, 100, Background},
    };
    for (const auto& p : points) {
        const Rgba& c = p.colour;
        const float luma = (c[0] * 0.3f + c[1] * 0.6f + c[2] * 0.1f) * 0.3f;
        const Rgba want{luma + 2.0f / 8.0f, luma + 1.0f / 8.0f, luma, 1.0f};
        const Rgba& got = shown[p.y * Width + p.x];
        for (u32 ch = 0; ch < 4; ++ch) {
            EXPECT_NEAR(got[ch], want[ch], 2.0f / 256.0f) << p.x << "," << p.y << " channel " << ch;
        }
    }
}

} // namespace
} // namespace GameFrame
