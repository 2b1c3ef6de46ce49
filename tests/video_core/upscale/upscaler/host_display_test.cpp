// Host display images: the final pass into a display buffer redirected into
// a host image of the user interface's size, the presenter's answer, and the
// present dumps.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "display_fixture.h"
#include "video_core/vulkan/scheduler.h"

namespace {

namespace fs = std::filesystem;
using namespace DisplayTest;
using Vulkan::TemporalUpscaler;

// Checks that passes into registered display buffers are redirected into host images and that the
// presenter is handed the right image for an address. A test sets the user interface size and arms
// the redirection, runs passes with Pass on the test's own thread, and asks for the result with
// Present, which calls DisplayOverride from another thread. A buffer gets its host image from a
// redirected pass, so a flip before that is left to the guest's image. Captured output shows how
// many images were made and when dumps were recorded.
constexpr u64 DisplayA = Base;
constexpr u64 DisplayB = Base + MiB;
constexpr u64 Other = Base + 2 * MiB;

// Registers DisplayA and DisplayB but not Other, which gives the tests an address that can be
// rendered to and is no display buffer.
struct HostDisplayTest : UpscalerFixture {
    HostDisplayTest() {
        Vulkan::FrameCapture::AddDisplayBuffer(DisplayA);
        Vulkan::FrameCapture::AddDisplayBuffer(DisplayB);
    }

    // Asks as the presenter does, from a thread of its own, and moves the
    // image through the layouts the presenter samples it in.
    bool Present(TemporalUpscaler& up, u64 address, TemporalUpscaler::Display& display) {
        bool shown = false;
        std::thread presenter{[&] { shown = up.DisplayOverride(address, display); }};
        // Joined at once, so the references it captures are no longer written when they are read
        // below. The call differs from a direct one in its thread, not in its timing.
        presenter.join();
        if (shown) {
            // A layout transition like these may not be recorded inside a rendering scope.
            scheduler.EndRendering();
            // The image is expected in eGeneral, the layout that the redirected pass reports for
            // its target.
            const vk::ImageMemoryBarrier2 sampled{vk::PipelineStageFlagBits2::eAllCommands,
                                                  vk::AccessFlagBits2::eMemoryWrite,
                                                  vk::PipelineStageFlagBits2::eFragmentShader,
                                                  vk::AccessFlagBits2::eShaderRead,
                                                  vk::ImageLayout::eGeneral,
                                                  vk::ImageLayout::eShaderReadOnlyOptimal,
                                                  VK_QUEUE_FAMILY_IGNORED,
                                                  VK_QUEUE_FAMILY_IGNORED,
                                                  display.image,
                                                  {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
            // The copy keeps the image and its range. The layouts and both sides of the dependency
            // are turned round, so the image ends in eGeneral again, ready for the next pass.
            vk::ImageMemoryBarrier2 back = sampled;
            back.oldLayout = vk::ImageLayout::eShaderReadOnlyOptimal;
            back.newLayout = vk::ImageLayout::eGeneral;
            back.srcStageMask = vk::PipelineStageFlagBits2::eFragmentShader;
            back.srcAccessMask = vk::AccessFlagBits2::eShaderRead;
            back.dstStageMask = vk::PipelineStageFlagBits2::eAllCommands;
            back.dstAccessMask = vk::AccessFlagBits2::eMemoryRead;
            // The order matters: the second barrier's old layout is the one the first barrier ends
            // in.
            const std::array<vk::ImageMemoryBarrier2, 2> barriers{sampled, back};
            scheduler.CommandBuffer().pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barriers});
        }
        return shown;
    }
    bool Present(TemporalUpscaler& up, u64 address) {
        TemporalUpscaler::Display display;
        return Present(up, address, display);
    }

