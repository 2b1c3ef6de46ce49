// Scaled and redirected passes over stand-in scene targets and upscaler:
// which passes draw into the scene proxies at the scene raster size, and
// what a redirection to the upscaler's images does to the render area.
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "../targets/render_targets_fixture.h"
#include "gpu/zarn/zarn_threads.h"
#include "video_core/upscale/scene/scene_resolution.h"
#include "video_core/upscale/temporal_upscaler.h"

namespace ScaledPassTest {
namespace {

using TargetTest::Base;
using TargetTest::KeyFor;
using TargetTest::SetColorTarget;
using TargetTest::SetDepthTarget;

constexpr u64 DepthAddress = Base + 0x300000;
constexpr u32 Size = 64;

// A handle made from a number, so that a test can recognise the view a pass was given by comparing
// it.
VkImageView FakeView(u64 value) {
    return reinterpret_cast<VkImageView>(value);
}

// Slots lie 64 KiB apart, slot 0 at Base + 0x10000 and slot 7 at Base + 0x80000, well below the
// depth target.
u64 ColorAddress(u32 slot) {
    return Base + 0x10000 * (slot + 1);
}

// Every image is eligible unless listed; the depth target is the scene's;
// proxies are the raster size, or half of it for the listed images.
class FakeScene final : public Vulkan::SceneTargets {
  public:
    using SceneTargets::SceneTargets;

    bool Eligible(const VideoCore::Image& image) const override {
        return !ineligible.contains(image.info.guest_address);
    }
    bool EligibleScene(const VideoCore::Image& image) const override {
        // Only the depth target marks a pass as the scene's. Colour targets are eligible for a
        // proxy but don't make a scene pass by themselves.
        return Eligible(image) && image.info.guest_address == DepthAddress;
    }
    vk::Extent2D ProxySize(const VideoCore::Image& image, u32) const override {
        // A listed image gets 640x360 when the raster size is 1280x720. The unnamed argument has
        // no influence.
        const u32 shift = half.contains(image.info.guest_address) ? 1 : 0;
        return {raster_width >> shift, raster_height >> shift};
    }
    ProxyAttachment Attachment(u32 image, const VideoCore::ImageViewInfo& info) override {
        // The view carries the image id, so a test can check both that a proxy was used and that
        // it belongs to the right image.
        return {image, info, vk::ImageView{FakeView(0x7000 + image)}, vk::ImageLayout::eGeneral};
    }

    // Both sets hold guest addresses. An entry of 0 matches no target here, which lets a case say
    // "none" with 0.
    std::set<u64> ineligible;
    std::set<u64> half;
};

class FakeUpscaler final : public Vulkan::TemporalUpscaler {
  public:
    bool RasterScaling() const override { return scaling; }
    bool RedirectColor(u32, const VideoCore::ImageViewInfo&, Target& target) override {
        // Without a target the pass is left alone. With one, each colour slot asked about gets the
        // same target, because the slot number is ignored.
        if (!color) return false;
        target = *color;
        return true;
    }
    bool RedirectDepth(u32, Target&) override { return false; }
    void Enable() { enabled = true; }

    bool scaling = true;
    std::optional<Target> color;
};

struct ScaledPasses : TextureTest::TextureCacheTest {
    // The raster size is two thirds of 1920x1080, the size against which the tests expect the
    // scale to be measured, while the guest targets themselves are only 64x64.
    ScaledPasses() {
        regs.SetDefaults();
        scene.raster_width = 1280;
        scene.raster_height = 720;
        Reset();
    }

    // A new frame's render targets: the scene-pass latch starts clear.
    void Reset() {
        targets = std::make_unique<Vulkan::RenderTargets>(
            instance, scheduler, runtime, Cache(),
            Vulkan::TargetServices{&upscaler, &scene, nullptr, nullptr});
    }

    // `colors` targets and the scene depth target.
    void ScenePass(u32 colors, bool depth = true) {
        // Only registers are written, and slots past `colors` keep what an earlier call put there.
        // Nothing reaches the targets until Pass runs.
        for (u32 i = 0; i < colors; ++i) {
            SetColorTarget(regs, i, ColorAddress(i), Size, Size);
        }
        if (depth) SetDepthTarget(regs, DepthAddress, Size, Size);
    }

