// The ring copier: its switches, thread and steal modes over more copies
// than its job ring holds, and prepare jobs run one at a time in order.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <immintrin.h>

#include <gtest/gtest.h>

#include "video_core/draw/constant_ring_copier.h"

namespace {

using Vulkan::RingCopier;

// Sets the variables for one scope and restores them after.
class Env {
  public:
    // A null value means the variable is unset for the scope, while an empty string sets it to
    // empty. Names must not repeat in one list, because the destructor restores in list order and
    // the record of a repeated name holds the value set by the earlier entry.
    Env(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            // The old value is copied before setenv runs, since the pointer from getenv may be
            // invalidated by it. The flag keeps "was unset" apart from "was set to an empty
            // string".
            saved.push_back({name, old != nullptr, old != nullptr ? old : ""});
            if (value != nullptr) {
                setenv(name, value, 1);
            } else {
                unsetenv(name);
            }
        }
    }
    ~Env() {
        for (const Saved& s : saved) {
            if (s.set) {
                setenv(s.name, s.value.c_str(), 1);
            } else {
                unsetenv(s.name);
            }
        }
    }

  private:
    struct Saved {
        // Only the pointer is kept, so the name must outlive the Env; the tests pass literals.
        const char* name;
        bool set;
        std::string value;
    };
    std::vector<Saved> saved;
};

TEST(RingCopierOptions, SwitchesAreReadAsDocumented) {
    struct Case {
        const char* threads;
        const char* steal;
        const char* wake;
        u32 want_threads;
        bool want_steal;
        u64 want_wake;
    };
    // A thread count of "9" is clamped to 4, while "0" and unparsable text give 1. For steal, "1"
    // and "10" switch it on, "0" and "y" leave it off. A wake interval of "0" is raised to 1, and
    // unset or empty gives 256.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, 1, false, 256},
        {"9", "1", "0", 4, true, 1},
        {"0", "10", "", 1, true, 256},
        {"text", "0", "17", 1, false, 17},
        {"3", "y", nullptr, 3, false, 256},
    };
    for (const Case& c : cases) {
        // Lives for one pass of the loop, so the options have to be read inside it and the next
        // case starts from the original environment.
        Env env{{"ZARN_RING_COPY_THREADS", c.threads},
                {"ZARN_RING_COPY_STEAL", c.steal},
                {"ZARN_RING_COPY_WAKE_N", c.wake}};
        const Vulkan::RingCopierOptions options = Vulkan::ReadRingCopierOptions();
        EXPECT_EQ(options.threads, c.want_threads) << (c.threads ? c.threads : "unset");
        EXPECT_EQ(options.steal, c.want_steal);
        EXPECT_EQ(options.wake_interval, c.want_wake);
    }
    {
        Env env{{"ZARN_RING_PREP_WAKE_N", "0"}, {"ZARN_RING_PREP_SPIN_US", ""}};
        const Vulkan::RingPrepOptions prep = Vulkan::ReadRingPrepOptions();
        EXPECT_EQ(prep.wake_interval, 1u);
        EXPECT_EQ(prep.spin, 20u);
    }
    EXPECT_EQ(Vulkan::RingCopySpinFrom(nullptr), 200u);
    EXPECT_EQ(Vulkan::RingCopySpinFrom(""), 200u);
    EXPECT_EQ(Vulkan::RingCopySpinFrom("100"), 100u);
    // The capture covers only the malformed value, so the message found below must come from that
    // call and has to name the variable.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Vulkan::RingCopySpinFrom("5x"), 200u) << "malformed keeps the default";
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ZARN_RING_COPY_SPIN_US"),
              std::string::npos);
}

