// Overlay rules that need no device. Each test runs in a process of its own,
// so the overlay's process-wide state starts fresh.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <SDL.h>

#include "ui/zarn_overlay.h"

namespace {

TEST(OverlayScale, FollowsOutputHeightWithAFloor) {
    struct Case {
        u32 height;
        float scale;
    };
    for (const Case c : {Case{720, 0.75f}, Case{540, 0.75f}, Case{810, 0.75f}, Case{1080, 1.0f},
                         Case{1440, 1440.0f / 1080.0f}, Case{2160, 2.0f}}) {
        EXPECT_FLOAT_EQ(ZarnOverlay::UiScale(c.height), c.scale) << c.height;
    }
}

// Frame timing runs even when nothing is drawn: the read-out's average must
// not see the missing first interval or a long pause.
TEST(OverlayTiming, FirstFrameAndPausesStayOutOfTheAverage) {
    EXPECT_FALSE(ZarnOverlay::Visible());
    ZarnOverlay::Render({}, {}, {1280, 720});
    EXPECT_EQ(ZarnOverlay::FrameTimeAverage(), 0.0f);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ZarnOverlay::Render({}, {}, {1280, 720});
    const float first = ZarnOverlay::FrameTimeAverage();
    EXPECT_GE(first, 19.0f);
    EXPECT_LT(first, 500.0f);
    std::this_thread::sleep_for(std::chrono::milliseconds(1001));
    ZarnOverlay::Render({}, {}, {1280, 720});
    EXPECT_EQ(ZarnOverlay::FrameTimeAverage(), first);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ZarnOverlay::Render({}, {}, {1280, 720});
    const float blended = ZarnOverlay::FrameTimeAverage();
    EXPECT_LT(blended, first);
    EXPECT_GT(blended, 0.95f * first);
}

TEST(OverlayInput, NothingIsConsumedBeforeInit) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.sym = SDLK_F1;
    EXPECT_FALSE(ZarnOverlay::HandleEvent(event));
    EXPECT_FALSE(ZarnOverlay::MenuOpen());
    EXPECT_FALSE(ZarnOverlay::CapturesInput());
}

} // namespace
