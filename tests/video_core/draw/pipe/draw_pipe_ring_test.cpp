// The draw pipe's ring on its own: packets of every size cross windows,
// fill the ring and wake a sleeping stage B without one being lost, and
// drains and the idle callback count what they should.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <x86intrin.h>

#include "video_core/draw/pipe.h"

namespace {

using namespace std::chrono_literals;
using Vulkan::DrawPipe;

constexpr u32 Header = DrawPipe::HeaderBytes;

// What stage B saw, checked against what was posted: each packet carries
// its sequence number after the kind and is filled with its low byte.
struct Recorder {
    void Run(const u8* payload, u32 bytes) {
        {
            std::unique_lock lock{mutex};
            gate_cv.wait(lock, [&] { return open; });
        }
        u64 tag;
        std::memcpy(&tag, payload + 8, 8);
        bool intact = true;
        for (u32 i = 16; i < bytes; ++i) {
            intact = intact && payload[i] == static_cast<u8>(tag);
        }
        std::scoped_lock lock{mutex};
        tags.push_back(tag);
        sizes.push_back(bytes);
        all_intact = all_intact && intact;
    }
    void SetOpen(bool value) {
        std::scoped_lock lock{mutex};
        open = value;
        gate_cv.notify_all();
    }
    std::vector<u64> Tags() {
        std::scoped_lock lock{mutex};
        return tags;
    }

