// Video out on the real presenter in an SDL window under Xvfb: flips from
// the CPU reach the window through the present and swap threads, the
// overlay menu is drawn over them, and the statistics lines are printed.
// A stand-in cache gives each display buffer a flat colour of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include <SDL.h>

#include "core/libraries/videoout/video_out.h"
#include "core/symbols_resolver.h"
#include "gpu/window/overlay_port.h"
#include "gpu/window/window.h"
#include "ui/zarn_overlay.h"
#include "ui/zarn_overlay_port.h"
#include "settings/zarn_settings.h"
#include "video_core/present/presenter.h"
#include "video_core/present/video_out_presenter.h"
#include "videoout_standin_rasterizer.h"
#include "x11_capture.h"
#include "ui/zarn_presenter_port.h"

namespace Libraries::VideoOut {
namespace {

using namespace std::chrono_literals;
using VideoOutTest::StandInRasterizer;

class VideoOutWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZarnSettings::Values& settings = ZarnSettings::Get();
        settings.fsr1 = false;
        settings.frames_queued = 1;
        settings.vsync = true;
        Frontend::SetOverlayPort(ZarnOverlay::Port());
        window = std::make_unique<Frontend::WindowSDL>(320, 180, "video out test");
        Pump(200ms);
        Vulkan::SetPresenterOverlay(ZarnOverlay::PresenterPort());
        presenter = std::make_unique<Vulkan::Presenter>(
            *window, nullptr,
            [](const Vulkan::Instance& instance, Vulkan::Scheduler&, Vulkan::Runtime& runtime,
               AmdGpu::Liverpool*, const Vulkan::DrawPathStartup&) {
                return std::make_unique<StandInRasterizer>(instance, runtime);
            },
            Vulkan::ReadPresenterOptions());
        port = std::make_unique<Vulkan::VideoOutPresenter>(*presenter);
    }
    void TearDown() override {
        UnregisterDriver();
        port.reset();
        presenter.reset();
        window.reset();
        Frontend::SetOverlayPort({});
    }

    void StartVideoOut(VideoOutOptions options) {
        DriverLinks links;
        links.presenter = port.get();
        Core::Loader::SymbolsResolver symbols;
        RegisterLib(&symbols, options, links);
        ASSERT_EQ(sceVideoOutOpen(0, 0, 0, nullptr), MainPortHandle);
        BufferAttribute attribute;
        sceVideoOutSetBufferAttribute(&attribute, 0x80000000, 1, 0, 160, 90, 160);
        void* addresses[2] = {&buffers[0], &buffers[1]};
        ASSERT_EQ(sceVideoOutRegisterBuffers(MainPortHandle, 0, addresses, 2, &attribute), 0);
    }

    // The window's events are pumped on this thread, which created it.
    void Pump(std::chrono::milliseconds duration) {
        const auto until = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < until) {
            window->PollEvents();
            std::this_thread::sleep_for(5ms);
        }
    }

    // Flips alternately, each awaited through the flip status, while the
    // window is pumped.
    void FlipFor(std::chrono::milliseconds duration, int& next, bool alternate = true) {
        const auto until = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < until) {
            FlipStatus before{};
            sceVideoOutGetFlipStatus(MainPortHandle, &before);
            ASSERT_EQ(sceVideoOutSubmitFlip(MainPortHandle, alternate ? next % 2 : 0, 1, next), 0);
            ++next;
            FlipStatus status{};
            do {
                window->PollEvents();
                std::this_thread::sleep_for(2ms);
                sceVideoOutGetFlipStatus(MainPortHandle, &status);
            } while (status.count == before.count);
        }
    }

    X11Capture::Image Screenshot() {
        return X11Capture::CaptureWindow(reinterpret_cast<unsigned long>(window->GetWindowHandle()))
            .value_or(X11Capture::Image{});
    }

    void Press(SDL_Keycode key) {
        for (const bool down : {true, false}) {
            SDL_Event event{};
            event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
            event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
            event.key.keysym.sym = key;
            event.key.keysym.scancode = SDL_GetScancodeFromKey(key);
            ASSERT_EQ(SDL_PushEvent(&event), 1);
        }
        window->PollEvents();
    }

    std::unique_ptr<Frontend::WindowSDL> window;
    std::unique_ptr<Vulkan::Presenter> presenter;
    std::unique_ptr<Vulkan::VideoOutPresenter> port;
    std::array<std::array<u32, 160 * 90>, 2> buffers{};
};

std::size_t Differing(const X11Capture::Image& a, const X11Capture::Image& b) {
    std::size_t count = 0;
    for (std::size_t i = 0; i + 3 < a.rgba.size() && i + 3 < b.rgba.size(); i += 4) {
        count += std::abs(int(a.rgba[i]) - int(b.rgba[i])) +
                     std::abs(int(a.rgba[i + 1]) - int(b.rgba[i + 1])) +
                     std::abs(int(a.rgba[i + 2]) - int(b.rgba[i + 2])) >
                 30;
    }
    return count;
}

