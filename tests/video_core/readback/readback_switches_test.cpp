// The readback road's switches on the device: every GPU-written byte at
// once, recently read windows, dirty asynchronous readbacks read again,
// async-compute and synchronous ranges, the side-queue download, and the
// side copy's graphics wait, verification and sleep.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/stats.h"
#include "readback_fixture.h"

namespace {

using namespace ReadbackTest;

using ReadbackSwitches = AsyncFixture;

constexpr u64 Source = Base + MiB;
constexpr u64 First = Base + 2 * MiB;
constexpr u64 Second = Base + 3 * MiB;

// What the shader leaves in word i of a target it wrote from Source.
u32 Gpu(u64 i) {
    return GuestMemory::Pattern(MiB / 4 + i / 2);
}

// What the guest holds at the address before any readback.
u32 Guest(u64 address) {
    return GuestMemory::Pattern((address - Base) / 4);
}

// Runs a fault-flagged read from a guest thread of its own.
void FaultRead(ReadbackCaches& c, u64 address) {
    OnGuestThread([&] { c.cache.ReadMemory(address, 8, false, false, true); });
}

// With every byte read back, a read of one window brings back the others
// too, and a write request marks only its own range CPU-modified.
TEST_F(ReadbackSwitches, ReadAllBringsBackEveryWindowAndMarksOnlyTheWrite) {
    VideoCore::BufferCacheOptions options = Mode(2);
    options.readbacks.all = true;
    WithReader c{options};
    GpuWrite(c, Source, First, 64);
    GpuWrite(c, Source, Second, 64);
    EXPECT_EQ(Word(Second), Guest(Second));
    const u64 all = ZarnStats::fh3_readback_all.load();
    c.cache.ReadMemory(First, 8, true, false, false);
    EXPECT_EQ(ZarnStats::fh3_readback_all.load() - all, 1u);
    EXPECT_EQ(Word(First + 4), Gpu(1));
    EXPECT_EQ(Word(Second + 8), Gpu(2));
    EXPECT_FALSE(c.cache.IsRegionGpuModified(Second, Page));
    EXPECT_TRUE(c.cache.IsRegionCpuModified(First, 8));
    EXPECT_FALSE(c.cache.IsRegionCpuModified(Second, Page));
}

// A window read within the last five frames comes back with the next read
// of another window while it holds GPU-written pages; an older one does not.
TEST_F(ReadbackSwitches, RecentlyReadWindowsComeBackWithTheNextRead) {
    VideoCore::BufferCacheOptions options = Mode(2);
    options.readbacks.hot = true;
    WithReader c{options};
    GpuWrite(c, Source, First, 64);
    c.cache.ReadMemory(First, 8, false, false, false);
    for (const u64 frames : {u64{0}, u64{5}}) {
        SCOPED_TRACE(frames);
        for (u64 i = 0; i < frames; ++i) {
            c.cache.TickFrame();
        }
        GpuWrite(c, Source, First, 64);
        Put(First, 0xDEAD);
        GpuWrite(c, Source, Second, 64);
        const u64 hot = ZarnStats::fh3_readback_hot.load();
        const u64 windows = ZarnStats::fh3_readback_hot_windows.load();
        c.cache.ReadMemory(Second, 8, false, false, false);
        EXPECT_EQ(ZarnStats::fh3_readback_hot.load() - hot, 1u);
        EXPECT_EQ(Word(Second), Gpu(0));
        const bool recent = frames < 5;
        EXPECT_EQ(ZarnStats::fh3_readback_hot_windows.load() - windows, recent ? 1u : 0u);
        EXPECT_EQ(Word(First), recent ? Gpu(0) : 0xDEADu);
        EXPECT_EQ(c.cache.IsRegionGpuModified(First, Page), !recent);
    }
}

// A GPU write bound over an asynchronous readback's window while its copy
// runs makes it dirty: its pages stay GPU-modified, and with the switch the
// read is repeated once, synchronously.
TEST_F(ReadbackSwitches, DirtyAsynchronousReadbacksAreReadAgainWithTheSwitch) {
    for (const bool retry : {false, true}) {
        SCOPED_TRACE(retry ? "retry" : "no retry");
        VideoCore::BufferCacheOptions options = Mode(2);
        options.readbacks.async = true;
        options.readbacks.dirty_retry = retry;
        WithReader c{options};
        const vk::Device device = c.instance.GetDevice();
        // The GPU is held at a semaphore the test signals.
        const vk::SemaphoreTypeCreateInfo type{vk::SemaphoreType::eTimeline, 0};
        const vk::Semaphore gate = Vulkan::Check(device.createSemaphore({{}, &type}));
        Vulkan::SubmitInfo held;
        held.AddWait(gate, 1);
        GpuWrite(c, Source, First, 64, false);
        c.scheduler.Flush(held);
        const u64 dirty = ZarnStats::fh3_rb_async_dirty.load();
        const u64 sync = ZarnStats::fh3_rb_sync_other.load();
        ::testing::internal::CaptureStdout();
        std::thread reader{[&] { FaultRead(c, First); }};
        ASSERT_TRUE(WaitUntil([&] { return c.Readbacks().PendingCount() == 1; },
                              std::chrono::milliseconds{5000}));
        c.cache.ObtainBuffer(First, 64, true, false);
        Vulkan::Check(device.signalSemaphore({gate, 1}));
        reader.join();
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(ZarnStats::fh3_rb_async_dirty.load() - dirty, 1u);
        EXPECT_EQ(ZarnStats::fh3_rb_sync_other.load() - sync, retry ? 1u : 0u);
        EXPECT_EQ(Count(out, "fh3: dirty async readback read again: "), retry ? 1u : 0u) << out;
        EXPECT_EQ(Word(First + 4), Gpu(1));
        EXPECT_EQ(c.cache.IsRegionGpuModified(First, Page), !retry);
        c.scheduler.Finish();
        device.destroySemaphore(gate);
    }
}

// Pages still marked GPU-modified whose bytes are no longer in the written
// ranges copy nothing: no submission, guest bytes and page bits untouched.
TEST_F(ReadbackSwitches, MarkedPagesWithoutWrittenBytesCopyNothing) {
    VideoCore::BufferCacheOptions options = Mode(2);
    options.readbacks.async = true;
    WithReader c{options};
    GpuWrite(c, Source, First, 64);
    const VideoCore::DownloadWindow window = WindowOf(c, First);
    auto readback = c.Readbacks().DownloadWindowsAsync({&window, 1});
    ASSERT_TRUE(readback);
    c.Readbacks().NoteBoundWrite(First, 8);
    c.Readbacks().CompleteAsyncReadback(readback, First, 8, false);
    ASSERT_TRUE(c.cache.IsRegionGpuModified(First, Page));
    ASSERT_FALSE(c.cache.InGpuModifiedRanges(First, Page));
    Put(First, 0x1234);
    const u64 tick = c.scheduler.CurrentTick();
    c.cache.ReadMemory(First, 8, false, false, false);
    EXPECT_EQ(c.scheduler.CurrentTick(), tick);
    EXPECT_EQ(Word(First), 0x1234u);
    EXPECT_TRUE(c.cache.IsRegionGpuModified(First, Page));
}

// Windows written by asynchronous compute are read synchronously with the
// switch; other windows still go asynchronous.
TEST_F(ReadbackSwitches, AsyncComputeWindowsAreReadSynchronouslyWithTheSwitch) {
    for (const bool acb_sync : {false, true}) {
        SCOPED_TRACE(acb_sync ? "switch on" : "switch off");
        VideoCore::BufferCacheOptions options = Mode(2);
        options.readbacks.async = true;
        options.readback_acb_sync = acb_sync;
        WithReader c{options};
        GpuWrite(c, Source, First, 64);
        GpuWrite(c, Source, Second, 64);
        c.cache.NoteAcbWrite(First, 64 * 8);
        const u64 sync = ZarnStats::fh3_rb_sync_other.load();
        const u64 async = ZarnStats::fh3_rb_async.load();
        FaultRead(c, First);
        FaultRead(c, Second);
        EXPECT_EQ(ZarnStats::fh3_rb_sync_other.load() - sync, acb_sync ? 1u : 0u);
        EXPECT_EQ(ZarnStats::fh3_rb_async.load() - async, acb_sync ? 1u : 2u);
        EXPECT_EQ(Word(First), Gpu(0));
        EXPECT_EQ(Word(Second), Gpu(0));
    }
}

// A fault inside a synchronous range is read synchronously; with the
// adaptive policy it goes asynchronous while frames are slow.
TEST_F(ReadbackSwitches, SynchronousRangesDecideTheFaultsInside) {
    struct Case {
        const char* what;
        u64 address;
        bool adaptive;
        s64 frame_ns;
        bool sync;
    };
    const Case cases[] = {
        {"inside", First + 16, false, 0, true},
        {"outside", First + 2 * Page, false, 0, false},
        {"inside, slow frames", First + 16, true, 40'000'000, false},
        {"inside, good frames", First + 16, true, 10'000'000, true},
    };
    const u64 flips = ZarnStats::flip_seq.load();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        for (std::size_t i = 0; i < ZarnStats::FlipRing::Size; ++i) {
            ZarnStats::flip_ring.submit_ns[i] = static_cast<s64>(i) * k.frame_ns;
        }
        ZarnStats::flip_seq = 8;
        VideoCore::BufferCacheOptions options = Mode(2);
        options.readbacks.async = true;
        options.readbacks.sync_ranges = {{First, First + Page}};
        options.readbacks.sync_adaptive = k.adaptive;
        WithReader c{options};
        const u64 sync = ZarnStats::fh3_rb_sync_other.load();
        FaultRead(c, k.address);
        EXPECT_EQ(ZarnStats::fh3_rb_sync_other.load() - sync, k.sync ? 1u : 0u);
    }
    ZarnStats::flip_seq = flips;
    for (auto& at : ZarnStats::flip_ring.submit_ns) {
        at = 0;
    }
}

