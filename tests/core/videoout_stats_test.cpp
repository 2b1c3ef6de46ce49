// The frame statistics fed with injected flip times, counters and flip-ring
// entries; their lines are read back from a memory stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>

#include "core/libraries/videoout/driver.h"
#include "core/libraries/videoout/frame_stats.h"

namespace Libraries::VideoOut {
namespace {

constexpr u64 Ms = 1'000'000;
// Far from 0, which the statistics read as "no flip yet".
constexpr u64 Base = 1'000'000 * Ms;

class FakeCounters final : public CounterSource {
  public:
    u64 Read(Counter counter) override { return values[counter]; }
    u64 Take(Counter counter) override { return std::exchange(values[counter], 0); }
    std::map<Counter, u64> values;
};

class FrameStatsTest : public ::testing::Test {
  protected:
    void SetUp() override { out = open_memstream(&buffer, &size); }
    void TearDown() override {
        std::fclose(out);
        std::free(buffer);
    }

    FrameStats Make(double stall_ms, u32 stall_limit) {
        FrameStats::Options options;
        options.stall_ms = stall_ms;
        options.stall_limit = stall_limit;
        options.cycles_per_ms = 1000.0;
        options.ring = &ring;
        return FrameStats{options, &counters, nullptr, [this] { ++reports; }, out};
    }

    std::string Output() {
        std::fflush(out);
        return std::string(buffer, size);
    }

