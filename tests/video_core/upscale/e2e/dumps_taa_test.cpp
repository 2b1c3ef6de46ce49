// Dumps of the scaled road on the synthetic game frame: a trigger file
// during scaled TAA dumps the reconstruction's inputs, motion, output, depth
// and history; a present-dump trigger dumps the host display images handed
// to the presenter, numbered on across triggers. Files land in "out/dump"
// under the working directory, which the test makes its own.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "scaled_game.h"
#include "video_core/draw/rasterizer.h"

namespace GameFrame {
namespace {

namespace fs = std::filesystem;

struct ScaledDumps : ScaledGame {
    void SetUp() override {
        ScaledGame::SetUp();
        UseScaledMethod(4);
        old_cwd = fs::current_path();
        fs::create_directories(dir / "out" / "dump");
        fs::current_path(dir);
    }
    void TearDown() override {
        ScaledGame::TearDown();
        fs::current_path(old_cwd);
    }

    void Touch(const std::string& name) { std::ofstream{dir / name}; }

    // The dump directory's files and sizes, once they are what is wanted
    // or the writer has had 30 s.
    std::map<std::string, u64> Files(const std::map<std::string, u64>& want) {
        std::map<std::string, u64> files;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        do {
            files.clear();
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(dir / "out" / "dump")) {
                files[entry.path().filename().string()] = entry.file_size(error);
            }
            if (files == want) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
        return files;
    }

    // A dumped RGBA8 file's texels at three points of the scene, near the
    // scene's colours.
    void ExpectScene(const std::string& name) {
        SCOPED_TRACE(name);
        std::ifstream file{dir / "out" / "dump" / name, std::ios::binary};
        const std::vector<u8> bytes{std::istreambuf_iterator<char>{file}, {}};
        ASSERT_EQ(bytes.size(), u64{OutWidth} * OutHeight * 4);
        const struct {
            u32 x, y;
            Rgba colour;
        } points[] = {
            {933, 800, SceneTriangles[0].colour},
            {1866, 800, SceneTriangles[1].colour},
            {133, 133, Background},
        };
        for (const auto& p : points) {
            for (u32 c = 0; c < 3; ++c) {
                const int got = bytes[(u64{p.y} * OutWidth + p.x) * 4 + c];
                EXPECT_NEAR(got, p.colour[c] * 255.0f, 3.0f)
                    << p.x << "," << p.y << " channel " << c;
            }
        }
    }

    fs::path old_cwd;
};

constexpr u64 Texels = u64{OutWidth} * OutHeight;

TEST_F(ScaledDumps, ATriggerDuringScaledTaaDumpsEachImageOfItsFramesWholly) {
    draw_options = [this](Vulkan::RasterizerOptions& options) {
        options.upscaler.dumps.trigger = (dir / "trigger").string();
        options.upscaler.dumps.frames = 2;
        // With the diagnostics the history is dumped too.
        options.upscaler.taa_diagnostics = 1;
    };
    Touch("trigger");
    testing::internal::CaptureStdout();
    Start();
    // Frame 1 sets the output size, 2 has no previous camera; the trigger is
    // looked for at the 30th reconstruction (frame 32), which dumps with the
    // next one.
    Frames(34);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Dump: frame 0 -> out/dump\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Dump: frame 1 -> out/dump\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Dump: frame 2 "), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(dir / "trigger")) << "the dump takes the trigger";

    std::map<std::string, u64> want;
    for (const char* frame : {"f000", "f001"}) {
        const std::string f = frame;
        want[f + "_input_2560x1440_rgba.raw"] = Texels * 4;
        want[f + "_motion_2560x1440_rg16f.raw"] = Texels * 4;
        want[f + "_output_2560x1440_rgba16f.raw"] = Texels * 8;
        want[f + "_depth_2560x1440_f32.raw"] = Texels * 4;
        want[f + "_previous_history_2560x1440_rgba32f.raw"] = Texels * 16;
        want[f + "_history_sample_2560x1440_rgba16f.raw"] = Texels * 8;
    }
    EXPECT_EQ(Files(want), want);
    // The input is the post-processed frame at output size, before its user
    // interface.
    ExpectScene("f000_input_2560x1440_rgba.raw");
}

TEST_F(ScaledDumps, PresentDumpsTakeThreeFlipsPerTriggerNumberedOnAcrossTriggers) {
    draw_options = [this](Vulkan::RasterizerOptions& options) {
        options.upscaler.dumps.present_trigger = (dir / "present").string();
        options.upscaler.dumps.present_count = 3;
    };
    testing::internal::CaptureStdout();
    Start();
    // Frame 2 composes the first user interface at output size; from its
    // flip on the presenter shows host images.
    Frames(2);
    Touch("present");
    Frames(5);
    EXPECT_FALSE(fs::exists(dir / "present")) << "the first flip after it takes the trigger";
    Touch("present");
    Frames(5);
    const std::string out = testing::internal::GetCapturedStdout();
    std::map<std::string, u64> want;
    for (const char* frame : {"f000", "f001", "f002", "f003", "f004", "f005"}) {
        // The host image has the display buffer's cached format, R8G8B8A8.
        want[std::string{frame} + "_present_2560x1440_rgba.raw"] = Texels * 4;
    }
    EXPECT_EQ(Files(want), want) << out;
    // Each holds the host image as the presenter was handed it (the scene
    // stands still; TAA's jitter moves edges by a little).
    std::ifstream file{dir / "out" / "dump" / "f005_present_2560x1440_rgba.raw", std::ios::binary};
    const std::vector<u8> dumped{std::istreambuf_iterator<char>{file}, {}};
    const std::vector<u32> host = HostImage();
    ASSERT_EQ(dumped.size(), host.size() * 4);
    u64 different = 0;
    for (u64 i = 0; i < host.size(); ++i) {
        for (u32 c = 0; c < 4; ++c) {
            if (std::abs(static_cast<int>(dumped[i * 4 + c]) -
                         static_cast<int>((host[i] >> (8 * c)) & 0xFF)) > 8) {
                ++different;
                break;
            }
        }
    }
    EXPECT_LT(different, host.size() / 100);
    EXPECT_NE(out.find("Dump: frame 5 -> out/dump\n"), std::string::npos) << out;
}

} // namespace
} // namespace GameFrame
