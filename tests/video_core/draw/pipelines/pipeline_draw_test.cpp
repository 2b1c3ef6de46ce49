// Graphics pipelines from guest registers through the real recompiler to
// pixels read back on the device: auxiliary tessellation for rectangle
// lists, MIN/MAX blends with scaled factors, the logic op, and the discard
// shader of a draw without pixel shader.
#include <cstring>

#include <gtest/gtest.h>

#include "key_test_support.h"
#include "pipeline_test_support.h"
#include "video_core/draw/pipelines/device_profile.h"
#include "video_core/draw/pipelines/graphics_pipeline.h"
#include "video_core/draw/pipelines/graphics_pipeline_state.h"
#include "vk_test_device.h"

namespace {

using PipelineTest::CacheDraw;
using PipelineTest::Target;

constexpr u32 Size = 64;
constexpr u32 BlendEnable = 1u << 30;

CacheDraw SyncDraw() {
    return CacheDraw{
        [](Vulkan::PipelineCacheOptions& o) { o.async_shaders = [] { return false; }; }};
}

// Draws `vertices` with the pipeline (and its squaring twin when there is
// one) over a target cleared to `clear`; the target's texels.
std::vector<u8> Draw(CacheDraw& draw, Vulkan::GraphicsPipeline& pipeline, u32 vertices,
                     const std::array<float, 4>& clear, const Shader::PushData& push = {}) {
    const u32 write_mask = draw.regs[0xA08E] & 0xF;
    Target target{draw.instance, vk::Format::eR8G8B8A8Unorm, Size, Size};
    VkTest::RunOnce(draw.instance, [&](vk::CommandBuffer cmd) {
        target.BeginRendering(cmd, clear);
        PipelineTest::SetDrawState(cmd, Size, Size, write_mask);
        for (const vk::Pipeline handle : {pipeline.Handle(), pipeline.SquaringPipeline()}) {
            if (!handle) {
                continue;
            }
            cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, handle);
            cmd.pushConstants(pipeline.GetLayout(), vk::ShaderStageFlagBits::eAllGraphics, 0,
                              sizeof(push), &push);
            cmd.draw(vertices, 1, 0, 0);
        }
        target.EndRendering(cmd);
    });
    return target.Read();
}

std::array<u8, 4> Texel(const std::vector<u8>& texels, u32 x, u32 y) {
    const u8* at = texels.data() + (y * Size + x) * 4;
    return {at[0], at[1], at[2], at[3]};
}

TEST(GraphicsPipelineDraws, RectangleAndQuadListsFillTheirSquare) {
    // Vertices 0 to 3 go round the middle square; a rectangle takes three of
    // them, the auxiliary stages add the fourth.
    for (const auto& [prim_type, vertices] : {std::pair{0x11u, 3u}, std::pair{0x13u, 4u}}) {
        CacheDraw draw = SyncDraw();
        draw.regs[0xC242] = prim_type;
        Vulkan::GraphicsPipeline* pipeline = draw.Lookup();
        ASSERT_NE(pipeline, nullptr) << prim_type;
        // Rectangles and quads come in window coordinates: the vertex stage
        // maps them through the push block's viewport, here onto clip space
        // unchanged.
        const float half =
            static_cast<float>(std::min(draw.cache->GetProfile().max_viewport_width >> 1, 8192u));
        const Shader::PushData push{
            .xoffset = half, .yoffset = half, .xscale = half, .yscale = half};
        const std::vector<u8> texels =
            Draw(draw, *pipeline, vertices, {0.0f, 0.0f, 0.0f, 0.0f}, push);
        const std::array<u8, 4> white{255, 255, 255, 255};
        const std::array<u8, 4> clear{0, 0, 0, 0};
        for (const auto& [x, y] :
             {std::pair{20u, 20u}, std::pair{44u, 20u}, std::pair{44u, 44u}, std::pair{20u, 44u}}) {
            EXPECT_EQ(Texel(texels, x, y), white) << prim_type << " at " << x << "," << y;
        }
        EXPECT_EQ(Texel(texels, 8, 8), clear) << prim_type;
        EXPECT_EQ(Texel(texels, 56, 56), clear) << prim_type;
    }
}

TEST(GraphicsPipelineDraws, UnormMinOfSourceAndDestinationColourIsSquared) {
    using namespace Vulkan::GuestBlend;
    CacheDraw draw = SyncDraw();
    draw.regs[0xA08E] = 0x7; // red, green and blue written
    draw.regs[0xA1E0] = BlendEnable | SrcColor | (Min << 5) | (DstColor << 8);
    Vulkan::GraphicsPipeline* pipeline = draw.Lookup();
    ASSERT_NE(pipeline, nullptr);
    ASSERT_TRUE(pipeline->SquaringPipeline());
    const std::vector<u8> texels = Draw(draw, *pipeline, 3, {0.5f, 0.5f, 0.5f, 0.5f});
    // min(1, 0.5) squared; alpha as cleared.
    const std::array<u8, 4> texel = Texel(texels, 40, 24);
    for (u32 c = 0; c < 3; ++c) {
        EXPECT_NEAR(texel[c], 64, 1) << c;
    }
    EXPECT_NEAR(texel[3], 128, 1);
    EXPECT_NEAR(Texel(texels, 60, 60)[0], 128, 1); // outside the triangle: untouched
}

