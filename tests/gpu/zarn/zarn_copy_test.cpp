/*
 * Drives the copy pool through its whole life: batching, waiting, ordered callbacks, parallel
 * loops, switching off and use after shutdown. The pool is one per process and takes its worker
 * count before first use, so tests that find the wrong count skip themselves. Items made here copy
 * nothing and only raise a shared counter, which each test resets once earlier work has drained.
 * Ordering tests hold tasks back with atomic flags, which must be released before the final wait
 * or it would not return.
 */
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/zarn/zarn_copy.h"
#include "gpu/zarn/zarn_threads.h"

namespace {

// A non-zero mask count wins over the hardware count; zero or no mask falls back to it, and the
// result is at least 1.
TEST(ZarnThreads, AvailableFromMaskOrHardware) {
    EXPECT_EQ(ZarnThreads::AvailableFrom(4, 64), 4u);
    EXPECT_EQ(ZarnThreads::AvailableFrom(0, 8), 8u);
    EXPECT_EQ(ZarnThreads::AvailableFrom(std::nullopt, 6), 6u);
    EXPECT_EQ(ZarnThreads::AvailableFrom(std::nullopt, 0), 1u);
    EXPECT_GE(ZarnThreads::Available(), 1u);
}

// A whole number is clamped to 0 through 16 whatever the CPU count: "-3" gives 0 and "40" gives
// 16. Unset, empty or malformed text such as "3x" falls back to a quarter of the CPUs, held
// between 1 and 4: 11 CPUs give 2, 12 give 3 and 64 give 4.
TEST(ZarnCopy, ThreadCountRule) {
    struct Case {
        const char* env;
        u32 cpus;
        u32 expected;
    };
    const Case cases[] = {
        {"0", 64, 0},     {"-3", 64, 0},    {"many", 64, 4},  {"40", 1, 16},
        {"5", 1, 5},      {"", 8, 2},       {"3x", 16, 4},    {nullptr, 1, 1},
        {nullptr, 3, 1},  {nullptr, 7, 1},  {nullptr, 8, 2},  {nullptr, 11, 2},
        {nullptr, 12, 3}, {nullptr, 15, 3}, {nullptr, 16, 4}, {nullptr, 64, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZarnCopy::ThreadCountFor(c.env, c.cpus), c.expected)
            << (c.env ? c.env : "unset") << " with " << c.cpus << " CPUs";
    }
}

std::atomic<u64> items_run{0};
std::thread::id last_item_thread;

void CountItem(const ZarnCopy::Item& item) {
    items_run.fetch_add(1);
    if (item.owner != nullptr) {
        static_cast<std::atomic<u64>*>(item.owner)->fetch_add(item.byte_count);
    }
}

// The byte count matters only to the batch limit, as no memory is touched; with a null owner,
// CountItem adds to items_run alone.
ZarnCopy::Item MakeItem(u64 bytes) {
    return ZarnCopy::Item{&CountItem, nullptr, 0, nullptr, bytes, nullptr};
}

// The pool under test has its most workers, handed to it before its first
// use.
class CopyPool : public ::testing::Test {
  protected:
    void SetUp() override {
        ZarnCopy::Configure({ZarnCopy::MaxThreads});
        if (ZarnCopy::ThreadCount() == 0) {
            GTEST_SKIP() << "pool has no workers";
        }
        // Work left by an earlier test must finish before the reset, or it would be counted in
        // this one.
        ZarnCopy::WaitAsync();
        items_run = 0;
    }
};

TEST_F(CopyPool, BatchFlushThresholds) {
    for (int i = 0; i < 255; ++i) {
        ZarnCopy::QueueCopy(MakeItem(1024));
    }
    // Gives the workers time to run an item that was flushed too early; without the pause the zero
    // below would prove little.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(items_run.load(), 0u) << "255 items of 1 KiB stay in the batch";
    ZarnCopy::QueueCopy(MakeItem(1024));
    ZarnCopy::AfterCopies([] {});
    ZarnCopy::WaitAsync();
    EXPECT_EQ(items_run.load(), 256u);

    items_run = 0;
    // One byte under the limit stays queued, while an item of exactly the limit does not.
    ZarnCopy::QueueCopy(MakeItem(ZarnCopy::BatchByteLimit - 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(items_run.load(), 0u);
    ZarnCopy::FlushBatch();
    ZarnCopy::WaitAsync();
    // The item just flushed has raised the counter to 1, so it is cleared before the next case.
    items_run = 0;
    ZarnCopy::QueueCopy(MakeItem(ZarnCopy::BatchByteLimit));
    // Flushed at once: another thread's WaitAsync covers it.
    std::thread([] { ZarnCopy::WaitAsync(); }).join();
    EXPECT_EQ(items_run.load(), 1u);
}

TEST_F(CopyPool, WaitAsyncRunsOwnBatchOnCaller) {
    // Static, so that the lambda can set it without a capture.
    static std::thread::id ran_on;
    ZarnCopy::Item item{[](const ZarnCopy::Item&) { ran_on = std::this_thread::get_id(); },
                        nullptr,
                        0,
                        nullptr,
                        8,
                        nullptr};
    ZarnCopy::QueueCopy(item);
    ZarnCopy::WaitAsync();
    EXPECT_EQ(ran_on, std::this_thread::get_id());
}

// A submission waits on the thread that makes it, which need not be the one
// that queued the copies it reads.
TEST_F(CopyPool, WaitAsyncRunsTheBatchesOfOtherThreads) {
    std::atomic<bool> queued{false};
    std::atomic<bool> release{false};
    // The owner spins until released, so its batch cannot have been handed over by the thread
    // ending.
    std::thread owner([&] {
        ZarnCopy::QueueCopy(MakeItem(8));
        ZarnCopy::QueueCopy(MakeItem(8));
        // Set after both items are queued, so the wait on the main thread begins with the full
        // batch in place.
        queued = true;
        while (!release) {
            std::this_thread::yield();
        }
    });
    while (!queued) {
        std::this_thread::yield();
    }
    ZarnCopy::WaitAsync();
    EXPECT_EQ(items_run.load(), 2u) << "the owner is alive and never flushed";
    release = true;
    owner.join();
    // The owner has ended by now; a batch still listed for it would run again here and push the
    // count past 2.
    ZarnCopy::WaitAsync();
    EXPECT_EQ(items_run.load(), 2u) << "each item runs once";
}

TEST_F(CopyPool, AfterCopiesOrder) {
    // Nothing pending: runs before returning, on the caller.
    bool inline_ran = false;
    ZarnCopy::AfterCopies([&] { inline_ran = true; });
    EXPECT_TRUE(inline_ran);

    std::atomic<bool> release{false};
    std::atomic<bool> slow_done{false};
    std::vector<int> order;
    std::mutex order_mutex;
    auto note = [&](int v) {
        std::scoped_lock lock{order_mutex};
        order.push_back(v);
    };
    ZarnCopy::Async([&] {
        while (!release) {
            std::this_thread::yield();
        }
        slow_done = true;
    });
    // Registered behind the blocked task, so it is deferred and must find slow_done set when it
    // runs.
    ZarnCopy::AfterCopies([&] {
        EXPECT_TRUE(slow_done.load());
        note(1);
    });
    std::atomic<bool> late_done{false};
    std::atomic<bool> late_release{false};
    // Occupies a second worker while the first task is still blocked, so the first callback has a
    // later task it could wrongly wait for.
    ZarnCopy::Async([&] {
        while (!late_release) {
            std::this_thread::yield();
        }
        late_done = true;
    });
    ZarnCopy::AfterCopies([&] {
        EXPECT_TRUE(late_done.load());
        note(2);
    });
    release = true;
    // A must not wait for the task queued after it.
    for (int i = 0; i < 2000; ++i) {
        {
            // Polls for up to about two seconds and stops at the first entry, so a slow machine
            // does not fail the test.
            std::scoped_lock lock{order_mutex};
            if (!order.empty()) {
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    {
        std::scoped_lock lock{order_mutex};
        // The second callback cannot be here yet, because late_release is still false.
        EXPECT_EQ(order, std::vector<int>{1});
    }
    late_release = true;
    ZarnCopy::WaitAsync();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(CopyPool, TwoThreadsAfterCopiesStayInRegistrationOrder) {
    constexpr u64 PerThread = 20000;
    std::mutex ticket_mutex;
    u64 next_ticket = 0;
    std::atomic<u64> expected{0};
    std::atomic<u64> out_of_order{0};
    auto worker = [&] {
        for (u64 i = 0; i < PerThread; ++i) {
            // An empty task on every seventh pass, so that callbacks are registered both with work
            // pending and with none.
            if (i % 7 == 0) {
                ZarnCopy::Async([] {});
            }
            // Taking the ticket and registering the callback form one step under the lock;
            // otherwise the other thread could register in between and ticket order would differ
            // from registration order. The callback may run inside AfterCopies, so it must not
            // take this mutex.
            std::scoped_lock lock{ticket_mutex};
            const u64 ticket = next_ticket++;
            ZarnCopy::AfterCopies([&, ticket] {
                // fetch_add returns the number of callbacks run before this one, so the callback
                // with ticket 5 must see 5.
                if (expected.fetch_add(1) != ticket) {
                    out_of_order.fetch_add(1);
                }
            });
        }
    };
    std::thread a{worker};
    std::thread b{worker};
    a.join();
    b.join();
    ZarnCopy::WaitAsync();
    EXPECT_EQ(expected.load(), 2 * PerThread);
    EXPECT_EQ(out_of_order.load(), 0u);
}

TEST_F(CopyPool, ParallelForCoversEveryIndexOnce) {
    for (u64 n : {0ull, 1ull, 2ull, 1000ull}) {
        // Sized at construction, since atomics can be neither copied nor moved; for n = 0 the body
        // must not run at all.
        std::vector<std::atomic<u32>> hits(n);
        ZarnCopy::ParallelFor(n, [&](u64 i) { hits[i].fetch_add(1); });
        for (u64 i = 0; i < n; ++i) {
            ASSERT_EQ(hits[i].load(), 1u) << "n " << n << " index " << i;
        }
    }
    // One index runs on the caller.
    std::thread::id ran_on;
    ZarnCopy::ParallelFor(1, [&](u64) { ran_on = std::this_thread::get_id(); });
    EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST_F(CopyPool, ConcurrentAndNestedParallelFor) {
    constexpr u64 N = 20000;
    std::vector<std::atomic<u32>> hits_a(N), hits_b(N);
    std::atomic<u64> nested{0};
    auto run = [&](std::vector<std::atomic<u32>>& hits) {
        for (int round = 0; round < 5; ++round) {
            // Both threads share the pool, and each loop must finish its own indices before
            // returning; five rounds leave 5 in every slot.
            ZarnCopy::ParallelFor(N, [&](u64 i) { hits[i].fetch_add(1); });
        }
    };
    std::thread a{[&] { run(hits_a); }};
    std::thread b{[&] { run(hits_b); }};
    a.join();
    b.join();
    for (u64 i = 0; i < N; ++i) {
        ASSERT_EQ(hits_a[i].load(), 5u);
        ASSERT_EQ(hits_b[i].load(), 5u);
    }
    // The inner loop starts from inside an outer body and must complete even when the workers are
    // busy with the outer one: 4 times 3 makes 12.
    ZarnCopy::ParallelFor(4, [&](u64) { ZarnCopy::ParallelFor(3, [&](u64) { nested++; }); });
    EXPECT_EQ(nested.load(), 12u);
}

TEST_F(CopyPool, MaskBitRunsNewWorkInline) {
    std::atomic<bool> release{false};
    std::atomic<bool> queued_done{false};
    ZarnCopy::Async([&] {
        while (!release) {
            std::this_thread::yield();
        }
        queued_done = true;
    });
    // Set only after the task above is queued: bit 17 turns away new work, but a task already
    // handed over still finishes on its worker.
    ZarnRuntime::DisabledOptimizations().fetch_or(1ull << 17);
    EXPECT_FALSE(ZarnCopy::Enabled());
    bool ran = false;
    // Runs before Async returns, which is why a plain bool is enough.
    ZarnCopy::Async([&] { ran = true; });
    EXPECT_TRUE(ran);
    std::atomic<bool> after_ran{false};
    ZarnCopy::AfterCopies([&] {
        EXPECT_TRUE(queued_done.load());
        after_ran = true;
    });
    EXPECT_FALSE(after_ran.load()) << "still ordered behind the pending task";
    release = true;
    ZarnCopy::WaitAsync();
    EXPECT_TRUE(after_ran.load());
    // The mask outlives this test, so the bit has to be cleared or later tests would find the pool
    // disabled.
    ZarnRuntime::DisabledOptimizations().fetch_and(~(1ull << 17));
}

// Works only in a process where no earlier test gave the pool workers; otherwise it skips.
TEST(CopyPoolOff, EverythingRunsOnTheCaller) {
    ZarnCopy::Configure({0});
    if (ZarnCopy::ThreadCount() != 0) {
        GTEST_SKIP() << "pool has workers";
    }
    EXPECT_FALSE(ZarnCopy::Enabled());
    const auto me = std::this_thread::get_id();
    std::thread::id async_on, after_on;
    ZarnCopy::Async([&] { async_on = std::this_thread::get_id(); });
    ZarnCopy::AfterCopies([&] { after_on = std::this_thread::get_id(); });
    EXPECT_EQ(async_on, me);
    EXPECT_EQ(after_on, me);
    items_run = 0;
    ZarnCopy::QueueCopy(MakeItem(1));
    // Without workers there is no batching: even a one-byte item runs inside QueueCopy, with no
    // flush or wait.
    EXPECT_EQ(items_run.load(), 1u);
    std::vector<u64> order;
    // The unguarded push_back relies on the loop staying on one thread, in ascending order.
    ZarnCopy::ParallelFor(5, [&](u64 i) { order.push_back(i); });
    EXPECT_EQ(order, (std::vector<u64>{0, 1, 2, 3, 4}));
}

// Exit handlers of other units may still queue work after the pool's own has
// stopped it: every service then runs at once on the caller.
void UseThePoolAfterItsExitHandler() {
    // Exit handlers run in reverse order of registration, so registering this one before the
    // pool's first use makes it run after the pool has stopped.
    std::atexit([] {
        const auto me = std::this_thread::get_id();
        bool ok = !ZarnCopy::Enabled();
        std::thread::id async_on, after_on;
        ZarnCopy::Async([&] { async_on = std::this_thread::get_id(); });
        ZarnCopy::AfterCopies([&] { after_on = std::this_thread::get_id(); });
        items_run = 0;
        ZarnCopy::QueueCopy(MakeItem(1));
        ok = ok && async_on == me && after_on == me && items_run.load() == 1;
        std::vector<u64> order;
        ZarnCopy::ParallelFor(3, [&](u64 i) { order.push_back(i); });
        ZarnCopy::WaitAsync();
        ok = ok && order == std::vector<u64>{0, 1, 2};
        std::fprintf(stderr, ok ? "all ran inline\n" : "not inline\n");
        // Ends the process at once with its own status; 42 differs from the 0 passed to std::exit,
        // so a handler that never ran cannot pass for success.
        std::_Exit(ok ? 42 : 1);
    });
    // Built after the handler above is registered, so the pool's own exit
    // handler runs first.
    ZarnCopy::Async([] {});
    ZarnCopy::WaitAsync();
    std::exit(0);
}

TEST(CopyPoolDeathTest, ServicesRunInlineAfterShutdown) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The threadsafe style runs the test binary afresh for the child, so the child builds its own
    // pool after registering the handler instead of inheriting one already in use.
    EXPECT_EXIT(UseThePoolAfterItsExitHandler(), ::testing::ExitedWithCode(42), "all ran inline");
}

} // namespace