// F1 opens the menu, which is drawn over the frames that the swap thread
// presents, and closes it again.
TEST_F(VideoOutWindowTest, MenuIsDrawnOverFramesFromTheSwapThread) {
    VideoOutOptions options;
    options.fixed_frame_limit = true;
    StartVideoOut(options);
    int next = 0;
    // Flips of buffer 0 only: the picture stays the same. The screen is
    // read between flips until it shows what is awaited; a loaded machine
    // may take seconds, a minute is the limit.
    const auto settle = [&](const auto& shows) {
        X11Capture::Image shot;
        const auto until = std::chrono::steady_clock::now() + 60s;
        do {
            FlipFor(100ms, next, false);
            shot = Screenshot();
        } while (!shows(shot) && std::chrono::steady_clock::now() < until);
        return shot;
    };
    const X11Capture::Image plain = settle([](const X11Capture::Image& shot) {
        if (shot.width != 320u) return false;
        const auto centre = shot.Pixel(160, 90);
        return std::max(centre[0], centre[2]) > 200 && centre[1] > 100;
    });
    ASSERT_EQ(plain.width, 320u);
    const auto centre = plain.Pixel(160, 90);
    // Buffer 0's flat colour (red and blue swap through the format's view),
    // not black.
    EXPECT_GT(std::max(centre[0], centre[2]), 200);
    EXPECT_GT(centre[1], 100);

    Press(SDLK_F1);
    ASSERT_TRUE(ZarnOverlay::Visible());
    const std::size_t pixels = plain.rgba.size() / 4;
    const X11Capture::Image with_menu = settle([&](const X11Capture::Image& shot) {
        return shot.width == 320u && Differing(plain, shot) > pixels / 50;
    });
    EXPECT_GT(Differing(plain, with_menu), pixels / 50);
    Press(SDLK_F1);
    EXPECT_FALSE(ZarnOverlay::Visible());
    const X11Capture::Image closed = settle([&](const X11Capture::Image& shot) {
        return shot.width == 320u && Differing(plain, shot) < pixels / 200;
    });
    EXPECT_LT(Differing(plain, closed), pixels / 200);
}

// The vblank line at start, and with the statistics on a summary and a
// pacing line after 5 seconds of flips.
TEST_F(VideoOutWindowTest, StatisticsLinesAfterFiveSecondsOfFlips) {
    VideoOutOptions options;
    options.fixed_frame_limit = true;
    options.frame_stats = true;
    ::testing::internal::CaptureStdout();
    StartVideoOut(options);
    int next = 0;
    // The summary comes with the first flip 5 s after the first one: a
    // loaded machine may start the flips late, so there is room to spare.
    FlipFor(7000ms, next);
    UnregisterDriver();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::regex_search(
        out, std::regex{R"(^VideoOut: vblank 60 Hz, frame limit 0 FPS$)", std::regex::multiline}))
        << out;
    EXPECT_TRUE(std::regex_search(
        out, std::regex{R"(^Frame stats: (\d+)\.\d FPS, worst frame \d+\.\d ms \(vblank 60 Hz\); )",
                        std::regex::multiline}))
        << out;
    EXPECT_TRUE(std::regex_search(
        out, std::regex{R"(^Frame pacing: median \d+\.\d\d ms, stddev \d+\.\d\d ms, p99 )"
                        R"(\d+\.\d\d ms, \d+ frames over 1\.5x median$)",
                        std::regex::multiline}))
        << out;
    std::smatch fps;
    ASSERT_TRUE(std::regex_search(out, fps, std::regex{R"(Frame stats: (\d+)\.)"}));
    // Every flip is awaited: at most one per vblank, and at least a few.
    EXPECT_LE(std::stoi(fps[1]), 61);
    EXPECT_GE(std::stoi(fps[1]), 5);
}

// Buffer flips, blank flips and flips at a frame limit above the vblank
// rate, 300 in all; run under the validation layers as well.
TEST_F(VideoOutWindowTest, ThreeHundredFlips) {
    VideoOutOptions options;
    options.vblank_hz = 120;
    options.fixed_frame_limit = true;
    options.frame_limit = 240;
    StartVideoOut(options);
    for (int i = 0; i < 300; ++i) {
        const s32 index = i % 7 == 3 ? -1 : i % 2;
        while (sceVideoOutSubmitFlip(MainPortHandle, index, 1, i) != 0) {
            window->PollEvents();
            std::this_thread::sleep_for(1ms);
        }
        if (i % 16 == 0) window->PollEvents();
    }
    FlipStatus status{};
    for (int i = 0; i < 500 && status.count < 300; ++i) {
        window->PollEvents();
        std::this_thread::sleep_for(10ms);
        sceVideoOutGetFlipStatus(MainPortHandle, &status);
    }
    EXPECT_EQ(status.count, 300u);
    EXPECT_EQ(status.flipArg, 299);
}

} // namespace
} // namespace Libraries::VideoOut
