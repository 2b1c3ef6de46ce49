// The texture cache over guest memory on the device: registration in the
// page table, lookup through the memo and the exact match, refresh from
// guest memory only when the bytes changed, and CPU writes through real
// write faults.
#include <algorithm>
#include <atomic>
#include <array>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "texture_cache_fixture.h"

namespace {

using namespace TextureTest;

// Registration lists an image in every 1 MiB page it touches, and counts
// its size in 1 KiB steps; freeing takes both back.
TEST_F(TextureCacheTest, RegistrationListsEveryTouchedPageAndCountsKilobytes) {
    struct Case {
        const char* what;
        u64 offset;
        u32 size;
        std::vector<u64> pages;
        u64 counted;
    };
    const Case cases[] = {
        {"last byte of a page", MiB - 1, 1, {0}, 1024},
        {"one byte across", MiB - 1, 2, {0, 1}, 1024},
        {"1024 bytes", 2 * MiB, 1024, {2}, 1024},
        {"1025 bytes", 2 * MiB, 1025, {2}, 2048},
    };
    for (const Case& c : cases) {
        ImageInfo info = ColorInfo(Base + c.offset, 16, 16);
        info.guest_size = c.size;
        const u64 before = Cache().TotalUsedMemory();
        const ImageId id = Cache().FindImage(Desc(info), false);
        EXPECT_EQ(Cache().TotalUsedMemory() - before, c.counted) << c.what;
        for (u64 page = 0; page < 4; ++page) {
            const std::vector<ImageId> ids = Cache().PageEntry(Base + page * MiB);
            const bool listed = std::find(ids.begin(), ids.end(), id) != ids.end();
            const bool wanted = std::find(c.pages.begin(), c.pages.end(), page) != c.pages.end();
            EXPECT_EQ(listed, wanted) << c.what << " page " << page;
        }
        std::lock_guard lock{Cache().Mutex()};
        Cache().FreeImage(id);
        EXPECT_EQ(Cache().TotalUsedMemory(), before) << c.what;
        for (u64 page = 0; page < 4; ++page) {
            const std::vector<ImageId> ids = Cache().PageEntry(Base + page * MiB);
            EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 0) << c.what;
        }
    }
}

// A repeated request hits the memo; another binding type has its own entry
// but finds the same image; another tiling, pitch or sample count of the
// same extent is another image.
TEST_F(TextureCacheTest, LookupHitsTheMemoAndTellsTilingsApart) {
    const ImageInfo linear = ColorInfo(Base, 64, 64);
    const ImageId id = Cache().FindImage(Desc(linear), false);
    u64 hits = Cache().MemoHits();
    EXPECT_EQ(Cache().FindImage(Desc(linear), false), id);
    EXPECT_EQ(Cache().MemoHits(), ++hits);
    EXPECT_EQ(Cache().FindImage(Desc(linear, BindingType::RenderTarget), false), id);
    EXPECT_EQ(Cache().MemoHits(), hits);
    EXPECT_EQ(Cache().FindImage(Desc(linear, BindingType::RenderTarget), false), id);
    EXPECT_EQ(Cache().MemoHits(), ++hits);

    ImageInfo tiled = ColorInfo(Base, 64, 64, TileMode::Thin1DThin);
    tiled.guest_size = linear.guest_size;
    ImageInfo wider = linear;
    wider.pitch = 128;
    ImageInfo two_samples = linear;
    two_samples.num_samples = 2;
    std::vector<ImageId> seen{id};
    for (const ImageInfo& other : {tiled, wider, two_samples}) {
        const ImageId other_id = Cache().FindImage(Desc(other), false);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), other_id), 0);
        seen.push_back(other_id);
        EXPECT_EQ(Cache().FindImage(Desc(other), false), other_id);
    }

    // Under an exact format, a compatible other format is a new image.
    ImageInfo srgb = linear;
    srgb.pixel_format = vk::Format::eR8G8B8A8Srgb;
    EXPECT_EQ(Cache().FindImage(Desc(srgb), false), id);
    EXPECT_NE(Cache().FindImage(Desc(srgb), true), id);
}

