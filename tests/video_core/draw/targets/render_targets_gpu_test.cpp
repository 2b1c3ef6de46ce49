/*
 * Runs the render targets against a real Vulkan device: registers go in, and the images,
 * attachments and clears of the resulting RenderState are checked. Pass prepares the targets and
 * begins the state in one go; tests that need an image to look sampled or stored call the two
 * steps themselves and set its binding flags in between. EndDraw has to follow a draw before the
 * next one in the same test, as binding flags and the list of drawn images would otherwise carry
 * over. Some tests also record the pass, and one reads the pixels back.
 */
#include <bit>
#include <cstring>

#include <gtest/gtest.h>

#include "gpu/zarn/zarn_threads.h"
#include "render_targets_fixture.h"
#include "video_core/vulkan/instance.h"

namespace TargetTest {
namespace {

using Layout = vk::ImageLayout;

TEST_F(RenderTargetsTest, ColorTargetBecomesImageAndAttachment) {
    SetColorTarget(regs, 0, Base, 64, 32);
    const Vulkan::RenderState state = Pass(KeyFor(0x1));

    // An assertion that stops the test, because SlotImage below looks the image up by this id.
    ASSERT_NE(targets.Slot(0).image, NullImageId);
    const VideoCore::Image& image = SlotImage(0);
    EXPECT_EQ(image.info.pixel_format, vk::Format::eR8G8B8A8Unorm);
    EXPECT_EQ(image.info.size.width, 64u);
    EXPECT_EQ(image.info.size.height, 32u);
    EXPECT_NE(image.binding & Vulkan::ImageBinding::RenderTarget, 0u);
    EXPECT_NE(image.usage & 0x4, 0u);
    // The list names each image the draw touched, and EndDraw uses it to find the binding flags to
    // clear.
    EXPECT_EQ(draw_images, std::vector<u32>{targets.Slot(0).image});
    // No depth registers were programmed, so the depth slot stays empty.
    EXPECT_EQ(targets.Slot(Vulkan::RenderTargets::DepthSlot).image, NullImageId);

    EXPECT_EQ(state.num_color_attachments, 1);
    EXPECT_NE(state.color_attachments[0].image_view, VK_NULL_HANDLE);
    EXPECT_EQ(state.color_attachments[0].image_layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    EXPECT_EQ(state.color_attachments[0].clear, 0u);
    EXPECT_EQ(state.width, 64);
    EXPECT_EQ(state.height, 32);
    EXPECT_EQ(state.layers, 1);
    EXPECT_EQ(state.depth_view, VK_NULL_HANDLE);
    // The barriers are only queued at this point. Whoever records the pass must flush them before
    // rendering begins.
    EXPECT_TRUE(targets.pending_target_barriers);
    EXPECT_FALSE(targets.target_feedback);
}

TEST_F(RenderTargetsTest, MaskedAndDisabledSlots) {
    // Targets 0 and 2 written; CB1 programmed but outside the mask.
    SetColorTarget(regs, 0, Base, 64, 64);
    // SetColorTarget also enables slot 1 in the target mask register, so it is the key's mask 0x5
    // (bits 0 and 2) that leaves it out.
    SetColorTarget(regs, 1, Base + 0x10000, 64, 64);
    SetColorTarget(regs, 2, Base + 0x20000, 32, 32);
    Vulkan::RenderState state = Pass(KeyFor(0x5));
    EXPECT_EQ(targets.Slot(1).image, NullImageId);
    // The count runs up to the highest written slot, so slot 1 stays in the array as a hole.
    EXPECT_EQ(state.num_color_attachments, 3);
    const Vulkan::RenderState::Attachment empty{};
    // The hole must match an empty attachment byte for byte, with nothing left in it from the
    // programmed registers.
    EXPECT_EQ(std::memcmp(&state.color_attachments[1], &empty, sizeof(empty)), 0);
    EXPECT_NE(state.color_attachments[2].image_view, VK_NULL_HANDLE);
    // The smallest target bounds the render area.
    EXPECT_EQ(state.width, 32);
    EXPECT_EQ(state.height, 32);
    EndDraw();

    // Colour control mode 0 unbinds every slot.
    regs[0xA202] = 0;
    // The key still asks for slots 0 and 2; the register alone unbinds them.
    state = Pass(KeyFor(0x5));
    EXPECT_EQ(targets.Slot(0).image, NullImageId);
    EXPECT_EQ(targets.Slot(2).image, NullImageId);
    EXPECT_EQ(state.color_attachments[0].image_view, VK_NULL_HANDLE);
    // Nothing attached: the device's largest area, one layer.
    const auto& limits = instance.GetProperties().limits;
    EXPECT_EQ(state.width, static_cast<u16>(limits.maxFramebufferWidth));
    EXPECT_EQ(state.height, static_cast<u16>(limits.maxFramebufferHeight));
    EXPECT_EQ(state.layers, 1);
}

TEST_F(RenderTargetsTest, FastClearAppliesOnceToItsSlice) {
    // Four slices; the pass draws into slice 3.
    SetColorTarget(regs, 0, Base, 64, 64, 4, 3);
    const u32 base = CbColor0Base;
    // The register holds the address divided by 256, while pending_meta_clears is keyed by the
    // full address.
    regs[base + 7] = static_cast<u32>((Base + 0x100000) >> 8); // CMASK
    regs[base + 11] = 0xFF0000FF;                              // red and alpha
    // One bit per slice: slice 3 is 1 << 3, or 8.
    targets.pending_meta_clears[Base + 0x100000] = 1u << 3;

    Vulkan::RenderState state = Pass(KeyFor(0x1));
    EXPECT_EQ(state.color_attachments[0].clear, 1u);
    EXPECT_EQ(state.color_attachments[0].clear_value.color.float32[0], 1.0f);
    EXPECT_EQ(state.color_attachments[0].clear_value.color.float32[1], 0.0f);
    EXPECT_EQ(state.color_attachments[0].clear_value.color.float32[3], 1.0f);
    // Taking the clear removes the slice's bit but keeps the entry, now zero, as at() would throw
    // without it.
    EXPECT_EQ(targets.pending_meta_clears.at(Base + 0x100000), 0u);
    EndDraw();
    // The second pass on slice 3 loads.
    state = Pass(KeyFor(0x1));
    EXPECT_EQ(state.color_attachments[0].clear, 0u);
    EndDraw();

    // A clear of slice 3 is not taken by a pass on slice 0.
    SetColorTarget(regs, 0, Base, 64, 64, 4, 0);
    // Requests the clear again, since the first pass used it up.
    targets.pending_meta_clears[Base + 0x100000] = 1u << 3;
    state = Pass(KeyFor(0x1));
    EXPECT_EQ(state.color_attachments[0].clear, 0u);
    // The bit is still there for a later pass that does draw into slice 3.
    EXPECT_EQ(targets.pending_meta_clears.at(Base + 0x100000), 1u << 3);
}

TEST_F(RenderTargetsTest, FastClearColourReachesTheImage) {
    SetColorTarget(regs, 0, Base, 16, 16);
    regs[CbColor0Base + 7] = static_cast<u32>((Base + 0x100000) >> 8);
    regs[CbColor0Base + 11] = 0x80FF4020; // R 0x20, G 0x40, B 0xFF, A 0x80
    targets.pending_meta_clears[Base + 0x100000] = 1;
    const Vulkan::RenderState state = Pass(KeyFor(0x1));
    ASSERT_EQ(state.color_attachments[0].clear, 1u);
    // Must come before rendering begins, so that the image is in its attachment layout by then.
    runtime.FlushBarriers();
    // No draw is recorded: the attachment's clear alone has to write the colour.
    scheduler.BeginRendering(state);
    scheduler.EndRendering();
    const std::vector<u8> pixels = Contents(targets.Slot(0).image);
    // Four bytes per pixel, 1024 in all. The size is asserted first because the loop indexes up to
    // the last byte.
    ASSERT_EQ(pixels.size(), 16u * 16u * 4u);
    for (u32 i = 0; i < 16 * 16; ++i) {
        // Each byte has to survive the way through float and back: 0x20 becomes 32/255 and is
        // stored as 0x20 again.
        ASSERT_EQ(pixels[4 * i + 0], 0x20) << i;
        ASSERT_EQ(pixels[4 * i + 1], 0x40) << i;
        ASSERT_EQ(pixels[4 * i + 2], 0xFF) << i;
        ASSERT_EQ(pixels[4 * i + 3], 0x80) << i;
    }
}

TEST_F(RenderTargetsTest, DepthTargetClearAndLayout) {
    SetDepthTarget(regs, Base + 0x200000, 64, 64);
    regs[0xA000] = 1;                         // DEPTH_CLEAR_ENABLE
    // The register carries the float's bit pattern, not a converted integer.
    regs[0xA00B] = std::bit_cast<u32>(0.25f); // DB_DEPTH_CLEAR
    // An empty colour mask gives a depth-only pass.
    Vulkan::RenderState state = Pass(KeyFor(0));
    ASSERT_NE(targets.Slot(Vulkan::RenderTargets::DepthSlot).image, NullImageId);
    const VideoCore::Image& image = SlotImage(Vulkan::RenderTargets::DepthSlot);
    EXPECT_EQ(image.info.pixel_format, vk::Format::eD32Sfloat);
    EXPECT_NE(image.usage & 0x8, 0u);
    EXPECT_EQ(state.num_color_attachments, 0);
    EXPECT_NE(state.depth_view, VK_NULL_HANDLE);
    EXPECT_EQ(state.depth_layout, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL);
    EXPECT_EQ(state.has_depth, 1);
    EXPECT_EQ(state.depth_clear, 1);
    EXPECT_EQ(state.depth_clear_value.depthStencil.depth, 0.25f);
    EXPECT_EQ(state.has_stencil, 0);
    EXPECT_EQ(state.width, 64);
    EXPECT_EQ(state.height, 64);
    EndDraw();

    // Without write the read-only layout; without the clear bit it loads.
    regs[0xA000] = 0;
    // Same as SetDepthTarget but without 0x4, the write bit.
    regs[0xA200] = 0x2 | 1u << 4;
    state = Pass(KeyFor(0));
    EXPECT_EQ(state.depth_layout, VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_OPTIMAL);
    EXPECT_EQ(state.depth_clear, 0);
    // The register still holds 0.25, but a pass that does not clear must not carry it in its
    // state.
    EXPECT_EQ(state.depth_clear_value.depthStencil.depth, 0.0f);
}

TEST_F(RenderTargetsTest, SampledTargetIsAFeedbackLoop) {
    SetColorTarget(regs, 0, Base, 64, 64);
    // Called apart from BeginRendering because the slot's image is only known after this step, and
    // its flags must be set before the next.
    targets.PrepareRenderState(KeyFor(0x1), regs, extents, draw_images);
    // Binding found the target among the draw's textures.
    SlotImage(0).binding |= Vulkan::ImageBinding::Sampled;
    const Vulkan::RenderState state = targets.BeginRendering(KeyFor(0x1), regs, draw_images);
    EXPECT_TRUE(targets.target_feedback);
    // The layout depends on the device: the feedback loop layout where the extension is supported,
    // the general one otherwise.
    const bool loop = instance.SupportsAttachmentFeedbackLoop();
    EXPECT_EQ(state.color_attachments[0].image_layout,
              loop ? VK_IMAGE_LAYOUT_ATTACHMENT_FEEDBACK_LOOP_OPTIMAL_EXT
                   : VK_IMAGE_LAYOUT_GENERAL);
    // Never remembered for reuse.
    EXPECT_FALSE(targets.Memo().valid);
    // Also clears the Sampled flag, so the next part starts from a clean binding.
    EndDraw();

    // Also bound as a storage image: reported, drawn in the general layout.
    targets.PrepareRenderState(KeyFor(0x1), regs, extents, draw_images);
    SlotImage(0).binding |= Vulkan::ImageBinding::Sampled | Vulkan::ImageBinding::Storage;
    const Vulkan::RenderState storage = targets.BeginRendering(KeyFor(0x1), regs, draw_images);
    // Storage use rules out the feedback loop layout, so this holds whether or not the device
    // supports it.
    EXPECT_EQ(storage.color_attachments[0].image_layout, VK_IMAGE_LAYOUT_GENERAL);
    EXPECT_TRUE(targets.target_feedback);
}

// The texture cache's mip-fix trace on, which the targets follow.
struct MipFixTracedTargets : RenderTargetsTest {
    // Static because the options are needed for the base class, before this object's own part
    // exists.
    static VideoCore::TextureCacheOptions Traced() {
        VideoCore::TextureCacheOptions options;
        options.trace.mip_fix = true;
        return options;
    }
    MipFixTracedTargets() : RenderTargetsTest(Traced()) {}
};

// Two draws into a target they also sample: the trace lines they print.
std::size_t SampledTargetTraceLines(RenderTargetsTest& test) {
    SetColorTarget(test.regs, 0, Base, 64, 64);
    // Capture starts before the first draw, since a line printed earlier would be missed in the
    // count.
    testing::internal::CaptureStdout();
    for (int draw = 0; draw < 2; ++draw) {
        test.targets.PrepareRenderState(KeyFor(0x1), test.regs, test.extents, test.draw_images);
        // Set anew for each draw, as EndDraw clears the flag.
        test.SlotImage(0).binding |= Vulkan::ImageBinding::Sampled;
        test.targets.BeginRendering(KeyFor(0x1), test.regs, test.draw_images);
        test.EndDraw();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    std::size_t lines = 0;
    // Searches on from one past the last match, so each line is found once and the loop ends at
    // npos.
    for (std::size_t at = out.find("MIP_FIX trace: render target also sampled");
         at != std::string::npos;
         at = out.find("MIP_FIX trace: render target also sampled", at + 1))
        ++lines;
    return lines;
}

TEST_F(RenderTargetsTest, SampledTargetIsNotTracedWithoutTheMipFixTrace) {
    EXPECT_EQ(SampledTargetTraceLines(*this), 0u);
}

TEST_F(MipFixTracedTargets, SampledTargetIsTracedOnceForTheSameImageAndMips) {
    // Two draws but one line: the second has the same image and mips, so it is not reported again.
    EXPECT_EQ(SampledTargetTraceLines(*this), 1u);
}

TEST_F(RenderTargetsTest, TargetLookupsAreMemoised) {
    SetColorTarget(regs, 0, Base, 64, 64);
    Pass(KeyFor(0x1));
    // The id is the measure here: later passes with the same registers must find this image and
    // not make another.
    const u32 first = targets.Slot(0).image;
    EndDraw();
    Pass(KeyFor(0x1));
    EXPECT_EQ(targets.Slot(0).image, first);
    EndDraw();
    // With the memo off every lookup goes to the cache, with the same result.
    auto& mask = ZarnRuntime::DisabledOptimizations();
    // The mask is shared by the whole process, so it is saved here and put back at the end; bit 10
    // turns the lookup memo off.
    const u64 saved = mask.load();
    mask = saved | (1ull << 10);
    Pass(KeyFor(0x1));
    EXPECT_EQ(targets.Slot(0).image, first);
    // Reached even when the check above fails, because EXPECT lets the test go on.
    mask = saved;
}

struct HostileCase {
    const char* name;
    // This and the fields below, except the address, are raw register values. For 64 x 64 the
    // pitch is 64 / 8 - 1 = 7 and the slice 64 * 64 / 64 - 1 = 63.
    u32 pitch;
    u32 slice;
    u32 info;
    u32 attrib;
    u64 address;
    u32 view;
};

TEST_F(RenderTargetsTest, HostileTargetRegistersDoNotStop) {
    // Each row departs from a working 64 x 64 target in one respect, so a failure points to a
    // single cause. The address 0xFFFFFFFF00 is the highest the register can hold, with all 32
    // bits set after the shift by 8.
    const std::array<HostileCase, 6> cases{{
        {"unknown tile mode", 7, 63, 10u << 2, 27, Base, 0},
        {"format without host format", 7, 63, 8u << 2 | 7u << 8, 8, Base, 0},
        {"unknown data format", 7, 63, 31u << 2, 8, Base, 0},
        {"unmapped address", 7, 63, 10u << 2, 8, 0x7F00000000ull, 0},
        {"top of the address space", 7, 63, 10u << 2, 8, 0xFFFFFFFF00ull, 0},
        {"slice start past the maximum", 7, 63, 10u << 2, 8, Base, 0x7FF},
    }};
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each row from the defaults, so nothing from the row before leaks in.
        regs.SetDefaults();
        // Sets the address and the enable bits; the writes after it replace the rest with the
        // row's values.
        SetColorTarget(regs, 0, c.address, 64, 64);
        regs[CbColor0Base + 1] = c.pitch;
        regs[CbColor0Base + 2] = c.slice;
        regs[CbColor0Base + 4] = c.info;
        regs[CbColor0Base + 5] = c.attrib;
        regs[CbColor0Base + 3] = c.view;
        // Depth with an unknown Z format beside it.
        SetDepthTarget(regs, Base + 0x200000, 64, 64);
        regs[0xA010] = 2u | 5u << 20;
        const Vulkan::RenderState state = Pass(KeyFor(0x1));
        // The count comes from the key's mask, so it is 1 even when the target cannot become an
        // image.
        EXPECT_EQ(state.num_color_attachments, 1);
        // Vulkan needs at least one layer to begin rendering, also for a slice start past the
        // maximum.
        EXPECT_GE(state.layers, 1);
        runtime.FlushBarriers();
        // Recording the pass shows that the state is usable, not only that building it returned.
        scheduler.BeginRendering(state);
        scheduler.EndRendering();
        scheduler.Finish();
        EndDraw();
    }
}

} // namespace
} // namespace TargetTest
