// The compile pools under ThreadSanitizer: queue bounds, order, job outcomes,
// recycling and draining, each case on real worker threads.
#include <atomic>
#include <functional>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/draw/pipelines/compile_pools.h"

namespace {

using Vulkan::AsyncCompiler;
using Vulkan::AsyncJob;
using Vulkan::CompilerPool;

// Holds the pool's only worker inside a task until released.
struct Gate {
    // Opened by the worker, to show that the task has left the queue and is running.
    std::latch entered{1};
    // Opened by the test, to let the worker go on. A latch can't be reset, so each blocker needs
    // its own Gate.
    std::latch release{1};

    AsyncCompiler::Task Blocker() {
        return [this] {
            entered.count_down();
            release.wait();
        };
    }
};

void NinthTaskRefusedUntilOneIsTaken() {
    AsyncCompiler pool{1, 8, {}};
    Gate gate;
    ASSERT_TRUE(pool.Submit(gate.Blocker(), false));
    gate.entered.wait(); // the worker runs it: it no longer counts as queued
    Gate second;
    // A priority task submitted before the others, so it is the one the worker takes once the
    // first gate opens.
    ASSERT_TRUE(pool.Submit(second.Blocker(), true)); // the first taken next
    for (int i = 0; i < 7; ++i) {
        ASSERT_TRUE(pool.Submit([] {}, i % 2 == 0)); // both queues count
    }
    // The second blocker and the seven empty tasks fill the limit of 8, four of the seven in the
    // priority queue and three in the other. The running task isn't counted, and both queues
    // refuse.
    EXPECT_FALSE(pool.HasCapacity());
    EXPECT_FALSE(pool.Submit([] {}, true));
    EXPECT_FALSE(pool.Submit([] {}, false));
    EXPECT_EQ(pool.QueuedTasks(), 8u);
    gate.release.count_down();
    second.entered.wait(); // taken: room for one again while the worker is busy
    EXPECT_TRUE(pool.HasCapacity());
    // Taking the second blocker left seven queued. This one makes eight again, so the next is
    // refused.
    EXPECT_TRUE(pool.Submit([] {}, false));
    EXPECT_FALSE(pool.Submit([] {}, false));
    second.release.count_down();
}

void PriorityQueueFirstThenFirstInFirstOut() {
    std::mutex mutex;
    std::vector<std::string> order;
    {
        // The inner scope ends the pool before order is read: its destructor runs what is queued
        // and joins the worker, so the check below needs no lock.
        AsyncCompiler pool{1, 64, {}};
        Gate gate;
        ASSERT_TRUE(pool.Submit(gate.Blocker(), false));
        // With the worker held, all five names are queued before any runs. The result then shows
        // the pool's choice and not the timing of the submits.
        gate.entered.wait();
        for (const char* name : {"n1", "p1", "n2", "p2", "n3"}) {
            const bool priority = name[0] == 'p';
            ASSERT_TRUE(pool.Submit(
                [&, name] {
                    std::scoped_lock lock{mutex};
                    order.emplace_back(name);
                },
                priority));
        }
        gate.release.count_down();
    }
    EXPECT_EQ(order, (std::vector<std::string>{"p1", "p2", "n1", "n2", "n3"}));
}

// Each round's tasks can only finish together, so every worker must be
// woken, though the submitter wakes only one of them per burst; between
// rounds the workers go back to sleep.
void BurstReachesEverySleepingWorker() {
    constexpr u32 Workers = 4;
    AsyncCompiler pool{Workers, 64, {}};
    for (int round = 0; round < 50; ++round) {
        std::latch together{Workers};
        std::latch done{Workers};
        for (u32 i = 0; i < Workers; ++i) {
            ASSERT_TRUE(pool.Submit(
                [&] {
                    // Blocks until all four tasks have arrived, and a worker can hold only one of
                    // them. A worker left asleep therefore shows up as a hang, not as a failed
                    // check.
                    together.arrive_and_wait();
                    done.count_down();
                },
                round % 2 == 0));
        }
        // The next round begins only when all four tasks are through, and it uses the other queue.
        done.wait();
    }
}

void StartTwiceSubmitsOnce() {
    std::atomic<int> runs{0};
    AsyncCompiler pool{2, 8, {}};
    AsyncJob<int> job;
    EXPECT_TRUE(job.Start(
        pool, [&] { return ++runs; }, false));
    // The job has already been started, so this returns false and its function never runs.
    EXPECT_FALSE(job.Start(
        pool, [&] { return ++runs; }, false));
    job.Wait();
    const std::optional<int> result = job.Poll();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, 1);
    // The first Poll moved the result out. An empty Poll alone doesn't mean failure, which is why
    // Failed is asked as well.
    EXPECT_FALSE(job.Poll().has_value()); // taken once
    EXPECT_FALSE(job.Failed());
    pool.Stop();
    // A second submission would have made this 2.
    EXPECT_EQ(runs.load(), 1);
}

