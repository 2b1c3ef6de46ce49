// The draw pipe's statistics report on hand-made counter snapshots, with the
// clock and the TSC injected: the gate, one window with every section, the
// growth of the cumulative counters from window to window, the census limit
// and the drain-reason names.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "amdgpu/pm4_opcodes.h"
#include "common/stats.h"
#include "video_core/draw/pipe_stats.h"

namespace {

using Vulkan::PipeCounterSnapshot;
using Vulkan::PipeStatsOptions;
using Vulkan::PipeStatsWindow;

// Due takes plain functions for its clocks, so the injected time lives in these two globals. Each
// test sets them through DueAt and makes its own window, so no time carries over from one test to
// the next.
u64 clock_ns = 0;
u64 clock_tsc = 0;
u64 Steady() {
    return clock_ns;
}
u64 Tsc() {
    return clock_tsc;
}

// The TSC runs at 2 GHz in these windows.
bool DueAt(PipeStatsWindow& window, u64 packets, double seconds) {
    // Both clocks come from the same seconds so that their ratio stays fixed: 5.0 gives 5e9 ns and
    // 1e10 cycles, from which the report can turn cycles into microseconds.
    clock_ns = static_cast<u64>(seconds * 1e9);
    clock_tsc = static_cast<u64>(seconds * 2e9);
    return window.Due(packets, Steady, Tsc);
}

// Every section is switched on except fence_batch, which shows in the report as "lazy 1, batch 0".
PipeStatsOptions Everything() {
    return {.report = true,
            .stageb_profile = true,
            .ring_dedup = true,
            .b_census = true,
            .d4_diag = true,
            .lazy_fence_kick = true,
            .fence_batch = false};
}

// Over 5 s at 2 GHz: T = 1e10 cycles.
PipeCounterSnapshot FullSnapshot() {
    PipeCounterSnapshot s;
    // Counts are divided by the 5 s window: 5000 packets print as 1000 draws/s. Cycle counters are
    // divided by T: 1e9 drain cycles print as 10.0% and 5e9 busy cycles as 50.0%.
    s.packets = 5000;
    s.drains = 50;
    s.drain_cycles = 1'000'000'000;
    s.busy_cycles = 5'000'000'000;
    s.eager = 25;
    // The two reasons share out the totals above: 20 + 30 drains make 50, and twice 5e8 cycles
    // make 1e9. Each prints its own share, 5.0%.
    s.reason_drains[0x3C] = 20;
    s.reason_cycles[0x3C] = 500'000'000;
    s.reason_drains[261] = 30;
    s.reason_cycles[261] = 500'000'000;
    // One site for each way past the filter and one that fails it. Draw has only 0.1% of the time
    // but 30 waits/s, ReadMemory only 1 wait/s but 1.0%; Flip, with 0.01% and 0.2/s, is left out.
    s.sites["Draw"][120] = {150, 10'000'000};
    s.sites["ReadMemory"][300] = {5, 100'000'000};
    s.sites["Flip"][40] = {1, 1'000'000};
    s.has_copier = true;
    s.prep_on = true;
    // Positional values, so their order matters. 2e8 cycles over 1000 packets are 200'000 cycles,
    // or 100.00 us per packet, and 300 over 100 gives the mean backlog of 3.0.
    s.copier = {2'000'000'000, 500'000'000, 100, 100'000'000, 10, 200'000'000, 1000, 300,
                100,           50,          25,  5,           0};
    s.verify_configured = true;
    // The verify counts print as they are, not per second.
    s.verify_compared = 7;
    s.verify_differing = 1;
    // 100 dispatches, 180 groups, 10 indirect, 40 after a draw, then the resources. The group
    // average leaves the indirect ones out: 180 / (100 - 10) = 2.0.
    s.census[0x1234] = {100, 180, 10, 40, 3, 1, 2};
    s.sharp_sets[0].dispatches = 50;
    // The distinct sets are a count for the whole window and print undivided, beside 50 / 5 = 10
    // dispatches/s.
    s.sharp_sets[0].distinct = 3;
    s.commands = 500;
    s.command_ns = 50'000'000;
    s.ring_bytes = 5'000'000;
    s.dedup_hits = 50;
    s.dedup_misses = 25;
    s.dedup_stale = 5;
    // Slot 2 is the number of draws that slots 0 and 1 are averaged over: 20'000'000 / 1000 =
    // 20'000 cycles, or 10.00 us at 2 GHz.
    s.gfx_split[0] = 20'000'000;
    s.gfx_split[1] = 4'000'000;
    s.gfx_split[2] = 1000;
    // 2.5e9 cycles are 25.0% of T; over 5000 calls they make 500'000 cycles, or 250.00 us, at 1.0k
    // calls/s.
    s.step_counts[4] = 5000;
    s.step_cycles[4] = 2'500'000'000;
    s.step_counts[32] = 500;
    s.step_cycles[32] = 100'000'000;
    // Per kick: 1000 / 500 = 2.00 chunks and 2'048'000 / 500 = 4096 bytes. 250 wakes are 50% of
    // the kicks, and 0.5 s of execution is 10.0% of the window.
    s.rec_kicks = 500;
    s.rec_kick_chunks = 1000;
    s.rec_kick_bytes = 2'048'000;
    s.rec_wakes = 250;
    s.rec_exec_ns = 500'000'000;
    s.fill_cpu = 10;
    s.fill_gpu = 5;
    s.fence_kicks_forced = 50;
    s.fences_forced = 150;
    // Task times are nanoseconds, not cycles: 100'000 / 50 = 2.00 us each. A task without calls is
    // skipped, and one without a name prints its address, 0x20.
    s.fence_kicks_natural = 25;
    s.fences_natural = 25;
    s.tasks = {{reinterpret_cast<const void*>(0x10), "EOP", 50, 100'000},
               {reinterpret_cast<const void*>(0x18), "flip", 0, 0},
               {reinterpret_cast<const void*>(0x20), nullptr, 5, 5000}};
    s.signal_after_copies_kicks = 15;
    s.submissions = 50;
    s.submit_cycles[0] = 10'000'000;
    s.resolves = 20;
    s.resolve_ns = 1'000'000;
    s.flushes = 10;
    // The rest of a flush is what the wait and the downloads leave of it: 100.0 - 30.0 - 20.0 =
    // 50.0 us.
    s.flush_ns = 1'000'000;
    s.flush_wait_ns = 300'000;
    s.flush_download_ns = 200'000;
    s.size_rejected = {5, 0, 0, 0, 10};
    s.big_pipe = {0, 15, 0, 0, 0};
    return s;
}

// The exact text for FullSnapshot with Everything, so a change to a section's order, wording or
// rounding has to be made here too. Parts whose counters the snapshot leaves unset print as zero.
constexpr const char* FullWindow =
    "Draw pipe: 1000 draws/s pipelined, 10 drains/s that waited, stage A waited 10.0%, stage B "
    "busy 50.0%\n"
    "  eager submissions: 5/s\n"
    "  ring copy thread: busy 20.0%; stage B waited for it 5.0% (20/s), others 1.0% (2/s)\n"
    "  ring prep: 100.00 us/packet, 200 packets/s, mean backlog 3.0; waits for a prepare: stage "
    "B 10/s, others 5/s; prepares run while waiting: stage B 1/s, others 0/s\n"
    "  ring prep verify: 7 compared, 1 differ, 0 pending seen\n"
    "  constant ring: 1.0 MB/s, 100 copies/s, 10000 bytes/copy\n"
    "  ring dedup: 10 hits/s, 5 misses/s, 1 stale/s\n"
    "  A:gfx pipeline split (us/draw): publish+pump 10.00, prepared check 2.00 (GetParams 0.00, "
    "SRT walk 0.00, flat compare 0.00; trust: changed-since 0.00, value compare 0.00, trusted "
    "apply 0.00 (program check + flat copy 0.00, pipeline find 0.00))\n"
    "  stage B by step (% of time, us/call, k calls/s): draw 25.0% 250.00 1.0k P:sparse copy "
    "1.0% 100.00 0.1k\n"
    "  B census, V# sets (5 s window): 000000008f067540 10 dispatches/s, 3 distinct sets; "
    "000000007d7e7206 0 dispatches/s, 0 distinct sets; recorder: 100 kicks/s, 2.00 chunks and "
    "4096 bytes per kick, 50% woke it, busy 10.0%\n"
    "  D4 fills to memory: 2/s on the CPU, 1/s on the GPU (0/s with their own bytes "
    "GPU-written)\n"
    "  fence kicks (lazy 1, batch 0): forced 10/s carrying 3.00 fences, natural 5/s carrying "
    "1.00, stage B idle kicks 0/s\n"
    "  B census, dispatches 20/s in 1 shaders; top (hash: /s, groups avg, "
    "buffers/images/written, % after a draw, % indirect): 0000000000001234: 20, 2.0, 3/1/2, 40%, "
    "10%;\n"
    "  B census, tasks (/s, us each): EOP 10 2.00; 0x20 1 1.00; recording kicks from "
    "SignalAfterHostCopies 3/s\n"
    "  submissions 10/s, us/submission: on_submit 100.0 end rendering 0.0 sync recording 0.0 "
    "host copies 0.0 queue submit 0.0 new cmdbuf+pending 0.0\n"
    "  drains by reason/s: WaitRegMem=4 (5.0%) rasterizer=6 (5.0%)\n"
    "  readback commands: 100/s, 100.0 us each, 1.0% of a thread; resolves 4/s 50.0 us; flushes "
    "2/s 100.0 us (async wait 30.0, downloads 20.0, rest 50.0)\n"
    "  scalar copy sizes/s (<=256, <=4K, <=64K, <=1M, >1M): refused for size 1 0 0 0 2; handed "
    "to B 0 3 0 0 0\n"
    "  stage A waits over 0.5% or 20/s (% of time, waits/s): Draw:120 0.1% 30/s "
    "ReadMemory:300 1.0% 1/s\n";

TEST(PipeStatsGate, OncePerThousandTwentyFourPacketsAndNotBeforeFiveSeconds) {
    PipeStatsWindow window;
    // Fewer than 1024 packets never reach the clock, however long it runs.
    for (u64 packets = 1; packets < 1024; packets += 97) {
        // These times lie past 100 s, enough for a window had the clock been read. Since it was
        // not, the clock can go back to 0 below.
        EXPECT_FALSE(DueAt(window, packets, 100.0 + static_cast<double>(packets)));
    }
    EXPECT_FALSE(DueAt(window, 1024, 0.0)) << "the first gated call starts the window";
    // Too early, and the start stays where it was: had this call restarted the window, the one at
    // 6.0 s would see only 1.1 s and not be due.
    EXPECT_FALSE(DueAt(window, 2048, 4.9));
    EXPECT_FALSE(DueAt(window, 2049, 6.0)) << "only multiples of 1024 look at the clock";
    EXPECT_TRUE(DueAt(window, 3072, 6.0));
}

TEST(PipeStatsReport, AFiveSecondWindowWithEverySection) {
    PipeStatsWindow window;
    ASSERT_FALSE(DueAt(window, 1024, 0.0));
    // Report gets no time of its own; the 5 s it divides by come from this call, so Due has to
    // come first.
    ASSERT_TRUE(DueAt(window, 2048, 5.0));
    EXPECT_EQ(window.Report(FullSnapshot(), Everything()), FullWindow);
}

// Cumulative counters print their growth; an unchanged eager count prints
// no line and keeps its remembered value; a window without waited drains
// has nothing after "drains by reason/s:".
TEST(PipeStatsReport, LaterWindowsPrintGrowthOnly) {
    PipeStatsWindow window;
    // With only the report on, the ring, profile, census and fence sections stay out although the
    // snapshot carries their counters.
    const PipeStatsOptions options{.report = true};
    PipeCounterSnapshot s = FullSnapshot();
    ASSERT_FALSE(DueAt(window, 1024, 0.0));
    ASSERT_TRUE(DueAt(window, 2048, 5.0));
    // Run only for the values it remembers; the later windows are measured against them.
    window.Report(s, options);

    s.packets += 5000;
    s.has_copier = false;
    ASSERT_TRUE(DueAt(window, 3072, 10.0));
    // Resolves, flushes and copy sizes repeat the first window's figures because they are taken as
    // amounts per window, while the unchanged readback commands, being cumulative, drop to 0/s.
    EXPECT_EQ(window.Report(s, options),
              "Draw pipe: 1000 draws/s pipelined, 0 drains/s that waited, stage A waited 0.0%, "
              "stage B busy 0.0%\n"
              "  drains by reason/s:\n"
              "  readback commands: 0/s, 0.0 us each, 0.0% of a thread; resolves 4/s 50.0 us; "
              "flushes 2/s 100.0 us (async wait 30.0, downloads 20.0, rest 50.0)\n"
              "  scalar copy sizes/s (<=256, <=4K, <=64K, <=1M, >1M): refused for size 1 0 0 0 "
              "2; handed to B 0 3 0 0 0\n"
              "  stage A waits over 0.5% or 20/s (% of time, waits/s):\n");

    // 25 becomes 40, and 15 / 5 s = 3/s. Had the silent second window lost the 25, this would
    // print 8/s.
    s.eager += 15;
    s.drains += 5;
    s.reason_drains[0x3C] += 5;
    // Growth of 100 is exactly 20/s, which is enough to be listed. Draw and ReadMemory did not
    // grow, so Flip comes first.
    s.sites["Flip"][40].count += 100;
    ASSERT_TRUE(DueAt(window, 4096, 15.0));
    const std::string third = window.Report(s, options);
    EXPECT_NE(third.find("\n  eager submissions: 3/s\n"), std::string::npos) << third;
    EXPECT_NE(third.find("drains by reason/s: WaitRegMem=1 (0.0%)\n"), std::string::npos) << third;
    EXPECT_NE(third.find("waits/s): Flip:40 0.0% 20/s\n"), std::string::npos) << third;
}

TEST(PipeStatsReport, TheCensusShowsTheTenBusiestShadersOfAllItCounts) {
    PipeStatsWindow window;
    PipeStatsOptions options = Everything();
    options.d4_diag = false;
    ASSERT_FALSE(DueAt(window, 1024, 0.0));
    ASSERT_TRUE(DueAt(window, 2048, 5.0));
    PipeCounterSnapshot s;
    for (u64 i = 1; i <= 11; ++i) {
        // Shader i gets 5 * i dispatches, hence i per second, and the eleven add up to 66/s.
        s.census[i] = {5 * i, 0, 5 * i, 0, 0, 0, 0};
    }
    const std::string text = window.Report(s, options);
    const std::size_t at = text.find("  B census, dispatches ");
    ASSERT_NE(at, std::string::npos) << text;
    const std::string line = text.substr(at, text.find('\n', at) - at);
    // 330 dispatches in 5 s; every one indirect, so no group average.
    EXPECT_EQ(line.substr(0, line.find(';')), "  B census, dispatches 66/s in 11 shaders");
    // The leading "): " ties shader 0xb to the first place after the heading, which checks the
    // descending order as well.
    EXPECT_NE(line.find("): 000000000000000b: 11, 0.0, 0/0/0, 0%, 100%; 000000000000000a: 10,"),
              std::string::npos)
        << line;
    EXPECT_NE(line.find(" 0000000000000002: 2, 0.0, 0/0/0, 0%, 100%;"), std::string::npos) << line;
    EXPECT_EQ(line.find("0000000000000001:"), std::string::npos) << "the eleventh is left out";
    EXPECT_EQ(text.find("D4 fills"), std::string::npos);

    // The census is taken for each report: the next window saw nothing.
    s.census.clear();
    ASSERT_TRUE(DueAt(window, 3072, 10.0));
    EXPECT_NE(window.Report(s, options)
                  .find("  B census, dispatches 0/s in 0 shaders; top (hash: "
                        "/s, groups avg, buffers/images/written, % after a "
                        "draw, % indirect):\n"),
              std::string::npos);
}

TEST(PipeStatsNames, DrainReasonsAndSteps) {
    // The unknown-opcode case below needs an opcode that the table has no name for.
    ASSERT_TRUE(AmdGpu::OpcodeInfo(0x01).name.empty());
    using namespace AmdGpu::DrainReason;
    // Opcodes take their table name and pseudo-opcodes their own; anything from Rasterizer
    // upwards, even ~0u, reads as "rasterizer".
    const std::pair<u32, std::string_view> cases[] = {
        {0x10, "Nop"},
        {For(AmdGpu::PM4ItOpcode::WaitRegMem), "WaitRegMem"},
        {0x01, "unknown opcode"},
        {Untagged, "unknown opcode"},
        {ConstRam, "ConstRam"},
        {Commands, "commands"},
        {Compute, "compute"},
        {SubmissionEnd, "submission end"},
        {Draw, "draw"},
        {Rasterizer, "rasterizer"},
        {300, "rasterizer"},
        {~0u, "rasterizer"},
    };
    // The pseudo-opcodes keep their values: drain reports and their readers
    // count by them.
    EXPECT_EQ(For(AmdGpu::PM4ItOpcode::WaitRegMem), 0x3Cu);
    // 256 is the first value an 8-bit opcode cannot have, so the pseudo-opcodes cannot collide
    // with real ones.
    EXPECT_EQ(ConstRam, 256u);
    EXPECT_EQ(Rasterizer, 261u);
    for (const auto& [reason, name] : cases) {
        EXPECT_EQ(Vulkan::DrainReasonName(reason), name) << reason;
    }
    EXPECT_EQ(Vulkan::StageStepName(0), "tasks");
    EXPECT_EQ(Vulkan::StageStepName(47), "P:write (dispatch)");
}

// The report, the step profile, the census, the DMA diagnostics and the fence
// switches take the process's one reading (a change of the environment after
// start-up does not reach them); the ring dedup its own leading '1'.
TEST(PipeStatsOptionsTest, ProcessWideSwitchesComeFromTheOneReading) {
    const char* process_wide[] = {"ZARN_B_CENSUS", "ZARN_D4_DIAG", "ZARN_LAZY_FENCE_KICK",
                                  "ZARN_FENCE_BATCH"};
    // Set after start-up on purpose: in a process started without them, a fresh reading would turn
    // these switches on and differ from ZarnStats.
    for (const char* name : process_wide)
        setenv(name, "1", 1);
    setenv("ZARN_RING_DEDUP", "1", 1);
    const PipeStatsOptions options = Vulkan::ReadPipeStatsOptions();
    EXPECT_EQ(options.report, ZarnStats::frame_stats.set);
    EXPECT_EQ(options.stageb_profile, ZarnStats::stageb_profile.set);
    EXPECT_EQ(options.b_census, ZarnStats::b_census);
    EXPECT_EQ(options.d4_diag, ZarnStats::d4_diag);
    EXPECT_EQ(options.lazy_fence_kick, ZarnStats::lazy_fence_kick);
    EXPECT_EQ(options.fence_batch, ZarnStats::fence_batch);
    EXPECT_TRUE(options.ring_dedup);
    // EXPECT does not leave the test, so this clean-up runs after a failed comparison too and
    // later tests do not see the variables.
    for (const char* name : process_wide)
        unsetenv(name);
    unsetenv("ZARN_RING_DEDUP");
}

} // namespace
