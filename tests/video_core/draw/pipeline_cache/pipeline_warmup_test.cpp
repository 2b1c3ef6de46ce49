// The warm-up pool and its sizes, without a device.
#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/draw/pipelines/warmup.h"

namespace {

using Vulkan::PipelineCache;

// Checks the thread counts, the worker pool, the inbox and the refilling of build records that
// pipeline warm-up rests on. Tasks pushed to the pool return true or false, and Wait or Drain
// brings the pool to idle before a test reads its counters. The inbox passes values between
// threads in the order they were pushed. The tests use atomics and short sleeps to hold workers at
// a known point, so the order of pushing, releasing and waiting matters.
TEST(WarmupPool, SizesForHardwareThreads) {
    struct Case {
        u32 hardware;
        u32 sync;
        u32 background;
    };
    // The sync column is the hardware count less two, held between 1 and 6: 3 gives 1, 5 gives 3
    // and 16 gives 6. Background stays at 1 up to four threads and equals sync in the rows from
    // five on.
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
    // getenv gives null for a variable that isn't set, and that counts as off.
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
    // An int doesn't derive from std::exception, so a handler for that type alone would let it
    // escape the worker.
    pool.Push([]() -> bool { throw 7; });
    u32 reports = 0;
    pool.Wait([&reports] { ++reports; });
    EXPECT_TRUE(pool.Idle());
    EXPECT_EQ(ran.load(), 6u);
    EXPECT_EQ(pool.completed.load(), 6u);
    // One task returned false and two threw. None of the three touches ran, which stays at 6.
    EXPECT_EQ(pool.failed.load(), 3u);
    // Six 40 ms tasks on two threads take about 120 ms: a report every 50.
    EXPECT_GE(reports, 2u);
}

TEST(WarmupPool, DrainDropsQueuedTasksAndKeepsTheThreads) {
    PipelineCache::WarmupPool pool{1, true};
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    std::atomic<u32> ran{0};
    // Holds the only worker, so the five tasks pushed next must stay in the queue.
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
    // The first task must be running before Drain is called. Were it still queued, it could be
    // dropped with the others and ran would be 0.
    while (!started) {
        std::this_thread::yield();
    }
    // Drain waits for the running task, so the release has to come from another thread. The delay
    // lets Drain reach the queue while the worker is still held.
    std::thread releaser{[&] {
        std::this_thread::sleep_for(std::chrono::milliseconds{30});
        release = true;
    }};
    pool.Drain();
    releaser.join();
    EXPECT_EQ(ran.load(), 1u);
    EXPECT_TRUE(pool.Idle());
    // The worker must still be there after Drain: this task brings ran from 1 to 2, and the five
    // dropped ones never add to it.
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

TEST(WarmupInbox, TakesIntoOneListPastWhatItHeldBefore) {
    Vulkan::WarmupInbox<int> inbox;
    std::vector<int> out;
    for (int i = 0; i < 5; ++i) {
        inbox.Push(int{i});
    }
    inbox.Take(3, out);
    EXPECT_EQ(out, (std::vector<int>{0, 1, 2}));
    // Pushed while the taker still holds older ones: those come first.
    inbox.Push(5);
    inbox.Push(6);
    EXPECT_FALSE(inbox.Empty());
    // Asks for more than there is: 3 and 4 were left from before, 5 and 6 are new. The list's old
    // contents are replaced, not added to.
    inbox.Take(10, out);
    EXPECT_EQ(out, (std::vector<int>{3, 4, 5, 6}));
    EXPECT_TRUE(inbox.Empty());
    // Taking from an empty inbox still clears the list.
    inbox.Take(10, out);
    EXPECT_TRUE(out.empty());
}

TEST(WarmupInbox, LosesNothingPushedWhileTaking) {
    Vulkan::WarmupInbox<int> inbox;
    constexpr int Count = 20000;
    std::atomic<bool> pushed{false};
    std::thread pusher{[&] {
        for (int i = 0; i < Count; ++i) {
            inbox.Push(int{i});
        }
        // Set after the last push, so the taker can't stop at an inbox that is empty only for the
        // moment.
        pushed.store(true);
    }};
    std::vector<int> all;
    std::vector<int> out;
    // A take may find the pusher holding the lock and come back with less.
    while (!pushed.load() || !inbox.Empty()) {
        inbox.Take(64, out);
        all.insert(all.end(), out.begin(), out.end());
    }
    pusher.join();
    // With the pusher joined nothing else holds the lock, so this take gets whatever is left.
    inbox.Take(Count, out);
    all.insert(all.end(), out.begin(), out.end());
    ASSERT_EQ(all.size(), std::size_t{Count});
    // Value i at place i, together with the size, rules out losses, repeats and changes of order.
    for (int i = 0; i < Count; ++i) {
        ASSERT_EQ(all[static_cast<std::size_t>(i)], i);
    }
}

TEST(WarmupPool, PushAllRunsEveryTaskAndEmptiesTheList) {
    PipelineCache::WarmupPool pool{2, false};
    std::atomic<u32> ran{0};
    std::vector<PipelineCache::WarmupPool::Task> tasks;
    for (int i = 0; i < 5; ++i) {
        tasks.emplace_back([&ran] {
            ++ran;
            return true;
        });
    }
    // The list is passed by reference and comes back empty, ready to be filled again.
    pool.PushAll(tasks);
    EXPECT_TRUE(tasks.empty());
    pool.Wait({});
    EXPECT_EQ(ran.load(), 5u);
    EXPECT_EQ(pool.completed.load(), 5u);
}

TEST(WarmGraphicsBuild, RefillCopiesIntoTheStorageItHasThenIntoSpareInfos) {
    using Build = PipelineCache::WarmGraphicsBuild;
    Shader::Info vertex, pixel, other_vertex, geometry;
    vertex.pgm_hash = 1;
    pixel.pgm_hash = 2;
    other_vertex.pgm_hash = 3;
    geometry.pgm_hash = 4;
    std::array<const Shader::Info*, Vulkan::NumLogicalStages> infos{};
    infos[0] = &vertex;
    infos[4] = &pixel;
    Build build{{}, infos, {}, std::nullopt, {}, {}, {}};
    // Kept as a raw address, to tell later whether the same storage was used again.
    const Shader::Info* const first_copy = build.info_copies[0].get();
    ASSERT_NE(first_copy, nullptr);

    std::vector<std::unique_ptr<Shader::Info>> spare;
    spare.push_back(std::make_unique<Shader::Info>());
    const Shader::Info* const spare_info = spare.back().get();
    // Stage 0 gets another shader, stage 1 is new and stage 4 is gone, so one refill covers all
    // three cases.
    infos = {};
    infos[0] = &other_vertex;
    infos[1] = &geometry;
    build.Refill({}, infos, {}, std::nullopt, {}, {}, {}, spare);
    // Stage 0 already had a copy, which is overwritten in place. Stage 1 had none and takes the
    // spare.
    EXPECT_EQ(build.info_copies[0].get(), first_copy);
    EXPECT_EQ(build.info_copies[0]->pgm_hash, 3u);
    EXPECT_EQ(build.info_copies[1].get(), spare_info);
    EXPECT_EQ(build.info_copies[1]->pgm_hash, 4u);
    EXPECT_TRUE(spare.empty());
    // The pixel copy stays for a later refill; the record no longer has
    // that stage.
    EXPECT_EQ(build.cache_infos[4], nullptr);
    // cache_infos keeps the caller's own pointers, while info_copies holds separate objects.
    EXPECT_EQ(build.cache_infos[1], &geometry);
}

} // namespace
