#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "avplayer_test_support.h"
#include "core/libraries/avplayer/avplayer_state.h"

namespace {

using namespace AvPlayerTest;
using namespace std::chrono_literals;

TEST(AvPlayerState, TransitionsFollowTheTable) {
    using enum AvState;
    // The states a change to each state is refused from; all else is allowed.
    const std::map<AvState, std::set<AvState>> refused = {
        {Play, {Stop, EndOfFile, Error}},
        {Pause, {Stop, EndOfFile, Starting, Error}},
        {Jump, {Stop, EndOfFile, TrickMode, Starting, Error}},
        {TrickMode, {Stop, EndOfFile, Jump, Starting, Error}},
        {Buffering, {Stop, EndOfFile, Pause, Starting, Error}},
    };
    for (u32 from = 0; from <= 15; ++from) {
        for (u32 to = 0; to <= 14; ++to) {
            const auto f = static_cast<AvState>(from), t = static_cast<AvState>(to);
            const auto entry = refused.find(t);
            const bool expected = from > 14 || entry == refused.end() || !entry->second.count(f);
            EXPECT_EQ(IsStateTransitionValid(f, t), expected) << from << " -> " << to;
        }
    }
}

TEST(AvPlayerState, ARefusedChangeIsLoggedAndChangesNothing) {
    Guest guest;
    AvPlayerState state(guest.InitData());
    EXPECT_EQ(state.CurrentState(), AvState::Initial);
    EXPECT_TRUE(state.SetState(AvState::Stop));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(state.SetState(AvState::Play));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Invalid state transition: Stop -> Play"),
              std::string::npos);
    EXPECT_EQ(state.CurrentState(), AvState::Stop);
    EXPECT_EQ(state.PreviousState(), AvState::Initial);
}

TEST(AvPlayerState, UnusableFilesEndInError) {
    const struct {
        const char* path;
        bool added;
        bool warning;
    } cases[] = {
        {"/app0/mpeg4.mp4", true, true}, // opens, but holds no H.264 or AAC stream
        {"/app0/truncated.mp4", false, false},
        {"/app0/garbage.mp4", false, false},
        {"/app0/missing.mp4", false, false},
    };
    for (const auto& c : cases) {
        Guest guest;
        AvPlayerState state(guest.InitData());
        EXPECT_EQ(state.AddSource(c.path, AvPlayerSourceType::FileMp4), c.added) << c.path;
        if (c.warning) {
            EXPECT_TRUE(guest.WaitFor(AvPlayerEvents::WarningId, 60s)) << c.path;
            std::lock_guard lock(guest.mutex);
            EXPECT_EQ(guest.warnings.back(), 0x806A0004u);
        }
        EXPECT_EQ(state.CurrentState(), AvState::Error) << c.path;
        EXPECT_FALSE(state.Start()) << c.path;
        EXPECT_FALSE(state.IsActive()) << c.path;
    }
}

// Event callbacks that call back into the player: the operation that sent
// the event holds no lock of it any more.
TEST(AvPlayerState, EventCallbacksMayStartAndClose) {
    enum class Then { Start, Close };
    const struct {
        AvPlayerEvents trigger;
        Then then;
    } cases[] = {
        {AvPlayerEvents::StatePause, Then::Start}, {AvPlayerEvents::StateStop, Then::Start},
        {AvPlayerEvents::StatePause, Then::Close}, {AvPlayerEvents::StateStop, Then::Close},
        {AvPlayerEvents::StatePlay, Then::Close},
    };
    for (const auto& c : cases) {
        Guest guest;
        AvPlayer* player = ReadyPlayer(guest, "/app0/movie.mp4", guest.InitData());
        ASSERT_EQ(sceAvPlayerStart(player), 0);
        const bool resume = c.trigger == AvPlayerEvents::StatePlay;
        if (resume) {
            ASSERT_EQ(sceAvPlayerPause(player), 0);
        }
        s32 answer = -1;
        std::atomic<bool> fired{false};
        guest.on_event = [&](s32 event) {
            if (event != static_cast<s32>(c.trigger) || fired.exchange(true)) return;
            answer = c.then == Then::Start ? sceAvPlayerStart(player) : sceAvPlayerClose(player);
        };
        s32 result;
        if (resume)
            result = sceAvPlayerResume(player);
        else if (c.trigger == AvPlayerEvents::StatePause)
            result = sceAvPlayerPause(player);
        else
            result = sceAvPlayerStop(player);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(answer, 0);
        if (c.then == Then::Start) {
            EXPECT_TRUE(sceAvPlayerIsActive(player));
            sceAvPlayerClose(player);
        }
        EXPECT_TRUE(guest.Balanced());
    }
}

