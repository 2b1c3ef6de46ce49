// The scaled road on the synthetic game frame at 2560x1440: the scene drawn
// through the proxies, the user interface composed at output size into the
// user-interface image, the display pass redirected into a host display
// image and that image presented.
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "scaled_game.h"
#include "video_core/draw/rasterizer.h"

namespace GameFrame {
namespace {

u32 Count(const std::string& text, const std::string& line) {
    u32 n = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++n;
    return n;
}

bool InsideUi(float x, float y) {
    for (const Triangle& t : UiTriangles) {
        const auto edge = [&](u32 a, u32 b) {
            return (t.corners[b][0] - t.corners[a][0]) * (y - t.corners[a][1]) -
                   (t.corners[b][1] - t.corners[a][1]) * (x - t.corners[a][0]);
        };
        const float e0 = edge(0, 1);
        const float e1 = edge(1, 2);
        const float e2 = edge(2, 0);
        if ((e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0)) return true;
    }
    return false;
}

// Pixels of the user interface's box at output size that are not what a
// rasterization at output size gives: white inside the strokes, the dark
// background outside, nothing in between.
u32 UiEdgeMisses(const std::vector<u32>& image, u32 width) {
    const float scale = static_cast<float>(Width) / static_cast<float>(OutWidth);
    u32 misses = 0;
    for (u32 y = 1290; y < 1400; ++y) {
        for (u32 x = 120; x < 330; ++x) {
            const u32 texel = image[u64{y} * width + x];
            u32 low = 255;
            u32 high = 0;
            for (u32 c = 0; c < 3; ++c) {
                low = std::min(low, (texel >> (8 * c)) & 0xFF);
                high = std::max(high, (texel >> (8 * c)) & 0xFF);
            }
            const bool inside = InsideUi((x + 0.5f) * scale, (y + 0.5f) * scale);
            const bool right = inside ? low >= 250 : high < 128;
            if (!right) ++misses;
        }
    }
    return misses;
}

// The dominant channel of a screenshot pixel, 0 to 2, or 3 when none is.
u32 Dominant(const std::array<u8, 4>& p) {
    if (p[0] > p[1] + 20 && p[0] > p[2] + 20) return 0;
    if (p[1] > p[0] + 20 && p[1] > p[2] + 20) return 1;
    if (p[2] > p[0] + 20 && p[2] > p[1] + 20) return 2;
    return 3;
}

struct ScaledTaa : ScaledGame {};

// TAA reconstructs at output size (its effective preset keeps the render
// size at the output size); method 0 composes the same frame by a blit.
TEST_F(ScaledTaa, TheUserInterfaceIsComposedAtOutputSizeAndItsHostImageIsShown) {
    const struct {
        const char* what;
        int method;
        bool reconstructed;
    } cases[] = {
        {"TAA", 4, true},
        {"method 0: a linear blit", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UseScaledMethod(c.method);
        testing::internal::CaptureStdout();
        Start(960, 540);
        Frames(4);
        const std::string out = testing::internal::GetCapturedStdout();
        for (const char* line : {
                 "Output resolution: 2560x1440 (live)\n",
                 "Scene resolution: raster 2560x1440, half-resolution targets 1280x720, UI "
                 "1920x1080 (live)\n",
                 "Display: host buffer 2560x1440 (live)\n",
             }) {
            EXPECT_EQ(Count(out, line), 1u) << line << out;
        }
        // Again when the first reconstruction brings the scene depth's format.
        EXPECT_GE(Count(out, "UI: native composition 2560x1440 (scene 2560x1440), independent of "
                             "FSR history\n"),
                  1u)
            << out;
        EXPECT_EQ(Count(out, "TAA: context 2560x1440 -> 2560x1440 (tonemapped frame), no FSR "
                             "model\n"),
                  c.reconstructed ? 1u : 0u)
            << out;
        EXPECT_EQ(out.find("Upscaler: pass not redirected"), std::string::npos) << out;

        const std::vector<u32> host = HostImage();
        ASSERT_EQ(host.size(), u64{OutWidth} * OutHeight) << "the presenter shows the guest buffer";
        EXPECT_EQ(host_width, OutWidth);
        EXPECT_EQ(UiEdgeMisses(host, OutWidth), 0u) << "the strokes were not drawn at 2560x1440";
        // The scene under it, reconstructed or blitted, in the host image.
        const struct {
            float x, y;
            u32 dominant;
        } points[] = {
            {700, 600, 0},  // the first scene triangle: red over green over blue
            {1400, 600, 1}, // the second: green
            {100, 100, 2},  // the background: blue
        };
        const auto shown_at = [&](const X11Capture::Image& shot, float x, float y) {
            return Dominant(shot.Pixel(static_cast<u32>(x * shot.width / Width),
                                       static_cast<u32>(y * shot.height / Height)));
        };
        const X11Capture::Image shot = Screenshot([&](const X11Capture::Image& shown) {
            for (const auto& p : points) {
                if (shown_at(shown, p.x, p.y) != p.dominant) return false;
            }
            return true;
        });
        ASSERT_GT(shot.width, 0u);
        for (const auto& p : points) {
            SCOPED_TRACE(p.x);
            const u32 hx = static_cast<u32>(p.x * OutWidth / Width);
            const u32 hy = static_cast<u32>(p.y * OutHeight / Height);
            const u32 texel = host[u64{hy} * OutWidth + hx];
            // B8G8R8A8 in memory.
            const std::array<u8, 4> rgb{static_cast<u8>(texel >> 16), static_cast<u8>(texel >> 8),
                                        static_cast<u8>(texel), 255};
            EXPECT_EQ(Dominant(rgb), p.dominant) << std::hex << texel;
            EXPECT_EQ(Dominant(shot.Pixel(static_cast<u32>(p.x * shot.width / Width),
                                          static_cast<u32>(p.y * shot.height / Height))),
                      p.dominant)
                << "the window shows the host image";
        }
        TearDown();
        SetUp();
    }
}

// The camera block missing from one frame's G-buffer pass: that frame is
// composed without a reconstruction, and the next reconstruction starts
// over without history.
TEST_F(ScaledTaa, AFrameWithoutACameraIsComposedByABlitAndTheNextRunResetsHistory) {
    UseScaledMethod(4);
    draw_options = [](Vulkan::RasterizerOptions& options) { options.upscaler.taa_diagnostics = 1; };
    testing::internal::CaptureStdout();
    Start();
    // The first frame start (at the first display pass) sets the output size
    // and resets the camera; the next frame has no previous camera.
    Frames(4);
    Frame({.camera = false});
    Frames(3);
    const std::string out = testing::internal::GetCapturedStdout();
    std::string resets;
    for (std::size_t at = out.find("TAA diagnostic: reset="); at != std::string::npos;
         at = out.find("TAA diagnostic: reset=", at + 1)) {
        resets += out[at + 22];
    }
    // Frames 3 and 4 reconstruct; 5 has no camera and 6 no previous one;
    // 7 starts over.
    EXPECT_EQ(resets, "10"
                      "10")
        << out;
    EXPECT_NE(out.find("TAA diagnostic: reset=1 jitter="), std::string::npos) << out;
}

// A user-interface shader drawing straight into a display buffer is the
// game's own overlay, not its user interface: nothing is composed and the
// presenter shows the guest buffer with it.
TEST_F(ScaledTaa, AUiDrawIntoADisplayBufferIsNotUserInterface) {
    UseScaledMethod(4);
    testing::internal::CaptureStdout();
    Start();
    Frames(3, {.ui_into_display = true});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("UI: native composition"), std::string::npos) << out;
    EXPECT_EQ(out.find("Display: host buffer"), std::string::npos) << out;
    EXPECT_TRUE(HostImage().empty());
    const std::vector<u32> guest = Pixels8(DisplayAddress);
    ASSERT_EQ(guest.size(), u64{Width} * Height);
    EXPECT_EQ(guest[990 * Width + 115] & 0xFFFFFF, 0xFFFFFFu)
        << std::hex << guest[990 * Width + 115];
}

} // namespace
} // namespace GameFrame
