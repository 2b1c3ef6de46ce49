#include <bit>
#include <memory>

#include <gtest/gtest.h>

#include "../../vulkan/vk_test_device.h"
#include "render_targets_fixture.h"
#include "video_core/vulkan/instance.h"

namespace TargetTest {
namespace {

constexpr u32 VportXscale = 0xA10F;
constexpr u32 VteCntl = 0xA206;
constexpr u32 ClipCntl = 0xA204;

void Viewport(AmdGpu::Regs& regs, u32 i, f32 xscale, f32 xoffset, f32 yscale, f32 yoffset,
              f32 zscale = 1.0f, f32 zoffset = 0.0f) {
    const f32 values[6] = {xscale, xoffset, yscale, yoffset, zscale, zoffset};
    for (u32 f = 0; f < 6; ++f) {
        regs[VportXscale + 6 * i + f] = std::bit_cast<u32>(values[f]);
    }
}

// Screen, window and generic scissors all open to (0, 0)-(1920, 1080);
// clipping on, OpenGL clip space (the reset state has neither).
void OpenScissors(AmdGpu::Regs& regs) {
    regs[ClipCntl] = 0;
    const u32 br = 1920u | 1080u << 16;
    regs[0xA00C] = 0;
    regs[0xA00D] = br;
    regs[0xA081] = 0;
    regs[0xA082] = br;
    regs[0xA090] = 0;
    regs[0xA091] = br;
}

struct DynamicRegistersTest : RenderTargetsTest {
    const Vulkan::DynamicState::Values& Values() { return scheduler.GetDynamicState().Current(); }
};

struct ViewportCase {
    const char* name;
    std::array<f32, 2> scale;
    vk::Viewport viewport;
    vk::Rect2D scissor;
};

TEST_F(DynamicRegistersTest, ViewportsAndScissorsFollowTheRegisters) {
    const std::array<ViewportCase, 2> cases{{
        {"guest size", {1.0f, 1.0f}, {0, 1080, 1920, -1080, 0, 1}, {{0, 0}, {1920, 1080}}},
        {"half raster", {0.5f, 0.5f}, {0, 540, 960, -540, 0, 1}, {{0, 0}, {960, 540}}},
    }};
    for (const ViewportCase& c : cases) {
        SCOPED_TRACE(c.name);
        regs.SetDefaults();
        OpenScissors(regs);
        Viewport(regs, 0, 960, 960, -540, 540, 0.5f, 0.5f);
        regs[VteCntl] = 0x3F;
        targets.raster_scale = c.scale;
        targets.UpdateViewportScissorState(regs);
        ASSERT_EQ(Values().num_viewports, 1u);
        EXPECT_EQ(Values().viewports[0], c.viewport);
        ASSERT_EQ(Values().num_scissors, 1u);
        EXPECT_EQ(Values().scissors[0], c.scissor);
    }
}

TEST_F(DynamicRegistersTest, ViewportEdgeCases) {
    OpenScissors(regs);
    // Only set 1 in use: one viewport, from set 1.
    Viewport(regs, 1, 100, 100, 50, 50);
    regs[VteCntl] = 0xF;
    targets.UpdateViewportScissorState(regs);
    ASSERT_EQ(Values().num_viewports, 1u);
    EXPECT_EQ(Values().viewports[0].width, 200.0f);
    EXPECT_EQ(Values().num_scissors, 1u);

    // No set in use: the viewport that draws nothing.
    Viewport(regs, 1, 0, 0, 0, 0);
    targets.UpdateViewportScissorState(regs);
    ASSERT_EQ(Values().num_viewports, 1u);
    EXPECT_EQ(Values().viewports[0], (vk::Viewport{-1, -1, 1, 1, 0, 1}));
    EXPECT_EQ(Values().scissors[0], (vk::Rect2D{{0, 0}, {1, 1}}));

    // Depth range, with and without the DirectX clip space.
    Viewport(regs, 0, 960, 960, 540, 540, 0.5f, 0.5f);
    regs[VteCntl] = 0x3F;
    targets.UpdateViewportScissorState(regs);
    EXPECT_EQ(Values().viewports[0].minDepth, 0.0f);
    EXPECT_EQ(Values().viewports[0].maxDepth, 1.0f);
    regs[ClipCntl] = 1u << 19;
    targets.UpdateViewportScissorState(regs);
    EXPECT_EQ(Values().viewports[0].minDepth, 0.5f);
    EXPECT_EQ(Values().viewports[0].maxDepth, 1.0f);

    // Clipping off: the whole target, bounded by the device.
    regs[ClipCntl] = 1u << 16;
    targets.UpdateViewportScissorState(regs);
    const auto& dims = instance.GetProperties().limits.maxViewportDimensions;
    EXPECT_EQ(Values().viewports[0].width, static_cast<f32>(std::min<u32>(dims[0], 16384)));
    EXPECT_EQ(Values().viewports[0].x, 0.0f);

    // A scissor whose bottom-right lies left of its top-left.
    regs[0xA091] = 100u | 1080u << 16;
    regs[0xA090] = 500u;
    targets.UpdateViewportScissorState(regs);
    EXPECT_EQ(Values().scissors[0].extent.width, 0u);

    // Depth beyond [0, 1] without the unrestricted range: both ends clamp.
    regs[0xA091] = 1920u | 1080u << 16;
    regs[0xA090] = 0;
    regs[ClipCntl] = 1u << 19;
    Viewport(regs, 0, 960, 960, 540, 540, 0.5f, 2.0f);
    targets.UpdateViewportScissorState(regs);
    if (!instance.SupportsDepthRangeUnrestricted()) {
        EXPECT_EQ(Values().viewports[0].minDepth, 1.0f);
        EXPECT_EQ(Values().viewports[0].maxDepth, 1.0f);
    }

    // Every top-left corner negative (window offset -16, -16): the scissor
    // starts at 0 and keeps its bottom-right.
    regs[0xA080] = 0xFFF0FFF0u;
    regs[0xA00C] = 0xFFF0FFF0u;
    targets.UpdateViewportScissorState(regs);
    EXPECT_EQ(Values().scissors[0], (vk::Rect2D{{0, 0}, {1904, 1064}}));
    regs[0xA080] = 0;
    regs[0xA00C] = 0;

    // Hostile scales: non-finite or negative widths leave the set out.
    regs[ClipCntl] = 0;
    Viewport(regs, 0, std::bit_cast<f32>(0x7FC00000u), 0, 1, 0);
    Viewport(regs, 2, -4, 0, 1, 0);
    targets.UpdateViewportScissorState(regs);
    EXPECT_EQ(Values().viewports[0], (vk::Viewport{-1, -1, 1, 1, 0, 1}));
}

TEST_F(DynamicRegistersTest, DepthAndStencil) {
    // A depth buffer with test and write, a stencil buffer with the test.
    SetDepthTarget(regs, Base + 0x200000, 64, 64);
    regs[0xA011] = 1;
    regs[0xA013] = static_cast<u32>((Base + 0x300000) >> 8);
    regs[0xA200] |= 1u | 2u << 8; // stencil enable, front func EQUAL
    regs[0xA10B] = 4u << 4;       // front pass: replace with the op value
    regs[0xA10C] = 0x10 | 0xFFu << 8 | 0xFFu << 16 | 0x20u << 24;
    targets.UpdateDepthStencilState(regs);
    const auto& v = Values();
    EXPECT_TRUE(v.depth_test_enable);
    EXPECT_TRUE(v.depth_write_enable);
    EXPECT_EQ(v.depth_compare_op, vk::CompareOp::eLess);
    EXPECT_TRUE(v.stencil_test_enable);
    EXPECT_EQ(v.stencil_front.pass_op, vk::StencilOp::eReplace);
    EXPECT_EQ(v.stencil_front.compare_op, vk::CompareOp::eEqual);
    // Replace with the op value wins over the test value.
    EXPECT_EQ(v.stencil_front.reference, 0x20u);
    // Back face off: the back follows the front.
    EXPECT_EQ(v.stencil_back, v.stencil_front);
    EXPECT_EQ(v.stencil_front.write_mask, 0xFFu);

    // Clearing passes neither write depth nor stencil.
    regs[0xA000] = 0x3;
    targets.UpdateDepthStencilState(regs);
    EXPECT_FALSE(v.depth_write_enable);
    EXPECT_EQ(v.stencil_front.write_mask, 0u);
    EXPECT_EQ(v.stencil_back.write_mask, 0u);

    // Polygon offset from the front registers, the slope in sixteenths.
    regs[0xA205] = 1u << 11;
    regs[0xA2E0] = std::bit_cast<u32>(32.0f);
    regs[0xA2E1] = std::bit_cast<u32>(3.0f);
    targets.UpdateDepthStencilState(regs);
    EXPECT_TRUE(v.depth_bias_enable);
    EXPECT_EQ(v.depth_bias_constant, 3.0f);
    EXPECT_EQ(v.depth_bias_slope, 2.0f);
}

TEST_F(DynamicRegistersTest, PrimitiveAndRasterState) {
    regs[0xC242] = 4;            // triangle list
    regs[0xA205] = 2u | 1u << 2; // cull back, clockwise front
    regs[0xA204] = 1u << 22;     // rasterization kill
    regs[0xA282] = 8;            // one pixel
    targets.UpdatePrimitiveState(false, regs);
    targets.UpdateRasterizationState(regs);
    const auto& v = Values();
    EXPECT_EQ(v.cull_mode, vk::CullModeFlags{vk::CullModeFlagBits::eBack});
    EXPECT_EQ(v.front_face, vk::FrontFace::eClockwise);
    EXPECT_TRUE(v.rasterizer_discard_enable);
    EXPECT_EQ(v.line_width, 1.0f);
    // Rectangles are never culled; restart is off for a list.
    regs[0xC242] = 17;
    regs[0xA2A5] = 1;
    targets.UpdatePrimitiveState(true, regs);
    EXPECT_EQ(v.cull_mode, vk::CullModeFlags{vk::CullModeFlagBits::eNone});
    regs[0xC242] = 6; // triangle strip
    regs[0xA103] = 0xFFFF;
    targets.UpdatePrimitiveState(true, regs);
    EXPECT_TRUE(v.primitive_restart_enable);
    // An index other than all ones draws without restart.
    regs[0xA103] = 7;
    targets.UpdatePrimitiveState(true, regs);
    EXPECT_FALSE(v.primitive_restart_enable);
    // A hostile line width stays inside the device's range.
    regs[0xA282] = 0xFFFFFFFF;
    targets.UpdateRasterizationState(regs);
    const auto& range = instance.GetProperties().limits.lineWidthRange;
    EXPECT_LE(v.line_width, instance.GetFeatures().wideLines ? range[1] : 1.0f);
}

TEST_F(DynamicRegistersTest, CommittedCommandsRunOnTheDevice) {
    // Every entry dirty and every kind of value set: the commit records
    // them into the scheduler's command buffer, which must submit cleanly
    // (the validation run checks the values).
    SetDepthTarget(regs, Base + 0x200000, 64, 64);
    OpenScissors(regs);
    Viewport(regs, 0, 960, 960, -540, 540);
    regs[VteCntl] = 0xF;
    regs[0xA105] = std::bit_cast<u32>(0.5f);
    regs[0xC242] = 4;
    targets.target_feedback = true;
    scheduler.GetDynamicState().SetAllDirty();
    targets.UpdateDynamicState(KeyFor(0x1), false, regs);
    EXPECT_FALSE(scheduler.GetDynamicState().IsDirty(Vulkan::DynamicState::Entry::Viewports));
    EXPECT_EQ(Values().blend_constants[0], 0.5f);
    scheduler.Finish();
    // A second draw with the same registers changes nothing.
    targets.UpdateDynamicState(KeyFor(0x1), false, regs);
    EXPECT_FALSE(scheduler.GetDynamicState().IsDirty(Vulkan::DynamicState::Entry::CullMode));
    scheduler.Finish();
}

// Draws that repeat their state skip the updaters: whatever one input of
// theirs changes must still reach the state, and so must a value set behind
// their back.
TEST_F(DynamicRegistersTest, ARepeatedDrawFollowsEachInputThatChanges) {
    using State = Vulkan::DynamicState::Values;
    struct Case {
        const char* name;
        void (*change)(AmdGpu::Regs&, Vulkan::RenderTargets&, Vulkan::GraphicsPipelineKey&,
                       Vulkan::DynamicState&);
        bool (*changed)(const State&);
        // A value set behind the draws' back is put back, so it is seen
        // only afterwards.
        bool unchanged_before = true;
    };
    const std::array<Case, 9> cases{{
        {"viewport offset",
         [](AmdGpu::Regs& r, auto&, auto&, auto&) { r[0xA110] = std::bit_cast<u32>(100.0f); },
         [](const State& v) { return v.viewports[0].x == 100.0f - 960.0f; }},
        {"last viewport set",
         [](AmdGpu::Regs& r, auto&, auto&, auto&) { Viewport(r, 15, 8, 8, 8, 8); },
         [](const State& v) { return v.num_viewports == 2; }},
        {"screen scissor",
         [](AmdGpu::Regs& r, auto&, auto&, auto&) { r[0xA00D] = 64u | 64u << 16; },
         [](const State& v) {
             return v.scissors[0].extent == vk::Extent2D{64, 64};
         }},
        {"cull mode", [](AmdGpu::Regs& r, auto&, auto&, auto&) { r[0xA205] = 1; },
         [](const State& v) { return v.cull_mode == vk::CullModeFlagBits::eFront; }},
        {"polygon offset",
         [](AmdGpu::Regs& r, auto&, auto&, auto&) { r[0xA2E1] = std::bit_cast<u32>(3.0f); },
         [](const State& v) { return v.depth_bias_constant == 3.0f; }},
        {"blend constant",
         [](AmdGpu::Regs& r, auto&, auto&, auto&) { r[0xA108] = std::bit_cast<u32>(0.25f); },
         [](const State& v) { return v.blend_constants[3] == 0.25f; }},
        {"raster scale",
         [](auto&, Vulkan::RenderTargets& t, auto&, auto&) {
             t.raster_scale = {0.5f, 0.5f};
         },
         [](const State& v) { return v.viewports[0].width == 960.0f; }},
        {"key write mask",
         [](auto&, auto&, Vulkan::GraphicsPipelineKey& k, auto&) { k.write_masks[0] = 0x3; },
         [](const State& v) { return v.color_write_masks[0] == vk::ColorComponentFlags{0x3}; }},
        {"set behind the draw's back",
         [](auto&, auto&, auto&, Vulkan::DynamicState& s) { s.SetLineWidth(4.0f); },
         [](const State& v) { return v.line_width == 1.0f; }, false},
    }};
    // Stamped as stage B stamps its register file: the stamp moves only
    // when a register DynamicRegsOfBlock names changed.
    const auto moved = [](const AmdGpu::Regs& before, const AmdGpu::Regs& after) {
        for (u32 block = 0; block < AmdGpu::NumRegBlocks; ++block) {
            const u32 dynamic = Vulkan::RenderTargets::DynamicRegsOfBlock(block);
            for (u32 i = 0; i < 32; ++i) {
                if (((dynamic >> i) & 1) != 0 && before[32 * block + i] != after[32 * block + i]) {
                    return true;
                }
            }
        }
        return false;
    };
    // Each case's fresh registers are a change of their own.
    u64 stamp = 0;
    for (const bool stamped : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(stamped ? "stamped" : "unstamped");
            stamp = stamped ? stamp + 1 : 0;
            regs.SetDefaults();
            OpenScissors(regs);
            Viewport(regs, 0, 960, 960, -540, 540);
            regs[VteCntl] = 0xF;
            regs[0xC242] = 4;
            regs[0xA205] = 1u << 11; // front polygon offset on
            regs[0xA282] = 8;
            targets.raster_scale = {1.0f, 1.0f};
            Vulkan::GraphicsPipelineKey key = KeyFor(0x1);
            Vulkan::DynamicState& state = scheduler.GetDynamicState();
            // The first draw changes entries, the second finds them equal and
            // the third repeats it.
            for (int draw = 0; draw < 3; ++draw) {
                targets.UpdateDynamicState(key, false, regs, stamp);
            }
            if (c.unchanged_before) {
                ASSERT_FALSE(c.changed(Values()));
            }
            const auto before = std::make_unique<AmdGpu::Regs>(regs);
            c.change(regs, targets, key, state);
            if (stamped && moved(*before, regs)) ++stamp;
            targets.UpdateDynamicState(key, false, regs, stamp);
            EXPECT_TRUE(c.changed(Values()));
            scheduler.Finish();
        }
}

TEST_F(DynamicRegistersTest, CommitStraightIntoACommandBuffer) {
    Vulkan::DynamicState state;
    const vk::Viewport viewport{0, 0, 64, 64, 0, 1};
    const vk::Rect2D scissor{{0, 0}, {64, 64}};
    state.SetViewports({&viewport, 1});
    state.SetScissors({&scissor, 1});
    state.SetStencilTestEnable(true);
    VkTest::RunOnce(instance, [&](vk::CommandBuffer cmd) { state.Commit(instance, cmd); });
    EXPECT_FALSE(state.IsDirty(Vulkan::DynamicState::Entry::Viewports));
    EXPECT_FALSE(state.IsDirty(Vulkan::DynamicState::Entry::StencilBackOps));
    // Without a command buffer the entries only count as sent.
    state.SetAllDirty();
    state.Commit(instance, vk::CommandBuffer{});
    EXPECT_FALSE(state.IsDirty(Vulkan::DynamicState::Entry::DepthCompareOp));
}

} // namespace
} // namespace TargetTest