    // Prepare, let `between` touch the slots as resource binding would, and
    // begin a new pass.
    template <typename F>
    Vulkan::RenderState Pass(const Vulkan::GraphicsPipelineKey& key, F&& between) {
        // Preparing resolves the registers into slots, so `between` can find their images through
        // SlotImage. Flags it sets must be there before the pass begins, which is where they
        // decide whether the proxies can be used.
        targets->PrepareRenderState(key, regs, extents, draw_images);
        between();
        Vulkan::RenderState state = targets->BeginRenderingFull(key, regs, draw_images);
        // Binding flags live on the cached images and outlast the pass. Left set, a Sampled mark
        // from one case would turn up as feedback in the next.
        for (const u32 id : draw_images) {
            Cache().GetImage(id).binding = 0;
        }
        draw_images.clear();
        return state;
    }
    Vulkan::RenderState Pass(const Vulkan::GraphicsPipelineKey& key) {
        return Pass(key, [] {});
    }

    VideoCore::Image& SlotImage(u32 slot) { return Cache().GetImage(targets->Slot(slot).image); }

    AmdGpu::Regs regs{};
    Vulkan::TargetExtents extents{};
    std::vector<u32> draw_images;
    FakeScene scene{instance, scheduler, runtime, Cache()};
    FakeUpscaler upscaler;
    // Declared last so that it is destroyed first: it holds pointers to the scene and the upscaler
    // above.
    std::unique_ptr<Vulkan::RenderTargets> targets;
};

TEST_F(ScaledPasses, ScenePassIsReducedOnlyWhenEveryTargetFits) {
    // The defaults describe a pass that fits; a refused case changes just one of them, so a
    // failure points to a single condition.
    struct Case {
        const char* name;
        u8 samples = 1;
        bool scaling = true;
        bool sample_target_2 = false;
        u64 half = 0;
        u64 ineligible = 0;
        bool reduced = false;
    };
    const Case cases[] = {
        {.name = "five eligible targets", .reduced = true},
        {.name = "multisampled pipeline", .samples = 2},
        {.name = "no raster scaling", .scaling = false},
        {.name = "a target sampled by the draw", .sample_target_2 = true},
        {.name = "proxy sizes differ", .half = ColorAddress(3)},
        {.name = "an ineligible colour target", .ineligible = ColorAddress(4)},
    };
    for (const Case& c : cases) {
        Reset();
        // A case that lists nothing puts 0 in the sets, which matches no target.
        scene.half = {c.half};
        scene.ineligible = {c.ineligible};
        upscaler.scaling = c.scaling;
        ScenePass(5);
        // 0x1F selects the five colour targets set above; the depth target comes from the
        // registers.
        const Vulkan::RenderState state = Pass(KeyFor(0x1F, c.samples), [&] {
            // Colour target 2 is now both drawn to and sampled, which must keep the pass on the
            // guest images.
            if (c.sample_target_2) SlotImage(2).binding |= Vulkan::ImageBinding::Sampled;
        });
        // The latch is set by refused passes too: it says that the scene was met, not that it was
        // reduced.
        EXPECT_TRUE(targets->scene_pass_seen) << c.name;
        if (c.reduced) {
            EXPECT_EQ(state.width, 1280) << c.name;
            EXPECT_EQ(state.height, 720) << c.name;
            EXPECT_NEAR(targets->raster_scale[0], 1280.0f / 1920.0f, 1e-5) << c.name;
            EXPECT_NEAR(targets->raster_scale[1], 720.0f / 1080.0f, 1e-5) << c.name;
            // Width in the low half and height in the high half: 1280 | 720 << 16 is 0x02D00500.
            // Zero means not reduced.
            EXPECT_EQ(targets->reduced_extent, 1280u | (720u << 16)) << c.name;
            for (u32 i = 0; i < 5; ++i) {
                EXPECT_EQ(state.color_attachments[i].image_view,
                          FakeView(0x7000 + targets->Slot(i).image))
                    << c.name << " " << i;
            }
            const u32 depth = targets->Slot(Vulkan::RenderTargets::DepthSlot).image;
            EXPECT_EQ(state.depth_view, FakeView(0x7000 + depth)) << c.name;
            // The guest images are not drawn: no transition was asked for.
            EXPECT_FALSE(targets->pending_target_barriers) << c.name;
        } else {
            EXPECT_EQ(state.width, Size) << c.name;
            EXPECT_EQ(state.height, Size) << c.name;
            EXPECT_EQ(targets->raster_scale, (std::array<f32, 2>{1.0f, 1.0f})) << c.name;
            EXPECT_EQ(targets->reduced_extent, 0u) << c.name;
            EXPECT_NE(state.color_attachments[0].image_view,
                      FakeView(0x7000 + targets->Slot(0).image))
                << c.name;
        }
        // Feedback is reported for the sampled target alone, not for the other reasons to refuse.
        EXPECT_EQ(targets->target_feedback, c.sample_target_2) << c.name;
    }
}

TEST_F(ScaledPasses, LaterPassesOfTheFrameCountAsScenePasses) {
    // This pass has the scene depth target and sets the latch which the passes below depend on.
    ScenePass(5);
    Pass(KeyFor(0x1F));
    ASSERT_TRUE(targets->scene_pass_seen);
    // One colour target, no depth: reduced because the frame saw its scene.
    regs.SetDefaults();
    SetColorTarget(regs, 0, ColorAddress(5), Size, Size);
    Vulkan::RenderState state = Pass(KeyFor(0x1));
    EXPECT_EQ(state.width, 1280);
    EXPECT_EQ(targets->reduced_extent, 1280u | (720u << 16));
    // A half-size proxy is the render area of a pass that only has it.
    scene.half = {ColorAddress(5)};
    state = Pass(KeyFor(0x1));
    EXPECT_EQ(state.width, 640);
    EXPECT_EQ(state.height, 360);
    // The scale still comes from the raster size, 1280 / 1920, although the render area has shrunk
    // to 640x360.
    EXPECT_NEAR(targets->raster_scale[0], 1280.0f / 1920.0f, 1e-5);
    // A new frame without a scene pass draws at guest size.
    Reset();
    // The registers still name the same colour target, so the cleared latch is the only thing that
    // explains the change to 64x64.
    state = Pass(KeyFor(0x1));
    EXPECT_FALSE(targets->scene_pass_seen);
    EXPECT_EQ(state.width, Size);
    EXPECT_EQ(targets->reduced_extent, 0u);
}

TEST_F(ScaledPasses, AllSlotsSwitchExaminesStaleSlots) {
    constexpr u64 AllSlotsBit = u64{1} << 47;
    // Eight targets, the eighth ineligible, leave their slots behind.
    scene.ineligible = {ColorAddress(7)};
    for (const bool all_slots : {false, true}) {
        Reset();
        // Eight targets are drawn once to fill eight slots; the next pass uses five and leaves
        // slots 5 to 7 stale, the ineligible slot 7 among them.
        ScenePass(8);
        Pass(KeyFor(0xFF));
        if (all_slots) ZarnRuntime::DisabledOptimizations().fetch_or(AllSlotsBit);
        Pass(KeyFor(0x1F));
        // The switch is shared by the process, so it is cleared before the check and can't leak
        // into other tests.
        ZarnRuntime::DisabledOptimizations().fetch_and(~AllSlotsBit);
        // By default only the slots in use count and the pass is reduced. With the switch on,
        // stale slot 7 is examined too and refuses it.
        EXPECT_EQ(targets->reduced_extent != 0, !all_slots) << all_slots;
    }
}

TEST_F(ScaledPasses, RedirectedUserInterfacePassScalesToItsTarget) {
    upscaler.Enable();
    // Scene scaling is off, so a changed size can only come from the redirection.
    upscaler.scaling = false;
    struct Case {
        const char* name;
        u32 target_width;
        u32 target_height;
        bool output;
        f32 viewport_half;
        std::array<f32, 2> scale;
    };
    const Case cases[] = {
        {"full-screen viewport onto the output", 3840, 2160, true, 960.0f, {2.0f, 2.0f}},
        {"guest-size target onto a display image", 128, 128, false, 32.0f, {2.0f, 2.0f}},
    };
    for (const Case& c : cases) {
        Reset();
        regs.SetDefaults();
        SetColorTarget(regs, 0, ColorAddress(0), Size, Size);
        // These are half extents: 960 and 540 describe a 1920x1080 viewport, 32 and 18 one of
        // 64x36.
        regs[0xA10F] = std::bit_cast<u32>(c.viewport_half);
        regs[0xA111] = std::bit_cast<u32>(c.viewport_half * 1080.0f / 1920.0f);
        regs[0xA206] = 0x3F;
        upscaler.color = Vulkan::TemporalUpscaler::Target{vk::ImageView{FakeView(0x9000)},
                                                          vk::ImageLayout::eGeneral, c.target_width,
                                                          c.target_height, c.output};
        const Vulkan::RenderState state = Pass(KeyFor(0x1));
        EXPECT_EQ(state.color_attachments[0].image_view, FakeView(0x9000)) << c.name;
        EXPECT_EQ(state.width, c.target_width) << c.name;
        EXPECT_EQ(state.height, c.target_height) << c.name;
        // The output case divides by the viewport size, 3840 / 1920 = 2. The display case divides
        // by the guest target, 128 / 64 = 2 on both axes; its 36-high viewport would have given
        // about 3.6 for y.
        EXPECT_NEAR(targets->raster_scale[0], c.scale[0], 1e-5) << c.name;
        EXPECT_NEAR(targets->raster_scale[1], c.scale[1], 1e-5) << c.name;
    }
}

} // namespace
} // namespace ScaledPassTest
