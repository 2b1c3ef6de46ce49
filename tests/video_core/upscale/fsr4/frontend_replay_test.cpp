// The front end's replay road (method 3) on the build's synthetic 4.1.1
// captures, behind the test switch.
#include "frontend_fixture.h"

namespace Fsr4FrontendTest {
namespace {

using Vulkan::Fsr4Upscaler;

struct FrontendReplay : FrontendFixture {
    FrontendReplay() {
        // Runs after the base constructor, which selected method 2. The captures are copied so
        // that a test can delete one without touching the build's files.
        ZarnSettings::Get().upscaler = 3;
        fs::copy(ReplayAssetSource(), dir.path, fs::copy_options::recursive);
    }
    TempDir dir;
};

TEST_F(FrontendReplay, FramesPrintTheirStatusOnceAndEightMayBeInFlight) {
    Fsr4Upscaler fsr4{instance, scheduler, AssetsIn(dir.path)};
    bool recorded = false;
    EXPECT_EQ(RecordCaptured(fsr4, MakeFrame(), recorded),
              "Upscaler: FSR 4.1.1 replay, t1080_m0 output 1920x1080\n");
    ASSERT_TRUE(recorded) << fsr4.Problem();
    EXPECT_EQ(fsr4.Problem(), nullptr);
    // Starts at 1 because the first frame is already recorded; together they fill the eight slots
    // this road has, against three on the v07 road.
    for (int i = 1; i < 8; ++i) {
        EXPECT_EQ(RecordCaptured(fsr4, MakeFrame(), recorded), "");
        ASSERT_TRUE(recorded) << fsr4.Problem();
    }
    // A ninth frame in the batch still being recorded cannot wait for the
    // first without submitting the caller's command buffer.
    const u64 tick = scheduler.CurrentTick();
    EXPECT_EQ(RecordCaptured(fsr4, MakeFrame(), recorded),
              "Upscaler: FSR 4 unavailable: no free provider frame (1)\n");
    EXPECT_FALSE(recorded);
    EXPECT_FALSE(fsr4.Fatal());
    EXPECT_EQ(scheduler.CurrentTick(), tick);

    // Submitting the batch lets the next call wait for the oldest frame and take over its slot.
    scheduler.Flush();
    EXPECT_EQ(RecordCaptured(fsr4, MakeFrame(), recorded), "");
    EXPECT_TRUE(recorded) << fsr4.Problem();
    EXPECT_EQ(fsr4.Problem(), nullptr);
}

TEST_F(FrontendReplay, AMissingCaptureIsFatalAndOtherFailuresAreNot) {
    const std::string pass = dir.path + "/t1080_m0/pass1.spv";
    fs::remove(pass);
    {
        // The blocks use separate upscalers, because the first one stays failed after its fatal
        // error.
        Fsr4Upscaler fsr4{instance, scheduler, AssetsIn(dir.path)};
        bool recorded = true;
        const std::string text = "FSR 4.1.1: missing " + pass +
                                 " (tools/fsr4cap: capture and extract the FSR 4.1.1 assets)";
        EXPECT_EQ(RecordCaptured(fsr4, MakeFrame(), recorded),
                  "Upscaler: FSR 4 unavailable: " + text + "\n");
        EXPECT_FALSE(recorded);
        EXPECT_TRUE(fsr4.Fatal());
        EXPECT_STREQ(fsr4.Problem(), text.c_str());
    }
    {
        Fsr4Upscaler fsr4{instance, scheduler, AssetsIn(dir.path)};
        Fsr4Upscaler::Frame frame = MakeFrame();
        // The capture removed above is still missing here, yet the message expected is the one
        // about the size: the size is refused before the missing file is reported. The failure
        // concerns this frame's dimensions, so it leaves the upscaler usable and Fatal stays
        // false.
        frame.output_width = 3841;
        bool recorded = true;
        EXPECT_EQ(RecordCaptured(fsr4, frame, recorded),
                  "Upscaler: FSR 4 unavailable: FSR 4.1.1: unsupported size 1280x720 -> "
                  "3841x1080\n");
        EXPECT_FALSE(recorded);
        EXPECT_FALSE(fsr4.Fatal());
    }
}

} // namespace
} // namespace Fsr4FrontendTest
