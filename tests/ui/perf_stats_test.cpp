// The performance read-out's text and the sampler behind it, on the test
// device (its name and memory queries). Each test runs in a process of its
// own, so the sampler starts fresh.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ui/zarn_perf_stats.h"
#include "vk_test_device.h"

namespace {

using namespace std::chrono_literals;
using ZarnPerfStats::Sample;

// Checks the read-out in two halves: functions fed with made-up numbers, and the live sampler on
// the test device. Known gives a Sample with its measured figures filled in, which the format
// tests copy and alter, so a case differs only in the fields it changes. A negative figure means
// "not known", in the made-up samples as in those the sampler publishes. The sampler works in the
// background, so its test polls Latest through WaitFor and depends on its order: read before the
// first Start, then start, load, stop and start again.
Sample Known() {
    Sample s;
    s.fps = 59.6f;
    s.frame_ms = 16.78f;
    s.gpu_name = "llvmpipe";
    s.gpu_percent = 42.4f;
    s.cpu_percent = 7.6f;
    s.ram_used_gb = 1.26;
    s.ram_total_gb = 15.5;
    s.vram_used_gb = 0.5;
    s.vram_budget_gb = 8.0;
    return s;
}

TEST(PerfFormat, PartsInBitOrder) {
    Sample unknown = Known();
    unknown.gpu_name.clear();
    unknown.gpu_percent = -1.0f;
    unknown.cpu_percent = -1.0f;
    // The total stays at 15.5, yet the part reads "RAM n/a": without the used figure the total is
    // not shown. The reverse case, no_totals, prints the used figure alone.
    unknown.ram_used_gb = -1.0;
    unknown.vram_used_gb = -1.0;
    Sample no_totals = Known();
    no_totals.ram_total_gb = -1.0;
    no_totals.vram_budget_gb = -1.0;
    Sample upscaled = Known();
    upscaled.upscaler_text = "FSR 3.1";
    struct Case {
        const Sample* sample;
        u32 items;
        bool one_line;
        const char* text;
    };
    // A named variable, as the cases keep its address.
    const Sample known = Known();
    // From the lowest bit: frame rate, frame time, upscaler, GPU, CPU, RAM, VRAM. So 0x78 is the
    // last four. Numbers are rounded, not cut: 59.6 gives 60, 16.78 gives 16.8 and 1.26 gives 1.3.
    const Case cases[] = {
        {&known, 0x3, true, "60 FPS   16.8 ms"},
        {&known, 0x3, false, "60 FPS\n16.8 ms"},
        {&known, 0x4, true, "Native"},
        {&upscaled, 0x5, true, "60 FPS   FSR 3.1"},
        {&known, 0x78, true, "llvmpipe 42%   CPU 8%   RAM 1.3 / 15.5 GB   VRAM 0.5 / 8.0 GB"},
        {&no_totals, 0x60, false, "RAM 1.3 GB\nVRAM 0.5 GB"},
        {&unknown, 0x78, true, "GPU n/a   CPU n/a   RAM n/a   VRAM n/a"},
        {&known, 0, true, ""},
        // Bits above the seven items are not items.
        {&known, 0x80 | 0x1, true, "60 FPS"},
    };
    // A failure shows the mask in decimal: 0x78 appears as 120.
    for (const Case& c : cases) {
        EXPECT_EQ(ZarnPerfStats::Format(*c.sample, c.items, c.one_line), c.text) << c.items;
    }
}

TEST(PerfFormat, LongDeviceNameIsCutToItsPart) {
    Sample s = Known();
    s.gpu_name = std::string(255, 'g');
    // The limit of 159 characters applies to the GPU part, not the whole text: the name uses it
    // up, its " 42%" is lost, and the CPU part still follows in full.
    const std::string text = ZarnPerfStats::Format(s, 0x18, true);
    EXPECT_EQ(text, std::string(159, 'g') + "   CPU 8%");
}

TEST(PerfCounters, OnlyThisProcessesThreeDEngines) {
    using ZarnPerfStats::EngineCounter;
    // The closing underscore matters: without it the prefix would also match pid_770.
    const std::string_view me = "pid_77_";
    struct Case {
        std::vector<EngineCounter> counters;
        float use;
    };
    // Matching engines are added up, 30 + 12.5 = 42.5, and the sum is held to 0..100: 80 + 70
    // gives 100, and -3 gives 0. NaN also gives 0. An entry whose second field is not 0 is left
    // out even if its name matches, hence 5 and not 55.
    const Case cases[] = {
        {{}, 0.0f},
        {{{"pid_77_luid_0x1_phys_0_eng_0_engtype_3D", 0, 30.0},
          {"pid_77_luid_0x1_phys_0_eng_1_engtype_3D", 0, 12.5}},
         42.5f},
        // Other processes, other engine types, invalid entries.
        {{{"pid_770_luid_0x1_phys_0_eng_0_engtype_3D", 0, 50.0},
          {"pid_7_luid_0x1_phys_0_eng_0_engtype_3D", 0, 50.0},
          {"pid_77_luid_0x1_phys_0_eng_2_engtype_Copy", 0, 50.0},
          {"pid_77_luid_0x1_phys_0_eng_3_engtype_VideoDecode", 0, 50.0},
          {"pid_77_luid_0x1_phys_0_eng_0_engtype_3D", 0xC0000BC6u, 50.0},
          {"pid_77_luid_0x1_phys_0_eng_0_engtype_3D", 0, 5.0}},
         5.0f},
        {{{"pid_77_eng_0_engtype_3D", 0, 80.0}, {"pid_77_eng_1_engtype_3D", 0, 70.0}}, 100.0f},
        {{{"pid_77_eng_0_engtype_3D", 0, -3.0}}, 0.0f},
        {{{"pid_77_eng_0_engtype_3D", 0, std::nan("")}}, 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZarnPerfStats::EngineUse(c.counters, me), c.use) << c.counters.size();
    }
}

TEST(PerfCounters, CpuShareOfAllProcessors) {
    // Processor time over elapsed time times processors: 500 / (1000 * 4) is 12.5%.
    EXPECT_FLOAT_EQ(ZarnPerfStats::CpuPercent(500, 1000, 4), 12.5f);
    EXPECT_FLOAT_EQ(ZarnPerfStats::CpuPercent(0, 1000, 4), 0.0f);
    // Clock granularity can give more time than the processors had.
    EXPECT_FLOAT_EQ(ZarnPerfStats::CpuPercent(5000, 1000, 4), 100.0f);
    // With no time elapsed there is nothing to divide by, so the result is the "not known" mark.
    EXPECT_FLOAT_EQ(ZarnPerfStats::CpuPercent(10, 0, 4), -1.0f);
}

// An independent reading to hold the sampler against. The second field of statm counts resident
// pages: 25600 pages of 4096 bytes are 100 MiB, or about 0.098 here.
double StatmGb() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    unsigned long long size = 0, resident = 0;
    EXPECT_EQ(std::fscanf(f, "%llu %llu", &size, &resident), 2);
    std::fclose(f);
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) /
           (1024.0 * 1024.0 * 1024.0);
}

