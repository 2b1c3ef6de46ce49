// Native-output TAA on the synthetic game frame: the reconstruction runs
// before the configured dispatch and writes back into the guest's scene
// colour, which the guest's own post-processing and display pass then show.
#include <cmath>
#include <cstdlib>
#include <string>

#include "game_frame_fixture.h"

namespace GameFrame {
namespace {

struct NativeTaa : GameFrameFixture {
    void SetUp() override {
        GameFrameFixture::SetUp();
        UseMethod(4);
    }
};

// A display-buffer word (BGRA in memory) near a colour, per channel.
bool NearBgra(u32 word, const Rgba& colour) {
    for (u32 c = 0; c < 3; ++c) {
        const u32 shift = 16 - 8 * c;
        const int got = static_cast<int>((word >> shift) & 0xFF);
        if (std::abs(got - static_cast<int>(std::lround(colour[c] * 255.0f))) > 2) return false;
    }
    return true;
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
}

} // namespace
} // namespace GameFrame
