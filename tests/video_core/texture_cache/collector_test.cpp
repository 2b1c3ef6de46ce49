// The collector's passes by budget and age, write-back of GPU-written
// images, readbacks of cleared render targets into guest memory, and the
// reload trigger file.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/memory.h"
#include "texture_cache_fixture.h"
#include "video_core/texture_cache/runtime.h"

namespace {

using namespace TextureTest;

constexpr u64 ImageBytes = 64 * 64 * 4;

struct CollectorTest : TextureCacheTest {
    using TextureCacheTest::TextureCacheTest;
    // n images of 16 KiB from the address on, registered at the current tick.
    std::vector<ImageId> Images(u64 at, u32 n, TileMode mode = TileMode::DisplayLinearAligned) {
        std::vector<ImageId> ids;
        for (u32 i = 0; i < n; ++i) {
            ids.push_back(
                Cache().FindImage(Desc(ColorInfo(at + i * ImageBytes, 64, 64, mode)), false));
        }
        return ids;
    }
    void Age(u64 ticks) {
        for (u64 i = 0; i < ticks; ++i) {
            Cache().AdvanceGcTick();
        }
    }
};

// Device memory that cannot hold a surface: the least recently used images
// go and the image is made once more; when nothing old enough is left it is
// a placeholder without a Vulkan image, and the process goes on.
TEST_F(CollectorTest, ImagesPastDeviceMemoryEvictOnceThenArePlaceholders) {
    Vulkan::MemoryAllocator& allocator = *instance.GetAllocator();
    const std::vector<Vulkan::HeapStatistics> heaps = allocator.GetStatistics();
    // Room for one 16 MiB image (memory of its own) on every heap, above the
    // eighth the allocator keeps from guest sizes.
    for (u32 i = 0; i < heaps.size(); ++i) {
        allocator.SetHeapLimit(i, (heaps[i].used_bytes + 24 * MiB) / 7 * 8);
    }
    const auto find = [&](u64 at) {
        return Cache().FindImage(Desc(ColorInfo(at, 2048, 2048)), false);
    };
    const ImageId first = find(Base);
    ASSERT_TRUE(Cache().GetImage(first).GetImage());
    Age(2);
    const ImageId second = find(Base + 16 * MiB);
    EXPECT_TRUE(Cache().GetImage(second).GetImage()) << "made again after the first went";
    EXPECT_EQ(Cache().TotalUsedMemory(), 16 * MiB);
    // The second was used this tick: it stays, the third is a placeholder.
    const ImageId third = find(Base + 32 * MiB);
    const VideoCore::Image& placeholder = Cache().GetImage(third);
    EXPECT_FALSE(placeholder.GetImage());
    EXPECT_TRUE(placeholder.out_of_memory);
    EXPECT_TRUE(Cache().GetImage(second).GetImage());
    Cache().UnmapMemory(Base, 64 * MiB);
    scheduler.Finish();
    for (u32 i = 0; i < heaps.size(); ++i) {
        allocator.SetHeapLimit(i, heaps[i].limit);
    }
}

// Each pass frees at most its budget of images old enough for it: 10 older
// than 16 ticks below pressure, 20 older than 80 under pressure, and a
// second pass of 40 past the critical level, quartered once usage falls
// below it.
TEST_F(CollectorTest, PassesByBudgetAndAge) {
    struct Case {
        const char* what;
        u32 images;
        // Budgets in images of 16 KiB.
        u64 trigger, pressure, critical;
        u64 age;
        u64 freed;
    };
    const Case cases[] = {
        {"below the trigger", 30, 31, 100, 200, 200, 0},
        {"a plain pass", 30, 0, 100, 200, 17, 10},
        {"too young for a plain pass", 30, 0, 100, 200, 15, 0},
        // Falling below pressure after 6 halves the remaining 14.
        {"a pressured pass halved below pressure", 30, 0, 25, 200, 81, 6 + 7},
        {"too young under pressure", 30, 0, 25, 200, 79, 0},
        // 20, then 6 to fall below critical and a quarter of the 34 left.
        {"an aggressive pass quartered below critical", 100, 0, 10, 75, 161, 20 + 6 + 8},
    };
    for (const Case& c : cases) {
        const std::vector<ImageId> ids = Images(Base, c.images);
        Cache().SetImageBudgets(
            {c.trigger * ImageBytes, c.pressure * ImageBytes, c.critical * ImageBytes});
        Age(c.age);
        const u64 before = Cache().TotalUsedMemory();
        ::testing::internal::CaptureStdout();
        Cache().RunGarbageCollector();
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ((before - Cache().TotalUsedMemory()) / ImageBytes, c.freed) << c.what;
        Cache().UnmapMemory(Base, 4 * MiB);
        ASSERT_EQ(Cache().TotalUsedMemory(), 0u);
    }
}

// Under pressure a clean GPU-written linear image is written back before it
// goes; a tiled one stays cached, and without pressure the linear one stays.
TEST_F(CollectorTest, GpuWrittenImagesAreWrittenBackOrKept) {
    const std::vector<ImageId> linear = Images(Base, 1);
    const std::vector<ImageId> tiled = Images(Base + MiB, 1, TileMode::Thin1DThin);
    for (const ImageId id : {linear[0], tiled[0]}) {
        VideoCore::Image& image = Cache().GetImage(id);
        runtime.ClearImage(&image, VideoCore::SubresourceRange{},
                           vk::ClearValue{vk::ClearColorValue{1.0f, 0.0f, 0.0f, 1.0f}});
        image.flags.store(VideoCore::GpuModified | VideoCore::Registered);
    }
    Cache().SetImageBudgets({0, 100 * ImageBytes, 200 * ImageBytes});
    Age(17);
    Cache().RunGarbageCollector();
    EXPECT_EQ(Cache().TotalUsedMemory(), 2 * ImageBytes);

    Cache().SetImageBudgets({0, 0, 200 * ImageBytes});
    std::memset(guest.Bytes(), 0, ImageBytes);
    ::testing::internal::CaptureStdout();
    Cache().RunGarbageCollector();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(Cache().TotalUsedMemory(), ImageBytes);
    EXPECT_NE(out.find("images evicted, 1 written back since the last report"), std::string::npos)
        << out;
    u32 texel = 0;
    std::memcpy(&texel, guest.Bytes(ImageBytes - 4), 4);
    EXPECT_EQ(texel, 0xFF0000FFu);
}

// The budgets a collector run takes from the device's figures: the forced
// budget wins, an integrated GPU or the live budget follow the device's
// budget now, and otherwise those of construction stay.
TEST(CollectorBudgets, FollowTheForcedOrLiveBudget) {
    constexpr u64 MiB1000 = 1000 * MiB;
    struct Case {
        const char* what;
        bool integrated;
        u64 forced;
        bool live;
        u64 now;
        std::optional<VideoCore::ImageBudgets> budgets;
    };
    const VideoCore::ImageBudgets of_2gib{1503238548, 1825361060, 2040109420};
    const Case cases[] = {
        {"a discrete GPU keeps its budgets", false, 0, false, 2 * 1024 * MiB, std::nullopt},
        {"forced to 1000 MiB", false, MiB1000, false, 0, {{734003200, 891289600, 996147200}}},
        {"the forced budget wins over the live one",
         true,
         MiB1000,
         true,
         2 * 1024 * MiB,
         {{734003200, 891289600, 996147200}}},
        {"an integrated GPU follows the budget", true, 0, false, 2 * 1024 * MiB, of_2gib},
        {"the live budget follows it", false, 0, true, 2 * 1024 * MiB, of_2gib},
        {"a budget of 0 changes nothing", true, 0, true, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = VideoCore::CollectorBudgets(c.integrated, c.forced, c.live, c.now);
        ASSERT_EQ(got.has_value(), c.budgets.has_value()) << c.what;
        if (got) {
            EXPECT_EQ(got->trigger, c.budgets->trigger) << c.what;
            EXPECT_EQ(got->pressure, c.budgets->pressure) << c.what;
            EXPECT_EQ(got->critical, c.budgets->critical) << c.what;
        }
    }
    setenv("ZARN_GC_BUDGET_MB", "1000", 1);
    setenv("ZARN_GC_LIVE_BUDGET", "1", 1);
    const VideoCore::TextureCacheOptions options = VideoCore::ReadTextureCacheOptions();
    unsetenv("ZARN_GC_BUDGET_MB");
    unsetenv("ZARN_GC_LIVE_BUDGET");
    EXPECT_EQ(options.forced_budget, MiB1000);
    EXPECT_TRUE(options.live_budget);
}

// A device that reports its memory, with figures the test sets.
class ReportedMemory final : public VideoCore::DeviceMemoryReport {
  public:
    bool ReportsUsage() const override { return true; }
    bool Integrated() const override { return false; }
    u64 Usage() const override { return usage; }
    u64 BudgetNow() const override { return 0; }
    u64 usage = 0;
};

struct ForcedBudgetTest : CollectorTest {
    static VideoCore::TextureCacheOptions Forced() {
        VideoCore::TextureCacheOptions options;
        options.forced_budget = 1000 * MiB;
        return options;
    }
    ForcedBudgetTest() : CollectorTest{Forced()} {
        auto report = std::make_unique<ReportedMemory>();
        memory = report.get();
        Cache().SetDeviceMemoryReport(std::move(report));
    }
    ReportedMemory* memory;
};

// With the budget forced to 1000 MiB the device's reported use decides the
// passes: below 700 MiB none, a plain pass of 10 below 850, a pressured one
// of 20 below 950, and a second, aggressive one of 40 above it.
TEST_F(ForcedBudgetTest, TheReportedUseDecidesThePasses) {
    struct Case {
        u64 used_mib;
        u64 freed;
    };
    for (const Case& c : {Case{600, 0}, Case{800, 10}, Case{900, 20}, Case{960, 60}}) {
        SCOPED_TRACE(c.used_mib);
        const std::vector<ImageId> ids = Images(Base, 70);
        Age(161);
        memory->usage = c.used_mib * MiB;
        ::testing::internal::CaptureStdout();
        Cache().RunGarbageCollector();
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(Cache().Budgets().trigger, 734003200u);
        std::vector<ImageId> live = Cache().PageEntry(Base);
        const std::vector<ImageId> next = Cache().PageEntry(Base + MiB);
        live.insert(live.end(), next.begin(), next.end());
        std::sort(live.begin(), live.end());
        live.erase(std::unique(live.begin(), live.end()), live.end());
        EXPECT_EQ(ids.size() - live.size(), c.freed);
        Cache().UnmapMemory(Base, 4 * MiB);
    }
}

struct ReadbackTest : TextureCacheTest {
    static VideoCore::TextureCacheOptions Linear() {
        VideoCore::TextureCacheOptions options;
        options.readback_linear = true;
        return options;
    }
    ReadbackTest() : TextureCacheTest{Linear()} {}
};

// A cleared linear render target lands in guest memory at the next readback
// point; a description whose rows reach past its guest size lands only what
// the guest range holds.
TEST_F(ReadbackTest, ClearedRenderTargetsLandInGuestMemory) {
    ImageInfo full = ColorInfo(Base, 64, 64);
    ImageInfo short_range = ColorInfo(Base + MiB, 64, 64);
    short_range.guest_size = 1000;
    std::memset(guest.Bytes(), 0x5A, 2 * MiB);
    for (const ImageInfo& info : {full, short_range}) {
        const VideoCore::TextureCache::ImageDesc desc = Desc(info, BindingType::RenderTarget);
        const ImageId id = Cache().FindImage(desc, false);
        Cache().FindRenderTarget(id, desc);
        runtime.ClearImage(&Cache().GetImage(id), VideoCore::SubresourceRange{},
                           vk::ClearValue{vk::ClearColorValue{0.0f, 1.0f, 0.0f, 1.0f}});
    }
    Cache().ProcessDownloadImages();
    EXPECT_EQ(Cache().ReadbacksLanded(), 2u);
    const auto word = [&](u64 at) {
        u32 v = 0;
        std::memcpy(&v, guest.Bytes(at), 4);
        return v;
    };
    EXPECT_EQ(word(0), 0xFF00FF00u);
    EXPECT_EQ(word(full.guest_size - 4), 0xFF00FF00u);
    EXPECT_EQ(word(MiB + 996), 0xFF00FF00u);
    EXPECT_EQ(word(MiB + 1000), 0x5A5A5A5Au);
    // Nothing queued stays behind.
    Cache().ProcessDownloadImages();
    EXPECT_EQ(Cache().ReadbacksLanded(), 2u);
}

// A readback whose staging device memory cannot hold is skipped with a
// line: the guest keeps its own bytes, the process goes on, and a later
// readback with memory to spare lands.
TEST_F(ReadbackTest, ATargetWithoutStagingMemoryIsNotReadBack) {
    // Its readback is large enough for memory of its own, so no block with
    // room serves it; the guest range holds the first rows.
    ImageInfo info = ColorInfo(Base, 2048, 2048);
    info.guest_size = 2 * MiB;
    std::memset(guest.Bytes(), 0x5A, info.guest_size);
    const VideoCore::TextureCache::ImageDesc desc = Desc(info, BindingType::RenderTarget);
    const ImageId id = Cache().FindImage(desc, false);
    const auto clear = [&] {
        Cache().FindRenderTarget(id, desc);
        runtime.ClearImage(&Cache().GetImage(id), VideoCore::SubresourceRange{},
                           vk::ClearValue{vk::ClearColorValue{0.0f, 1.0f, 0.0f, 1.0f}});
    };
    clear();
    scheduler.Finish();
    Vulkan::MemoryAllocator& allocator = *instance.GetAllocator();
    const std::vector<Vulkan::HeapStatistics> heaps = allocator.GetStatistics();
    for (u32 i = 0; i < heaps.size(); ++i) {
        allocator.SetHeapLimit(i, heaps[i].used_bytes);
    }
    ::testing::internal::CaptureStderr();
    Cache().ProcessDownloadImages();
    const std::string log = ::testing::internal::GetCapturedStderr();
    for (u32 i = 0; i < heaps.size(); ++i) {
        allocator.SetHeapLimit(i, heaps[i].limit);
    }
    EXPECT_NE(log.find("skipped: device memory holds no staging"), std::string::npos) << log;
    EXPECT_EQ(Cache().ReadbacksLanded(), 0u);
    u32 word = 0;
    std::memcpy(&word, guest.Bytes(info.guest_size - 4), 4);
    EXPECT_EQ(word, 0x5A5A5A5Au);
    clear();
    Cache().ProcessDownloadImages();
    EXPECT_EQ(Cache().ReadbacksLanded(), 1u);
    std::memcpy(&word, guest.Bytes(info.guest_size - 4), 4);
    EXPECT_EQ(word, 0xFF00FF00u);
}

// A tiled target narrow enough for the linear readbacks lands in its guest
// tiling: the bytes the cache detiled from guest memory come back as they
// were.
TEST_F(ReadbackTest, NarrowTiledTargetsLandTiled) {
    const ImageInfo info = ColorInfo(Base, 8, 8, TileMode::Thin1DThin);
    ASSERT_TRUE(info.props.is_tiled);
    std::vector<u8> linear(u64{info.size.width} * info.size.height * 4);
    for (std::size_t i = 0; i < linear.size(); ++i) {
        linear[i] = static_cast<u8>(i * 7 + 1);
    }
    const std::vector<u8> tiled = Tiled(info, linear);
    std::memcpy(guest.Bytes(), tiled.data(), tiled.size());
    const VideoCore::TextureCache::ImageDesc desc = Desc(info, BindingType::RenderTarget);
    Cache().FindRenderTarget(Cache().FindImage(desc, false), desc);
    // The upload reads guest memory when it runs.
    scheduler.Finish();
    const std::vector<u8> zeros(tiled.size());
    Core::MemoryManager::Instance().TryWriteBacking(Base, zeros.data(), zeros.size());
    Cache().ProcessDownloadImages();
    EXPECT_EQ(Cache().ReadbacksLanded(), 1u);
    EXPECT_EQ(std::memcmp(guest.Bytes(), tiled.data(), tiled.size()), 0);
}

// Creating the reload file makes the next collector run delete it and mark
// every registered image the GPU did not write for re-upload.
struct ReloadFileTest : CollectorTest {
    static VideoCore::TextureCacheOptions WithReloadFile() {
        VideoCore::TextureCacheOptions options;
        options.reload_file = ::testing::TempDir() + "texture_cache_reload_trigger";
        return options;
    }
    ReloadFileTest() : CollectorTest(WithReloadFile()) {}
};

TEST_F(ReloadFileTest, TheReloadFileMarksImagesForReupload) {
    const std::string file = WithReloadFile().reload_file;
    const char* path = file.c_str();
    const std::vector<ImageId> ids = Images(Base, 3);
    Cache().GetImage(ids[2]).flags.fetch_or(VideoCore::GpuModified);
    std::ofstream{path}.put('x');
    ::testing::internal::CaptureStdout();
    Cache().RunGarbageCollector();
    Cache().RunGarbageCollector();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(CacheTest::Count(out, "fh3: ZARN_RELOAD_AT/FILE: 3 images marked for re-upload\n"),
              0u);
    EXPECT_EQ(CacheTest::Count(out, "fh3: ZARN_RELOAD_AT/FILE: 2 images marked for re-upload\n"),
              1u)
        << out;
    EXPECT_FALSE(std::ifstream{path}.good());
}

} // namespace
