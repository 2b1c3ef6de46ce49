// The draw pipe's statistics block from real draws through the command
// processor and the pipe on the device. The suite runs twice: with
// ZARN_FRAME_STATS=1 the command processor times its host commands, with
// ZARN_FRAME_STATS=0 the block still prints but those durations are 0.
#include <regex>
#include <thread>

#include "common/stats.h"
#include "frame_fixture.h"
#include "video_core/draw/stageb_profile.h"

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
    // Host commands of 2 ms each, timed only with ZARN_FRAME_STATS=1. They run
    // before the window is due, so it counts them whenever the first packet
    // after the 5 s closes it, and ten of them read as at least 1/s however
    // long a busy machine stretches the window.
    for (u32 i = 0; i < 10; ++i) {
        OnProcessor([] { std::this_thread::sleep_for(2ms); });
    }
    std::this_thread::sleep_for(5100ms);
    Draws(1100);
    std::fflush(stdout);
    EXPECT_EQ(Vulkan::g_zarn_gfx_pipe_split[Vulkan::SplitPublishPump].load(), 0u)
        << "no lookup timed without the profile";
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
    // A reason's name may hold a space ("submission end").
    EXPECT_TRUE(std::regex_match(lines[1],
                                 std::regex{R"(  drains by reason/s:( [^=]+=\d+ \(\d+\.\d%\))*)"}))
        << lines[1];
    std::smatch commands;
    ASSERT_TRUE(std::regex_match(lines[2], commands,
                                 std::regex{R"(  readback commands: (\d+)/s, (\d+\.\d) us each, )"
                                            R"(\d+\.\d% of a thread; resolves 0/s 0\.0 us; )"
                                            R"(flushes \d+/s \d+\.\d us \(async wait \d+\.\d, )"
                                            R"(downloads \d+\.\d, rest \d+\.\d\))"}))
        << lines[2];
    EXPECT_GE(std::stoul(commands[1]), 1u) << "10 commands in about 5 s";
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

// The dispatch census and the V# set census from dispatches through the
// processor and the pipe; a watched shader is cs_store under its hash.
struct PipeStatsCensus : FrameFixture {
    static constexpr u64 WatchedAddress = Base + 0x5000;
    static constexpr u64 Watched = 0x8f067540;

    void SetUp() override {
        WriteShaders();
        WriteShader(WatchedAddress, Gcn("cs_store"), Watched);
        Vulkan::RasterizerOptions options = QuietOptions();
        options.pipeline_cache.force_sync_shaders = true;
        options.draw_pipe = true;
        options.b_census = true;
        options.pipeline_cache.step_profile = true;
        Build(true, options);
        ASSERT_TRUE(rasterizer->UseDrawPipe());
        (void)Vulkan::Rasterizer::TakeDispatchCensus();
        (void)Vulkan::Rasterizer::TakeSharpCensus();
    }
};

TEST_F(PipeStatsCensus, DispatchesCountDrawsBeforeThemResourcesLastSeenAndDistinctSets) {
    DrawState();
    DrawAuto(3);
    Dispatch();
    Dispatch();
    DrawAuto(3);
    Dispatch(WatchedAddress, OutputAddress);
    Dispatch(WatchedAddress, OutputAddress + 0x1000);
    Dispatch(WatchedAddress, OutputAddress);
    Run();

    const auto census = Vulkan::Rasterizer::TakeDispatchCensus();
    ASSERT_EQ(census.size(), 2u);
    struct Expected {
        u64 hash;
        u64 count;
    };
    for (const Expected& e : {Expected{CsHash, 2}, Expected{Watched, 3}}) {
        SCOPED_TRACE(e.hash);
        const auto at = census.find(e.hash);
        ASSERT_NE(at, census.end());
        const Vulkan::Rasterizer::DispatchCensus& c = at->second;
        EXPECT_EQ(c.count, e.count);
        EXPECT_EQ(c.groups, e.count) << "one group each";
        EXPECT_EQ(c.indirect, 0u);
        EXPECT_EQ(c.after_draw, 1u) << "only the first dispatch after each draw";
        // One storage buffer, written; not summed over the dispatches.
        EXPECT_EQ(c.buffers, 1u);
        EXPECT_EQ(c.images, 0u);
        EXPECT_EQ(c.written, 1u);
    }

    const auto sets = Vulkan::Rasterizer::TakeSharpCensus();
    EXPECT_EQ(sets[0].hash, Watched);
    EXPECT_EQ(sets[0].dispatches, 3u);
    EXPECT_EQ(sets[0].distinct, 2u) << "two output buffers";
    EXPECT_EQ(sets[1].hash, 0x7d7e7206u);
    EXPECT_EQ(sets[1].dispatches, 0u);

    // Both are emptied by the report's taking them.
    EXPECT_TRUE(Vulkan::Rasterizer::TakeDispatchCensus().empty());
    const auto again = Vulkan::Rasterizer::TakeSharpCensus();
    EXPECT_EQ(again[0].dispatches, 0u);
    EXPECT_EQ(again[0].distinct, 0u);
}

// Publishing and warm-up pumping are timed by every graphics lookup, and
// only with the profile on.
TEST_F(PipeStatsCensus, GraphicsLookupsTimePublishingAndPumping) {
    Vulkan::g_zarn_gfx_pipe_split[Vulkan::SplitPublishPump].store(0);
    DrawState();
    DrawAuto(3);
    Run();
    EXPECT_GT(Vulkan::g_zarn_gfx_pipe_split[Vulkan::SplitPublishPump].exchange(0), 0u);
}

} // namespace
} // namespace DiagnosticsTest