// With the side-queue switch a finished write's download is submitted on
// the side queue, waiting for the tick after the write; without it, alone
// on the graphics queue.
TEST_F(ReadbackSwitches, TheFastDownloadTakesTheSideQueueWithTheSwitch) {
    for (const bool sideq : {false, true}) {
        SCOPED_TRACE(sideq ? "side queue" : "graphics queue");
        VideoCore::BufferCacheOptions options = Mode(2);
        options.readbacks.fast = true;
        options.readbacks.fast_sideq = sideq;
        WithReader c{options, false};
        std::vector<u64> waits;
        c.Readbacks().SetSideQueue(std::make_unique<SideQueueDouble>(waits));
        GpuWrite(c, Source, First, 64);
        const u64 write_tick = c.cache.LastWriteTick(First, 1);
        c.scheduler.Finish();
        const u64 side = ZarnStats::fh3_rb_side.load();
        const u64 full = ZarnStats::fh3_rb_full.load();
        c.cache.ReadMemory(First, 8, false, false, false);
        EXPECT_EQ(ZarnStats::fh3_rb_side.load() - side, 1u);
        EXPECT_EQ(ZarnStats::fh3_rb_full.load(), full);
        ASSERT_EQ(waits.size(), sideq ? 1u : 0u);
        if (sideq) {
            EXPECT_EQ(waits[0], write_tick + 1);
        }
        EXPECT_EQ(Word(First + 8), Gpu(2));
    }
}

