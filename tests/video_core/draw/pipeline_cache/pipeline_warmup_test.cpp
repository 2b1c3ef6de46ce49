// The warm-up pool and its sizes, without a device.
#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "video_core/draw/pipelines/warmup.h"

namespace {

using Vulkan::PipelineCache;

TEST(WarmupPool, SizesForHardwareThreads) {
    struct Case {
        u32 hardware;
        u32 sync;
        u32 background;
    };
    for (const Case c : {Case{1, 1, 1}, Case{3, 1, 1}, Case{4, 2, 1}, Case{5, 3, 3}, Case{8, 6, 6},
                         Case{16, 6, 6}}) {
        EXPECT_EQ(Vulkan::SyncWarmupThreads(c.hardware), c.sync) << c.hardware;
        EXPECT_EQ(Vulkan::BackgroundWarmupThreads(c.hardware), c.background) << c.hardware;
    }
}

TEST(WarmupPool, ParallelSwitch) {
    for (const auto& [value, on] : {std::pair{"", false}, {"0", false}, {"2", true}}) {
        EXPECT_EQ(Vulkan::ParallelWarmupRequested(value), on) << '"' << value << '"';
    }
    EXPECT_FALSE(Vulkan::ParallelWarmupRequested(nullptr));
}

// False and exceptions of any type count as failed, and the pool goes on.
TEST(WarmupPool, CountsTasksAndWaitReportsProgress) {
    PipelineCache::WarmupPool pool{2, false};
    std::atomic<u32> ran{0};
    for (int i = 0; i < 6; ++i) {
        pool.Push([&ran] {
            std::this_thread::sleep_for(std::chrono::milliseconds{40});
            ++ran;
            return true;
        });
    }
    pool.Push([] { return false; });
    pool.Push([]() -> bool { throw std::runtime_error{"refused"}; });
    pool.Push([]() -> bool { throw 7; });
    u32 reports = 0;
    pool.Wait([&reports] { ++reports; });
    EXPECT_TRUE(pool.Idle());
    EXPECT_EQ(ran.load(), 6u);
    EXPECT_EQ(pool.completed.load(), 6u);
    EXPECT_EQ(pool.failed.load(), 3u);
    // Six 40 ms tasks on two threads take about 120 ms: a report every 50.
    EXPECT_GE(reports, 2u);
}

TEST(WarmupPool, DrainDropsQueuedTasksAndKeepsTheThreads) {
    PipelineCache::WarmupPool pool{1, true};
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    std::atomic<u32> ran{0};
    pool.Push([&] {
        started = true;
        while (!release) {
            std::this_thread::yield();
        }
        ++ran;
        return true;
    });
    for (int i = 0; i < 5; ++i) {
        pool.Push([&ran] {
            ++ran;
            return true;
        });
    }
    while (!started) {
        std::this_thread::yield();
    }
    std::thread releaser{[&] {
        std::this_thread::sleep_for(std::chrono::milliseconds{30});
        release = true;
    }};
    pool.Drain();
    releaser.join();
    EXPECT_EQ(ran.load(), 1u);
    EXPECT_TRUE(pool.Idle());
    pool.Push([&ran] {
        ++ran;
        return true;
    });
    pool.Wait({});
    EXPECT_EQ(ran.load(), 2u);
}

TEST(WarmupInbox, TakesOldestFirstUpToTheCount) {
    Vulkan::WarmupInbox<int> inbox;
    EXPECT_TRUE(inbox.Empty());
    for (int i = 0; i < 5; ++i) {
        inbox.Push(int{i});
    }
    EXPECT_EQ(inbox.Take(3), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(inbox.Take(3), (std::vector<int>{3, 4}));
    EXPECT_TRUE(inbox.Empty());
}

} // namespace
