/*
 * Drives a Vulkan timeline semaphore wrapper on a test device, raising its counter from the CPU so
 * that no GPU work has to be submitted. NextTick hands out the tick to wait for, HostSignal lets
 * it pass, and Refresh or Wait brings the known tick up to the counter. SettleAll goes over the
 * semaphores that still exist and prints those with ticks left, so the tests keep theirs local and
 * compare the captured output with the expected text.
 */
#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "vk_test_device.h"
#include "video_core/vulkan/semaphore.h"

namespace {

// The counter of a timeline semaphore may only rise, so each call on one semaphore needs a larger
// value than the last.
void HostSignal(Vulkan::Semaphore& semaphore, u64 value) {
    Vulkan::Check(VkTest::Device().GetDevice().signalSemaphore({semaphore.Handle(), value}));
}

std::size_t CountOf(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    // The search resumes one character past the last match, so overlapping matches count too.
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) {
        ++count;
    }
    return count;
}

TEST(Semaphore, StartsAtZeroAndOne) {
    Vulkan::Semaphore semaphore{VkTest::Device(), "work"};
    EXPECT_EQ(semaphore.KnownTick(), 0u);
    EXPECT_EQ(semaphore.CurrentTick(), 1u);
    // Tick 0 has passed from the start, as the counter begins at 0, so this returns without a
    // signal.
    semaphore.Wait(0);
    EXPECT_EQ(semaphore.NextTick(), 1u);
    EXPECT_EQ(semaphore.CurrentTick(), 2u);
}

TEST(Semaphore, RefreshOnlyRaisesTheKnownTick) {
    Vulkan::Semaphore semaphore{VkTest::Device(), "work"};
    HostSignal(semaphore, 10);
    semaphore.Refresh();
    EXPECT_EQ(semaphore.KnownTick(), 10u);
    semaphore.Refresh();
    EXPECT_EQ(semaphore.KnownTick(), 10u);
}

TEST(Semaphore, ConcurrentRefreshesNeverGoBack) {
    Vulkan::Semaphore semaphore{VkTest::Device(), "work"};
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    std::atomic<bool> went_back{false};
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            u64 last = 0;
            while (!stop.load()) {
                semaphore.Refresh();
                const u64 now = semaphore.KnownTick();
                went_back = went_back || now < last;
                last = now;
            }
        });
    }
    for (u64 value = 1; value <= 200; ++value) {
        HostSignal(semaphore, value);
    }
    stop = true;
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_FALSE(went_back);
    semaphore.Refresh();
    EXPECT_EQ(semaphore.KnownTick(), 200u);
}

TEST(Semaphore, StuckWaitReportsOnceAndReturns) {
    Vulkan::Semaphore semaphore{VkTest::Device(), "work"};
    const u64 tick = semaphore.NextTick();
    std::thread signaller{[&] {
        // The delay passes the 2 s report limit twice, so a wait that reported again every 2 s
        // would print a second line and fail the exact comparison below.
        std::this_thread::sleep_for(std::chrono::milliseconds(4500));
        HostSignal(semaphore, tick);
    }};
    ::testing::internal::CaptureStdout();
    const auto start = std::chrono::steady_clock::now();
    semaphore.Wait(tick);
    const auto waited = std::chrono::steady_clock::now() - start;
    const std::string out = ::testing::internal::GetCapturedStdout();
    signaller.join();
    EXPECT_EQ(out, "zarn: GPU wait on work stuck over 2 s: waiting for tick 1, counter 0, "
                   "known 0, current 2\n");
    EXPECT_GE(semaphore.KnownTick(), tick);
    // The clock starts after the signaller, so the measured wait can be a little shorter than 4500
    // ms; the lower bound leaves 500 ms for that.
    EXPECT_GE(waited, std::chrono::milliseconds(4000));
}

TEST(Semaphore, SettleAllReportsStuckAndSkipsIdle) {
    Vulkan::Semaphore idle{VkTest::Device(), "idle"};
    Vulkan::Semaphore done{VkTest::Device(), "memory"};
    Vulkan::Semaphore stuck{VkTest::Device(), "work"};
    // Tick 1 is handed out and signalled, so nothing is left here, while the stuck one hands out
    // ticks 1 and 2 and reaches only 1.
    HostSignal(done, done.NextTick());
    stuck.NextTick();
    stuck.NextTick();
    HostSignal(stuck, 1);
    ::testing::internal::CaptureStdout();
    Vulkan::Semaphore::SettleAll(200);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "zarn: at exit, GPU semaphore work stuck: counter 1, last submitted tick 2, "
                   "known 0\n");
}

TEST(Semaphore, SettleAllPollsLaterOnesOnceTheBudgetIsSpent) {
    Vulkan::Semaphore first{VkTest::Device(), "work"};
    Vulkan::Semaphore second{VkTest::Device(), "memory"};
    first.NextTick();
    second.NextTick();
    // A budget each would take 600 ms or more, as a wait is never early; the
    // quickest of a few settles tells one shared budget apart from a
    // descheduled thread.
    auto quickest = std::chrono::steady_clock::duration::max();
    // Neither tick is ever signalled, so both semaphores are reported in each round.
    for (int i = 0; i < 3; ++i) {
        ::testing::internal::CaptureStdout();
        const auto start = std::chrono::steady_clock::now();
        Vulkan::Semaphore::SettleAll(300);
        const auto spent = std::chrono::steady_clock::now() - start;
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(CountOf(out, "zarn: at exit, GPU semaphore "), 2u);
        EXPECT_GE(spent, std::chrono::milliseconds(250));
        quickest = std::min(quickest, spent);
    }
    EXPECT_LT(quickest, std::chrono::milliseconds(550));
}

TEST(Semaphore, DestroyedOnesLeaveTheRegistry) {
    {
        // Its tick 1 stays unsignalled, so SettleAll would print a line if the destructor left it
        // registered.
        Vulkan::Semaphore gone{VkTest::Device(), "work"};
        gone.NextTick();
    }
    ::testing::internal::CaptureStdout();
    Vulkan::Semaphore::SettleAll(50);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

} // namespace
