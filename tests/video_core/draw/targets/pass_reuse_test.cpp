#include <gtest/gtest.h>

#include "gpu/zarn/zarn_threads.h"
#include "render_targets_fixture.h"

namespace TargetTest {
namespace {

struct PassReuseTest : RenderTargetsTest {
    // One draw: prepare, begin, open the pass, reset the per-draw flags.
    Vulkan::RenderState Draw(const Vulkan::GraphicsPipelineKey& key) {
        const Vulkan::RenderState state = Pass(key);
        if (targets.pending_target_barriers) {
            runtime.FlushBarriers();
            targets.pending_target_barriers = false;
        }
        scheduler.BeginRendering(state, targets.OpenPassSerial());
        EndDraw();
        return state;
    }
    u64 PassEnds() const { return ZarnStats::fh3_pass_ends.load(); }
};

TEST_F(PassReuseTest, SameTargetsKeepOneRendering) {
    SetColorTarget(regs, 0, Base, 64, 64);
    const Vulkan::RenderState first = Draw(KeyFor(0x1));
    EXPECT_EQ(targets.Memo().misses, 1u);
    EXPECT_TRUE(targets.Memo().valid);
    EXPECT_EQ(targets.OpenPassSerial(), 0u) << "a built pass was named open before it began";
    const u64 ends = PassEnds();
    const Vulkan::RenderState second = Draw(KeyFor(0x1));
    EXPECT_EQ(targets.Memo().hits, 1u);
    EXPECT_EQ(second, first);
    EXPECT_EQ(targets.OpenPassSerial(), scheduler.PassSerial());
    EXPECT_TRUE(scheduler.IsRendering());
    EXPECT_EQ(PassEnds(), ends) << "the open rendering was ended";

    // Another target: a new pass, the old one ended.
    SetColorTarget(regs, 0, Base + 0x10000, 64, 64);
    const Vulkan::RenderState third = Draw(KeyFor(0x1));
    EXPECT_EQ(targets.Memo().misses, 2u);
    EXPECT_FALSE(third == first);
    EXPECT_EQ(PassEnds(), ends + 1);
    scheduler.EndRendering();
    scheduler.Finish();
}

TEST_F(PassReuseTest, WhatPreventsReuse) {
    SetColorTarget(regs, 0, Base, 64, 64);
    Draw(KeyFor(0x1));

    // A closed pass is not reused.
    scheduler.EndRendering();
    Draw(KeyFor(0x1));
    EXPECT_EQ(targets.Memo().hits, 0u);

    // Sampled by the draw: never a hit, never remembered.
    targets.PrepareRenderState(KeyFor(0x1), regs, extents, draw_images);
    SlotImage(0).binding |= Vulkan::ImageBinding::Sampled;
    targets.BeginRendering(KeyFor(0x1), regs, draw_images);
    EndDraw();
    EXPECT_EQ(targets.Memo().hits, 0u);
    EXPECT_FALSE(targets.Memo().valid);

    // A registration in the texture cache changes the generation: one miss.
    Draw(KeyFor(0x1));
    const u64 before = targets.Memo().hits;
    Cache().FindImage(TextureTest::Desc(TextureTest::ColorInfo(Base + 0x200000, 16, 16)), false);
    Draw(KeyFor(0x1));
    EXPECT_EQ(targets.Memo().hits, before);
    Draw(KeyFor(0x1));
    EXPECT_EQ(targets.Memo().hits, before + 1);

    // Depth or stencil clear bits are never a hit.
    regs[0xA000] = 2;
    Draw(KeyFor(0x1));
    EXPECT_EQ(targets.Memo().hits, before + 1);
    regs[0xA000] = 0;

    // Bit 44 turns reuse off.
    auto& mask = ZarnRuntime::DisabledOptimizations();
    const u64 saved = mask.load();
    mask = saved | (1ull << 44);
    Draw(KeyFor(0x1));
    Draw(KeyFor(0x1));
    EXPECT_EQ(targets.Memo().hits, before + 1);
    EXPECT_FALSE(targets.Memo().valid);
    mask = saved;
    scheduler.EndRendering();
    scheduler.Finish();
}

// Each change of what decides the pass misses once, and the pass built then
// is remembered; a register of the target that moves neither the image nor
// its view keeps the open pass.
TEST_F(PassReuseTest, EachChangeOfThePassMissesOnce) {
    struct Case {
        const char* name;
        void (*change)(AmdGpu::Regs&);
        u32 mrt_mask;
        bool reused;
    };
    const Case cases[] = {
        {"another slice of the image",
         [](AmdGpu::Regs& r) { SetColorTarget(r, 0, Base, 64, 64, 2, 1); }, 0x1, false},
        {"back to the first slice",
         [](AmdGpu::Regs& r) { SetColorTarget(r, 0, Base, 64, 64, 2, 0); }, 0x1, false},
        {"depth control", [](AmdGpu::Regs& r) { r[0xA200] = 0x2; }, 0x1, false},
        {"a second colour output", [](AmdGpu::Regs&) {}, 0x3, false},
        {"the CMASK address", [](AmdGpu::Regs& r) { r[CbColor0Base + 7] = 0x1234; }, 0x3, true},
    };
    SetColorTarget(regs, 0, Base, 64, 64, 2, 0);
    Draw(KeyFor(0x1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const u64 misses = targets.Memo().misses;
        const u64 hits = targets.Memo().hits;
        c.change(regs);
        Draw(KeyFor(c.mrt_mask));
        EXPECT_EQ(targets.Memo().misses, misses + (c.reused ? 0 : 1));
        EXPECT_TRUE(targets.Memo().valid);
        Draw(KeyFor(c.mrt_mask));
        EXPECT_EQ(targets.Memo().hits, hits + (c.reused ? 2 : 1));
    }
    scheduler.EndRendering();
    scheduler.Finish();
}

// A rendering another caller began between two draws is not the remembered
// pass, even when the remembered one was open before it.
TEST_F(PassReuseTest, APassBegunInBetweenEndsReuse) {
    SetColorTarget(regs, 0, Base, 64, 64);
    const Vulkan::RenderState first = Draw(KeyFor(0x1));
    Draw(KeyFor(0x1));
    ASSERT_EQ(targets.Memo().hits, 1u);
    Vulkan::RenderState other;
    other.width = 16;
    other.height = 16;
    other.layers = 1;
    scheduler.BeginRendering(other);
    const u64 ends = PassEnds();
    EXPECT_EQ(Draw(KeyFor(0x1)), first);
    EXPECT_EQ(targets.Memo().hits, 1u);
    EXPECT_EQ(PassEnds(), ends + 1);
    EXPECT_EQ(scheduler.ActivePass(), first);
    Draw(KeyFor(0x1));
    EXPECT_EQ(targets.Memo().hits, 2u);
    scheduler.EndRendering();
    scheduler.Finish();
}

TEST_F(PassReuseTest, PendingFastClearEndsReuse) {
    SetColorTarget(regs, 0, Base, 64, 64);
    regs[CbColor0Base + 7] = static_cast<u32>((Base + 0x100000) >> 8);
    Draw(KeyFor(0x1));
    ASSERT_TRUE(targets.Memo().valid);
    // A fast clear requested between two draws of one pass: the open pass
    // cannot clear, so the draw builds a pass that does.
    targets.pending_meta_clears[Base + 0x100000] = 1;
    const Vulkan::RenderState cleared = Draw(KeyFor(0x1));
    EXPECT_EQ(cleared.color_attachments[0].clear, 1u);
    EXPECT_EQ(targets.Memo().hits, 0u);
    // A pass that clears is not remembered: the next draw builds its own.
    EXPECT_FALSE(targets.Memo().valid);
    const Vulkan::RenderState next = Draw(KeyFor(0x1));
    EXPECT_EQ(next.color_attachments[0].clear, 0u);
    EXPECT_EQ(targets.Memo().hits, 0u);
    scheduler.EndRendering();
    scheduler.Finish();
}

TEST_F(PassReuseTest, HitRestoresThePassState) {
    SetColorTarget(regs, 0, Base, 64, 64);
    Draw(KeyFor(0x1));
    targets.target_feedback = true;
    targets.raster_scale = {0.5f, 0.5f};
    Draw(KeyFor(0x1));
    EXPECT_EQ(targets.Memo().hits, 1u);
    EXPECT_FALSE(targets.target_feedback);
    EXPECT_EQ(targets.raster_scale, (std::array<f32, 2>{1.0f, 1.0f}));
    scheduler.EndRendering();
    scheduler.Finish();
}

// The render-state statistics: the memo's counts, the texture sets' hits,
// misses by kind and proxy samples, all zeroed after the print.
TEST_F(PassReuseTest, TheStatisticsPrintTheTextureSetCountersAndZeroThem) {
    SetColorTarget(regs, 0, Base, 64, 64);
    Draw(KeyFor(0x1));
    Draw(KeyFor(0x1));
    Vulkan::TextureSetCounters sets{9, 8, 1, 2, 3, 2, 5};
    targets.texture_set_counters = &sets;
    testing::internal::CaptureStdout();
    targets.PrintRenderStateStats();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Render state memo: 1 hits, 1 misses; texture sets: 9 hits, 8 misses\n"
              "  texture set misses: other key 1, generation 2, image check 3, other 2\n"
              "  scene proxies sampled directly: 5 bindings\n");
    EXPECT_EQ(sets.hits + sets.misses + sets.other_key + sets.generation + sets.image_check +
                  sets.other + sets.proxy_samples,
              0u);
    EXPECT_EQ(targets.Memo().hits + targets.Memo().misses, 0u);
    targets.texture_set_counters = nullptr;
    scheduler.EndRendering();
    scheduler.Finish();
}

} // namespace
} // namespace TargetTest
