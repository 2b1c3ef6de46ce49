// Deferred image readbacks: copies queued within the budget of 64 copies and
// 64 MiB land once their submission has completed, a CPU access waits for
// them, unmapping drops them, the byte rule lets writes beside a small one go
// on, and the profile reports what happened.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/memory.h"
#include "gpu/zarn/zarn_write_log.h"
#include "texture_cache_fixture.h"
#include "amdgpu/liverpool.h"
#include "video_core/buffer_cache/readback.h"

namespace TextureTest {
namespace {

using VideoCore::ReadbackSource;

constexpr u32 Green = 0xFF00FF00u;
constexpr u32 Fill = 0x5A5A5A5Au;

VideoCore::TextureCacheOptions Deferred(bool stale, bool perf_diag = false) {
    VideoCore::TextureCacheOptions options;
    options.readback_linear = true;
    options.deferred_readback = true;
    options.stale_readback = stale;
    options.perf_diag = perf_diag;
    return options;
}

struct DeferredReadbackTest : TextureCacheTest {
    explicit DeferredReadbackTest(VideoCore::TextureCacheOptions options = Deferred(false))
        : TextureCacheTest{options} {
        std::memset(guest.Bytes(), 0x5A, 4 * MiB);
    }

    // Binds the image as a render target and clears it green on the GPU.
    ImageId Written(const ImageInfo& info) {
        const VideoCore::TextureCache::ImageDesc desc = Desc(info, BindingType::RenderTarget);
        const ImageId id = Cache().FindImage(desc, false);
        Cache().FindRenderTarget(id, desc);
        runtime.ClearImage(&Cache().GetImage(id), VideoCore::SubresourceRange{},
                           vk::ClearValue{vk::ClearColorValue{0.0f, 1.0f, 0.0f, 1.0f}});
        return id;
    }
    u32 Word(u64 at) {
        u32 v = 0;
        std::memcpy(&v, guest.Bytes(at), 4);
        return v;
    }
    VideoCore::GuestTextureCache::ReadbackCounters Counters() {
        return Cache().DeferredReadbackCounters();
    }
};

// A queued copy keeps its pages from the CPU until it lands; a CPU read of
// its range waits for it, and the next readback point lands one whose
// submission has completed.
TEST_F(DeferredReadbackTest, QueuedCopiesLandWhenTheCpuNeedsThemOrTheirSubmissionIsDone) {
    const ImageInfo first = ColorInfo(Base, 64, 64);
    const ImageInfo second = ColorInfo(Base + MiB, 64, 64);
    Written(first);
    Written(second);
    Cache().ProcessDownloadImages();
    auto counters = Counters();
    EXPECT_EQ(counters.queued, 2u);
    EXPECT_EQ(counters.entries, 2u);
    EXPECT_EQ(counters.pending_bytes, 2 * first.guest_size);
    EXPECT_EQ(Cache().ReadbacksLanded(), 0u);

    const u64 resolves = ZarnStats::resolve_count.load();
    EXPECT_FALSE(Cache().ResolveReadbacks(Base, 0, true, ReadbackSource::CpuRead));
    EXPECT_FALSE(Cache().ResolveReadbacks(Base + 2 * MiB, 4, true, ReadbackSource::CpuRead));
    EXPECT_EQ(ZarnStats::resolve_count.load(), resolves) << "nothing to settle";
    EXPECT_TRUE(Cache().ResolveReadbacks(Base + 8, 4, true, ReadbackSource::CpuRead));
    EXPECT_EQ(ZarnStats::resolve_count.load(), resolves + 1);
    counters = Counters();
    EXPECT_EQ(counters.completed, 2u) << "both share the submission that was waited for";
    EXPECT_EQ(counters.entries, 0u);
    EXPECT_EQ(counters.pending_bytes, 0u);
    EXPECT_EQ(Word(0), Green);
    EXPECT_EQ(Word(first.guest_size - 4), Green);
    EXPECT_EQ(Word(first.guest_size), Fill);
    EXPECT_EQ(Word(MiB), Green);
    EXPECT_FALSE(Cache().ResolveReadbacks(Base, 4, true, ReadbackSource::CpuRead));

    Written(first);
    Cache().ProcessDownloadImages();
    scheduler.Finish();
    Cache().ProcessDownloadImages();
    counters = Counters();
    EXPECT_EQ(counters.completed, 3u);
    EXPECT_EQ(counters.entries, 0u);
    EXPECT_EQ(Cache().ReadbacksLanded(), 3u);
}

// With 64 copies queued the next one first waits for the GPU and retires
// them.
TEST_F(DeferredReadbackTest, TheSixtyFifthCopyWaitsForTheQueueToRetire) {
    for (u64 i = 0; i < 65; ++i) {
        Written(ColorInfo(Base + i * Page, 16, 16));
    }
    Cache().ProcessDownloadImages();
    const auto counters = Counters();
    EXPECT_EQ(counters.queued, 65u);
    EXPECT_EQ(counters.waits, 1u);
    EXPECT_EQ(counters.completed, 64u);
    EXPECT_EQ(counters.entries, 1u);
    EXPECT_EQ(counters.peak_pending_bytes, 64u * 1024);
}

// Every landing goes to the write log with its site and to the draw path's
// readback note; a copy that will not land drops its clobber snapshot.
TEST_F(DeferredReadbackTest, LandingsReachTheWriteLogAndTheDrawPath) {
    ZarnWriteLog::Detail::SetSwitches(0, true, true);
    const u64 checked = ZarnWriteLog::ClobberChecked();
    const u64 hits = ZarnWriteLog::ClobberHits();
    const u64 bytes = ZarnWriteLog::ClobberBytes();
    const ImageInfo kept = ColorInfo(Base, 64, 64);
    Written(kept);
    Written(ColorInfo(Base + MiB, 64, 64));
    Cache().ProcessDownloadImages();
    EXPECT_EQ(ZarnWriteLog::ClobberBytes() - bytes, 2 * u64{kept.guest_size});
    Cache().UnmapMemory(Base + MiB, MiB);
    EXPECT_EQ(ZarnWriteLog::ClobberBytes() - bytes, u64{kept.guest_size});
    const u64 head = ZarnWriteLog::FaultHead();
    EXPECT_TRUE(Cache().ResolveReadbacks(Base + 8, 4, true, ReadbackSource::CpuRead));
    EXPECT_EQ(ZarnWriteLog::ClobberChecked() - checked, 1u);
    EXPECT_EQ(ZarnWriteLog::ClobberHits(), hits);
    EXPECT_EQ(ZarnWriteLog::ClobberBytes(), bytes);
    u64 sites = 0;
    for (u64 i = head; i < ZarnWriteLog::FaultHead(); ++i) {
        const ZarnWriteLog::WriteRecord r = ZarnWriteLog::FaultRecordAt(i);
        sites += r.source == ZarnWriteLog::SiteKindBase + 1 && r.address == Base &&
                 r.length == kept.guest_size;
    }
    EXPECT_EQ(sites, 1u);
    const std::vector<std::pair<u64, u64>> expected{{Base, kept.guest_size}};
    EXPECT_EQ(caches.rasterizer.ReadbackNotes(), expected);
    ZarnWriteLog::Detail::SetSwitches(0, false, false);
}

// Unmapping drops the queued copy: its watcher goes at once, its bytes never
// land, and its staging is counted until it retires.
TEST_F(DeferredReadbackTest, UnmappingCancelsQueuedCopies) {
    const ImageInfo info = ColorInfo(Base, 64, 64);
    Written(info);
    Cache().ProcessDownloadImages();
    Cache().UnmapMemory(Base, MiB);
    auto counters = Counters();
    EXPECT_EQ(counters.canceled, 1u);
    EXPECT_EQ(counters.pending_bytes, info.guest_size);
    EXPECT_EQ(Word(0), Fill) << "the pages are readable again";
    EXPECT_FALSE(Cache().ResolveReadbacks(Base, 4, true, ReadbackSource::CpuRead));
    scheduler.Finish();
    Cache().ProcessDownloadImages();
    counters = Counters();
    EXPECT_EQ(counters.entries, 0u);
    EXPECT_EQ(counters.pending_bytes, 0u);
    EXPECT_EQ(counters.completed, 0u);
    EXPECT_EQ(Word(0), Fill);
}

struct StaleReadbackTest : DeferredReadbackTest {
    StaleReadbackTest() : DeferredReadbackTest{Deferred(true)} {}
};

// A small copy's page stays readable; a CPU write to another page does not
// concern it, one to its page beside its bytes goes on without waiting, and
// one into its bytes waits and lands it.
TEST_F(StaleReadbackTest, WritesBesideASmallCopyGoOnWithoutWaiting) {
    const ImageInfo info = ColorInfo(Base, 5, 5);
    ASSERT_LT(info.guest_size, 2048u);
    struct Case {
        u64 offset;
        bool waits;
        u64 byte_rule_writes;
    };
    for (const Case c : {Case{Page, false, 0}, Case{2048, false, 1}, Case{4, true, 0}}) {
        SCOPED_TRACE(c.offset);
        const u32 previous = Word(0);
        Written(info);
        Cache().ProcessDownloadImages();
        EXPECT_EQ(Word(0), previous) << "reads see the previous bytes";
        const u64 before = Counters().byte_rule_writes;
        EXPECT_EQ(Cache().ResolveReadbacks(Base + c.offset, 4, true, ReadbackSource::CpuWrite),
                  c.waits);
        EXPECT_EQ(Counters().byte_rule_writes - before, c.byte_rule_writes);
        EXPECT_EQ(Counters().entries, c.waits ? 0u : 1u);
        // Drain the queue for the next case.
        scheduler.Finish();
        Cache().ProcessDownloadImages();
        EXPECT_EQ(Counters().entries, 0u);
        EXPECT_EQ(Word(0), Green);
    }
}

// An image of exactly 64 MiB is queued when nothing is pending; one byte more
// waits for the GPU and lands at once.
TEST(DeferredReadbackBudget, SixtyFourMiBIsQueuedAndOneByteMoreLandsAtOnce) {
    runtime_fault_install();
    gpu_enabled = true;
    constexpr u64 Big = Base + 8 * MiB;
    GuestMemory guest{Big, 72 * MiB};
    Vulkan::Instance& instance = VkTest::Device();
    Vulkan::Scheduler scheduler{instance, false, VkTest::Road()};
    Vulkan::Runtime runtime{instance, scheduler};
    CacheSet caches{instance, scheduler, runtime, Deferred(false)};
    caches.pages.OnGpuMap(Big, 72 * MiB);
    VideoCore::GuestTextureCache& cache = caches.textures;

    ImageInfo exact = ColorInfo(Big, 4096, 4096);
    ImageInfo over = exact;
    over.pixel_format = vk::Format::eR8Unorm;
    over.num_bits = 8;
    // 8321 x 8065 bytes = 64 MiB + 1.
    over.size = {8321, 8065, 1};
    over.pitch = 8321;
    over.guest_size = 72 * MiB;
    ASSERT_EQ(exact.guest_size, 64 * MiB);
    ASSERT_EQ(u64{over.pitch} * over.size.height, 64 * MiB + 1);

    struct Case {
        ImageInfo info;
        bool queued;
    };
    for (const Case& c : {Case{exact, true}, Case{over, false}}) {
        SCOPED_TRACE(c.info.num_bits);
        std::memset(guest.Bytes(), 0x5A, 72 * MiB);
        const VideoCore::TextureCache::ImageDesc desc = Desc(c.info, BindingType::RenderTarget);
        const ImageId id = cache.FindImage(desc, false);
        cache.FindRenderTarget(id, desc);
        runtime.ClearImage(&cache.GetImage(id), VideoCore::SubresourceRange{},
                           vk::ClearValue{vk::ClearColorValue{1.0f, 1.0f, 1.0f, 1.0f}});
        const auto before = cache.DeferredReadbackCounters();
        cache.ProcessDownloadImages();
        const auto after = cache.DeferredReadbackCounters();
        EXPECT_EQ(after.queued - before.queued, c.queued ? 1u : 0u);
        EXPECT_EQ(after.waits - before.waits, c.queued ? 0u : 1u);
        EXPECT_EQ(after.pending_bytes, c.queued ? 64 * MiB : 0u);
        if (c.queued) {
            EXPECT_TRUE(cache.ResolveReadbacks(Big, 4, true, ReadbackSource::CpuRead));
        }
        EXPECT_EQ(*guest.Bytes(64 * MiB - 1), 0xFF);
        EXPECT_EQ(*guest.Bytes(64 * MiB), c.queued ? 0x5A : 0xFF);
        cache.UnmapMemory(Big, 72 * MiB);
    }
}

// With precise readbacks a queued copy keeps its pages unreadable: the guest's
// read faults, the fault lands the copy and the read sees the GPU's bytes.
TEST(DeferredReadbackFaults, AGuestReadFaultLandsAClearedRenderTarget) {
    if (!Core::PreciseReadbacks()) {
        GTEST_SKIP() << "needs ZARN_READBACKS=2";
    }
    runtime_fault_install();
    gpu_enabled = true;
    constexpr u64 Guest = Base + 8 * MiB;
    GuestMemory guest{Guest, 4 * MiB};
    std::memset(guest.Bytes(), 0x5A, 4 * MiB);
    Vulkan::Instance& instance = VkTest::Device();
    Vulkan::Scheduler scheduler{instance, false, VkTest::Road()};
    Vulkan::Runtime runtime{instance, scheduler};
    VideoCore::TextureCacheOptions options = Deferred(false);
    options.readbacks_mode = 2;
    VideoCore::BufferCacheOptions buffer_options = VideoCore::ReadBufferCacheOptions();
    buffer_options.readbacks_mode = 2;
    buffer_options.readbacks = VideoCore::ReadReadbackOptions(2);
    CacheSet caches{instance, scheduler, runtime, options, true, buffer_options};
    caches.pages.OnGpuMap(Guest, 4 * MiB);

    const ImageInfo info = ColorInfo(Guest + MiB, 64, 64);
    const VideoCore::TextureCache::ImageDesc desc = Desc(info, BindingType::RenderTarget);
    const ImageId id = caches.textures.FindImage(desc, false);
    caches.textures.FindRenderTarget(id, desc);
    runtime.ClearImage(&caches.textures.GetImage(id), VideoCore::SubresourceRange{},
                       vk::ClearValue{vk::ClearColorValue{0.0f, 1.0f, 0.0f, 1.0f}});
    caches.textures.ProcessDownloadImages();
    ASSERT_EQ(caches.textures.DeferredReadbackCounters().entries, 1u);
    EXPECT_EQ(caches.pages.ReadWatchers(info.guest_address), 1u);

    const u64 faults = ZarnStats::read_faults.load();
    u32 first = 0;
    u32 last = 0;
    std::thread reader{[&] {
        platform::ensure_alt_stack();
        first = *reinterpret_cast<const volatile u32*>(info.guest_address);
        last = *reinterpret_cast<const volatile u32*>(info.guest_address + info.guest_size - 4);
    }};
    reader.join();
    EXPECT_EQ(ZarnStats::read_faults.load() - faults, 1u);
    EXPECT_EQ(first, Green);
    EXPECT_EQ(last, Green);
    EXPECT_EQ(caches.pages.ReadWatchers(info.guest_address), 0u);
    EXPECT_EQ(caches.textures.DeferredReadbackCounters().completed, 1u);
    EXPECT_EQ(*guest.Bytes(MiB + info.guest_size), 0x5A);
}

class NoInterrupts final : public AmdGpu::InterruptSink {
  public:
    void Signal(u32) override {}
};

// The command processor here runs posted commands only.
class NoPackets final : public AmdGpu::MemoryChecker {
  public:
    bool IsMapped(u64, u64) const override { return false; }
    bool Write(u64, const void*, u64) const override { return false; }
    bool Read(u64, void*, u64) const override { return false; }
    const void* ReadView(u64, u64) const override { return nullptr; }
};

// A settle that would be posted to the command processor from its own
// thread runs there at once instead of waiting for itself.
TEST(DeferredReadbackSettle, ASettleOnTheCommandProcessorsThreadRunsThere) {
    runtime_fault_install();
    gpu_enabled = true;
    constexpr u64 Guest = Base + 8 * MiB;
    GuestMemory guest{Guest, 4 * MiB};
    std::memset(guest.Bytes(), 0x5A, 4 * MiB);
    Vulkan::Instance& instance = VkTest::Device();
    Vulkan::Scheduler scheduler{instance, false, VkTest::Road()};
    Vulkan::Runtime runtime{instance, scheduler};
    NoPackets memory;
    NoInterrupts interrupts;
    AmdGpu::Liverpool liverpool{memory, interrupts, AmdGpu::LiverpoolOptions{}};
    CacheSet caches{instance, scheduler, runtime, Deferred(false), true, {}, &liverpool};
    caches.pages.OnGpuMap(Guest, 4 * MiB);

    const ImageInfo info = ColorInfo(Guest, 64, 64);
    const VideoCore::TextureCache::ImageDesc desc = Desc(info, BindingType::RenderTarget);
    const ImageId id = caches.textures.FindImage(desc, false);
    caches.textures.FindRenderTarget(id, desc);
    runtime.ClearImage(&caches.textures.GetImage(id), VideoCore::SubresourceRange{},
                       vk::ClearValue{vk::ClearColorValue{0.0f, 1.0f, 0.0f, 1.0f}});
    caches.textures.ProcessDownloadImages();
    ASSERT_EQ(caches.textures.DeferredReadbackCounters().entries, 1u);

    std::atomic<bool> settled{false};
    bool found = false;
    liverpool.SendCommand<false>([&] {
        found = caches.textures.ResolveReadbacks(Guest + 8, 4, false, ReadbackSource::CpuWrite);
        settled = true;
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds{10};
    while (!settled && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
    if (!settled) {
        // The processor waits for itself: nothing can end this process.
        std::fprintf(stderr, "the settle waited for its own thread\n");
        std::_Exit(1);
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(caches.textures.DeferredReadbackCounters().completed, 1u);
    EXPECT_EQ(*reinterpret_cast<const u32*>(guest.Bytes()), Green);
}

struct ReadbackProfileTest : DeferredReadbackTest {
    ReadbackProfileTest() : DeferredReadbackTest{Deferred(false, true)} {}
};

// Five seconds after the last profile the next readback point prints the
// counters, the sources that settled readbacks (an unknown source under
// "unknown") and the images copied most, then starts afresh.
TEST_F(ReadbackProfileTest, ThePerfDiagnosticsProfileCountsQueuesSourcesAndImages) {
    const ImageInfo info = ColorInfo(Base, 64, 64);
    for (const auto source : {ReadbackSource::CpuRead, static_cast<ReadbackSource>(12)}) {
        Written(info);
        Cache().ProcessDownloadImages();
        ASSERT_TRUE(Cache().ResolveReadbacks(Base, 4, true, source));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{5100});
    Written(info);
    ::testing::internal::CaptureStdout();
    Cache().ProcessDownloadImages();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Readback profile: queued 3, completed 2, demand/budget waits 2, "
                       "canceled 0, pending 0.02 MiB, peak 0.02 MiB\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Readback source cpu-read: hits 1, waits "), std::string::npos) << out;
    EXPECT_NE(out.find("Readback source unknown: hits 1, waits "), std::string::npos) << out;
    char image_line[160];
    std::snprintf(image_line, sizeof(image_line),
                  "Readback image %#llx: 64x64, 32 bits, R8G8B8A8Unorm, 3 copies, 1 CPU accesses "
                  "while pending\n",
                  static_cast<unsigned long long>(Base));
    EXPECT_NE(out.find(image_line), std::string::npos) << out;
    const auto counters = Counters();
    EXPECT_EQ(counters.queued, 0u);
    EXPECT_EQ(counters.peak_pending_bytes, info.guest_size);
}

} // namespace
} // namespace TextureTest
