// The draw pipe's statistics block from real draws through the command
// processor and the pipe on the device. The suite runs twice: with
// ZARN_FRAME_STATS=1 the command processor times its host commands, with
// ZARN_FRAME_STATS=0 the block still prints but those durations are 0.
#include <regex>
#include <thread>

#include "common/stats.h"
#include "frame_fixture.h"

namespace DiagnosticsTest {
namespace {

struct PipeStatsFrames : FrameFixture {
    void SetUp() override {
        WriteShaders();
        Vulkan::RasterizerOptions options = QuietOptions();
        options.pipeline_cache.force_sync_shaders = true;
        options.draw_pipe = true;
        options.pipe_stats.report = true;
        Build(true, options);
        ASSERT_TRUE(rasterizer->UseDrawPipe());
    }
    void Draws(u32 count) {
        DrawState();
        for (u32 i = 0; i < count; ++i) {
            DrawAuto(3);
        }
        Run();
    }
};

TEST_F(PipeStatsFrames, TheBlockFollowsFiveSecondsOfPipelinedDraws) {
    testing::internal::CaptureStdout();
    // The window starts at the 1024th packet and is not due before 5 s.
    Draws(1100);
    std::this_thread::sleep_for(5100ms);
    // Host commands of 2 ms each, timed only with ZARN_FRAME_STATS=1.
    for (u32 i = 0; i < 3; ++i) {
        OnProcessor([] { std::this_thread::sleep_for(2ms); });
    }
    Draws(1100);
    std::fflush(stdout);
    const std::string text = testing::internal::GetCapturedStdout();
    // Other statistics of ZARN_FRAME_STATS print beside the block.
    const std::size_t at = text.find("Draw pipe: ");
    ASSERT_NE(at, std::string::npos) << text;
    const std::vector<std::string> lines = Lines(text.substr(at));
    ASSERT_GE(lines.size(), 5u) << text;
    EXPECT_EQ(text.find("Draw pipe: ", at + 1), std::string::npos) << "one window, one block";
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex{R"(Draw pipe: \d+ draws/s pipelined, \d+ drains/s that )"
                             R"(waited, stage A waited \d+\.\d%, stage B busy )"
                             R"(\d+\.\d%)"}))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1],
                                 std::regex{R"(  drains by reason/s:( [^ ]+=\d+ \(\d+\.\d%\))*)"}))
        << lines[1];
    std::smatch commands;
    ASSERT_TRUE(std::regex_match(lines[2], commands,
                                 std::regex{R"(  readback commands: (\d+)/s, (\d+\.\d) us each, )"
                                            R"(\d+\.\d% of a thread; resolves 0/s 0\.0 us; )"
                                            R"(flushes \d+/s \d+\.\d us \(async wait \d+\.\d, )"
                                            R"(downloads \d+\.\d, rest \d+\.\d\))"}))
        << lines[2];
    EXPECT_GE(std::stoul(commands[1]), 1u) << "3 commands in about 5 s";
    if (ZarnStats::enabled) {
        EXPECT_GE(std::stod(commands[2]), 1000.0) << lines[2];
    } else {
        EXPECT_EQ(commands[2], "0.0") << lines[2];
    }
    EXPECT_EQ(lines[3].rfind("  scalar copy sizes/s (<=256, <=4K, <=64K, <=1M, >1M): refused for "
                             "size 0 0 0 0 0; handed to B 0 0 0 0 0",
                             0),
              0u)
        << lines[3];
    EXPECT_EQ(lines[4].rfind("  stage A waits over 0.5% or 20/s (% of time, waits/s):", 0), 0u)
        << lines[4];
}

} // namespace
} // namespace DiagnosticsTest
