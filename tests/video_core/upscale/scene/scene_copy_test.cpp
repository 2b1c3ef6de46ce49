// Fill and resolve on the device through the real transfer runtime: nearest
// blits of colour at full and half size, the proxy's states against uploads
// and sampling, and depth with stencil by the resample pass.
#include <cstdlib>

#include "scene_fixture.h"

namespace SceneTest {
namespace {

using Layout = vk::ImageLayout;

struct SceneCopy : SceneFixture {
    void SetUp() override {
        MakeScene();
        testing::internal::CaptureStdout();
        scene->SetSize({1280, 720});
        testing::internal::GetCapturedStdout();
    }
};

TEST_F(SceneCopy, ColourFillResolveAndSampling) {
    const Common::SlotId slot = Add(MakeInfo(Format::eR8G8B8A8Unorm, 1920, 1080));
    const Plane guest = Pattern(1920, 1080, 1);
    Upload(slot, 0, Aspect::eColor, guest);

    // The line comes before anything of the copy is recorded.
    scene->debug = true;
    testing::internal::CaptureStdout();
    Vulkan::SceneTargets::Entry& entry = scene->Get(slot, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Scene fill: R8G8B8A8Unorm 1920x1080 level 0\n");
    scene->debug = false;
    EXPECT_TRUE(Image(slot).scene_proxy);
    EXPECT_TRUE(entry.current);
    EXPECT_EQ(FirstDifference(ReadProxy(entry, Aspect::eColor, 4), Nearest(guest, 1280, 720)), "");

    // A found entry is not filled again.
    testing::internal::CaptureStdout();
    scene->debug = true;
    EXPECT_EQ(&scene->Get(slot, 0), &entry);
    scene->debug = false;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    const VideoCore::ImageViewInfo view{};
    const Vulkan::SceneTargets::ProxyAttachment target = scene->Attachment(slot.index, view);
    EXPECT_EQ(target.proxy_layout, Layout::eColorAttachmentOptimal);
    EXPECT_EQ(target.proxy_image, entry.proxy.Handle());
    EXPECT_TRUE(entry.dirty);
    DrawInto(target.proxy_view, target.proxy_layout, {1280, 720});

    // A download reads the guest image: the drawing is resolved first.
    EXPECT_EQ(FirstDifference(Download(slot, 0, Aspect::eColor, 4),
                              Nearest(Drawn({1280, 720}), 1920, 1080)),
              "");
    EXPECT_FALSE(entry.dirty);
    EXPECT_TRUE(entry.current);
    const Vulkan::SceneTargets::Sample sampled = scene->SampleProxy(Image(slot), view);
    EXPECT_TRUE(sampled.ok);
    EXPECT_EQ(sampled.layout, Layout::eShaderReadOnlyOptimal);
    EXPECT_EQ(entry.layout, Layout::eShaderReadOnlyOptimal);
    VideoCore::ImageViewInfo two_levels{};
    two_levels.range.extent.levels = 2;
    EXPECT_FALSE(scene->SampleProxy(Image(slot), two_levels).ok);

    // An upload makes the proxy stale until the next Get fills it again.
    const Plane next = Pattern(1920, 1080, 2);
    Upload(slot, 0, Aspect::eColor, next);
    EXPECT_FALSE(scene->SampleProxy(Image(slot), view).ok);
    EXPECT_FALSE(scene->ProxyCurrent(Image(slot), 0, 1));
    scene->Get(slot, 0);
    EXPECT_TRUE(scene->ProxyCurrent(Image(slot), 0, 1));
    EXPECT_TRUE(scene->SampleProxy(Image(slot), view).ok);
    EXPECT_EQ(FirstDifference(ReadProxy(entry, Aspect::eColor, 4), Nearest(next, 1280, 720)), "");
}

// Level 2 of a half-size chain is copied from and to that level only; the
// upscaler's Read always takes mip 0.
TEST_F(SceneCopy, HalfSizeLevelsAndReadOfMipZero) {
    const Common::SlotId slot = Add(MakeInfo(Format::eR8G8B8A8Unorm, 960, 540, 10));
    const Plane level0 = Pattern(960, 540, 3);
    const Plane level2 = Pattern(240, 135, 4);
    Upload(slot, 0, Aspect::eColor, level0);
    Upload(slot, 2, Aspect::eColor, level2);

    VideoCore::ImageViewInfo view{};
    view.range.base.level = 2;
    const Vulkan::SceneTargets::ProxyAttachment target = scene->Attachment(slot.index, view);
    Vulkan::SceneTargets::Entry* entry = scene->FindEntry(Image(slot), 2);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->proxy.CreateInfo().extent, (vk::Extent3D{160, 90, 1}));
    EXPECT_EQ(FirstDifference(ReadProxy(*entry, Aspect::eColor, 4), Nearest(level2, 160, 90)), "");
    Vulkan::SceneTargets::ProxyAttachment again = scene->Attachment(slot.index, view);
    DrawInto(again.proxy_view, again.proxy_layout, {160, 90});
    EXPECT_EQ(target.proxy_image, again.proxy_image);
    EXPECT_EQ(
        FirstDifference(Download(slot, 2, Aspect::eColor, 4), Nearest(Drawn({160, 90}), 240, 135)),
        "");
    EXPECT_EQ(FirstDifference(Download(slot, 0, Aspect::eColor, 4), level0), "");

    EXPECT_EQ(scene->FindEntry(Image(slot), 0), nullptr);
    const Vulkan::SceneTargets::ProxyAttachment input =
        scene->Read(slot, VideoCore::ImageViewInfo{}, vk::PipelineStageFlagBits2::eComputeShader,
                    vk::AccessFlagBits2::eShaderRead);
    EXPECT_EQ(input.proxy_layout, Layout::eGeneral);
    Vulkan::SceneTargets::Entry* mip0 = scene->FindEntry(Image(slot), 0);
    ASSERT_NE(mip0, nullptr);
    EXPECT_EQ(input.proxy_image, mip0->proxy.Handle());
    EXPECT_EQ(FirstDifference(ReadProxy(*mip0, Aspect::eColor, 4), Nearest(level0, 640, 360)), "");
}

// Depth texels as bytes, and a stencil plane of 0x81 on the left half and 0
// on the right.
Plane DepthPattern(u32 width, u32 height) {
    Plane plane{width, height, 4, std::vector<u8>(static_cast<u64>(width) * height * 4)};
    for (u32 y = 0; y < height; ++y) {
        for (u32 x = 0; x < width; ++x) {
            const f32 depth = static_cast<f32>(x + y * width) / static_cast<f32>(width * height);
            std::memcpy(plane.At(x, y), &depth, 4);
        }
    }
    return plane;
}

Plane StencilPattern(u32 width, u32 height) {
    Plane plane{width, height, 1, std::vector<u8>(static_cast<u64>(width) * height)};
    for (u32 y = 0; y < height; ++y) {
        for (u32 x = 0; x < width; ++x) {
            *plane.At(x, y) = x < width / 2 ? 0x81 : 0;
        }
    }
    return plane;
}

TEST_F(SceneFixture, DepthStencilInBitsModeKeepsStencilAndDepth) {
    MakeScene(Vulkan::SceneTargetOptions{.stencil_bits = true});
    testing::internal::CaptureStdout();
    scene->SetSize({1280, 720});
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(scene->StencilBitsMode());
    const Common::SlotId slot = Add(MakeInfo(Format::eD32SfloatS8Uint, 1920, 1080));
    ASSERT_TRUE(scene->ShaderResampled(Image(slot)));
    ASSERT_TRUE(scene->Eligible(Image(slot)));
    const Plane depth = DepthPattern(1920, 1080);
    const Plane stencil = StencilPattern(1920, 1080);
    Upload(slot, 0, Aspect::eDepth, depth);
    Upload(slot, 0, Aspect::eStencil, stencil);

    Vulkan::SceneTargets::Entry& entry = scene->Get(slot, 0);
    EXPECT_EQ(FirstDifference(ReadProxy(entry, Aspect::eDepth, 4), Nearest(depth, 1280, 720)), "");
    EXPECT_EQ(FirstDifference(ReadProxy(entry, Aspect::eStencil, 1), Nearest(stencil, 1280, 720)),
              "");
    EXPECT_FALSE(scene->SampleProxy(Image(slot), VideoCore::ImageViewInfo{}).ok);

    VideoCore::ImageViewInfo view{};
    view.format = Format::eD32SfloatS8Uint;
    const Vulkan::SceneTargets::ProxyAttachment target = scene->Attachment(slot.index, view);
    EXPECT_EQ(target.proxy_layout, Layout::eDepthStencilAttachmentOptimal);
    EXPECT_TRUE(entry.dirty);
    // The pass picks its texel from an interpolated coordinate: where a
    // pixel centre falls exactly on a texel edge either side may win.
    EXPECT_EQ(NearestDifference(Download(slot, 0, Aspect::eDepth, 4), Nearest(depth, 1280, 720)),
              "");
    EXPECT_EQ(
        NearestDifference(Download(slot, 0, Aspect::eStencil, 1), Nearest(stencil, 1280, 720)), "");
}

// With stencil export the pass writes stencil in one draw; the blittable
// format on this device takes it only when called directly, and is
// otherwise copied by blits.
TEST_F(SceneCopy, DepthStencilResampleWithStencilExport) {
    if (!instance.SupportsShaderStencilExport()) {
        GTEST_SKIP() << "no shader stencil export";
    }
    ASSERT_FALSE(scene->StencilBitsMode());
    const Common::SlotId slot = Add(MakeInfo(Format::eD32SfloatS8Uint, 1920, 1080));
    VideoCore::Image& image = Image(slot);
    EXPECT_FALSE(scene->ShaderResampled(image));
    Vulkan::SceneTargets::Entry& entry = scene->Get(slot, 0);
    const Plane depth = DepthPattern(1920, 1080);
    const Plane stencil = StencilPattern(1920, 1080);
    Upload(slot, 0, Aspect::eDepth, depth);
    Upload(slot, 0, Aspect::eStencil, stencil);

    runtime.Transit(&image, Layout::eShaderReadOnlyOptimal,
                    vk::PipelineStageFlagBits2::eFragmentShader,
                    vk::AccessFlagBits2::eShaderSampledRead);
    runtime.FlushBarriers();
    scene->Transition(entry, image.aspect_mask, Layout::eDepthStencilAttachmentOptimal,
                      vk::PipelineStageFlagBits2::eEarlyFragmentTests |
                          vk::PipelineStageFlagBits2::eLateFragmentTests,
                      vk::AccessFlagBits2::eDepthStencilAttachmentRead |
                          vk::AccessFlagBits2::eDepthStencilAttachmentWrite);
    scene->Resample(image.GetImage(), entry.proxy.Handle(), image, {1280, 720});
    const Plane small_depth = Nearest(depth, 1280, 720);
    const Plane small_stencil = Nearest(stencil, 1280, 720);
    EXPECT_EQ(FirstDifference(ReadProxy(entry, Aspect::eDepth, 4), small_depth), "");
    EXPECT_EQ(FirstDifference(ReadProxy(entry, Aspect::eStencil, 1), small_stencil), "");

    // Marked drawn, the proxy goes back by two blits, depth and stencil.
    // This device blits depth through an interpolated coordinate, so pixel
    // centres on texel edges may take either side, as in the resample pass.
    VideoCore::ImageViewInfo view{};
    view.format = Format::eD32SfloatS8Uint;
    scene->Attachment(slot.index, view);
    EXPECT_EQ(NearestDifference(Download(slot, 0, Aspect::eDepth, 4), small_depth), "");
    EXPECT_EQ(NearestDifference(Download(slot, 0, Aspect::eStencil, 1), small_stencil), "");
}

} // namespace
} // namespace SceneTest