    // True means that the pass goes to a host image and that out describes it.
    bool Pass(TemporalUpscaler& up, u32 target, TemporalUpscaler::Target& out) {
        return up.RedirectColor(target, ViewOf(target), out);
    }
    bool Pass(TemporalUpscaler& up, u32 target) {
        TemporalUpscaler::Target out;
        return Pass(up, target, out);
    }
};

TEST_F(HostDisplayTest, ARedirectedPassRendersIntoAHostImageOfTheUiSize) {
    TemporalUpscaler& up = Make();
    const u32 a = Target(DisplayA, 64, 64);
    Probe::Arm(up, true);
    // Far from the 64x64 of the guest's target, so the extents checked below can only come from
    // this size.
    Probe::UiSize(up, 2560, 1440);
    testing::internal::CaptureStdout();
    TemporalUpscaler::Target out;
    ASSERT_TRUE(Pass(up, a, out));
    EXPECT_TRUE(out.image_view);
    EXPECT_EQ(out.image_layout, vk::ImageLayout::eGeneral);
    EXPECT_EQ(out.extent.width, 2560u);
    EXPECT_EQ(out.extent.height, 1440u);
    EXPECT_FALSE(out.ui_target);
    // The same size again: the image and its view are kept.
    TemporalUpscaler::Target again;
    ASSERT_TRUE(Pass(up, a, again));
    EXPECT_EQ(again.image_view, out.image_view);
    TemporalUpscaler::Display display;
    ASSERT_TRUE(Present(up, DisplayA, display));
    EXPECT_EQ(display.format, vk::Format::eR8G8B8A8Unorm);
    EXPECT_EQ(display.width, 2560u);
    EXPECT_EQ(display.height, 1440u);
    const vk::Image first = display.image;
    EXPECT_TRUE(first);
    // DisplayB is registered but has had no pass, and Other is not registered. In both cases the
    // answer is no.
    EXPECT_FALSE(Present(up, DisplayB));
    EXPECT_FALSE(Present(up, Other));

    // A new output size makes a new image at the next redirected pass.
    Probe::UiSize(up, 640, 360);
    ASSERT_TRUE(Pass(up, a, out));
    EXPECT_EQ(out.extent.width, 640u);
    ASSERT_TRUE(Present(up, DisplayA, display));
    EXPECT_EQ(display.width, 640u);
    EXPECT_EQ(display.height, 360u);
    // Finished before the capture ends, so lines printed during the submit count too. Two lines
    // for three passes show that the second pass made no image.
    scheduler.Finish();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Display: host buffer 2560x1440 (live)\n"
                                                      "Display: host buffer 640x360 (live)\n");
}

TEST_F(HostDisplayTest, EachDisplayBufferAnswersWithItsOwnEntry) {
    TemporalUpscaler& up = Make();
    const u32 a = Target(DisplayA, 64, 64);
    const u32 b = Target(DisplayB, 64, 64);
    Probe::UiSize(up, 96, 64);
    testing::internal::CaptureStdout();
    // Native output: never armed, nothing redirected, every flip the guest's.
    EXPECT_FALSE(Pass(up, a));
    EXPECT_FALSE(Present(up, DisplayA));

    Probe::Arm(up, true);
    ASSERT_TRUE(Pass(up, a));
    ASSERT_TRUE(Pass(up, b));
    TemporalUpscaler::Display shown_a, shown_b;
    EXPECT_TRUE(Present(up, DisplayA, shown_a));
    EXPECT_TRUE(Present(up, DisplayB, shown_b));
    EXPECT_NE(shown_a.image, shown_b.image);
    // A pass not redirected hands its buffer back to the guest's image; the
    // other buffer keeps its host image.
    Probe::Arm(up, false);
    EXPECT_FALSE(Pass(up, a));
    EXPECT_FALSE(Present(up, DisplayA));
    EXPECT_TRUE(Present(up, DisplayB, shown_b));
    scheduler.Finish();
    // One line for each buffer although both sizes are equal, so the two do not share an image.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Display: host buffer 96x64 (live)\n"
                                                      "Display: host buffer 96x64 (live)\n");
}

