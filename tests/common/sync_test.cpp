#include <gtest/gtest.h>

#include <algorithm>
#include <asm/prctl.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "common/adaptive_spin.h"
#include "common/recursive_lock.h"
#include "common/shared_first_mutex.h"
#include "common/spin_lock.h"
#include "common/thread.h"
#include "platform/gs_slot.h"

namespace {

using namespace std::chrono_literals;
using Common::Detail::RecursiveLockType;

[[maybe_unused]] const bool death_style = [] {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return true;
}();

// Counts how often the real lock is taken shared.
struct CountingMutex {
    void lock_shared() { ++taken; }
    void unlock_shared() { ++released; }
    int taken = 0;
    int released = 0;
};

TEST(RecursiveSharedLock, OnlyTheOuterHolderTakesTheLock) {
    CountingMutex mutex;
    {
        Common::RecursiveSharedLock outer{mutex};
        {
            Common::RecursiveSharedLock inner{mutex};
            EXPECT_EQ(Common::Detail::RecursiveLockCount(&mutex), 2);
        }
        EXPECT_EQ(mutex.released, 0);
    }
    EXPECT_EQ(mutex.taken, 1);
    EXPECT_EQ(mutex.released, 1);
    EXPECT_EQ(Common::Detail::RecursiveLockCount(&mutex), 0);
    // Another thread holds its own count.
    Common::RecursiveSharedLock held{mutex};
    std::thread([&] { Common::RecursiveSharedLock other{mutex}; }).join();
    EXPECT_EQ(mutex.taken, 3);
}

TEST(RecursiveSharedLock, MismatchedBookkeepingIsFatal) {
    int lock = 0;
    EXPECT_EXIT(
        {
            Common::Detail::IncrementRecursiveLock(&lock, RecursiveLockType::Shared);
            Common::Detail::IncrementRecursiveLock(&lock, RecursiveLockType::Exclusive);
        },
        testing::ExitedWithCode(23), "Assertion Failed!");
    EXPECT_EXIT(Common::Detail::DecrementRecursiveLock(&lock, RecursiveLockType::Shared),
                testing::ExitedWithCode(23), "Assertion Failed!");
}

TEST(SharedFirstMutex, WriterWaitsForReadersWhileNewReadersEnter) {
    Common::SharedFirstMutex mutex;
    mutex.lock_shared();
    std::atomic<bool> writer_in{false};
    std::thread writer([&] {
        mutex.lock();
        writer_in = true;
        mutex.unlock();
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(writer_in);
    std::atomic<bool> reader_in{false};
    std::thread reader([&] {
        mutex.lock_shared();
        reader_in = true;
        mutex.unlock_shared();
    });
    reader.join();
    EXPECT_TRUE(reader_in);
    EXPECT_FALSE(writer_in);
    mutex.unlock_shared();
    writer.join();
    EXPECT_TRUE(writer_in);
}

TEST(SpinLock, ExcludesAndTryLockFailsWhenHeld) {
    Common::SpinLock lock;
    ASSERT_TRUE(lock.try_lock());
    EXPECT_FALSE(lock.try_lock());
    lock.unlock();
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                std::lock_guard guard{lock};
                ++counter;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 80000);
}

TEST(ThreadHelpers, NamesAndPriorities) {
    std::thread([] {
        EXPECT_EQ(Common::GetCurrentThreadName(), "");
        EXPECT_EQ(Common::GetCurrentThreadPriority(), Common::ThreadPriority::Normal);
        Common::SetCurrentThreadName("Ostrane:PipelineCacheIO");
        EXPECT_EQ(Common::GetCurrentThreadName(), "Ostrane:PipelineCacheIO");
        char kernel[32] = {};
        pthread_getname_np(pthread_self(), kernel, sizeof kernel);
        EXPECT_STREQ(kernel, "Ostrane:Pipelin");
        Common::SetThreadName(pthread_self(), "zarn:renamed-for-the-host");
        pthread_getname_np(pthread_self(), kernel, sizeof kernel);
        EXPECT_STREQ(kernel, "zarn:renamed-fo");
        Common::SetCurrentThreadPriority(Common::ThreadPriority::AboveNormal);
        EXPECT_EQ(Common::GetCurrentThreadPriority(), Common::ThreadPriority::AboveNormal);
        Common::SetCurrentThreadPriority(static_cast<Common::ThreadPriority>(7));
        EXPECT_EQ(Common::GetCurrentThreadPriority(), Common::ThreadPriority::Normal);
    }).join();
}

uint64_t GsBase() {
    uint64_t base = 0;
    syscall(SYS_arch_prctl, ARCH_GET_GS, &base);
    return base;
}

// A back-end thread names itself first: that drops the GS base it inherited
// from a guest thread and gives it an alternate signal stack. A thread that
// attached a block of its own keeps it.
TEST(ThreadHelpers, NamingDropsTheInheritedGsBase) {
    platform::gs_attach_thread();
    ASSERT_NE(GsBase(), 0u);
    std::thread([] {
        ASSERT_NE(GsBase(), 0u) << "the host no longer copies GS: nothing to clear";
        Common::SetCurrentThreadName("zarn:test");
        EXPECT_EQ(GsBase(), 0u);
        stack_t stack{};
        sigaltstack(nullptr, &stack);
        EXPECT_FALSE(stack.ss_flags & SS_DISABLE);
    }).join();
    std::thread([] {
        platform::gs_attach_thread();
        const uint64_t own = GsBase();
        Common::SetCurrentThreadName("zarn:hle");
        EXPECT_EQ(GsBase(), own);
    }).join();
}

TEST(AccurateSleep, ReportsWhatRemains) {
    std::chrono::nanoseconds remaining{-1};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(Common::AccurateSleep(2ms, &remaining, false));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2ms);
    EXPECT_EQ(remaining.count(), 0);
}

TEST(AccurateTimer, CreditsShortIntervalsAndDebitsOverruns) {
    Common::AccurateTimer timer{16666667ns};
    const auto t0 = std::chrono::steady_clock::now();
    timer.Start();
    std::this_thread::sleep_for(10ms);
    timer.End();
    const auto work_bound = std::chrono::steady_clock::now() - t0;
    const auto balance = timer.AccumulatedWait();
    EXPECT_LE(balance, 16666667ns - 10ms);
    EXPECT_GE(balance, 16666667ns - work_bound);
    const auto before = std::chrono::steady_clock::now();
    timer.Start();
    const auto slept = std::chrono::steady_clock::now() - before;
    EXPECT_GE(slept, balance);
    EXPECT_LT(timer.AccumulatedWait(), 1ms);
    std::this_thread::sleep_for(20ms);
    timer.End();
    EXPECT_LT(timer.AccumulatedWait(), 0ns);
    // In debt, Start does not sleep. A sleep is never early, so the quickest
    // of a few starts tells one apart from a descheduled thread.
    auto quickest = std::chrono::steady_clock::duration::max();
    for (int i = 0; i < 5; ++i) {
        const auto late = std::chrono::steady_clock::now();
        timer.Start();
        quickest = std::min(quickest, std::chrono::steady_clock::now() - late);
        EXPECT_LT(timer.AccumulatedWait(), 0ns);
    }
    EXPECT_LT(quickest, 8ms);
}

// The spin follows the waits: waits that outlast the ceiling shrink it to
// the floor, short waits keep it near twice their length, a sleep shorter
// than the ceiling shows that a longer spin would have paid, and a ceiling
// of 0 never spins.
TEST(AdaptiveSpin, BudgetFollowsTheWaits) {
    Common::AdaptiveSpin spin{200'000};
    EXPECT_EQ(spin.BudgetNs(), 200'000u);
    for (int i = 0; i < 20; ++i)
        spin.Waited(13'000'000, true);
    EXPECT_EQ(spin.BudgetNs(), Common::AdaptiveSpin::FloorNs);
    for (int i = 0; i < 40; ++i)
        spin.Waited(10'000, false);
    EXPECT_EQ(spin.BudgetNs(), 20'000u);
    spin.Waited(13'000'000, true);
    EXPECT_EQ(spin.BudgetNs(), 10'000u);
    spin.Waited(90'000, true);
    EXPECT_EQ(spin.BudgetNs(), 180'000u);
    spin.Waited(500'000, false);
    EXPECT_EQ(spin.BudgetNs(), 200'000u);

    Common::AdaptiveSpin never{0};
    never.Waited(1000, false);
    EXPECT_EQ(never.BudgetNs(), 0u);
}

// A waiter that may start late sleeps through long steady gaps, which a
// plain spin would cover, and still spins across short ones.
TEST(AdaptiveSpin, AWaiterThatMayStartLateSleepsThroughLongGaps) {
    Common::AdaptiveSpin plain{200'000};
    Common::AdaptiveSpin late{200'000, 40'000};
    for (int i = 0; i < 40; ++i) {
        plain.Waited(190'000, false);
        late.Waited(190'000, true);
    }
    EXPECT_EQ(plain.BudgetNs(), 200'000u);
    EXPECT_EQ(late.BudgetNs(), Common::AdaptiveSpin::FloorNs);
    for (int i = 0; i < 40; ++i)
        late.Waited(10'000, false);
    EXPECT_EQ(late.BudgetNs(), 20'000u);
}

// The spin bound follows the common wake-up: a few quick hand-offs bring it
// down, one delayed by a loaded host barely moves it, and it stays between
// the floor and the ceiling.
TEST(HandoffCost, FollowsTheCommonWakeUp) {
    Common::HandoffCost cost{20'000, 200'000};
    EXPECT_EQ(cost.BudgetNs(), 20'000u);
    for (int i = 0; i < 30; ++i)
        cost.Woken(4'000);
    EXPECT_LE(cost.BudgetNs(), 4'100u);
    cost.Woken(5'000'000);
    EXPECT_LE(cost.BudgetNs(), 4'000u + 200'000u / 16 + 1);
    for (int i = 0; i < 30; ++i)
        cost.Woken(4'000);
    EXPECT_LE(cost.BudgetNs(), 4'100u);
    for (int i = 0; i < 40; ++i)
        cost.Woken(0);
    EXPECT_GE(cost.BudgetNs(), Common::HandoffCost::FloorNs);
    for (int i = 0; i < 400; ++i)
        cost.Woken(10'000'000);
    EXPECT_LE(cost.BudgetNs(), 200'000u);
    EXPECT_GE(cost.BudgetNs(), 190'000u);

    Common::HandoffCost never{20'000, 0};
    never.Woken(5'000);
    EXPECT_EQ(never.BudgetNs(), 0u);
}

} // namespace