// A side copy may also wait for the graphics queue, be verified against a
// second copy on it, or sleep before landing; each still lands the GPU's
// bytes.
TEST_F(ReadbackSwitches, SideCopiesWaitForGraphicsVerifyOrSleepBeforeLanding) {
    struct Case {
        const char* what;
        void (*set)(VideoCore::ReadbackOptions&);
        bool wait_gfx;
        bool verify;
        const char* line;
        std::chrono::milliseconds at_least;
    };
    const Case cases[] = {
        {"graphics wait",
         [](VideoCore::ReadbackOptions& o) { o.wait_gfx = true; },
         true,
         false,
         nullptr,
         {}},
        {"wait range",
         [](VideoCore::ReadbackOptions& o) {
             o.wait_ranges = {{First, First + 1}};
         },
         true,
         false,
         "fh3: side queue wait range hits: ",
         {}},
        {"verify",
         [](VideoCore::ReadbackOptions& o) {
             o.verify = true;
             o.wait_gfx = true;
         },
         false,
         true,
         "fh3: side queue verify: ",
         {}},
        {"sleep", [](VideoCore::ReadbackOptions& o) { o.sleep_us = 30'000; }, false, false, nullptr,
         std::chrono::milliseconds{30}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        VideoCore::BufferCacheOptions options = Mode(2);
        options.readbacks.async = true;
        k.set(options.readbacks);
        WithReader c{options};
        std::vector<u64> waits;
        c.Readbacks().SetSideQueue(std::make_unique<SideQueueDouble>(waits));
        GpuWrite(c, Source, First, 64);
        c.scheduler.Finish();
        ::testing::internal::CaptureStdout();
        const VideoCore::DownloadWindow window = WindowOf(c, First);
        const u64 tick = c.scheduler.CurrentTick();
        auto readback = c.Readbacks().DownloadWindowsAsync({&window, 1});
        ASSERT_TRUE(readback);
        EXPECT_GE(readback->side_slot, 0);
        EXPECT_EQ(readback->wait_gfx, k.wait_gfx);
        EXPECT_EQ(readback->verify, k.verify);
        if (k.wait_gfx || k.verify) {
            EXPECT_EQ(readback->gfx_tick, tick);
        }
        const auto start = std::chrono::steady_clock::now();
        c.Readbacks().CompleteAsyncReadback(readback, First, 8, false);
        const auto took = std::chrono::steady_clock::now() - start;
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_GE(took, k.at_least);
        if (k.line != nullptr) {
            EXPECT_EQ(Count(out, k.line), 1u) << out;
        }
        EXPECT_EQ(Count(out, "DIFF"), 0u) << out;
        EXPECT_EQ(Word(First + 4), Gpu(1));
        EXPECT_FALSE(c.cache.IsRegionGpuModified(First, Page));
    }
}

} // namespace
