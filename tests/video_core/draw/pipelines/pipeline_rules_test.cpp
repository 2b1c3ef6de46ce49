// The pipelines' rules that need no device: MIN/MAX blend emulation, the
// guest codes a pipeline refuses, the pools' sizes and the small-target test.
#include <gtest/gtest.h>

#include "amdgpu/regs.h"
#include "video_core/draw/pipelines/graphics_pipeline_state.h"
#include "video_core/draw/pipelines/cache.h"

namespace {

using AmdGpu::NumberFormat;
using F = vk::BlendFactor;
using O = vk::BlendOp;

// Bit 30 enables blending. Bit 29 gives alpha its own factors and function; without it, alpha uses
// the colour ones.
constexpr u32 Enable = 1u << 30;
constexpr u32 SeparateAlpha = 1u << 29;

// Packs a blend control with the source factor at bit 0, the function at bit 5 and the destination
// factor at bit 8. The arguments are not masked, so a value too wide for its field would spill
// into the next.
constexpr u32 Control(u32 src, u32 func, u32 dst) {
    return Enable | src | (func << 5) | (dst << 8);
}
// Adds the alpha fields, which repeat the colour layout 16 bits higher: 16, 21 and 24.
constexpr u32 Separate(u32 src, u32 func, u32 dst, u32 asrc, u32 afunc, u32 adst) {
    return Control(src, func, dst) | SeparateAlpha | (asrc << 16) | (afunc << 21) | (adst << 24);
}

// The blend state expected from a control: source, destination and operation for colour, then the
// same for alpha.
struct Expected {
    F src, dst;
    O op;
    F asrc, adst;
    O aop;
};

// Vulkan's MIN and MAX ignore the blend factors, while the guest applies them. Where a factor is
// zero the result reduces to an ADD. Where both sides are scaled by their own colour, an extra
// pass squares the destination before the MIN or MAX.
TEST(PipelineBlend, MinMaxRewritesAndSquaring) {
    using namespace Vulkan::GuestBlend;
    struct Case {
        const char* what;
        u32 control;
        NumberFormat format;
        u32 mask;
        bool exports_alpha;
        Expected state;
        bool squaring;
        // Read only when squaring is expected, so the cases without it leave these out.
        F square_dst_color, square_dst_alpha;
    };
    // With values in 0 to 1, min(src * 1, dst * 0) is 0, hence an ADD with two zero factors, and
    // max(src * a, 0) is src * a, hence an ADD that keeps its factors. Float targets are left
    // alone. In the last case alpha reads as one, so colour's src-alpha becomes One and
    // one-minus-src-alpha becomes Zero.
    const Case cases[] = {
        {"unorm min one zero: add of nothing",
         Control(One, Min, Zero),
         NumberFormat::Unorm,
         0xF,
         true,
         {F::eZero, F::eZero, O::eAdd, F::eZero, F::eZero, O::eAdd},
         false},
        {"unorm max src-alpha zero: add, factors kept",
         Control(SrcAlpha, Max, Zero),
         NumberFormat::Unorm,
         0xF,
         true,
         {F::eSrcAlpha, F::eZero, O::eAdd, F::eSrcAlpha, F::eZero, O::eAdd},
         false},
        {"unorm min src-colour dst-colour, RGB written: squared colour",
         Separate(SrcColor, Min, DstColor, One, Add, Zero),
         NumberFormat::Unorm,
         0x7,
         true,
         {F::eSrcColor, F::eDstColor, O::eMin, F::eOne, F::eZero, O::eAdd},
         true,
         F::eDstColor,
         F::eOne},
        {"srgb squares like unorm, alpha too when written",
         Control(SrcColor, Max, DstColor),
         NumberFormat::Srgb,
         0xF,
         true,
         {F::eSrcColor, F::eDstColor, O::eMax, F::eSrcColor, F::eDstColor, O::eMax},
         true,
         F::eDstColor,
         F::eDstAlpha},
        {"float target: nothing rewritten or squared",
         Control(SrcColor, Min, DstColor),
         NumberFormat::Float,
         0xF,
         true,
         {F::eSrcColor, F::eDstColor, O::eMin, F::eSrcColor, F::eDstColor, O::eMin},
         false},
        {"one and one need nothing",
         Control(One, Max, One),
         NumberFormat::Unorm,
         0xF,
         true,
         {F::eOne, F::eOne, O::eMax, F::eOne, F::eOne, O::eMax},
         false},
        {"no alpha export: src-alpha reads one",
         Control(SrcAlpha, Add, 5),
         NumberFormat::Unorm,
         0xF,
         false,
         {F::eOne, F::eZero, O::eAdd, F::eSrcAlpha, F::eOneMinusSrcAlpha, O::eAdd},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The last argument switches the MIN/MAX rewriting on; the next test passes false for it.
        const auto out = Vulkan::BuildBlendAttachment(0, c.control, c.format, c.mask,
                                                      c.exports_alpha, false, true);
        ASSERT_TRUE(out.has_value());
        const auto& s = out->state;
        EXPECT_EQ(s.srcColorBlendFactor, c.state.src);
        EXPECT_EQ(s.dstColorBlendFactor, c.state.dst);
        EXPECT_EQ(s.colorBlendOp, c.state.op);
        EXPECT_EQ(s.srcAlphaBlendFactor, c.state.asrc);
        EXPECT_EQ(s.dstAlphaBlendFactor, c.state.adst);
        EXPECT_EQ(s.alphaBlendOp, c.state.aop);
        EXPECT_EQ(s.colorWriteMask, vk::ColorComponentFlags{c.mask});
        ASSERT_EQ(out->squaring, c.squaring);
        if (c.squaring) {
            const auto& q = out->squaring_state;
            EXPECT_TRUE(q.blendEnable);
            // A zero source and a destination factor equal to the destination itself turn a stored
            // 0.5 into 0.25. Alpha keeps factor One when it is not written, which leaves it
            // unchanged.
            EXPECT_EQ(q.srcColorBlendFactor, F::eZero);
            EXPECT_EQ(q.dstColorBlendFactor, c.square_dst_color);
            EXPECT_EQ(q.srcAlphaBlendFactor, F::eZero);
            EXPECT_EQ(q.dstAlphaBlendFactor, c.square_dst_alpha);
            EXPECT_EQ(q.colorBlendOp, O::eAdd);
            // The squaring pass must touch the same channels as the draw, or it would alter
            // channels that the draw leaves alone.
            EXPECT_EQ(q.colorWriteMask, s.colorWriteMask);
        }
    }
}

TEST(PipelineBlend, KeepingScaledMinMaxRewritesNothing) {
    using namespace Vulkan::GuestBlend;
    // The same control and mask that lead to squaring in the test above, but with rewriting off.
    const auto out = Vulkan::BuildBlendAttachment(0, Control(SrcColor, Min, DstColor),
                                                  NumberFormat::Unorm, 0x7, true, false, false);
    ASSERT_TRUE(out.has_value());
    EXPECT_FALSE(out->squaring);
    EXPECT_EQ(out->state.colorBlendOp, O::eMin);
    const auto zero = Vulkan::BuildBlendAttachment(0, Control(One, Min, Zero), NumberFormat::Unorm,
                                                   0xF, true, false, false);
    ASSERT_TRUE(zero.has_value());
    // Only the translation's own normalisation applies.
    EXPECT_EQ(zero->state.colorBlendOp, O::eAdd);
}

// The translations return an empty optional for a code they cannot map, so the caller can refuse
// the draw. Where a neighbouring valid code exists, it is checked as well, to pin the edge of the
// range.
TEST(PipelineBlend, GuestCodesWithoutVulkanValueAreRefused) {
    using namespace Vulkan::GuestBlend;
    EXPECT_FALSE(Vulkan::BuildBlendAttachment(0, Control(11, Add, Zero), NumberFormat::Unorm, 0xF,
                                              true, false, true));
    EXPECT_FALSE(Vulkan::BuildBlendAttachment(0, Control(One, 5, Zero), NumberFormat::Unorm, 0xF,
                                              true, false, true));
    EXPECT_FALSE(Vulkan::LiverpoolToVK::LogicOp(0x12));
    EXPECT_EQ(Vulkan::LiverpoolToVK::LogicOp(0x5A), vk::LogicOp::eXor);
    EXPECT_FALSE(Vulkan::LiverpoolToVK::PrimitiveType(18));
    EXPECT_EQ(Vulkan::LiverpoolToVK::PrimitiveType(17), vk::PrimitiveTopology::ePatchList);
    EXPECT_FALSE(Vulkan::LiverpoolToVK::PolygonMode(3));
    EXPECT_EQ(Vulkan::LiverpoolToVK::PolygonMode(0), vk::PolygonMode::ePoint);
}

// The expected compile threads are half the CPUs, at least 1 and at most 6: 1 gives 1, 7 gives 3,
// 16 gives 6. Capture uses one thread below 8 CPUs and two from there on.
TEST(PipelineCacheSizing, ThreadsPerCpuCount) {
    const std::pair<u32, Vulkan::CompileThreads> cases[] = {
        {1, {1, 1}}, {4, {2, 1}}, {7, {3, 1}}, {8, {4, 2}}, {16, {6, 2}}, {64, {6, 2}}};
    for (const auto& [cpus, expected] : cases) {
        const Vulkan::CompileThreads threads = Vulkan::CompileThreadCounts(cpus);
        EXPECT_EQ(threads.compile, expected.compile) << cpus;
        EXPECT_EQ(threads.capture, expected.capture) << cpus;
    }
}

// Target i active at width x height: base, a format, a pitch and a slice.
void SetTarget(AmdGpu::Regs& regs, u32 i, u32 width, u32 height) {
    // Target blocks are 15 registers apart, so target 3 starts at 0xA345.
    const u32 base = 0xA318 + 15 * i;
    regs[base] = 0x1000;
    regs[base + 1] = width / 8 - 1;
    regs[base + 2] = width * height / 64 - 1;
    regs[base + 4] = 10u << 2;
    regs[0xA08E] |= 0xFu << (4 * i);
}

// A draw without active targets does not count as small, and a single large target is enough to
// make the answer false.
TEST(PipelineCacheSizing, SmallTargetsOnly) {
    AmdGpu::Regs none{};
    EXPECT_FALSE(Vulkan::SmallTargetsOnly(none));
    AmdGpu::Regs small{};
    SetTarget(small, 0, 256, 256);
    SetTarget(small, 3, 128, 64);
    EXPECT_TRUE(Vulkan::SmallTargetsOnly(small));
    AmdGpu::Regs large{};
    SetTarget(large, 0, 4096, 4096);
    EXPECT_FALSE(Vulkan::SmallTargetsOnly(large));
    // Works on a copy, with the large target in slot 5 beside the small ones in slots 0 and 3, so
    // the test cannot stop at the first target.
    AmdGpu::Regs mixed = small;
    SetTarget(mixed, 5, 4096, 4096);
    EXPECT_FALSE(Vulkan::SmallTargetsOnly(mixed));
}

} // namespace