TEST(GraphicsPipelineDraws, FloatTargetMinMaxHasNoEquivalent) {
    using namespace Vulkan::GuestBlend;
    CacheDraw draw = SyncDraw();
    draw.regs[0xA31C] = (14u << 2) | (7u << 8); // 32_32_32_32 Float
    draw.regs[0xA1E0] = BlendEnable | SrcColor | (Min << 5) | (DstColor << 8);
    KeyTest::LogCapture log;
    Vulkan::GraphicsPipeline* pipeline = draw.Lookup();
    const std::string text = log.Take();
    ASSERT_NE(pipeline, nullptr);
    EXPECT_FALSE(pipeline->SquaringPipeline());
    EXPECT_NE(text.find("Scaled MIN/MAX blend on attachment 0 has no Vulkan equivalent"),
              std::string::npos)
        << text;
}

TEST(GraphicsPipelineDraws, CopyLogicOpLeavesBlendingOn) {
    using namespace Vulkan::GuestBlend;
    struct Case {
        u32 rop3;
        u8 red; // of a white draw blended to keep the destination (0.5)
    };
    // With a logic op enabled Vulkan blends nothing: CLEAR gives 0; COPY
    // (0xCC) is no logic op at all, so the blend keeps the destination.
    for (const Case c : {Case{0xCC, 128}, Case{0x00, 0}}) {
        CacheDraw draw = SyncDraw();
        draw.regs[0xA202] = (1u << 4) | (c.rop3 << 16);
        draw.regs[0xA1E0] = BlendEnable | Zero | (Add << 5) | (One << 8);
        Vulkan::GraphicsPipeline* pipeline = draw.Lookup();
        ASSERT_NE(pipeline, nullptr);
        const std::vector<u8> texels = Draw(draw, *pipeline, 3, {0.5f, 0.5f, 0.5f, 0.5f});
        EXPECT_NEAR(Texel(texels, 40, 24)[0], c.red, 1) << c.rop3;
    }
}

// Without a pixel shader, on a driver that passes clip distances as an
// attribute (profile byte 61), the pipeline's discard shader drops the
// fragments whose clip distance is negative: there the depth stays as
// cleared. The vertex stage then writes no clip distance of its own, so
// nothing else clips them.
TEST(GraphicsPipelineDraws, DiscardShaderDropsNegativeClipDistances) {
    Shader::Profile profile =
        Vulkan::BuildDeviceProfile(Vulkan::DeviceProfileInput::FromInstance(VkTest::Device(), 12));
    profile.needs_clip_distance_attribute = 1;
    CacheDraw draw{[&](Vulkan::PipelineCacheOptions& o) {
                       o.async_shaders = [] { return false; };
                       o.profile = profile;
                   },
                   "vs_clip"};
    KeyTest::SetProgram(draw.regs, 0x2C08, 0);             // no pixel shader
    draw.regs[0xA207] = (1u << 22) | 1u;                   // PA_CL_VS_OUT_CNTL: clip distance 0
    draw.regs[0xA010] = 3;                                 // DB_Z_INFO: 32-bit float depth
    draw.regs[0xA012] = 0x200;                             // DB_Z_READ_BASE
    draw.regs[0xA200] = (1u << 1) | (1u << 2) | (7u << 4); // test, write, always
    Vulkan::GraphicsPipeline* pipeline = draw.Lookup();
    ASSERT_NE(pipeline, nullptr);

    Target depth{draw.instance, vk::Format::eD32Sfloat, Size, Size};
    VkTest::RunOnce(draw.instance, [&](vk::CommandBuffer cmd) {
        depth.BeginRendering(cmd, {1.0f, 0.0f, 0.0f, 0.0f});
        PipelineTest::SetDrawState(cmd, Size, Size);
        cmd.setDepthTestEnable(true);
        cmd.setDepthWriteEnable(true);
        const Shader::PushData push{};
        cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline->Handle());
        cmd.pushConstants(pipeline->GetLayout(), vk::ShaderStageFlagBits::eAllGraphics, 0,
                          sizeof(push), &push);
        cmd.draw(3, 1, 0, 0);
        depth.EndRendering(cmd);
    });
    const std::vector<u8> bytes = depth.Read();
    const auto at = [&](u32 x, u32 y) {
        float value;
        std::memcpy(&value, bytes.data() + (y * Size + x) * 4, 4);
        return value;
    };
    // Both inside the triangle; x is negative at the first only.
    EXPECT_LT(at(40, 24), 1.0f);
    EXPECT_EQ(at(20, 17), 1.0f);
    EXPECT_EQ(at(60, 60), 1.0f); // outside
}

} // namespace