    std::mutex mutex;
    std::condition_variable gate_cv;
    bool open = true;
    std::vector<u64> tags;
    std::vector<u32> sizes;
    bool all_intact = true;
    std::atomic<u32> idle_calls{0};
};

void RunPacket(void* user, const u8* payload, u32 bytes) {
    static_cast<Recorder*>(user)->Run(payload, bytes);
}

void CountIdle(void* user) {
    static_cast<Recorder*>(user)->idle_calls.fetch_add(1);
}

// A packet of `size` bytes in all, payload to its end.
void Post(DrawPipe& pipe, u32 size, u64 tag) {
    u8* packet = pipe.Begin(size, DrawPipe::KindFunction);
    std::memset(packet + Header + 16, static_cast<u8>(tag), size - Header - 16);
    std::memcpy(packet + Header + 8, &tag, 8);
    pipe.Commit(size - Header);
}

std::vector<u64> Sequence(u64 count) {
    std::vector<u64> tags(count);
    for (u64 i = 0; i < count; ++i)
        tags[i] = i;
    return tags;
}

TEST(DrawPipeRing, PacketsNeverCrossAWindowEnd) {
    struct Case {
        const char* name;
        // Bytes left in the first window before the last packet.
        u32 left;
        u32 last;
        u64 end;
    };
    const Case cases[] = {
        {"ends exactly at the window's end", 128, 128, DrawPipe::RingBytes},
        {"one line too long wraps", 128, 192, DrawPipe::RingBytes + 192},
        {"fills a whole window after a wrap", 64, DrawPipe::MaxPacketBytes,
         DrawPipe::RingBytes + DrawPipe::MaxPacketBytes},
    };
    for (const Case& c : cases) {
        Recorder recorder;
        u64 count = 0;
        {
            DrawPipe pipe{&RunPacket, &recorder, nullptr};
            while (pipe.WritePosition() + c.left < DrawPipe::RingBytes) {
                const u64 rest = DrawPipe::RingBytes - c.left - pipe.WritePosition();
                Post(pipe, static_cast<u32>(std::min<u64>(rest, DrawPipe::MaxPacketBytes)),
                     count++);
            }
            ASSERT_EQ(pipe.WritePosition(), DrawPipe::RingBytes - c.left) << c.name;
            Post(pipe, c.last, count++);
            EXPECT_EQ(pipe.WritePosition(), c.end) << c.name;
            EXPECT_EQ(pipe.PublishedPosition(), c.end) << c.name;
            pipe.Drain(AmdGpu::DrainReason::Rasterizer, __LINE__, "test");
            EXPECT_EQ(pipe.ConsumerPosition(), c.end) << c.name;
            EXPECT_EQ(pipe.PacketsPosted(), count) << c.name;
        }
        EXPECT_EQ(recorder.Tags(), Sequence(count)) << c.name;
        EXPECT_EQ(recorder.sizes.back(), c.last - Header) << c.name;
        EXPECT_TRUE(recorder.all_intact) << c.name;
    }
}

TEST(DrawPipeRing, AFullRingHoldsTheProducerAndLosesNothing) {
    Recorder recorder;
    recorder.SetOpen(false);
    constexpr u64 Packets = 40;
    constexpr u32 Size = 1u << 20;
    DrawPipe pipe{&RunPacket, &recorder, nullptr};
    std::atomic<u64> posted{0};
    std::thread producer{[&] {
        for (u64 i = 0; i < Packets; ++i) {
            Post(pipe, Size, i);
            posted.store(i + 1);
        }
        pipe.Drain(AmdGpu::DrainReason::Rasterizer, __LINE__, "test");
    }};
    // Stage B holds the first packet: sixteen fit, the seventeenth waits.
    // The sixteenth is awaited (a loaded machine posts slowly); a pause then
    // gives a seventeenth that wrongly passes the time to show.
    constexpr u64 Fit = DrawPipe::RingBytes / Size;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (posted.load() < Fit && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(posted.load(), Fit);
    recorder.SetOpen(true);
    producer.join();
    EXPECT_EQ(recorder.Tags(), Sequence(Packets));
    EXPECT_TRUE(recorder.all_intact);
}

TEST(DrawPipeRing, ASleepingStageBWakesForEveryPublication) {
    for (const u32 spin_us : {0u, 50u}) {
        Recorder recorder;
        std::mt19937 random{spin_us};
        u64 count = 0;
        {
            DrawPipe pipe{&RunPacket, &recorder, nullptr, {spin_us, false}};
            for (; count < 400; ++count) {
                Post(pipe, 64 * (1 + random() % 4), count);
                if (random() % 4 == 0) {
                    std::this_thread::sleep_for(std::chrono::microseconds{random() % 300});
                }
                if (random() % 8 == 0) pipe.Drain(AmdGpu::DrainReason::Draw, __LINE__, "test");
            }
            pipe.Drain(AmdGpu::DrainReason::Draw, __LINE__, "test");
            EXPECT_EQ(pipe.ConsumerPosition(), pipe.WritePosition()) << spin_us;
        }
        EXPECT_EQ(recorder.Tags(), Sequence(count)) << spin_us;
    }
}

// Waits, without a time limit of its own, until `done` holds.
template <typename Done> void AwaitEvent(Done&& done) {
    while (!done())
        std::this_thread::yield();
}

// Stage B falls asleep after every packet here, so each publication races
// its last look at the ring: a stage A that takes it for awake wakes
// nothing, and stage B must then see the packet before it sleeps, or the
// wait below never ends.
TEST(DrawPipeRing, APacketPublishedAsStageBFallsAsleepIsNeverLeftBehind) {
    Recorder recorder;
    DrawPipe pipe{&RunPacket, &recorder, nullptr, {0, false, false, ~0u}};
    std::mt19937 random{7};
    for (u64 count = 0; count < 3000; ++count) {
        // A varied pause moves each publication over stage B's way to sleep.
        for (u32 i = random() % 2048; i != 0; --i)
            _mm_pause();
        Post(pipe, 64, count);
        pipe.Kick();
        AwaitEvent([&] { return pipe.ConsumerPosition() == pipe.WritePosition(); });
    }
    EXPECT_EQ(recorder.Tags(), Sequence(3000));
    EXPECT_GT(pipe.Sleeps(), 0u);
}

// A sleeping stage B costs stage A a system call per wake: it is woken once
// a batch of packets waits for it, and a kick or a drain wakes it for fewer,
// so that none is left behind.
TEST(DrawPipeRing, ASleepingStageBIsWokenPerBatchOrByAKick) {
    Recorder recorder;
    // However long stage B sleeps here, it counts as fallen asleep lately.
    DrawPipe pipe{&RunPacket, &recorder, nullptr, {0, false, false, ~0u}};
    u64 count = 0;
    const auto asleep = [&] { return pipe.StageBSleeping(); };
    const auto ran = [&] { return recorder.Tags().size() == count; };

    // Fewer than a batch wait for the kick.
    AwaitEvent(asleep);
    for (u32 i = 0; i + 1 < DrawPipe::WakeBatch; ++i)
        Post(pipe, 64, count++);
    EXPECT_EQ(pipe.Wakes(), 0u);
    pipe.Kick();
    EXPECT_EQ(pipe.Wakes(), 1u);
    AwaitEvent(ran);

    // A whole batch wakes it by itself.
    AwaitEvent(asleep);
    for (u32 i = 0; i < DrawPipe::WakeBatch; ++i)
        Post(pipe, 64, count++);
    AwaitEvent(ran);
    EXPECT_LE(pipe.Wakes(), 2u);

    // A drain wakes it for the rest.
    AwaitEvent(asleep);
    Post(pipe, 64, count++);
    EXPECT_TRUE(pipe.Drain(AmdGpu::DrainReason::Draw, __LINE__, "test"));
    EXPECT_EQ(recorder.Tags(), Sequence(count));
    EXPECT_LE(pipe.Wakes(), 3u);
}

// However long the spin ceiling, stage B on an empty ring spins only about
// as long as a wake-up takes before it sleeps, and still runs every packet.
TEST(DrawPipeRing, StageBSleepsOnceItsSpinPassesAWakeUp) {
    Recorder recorder;
    // A ceiling of 1000 s: a spin bound by it alone would not sleep here.
    DrawPipe pipe{&RunPacket, &recorder, nullptr, {1'000'000'000, false, false, 0}};
    for (u64 i = 0; i < 3; ++i) {
        AwaitEvent([&] { return pipe.StageBSleeping(); });
        Post(pipe, 64, i);
        AwaitEvent([&] { return recorder.Tags().size() == i + 1; });
    }
    EXPECT_EQ(recorder.Tags(), Sequence(3));
    EXPECT_GE(pipe.Sleeps(), 3u);
}

// Stage A's word that it is idle, or its end-of-submission drain, lets
// stage B sleep at once on the ring it emptied; what stage A posts there
// afterwards still runs, woken by a kick, a batch or a drain.
TEST(DrawPipeRing, AStageBToldStageAIsIdleRunsWhatComesAfter) {
    Recorder recorder;
    // No first-packet wake: each packet below waits for its own wake.
    DrawPipe pipe{&RunPacket, &recorder, nullptr, {200, false, false, ~0u}};
    u64 count = 0;
    const auto asleep = [&] { return pipe.StageBSleeping(); };
    const auto ran = [&] { return recorder.Tags().size() == count; };

    // Said while stage B still runs the last packets.
    recorder.SetOpen(false);
    Post(pipe, 64, count++);
    Post(pipe, 64, count++);
    pipe.Idle();
    recorder.SetOpen(true);
    AwaitEvent(asleep);
    Post(pipe, 64, count++);
    pipe.Kick();
    AwaitEvent(ran);

    // Said by a drain that finds the ring empty; a batch wakes stage B.
    AwaitEvent(asleep);
    EXPECT_FALSE(pipe.Drain(AmdGpu::DrainReason::SubmissionEnd, __LINE__, "test"));
    for (u32 i = 0; i < DrawPipe::WakeBatch; ++i)
        Post(pipe, 64, count++);
    AwaitEvent(ran);

    // Said and followed at once by more, whether stage B has slept or not.
    pipe.Idle();
    Post(pipe, 128, count++);
    EXPECT_TRUE(pipe.Drain(AmdGpu::DrainReason::Draw, __LINE__, "test"));
    EXPECT_EQ(recorder.Tags(), Sequence(count));
    EXPECT_TRUE(recorder.all_intact);
}

// A stage B that has slept a while starts on the first packet, beside the
// rest of stage A's walk.
TEST(DrawPipeRing, AStageBAsleepForAWhileIsWokenByTheFirstPacket) {
    Recorder recorder;
    DrawPipe pipe{&RunPacket, &recorder, nullptr, {0, false, false, 0}};
    for (u64 i = 0; i < 3; ++i) {
        AwaitEvent([&] { return pipe.StageBSleeping(); });
        Post(pipe, 64, i);
        AwaitEvent([&] { return recorder.Tags().size() == i + 1; });
    }
    EXPECT_EQ(recorder.Tags(), Sequence(3));
}

// A burst posted to a stage B that slept a while wakes it once: until it
// runs again it sees every packet, and a wake per packet would cost stage A
// a system call each. None is left behind.
TEST(DrawPipeRing, AWokenStageBIsNotWokenAgainBeforeItRuns) {
    Recorder recorder;
    DrawPipe pipe{&RunPacket, &recorder, nullptr, {0, false, false, 0}};
    constexpr u64 Burst = 2000;
    u64 count = 0;
    for (u32 round = 0; round < 3; ++round) {
        AwaitEvent([&] { return pipe.StageBSleeping(); });
        for (u64 i = 0; i < Burst; ++i)
            Post(pipe, 64, count++);
        pipe.Kick();
        AwaitEvent([&] { return recorder.Tags().size() == count; });
    }
    EXPECT_EQ(recorder.Tags(), Sequence(count));
    EXPECT_GE(pipe.Wakes(), 3u);
    EXPECT_LE(pipe.Wakes(), pipe.Sleeps());
}

// Drains that outlast their spin sleep until stage B reaches them: with no
// spin every drain behind a slow packet sleeps, and a lost wake-up would
// leave one waiting (and say so on standard error after 2 s). Some packets
// outlast a drain's first, short sleep too, which then goes on behind the
// process barrier.
TEST(DrawPipeRing, ASleepingDrainWakesWhenStageBReachesIt) {
    struct Slow {
        std::mt19937 random{7};
        u64 runs = 0;
    } slow;
    const auto run = [](void* user, const u8*, u32) {
        auto& state = *static_cast<Slow*>(user);
        const u32 work = state.random() % 20000;
        for (u32 i = 0; i < work; ++i) {
            asm volatile("" ::: "memory"); // work the compiler keeps
        }
        if (state.runs % 97 == 0) std::this_thread::sleep_for(std::chrono::microseconds{400});
        ++state.runs;
    };
    for (const u32 spin_us : {0u, 20u}) {
        slow.runs = 0;
        DrawPipe pipe{run, &slow, nullptr, {spin_us, false}};
        for (u64 i = 0; i < 600; ++i) {
            Post(pipe, 64 * (1 + i % 3), i);
            if (i % 3 == 2) {
                pipe.Drain(AmdGpu::DrainReason::Draw, __LINE__, "test");
                ASSERT_EQ(pipe.ConsumerPosition(), pipe.WritePosition()) << spin_us;
                ASSERT_EQ(slow.runs, i + 1) << spin_us;
            }
        }
    }
}

TEST(DrawPipeRing, DrainsCountOnlyWhenTheyWait) {
    Recorder recorder;
    DrawPipe pipe{&RunPacket, &recorder, nullptr, {200, true}};
    EXPECT_FALSE(pipe.Drain(AmdGpu::DrainReason::Draw, __LINE__, "empty"));
    EXPECT_EQ(pipe.Drains(), 0u);
    EXPECT_EQ(pipe.DrainsFor(AmdGpu::DrainReason::Draw), 0u);
    EXPECT_TRUE(pipe.DrainSites().empty());

    recorder.SetOpen(false);
    Post(pipe, 64, 0);
    // The gate opens after the drain has begun, however late that is.
    std::atomic<bool> draining{false};
    std::thread opener{[&] {
        while (!draining.load())
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(20ms);
        recorder.SetOpen(true);
    }};
    const u32 line = __LINE__;
    draining.store(true);
    // A reason past the table counts as the rasterizer's.
    EXPECT_TRUE(pipe.Drain(300, line, "waits"));
    opener.join();
    EXPECT_EQ(pipe.Drains(), 1u);
    EXPECT_EQ(pipe.DrainsFor(AmdGpu::DrainReason::Rasterizer), 1u);
    EXPECT_GT(pipe.DrainCyclesFor(AmdGpu::DrainReason::Rasterizer), 0u);
    EXPECT_EQ(pipe.DrainCycles(), pipe.DrainCyclesFor(AmdGpu::DrainReason::Rasterizer));
    const auto sites = pipe.DrainSites();
    ASSERT_EQ(sites.size(), 1u);
    EXPECT_EQ(sites.begin()->second.at(line).count, 1u);
    EXPECT_GT(pipe.BusyCycles(), 0u);
}

TEST(DrawPipeRing, IdleCallbackFollowsThePacketThatEmptiesTheRing) {
    Recorder recorder;
    recorder.SetOpen(false);
    DrawPipe pipe{&RunPacket, &recorder, &CountIdle};
    Post(pipe, 64, 0);
    Post(pipe, 128, 1);
    recorder.SetOpen(true);
    pipe.Drain(AmdGpu::DrainReason::Rasterizer, __LINE__, "test");
    EXPECT_EQ(recorder.idle_calls.load(), 1u);
}

TEST(DrawPipeRing, DestructionRunsEveryPostedPacket) {
    Recorder recorder;
    recorder.SetOpen(false);
    std::thread opener;
    {
        DrawPipe pipe{&RunPacket, &recorder, nullptr};
        for (u64 i = 0; i < 3; ++i)
            Post(pipe, 64, i);
        opener = std::thread{[&] {
            std::this_thread::sleep_for(20ms);
            recorder.SetOpen(true);
        }};
    }
    opener.join();
    EXPECT_EQ(recorder.Tags(), Sequence(3));
}

} // namespace