TEST_F(HostDisplayTest, APassIntoAnotherTargetEndsTheRedirectionUntilTheNextFrame) {
    TemporalUpscaler& up = Make();
    const u32 a = Target(DisplayA, 64, 64);
    const u32 other = Target(Other, 64, 64);
    Probe::UiSize(up, 96, 64);
    Probe::Arm(up, true);
    testing::internal::CaptureStdout();
    // The first pass after arming goes elsewhere and disarms the redirection, so the pass into
    // DisplayA that follows is refused as well.
    EXPECT_FALSE(Pass(up, other));
    EXPECT_FALSE(up.DisplayArmed());
    EXPECT_FALSE(Pass(up, a));
    EXPECT_FALSE(Present(up, DisplayA));
    scheduler.Finish();
    // No output means that no host image was made along the way.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The draw thread records while the presenter asks: the dump DisplayOverride
// starts must wait for the draw thread, which records it before the next
// pass can overwrite the image.
TEST_F(HostDisplayTest, PresentDumpsAreRecordedOnTheDrawThreadAndSizedByTheFormat) {
    const fs::path dir = fs::temp_directory_path() / ("host_display_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string trigger = (dir / "present").string();
    Vulkan::TemporalUpscalerOptions options;
    options.dumps.directory = dir.string();
    options.dumps.present_trigger = trigger;
    // Three flips: the first shows DisplayA with 4 bytes a texel, the other two DisplayB with 8,
    // so a single run covers both sizes.
    options.dumps.present_count = 3;
    TemporalUpscaler& up = Make(options);
    const u32 a = Target(DisplayA, 64, 64);
    const u32 b = Target(DisplayB, 64, 64, vk::Format::eR16G16B16A16Sfloat);
    Probe::UiSize(up, 40, 24);
    Probe::Arm(up, true);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(Pass(up, a));
    // Created after the pass, so the flip below is the first to see it. That flip takes the file
    // away and queues dump 0.
    std::ofstream{trigger};
    ASSERT_TRUE(Present(up, DisplayA));
    EXPECT_FALSE(fs::exists(trigger));
    // Submits what has been recorded up to here. A dump recorded during the flip would already
    // have printed its line.
    scheduler.Finish();
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("Dump: "), std::string::npos)
        << "the presenter's thread recorded the dump";
    testing::internal::CaptureStdout();

    // The next pass records the queued dump first; the second and third
    // flips of the run dump the 64-bit buffer.
    ASSERT_TRUE(Pass(up, b));
    ASSERT_TRUE(Present(up, DisplayB));
    // This pass records dump 1, queued by the flip before it. The flip after it queues dump 2.
    ASSERT_TRUE(Pass(up, b));
    ASSERT_TRUE(Present(up, DisplayB));
    // No further pass follows to record dump 2, so the test asks for it directly.
    Probe::RecordPresentDumps(up);
    // The run is over: a fourth flip dumps nothing.
    ASSERT_TRUE(Present(up, DisplayB));
    Probe::RecordPresentDumps(up);
    scheduler.Finish();
    const std::string out = testing::internal::GetCapturedStdout();
    // Waits up to three seconds for the file to reach its full size. An ASSERT inside the lambda
    // leaves the lambda only, so the remaining files are still checked.
    const auto expected_file = [&](const char* name, u64 bytes) {
        SCOPED_TRACE(name);
        const fs::path path = dir / name;
        for (int i = 0; i < 300 && !(fs::exists(path) && fs::file_size(path) == bytes); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(fs::exists(path));
        EXPECT_EQ(fs::file_size(path), bytes);
    };
    // 40 * 24 is 960 texels: 3840 bytes for the 8-bit buffer and 7680 for each of the 16-bit float
    // ones.
    expected_file("f000_present_40x24_rgba.raw", 40 * 24 * 4);
    expected_file("f001_present_40x24_rgba16f.raw", 40 * 24 * 8);
    expected_file("f002_present_40x24_rgba16f.raw", 40 * 24 * 8);
    EXPECT_FALSE(fs::exists(dir / "f003_present_40x24_rgba16f.raw"));
    for (const char* frame : {"0", "1", "2"}) {
        // Searched for and not compared whole, because the pass that made DisplayB's image prints
        // a line of its own.
        EXPECT_NE(out.find("Dump: frame " + std::string{frame} + " -> " + dir.string() + "\n"),
                  std::string::npos)
            << out;
    }
    fs::remove_all(dir);
}

// Making a host image waits for the GPU; the presenter must not wait with it.
TEST_F(HostDisplayTest, TheDisplayLockIsFreeWhileAHostImageIsMade) {
    TemporalUpscaler& up = Make();
    const u32 a = Target(DisplayA, 64, 64);
    Probe::UiSize(up, 96, 64);
    Probe::Arm(up, true);
    // -1 stands for no answer yet. Either answer will do, since the test is about when it comes
    // and not what it says.
    std::atomic<int> answered{-1};
    std::atomic<bool> asked{false};
    bool in_time = false;
    std::thread presenter;
    // The hook runs in the middle of the pass, when making the image submits work. It replaces the
    // plain hook, so it has to pass on the pending arena binds itself.
    scheduler.SetPreSubmitHook([&](Vulkan::SubmitInfo& info) {
        caches.buffers.SubmitPendingArenaBinds(info);
        // Only the first submit starts the presenter. Assigning to a thread that is still joinable
        // would end the process.
        if (asked.exchange(true)) return;
        presenter = std::thread{[&] {
            TemporalUpscaler::Display display;
            answered = up.DisplayOverride(DisplayA, display) ? 1 : 0;
        }};
        // Holds the draw thread here for at most two seconds. If the presenter needed a lock this
        // thread holds, answered would stay at -1 and the test would fail instead of locking up.
        for (int i = 0; i < 200 && answered < 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        in_time = answered >= 0;
    });
    testing::internal::CaptureStdout();
    EXPECT_TRUE(Pass(up, a));
    testing::internal::GetCapturedStdout();
    // Without a submit there is no thread, and joining an empty one throws.
    ASSERT_TRUE(asked);
    // Joined after the pass has returned, so a presenter that did have to wait can still finish.
    presenter.join();
    EXPECT_TRUE(in_time) << "the presenter waited for the draw thread's GPU wait";
    // The hook above refers to locals of this test, while the scheduler belongs to the fixture and
    // outlives them. A later submit must not call it.
    scheduler.SetPreSubmitHook(
        [this](Vulkan::SubmitInfo& info) { caches.buffers.SubmitPendingArenaBinds(info); });
}

} // namespace