// Tries the predicate before looking at the clock, so a condition met during the last sleep still
// counts. The wait may overrun the limit by about one sleep.
template <typename Pred> bool WaitFor(Pred pred, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(PerfSampler, PublishesEveryRoundAndStops) {
    Vulkan::Instance& instance = VkTest::Device();
    // Must come before the first Start: an untouched Sample holds zeros and an empty name, not the
    // -1 marks of a published round.
    const Sample before = ZarnPerfStats::Latest();
    EXPECT_EQ(before.gpu_name, "");
    EXPECT_EQ(before.cpu_percent, 0.0f);
    EXPECT_EQ(before.ram_used_gb, 0.0);

    ZarnPerfStats::Start(instance);
    // A second Start while running must change nothing; the single Stop below has to be enough.
    ZarnPerfStats::Start(instance);
    // The name is empty until a round is published, so it tells that the first one is there.
    ASSERT_TRUE(WaitFor([] { return !ZarnPerfStats::Latest().gpu_name.empty(); }, 2s));
    const Sample first = ZarnPerfStats::Latest();
    EXPECT_EQ(first.gpu_name, instance.GetDeviceName());
    EXPECT_EQ(first.gpu_percent, -1.0f);
    // A CPU share needs two readings, and the first round has only one.
    EXPECT_EQ(first.cpu_percent, -1.0f);
    EXPECT_EQ(first.fps, 0.0f);
    EXPECT_EQ(first.upscaler_text, "");
    // The two readings are taken at different moments, so they may differ by 1 MiB.
    EXPECT_NEAR(first.ram_used_gb, StatmGb(), 1.0 / 1024);
    EXPECT_GT(first.ram_total_gb, first.ram_used_gb);
    if (!instance.SupportsMemoryBudget()) {
        EXPECT_EQ(first.vram_used_gb, -1.0);
        EXPECT_EQ(first.vram_budget_gb, -1.0);
    }

    // A spinning thread raises the process's share.
    std::atomic<bool> spin{true};
    std::thread spinner([&] {
        while (spin.load(std::memory_order_relaxed)) {
        }
    });
    ASSERT_TRUE(WaitFor([] { return ZarnPerfStats::Latest().cpu_percent >= 0.0f; }, 2s));
    // The first CPU figure may cover time before the spinner ran; the wait lets later rounds
    // replace it.
    std::this_thread::sleep_for(1100ms);
    const Sample busy = ZarnPerfStats::Latest();
    spin = false;
    spinner.join();
    // One spinning thread can use one processor at most: with 8 of them that is 12.5%, and the
    // bound below is then 0.625%.
    const float one_core = 100.0f / static_cast<float>(std::thread::hardware_concurrency());
    // A loaded machine may give the spinner little of a core; it still
    // shows above an idle test process.
    EXPECT_GT(busy.cpu_percent, 0.05f * one_core);
    EXPECT_LE(busy.cpu_percent, 100.0f);

    ZarnPerfStats::Stop();
    EXPECT_FALSE(ZarnPerfStats::Running());
    // Stopped: nothing is published any more.
    const double resident = ZarnPerfStats::Latest().ram_used_gb;
    // Filling the 64 MiB with ones touches its pages, so resident memory grows by about 0.0625 GB,
    // which a round published after Stop would show.
    std::vector<char> grow(64 << 20, 1);
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(ZarnPerfStats::Latest().ram_used_gb, resident);

    // And it starts again: the first round after a start has no CPU figure.
    ZarnPerfStats::Start(instance);
    EXPECT_TRUE(ZarnPerfStats::Running());
    // About half of the block's 0.0625 GB: enough to prove a new round rather than the old figure,
    // with room for other memory being released.
    ASSERT_TRUE(WaitFor([&] { return ZarnPerfStats::Latest().ram_used_gb > resident + 0.03; }, 2s));
    EXPECT_EQ(ZarnPerfStats::Latest().cpu_percent, -1.0f);
    // Keeps the block in use until its growth has been seen.
    EXPECT_GT(grow[grow.size() - 1], 0);
    ZarnPerfStats::Stop();
}

} // namespace