// Every key field of the memo takes part in the compare: a request that
// differs in one of them alone never counts as a memo hit, while the
// request that wrote the entry still does.
TEST_F(TextureCacheTest, EachMemoKeyFieldMissesOnItsOwn) {
    const ImageInfo base = ColorInfo(Base + 4 * MiB, 64, 64);
    struct Case {
        const char* what;
        void (*change)(ImageInfo&);
    };
    const Case cases[] = {
        {"guest size", [](ImageInfo& i) { i.guest_size += 256; }},
        {"width", [](ImageInfo& i) { i.size.width = 32; }},
        {"height", [](ImageInfo& i) { i.size.height = 32; }},
        {"depth", [](ImageInfo& i) { i.size.depth = 2; }},
        {"pixel format", [](ImageInfo& i) { i.pixel_format = vk::Format::eR8G8B8A8Srgb; }},
        {"image type", [](ImageInfo& i) { i.type = AmdGpu::ImageType::Color3D; }},
        {"levels", [](ImageInfo& i) { i.resources.levels = 2; }},
        {"layers", [](ImageInfo& i) { i.resources.layers = 2; }},
    };
    for (const Case& c : cases) {
        (void)Cache().FindImage(Desc(base), false);
        const u64 hits = Cache().MemoHits();
        (void)Cache().FindImage(Desc(base), false);
        EXPECT_EQ(Cache().MemoHits(), hits + 1) << c.what;
        ImageInfo other = base;
        c.change(other);
        (void)Cache().FindImage(Desc(other), false);
        EXPECT_EQ(Cache().MemoHits(), hits + 1) << c.what;
    }
}

// A repeated request after the scheduler or the collector moved on still
// hits and stamps its image with the new ticks; after its image was freed it
// is no hit and finds a registered image.
TEST_F(TextureCacheTest, AMemoHitStampsNewTicksAndSkipsFreedImages) {
    struct Case {
        const char* what;
        void (*step)(TextureCacheTest&, u64 address);
        bool hit;
    };
    const Case cases[] = {
        {"scheduler tick", [](TextureCacheTest& t, u64) { t.scheduler.Flush(); }, true},
        {"collector tick", [](TextureCacheTest& t, u64) { t.Cache().AdvanceGcTick(); }, true},
        {"image unmapped", [](TextureCacheTest& t, u64 at) { t.Cache().UnmapMemory(at, Page); },
         false},
    };
    u64 address = Base;
    for (const Case& c : cases) {
        const auto desc = Desc(ColorInfo(address, 32, 32));
        const ImageId id = Cache().FindImage(desc, false);
        EXPECT_EQ(Cache().FindImage(desc, false), id) << c.what;
        c.step(*this, address);
        const u64 hits = Cache().MemoHits();
        const ImageId again = Cache().FindImage(desc, false);
        EXPECT_EQ(Cache().MemoHits(), hits + (c.hit ? 1 : 0)) << c.what;
        const VideoCore::Image& image = Cache().GetImage(again);
        EXPECT_NE(image.flags.load() & VideoCore::Registered, 0u) << c.what;
        EXPECT_EQ(image.last_use_tick.load(), scheduler.CurrentTick()) << c.what;
        EXPECT_EQ(image.tick_accessed_last.load(), Cache().GcTick()) << c.what;
        if (c.hit) {
            EXPECT_EQ(again, id) << c.what;
        }
        address += Page;
    }
}