// On the controller thread a close cannot destroy the player under itself:
// the player goes once the callback has returned and the thread has ended.
TEST(AvPlayerState, CloseFromTheControllersOwnCallback) {
    for (int round = 0; round < 100; ++round) {
        Guest guest;
        AvPlayerInitData data = guest.InitData();
        AvPlayer* player = sceAvPlayerInit(&data);
        std::atomic<s32> answer{-1};
        guest.on_event = [&](s32 event) {
            if (event == static_cast<s32>(AvPlayerEvents::StateReady))
                answer = sceAvPlayerClose(player);
        };
        ASSERT_EQ(sceAvPlayerAddSource(player, "/app0/movie.mp4"), 0);
        ASSERT_TRUE(guest.WaitFor(AvPlayerEvents::StateReady, 60s));
        ASSERT_TRUE(WaitForThreadsToEnd("Ostrane:Av")) << "round " << round;
        EXPECT_EQ(answer, 0);
    }
}

TEST(AvPlayerState, CloseFromTheStopAtTheEndGivesEverythingBack) {
    Guest guest;
    AvPlayer* player = nullptr;
    std::mutex calls;
    bool closed = false;
    guest.on_event = [&](s32 event) {
        if (event != static_cast<s32>(AvPlayerEvents::StateStop)) return;
        std::lock_guard lock(calls);
        closed = true;
        sceAvPlayerClose(player);
    };
    player = ReadyPlayer(guest, "/app0/video.mp4", guest.InitData());
    sceAvPlayerSetAvSyncMode(player, AvPlayerAvSyncMode::None);
    ASSERT_EQ(sceAvPlayerStart(player), 0);
    for (const auto until = std::chrono::steady_clock::now() + 120s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(1ms)) {
        std::lock_guard lock(calls);
        if (closed) break;
        AvPlayerFrameInfoEx info;
        sceAvPlayerGetVideoDataEx(player, &info);
    }
    EXPECT_TRUE(WaitForThreadsToEnd("Ostrane:Av"));
    EXPECT_EQ(guest.texture_allocs, 2);
    // The frees come from the closing thread; a busy machine may still be in
    // them when the threads' names are gone.
    for (const auto until = std::chrono::steady_clock::now() + 60s;
         !guest.Balanced() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(guest.Balanced());
}

// The end of the file reached while paused (the demuxer reports it once its
// decoders are done): the pause holds, the resume returns to the end of the
// file, and the player stops once its frames are taken.
TEST(AvPlayerState, TheEndOfTheFileReachedWhilePausedStopsAfterTheResume) {
    Guest guest;
    AvPlayerState state{guest.InitData()};
    ASSERT_TRUE(state.AddSource("/app0/video.mp4", AvPlayerSourceType::FileMp4));
    ASSERT_TRUE(guest.WaitFor(AvPlayerEvents::StateReady, 5s));
    ASSERT_TRUE(state.EnableStream(0));
    state.SetAvSyncMode(AvPlayerAvSyncMode::None);
    ASSERT_TRUE(state.Start());
    ASSERT_TRUE(state.Pause());
    state.OnEOF();
    EXPECT_EQ(state.CurrentState(), AvState::Pause);
    ASSERT_TRUE(state.Resume());
    EXPECT_EQ(state.CurrentState(), AvState::EndOfFile);
    for (const auto until = std::chrono::steady_clock::now() + 10s;
         guest.Count(AvPlayerEvents::StateStop) == 0 && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(1ms)) {
        AvPlayerFrameInfoEx info;
        state.GetVideoData(info);
    }
    EXPECT_EQ(guest.Count(AvPlayerEvents::StateStop), 1);
}

// The demuxer and the decoders read the stream choice while they run: it
// changes only before playback or once it stopped, never under them.
TEST(AvPlayerState, StreamsChangeOnlyWhileNothingPlays) {
    Guest guest;
    AvPlayer* player = ReadyPlayer(guest, "/app0/movie.mp4", guest.InitData());
    ASSERT_EQ(sceAvPlayerStart(player), 0);
    for (u32 stream : {0u, 1u, 0u}) {
        EXPECT_EQ(sceAvPlayerEnableStream(player, stream), ORBIS_AVPLAYER_ERROR_OPERATION_FAILED);
        AvPlayerFrameInfoEx info;
        sceAvPlayerGetVideoDataEx(player, &info);
    }
    ASSERT_EQ(sceAvPlayerStop(player), 0);
    EXPECT_EQ(sceAvPlayerEnableStream(player, 1), 0);
    EXPECT_EQ(sceAvPlayerStart(player), 0);
    EXPECT_EQ(sceAvPlayerClose(player), 0);
    EXPECT_TRUE(WaitForThreadsToEnd("Ostrane:Av"));
}

} // namespace
