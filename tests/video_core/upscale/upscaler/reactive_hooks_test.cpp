// The reactive mask's hooks: which blended scene draws copy the scene. FSR
// 3.1 cannot make a context on this device, so a draw that passes every
// condition reaches the resources and fails the configuration there.
#include <gtest/gtest.h>

#include "gpu/zarn/zarn_threads.h"
#include "display_fixture.h"

namespace {

using namespace DisplayTest;

// Checks which settings and scene formats let a blended draw start a copy of the scene. Each row
// makes an upscaler, stores the global settings, sets the scene colour and calls the draw hook,
// then reads the flags through Probe. The destructor puts the globals back, so a failed row does
// not affect later tests.
struct ReactiveHooksTest : UpscalerFixture {
    ~ReactiveHooksTest() override {
        ZarnSettings::Get().upscaler.store(1);
        ZarnSettings::Get().reactive.store(false);
        ZarnRuntime::DisabledOptimizations().store(0);
    }
};

TEST_F(ReactiveHooksTest, OnlyABlendedDrawIntoAnHdrSceneUnderFsr3CopiesTheScene) {
    const u32 hdr = Target(Base, 64, 64, vk::Format::eR16G16B16A16Sfloat);
    const u32 ldr = Target(Base + MiB, 64, 64);
    // seen and copied part in the last row: an 8-bit scene still counts as a blended draw but does
    // not go on to the copy.
    const struct {
        const char* what;
        int method;
        bool reactive;
        u64 mask;
        u32 scene;
        bool seen;
        bool copied;
    } cases[] = {
        {"FSR 3.1, reactive on, HDR scene", 1, true, 0, hdr, true, true},
        {"reactive off", 1, false, 0, hdr, false, false},
        {"TAA", 4, true, 0, hdr, false, false},
        {"off", 0, true, 0, hdr, false, false},
        {"DLSS missing: FSR 3.1 reconstructs", 5, true, 0, hdr, true, true},
        {"FSR 4 not supported: FSR 3.1 reconstructs", 2, true, 0, hdr, true, true},
        {"mask bit 27", 1, true, 1ull << Vulkan::UpscalerNoReactiveBit, hdr, false, false},
        {"mask bit 24", 1, true, 1ull << Vulkan::UpscalerOffBit, hdr, false, false},
        {"no scene colour this frame", 1, true, 0, Vulkan::TemporalUpscaler::NoImage, false, false},
        {"an 8-bit scene colour", 1, true, 0, ldr, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStdout();
        // A new upscaler for each row, so the failure and blend flags of the row before do not
        // carry over.
        Vulkan::TemporalUpscaler& up = Make();
        testing::internal::GetCapturedStdout();
        ZarnSettings::Get().upscaler.store(c.method);
        ZarnSettings::Get().reactive.store(c.reactive);
        ZarnRuntime::DisabledOptimizations().store(c.mask);
        Probe::SceneColor(up, c.scene);
        testing::internal::CaptureStdout();
        up.OnBlendedSceneDraw();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(Probe::BlendSeen(up), c.seen);
        // The failed configuration is the sign that the draw got as far as the copy.
        EXPECT_EQ(Probe::Failed(up), c.copied);
        EXPECT_FALSE(Probe::OpaqueValid(up));
        // No copy, so the composite pass makes no mask.
        up.OnSceneComposite();
        EXPECT_FALSE(Probe::ReactiveValid(up));
        // Cleared here because the next row calls Make before it stores its own mask.
        ZarnRuntime::DisabledOptimizations().store(0);
    }
}

} // namespace
