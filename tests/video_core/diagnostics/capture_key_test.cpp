// F12 through SDL's event queue (taken with SDL_PeepEvents: in this process
// SDL_PollEvent loses pushed keys once the device is up) into the overlay asks for a frame capture
// only with ZARN_FRAME_CAPTURE_KEY=1, and not on a key repeat; the next flip
// arms it.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <SDL.h>
#include <gtest/gtest.h>

#include "settings/zarn_settings.h"
#include "ui/zarn_overlay.h"
#include "video_core/diagnostics/display_registry.h"
#include "video_core/diagnostics/frame_capture_request.h"
#include "vk_test_device.h"

namespace {

namespace fs = std::filesystem;

struct CaptureKey : ::testing::Test {
    void SetUp() override {
        dir = fs::temp_directory_path() / ("zarn-capture-key-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        ZarnSettings::Configure({.config = (dir / "zarn.ini").string()});
        ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
        testing::internal::CaptureStdout();
        ZarnOverlay::Init(VkTest::Device(), vk::Format::eB8G8R8A8Unorm, 3);
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override {
        ZarnOverlay::Shutdown();
        SDL_Quit();
        fs::remove_all(dir);
    }

    // Pushes the key through the queue; whether the overlay took it and
    // what it printed.
    std::pair<bool, std::string> Press(bool repeat) {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.keysym.sym = SDLK_F12;
        event.key.repeat = repeat ? 1 : 0;
        EXPECT_EQ(SDL_PushEvent(&event), 1);
        SDL_Event polled{};
        EXPECT_EQ(SDL_PeepEvents(&polled, 1, SDL_GETEVENT, SDL_KEYDOWN, SDL_KEYDOWN), 1);
        testing::internal::CaptureStdout();
        const bool taken = ZarnOverlay::HandleEvent(polled);
        std::fflush(stdout);
        return {taken, testing::internal::GetCapturedStdout()};
    }
    std::string Flip() {
        testing::internal::CaptureStdout();
        Vulkan::FrameCapture::OnFlip(0);
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }

    fs::path dir;
};

TEST_F(CaptureKey, F12AsksForACaptureArmedAtTheNextFlip) {
    ASSERT_STREQ(std::getenv("ZARN_FRAME_CAPTURE_KEY"), "1");
    EXPECT_EQ(Press(true), std::make_pair(false, std::string{}));
    EXPECT_EQ(Flip(), "");
    EXPECT_EQ(Press(false),
              std::make_pair(true, std::string{"Frame capture: Capturing the next frame...\n"}));
    EXPECT_EQ(Vulkan::FrameCapture::LastResult(), "Capturing the next frame...");
    EXPECT_EQ(Flip(), "Frame capture: armed\n");
    EXPECT_EQ(Vulkan::FrameCapture::state.load(), 1u);
}

TEST_F(CaptureKey, F12IsTheGamesWithoutTheSwitch) {
    ASSERT_EQ(std::getenv("ZARN_FRAME_CAPTURE_KEY"), nullptr);
    EXPECT_EQ(Press(false), std::make_pair(false, std::string{}));
    EXPECT_EQ(Flip(), "");
    EXPECT_EQ(Vulkan::FrameCapture::state.load(), 0u);
}

} // namespace
