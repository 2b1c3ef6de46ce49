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
// not see the missing first interval or a long pause. The intervals are
// bounded by clock readings around each call, so a busy machine's late
// wake-ups do not matter.
TEST(OverlayTiming, FirstFrameAndPausesStayOutOfTheAverage) {
    using Clock = std::chrono::steady_clock;
    struct Call {
        Clock::time_point before, after;
    };
    const auto render = [] {
        Call call{Clock::now(), {}};
        ZarnOverlay::Render({}, {}, {1280, 720});
        call.after = Clock::now();
        return call;
    };
    // The interval the second call measured lies within these.
    const auto shortest = [](const Call& a, const Call& b) {
        return std::chrono::duration<float, std::milli>(b.before - a.after).count();
    };
    const auto longest = [](const Call& a, const Call& b) {
        return std::chrono::duration<float, std::milli>(b.after - a.before).count();
    };
    constexpr float Slack = 0.01f;

    EXPECT_FALSE(ZarnOverlay::Visible());
    const Call start = render();
    EXPECT_EQ(ZarnOverlay::FrameTimeAverage(), 0.0f);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const Call second = render();
    const float first = ZarnOverlay::FrameTimeAverage();
    if (longest(start, second) >= 1000.0f) GTEST_SKIP() << "the first interval took a second";
    EXPECT_GE(first, shortest(start, second) - Slack);
    EXPECT_LE(first, longest(start, second) + Slack);
    std::this_thread::sleep_for(std::chrono::milliseconds(1001));
    const Call paused = render();
    EXPECT_EQ(ZarnOverlay::FrameTimeAverage(), first);
    const Call next = render();
    const float blended = ZarnOverlay::FrameTimeAverage();
    if (longest(paused, next) < 1000.0f) {
        EXPECT_GE(blended, 0.95f * first + 0.05f * shortest(paused, next) - Slack);
        EXPECT_LE(blended, 0.95f * first + 0.05f * longest(paused, next) + Slack);
    }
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