    static std::size_t Count(const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    ZarnStats::FlipRing ring{};
    FakeCounters counters;
    int reports = 0;
    std::FILE* out = nullptr;
    char* buffer = nullptr;
    std::size_t size = 0;
};

// The first flip is never a stall; later long frames are, at most the
// window's cap of them; the cap starts again with the next window.
TEST_F(FrameStatsTest, StallReportsAreCappedPerWindow) {
    const struct {
        double stall_ms;
        u32 limit;
        std::size_t first_window, second_window;
    } cases[] = {{40.0, 10, 10, 10}, {16.0, 40, 40, 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stall_ms);
        TearDown();
        SetUp();
        FrameStats stats = Make(c.stall_ms, c.limit);
        // Frames of 50 ms: a summary after 5 s, then 5 s more.
        u64 t = Base;
        for (int i = 0; i < 200; ++i, t += 50 * Ms) {
            stats.OnFlip(false, t);
        }
        const std::string text = Output();
        const std::size_t summary = text.find("Frame stats:");
        ASSERT_NE(summary, std::string::npos);
        EXPECT_EQ(Count(text.substr(0, summary), "Stall: 50.0 ms frame"), c.first_window);
        EXPECT_EQ(Count(text.substr(summary), "Stall: 50.0 ms frame"), c.second_window);
        EXPECT_EQ(reports, 1);
        reports = 0;
        // The detailed lines come only below the default threshold.
        EXPECT_EQ(Count(text, "4 ms bins):") > 0, c.stall_ms < 40.0);
    }
}

TEST_F(FrameStatsTest, StallLineShowsTheWaitsThatGrewDuringTheFrame) {
    FrameStats stats = Make(40.0, 10);
    stats.OnFlip(false, Base);
    counters.values[Counter::tick_wait_ns] = 3 * Ms;
    counters.values[Counter::compiles] = 2;
    counters.values[Counter::compile_ns] = 7 * Ms;
    counters.values[Counter::protect_calls] = 5;
    stats.OnFlip(false, Base + 45 * Ms);
    counters.values[Counter::tick_wait_ns] = 4 * Ms;
    stats.OnFlip(false, Base + 90 * Ms);
    const std::string text = Output();
    EXPECT_NE(text.find("Stall: 45.0 ms frame; waits: readback 0.0 ms, GPU ticks 3.0 ms, recorder "
                        "0.0 ms, host copies 0.0 ms; 2 compiles 7.0 ms; GC 0.0 ms\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Stall: 45.0 ms frame; waits: readback 0.0 ms, GPU ticks 1.0 ms, recorder "
                        "0.0 ms, host copies 0.0 ms; 0 compiles 0.0 ms; GC 0.0 ms\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("protect calls 5 (0 pages)"), std::string::npos);
    // Nothing stamped the flip ring: the pipe line shows no times.
    EXPECT_NE(text.find(" pipe: flip submitted by the game 0.0 ms, packet at A 0.0 ms, at B 0.0 "
                        "ms;"),
              std::string::npos)
        << text;
}

TEST(FrameStatsOptions, StallThresholdFromTheEnvironment) {
    const struct {
        const char* value;
        double stall_ms;
        u32 limit;
    } cases[] = {{nullptr, 40.0, 10}, {"0.5", 1.0, 40}, {"16", 16.0, 40}, {"25.5", 25.5, 40}};
    for (const auto& c : cases) {
        if (c.value) {
            setenv("ZARN_STALL_MS", c.value, 1);
        } else {
            unsetenv("ZARN_STALL_MS");
        }
        const VideoOutOptions options = ReadVideoOutOptions();
        EXPECT_EQ(options.stall_ms, c.stall_ms) << (c.value ? c.value : "unset");
        EXPECT_EQ(options.stall_limit, c.limit);
    }
    unsetenv("ZARN_STALL_MS");
}

// A game submission 9 ms before the previous flip falls in bin 0, 10 ms
// after it in bin 4, 40 ms after it in bin 7; the bins are shown and cleared
// at the start of each window.
TEST_F(FrameStatsTest, FlipRingHistogramsAtTheStartOfEachWindow) {
    FrameStats stats = Make(16.0, 40);
    const u64 flips[] = {Base,           Base + 10 * Ms,   Base + 20 * Ms,
                         Base + 60 * Ms, Base + 5000 * Ms, Base + 5010 * Ms};
    const s64 game_after_previous[] = {0, -9, 10, 40, -4, -4};
    for (std::size_t i = 0; i < std::size(flips); ++i) {
        if (i > 0) {
            const s64 previous = static_cast<s64>(flips[i - 1]);
            ring.submit_ns[i] = previous + game_after_previous[i] * static_cast<s64>(Ms);
            ring.stage_a_ns[i] = previous + static_cast<s64>(Ms);
            ring.stage_b_ns[i] = previous + 5 * static_cast<s64>(Ms);
        }
        stats.OnFlip(true, flips[i]);
    }
    const std::string text = Output();
    const std::string flip_line =
        "       flip packet reached B after the previous flip (4 ms bins):";
    const std::string game_line = "\n       game submitted the flip after the previous flip (4 ms "
                                  "bins from -8 ms):";
    // The first flip of the run: all times 0.
    EXPECT_NE(text.find(flip_line + " 1 0 0 0 0 0 0 0" + game_line + " 0 0 1 0 0 0 0 0\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(flip_line + " 0 5 0 0 0 0 0 0" + game_line + " 1 2 0 0 1 0 0 1\n"),
              std::string::npos)
        << text;
}

TEST_F(FrameStatsTest, PacingNeedsThreeFramesAndReadsTheirSpread) {
    FrameStats stats = Make(40.0, 10);
    // Two frames in the first window, then frames of 10, 10, 10, 30 ms.
    stats.OnFlip(false, Base);
    stats.OnFlip(false, Base + 5000 * Ms);
    const std::string first = Output();
    ASSERT_NE(first.find("Frame stats:"), std::string::npos);
    EXPECT_EQ(first.find("Frame pacing"), std::string::npos);

    u64 t = Base + 5000 * Ms;
    for (const u64 gap : {10, 10, 10, 30}) {
        t += gap * Ms;
        stats.OnFlip(false, t);
    }
    stats.OnFlip(false, Base + 10000 * Ms);
    const std::string text = Output().substr(first.size());
    const std::regex frame_stats{
        R"(Frame stats: 1\.0 FPS, worst frame 4940\.0 ms \(vblank 60 Hz\); 0 )"
        R"(shader/pipeline compiles, 0\.0 ms; .*\n)"};
    EXPECT_TRUE(std::regex_search(text, frame_stats)) << text;
    // Sorted: 10 10 10 30 4940; median 10, p99 the last.
    const std::regex pacing{
        R"(Frame pacing: median 10\.00 ms, stddev \d+\.\d\d ms, p99 4940\.00 ms, 2 frames over )"
        R"(1\.5x median\n)"};
    EXPECT_TRUE(std::regex_search(text, pacing)) << text;
}

} // namespace
} // namespace Libraries::VideoOut