void ThrowsBecomeErrorTexts() {
    AsyncCompiler pool{2, 8, {}};
    AsyncJob<bool> odd;
    AsyncJob<bool> standard;
    // The thrown int carries no message, so the job reports a fixed text. The runtime_error below
    // keeps its own.
    ASSERT_TRUE(odd.Start(
        pool, []() -> bool { throw 42; }, true));
    ASSERT_TRUE(standard.Start(
        pool, []() -> bool { throw std::runtime_error{"bad opcode"}; }, false));
    // Wait must return for a job that threw as well, otherwise the test would stop here.
    odd.Wait();
    standard.Wait();
    EXPECT_FALSE(odd.Poll().has_value());
    EXPECT_TRUE(odd.Failed());
    EXPECT_EQ(odd.Error(), "Unknown compiler error");
    EXPECT_FALSE(standard.Poll().has_value());
    EXPECT_TRUE(standard.Failed());
    EXPECT_EQ(standard.Error(), "bad opcode");
}

void RefusedJobStaysUnstarted() {
    AsyncCompiler pool{1, 1, {}};
    pool.Stop();
    AsyncJob<bool> job;
    // A stopped pool takes no tasks. The refusal comes back from Start alone: the job counts
    // neither as started nor as failed.
    EXPECT_FALSE(job.Start(
        pool, [] { return true; }, false));
    EXPECT_FALSE(job.Started());
    EXPECT_FALSE(job.Poll().has_value());
    EXPECT_FALSE(job.Failed());
}

void NinthRecycleIsFreed() {
    CompilerPool pools;
    std::vector<std::unique_ptr<Shader::Pools>> made;
    // All nine are held at the same time and none has been given back, so each Acquire has to make
    // a new one.
    for (int i = 0; i < 9; ++i) {
        CompilerPool::Acquired acquired = pools.Acquire();
        EXPECT_FALSE(acquired.reused);
        made.push_back(std::move(acquired.pools));
    }
    // Recycled from several threads at once.
    std::vector<std::thread> recyclers;
    for (auto& one : made) {
        // Each thread owns the one it gives back. The lambda is mutable because moving out of a
        // capture changes it.
        recyclers.emplace_back(
            [&pools, p = std::move(one)]() mutable { pools.Recycle(std::move(p)); });
    }
    for (std::thread& t : recyclers) {
        t.join();
    }
    EXPECT_EQ(pools.Retained(), 8u);
    // What is acquired here isn't recycled, so the eight kept run out and the ninth Acquire makes
    // a new one.
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(pools.Acquire().reused) << i;
    }
    EXPECT_FALSE(pools.Acquire().reused);
}

void DestructorDrainsQueuedTasks() {
    std::atomic<int> runs{0};
    std::atomic<int> started_threads{0};
    {
        // The callback runs on each worker as it starts, with an index from 0 to 2 that
        // WorkerIndex must also report on that thread. The limit of 64 leaves room for all 40
        // tasks, so no submit is refused.
        AsyncCompiler pool{3, 64, [&](u32 index) {
                               EXPECT_LT(index, 3u);
                               EXPECT_EQ(AsyncCompiler::WorkerIndex(), index);
                               ++started_threads;
                           }};
        for (int i = 0; i < 40; ++i) {
            ASSERT_TRUE(pool.Submit([&] { ++runs; }, i % 3 == 0));
        }
    }
    // Read after the destructor has joined the workers. Tasks dropped at shutdown would leave this
    // below 40.
    EXPECT_EQ(runs.load(), 40);
    EXPECT_EQ(started_threads.load(), 3);
}

// A failed ASSERT returns from its own case function only, so the loop goes on with the next case.
// The trace adds the case's name to each failure.
TEST(CompilePools, Cases) {
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"ninth task refused until one is taken", NinthTaskRefusedUntilOneIsTaken},
        {"priority queue first, then first in first out", PriorityQueueFirstThenFirstInFirstOut},
        {"a burst reaches every sleeping worker", BurstReachesEverySleepingWorker},
        {"Start twice submits once", StartTwiceSubmitsOnce},
        {"throws become error texts", ThrowsBecomeErrorTexts},
        {"refused job stays unstarted", RefusedJobStaysUnstarted},
        {"ninth Recycle is freed", NinthRecycleIsFreed},
        {"destructor drains queued tasks", DestructorDrainsQueuedTasks},
    };
    for (const auto& [name, run] : cases) {
        SCOPED_TRACE(name);
        run();
    }
}

} // namespace
