// The GPU timestamp profiler on the device: its frame slots, limits and
// table on a bare scheduler, and the table over real recorded frames.
#include <cstdio>
#include <regex>

#include "frame_fixture.h"
#include "video_core/diagnostics/display_registry.h"
#include "video_core/vulkan/gpu_profiler.h"

namespace DiagnosticsTest {
namespace {

using Vulkan::GpuProfiler;

struct ProfilerFixture : ::testing::Test {
    // Closes the frame, lets the device finish it and starts frames until
    // its slot is collected, the table made due before the last start;
    // what that start prints.
    std::vector<std::string> CollectAndPrint(GpuProfiler& profiler) {
        profiler.BeginFrame();
        scheduler.Finish();
        for (u32 i = 0; i < GpuProfiler::Slots - 2; ++i) {
            profiler.BeginFrame();
        }
        profiler.last_print -= 6s;
        testing::internal::CaptureStdout();
        profiler.BeginFrame();
        std::fflush(stdout);
        return Lines(testing::internal::GetCapturedStdout());
    }

    Vulkan::Instance& instance = VkTest::Device();
    Vulkan::Scheduler scheduler{instance, false, VkTest::Road()};
};

TEST_F(ProfilerFixture, AFullSlotIgnoresFurtherTimestampsAndStillCloses) {
    testing::internal::CaptureStdout();
    GpuProfiler profiler{instance, scheduler};
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "GPU profile: on (timestamp period 1.00 ns)\n");
    profiler.labels[1] = "one";
    profiler.labels[2] = "two";
    profiler.BeginFrame();
    for (u32 i = 0; i < 4095; ++i) {
        profiler.WriteTimestamp(1);
    }
    profiler.WriteTimestamp(2);
    EXPECT_EQ(profiler.current_label_id, 1u) << "the 4096th timestamp is not written";
    const std::vector<std::string> lines = CollectAndPrint(profiler);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex{R"(GPU profile: \d+\.\d\d ms/frame over 1 frames \(0 dropped, )"
                             R"(GPU too far behind\), 1 labels)"}))
        << lines[0];
    EXPECT_TRUE(
        std::regex_match(lines[1], std::regex{R"(  +\d+\.\d{3} ms/frame 4095\.0/frame  one)"}))
        << lines[1];
}

TEST_F(ProfilerFixture, ThirtyRowsOfMoreLabelsAndNothingForEmptyFrames) {
    GpuProfiler profiler{instance, scheduler};
    // Frames without a labelled timestamp are neither closed nor counted.
    for (u32 i = 0; i < 6; ++i) {
        profiler.BeginFrame();
    }
    EXPECT_TRUE(CollectAndPrint(profiler).empty());

    profiler.BeginFrame();
    for (u64 label = 1; label <= 31; ++label) {
        profiler.labels[label] = "label " + std::to_string(label);
        profiler.WriteTimestamp(label);
    }
    const std::vector<std::string> lines = CollectAndPrint(profiler);
    ASSERT_EQ(lines.size(), 31u);
    EXPECT_NE(lines[0].find("over 1 frames (0 dropped, GPU too far behind), 31 labels"),
              std::string::npos)
        << lines[0];
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(
            lines[i], std::regex{R"(  +\d+\.\d{3} ms/frame   1\.0/frame  label \d+)"}))
            << lines[i];
    }
}

// A slot whose results had not arrived is dropped; the GPU may still write
// it, so it is not reset while its closing tick is outstanding and the frame
// that would reuse it goes unmeasured.
TEST_F(ProfilerFixture, ADroppedSlotIsSkippedUntilItsTickCompletes) {
    GpuProfiler profiler{instance, scheduler};
    profiler.labels = {{1, "never submitted"}, {2, "skipped"}, {3, "measured"}, {4, "later"}};
    profiler.BeginFrame();
    profiler.WriteTimestamp(1);
    for (u32 i = 0; i < GpuProfiler::Slots; ++i) {
        profiler.BeginFrame();
    }
    // Back at the dropped slot, whose command buffer is still open.
    profiler.WriteTimestamp(2);
    scheduler.Finish();
    profiler.BeginFrame();
    profiler.WriteTimestamp(3);
    profiler.BeginFrame();
    scheduler.Finish();
    profiler.BeginFrame();
    // The dropped slot again, its tick complete now.
    profiler.BeginFrame();
    profiler.WriteTimestamp(4);
    const std::vector<std::string> lines = CollectAndPrint(profiler);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[0].find("over 2 frames (1 dropped, GPU too far behind), 2 labels"),
              std::string::npos)
        << lines[0];
    std::string rows;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        rows += lines[i] + "\n";
    }
    EXPECT_NE(rows.find("  measured\n"), std::string::npos) << rows;
    EXPECT_NE(rows.find("  later\n"), std::string::npos) << rows;
    EXPECT_EQ(rows.find("skipped"), std::string::npos) << rows;
}

