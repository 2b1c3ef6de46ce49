// Which guest images may stand behind a proxy and at what size, the size
// change, and the proxies' bookkeeping against freed images, borrowed
// creation records and other threads.
#include <thread>

#include "gpu/zarn/zarn_threads.h"
#include "scene_fixture.h"

namespace SceneTest {
namespace {

using Vulkan::SceneResolution::Size;

// Sets or clears the bit that turns half-size proxies off, for the length of a scope. The word is
// shared by the process, so the destructor puts the earlier value back whole, which also undoes
// changes made to other bits meanwhile.
struct HalfSizeBit {
    explicit HalfSizeBit(bool on) : saved{ZarnRuntime::DisabledOptimizations().load()} {
        const u64 bit = 1ull << Vulkan::SceneHalfSizeOffBit;
        ZarnRuntime::DisabledOptimizations() = on ? (saved | bit) : (saved & ~bit);
    }
    ~HalfSizeBit() { ZarnRuntime::DisabledOptimizations() = saved; }
    u64 saved;
};

TEST_F(SceneFixture, EligibilityAndProxySize) {
    MakeScene();
    // `size` is what ProxySize returns even for an image that is not eligible; in those rows it is
    // the raster size.
    struct Case {
        const char* what;
        Size raster;
        bool half_off;
        VideoCore::ImageInfo info;
        u32 level;
        bool eligible;
        vk::Extent2D size;
    };
    // The 960x540 rows are half of 1920x1080, so their proxy is half the raster: 640x360 at
    // 1280x720, and 160x90 at level 2. A raster height of 721 has no exact half, so that row is
    // refused. The 1x1 row at level 3 shows that a proxy does not shrink below one pixel.
    const Case cases[] = {
        {"scene colour",
         {1280, 720},
         false,
         MakeInfo(Format::eR8G8B8A8Unorm, 1920, 1080),
         0,
         true,
         {1280, 720}},
        {"half size at an even raster",
         {1280, 720},
         false,
         MakeInfo(Format::eR8G8B8A8Unorm, 960, 540),
         0,
         true,
         {640, 360}},
        {"half size at an odd raster height",
         {1280, 721},
         false,
         MakeInfo(Format::eR8G8B8A8Unorm, 960, 540),
         0,
         false,
         {1280, 721}},
        {"half size with bit 50",
         {1280, 720},
         true,
         MakeInfo(Format::eR8G8B8A8Unorm, 960, 540),
         0,
         false,
         {1280, 720}},
        {"full size with two mips",
         {1280, 720},
         false,
         MakeInfo(Format::eR8G8B8A8Unorm, 1920, 1080, 2),
         0,
         false,
         {1280, 720}},
        {"half size with its 10-level chain, level 2",
         {1280, 720},
         false,
         MakeInfo(Format::eR8G8B8A8Unorm, 960, 540, 10),
         2,
         true,
         {160, 90}},
        {"multisampled",
         {1280, 720},
         false,
         MakeInfo(Format::eR8G8B8A8Unorm, 1920, 1080, 1, 1, 4),
         0,
         false,
         {1280, 720}},
        {"array",
         {1280, 720},
         false,
         MakeInfo(Format::eR8G8B8A8Unorm, 1920, 1080, 1, 2),
         0,
         false,
         {1280, 720}},
        {"block compressed",
         {1280, 720},
         false,
         MakeInfo(Format::eBc1RgbaUnormBlock, 1920, 1080),
         0,
         false,
         {1280, 720}},
        {"blittable depth-stencil",
         {1280, 720},
         false,
         MakeInfo(Format::eD32SfloatS8Uint, 1920, 1080),
         0,
         true,
         {1280, 720}},
        {"other sizes",
         {1280, 720},
         false,
         MakeInfo(Format::eR8G8B8A8Unorm, 1280, 720),
         0,
         false,
         {1280, 720}},
        {"raster 1x1 at level 3",
         {1, 1},
         false,
         MakeInfo(Format::eR8G8B8A8Unorm, 1920, 1080),
         3,
         true,
         {1, 1}},
    };
    for (const Case& c : cases) {
        // Set before SetSize and the queries so that they all see the same bit, and restored at
        // the end of each pass, so no row affects the next.
        const HalfSizeBit bit{c.half_off};
        // Captured only to keep the size report out of the test's output; its text is checked in
        // the next test.
        testing::internal::CaptureStdout();
        scene->SetSize(c.raster);
        testing::internal::GetCapturedStdout();
        const VideoCore::Image image{instance, c.info};
        EXPECT_EQ(scene->Eligible(image), c.eligible) << c.what;
        // Narrower than Eligible: the half-size rows can be eligible yet are not scene size, while
        // the 1920x1080 depth-stencil row counts as both.
        EXPECT_EQ(scene->EligibleScene(image),
                  c.eligible && c.info.size.width == 1920 && c.info.size.height == 1080)
            << c.what;
        EXPECT_EQ(scene->ProxySize(image, c.level), c.size) << c.what;
    }
}

TEST_F(SceneFixture, SizeChangeResolvesDropsAndReports) {
    MakeScene();
    const Common::SlotId slot = Add(MakeInfo(Format::eR8G8B8A8Unorm, 1920, 1080));
    // Gives the guest image known contents that differ from the drawing, so a resolve that did not
    // happen would show in the last comparison.
    const Plane guest = Pattern(1920, 1080, 1);
    Upload(slot, 0, Aspect::eColor, guest);

    testing::internal::CaptureStdout();
    EXPECT_TRUE(scene->SetSize({1280, 720}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Scene resolution: raster 1280x720, half-resolution targets 640x360, UI 1920x1080 "
              "(live)\n");
    const u64 generation = scene->generation;
    // Asking for the attachment is what creates the proxy and enters the guest address in
    // `proxied`, as checked below.
    const Vulkan::SceneTargets::ProxyAttachment target =
        scene->Attachment(slot.index, VideoCore::ImageViewInfo{});
    DrawInto(target.proxy_view, target.proxy_layout, {1280, 720});
    EXPECT_TRUE(scene->proxied.contains(Image(slot).info.guest_address));

    testing::internal::CaptureStdout();
    // Setting the same size again must do nothing: it returns false, prints nothing and keeps both
    // the entry and the generation.
    EXPECT_FALSE(scene->SetSize({1280, 720}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(scene->EntryCount(), 1u);
    EXPECT_EQ(scene->generation, generation);

    // A change resolves what was drawn before the proxies go.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(scene->SetSize({640, 360}));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(scene->EntryCount(), 0u);
    EXPECT_TRUE(scene->proxied.empty());
    EXPECT_EQ(scene->generation, generation + 1);
    const Plane back = Download(slot, 0, Aspect::eColor, 4);
    // An exact comparison works despite ties between source texels. Scaling 1280 to 1920 and 720
    // to 1080 puts pixel centres only on odd source edges, since (2x + 1) / 3 is odd when whole,
    // while the box's edges lie at 256, 896, 240 and 480. A tie therefore falls between two texels
    // of one colour, whichever way the device rounds.
    EXPECT_EQ(FirstDifference(back, Nearest(Drawn({1280, 720}), 1920, 1080)), "");
}

// A slot freed and taken by another image: the old entry goes with the next
// new proxy, and a size change never resolves into the newcomer.
TEST_F(SceneFixture, EntriesOfFreedImagesAreDropped) {
    MakeScene();
    testing::internal::CaptureStdout();
    scene->SetSize({1280, 720});
    testing::internal::GetCapturedStdout();
    const auto info = MakeInfo(Format::eR8G8B8A8Unorm, 1920, 1080);
    const Common::SlotId slot = Add(info);
    const Common::SlotId other = Add(info);
    const auto view = VideoCore::ImageViewInfo{};
    const Vulkan::SceneTargets::ProxyAttachment drawn = scene->Attachment(slot.index, view);
    // Leaves a drawing in the proxy that has not been resolved, so a resolve into the wrong image
    // would be visible.
    DrawInto(drawn.proxy_view, drawn.proxy_layout, {1280, 720});
    // The work recorded so far must end before the image it belongs to is destroyed below.
    scheduler.Finish();

    // The newcomer has the same slot, size and guest address as the old image, so only its uid
    // tells them apart.
    images[slot.index] = std::make_unique<VideoCore::Image>(instance, info);
    const Plane fresh = Pattern(1920, 1080, 7);
    Upload(slot, 0, Aspect::eColor, fresh);
    // Making a proxy for the other image is what clears out the stale entry, so the count is 1 and
    // not 2.
    scene->Get(other, 0);
    EXPECT_EQ(scene->EntryCount(), 1u);
    EXPECT_EQ(scene->FindEntry(Image(other), 0) != nullptr, true);

    testing::internal::CaptureStdout();
    // This change resolves whatever entries remain; the fresh pattern must come through untouched.
    scene->SetSize({640, 360});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(FirstDifference(Download(slot, 0, Aspect::eColor, 4), fresh), "");
}

// The proxy's creation record is its own: no chain or family array of the
// backing's, which pointed into memory the backing's creator owned.
TEST_F(SceneFixture, ProxyRecordKeepsNoBorrowedPointers) {
    MakeScene();
    const Common::SlotId slot = Add(MakeInfo(Format::eR8G8B8A8Unorm, 1920, 1080));
    VideoCore::Image& image = Image(slot);
    const std::array<vk::Format, 2> formats{Format::eR8G8B8A8Unorm, Format::eR8G8B8A8Srgb};
    const vk::ImageFormatListCreateInfo list{formats};
    const u32 family = 0;
    // Starts from the backing's real record and adds pointers to locals of this test, so that a
    // plain copy of the record into the proxy would carry them along.
    vk::ImageCreateInfo info = image.backing->CreateInfo();
    info.pNext = &list;
    info.queueFamilyIndexCount = 1;
    info.pQueueFamilyIndices = &family;
    VideoCore::UniqueImage borrowed{instance.GetDevice(), instance.GetAllocator()};
    borrowed.Create(info);
    image.backing_images.clear();
    // `backing` points into `backing_images`, so after the old backing is cleared it has to be set
    // to the new element.
    image.backing = &image.backing_images.emplace_back(std::move(borrowed));

    const vk::ImageCreateInfo& proxy = scene->Get(slot, 0).proxy.CreateInfo();
    EXPECT_EQ(proxy.pNext, nullptr);
    EXPECT_EQ(proxy.pQueueFamilyIndices, nullptr);
    EXPECT_EQ(proxy.queueFamilyIndexCount, 0u);
    // What describes the image itself must still carry over; only the pointers and the family
    // count are dropped.
    EXPECT_EQ(proxy.format, info.format);
    EXPECT_EQ(proxy.usage, info.usage);
    EXPECT_EQ(proxy.flags, info.flags);
    // No SetSize was called in this test, so the proxy has the guest image's full size.
    EXPECT_EQ(proxy.extent, (vk::Extent3D{1920, 1080, 1}));
    EXPECT_EQ(proxy.mipLevels, 1u);
}

// The transfer runtime reaching a proxied image from another thread ends
// the process instead of racing the recording thread.
TEST_F(SceneFixture, DeathOffTheRecordingThread) {
    // This style runs the test afresh in a child process instead of carrying on from a bare fork,
    // which is unreliable once the process has other threads. The block below therefore builds its
    // own scene.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Get makes the proxy on the recording thread, so the access from the second thread is the one
    // under test. If that access merely returned, the block would run to its end and the check
    // would fail, since it wants exit code 23 and the message on stderr.
    EXPECT_EXIT(
        {
            MakeScene();
            const Common::SlotId slot = Add(MakeInfo(Format::eR8G8B8A8Unorm, 1920, 1080));
            scene->Get(slot, 0);
            std::thread other{
                [&] { scene->NativeAccess(&Image(slot), vk::AccessFlagBits2::eTransferRead); }};
            other.join();
        },
        ::testing::ExitedWithCode(23), "Scene targets used off their recording thread");
}

} // namespace
} // namespace SceneTest
