// The wait profile: real scheduler waits charged to their call sites, and
// the table's sites, overflow, names and order.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../vulkan/vk_test_device.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/vulkan/wait_diagnostics.h"

namespace {

using Vulkan::WaitDiagnostics;

// Splits at newlines without adding an empty line after a final one: "a\nb\n" gives two lines,
// empty text none.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        // Text without a final newline ends here. Going on would add 1 to npos, wrap to 0 and
        // start over without end.
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

// Reporting also empties the table, so tests call this and drop the result to start from a clean
// period.
std::vector<std::string> Report(WaitDiagnostics& diagnostics) {
    testing::internal::CaptureStdout();
    diagnostics.Report();
    std::fflush(stdout);
    return Lines(testing::internal::GetCapturedStdout());
}

Vulkan::SchedulerOptions Profiled(bool on) {
    Vulkan::SchedulerOptions options = VkTest::Road();
    options.wait_profile = on;
    return options;
}

TEST(WaitProfileOn, ARealWaitIsChargedToItsCaller) {
    Vulkan::Scheduler scheduler{VkTest::Device(), false, Profiled(true)};
    // Get() is shared by the whole process; this drops the waits of earlier tests and of the
    // scheduler's construction. Below, the line number is taken as __LINE__ + 1, so nothing, not
    // even a comment, may come between it and Finish.
    Report(WaitDiagnostics::Get());
    // Finish flushes the open command buffer and waits for its tick.
    const u32 line = __LINE__ + 1;
    scheduler.Finish();
    const std::vector<std::string> lines = Report(WaitDiagnostics::Get());
    ASSERT_EQ(lines.size(), 1u);
    const std::string site =
        "Wait profile: wait_profile_test.cpp:" + std::to_string(line) + "; 1 calls, CPU submit ";
    // Only the start is compared, since the measured times differ from run to run.
    EXPECT_EQ(lines[0].rfind(site, 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" ms, semaphore wait "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" ms, max wait "), std::string::npos) << lines[0];
    EXPECT_TRUE(Report(WaitDiagnostics::Get()).empty()) << "a report starts a new period";
}

TEST(WaitProfileOn, SitesOverflowNamesAndOrder) {
    // A table of its own, so waits recorded through Get() cannot take up its sites.
    WaitDiagnostics diagnostics;
    EXPECT_TRUE(Report(diagnostics).empty()) << "no waits, no lines";

    // Static texts, as source locations give them.
    static const std::vector<std::string> files = [] {
        std::vector<std::string> names;
        for (u32 i = 0; i < 64; ++i) {
            names.push_back("/src/site" + std::to_string(i) + ".cpp");
        }
        return names;
    }();
    for (u32 i = 0; i < 64; ++i) {
        // Site i is charged i + 1 ms of submit time and no wait, so every site has a different
        // total.
        diagnostics.Add(files[i], 10, 1'000'000ull * (i + 1), 0);
    }
    // The table names 63 sites, so the 64th is already in the shared overflow entry. This second
    // call joins it there: 2 calls, 64 ms of submit and 2.5 ms of wait.
    diagnostics.Add(files[63], 10, 0, 2'500'000);
    std::vector<std::string> lines = Report(diagnostics);
    ASSERT_EQ(lines.size(), 64u);
    EXPECT_EQ(lines[0], "Wait profile: other wait sites:0; 2 calls, CPU submit 64.000 ms, "
                        "semaphore wait 2.500 ms, max wait 2.500 ms");
    EXPECT_EQ(lines[1], "Wait profile: site62.cpp:10; 1 calls, CPU submit 63.000 ms, "
                        "semaphore wait 0.000 ms, max wait 0.000 ms");
    EXPECT_EQ(lines[63], "Wait profile: site0.cpp:10; 1 calls, CPU submit 1.000 ms, "
                         "semaphore wait 0.000 ms, max wait 0.000 ms");

    // One name in two directories: two sites, printed alike; no location
    // prints as ":0"; a backslash ends a directory too.
    diagnostics.Add("/a/same.cpp", 7, 0, 3'000'000);
    // The report above freed the table, so these sites get entries of their own again. The full
    // path tells them apart, though only the file name is printed.
    diagnostics.Add("/b/same.cpp", 7, 0, 1'000'000);
    // Adds to the first site: the waits sum to 3 + 1 = 4 ms, while the maximum stays 3 ms.
    diagnostics.Add("/a/same.cpp", 7, 0, 1'000'000);
    diagnostics.Add("", 0, 500'000, 0);
    diagnostics.Add("c:\\w\\dos.cpp", 3, 0, 100'000);
    lines = Report(diagnostics);
    const std::vector<std::string> expected{
        "Wait profile: same.cpp:7; 2 calls, CPU submit 0.000 ms, semaphore wait 4.000 ms, "
        "max wait 3.000 ms",
        "Wait profile: same.cpp:7; 1 calls, CPU submit 0.000 ms, semaphore wait 1.000 ms, "
        "max wait 1.000 ms",
        "Wait profile: :0; 1 calls, CPU submit 0.500 ms, semaphore wait 0.000 ms, "
        "max wait 0.000 ms",
        "Wait profile: dos.cpp:3; 1 calls, CPU submit 0.000 ms, semaphore wait 0.100 ms, "
        "max wait 0.100 ms",
    };
    // Compares order too: 0.5 ms of submit time alone ranks ahead of 0.1 ms of wait.
    EXPECT_EQ(lines, expected);
}

TEST(WaitProfileOff, WaitsAreNotProfiled) {
    Vulkan::Scheduler scheduler{VkTest::Device(), false, Profiled(false)};
    // Whatever earlier tests left in the shared table must go first, or the empty report below
    // would prove nothing about this scheduler.
    Report(WaitDiagnostics::Get());
    scheduler.Finish();
    EXPECT_TRUE(Report(WaitDiagnostics::Get()).empty());
}

} // namespace
