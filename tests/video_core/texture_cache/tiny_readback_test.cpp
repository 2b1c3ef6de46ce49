// Tiny readbacks: small GPU-written images the linear readbacks leave out
// land on their own after the GPU has passed them, and guest copies take the
// queued images they touch at once.
#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "texture_cache_fixture.h"

namespace TextureTest {
namespace {

constexpr u32 Green = 0xFF00FF00u;

VideoCore::TextureCacheOptions Tiny() {
    VideoCore::TextureCacheOptions options;
    options.tiny_readback = true;
    return options;
}

struct TinyReadbackTest : TextureCacheTest {
    TinyReadbackTest() : TextureCacheTest{Tiny()} { std::memset(guest.Bytes(), 0x5A, 4 * MiB); }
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
};

TEST_F(TinyReadbackTest, SmallTargetsGoToTheTinySetAndLandOnceTheGpuHasPassedThem) {
    ImageInfo volume = ColorInfo(Base + 3 * Page, 4, 4);
    volume.size.depth = 2;
    struct Case {
        const char* name;
        ImageInfo info;
        bool tiny;
    };
    const Case cases[] = {
        {"4x4 linear", ColorInfo(Base, 4, 4), true},
        {"2x2 tiled", ColorInfo(Base + Page, 2, 2, TileMode::Display1DThin), false},
        {"1x1 tiled", ColorInfo(Base + 2 * Page, 1, 1, TileMode::Display1DThin), true},
        {"4x4x2 volume", volume, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Cache().TinyReadback(c.info), c.tiny);
        const ImageId id = Written(c.info);
        EXPECT_EQ(Cache().IsQueuedForReadback(id, true), c.tiny);
        EXPECT_FALSE(Cache().IsQueuedForReadback(id, false));
    }
    Cache().ProcessDownloadImages();
    EXPECT_FALSE(Cache().IsQueuedForReadback(Cache().FindImage(Desc(cases[0].info), false), true));
    scheduler.Finish();
    // The landing runs on the scheduler's priority thread.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds{10};
    while (Cache().ReadbacksLanded() < 2 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
    EXPECT_EQ(Cache().ReadbacksLanded(), 2u);
    EXPECT_EQ(Word(0), Green);
    EXPECT_EQ(Word(15 * 4), Green);
    EXPECT_EQ(Word(16 * 4), 0x5A5A5A5Au);
}

// A guest may describe a target the device cannot hold (a 2D surface of
// depth 2 is beyond every 2D limit): the cache hands out an image without a
// Vulkan image, and binding and clearing it touch nothing.
TEST_F(TinyReadbackTest, TargetsTheDeviceCannotHoldAreBoundAndClearedHarmlessly) {
    ImageInfo flat = ColorInfo(Base, 4, 4);
    flat.size.depth = 2;
    ImageInfo volume = ColorInfo(Base + Page, 4, 4);
    volume.type = AmdGpu::ImageType::Color3D;
    volume.props.is_volume = true;
    volume.size.depth = 2;
    volume.UpdateSize();
    const ImageId none = Written(flat);
    const ImageId real = Written(volume);
    EXPECT_FALSE(Cache().GetImage(none).GetImage());
    EXPECT_TRUE(Cache().GetImage(real).GetImage());
    Cache().ProcessDownloadImages();
    scheduler.Finish();
    Cache().UnmapMemory(Base, MiB);
    EXPECT_EQ(Word(0), 0x5A5A5A5Au);
}

// A guest copy over a range that two queued images touch downloads both at
// once, waiting for each, and takes them out of the set.
TEST_F(TinyReadbackTest, GuestCopiesDownloadTheQueuedImagesTheyTouch) {
    const ImageId linear = Written(ColorInfo(Base, 4, 4));
    const ImageId tiled = Written(ColorInfo(Base + MiB, 1, 1, TileMode::Display1DThin));
    const ImageId apart = Written(ColorInfo(Base + 2 * MiB, 4, 4));
    EXPECT_EQ(Cache().DownloadQueuedImagesNow(Base + 4, MiB), 2u);
    EXPECT_EQ(Cache().ReadbacksLanded(), 2u);
    EXPECT_EQ(Word(0), Green);
    EXPECT_FALSE(Cache().IsQueuedForReadback(linear, true));
    EXPECT_FALSE(Cache().IsQueuedForReadback(tiled, true));
    EXPECT_TRUE(Cache().IsQueuedForReadback(apart, true));
}

} // namespace
} // namespace TextureTest