// Copies host words into a destination array and counts them.
struct Target {
    // PushAll passes an address one above the ring offset, so a job whose fields got mixed with
    // those of another slot fails the check. A failed ASSERT only returns from this function,
    // before the increment, so the total falls short as well.
    static void Copy(void* user, u64 address, const void* source, u8* destination, u64 length,
                     u64 ring_offset) {
        auto* self = static_cast<Target*>(user);
        ASSERT_NE(source, nullptr);
        ASSERT_EQ(address, ring_offset + 1);
        std::memcpy(destination, source, length);
        self->copies.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<u64> copies{0};
};

// More copies than the job ring holds, so the pusher laps it.
constexpr u64 Copies = RingCopier::JobSlots + 1000;

// The queued jobs keep pointers into out, so the vector must hold Copies elements and must not be
// resized or destroyed before WaitDone has returned for the last one.
void PushAll(RingCopier& copier, std::vector<u32>& out, const std::vector<u32>& in) {
    for (u64 i = 0; i < Copies; ++i) {
        copier.Push(i + 1, reinterpret_cast<u8*>(&out[i]), 4, i, &in[i]);
    }
}

TEST(RingCopier, EveryModeFinishesTheCopiesItWasGivenBeforeWaitDoneReturns) {
    struct Mode {
        Vulkan::RingCopierOptions options;
        bool from_stage_b;
    };
    // The option fields are thread count, steal and wake interval. The rows cover one thread,
    // three threads, steal with rare wakes and steal with a wake interval of one.
    const Mode modes[] = {
        {{1, false, 256}, true},
        {{3, false, 256}, false},
        {{1, true, 256}, true},
        {{1, true, 1}, false},
    };
    std::vector<u32> in(Copies);
    // The multiplier is odd, so the products stay distinct modulo 2^32 and a word copied to the
    // wrong slot shows. Only word 0 equals the zero fill of out; the copy count covers that one.
    for (u64 i = 0; i < Copies; ++i)
        in[i] = static_cast<u32>(i * 2654435761u);
    for (const Mode& mode : modes) {
        Target target;
        std::vector<u32> out(Copies, 0);
        testing::internal::CaptureStdout();
        RingCopier copier{&Target::Copy, &target, mode.options};
        testing::internal::GetCapturedStdout();
        // Waiting for zero copies with nothing pushed has to return at once.
        copier.WaitDone(0, mode.from_stage_b);
        PushAll(copier, out, in);
        // The argument is the total pushed since the copier was built, not a number of further
        // copies.
        copier.WaitDone(Copies, mode.from_stage_b);
        EXPECT_EQ(target.copies.load(), Copies) << mode.options.threads << mode.options.steal;
        EXPECT_EQ(out, in);
        EXPECT_EQ(copier.Published(), Copies);
    }
}

TEST(RingCopier, InStealModeTheWaiterRunsTheCopiesASleepingThreadLeaves) {
    Target target;
    testing::internal::CaptureStdout();
    // The thread is woken only every million copies.
    RingCopier copier{&Target::Copy, &target, {1, true, 1u << 20}};
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Ring copy: waiters run the copies they wait for; the copy thread wakes every "
              "1048576 copies\n");
    EXPECT_TRUE(copier.StealMode());
    // Let the thread fall asleep first.
    while (copier.Stats().sleeps.load() == 0)
        std::this_thread::yield();
    std::vector<u32> in(8, 0x5A5A5A5A), out(8, 0);
    for (u64 i = 0; i < 8; ++i)
        copier.Push(i + 1, reinterpret_cast<u8*>(&out[i]), 4, i, &in[i]);
    // The waiter runs copies 1 to 5 itself, since eight pushes are far from the wake interval of
    // 1048576. The flag decides which statistic they count under: true is stage B, false is the
    // other waiters.
    copier.WaitDone(5, true);
    EXPECT_GE(copier.Stats().stage_b_copies.load(), 5u);
    EXPECT_EQ(copier.Stats().thread_copies.load(), 0u);
    // Copies past the count are left for whoever wants them.
    EXPECT_EQ(target.copies.load(), 5u);
    // Three copies are left, 8 - 5, and they count as other_copies.
    copier.WaitDone(8, false);
    EXPECT_EQ(copier.Stats().other_copies.load(), 3u);
    EXPECT_EQ(out, in);
}

// Two copies of a round that start together, so the waiter and the copy
// thread finish them at the same moment: each copy waits (briefly) for the
// other to start.
struct Rendezvous {
    static void Copy(void* user, u64, const void* source, u8* destination, u64 length, u64) {
        auto* self = static_cast<Rendezvous*>(user);
        const u64 started = self->started.fetch_add(1, std::memory_order_acq_rel) + 1;
        // Rounds the start number up to an even one: starts 1 and 2 both wait for 2, starts 3 and
        // 4 for 4. The second of a pair therefore never waits.
        const u64 pair_end = (started + 1) / 2 * 2;
        // The spin is bounded because one thread may run both copies of a round; its first copy
        // would otherwise wait for a second that cannot start.
        for (u32 i = 0; i < 20000 && self->started.load(std::memory_order_acquire) < pair_end; ++i)
            _mm_pause();
        std::memcpy(destination, source, length);
    }
    std::atomic<u64> started{0};
};

