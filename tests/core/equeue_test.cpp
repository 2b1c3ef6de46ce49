#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "core/libraries/kernel/equeue.h"
#include "core/libraries/kernel/kernel_service.h"
#include "runtime/thread.h"

namespace Libraries::Kernel {
namespace {

using namespace std::chrono_literals;

s64 NewQueue() {
    s64 handle = 0;
    EXPECT_EQ(sceKernelCreateEqueue(&handle, "test"), 0);
    return handle;
}

TEST(Bintime, ConvertsBothWays) {
    const struct {
        s64 sec, nsec, ns;
    } cases[] = {{0, 600'000'000, 600'000'000},
                 {0, 1'199'999, 1'199'999},
                 {2, 0, 2'000'000'000},
                 {1, 999'999'999, 1'999'999'999}};
    for (const auto& c : cases) {
        // The conversion back loses at most a nanosecond to rounding down.
        const s64 back = BintimeToNs(ToBintime(c.sec, c.nsec));
        EXPECT_LE(back, c.ns);
        EXPECT_GE(back, c.ns - 1);
    }
}

TEST(Equeue, ReaddingAUserEventKeepsOneAndReplacesItsUserData) {
    SharedEqueue q = GetEqueue(NewQueue());
    ASSERT_TRUE(q);
    for (u64 udata : {0x10u, 0x20u}) {
        EqueueEvent e{.event = {5, EVFILT_USER, EV_ADD, 0, 0, udata}};
        EXPECT_TRUE(q->AddEvent(e));
    }
    EXPECT_TRUE(q->TriggerEvent(5, EVFILT_USER, 0x30));
    OrbisKernelEvent out[4];
    EXPECT_EQ(q->WaitForEvents(out, 4, 0u), 1);
    EXPECT_EQ(out[0].udata, 0x30u);
    EXPECT_TRUE(q->RemoveEvent(5, EVFILT_USER));
    EXPECT_FALSE(q->EventExists(5, EVFILT_USER));
    sceKernelDeleteEqueue(q->Handle());
}

TEST(Equeue, HandleLookupIgnoresTheUpperHalf) {
    const s64 h = NewQueue();
    EXPECT_EQ(GetEqueue(h), GetEqueue(h | (s64{0x7} << 32)));
    EXPECT_EQ(sceKernelDeleteEqueue(h), 0);
    EXPECT_EQ(GetEqueue(h), nullptr);
}

TEST(Equeue, VideoOutTriggerSetsCounterOnlyForItsOwnIdent) {
    SharedEqueue q = GetEqueue(NewQueue());
    EqueueEvent e{.event = {0, EVFILT_VIDEO_OUT, EV_ADD, 0, 0, 0}};
    ASSERT_TRUE(q->AddEvent(e));
    OrbisKernelEvent out[1];
    // The low byte names another ident: triggered, data untouched.
    EXPECT_TRUE(q->TriggerEvent(0, EVFILT_VIDEO_OUT, 0x12345601));
    ASSERT_EQ(q->WaitForEvents(out, 1, 0u), 1);
    EXPECT_EQ(out[0].data, 0u);
    // Delivered with the clear flag, so the counter restarts at 1 each time.
    EXPECT_TRUE(q->TriggerEvent(0, EVFILT_VIDEO_OUT, 0x12340000));
    EXPECT_TRUE(q->TriggerEvent(0, EVFILT_VIDEO_OUT, 0x12340000));
    ASSERT_EQ(q->WaitForEvents(out, 1, 0u), 1);
    EXPECT_EQ((out[0].data >> 12) & 0xF, 2u);
    EXPECT_EQ(out[0].data & ~u64{0xFFFF}, 0x12340000u);
    sceKernelDeleteEqueue(q->Handle());
}

TEST(Equeue, TimersFireInExpiryOrder) {
    SharedEqueue q = GetEqueue(NewQueue());
    for (auto [ident, ms] : {std::pair{1, 60}, std::pair{2, 20}}) {
        OrbisKernelBintime t = ToBintime(0, ms * 1'000'000);
        EqueueEvent e{.event = {static_cast<u64>(ident), EVFILT_HRTIMER,
                                static_cast<u16>(EV_ADD | EV_ONESHOT), 0, reinterpret_cast<u64>(&t),
                                0}};
        ASSERT_TRUE(q->AddEvent(e));
    }
    OrbisKernelEvent out[2];
    ASSERT_EQ(q->WaitForEvents(out, 1, std::nullopt), 1);
    EXPECT_EQ(out[0].ident, 2u);
    ASSERT_EQ(q->WaitForEvents(out, 1, std::nullopt), 1);
    EXPECT_EQ(out[0].ident, 1u);
    // One-shot: both are gone once delivered.
    EXPECT_FALSE(q->EventExists(1, EVFILT_HRTIMER));
    sceKernelDeleteEqueue(q->Handle());
}

TEST(Equeue, HighResolutionTimersUpTo1199999NsArePolled) {
    const s64 h = NewQueue();
    SharedEqueue q = GetEqueue(h);
    OrbisKernelTimespec small{0, 1'199'999}, large{0, 1'200'000};
    EXPECT_EQ(sceKernelAddHRTimerEvent(h, 1, &small, nullptr), 0);
    EXPECT_TRUE(q->HasSmallTimers());
    EXPECT_FALSE(q->EventExists(1, EVFILT_HRTIMER));
    EXPECT_EQ(sceKernelAddHRTimerEvent(h, 2, &large, nullptr), 0);
    EXPECT_TRUE(q->EventExists(2, EVFILT_HRTIMER));
    // A time too far off for 64-bit nanoseconds stays far off, not negative.
    OrbisKernelTimespec forever{INT64_MAX / 2, 0};
    EXPECT_EQ(BintimeToNs(ToBintime(forever.tv_sec, 0)), INT64_MAX);
    EXPECT_EQ(sceKernelAddHRTimerEvent(h, 3, &forever, nullptr), 0);
    EXPECT_TRUE(q->EventExists(3, EVFILT_HRTIMER));
    sceKernelDeleteEqueue(h);
}

// Deleting a queue ends every wait on it, whichever road the wait took; the
// queue then stays alive, empty, for whoever still holds it, and its timers
// never reach it.
TEST(Equeue, DeletingAQueueWakesItsWaitersAndEmptiesIt) {
    const s64 h = NewQueue();
    SharedEqueue held = GetEqueue(h);
    EXPECT_EQ(sceKernelAddTimerEvent(h, 1, 3'600'000'000u, nullptr), 0);
    EqueueEvent user{.event = {9, EVFILT_USER, EV_ADD, 0, 0, 0}};
    ASSERT_TRUE(held->AddEvent(user));

    int held_result = 0, wait_result = 0, wait_count = -1, kevent_result = 0, kevent_errno = 0;
    std::thread held_waiter([&] {
        OrbisKernelEvent out[4];
        held_result = held->WaitForEvents(out, 4, std::nullopt);
    });
    std::thread guest_waiter([&] {
        OrbisKernelEvent out[4];
        wait_result = sceKernelWaitEqueue(h, out, 4, &wait_count, nullptr);
    });
    std::thread kevent_waiter([&] {
        OrbisKernelEvent out[4];
        kevent_result = posix_kevent(h, nullptr, 0, out, 4, nullptr);
        kevent_errno = *runtime_errno();
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(sceKernelDeleteEqueue(h), 0);
    held_waiter.join();
    guest_waiter.join();
    kevent_waiter.join();
    EXPECT_EQ(held_result, EqueueInternal::Deleted);
    EXPECT_EQ(wait_result, static_cast<s32>(0x80020009u));
    EXPECT_EQ(wait_count, 0);
    EXPECT_EQ(kevent_result, -1);
    EXPECT_EQ(kevent_errno, 9);

    EXPECT_EQ(GetEqueue(h), nullptr);
    EXPECT_FALSE(held->EventExists(1, EVFILT_TIMER));
    EXPECT_FALSE(held->TriggerEvent(9, EVFILT_USER, 0));
    EqueueEvent late{.event = {10, EVFILT_USER, EV_ADD, 0, 0, 0}};
    EXPECT_FALSE(held->AddEvent(late));
    OrbisKernelEvent out[1];
    EXPECT_EQ(held->WaitForEvents(out, 1, 0u), EqueueInternal::Deleted);
    EXPECT_EQ(sceKernelAddUserEvent(h, 1), static_cast<s32>(0x80020009u));
    held.reset(); // the last reference: the queue goes now
}

// A period below 1 ms counts as 1 ms; as 0 ms the timer would re-arm at its
// own expiry and fire without pause.
TEST(Equeue, TimerPeriodsBelowAMillisecondCountAsOne) {
    for (const u32 period_us : {0u, 1u, 999u}) {
        const s64 h = NewQueue();
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(sceKernelAddTimerEvent(h, 1, period_us, nullptr), 0);
        std::this_thread::sleep_for(20ms);
        OrbisKernelEvent out[1];
        int count = 0;
        ASSERT_EQ(sceKernelWaitEqueue(h, out, 1, &count, nullptr), 0) << period_us;
        const auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - t0)
                                    .count();
        EXPECT_GE(out[0].data, 1u) << period_us;
        EXPECT_LE(out[0].data, static_cast<u64>(elapsed_ms) + 1) << period_us;
        sceKernelDeleteEqueue(h);
    }
}

// A negative capacity could never be filled: the wait would last for ever,
// or trip the small-timer path's own check.
TEST(Equeue, KeventRefusesANegativeEventCountAndNullLists) {
    const s64 h = NewQueue();
    OrbisKernelTimespec small{0, 1'000'000}, one_ms{0, 1'000'000};
    const OrbisKernelEvent add{3, EVFILT_USER, EV_ADD, 0, 0, 0};
    OrbisKernelEvent out[2];
    const struct {
        const OrbisKernelEvent* changes;
        int nchanges;
        OrbisKernelEvent* events;
        int nevents;
        const OrbisKernelTimespec* timeout;
        bool small_timer;
        int error;
    } cases[] = {
        {nullptr, 0, out, -1, nullptr, false, 22}, {nullptr, 0, out, INT32_MIN, &one_ms, true, 22},
        {&add, 1, out, -1, nullptr, false, 22},    {nullptr, 1, out, 2, nullptr, false, 14},
        {&add, 1, nullptr, 2, nullptr, false, 14},
    };
    for (const auto& c : cases) {
        if (c.small_timer) {
            ASSERT_EQ(sceKernelAddHRTimerEvent(h, 6, &small, nullptr), 0);
        }
        *runtime_errno() = 0;
        EXPECT_EQ(posix_kevent(h, c.changes, c.nchanges, c.events, c.nevents, c.timeout), -1)
            << c.nevents;
        EXPECT_EQ(*runtime_errno(), c.error) << c.nevents;
        sceKernelDeleteHRTimerEvent(h, 6);
    }
    // Nothing was applied from a refused call; a count of 0 applies the
    // changes and waits for nothing.
    EXPECT_FALSE(GetEqueue(h)->EventExists(3, EVFILT_USER));
    EXPECT_EQ(posix_kevent(h, &add, 1, nullptr, 0, nullptr), 0);
    EXPECT_TRUE(GetEqueue(h)->EventExists(3, EVFILT_USER));
    sceKernelDeleteEqueue(h);
}

// Ordinary exit stops the service thread and destroys the queues after it,
// even with a periodic timer that never runs out of work.
TEST(KernelServiceDeathTest, ExitWithAPeriodicTimerArmedEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const s64 h = NewQueue();
            sceKernelAddTimerEvent(h, 1, 1000, nullptr);
            std::this_thread::sleep_for(10ms);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(KernelServices, SdkVersionAndSleep) {
    u32 version = 1;
    EXPECT_EQ(sceKernelGetCompiledSdkVersion(&version), 0);
    EXPECT_EQ(version, 0u); // nothing has started the back end
    EXPECT_EQ(sceKernelGetCompiledSdkVersion(nullptr), static_cast<s32>(0x80020016u));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(sceKernelUsleep(0), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms) << "a zero sleep does not sleep";
    EXPECT_FALSE(sceKernelIsNeoMode());
    EXPECT_EQ(sceKernelGetProcessTimeCounterFrequency(), 1'000'000'000u);
}

} // namespace
} // namespace Libraries::Kernel
