/*
 * Feeds Vulkan::Detail::WaitInSteps scripted results instead of a GPU, checking that a long wait
 * is reported once and that a lost device ends the process.
 */
#include <vector>

#include <gtest/gtest.h>

#include "video_core/vulkan/semaphore.h"

namespace {

// Plays back a fixed sequence of wait results.
struct Script {
    std::vector<vk::Result> results;
    std::size_t next = 0;
    int reports = 0;

    void Run() {
        Vulkan::Detail::WaitInSteps(
            "work", 7,
            [this](u64 timeout) {
                EXPECT_EQ(timeout, 2'000'000'000u);
                // at() throws when the script runs out, so polling past the final result fails the
                // test.
                return results.at(next++);
            },
            [this] { ++reports; });
    }
};

TEST(WaitInSteps, ReportsOnceHoweverLongItLasts) {
    struct Case {
        std::vector<vk::Result> results;
        int reports;
    };
    const Case cases[]{
        {{vk::Result::eSuccess}, 0},
        {{vk::Result::eTimeout, vk::Result::eSuccess}, 1},
        {{vk::Result::eTimeout, vk::Result::eTimeout, vk::Result::eTimeout, vk::Result::eSuccess},
         1},
    };
    for (const Case& c : cases) {
        Script script{c.results};
        script.Run();
        EXPECT_EQ(script.reports, c.reports);
        // No result may be left over: three timeouts and a success take four polls.
        EXPECT_EQ(script.next, c.results.size());
    }
}

void WaitUntilTheDeviceIsLost() {
    // The timeout comes first, so the loss is met by a wait already past its first step.
    Script script{{vk::Result::eTimeout, vk::Result::eErrorDeviceLost}};
    script.Run();
}

TEST(WaitInStepsDeathTest, LostDeviceEndsTheWait) {
    EXPECT_EXIT(WaitUntilTheDeviceIsLost(), ::testing::ExitedWithCode(23),
                "GPU wait on work for tick 7: device lost");
}

} // namespace