// ZARN_GPU_PROFILE=1 in this process: the rasterizer creates the profiler.
struct ProfiledFrames : FrameFixture {
    void SetUp() override {
        WriteShaders();
        testing::internal::CaptureStdout();
        BuildProcessor();
        const std::string started = testing::internal::GetCapturedStdout();
        EXPECT_NE(started.find("GPU profile: on (timestamp period 1.00 ns)\n"), std::string::npos)
            << started;
        ASSERT_NE(GpuProfiler::instance_ptr, nullptr);
        Vulkan::FrameCapture::AddDisplayBuffer(TargetAddress);
    }
    // The profiler lives as long as the process; its pool must go before
    // the test device does.
    void TearDown() override {
        FrameFixture::TearDown();
        delete GpuProfiler::instance_ptr;
        GpuProfiler::instance_ptr = nullptr;
    }

    // A pass into the display buffer, a dispatch, and a download of the
    // target through the transfer runtime.
    void Frame() {
        DrawState();
        DrawAuto(3);
        Dispatch();
        Run();
        VideoCore::GuestTextureCache& textures = rasterizer->Textures();
        const VideoCore::ImageId id =
            textures.FindImageFromRange(TargetAddress, Size * Size * 4, false);
        ASSERT_NE(id, VideoCore::NullImageId);
        VideoCore::Buffer readback{instance, 0, Size * Size * 4,
                                   VideoCore::MemoryType::HostUncached};
        const vk::BufferImageCopy copy{
            0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0}, {Size, Size, 1}};
        runtime.DownloadImage(&textures.GetImage(id), &readback, {&copy, 1});
        runtime.FlushBarriers();
        scheduler.Finish();
    }
};

TEST_F(ProfiledFrames, TableOfPassesDispatchesTransfersAndIdleTime) {
    // The first frame compiles the shaders.
    Frame();
    GpuProfiler::instance_ptr->last_print = std::chrono::steady_clock::now();
    testing::internal::CaptureStdout();
    for (u32 i = 0; i < 6; ++i) {
        Frame();
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "nothing before 5 s";
    GpuProfiler::instance_ptr->last_print -= 6s;
    testing::internal::CaptureStdout();
    Frame();
    std::fflush(stdout);
    const std::vector<std::string> lines = Lines(testing::internal::GetCapturedStdout());
    ASSERT_GE(lines.size(), 5u);
    std::smatch header;
    ASSERT_TRUE(
        std::regex_match(lines[0], header,
                         std::regex{R"(GPU profile: (\d+\.\d\d) ms/frame over (\d+) frames )"
                                    R"(\(0 dropped, GPU too far behind\), (\d+) labels)"}))
        << lines[0];
    // The upscaler's first frame start idles the GPU, so every frame since
    // the last table is measured.
    EXPECT_EQ(std::stoul(header[2]), 5u);
    EXPECT_EQ(std::stoul(header[3]), lines.size() - 1);
    const std::regex row{R"(  +(\d+\.\d{3}) ms/frame +(\d+\.\d)/frame  (.*))"};
    double sum = 0.0;
    std::vector<std::string> names;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i], match, row)) << lines[i];
        sum += std::stod(match[1]);
        names.push_back(match[3]);
    }
    EXPECT_NEAR(sum, std::stod(header[1]), 0.005 + 0.0005 * names.size());
    const auto has = [&](const std::string& prefix) {
        for (const std::string& name : names) {
            if (name.rfind(prefix, 0) == 0) return true;
        }
        return false;
    };
    EXPECT_TRUE(has("pass 64x64 ")) << lines[1];
    EXPECT_TRUE(has("dispatch cs 0000000000007502 (1x1x1 groups)"));
    EXPECT_TRUE(has("image download R8G8B8A8Unorm 64x64"));
    EXPECT_TRUE(has("(between submissions: GPU idle)"));
}

} // namespace
} // namespace DiagnosticsTest