TEST(RingCopier, InStealModeCopiesFinishedAtOnceByTheWaiterAndTheThreadAllCountAsDone) {
    constexpr u64 Rounds = 20000;
    Rendezvous rendezvous;
    testing::internal::CaptureStdout();
    RingCopier copier{&Rendezvous::Copy, &rendezvous, {1, true, 1}};
    testing::internal::GetCapturedStdout();
    std::vector<u32> in(2 * Rounds, 0x11223344), out(2 * Rounds, 0);
    // A lost completion leaves the wait spinning forever: stop with a line.
    std::atomic<u64> round{0};
    std::atomic<bool> finished{false};
    std::thread watchdog{[&] {
        // All ones matches no round, so the first poll never counts as a standstill.
        u64 seen = ~u64{0};
        for (u32 still = 0; !finished.load();
             std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
            const u64 now = round.load();
            still = now == seen ? still + 1 : 0;
            seen = now;
            // Fifty unchanged polls 100 ms apart are about five seconds in one round. The process
            // is aborted because the main thread is stuck inside WaitDone and could not report a
            // failure.
            if (still == 50) {
                std::fprintf(stderr, "the wait of round %llu never returned\n",
                             static_cast<unsigned long long>(now));
                std::abort();
            }
        }
    }};
    for (u64 r = 0; r < Rounds; ++r) {
        round.store(r);
        for (u64 i = 2 * r; i < 2 * r + 2; ++i)
            copier.Push(i + 1, reinterpret_cast<u8*>(&out[i]), 4, i, &in[i]);
        // Each round is finished before the next is pushed, so the start count is even when a
        // round begins and pairs never span two rounds.
        copier.WaitDone(2 * r + 2, false);
    }
    // Must come before the join, as the watchdog leaves its loop only on this flag.
    finished.store(true);
    watchdog.join();
    EXPECT_EQ(out, in);
}

TEST(RingCopier, StealWithSeveralThreadsIsIgnoredAndRefusesPrep) {
    Target target;
    testing::internal::CaptureStdout();
    RingCopier copier{&Target::Copy, &target, {2, true, 256}};
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Ring copy: ZARN_RING_COPY_STEAL needs one copy thread, ignored\n");
    EXPECT_FALSE(copier.StealMode());
    EXPECT_EQ(copier.ThreadCount(), 2u);
    // Prepare jobs must run one at a time in order, and here the copier has two threads and no
    // steal mode.
    EXPECT_FALSE(copier.EnablePrep([](void*, const RingCopier::PrepJob&) {}));
    EXPECT_FALSE(copier.PrepOn());
}

// Prepare jobs that check their order and push one copy each.
struct Preparer {
    // next and out_of_order are plain fields although different threads may run the jobs. That
    // works only because the copier runs one job at a time and hands over in order, which is the
    // property under test.
    static void Prepare(void* user, const RingCopier::PrepJob& job) {
        auto* self = static_cast<Preparer*>(user);
        if (job.address != self->next) self->out_of_order = true;
        self->next = job.address + 1;
        // The job's address serves as its index, and adding one satisfies the address check in
        // Target::Copy.
        self->copier->Push(job.address + 1, reinterpret_cast<u8*>(&self->out[job.address]), 4,
                           job.address, &self->in[job.address]);
    }
    // The copier hands the same user pointer to both callbacks, so the copy has to reach the
    // Target through the Preparer.
    static void Copy(void* user, u64 address, const void* source, u8* destination, u64 length,
                     u64 ring_offset) {
        Target::Copy(&static_cast<Preparer*>(user)->target, address, source, destination, length,
                     ring_offset);
    }
    Target target;
    RingCopier* copier = nullptr;
    u64 next = 0;
    bool out_of_order = false;
    std::vector<u32> in, out;
};

TEST(RingCopier, PrepareJobsRunOnceEachInOrderOnWhicheverThreadClaimsThem) {
    constexpr u64 Jobs = RingCopier::PrepSlots + 500;
    // With an interval of 1 the copy thread is woken often and competes for the jobs; with 2^20
    // the pushes never reach it, which leaves more of them to the waiter.
    for (const u64 wake : {u64{1}, u64{1} << 20}) {
        Preparer preparer;
        preparer.in.assign(Jobs, 0);
        preparer.out.assign(Jobs, 0);
        for (u64 i = 0; i < Jobs; ++i)
            preparer.in[i] = static_cast<u32>(i ^ 0xABCD0000u);
        testing::internal::CaptureStdout();
        RingCopier copier{&Preparer::Copy, &preparer, {1, true, 256}};
        preparer.copier = &copier;
        ASSERT_TRUE(copier.EnablePrep(&Preparer::Prepare, {wake, 20}));
        EXPECT_NE(testing::internal::GetCapturedStdout().find(
                      "Ring prep: the copy thread prepares the constants of each packet (R.12); "
                      "it spins 20 us before sleeping and stage A wakes it at "),
                  std::string::npos);
        for (u64 i = 0; i < Jobs; ++i)
            copier.PushPrep({1, 0, i, 4});
        // The prepare jobs push the copies, so Published() reaches its final value only after they
        // have all run. Reading it before this wait could miss copies.
        copier.WaitPrepared(copier.PrepPublished(), true);
        copier.WaitDone(copier.Published(), true);
        EXPECT_FALSE(preparer.out_of_order) << wake;
        EXPECT_EQ(preparer.next, Jobs);
        EXPECT_EQ(copier.Published(), Jobs);
        EXPECT_EQ(preparer.out, preparer.in);
    }
}

} // namespace
