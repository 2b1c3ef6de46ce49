// The readback road on lavapipe over guest memory the runtime maps: real
// read and write faults, a real command-processor thread, a GLSL compute
// shader writing the bytes that come back. CTest runs suites under the
// switches they need (readbacks mode, asynchronous readbacks, the fast road).
#include <atomic>
#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "../buffer_cache/guest_reader.h"
#include "readback_fixture.h"

namespace {

using namespace ReadbackTest;

bool Env(const char* name) {
    const char* value = std::getenv(name);
    return value && value[0] == '1';
}

struct ReadbackFaults : ::testing::Test {
    static void SetUpTestSuite() {
        runtime_fault_install();
        gpu_enabled = true;
    }
    ReadbackFaults() { guest.emplace(Base, GuestSize); }
    std::optional<GuestMemory> guest;
};

// The shader copies source words into the written range: word 2i and 2i + 1
// of the target are source word i.
struct ShaderWrite {
    ShaderWrite(ReadbackCaches& c, u64 source, u64 target, u32 words) {
        GuestReader reader{c.instance};
        const auto [in, in_offset] = c.cache.ObtainBuffer(source, words * 4, false, false, true);
        const auto [out, out_offset] = c.cache.ObtainBuffer(target, words * 8, true, false);
        reader.Record(c.scheduler, *in, in_offset, *out, out_offset,
                      {c.cache.GetBdaPageTable().DeviceAddress(), source, words,
                       c.cache.Geometry().block_shift});
        c.scheduler.Finish();
    }
};

TEST_F(ReadbackFaults, AGuestReadOfAGpuWrittenPageSeesExactlyTheGpuBytes) {
    if (!Core::PreciseReadbacks()) {
        GTEST_SKIP() << "needs ZARN_READBACKS=2";
    }
    const bool async = Env("ZARN_READBACK_ASYNC");
    for (const bool gpu_side : {false, true}) {
        SCOPED_TRACE(gpu_side ? "GPU-side thread" : "guest thread");
        // Fresh memory: the last caches' watches go with the old mapping.
        guest.reset();
        guest.emplace(Base, GuestSize);
        guest->Fill(0, GuestSize);
        ReadbackCaches c{Mode(2)};
        const u64 source = Base + MiB;
        const u64 target = Base + 2 * MiB + 512; // inside its page
        ShaderWrite{c, source, target, 64};
        const u64 page = target & ~(Page - 1);
        EXPECT_EQ(c.pages.ReadWatchers(page), 1u);

        const u64 faults = ZarnStats::read_faults.load();
        const u64 other = ZarnStats::fh3_rb_sync_other.load();
        const u64 inline_count = ZarnStats::fh3_rb_sync_gpu.load();
        const u64 async_count = ZarnStats::fh3_rb_async.load();
        std::vector<u32> seen(Page / 4);
        OnGuestThread(
            [&] {
                for (u64 i = 0; i < Page / 4; ++i) {
                    seen[i] = reinterpret_cast<const volatile u32*>(page)[i];
                }
            },
            gpu_side);
        EXPECT_EQ(ZarnStats::read_faults.load() - faults, 1u);
        u64 gpu_bytes = 0, guest_bytes = 0;
        for (u64 i = 0; i < Page / 4; ++i) {
            const u64 at = page + i * 4;
            if (at >= target && at < target + 64 * 8) {
                gpu_bytes +=
                    seen[i] == GuestMemory::Pattern((source - Base) / 4 + (at - target) / 8);
            } else {
                guest_bytes += seen[i] == GuestMemory::Pattern((at - Base) / 4);
            }
        }
        EXPECT_EQ(gpu_bytes, 128u);
        EXPECT_EQ(guest_bytes, Page / 4 - 128);
        EXPECT_EQ(c.pages.ReadWatchers(page), 0u);
        EXPECT_FALSE(c.cache.IsRegionGpuModified(page, Page));
        if (gpu_side) {
            EXPECT_EQ(ZarnStats::fh3_rb_sync_gpu.load() - inline_count, 1u);
            EXPECT_EQ(ZarnStats::fh3_rb_async.load(), async_count);
        } else if (async) {
            EXPECT_EQ(ZarnStats::fh3_rb_async.load() - async_count, 1u);
        } else {
            EXPECT_EQ(ZarnStats::fh3_rb_sync_other.load() - other, 1u);
        }
    }
}

TEST_F(ReadbackFaults, AGuestWriteIntoAGpuWrittenPageKeepsTheGpuNeighbours) {
    guest->Fill(0, GuestSize);
    ReadbackCaches c{Mode(1)};
    const u64 source = Base + MiB;
    const u64 target = Base + 2 * MiB + 512;
    ShaderWrite{c, source, target, 64};
    const u64 page = target & ~(Page - 1);
    OnGuestThread([&] { *reinterpret_cast<volatile u32*>(target + 8) = 0xC0FFEE; });
    EXPECT_TRUE(c.cache.IsRegionCpuModified(page, Page));
    EXPECT_EQ(Word(target), GuestMemory::Pattern((source - Base) / 4));
    EXPECT_EQ(Word(target + 8), 0xC0FFEEu);
    EXPECT_EQ(Word(target + 16), GuestMemory::Pattern((source - Base) / 4 + 2));
    EXPECT_EQ(Word(page), GuestMemory::Pattern((page - Base) / 4));

    const auto [arena, offset] = c.cache.ObtainBuffer(page, Page, false, false, true);
    c.scheduler.Finish();
    const auto word = [&](u64 at) {
        u32 value;
        std::memcpy(&value, arena->Mapped().data() + offset + (at - page), 4);
        return value;
    };
    EXPECT_EQ(word(target + 8), 0xC0FFEEu);
    EXPECT_EQ(word(target + 16), GuestMemory::Pattern((source - Base) / 4 + 2));
    EXPECT_EQ(word(page), GuestMemory::Pattern((page - Base) / 4));
}

TEST_F(ReadbackFaults, AWriteBoundDuringTheCopiesKeepsItsPageMarked) {
    guest->Fill(0, GuestSize);
    ReadbackCaches c{Mode(1), false};
    const u64 source = Base + MiB;
    const u64 target = Base + 2 * MiB;
    ShaderWrite{c, source, target, 64};
    // A binding of the scheduler's deferred work, run by the readback's own
    // submission after its bytes were collected: its tick is held back by a
    // gate until then, and waited for without running deferred work.
    const u64 later = target + 4 * Page;
    c.cache.ObtainBuffer(later, 64, true, false);
    c.scheduler.Finish();
    const vk::Device device = c.instance.GetDevice();
    const vk::SemaphoreTypeCreateInfo type{vk::SemaphoreType::eTimeline, 0};
    const vk::Semaphore gate = Vulkan::Check(device.createSemaphore({{}, &type}));
    const u64 tick = c.scheduler.CurrentTick();
    c.scheduler.DeferOperation([&] { c.cache.ObtainBuffer(later, 64, true, false); });
    Vulkan::SubmitInfo held;
    held.AddWait(gate, 1);
    c.scheduler.Flush(held);
    Vulkan::Check(device.signalSemaphore({gate, 1}));
    c.scheduler.GetSemaphore().Wait(tick);
    c.cache.ReadMemory(target, 8, false, false, false);
    EXPECT_FALSE(c.cache.IsRegionGpuModified(target, Page));
    EXPECT_TRUE(c.cache.IsRegionGpuModified(later, 64));
    EXPECT_TRUE(c.cache.GetReadbacks().IsGpuWritten(later, 64));
    c.scheduler.Finish();
    device.destroySemaphore(gate);
}

TEST_F(ReadbackFaults, RequestsPastTheGuestSpaceAndUnmappedLandingsAreRefused) {
    guest->Fill(0, GuestSize);
    ReadbackCaches c{Mode(1)};
    LogCapture log;
    c.cache.ReadMemory(u64{1} << 40, 20, false, true, true);
    c.cache.ReadMemory((u64{1} << 40) - 4, 20, false, false, true);
    EXPECT_EQ(Count(log.Text(), "past the guest address space"), 2u);

    // The second page of the written range is unmapped before the readback.
    const u64 target = Base + 3 * MiB - Page;
    const u64 source = Base + MiB;
    ShaderWrite{c, source, target, 2 * Page / 8};
    ASSERT_EQ(sceKernelMunmap(reinterpret_cast<void*>(Base + 3 * MiB), Page), 0);
    c.cache.ReadMemory(target, 2 * Page, false, false, false);
    EXPECT_EQ(Word(target), GuestMemory::Pattern((source - Base) / 4));
    EXPECT_EQ(Word(target + Page - 4), GuestMemory::Pattern((source - Base) / 4 + Page / 8 - 1));
}

// A label stored over GPU-written bytes from a thread that may not record a
// readback (one the draw path does not know as its own) survives the page's
// later readback, which lands the GPU's other bytes around it.
TEST_F(ReadbackFaults, ALabelStoredOffTheGpuThreadsSurvivesThePagesReadback) {
    if (!Core::PreciseReadbacks()) {
        GTEST_SKIP() << "needs ZARN_READBACKS=2";
    }
    guest->Fill(0, GuestSize);
    ReadbackCaches c{Mode(2)};
    const u64 source = Base + MiB;
    const u64 target = Base + 2 * MiB;
    ShaderWrite{c, source, target, 64};
    const u64 label = target + 16;
    OnGuestThread([&] {
        VideoCore::BufferCache::NoteLabelWrite(label, 4);
        Put(label, 0xFEED);
    });
    u32 seen[3] = {};
    OnGuestThread([&] {
        for (u32 i = 0; i < 3; ++i) {
            seen[i] = reinterpret_cast<const volatile u32*>(label - 8)[2 * i];
        }
    });
    EXPECT_EQ(seen[0], GuestMemory::Pattern((source - Base) / 4 + 1));
    EXPECT_EQ(seen[1], 0xFEEDu);
    EXPECT_EQ(seen[2], GuestMemory::Pattern((source - Base) / 4 + 3));
    EXPECT_FALSE(c.cache.IsRegionGpuModified(target, Page));
}

// Every heap of the shared device held at what it uses now, as on a device
// whose memory the guest's resources took: any new allocation is refused.
struct FullDeviceMemory {
    explicit FullDeviceMemory(Vulkan::MemoryAllocator& allocator_)
        : allocator{allocator_}, heaps{allocator_.GetStatistics()} {
        for (u32 i = 0; i < heaps.size(); ++i) {
            allocator.SetHeapLimit(i, heaps[i].used_bytes);
        }
    }
    ~FullDeviceMemory() {
        for (u32 i = 0; i < heaps.size(); ++i) {
            allocator.SetHeapLimit(i, heaps[i].limit);
        }
    }
    Vulkan::MemoryAllocator& allocator;
    std::vector<Vulkan::HeapStatistics> heaps;
};

// A readback whose staging device memory cannot hold, even once the GPU is
// idle, is skipped with a line: the guest keeps its own bytes and its pages
// lose the GPU mark, so no fault comes back to it. Once memory is there
// again readbacks land.
TEST_F(ReadbackFaults, AReadbackWithoutStagingIsSkippedWithALine) {
    for (const bool all : {false, true}) {
        SCOPED_TRACE(all ? "every GPU-written range" : "the window");
        guest.reset();
        guest.emplace(Base, GuestSize);
        guest->Fill(0, GuestSize);
        VideoCore::BufferCacheOptions options = Mode(1);
        options.readbacks.all = all;
        ReadbackCaches c{options};
        const u64 source = Base + MiB;
        const u64 target = Base + 2 * MiB;
        ShaderWrite{c, source, target, 64};
        ASSERT_TRUE(c.cache.IsRegionGpuModified(target, Page));
        LogCapture log;
        {
            FullDeviceMemory full{*c.instance.GetAllocator()};
            c.cache.ReadMemory(target, 8, false, true, false);
        }
        EXPECT_EQ(Count(log.Text(), "skipped: device memory holds no staging"), 1u);
        EXPECT_FALSE(c.cache.IsRegionGpuModified(target, Page));
        EXPECT_EQ(Word(target), GuestMemory::Pattern((target - Base) / 4));

        ShaderWrite{c, source, target, 64};
        c.cache.ReadMemory(target, 8, false, true, false);
        EXPECT_EQ(Word(target), GuestMemory::Pattern((source - Base) / 4));
    }
}

// Page-table entries for new blocks when staging memory cannot be had go in
// the command buffer: the GPU then finds the blocks through the table.
TEST_F(ReadbackFaults, PageTableEntriesWithoutStagingStillReachTheGpu) {
    guest->Fill(0, GuestSize);
    WithReader c{Mode(1)};
    Vulkan::StagingBufferPool& pool = c.runtime.StagingPool();
    std::vector<Vulkan::StagingBufferRef> busy;
    for (std::size_t n = pool.BlockCount(VideoCore::MemoryType::HostUncached); n > 0; --n) {
        busy.push_back(pool.Request(pool.BlockSize, VideoCore::MemoryType::HostUncached));
    }
    const u64 source = Base + MiB;
    const u64 target = Base + 2 * MiB;
    LogCapture log;
    {
        FullDeviceMemory full{*c.instance.GetAllocator()};
        GpuWrite(c, source, target, 64);
    }
    EXPECT_GE(Count(log.Text(), "page-table entries; written inline"), 1u);
    c.cache.ReadMemory(target, 64 * 8, false, true, false);
    for (u32 i = 0; i < 64; ++i) {
        ASSERT_EQ(Word(target + 8 * i), GuestMemory::Pattern((source - Base) / 4 + i)) << i;
    }
}

TEST_F(ReadbackFaults, WindowsInTwoArenasCostOneSubmission) {
    guest->Fill(0, GuestSize);
    ReadbackCaches c{Mode(1), false};
    const u64 source = Base + MiB;
    ShaderWrite{c, source, Base + 2 * MiB, 16};
    ShaderWrite{c, source, Base + 3 * MiB, 16};
    VideoCore::BufferCache& cache = c.cache;
    const u32 bs = cache.Geometry().block_shift;
    const VideoCore::DownloadWindow windows[] = {
        {cache.GetArena((Base + 2 * MiB) >> bs, (Base + 2 * MiB) >> bs), Base + 2 * MiB, 0x80000},
        {cache.GetArena((Base + 3 * MiB) >> bs, (Base + 3 * MiB) >> bs), Base + 3 * MiB, 0x80000},
    };
    const u64 tick = c.scheduler.CurrentTick();
    c.Readbacks().DownloadWindows(windows);
    EXPECT_EQ(c.scheduler.CurrentTick() - tick, 1u);
    EXPECT_EQ(Word(Base + 2 * MiB), GuestMemory::Pattern((source - Base) / 4));
    EXPECT_EQ(Word(Base + 3 * MiB + 8), GuestMemory::Pattern((source - Base) / 4 + 1));
    EXPECT_FALSE(cache.IsRegionGpuModified(Base + 2 * MiB, Page));
    // Nothing is left in the ranges: the same windows copy nothing.
    c.Readbacks().DownloadWindows(windows);
    EXPECT_EQ(c.scheduler.CurrentTick() - tick, 1u);
}

// With precise readbacks a host-visible arena is read in place once the
// write's submission completes: no submission of the readback's own, and for
// an asynchronous readback none before its landing either. A write still in
// the open command buffer is submitted.
TEST_F(ReadbackFaults, SubmittedWritesAreReadInPlaceAndOpenOnesSubmitted) {
    if (!Core::PreciseReadbacks()) {
        GTEST_SKIP() << "needs ZARN_READBACKS=2";
    }
    enum class Write { Finished, Submitted, Open };
    const struct {
        Write write;
        u64 submissions;
    } cases[] = {{Write::Finished, 0}, {Write::Submitted, 0}, {Write::Open, 1}};
    for (const bool async : {false, true}) {
        for (const auto& row : cases) {
            SCOPED_TRACE(::testing::Message()
                         << (async ? "async " : "sync ") << static_cast<int>(row.write));
            guest.reset();
            guest.emplace(Base, GuestSize);
            guest->Fill(0, GuestSize);
            VideoCore::BufferCacheOptions options = Mode(2);
            options.readbacks.async = async;
            WithReader c{options, false};
            const u64 source = Base + MiB;
            const u64 target = Base + 2 * MiB + 512;
            GpuWrite(c, source, target, 64, row.write == Write::Finished);
            if (row.write == Write::Submitted) {
                Vulkan::SubmitInfo info{};
                c.scheduler.Flush(info);
            }
            const VideoCore::DownloadWindow window = WindowOf(c, target);
            if (window.arena->Mapped().empty()) {
                GTEST_SKIP() << "the arenas are not host-visible";
            }
            const u64 tick = c.scheduler.CurrentTick();
            if (async) {
                auto readback = c.Readbacks().DownloadWindowsAsync({&window, 1});
                ASSERT_TRUE(readback);
                EXPECT_EQ(c.scheduler.CurrentTick() - tick, row.submissions);
                c.Readbacks().CompleteAsyncReadback(readback, target, 8, false);
                EXPECT_EQ(c.Readbacks().PendingCount(), 0u);
            } else {
                c.Readbacks().DownloadWindows({&window, 1});
            }
            EXPECT_EQ(c.scheduler.CurrentTick() - tick, row.submissions);
            for (u32 i = 0; i < 64; ++i) {
                ASSERT_EQ(Word(target + 8 * i), GuestMemory::Pattern((source - Base) / 4 + i)) << i;
            }
            EXPECT_EQ(Word(target - 4), GuestMemory::Pattern((target - 4 - Base) / 4));
            EXPECT_FALSE(c.cache.IsRegionGpuModified(target & ~(Page - 1), Page));
        }
    }
}

TEST_F(ReadbackFaults, LeavesLandOnceWithoutOverwritingNewerBytes) {
    guest->Fill(0, GuestSize);
    ReadbackCaches c{Mode(1), false};
    VideoCore::Readbacks& rb = c.Readbacks();
    const u64 source = Base + MiB;
    const u64 target = Base + 2 * MiB;
    const u64 other = Base + 3 * MiB;
    ShaderWrite{c, source, target, 512}; // one page each
    ShaderWrite{c, source, other, 512};
    const auto [arena, offset] = c.cache.ObtainBuffer(target, 256, false, false, true);
    const auto [arena2, offset2] = c.cache.ObtainBuffer(other, 16, false, false, true);
    const u64 queued = ZarnStats::fh3_leaf_dl_queued.load();
    rb.QueueLeafDownload(*arena, offset, target, 4);
    rb.QueueLeafDownload(*arena, offset, target, 4);
    rb.QueueLeafDownload(*arena, offset + 128, target + 128, 4);
    rb.QueueLeafDownload(*arena2, offset2, other, 4);
    EXPECT_EQ(ZarnStats::fh3_leaf_dl_queued.load() - queued, 3u);
    // A CPU write after queueing keeps its bytes; a GPU write bound over a
    // leaf makes it dirty, and a new leaf there is queued beside it.
    c.cache.InvalidateMemory(other, 4, false, false);
    Put(other, 0xBEEF);
    c.cache.ObtainBuffer(target + 128, 4, true, false);
    rb.QueueLeafDownload(*arena, offset + 128, target + 128, 4);
    EXPECT_EQ(ZarnStats::fh3_leaf_dl_queued.load() - queued, 4u);
    c.scheduler.Finish();
    const u64 dirty = ZarnStats::fh3_leaf_dl_dirty.load();
    const u64 landed = ZarnStats::fh3_leaf_dl_landed.load();
    Put(target, 0);
    Put(target + 128, 0x1234);
    rb.CompleteLeafDownloads();
    EXPECT_EQ(ZarnStats::fh3_leaf_dl_dirty.load() - dirty, 1u);
    EXPECT_EQ(ZarnStats::fh3_leaf_dl_landed.load() - landed, 3u);
    EXPECT_EQ(Word(target), GuestMemory::Pattern((source - Base) / 4));
    EXPECT_EQ(Word(other), 0xBEEFu);
    // The new leaf at +128 landed the arena's bytes, not the dirty one's.
    EXPECT_EQ(Word(target + 128), GuestMemory::Pattern((source - Base) / 4 + 16));
    // Other GPU bytes of the page remain: it stays marked.
    EXPECT_TRUE(c.cache.IsRegionGpuModified(target, Page));
}

TEST_F(ReadbackFaults, ALeafThatCannotLandKeepsItsPageMarked) {
    guest->Fill(0, GuestSize);
    ReadbackCaches c{Mode(1), false};
    const u64 target = Base + 3 * MiB;
    ShaderWrite{c, Base + MiB, target, 8};
    const auto [arena, offset] = c.cache.ObtainBuffer(target, 16, false, false, true);
    c.Readbacks().QueueLeafDownload(*arena, offset, target, 4);
    c.scheduler.Finish();
    ASSERT_EQ(sceKernelMunmap(reinterpret_cast<void*>(target), Page), 0);
    c.Readbacks().CompleteLeafDownloads();
    EXPECT_TRUE(c.cache.IsRegionGpuModified(target, Page));
    EXPECT_TRUE(c.Readbacks().IsGpuWritten(target, 4));
}

TEST_F(ReadbackFaults, AFullLeafTableDropsTheLeaf) {
    guest->Fill(0, GuestSize);
    ReadbackCaches c{Mode(1), false};
    VideoCore::Readbacks& rb = c.Readbacks();
    const u64 target = Base + 2 * MiB;
    ShaderWrite{c, Base + MiB, target, 4096};
    const auto [arena, offset] = c.cache.ObtainBuffer(target, 16 * KiB, false, false, true);
    const u64 full = ZarnStats::fh3_leaf_dl_full.load();
    for (u64 i = 0; i <= VideoCore::Readbacks::LeafSlots; ++i) {
        rb.QueueLeafDownload(*arena, offset + i * 4, target + i * 4, 4);
    }
    EXPECT_EQ(ZarnStats::fh3_leaf_dl_full.load() - full, 1u);
    c.scheduler.Finish();
    rb.CompleteLeafDownloads();
    // Every byte of the first page came back: the page is unmarked.
    EXPECT_FALSE(c.cache.IsRegionGpuModified(target, Page));
    EXPECT_TRUE(c.cache.IsRegionGpuModified(target + 4 * Page, Page));
}

TEST_F(ReadbackFaults, ARequestStuckBehindTheProcessorSaysSoOnceAndGoesOn) {
    guest->Fill(0, GuestSize);
    ReadbackCaches c{Mode(1)};
    // The processor is held until the reader has waited 2.5 s from the
    // moment it asked, however late a loaded machine lets either start.
    using Clock = std::chrono::steady_clock;
    std::atomic<Clock::rep> asked{0};
    c.liverpool->SendCommand<false>([&asked] {
        Clock::rep at = 0;
        while ((at = asked.load()) == 0)
            std::this_thread::yield();
        std::this_thread::sleep_until(Clock::time_point{Clock::duration{at}} +
                                      std::chrono::milliseconds{2500});
    });
    ::testing::internal::CaptureStdout();
    asked.store(Clock::now().time_since_epoch().count());
    c.cache.ReadMemory(Base + MiB, 8, false, false, false);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(Count(out, "fh3: readback stuck over 2 s on thread "), 1u) << out;
    EXPECT_EQ(Count(out, "address 0x1008100000 + 0x8"), 1u) << out;
}

} // namespace
