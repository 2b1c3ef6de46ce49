// Asynchronous readbacks, the label guard, side-queue copies against a
// device double, the graphics-queue side download, and the fault report.
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "readback_fixture.h"

namespace {

using namespace ReadbackTest;

using AsyncReadbacks = AsyncFixture;

TEST_F(AsyncReadbacks, ASecondFaultOnAPendingWindowWaitsForTheFirst) {
    VideoCore::BufferCacheOptions options = Mode(2);
    options.readbacks.async = true;
    WithReader c{options};
    const u64 target = Base + 2 * MiB;
    // The reader shader takes one source word and writes it twice, so 64 words fill 512 bytes of
    // the target: source word i lands at bytes 8i and 8i + 4.
    GpuWrite(c, Base + MiB, target, 64);
    const VideoCore::DownloadWindow window = WindowOf(c, target);
    auto first = c.Readbacks().DownloadWindowsAsync({&window, 1});
    ASSERT_TRUE(first);
    // Nothing GPU-written is left in the window: no second readback.
    EXPECT_FALSE(c.Readbacks().DownloadWindowsAsync({&window, 1}));
    // The second write starts 1024 bytes in, past the 512 bytes of the first but in the same
    // window, whose readback is still pending. Both use the same source, so both targets start
    // with the same pattern word.
    GpuWrite(c, Base + MiB, target + 1024, 64);
    // The counters are global to the process, so the tests compare against a value taken
    // beforehand.
    const u64 overlaps = ZarnStats::fh3_rb_async_overlap.load();
    std::thread second{[&] {
        platform::ensure_alt_stack();
        c.cache.ReadMemory(target + 1024, 8, false, false, true);
    }};
    // The overlap count shows that the second reader has met the pending readback. Completing the
    // first before that would let the second pass without waiting.
    EXPECT_TRUE(WaitUntil([&] { return ZarnStats::fh3_rb_async_overlap.load() > overlaps; },
                          std::chrono::milliseconds{5000}));
    // Must come before the join: the second thread is waiting for this readback to land.
    c.Readbacks().CompleteAsyncReadback(first, target, 8, false);
    second.join();
    EXPECT_EQ(Word(target), GuestMemory::Pattern(MiB / 4));
    EXPECT_EQ(Word(target + 1024), GuestMemory::Pattern(MiB / 4));
    EXPECT_EQ(c.Readbacks().PendingCount(), 0u);
}

TEST_F(AsyncReadbacks, ALabelWrittenMeanwhileKeepsItsValueWhenTheReadbackLands) {
    // The same sequence runs with and without the guard, so the guarded result is set against what
    // the landing may do on its own.
    for (const bool guard : {true, false}) {
        SCOPED_TRACE(guard ? "guard on" : "guard off");
        VideoCore::BufferCacheOptions options = Mode(2);
        options.readbacks.async = true;
        options.readbacks.label_guard = guard;
        WithReader c{options};
        const u64 target = Base + 2 * MiB;
        GpuWrite(c, Base + MiB, target, 64);
        const VideoCore::DownloadWindow window = WindowOf(c, target);
        auto readback = c.Readbacks().DownloadWindowsAsync({&window, 1});
        ASSERT_TRUE(readback);
        // The command processor writes an end-of-pipe label over word 4.
        const u64 stream = Base + 3 * MiB;
        // The label's address is split into its low word and its high bits, followed by the value
        // 0xFEED. It lies 16 bytes into the target, inside the range the pending readback is going
        // to land.
        const u32 words[] = {0xC0044700u,
                             0x504,
                             static_cast<u32>(target + 16),
                             static_cast<u32>((target + 16) >> 32) | (1u << 29),
                             0xFEED,
                             0};
        Core::MemoryManager::Instance().TryWriteBacking(stream, words, sizeof words);
        c.liverpool->SubmitGfx({reinterpret_cast<const u32*>(stream), 6}, {});
        // The command processor works asynchronously. The label must be in memory before the
        // readback is completed, or the landing would have nothing to preserve.
        ASSERT_TRUE(WaitUntil([&] { return Word(target + 16) == 0xFEED; },
                              std::chrono::milliseconds{5000}));
        c.Readbacks().CompleteAsyncReadback(readback, target, 8, false);
        if (guard) {
            EXPECT_EQ(Word(target + 16), 0xFEEDu);
        } else {
            // Without the guard the landing may overwrite the label, or not
            // when the label's write note reaches the ranges first.
            EXPECT_TRUE(Word(target + 16) == 0xFEEDu ||
                        Word(target + 16) == GuestMemory::Pattern(MiB / 4 + 2));
        }
        // The neighbours on both sides must still land, so the guard works on single words. Byte
        // 12 is 8 * 1 + 4, the second copy of source word 1, and byte 20 is 8 * 2 + 4, the second
        // copy of source word 2.
        EXPECT_EQ(Word(target + 12), GuestMemory::Pattern(MiB / 4 + 1));
        EXPECT_EQ(Word(target + 20), GuestMemory::Pattern(MiB / 4 + 2));
    }
}

// The GPU writes the same bytes again between the command and its landing:
// whatever the landing took, the page stays watched and the next read
// brings the newer bytes.
TEST_F(AsyncReadbacks, AWriteOverThePendingBytesKeepsThePageForTheNextRead) {
    VideoCore::BufferCacheOptions options = Mode(2);
    options.readbacks.async = true;
    WithReader c{options};
    const u64 target = Base + 2 * MiB;
    GpuWrite(c, Base + MiB, target, 64);
    const VideoCore::DownloadWindow window = WindowOf(c, target);
    auto readback = c.Readbacks().DownloadWindowsAsync({&window, 1});
    ASSERT_TRUE(readback);
    // Another source means another pattern, so the older and newer bytes can be told apart.
    const u64 newer = Base + 3 * MiB;
    GpuWrite(c, newer, target, 64);
    c.Readbacks().CompleteAsyncReadback(readback, target, 8, false);
    // The page has to stay marked after the landing, otherwise the read below would find nothing
    // to bring back and return the older bytes.
    EXPECT_TRUE(c.cache.IsRegionGpuModified(target, Page));
    c.cache.ReadMemory(target, 8, false, false, false);
    for (u32 i = 0; i < 64; ++i) {
        ASSERT_EQ(Word(target + 8 * i), GuestMemory::Pattern((newer - Base) / 4 + i)) << i;
    }
    EXPECT_FALSE(c.cache.IsRegionGpuModified(target, Page));
    EXPECT_EQ(c.Readbacks().PendingCount(), 0u);
}

// Guest reads of two windows in turn: the second command may reuse the
// first's readback, and lands only its own bytes. A copy of the first left
// in it would put the GPU's bytes back over what the guest wrote since.
TEST_F(AsyncReadbacks, AReadAfterAnotherLandsOnlyItsOwnBytes) {
    VideoCore::BufferCacheOptions options = Mode(2);
    options.readbacks.async = true;
    WithReader c{options};
    const u64 first = Base + 2 * MiB;
    // Exactly one window further on, so the two reads go through different windows.
    const u64 second = first + VideoCore::Readbacks::WindowSize;
    GpuWrite(c, Base + MiB, first, 64);
    // The volatile access keeps the compiler from dropping a read whose value is not used. It
    // touches the guest address directly instead of calling ReadMemory.
    OnGuestThread([&] { (void)*reinterpret_cast<const volatile u32*>(first); });
    EXPECT_EQ(Word(first), GuestMemory::Pattern(MiB / 4));
    Put(first, 0xC0FFEEu);
    // A source 1024 bytes further on starts at pattern word MiB / 4 + 256, so the second window's
    // bytes differ from the first's.
    GpuWrite(c, Base + MiB + 1024, second, 64);
    OnGuestThread([&] { (void)*reinterpret_cast<const volatile u32*>(second); });
    // If the first window's copy had landed again, this would be the pattern word from before the
    // guest's own write.
    EXPECT_EQ(Word(first), 0xC0FFEEu);
    for (u32 i = 0; i < 64; ++i) {
        ASSERT_EQ(Word(second + 8 * i), GuestMemory::Pattern((MiB + 1024) / 4 + i)) << i;
    }
    EXPECT_FALSE(c.cache.IsRegionGpuModified(second, Page));
    EXPECT_EQ(c.Readbacks().PendingCount(), 0u);
}

using SideQueueCopies = AsyncFixture;

TEST_F(SideQueueCopies, SlotsRunOutAtThe33rdAndWaitForTheMargin) {
    // Two margins show that the side copy's wait value follows the option and is not a fixed
    // distance from the write.
    for (const u64 margin : {u64{1}, u64{3}}) {
        SCOPED_TRACE(margin);
        VideoCore::BufferCacheOptions options = Mode(2);
        options.readbacks.async = true;
        options.readbacks.margin = margin;
        WithReader c{options};
        std::vector<u64> waits;
        c.Readbacks().SetSideQueue(std::make_unique<SideQueueDouble>(waits));
        // 33 windows, each with GPU-written bytes.
        for (u64 i = 0; i < 33; ++i) {
            // Writes are 0x80000 / 16 = 32 KiB apart. The last argument leaves them unfinished, so
            // they are submitted together by the Finish below.
            GpuWrite(c, Base + MiB, Base + 2 * MiB + i * 0x80000 / 16, 8, false);
        }
        const u64 write_tick = c.cache.LastWriteTick(Base + 2 * MiB, 1);
        c.scheduler.Finish();
        // Moves the timeline on past the write by the margin. With a margin of 3 there are four
        // calls to Finish in all: one for the writes and three more.
        for (u64 i = 0; i < margin; ++i) {
            c.scheduler.Finish();
        }
        // Windows are 512 KiB: write i sits in window i / 16 of the range.
        std::vector<std::shared_ptr<VideoCore::AsyncReadback>> readbacks;
        u64 side = 0;
        for (u64 i = 0; i < 33; ++i) {
            // Hand-made windows of 32 KiB hold one write each, so 33 separate readbacks can be
            // asked for. Only the arena is taken from the real window.
            const VideoCore::DownloadWindow w{WindowOf(c, Base + 2 * MiB).arena,
                                              Base + 2 * MiB + i * 0x80000 / 16, 0x80000 / 16};
            auto readback = c.Readbacks().DownloadWindowsAsync({&w, 1});
            ASSERT_TRUE(readback);
            side += readback->side_slot >= 0;
            // None of the readbacks is completed inside the loop, so 32 slots are still taken when
            // the 33rd asks.
            readbacks.push_back(readback);
        }
        EXPECT_EQ(side, 32u);
        EXPECT_LT(readbacks.back()->side_slot, 0) << "the 33rd falls back";
        // The fallback does not reach the side queue: 33 readbacks leave 32 waits.
        ASSERT_EQ(waits.size(), 32u);
        EXPECT_EQ(waits[0], write_tick + margin);
        for (auto& readback : readbacks) {
            c.Readbacks().CompleteAsyncReadback(readback, readback->copies[0].address, 4, false);
        }
        EXPECT_EQ(Word(Base + 2 * MiB), GuestMemory::Pattern(MiB / 4));
    }
}

TEST_F(SideQueueCopies, AWriteNotLandedIsRefused) {
    VideoCore::BufferCacheOptions options = Mode(2);
    options.readbacks.async = true;
    WithReader c{options};
    std::vector<u64> waits;
    c.Readbacks().SetSideQueue(std::make_unique<SideQueueDouble>(waits));
    // The write is left unfinished and no Finish follows, so a copy on another queue could
    // overtake it.
    GpuWrite(c, Base + MiB, Base + 2 * MiB, 8, false);
    const VideoCore::DownloadWindow w = WindowOf(c, Base + 2 * MiB);
    auto readback = c.Readbacks().DownloadWindowsAsync({&w, 1});
    ASSERT_TRUE(readback);
    // A readback is still handed out, only without a side slot, and completing it below brings the
    // right bytes.
    EXPECT_LT(readback->side_slot, 0);
    EXPECT_TRUE(waits.empty());
    c.Readbacks().CompleteAsyncReadback(readback, Base + 2 * MiB, 4, false);
    EXPECT_EQ(Word(Base + 2 * MiB), GuestMemory::Pattern(MiB / 4));
}

// The write is bound, two submissions go out without it, and only then are
// its commands recorded: the tick that lets a side copy run must be the
// third submission's, not the one current at binding.
TEST_F(SideQueueCopies, AWriteRecordedSubmissionsAfterItsBindingIsStampedWithTheirTick) {
    VideoCore::BufferCacheOptions options = Mode(2);
    options.readbacks.async = true;
    options.readbacks.margin = 1;
    WithReader c{options};
    std::vector<u64> waits;
    c.Readbacks().SetSideQueue(std::make_unique<SideQueueDouble>(waits));
    const u64 source = Base + MiB;
    const u64 target = Base + 2 * MiB;
    constexpr u32 Words = 8;
    u64 while_open = 0;
    u64 recorded_in = 0;
    {
        // While this object lives, writes bound to buffers have no known tick; when the scope
        // closes they are stamped with the submission current then. Recording must therefore
        // happen inside the scope.
        const VideoCore::BufferCache::RecordedWrites writes{c.cache};
        const auto [in, in_offset] = c.cache.ObtainBuffer(source, Words * 4, false, false, true);
        // The output is twice the input, 64 bytes for 32, because each word is written twice.
        const auto [out, out_offset] = c.cache.ObtainBuffer(target, Words * 8, true, false);
        c.scheduler.Flush();
        c.scheduler.Flush();
        // Read after both flushes, so this is the submission the commands below go into.
        recorded_in = c.scheduler.CurrentTick();
        c.reader->Record(c.scheduler, *in, in_offset, *out, out_offset,
                         {c.cache.GetBdaPageTable().DeviceAddress(), source, Words,
                          c.cache.Geometry().block_shift});
        while_open = c.cache.LastWriteTick(target, 1);
    }
    EXPECT_EQ(while_open, ~u64{0}) << "bound but not recorded: unknown";
    EXPECT_EQ(c.cache.LastWriteTick(target, 1), recorded_in);
    // Everything before the write's submission has finished; the write has
    // not even been submitted.
    c.scheduler.Wait(recorded_in - 1);
    // A stamp taken at binding would be recorded_in - 2. With the margin of 1 that gives
    // recorded_in - 1, which the wait above has already reached, so the side copy would be let
    // through too early.
    const VideoCore::DownloadWindow w = WindowOf(c, target);
    auto readback = c.Readbacks().DownloadWindowsAsync({&w, 1});
    ASSERT_TRUE(readback);
    EXPECT_LT(readback->side_slot, 0) << "a side copy would run before the write";
    EXPECT_TRUE(waits.empty());
    c.Readbacks().CompleteAsyncReadback(readback, target, 4, false);
    EXPECT_EQ(Word(target), GuestMemory::Pattern(MiB / 4));
}

using FastReadbacks = AsyncFixture;

TEST_F(FastReadbacks, AFinishedWriteComesBackThroughTheSideSubmission) {
    VideoCore::BufferCacheOptions options = Mode(2);
    // The fast path is switched by the environment, so the test skips itself where it is off.
    if (!options.readbacks.fast) {
        GTEST_SKIP() << "needs ZARN_READBACKS=2 ZARN_READBACK_FAST=1";
    }
    WithReader c{options, false};
    const u64 target = Base + 2 * MiB;
    GpuWrite(c, Base + MiB, target, 64);
    // With the write finished, the side submission has nothing to wait for; the counters below
    // show that no full readback was made.
    c.scheduler.Finish();
    const u64 side = ZarnStats::fh3_rb_side.load();
    const u64 full = ZarnStats::fh3_rb_full.load();
    c.cache.ReadMemory(target, 8, false, false, false);
    EXPECT_EQ(ZarnStats::fh3_rb_side.load() - side, 1u);
    EXPECT_EQ(ZarnStats::fh3_rb_full.load(), full);
    EXPECT_EQ(Word(target + 8), GuestMemory::Pattern(MiB / 4 + 1));
}

TEST_F(FastReadbacks, AWriteStillExecutingDeclinesOrWaitsOnce) {
    VideoCore::BufferCacheOptions options = Mode(2);
    if (!options.readbacks.fast) {
        GTEST_SKIP() << "needs ZARN_READBACKS=2 ZARN_READBACK_FAST=1";
    }
    const bool wait = options.readbacks.fast_wait;
    WithReader c{options, false};
    const vk::Device device = c.instance.GetDevice();
    // The GPU is held at a semaphore the test signals.
    const vk::SemaphoreTypeCreateInfo type{vk::SemaphoreType::eTimeline, 0};
    const vk::Semaphore gate = Vulkan::Check(device.createSemaphore({{}, &type}));
    const u64 target = Base + 2 * MiB;
    Vulkan::SubmitInfo held;
    held.AddWait(gate, 1);
    GpuWrite(c, Base + MiB, target, 64, false);
    c.scheduler.Flush(held);
    c.scheduler.Flush();
    const u64 side = ZarnStats::fh3_rb_side.load();
    const u64 full = ZarnStats::fh3_rb_full.load();
    const u64 waits = ZarnStats::fh3_rb_side_waits.load();
    // The GPU is let go once the reader has chosen (a side wait or a full
    // readback, both counted as their wait begins): it chose while the
    // write was still executing, however slow the machine.
    std::thread release{[&] {
        // The time limit lets the GPU go even if the reader never chooses, so the test fails on
        // its counts and does not hang.
        WaitUntil(
            [&] {
                return ZarnStats::fh3_rb_side_waits.load() > waits ||
                       ZarnStats::fh3_rb_full.load() > full;
            },
            std::chrono::seconds{60});
        Vulkan::Check(device.signalSemaphore({gate, 1}));
    }};
    // Blocks this thread until the bytes are there, which is why the signal has to come from
    // another one.
    c.cache.ReadMemory(target, 8, false, false, false);
    release.join();
    // With fast_wait the reader waits once on the side path and makes no full readback; without
    // it, it declines the side path and makes one full readback.
    EXPECT_EQ(ZarnStats::fh3_rb_side_waits.load() - waits, wait ? 1u : 0u);
    EXPECT_EQ(ZarnStats::fh3_rb_side.load() - side, wait ? 1u : 0u);
    EXPECT_EQ(ZarnStats::fh3_rb_full.load() - full, wait ? 0u : 1u);
    EXPECT_EQ(Word(target + 8), GuestMemory::Pattern(MiB / 4 + 1));
    // The submission that waits on the semaphore must be complete before the semaphore is
    // destroyed.
    c.scheduler.Finish();
    device.destroySemaphore(gate);
}

using FaultReport = AsyncFixture;

TEST_F(FaultReport, AFaultLoopPrintsOneReportIn6Seconds) {
    VideoCore::BufferCacheOptions options = Mode(2);
    options.readbacks.diag.pages = true;
    options.readbacks.diag.trace = true;
    if (!options.readbacks.done_fast || !options.readbacks.diag.fault_category ||
        !options.readbacks.diag.d4) {
        GTEST_SKIP() << "needs the asynchronous, done-window, D4 and fault-category switches";
    }
    const u64 target = Base + 2 * MiB;
    ::testing::internal::CaptureStdout();
    // Kept outside the scope because the count is needed after the reader is gone. The scope ends
    // before the output is collected, so what is printed during teardown is captured too.
    u64 faults = 0;
    {
        WithReader c{options};
        // Six seconds pass the 5-second report interval once and stay short of the second at 10,
        // so one report is expected.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds{6};
        while (std::chrono::steady_clock::now() < end) {
            // Obtaining the buffer as written marks the range as GPU-modified again, so each turn
            // of the loop makes the next guest read fault.
            c.cache.ObtainBuffer(target, 64, true, false);
            c.scheduler.Finish();
            OnGuestThread([&] { (void)*reinterpret_cast<const volatile u32*>(target); });
            ++faults;
        }
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(Count(out, "fh3 fault categories (5 s): open "), 1u) << out.substr(0, 2000);
    EXPECT_EQ(Count(out, " others r1=1 r2="), 1u);
    EXPECT_EQ(Count(out, "fh3 fault threads (5 s, faults, ms waited):"), 1u);
    EXPECT_GE(Count(out, "Readback pages: 1 pages in "), 2u);
    // The trace prints one line per fault up to 200: 150 faults give 150 lines, 1000 give 200.
    EXPECT_EQ(Count(out, "readback fault: window=0x"), std::min<u64>(faults, 200));
}

TEST_F(FaultReport, TheValueTraceStopsAt20000Lines) {
    VideoCore::BufferCacheOptions options = Mode(2);
    // The watched word lies 16 bytes past the start of the range, beyond the 8 bytes each read
    // asks for, and is traced all the same.
    options.readbacks.diag.value_address = Base + 2 * MiB + 16;
    ::testing::internal::CaptureStdout();
    {
        WithReader c{options, false};
        // Five reads more than the limit, so a trace that did not stop would print 20,005 lines.
        for (u32 i = 0; i < 20'005; ++i) {
            c.cache.ReadMemory(Base + 2 * MiB, 8, false, true, true);
        }
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(Count(out, "RBV t="), 20'000u);
    EXPECT_EQ(Count(out, "sync 0x" + fmt::format("{:x}", Base + 2 * MiB + 16) + ": "), 20'000u);
}

} // namespace