// Lookups on several threads while misses rewrite memo entries that share
// slots: every lookup returns its own request's image, never one of another
// entry read half-written.
TEST_F(TextureCacheTest, ConcurrentLookupsReturnTheirOwnImages) {
    // More requests than memo entries, so that some share a slot.
    constexpr u32 Images = VideoCore::GuestTextureCache::MemoEntries + 128;
    std::vector<VideoCore::TextureCache::ImageDesc> descs;
    std::vector<ImageId> ids;
    for (u32 i = 0; i < Images; ++i) {
        descs.push_back(Desc(ColorInfo(Base + u64{i} * 1024, 16, 16)));
        ids.push_back(Cache().FindImage(descs.back(), false));
    }
    const u64 version = Cache().RegistryVersion();
    std::atomic<u32> wrong{0};
    std::vector<std::thread> threads;
    for (u32 t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (u32 round = 0; round < 40; ++round) {
                for (u32 i = 0; i < Images; ++i) {
                    const u32 k = (i * (2 * t + 1) + round) % Images;
                    if (Cache().FindImage(descs[k], false) != ids[k]) {
                        wrong.fetch_add(1);
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0u);
    EXPECT_EQ(Cache().RegistryVersion(), version);
}

// Requests the page table cannot hold get the shared inert image, logged
// once, and nothing is registered for them.
TEST_F(TextureCacheTest, RequestsOutsideThePageTableGetTheNullImage) {
    CacheTest::LogCapture log;
    const u64 before = Cache().TotalUsedMemory();
    ImageInfo wrapping = ColorInfo((1ull << 40) - 4096, 64, 64);
    for (const u64 address : {u64{0}, u64{1} << 40, u64{1} << 45}) {
        EXPECT_EQ(Cache().FindImage(Desc(ColorInfo(address, 64, 64)), false), Cache().NullImage());
    }
    EXPECT_EQ(Cache().FindImage(Desc(wrapping), false), Cache().NullImage());
    Cache().UpdateImage(Cache().NullImage());
    EXPECT_EQ(Cache().TotalUsedMemory(), before);
    EXPECT_EQ(CacheTest::Count(log.Text(), "is outside guest memory"), 1u) << log.Text();
}

// The first update uploads the guest bytes (detiled when tiled) and watches
// the pages; an unchanged image uploads nothing; a CPU write through a real
// fault makes the next update upload again.
TEST_F(TextureCacheTest, UpdateUploadsOnceAndAgainAfterAWriteFault) {
    for (const TileMode mode : {TileMode::DisplayLinearAligned, TileMode::Thin2DThin}) {
        const ImageInfo info = ColorInfo(Base + MiB, 256, 256, mode);
        std::vector<u8> linear(256 * 256 * 4);
        for (std::size_t i = 0; i < linear.size() / 4; ++i) {
            const u32 v = GuestMemory::Pattern(i, static_cast<u32>(mode));
            std::memcpy(&linear[i * 4], &v, 4);
        }
        const std::vector<u8> guest_bytes = info.props.is_tiled ? Tiled(info, linear) : linear;
        std::memcpy(guest.Bytes(MiB), guest_bytes.data(), guest_bytes.size());

        const ImageId id = Cache().FindImage(Desc(info), false);
        const u64 uploaded = ZarnStats::image_upload_bytes.load();
        Cache().UpdateImage(id);
        EXPECT_EQ(ZarnStats::image_upload_bytes.load() - uploaded, info.guest_size);
        EXPECT_TRUE(Contents(id) == linear) << static_cast<int>(mode);
        EXPECT_TRUE(Cache().IsUpToDate(id));
        EXPECT_EQ(caches.pages.WriteWatchers(Base + MiB), 1u);

        Cache().UpdateImage(id);
        EXPECT_EQ(ZarnStats::image_upload_bytes.load() - uploaded, info.guest_size);

        // Texel 0 lies at byte 0 in either layout.
        WriteFrom(Base + MiB, 0x11223344u);
        EXPECT_FALSE(Cache().IsUpToDate(id));
        EXPECT_EQ(caches.pages.WriteWatchers(Base + MiB), 0u);
        Cache().UpdateImage(id);
        EXPECT_EQ(ZarnStats::image_upload_bytes.load() - uploaded, 2 * u64{info.guest_size});
        const std::vector<u8> after = Contents(id);
        u32 first = 0;
        std::memcpy(&first, after.data(), 4);
        EXPECT_EQ(first, 0x11223344u);
        EXPECT_EQ(caches.pages.WriteWatchers(Base + MiB), 1u);

        std::lock_guard lock{Cache().Mutex()};
        Cache().FreeImage(id);
        EXPECT_EQ(caches.pages.WriteWatchers(Base + MiB), 0u);
    }
}

struct StrictTextureCacheTest : TextureCacheTest {
    static VideoCore::TextureCacheOptions Strict() {
        VideoCore::TextureCacheOptions options;
        options.small_strict = true;
        return options;
    }
    StrictTextureCacheTest() : TextureCacheTest{Strict()} {}
};

// One row of 16 texels, 64 bytes, inside a page.
ImageInfo SmallInfo() {
    ImageInfo info = ColorInfo(Base + 2 * MiB + 256, 16, 1);
    info.guest_size = 64;
    info.mips_layout[0].size = 64;
    return info;
}

// A write beside a 64-byte image in its page only makes it maybe dirty:
// the hash still holds, so nothing is uploaded.
TEST_F(TextureCacheTest, AWriteBesideASmallImageUploadsNothingWhileItsHashHolds) {
    const ImageInfo info = SmallInfo();
    guest.Fill(2 * MiB, Page);
    const ImageId id = Cache().FindImage(Desc(info), false);
    Cache().UpdateImage(id);
    const u64 uploaded = ZarnStats::image_upload_bytes.load();
    WriteFrom(Base + 2 * MiB + 2048, 7);
    EXPECT_NE(Cache().GetImage(id).flags.load() & VideoCore::MaybeCpuDirty, 0u);
    Cache().UpdateImage(id);
    EXPECT_EQ(ZarnStats::image_upload_bytes.load(), uploaded);
    EXPECT_EQ(Cache().GetImage(id).flags.load() & VideoCore::Dirty, 0u);
    EXPECT_TRUE(Cache().IsUpToDate(id));
}

TEST_F(StrictTextureCacheTest, AWriteBesideASmallImageUploadsItUnderTheStrictSwitch) {
    const ImageInfo info = SmallInfo();
    guest.Fill(2 * MiB, Page);
    const ImageId id = Cache().FindImage(Desc(info), false);
    Cache().UpdateImage(id);
    const u64 uploaded = ZarnStats::image_upload_bytes.load();
    WriteFrom(Base + 2 * MiB + 2048, 7);
    Cache().UpdateImage(id);
    EXPECT_EQ(ZarnStats::image_upload_bytes.load() - uploaded, 64u);
}

// A GPU-written image of three mips re-uploads only the mip whose guest
// bytes changed.
TEST_F(TextureCacheTest, AGpuWrittenImageUploadsOnlyTheChangedMip) {
    const ImageInfo info = ColorInfo(Base + 3 * MiB, 64, 64, TileMode::DisplayLinearAligned, 3);
    ASSERT_EQ(info.resources.levels, 3);
    guest.Fill(3 * MiB, info.guest_size);
    const ImageId id = Cache().FindImage(Desc(info), false);
    VideoCore::Image& image = Cache().GetImage(id);
    image.flags.fetch_or(VideoCore::GpuModified);
    Cache().UpdateImage(id);
    // The first refresh after a GPU write takes the mips' hashes.
    image.flags.fetch_or(VideoCore::CpuDirty);
    Cache().UpdateImage(id);
    EXPECT_EQ(Cache().LastUploadRegions(), 3u);

    const VideoCore::MipInfo& mip1 = info.mips_layout[1];
    guest.Fill(3 * MiB + mip1.offset, mip1.size, 0x5A5A5A5A);
    image.flags.fetch_or(VideoCore::CpuDirty);
    Cache().UpdateImage(id);
    EXPECT_EQ(Cache().LastUploadRegions(), 1u);
    const std::vector<u8> level1 = Contents(id, 1);
    EXPECT_EQ(std::memcmp(level1.data(), guest.Bytes(3 * MiB + mip1.offset), 32 * 4), 0);
}

// Copies look images up by range: only those starting at the address,
// only valid GPU-written ones when asked, and by size among several.
TEST_F(TextureCacheTest, RangeLookupKeepsImagesAtTheAddress) {
    const ImageInfo info = ColorInfo(Base, 32, 32);
    const ImageId id = Cache().FindImage(Desc(info), false);
    EXPECT_EQ(Cache().FindImageFromRange(Base, info.guest_size, false), id);
    EXPECT_EQ(Cache().FindImageFromRange(Base + 256, 256, false), VideoCore::NullImageId);
    EXPECT_EQ(Cache().FindImageFromRange(Base, info.guest_size, true), VideoCore::NullImageId);
    Cache().GetImage(id).flags.fetch_or(VideoCore::GpuModified);
    Cache().UpdateImage(id);
    EXPECT_EQ(Cache().FindImageFromRange(Base, info.guest_size, true), id);

    const ImageId longer = Cache().FindImage(Desc(ColorInfo(Base, 32, 64)), false);
    EXPECT_EQ(Cache().FindImageFromRange(Base, 2 * info.guest_size, false), longer);
    CacheTest::LogCapture log;
    EXPECT_EQ(Cache().FindImageFromRange(Base, 3 * info.guest_size, false), VideoCore::NullImageId);
    EXPECT_EQ(CacheTest::Count(log.Text(), "Failed to find exact image match for copy"), 1u);
}

// A GPU buffer write from an image's first byte makes it GPU-dirty; one
// that starts inside it leaves its flags alone.
TEST_F(TextureCacheTest, GpuBufferWritesDirtyImagesTheyStartAt) {
    const ImageInfo info = ColorInfo(Base, 64, 64);
    const ImageId id = Cache().FindImage(Desc(info), false);
    Cache().UpdateImage(id);
    Cache().InvalidateMemoryFromGPU(Base + 256, 256);
    EXPECT_EQ(Cache().GetImage(id).flags.load() & VideoCore::Dirty, 0u);
    Cache().InvalidateMemoryFromGPU(Base, 256);
    EXPECT_EQ(Cache().GetImage(id).flags.load() & VideoCore::Dirty, u32{VideoCore::GpuDirty});
}

// Unmapping frees the images of the range and their watchers.
TEST_F(TextureCacheTest, UnmappingFreesTheImagesOfTheRange) {
    const ImageInfo info = ColorInfo(Base + MiB, 64, 64);
    const ImageId id = Cache().FindImage(Desc(info), false);
    Cache().UpdateImage(id);
    const u64 version = Cache().RegistryVersion();
    Cache().UnmapMemory(Base + MiB, Page);
    EXPECT_GT(Cache().RegistryVersion(), version);
    EXPECT_TRUE(Cache().PageEntry(Base + MiB).empty());
    EXPECT_EQ(caches.pages.WriteWatchers(Base + MiB), 0u);
    EXPECT_EQ(Cache().TotalUsedMemory(), 0u);
}

// The construction line, and the budgets: a reported budget gives its
// shares with their floors; without one shares of the device-local limit,
// with the idle trigger at half of it.
TEST(TextureCacheConstruction, PrintsTheReadbackLineAndSetsTheBudgets) {
    runtime_memory_reserve();
    Vulkan::Instance& instance = VkTest::Device();
    Vulkan::Scheduler scheduler{instance, false, VkTest::Road()};
    Vulkan::Runtime runtime{instance, scheduler};
    ::testing::internal::CaptureStdout();
    std::optional<CacheSet> caches;
    caches.emplace(instance, scheduler, runtime, VideoCore::TextureCacheOptions{});
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("GPU: readbacks mode 1 (relaxed, ZARN_READBACKS=1); deferred image "
                       "readback disabled (64 copies, 64 MiB pending limit)\n"),
              std::string::npos)
        << out;
    if (!instance.SupportsMemoryBudget()) {
        const VideoCore::ImageBudgets& budgets = caches->textures.Budgets();
        const u64 limit = instance.GetTotalMemoryBudget();
        EXPECT_EQ(budgets.pressure, std::min(3 * 512 * MiB, limit / 10 * 6));
        EXPECT_EQ(budgets.critical, std::min(3 * 1024 * MiB, limit / 10 * 8));
        EXPECT_LT(budgets.critical, limit) << "the images would run the heap dry first";
        // Not 0: that would evict a frame's textures every 16 submissions.
        EXPECT_GT(budgets.trigger, 0u);
        EXPECT_EQ(budgets.trigger, instance.GetTotalMemoryBudget() / 2);
    }
    if (instance.GetProperties().limits.maxSamplerAllocationCount == 32768) {
        EXPECT_EQ(caches->textures.SamplerBudgets(), (std::array<u64, 3>{24576, 28672, 30720}));
    }

    constexpr u64 GiB = 1024 * MiB;
    struct Case {
        s64 budget;
        VideoCore::ImageBudgets expected;
    };
    const Case cases[] = {
        {512 * MiB, {0, 256 * MiB, 512 * MiB}},
        {16 * GiB, {4 * GiB, 16 * GiB - 48 * GiB / 10, 16 * GiB - 16 * GiB / 10}},
    };
    for (const Case& c : cases) {
        const VideoCore::ImageBudgets got = VideoCore::ComputeImageBudgets(true, c.budget);
        EXPECT_EQ(got.trigger, c.expected.trigger) << c.budget;
        EXPECT_EQ(got.pressure, c.expected.pressure) << c.budget;
        EXPECT_EQ(got.critical, c.expected.critical) << c.budget;
    }
    const VideoCore::ImageBudgets fallback = VideoCore::ComputeImageBudgets(false, 0);
    EXPECT_EQ(fallback.pressure, 3 * GiB / 2);
    EXPECT_EQ(fallback.critical, 3 * GiB);
    // Without a budget query: below the allocator's limit (lavapipe's 1.75
    // GiB of a 2 GiB heap), at most the fixed marks.
    const VideoCore::ImageBudgets small = VideoCore::ComputeImageBudgets(false, 7 * GiB / 4);
    EXPECT_EQ(small.pressure, 7 * GiB / 4 / 10 * 6);
    EXPECT_EQ(small.critical, 7 * GiB / 4 / 10 * 8);
    const VideoCore::ImageBudgets large = VideoCore::ComputeImageBudgets(false, 16 * GiB);
    EXPECT_EQ(large.pressure, 3 * GiB / 2);
    EXPECT_EQ(large.critical, 3 * GiB);
}

} // namespace
