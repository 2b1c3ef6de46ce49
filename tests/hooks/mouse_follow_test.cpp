// The follow camera's steady switches, over the test's clock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/mman.h>
#include <vector>

#include "camera_fixture.h"
#include "hooks/guest_callbacks.h"
#include "hooks/mouse_cameras.h"
#include "mouse_env.h"

namespace {

constexpr uint64_t fh2_dir = 0x9ec0, fh2_arc = 0x9e60;

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The game restores the heading every frame, and between the calls it may
// set the turned camera's direction (a cut) or pause.
TEST_F(MouseCameras, SteadyJudgesNoTurnAcrossGameCutsUntilTheyLast) {
    const struct {
        const char* steady;
        bool cuts;
        int pause_before; // the call after a 300 ms pause, 0: none
        int off_at;       // the call that goes to the stick; call n judges the turn of n - 1
        size_t not_judged;
    } cases[] = {
        {nullptr, true, 0, 11, 0}, // without steady a cut is judged like any call
        {"1", false, 0, 34, 0},    // the loss must last 500 ms
        {"1", true, 0, 40, 6},     // from the seventh cut in a row the turns are judged
        // The pause forgets the run of six; the call after it has no motion
        // (the slot is cleared after 100 ms) and arms no turn.
        {"1", true, 8, 47, 12},
    };
    for (const auto& c : cases) {
        switch_set steady("ZARN_MOUSE_STEADY", c.steady);
        switch_set debug("ZARN_MOUSE_DEBUG", "1");
        follow_reset();
        camera_object cam;
        follow_heading(cam, fh2_dir, 30.0f);
        *cam.f(fh2_arc) = 0.5f;
        testing::internal::CaptureStdout();
        fh2_follow_camera(cam.at(), 0, 0, 0);
        int off_at = 0;
        for (int call = 1; call <= 80 && !off_at; ++call) {
            tick(call == c.pause_before ? 300000 : 16000);
            follow_heading(cam, fh2_dir, 30.0f);
            if (c.cuts) fh1_follow_set(cam.at(), 0, 0, 0);
            motion(slot_follow, 10, 0);
            fh2_follow_camera(cam.at(), 0, 0, 0);
            if (follow_direct.load() == 0) off_at = call;
        }
        const std::string out = testing::internal::GetCapturedStdout();
        const char* name = c.steady ? "steady" : "plain";
        EXPECT_EQ(off_at, c.off_at) << name << " pause " << c.pause_before;
        EXPECT_EQ(count_of(out, "turn not judged (the game set the direction)\n"), c.not_judged)
            << name << " pause " << c.pause_before;
        if (c.steady) {
            EXPECT_NE(out.find("Mouse: turns not judged since the last switch: " +
                               std::to_string(c.not_judged) +
                               " game cuts, 0 on another camera "
                               "object\n"),
                      std::string::npos)
                << out;
        }
    }
}

TEST_F(MouseCameras, SteadyDoesNotJudgeOnAnotherObjectAndSumsUpEachSecond) {
    switch_set steady("ZARN_MOUSE_STEADY", "1");
    follow_reset();
    camera_object a, b;
    for (camera_object* c : {&a, &b}) {
        follow_heading(*c, fh2_dir, 30.0f);
        *c->f(fh2_arc) = 0.5f;
    }
    const uint64_t base = 0x40000000;
    runtime_guest_ret = base + 0x1234;
    testing::internal::CaptureStdout();
    fh2_follow_camera(a.at(), 0, 0, 0);
    // Two objects shown in turn, each at the game's heading: no turn of one
    // is judged on the other.
    for (int call = 1; call <= 40; ++call) {
        tick();
        camera_object& c = call % 2 ? b : a;
        follow_heading(c, fh2_dir, 30.0f);
        motion(slot_follow, 10, 0);
        fh2_follow_camera(c.at(), 0, 0, 0);
    }
    EXPECT_EQ(follow_direct.load(), 1);
    // Three cuts of the game's on the object turned last.
    for (int call = 1; call <= 3; ++call) {
        tick();
        fh1_follow_set(a.at(), 0, base, 0);
        follow_heading(a, fh2_dir, 30.0f);
        motion(slot_follow, 10, 0);
        fh2_follow_camera(a.at(), 0, 0, 0);
    }
    fh1_follow_set(b.at(), 0, base, 0); // not the turned object: not counted
    tick(1000000);
    fh2_follow_camera(a.at(), 0, 0, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Mouse: follow camera last second: 3 game sets of the turned camera, 3 cuts "
                       "not judged, 0 judged (over 6 in a row), 39 on another object; set from "
                       "0x1234 x3\n"),
              std::string::npos)
        << out;
}

// A turn goes to the other objects shown lately too, so that a cut back to
// one of them does not jump.
TEST_F(MouseCameras, SteadyTurnsTheOtherRecentObjects) {
    switch_set steady("ZARN_MOUSE_STEADY", "1");
    follow_reset();
    camera_object a, b, old, bad;
    for (camera_object* c : {&a, &b, &old, &bad}) {
        follow_heading(*c, fh2_dir, 10.0f);
        *c->f(fh2_arc) = 0.5f;
    }
    fh2_follow_camera(old.at(), 0, 0, 0);
    tick(200000); // old is not shown lately
    fh2_follow_camera(bad.at(), 0, 0, 0);
    tick();
    fh2_follow_camera(b.at(), 0, 0, 0);
    tick();
    bad.put(fh2_dir, 0.0f, 0.5f, 0.0f); // its direction no longer looks right
    motion(slot_follow, 10, 0);
    fh2_follow_camera(a.at(), 0, 0, 0);
    EXPECT_NEAR(follow_heading_of(a, fh2_dir), 9.2f, 1e-3f);
    EXPECT_NEAR(follow_heading_of(b, fh2_dir), 9.2f, 1e-3f);
    EXPECT_NEAR(follow_heading_of(old, fh2_dir), 10.0f, 1e-4f);
    EXPECT_EQ(bad.f(fh2_dir)[1], 0.5f);
    // The bad object left the table: looking right again, it is not turned
    // until it is shown again.
    follow_heading(bad, fh2_dir, 10.0f);
    tick();
    motion(slot_follow, 10, 0);
    fh2_follow_camera(a.at(), 0, 0, 0);
    EXPECT_NEAR(follow_heading_of(b, fh2_dir), 8.4f, 1e-3f);
    EXPECT_NEAR(follow_heading_of(bad, fh2_dir), 10.0f, 1e-4f);
    // Without the steady switch nothing else turns.
    switch_set plain("ZARN_MOUSE_STEADY", nullptr);
    follow_reset();
    fh2_follow_camera(b.at(), 0, 0, 0);
    tick();
    motion(slot_follow, 10, 0);
    fh2_follow_camera(a.at(), 0, 0, 0);
    EXPECT_NEAR(follow_heading_of(b, fh2_dir), 8.4f, 1e-3f);
}

} // namespace

namespace {

constexpr uint64_t fh1_dir = 0x1310, fh1_arc = 0x12bc;

// A call of the FH1 follow camera without its save block.
void fh1_call(camera_object& c) {
    follow_fh1 = 1;
    follow_camera(c.at(), fh1_dir, fh1_arc, 61.0f);
    follow_fh1 = 0;
}

// Two FH1 follow objects, both at 10 degrees.
class TwoFollowObjects : public MouseCameras {
  protected:
    camera_object a, b;
    void SetUp() override {
        MouseCameras::SetUp();
        for (camera_object* c : {&a, &b}) {
            follow_heading(*c, fh1_dir, 10.0f);
            *c->f(fh1_arc) = 0.5f;
        }
    }
};

class MouseLeash : public TwoFollowObjects {
  protected:
    switch_set steady{"ZARN_MOUSE_STEADY", "1"};
    switch_set leash{"ZARN_MOUSE_FH1_LEASH", "1"};
    switch_set debug{"ZARN_MOUSE_DEBUG", "1"};
};

// B is hidden while the mouse turns A three times by 0.8 degrees, then
// shown again: it gets the turns it missed, or with swap snap the heading
// shown until now, unless the game set its direction meanwhile.
TEST_F(MouseLeash, ACameraComingBackGetsTheTurnsItMissed) {
    const struct {
        const char* snap;
        bool game_set;
        float b_shown_again; // B's heading when it comes back
        float want;
        const char* line;
    } cases[] = {
        {nullptr, false, 10.0f, 7.6f,
         "back: turns it missed 2.40, heading 10.00->7.60 (shown until now 7.60, jump left "
         "0.00)\n"},
        {nullptr, true, 10.0f, 10.0f,
         "back after a game set: turns it missed 2.40 dropped (heading 10.00, shown 7.60)\n"},
        {"1", false, 15.0f, 7.6f, "back: snapped 15.00 -> 7.60 (shown 7.60, hidden 264 ms)\n"},
        {"1", false, 50.0f, 50.0f, "back: heading 50.00, shown 7.60, gap -42.40 left alone\n"},
        {"1", true, 15.0f, 15.0f, "back after a game set: kept 15.00 (shown 7.60)\n"},
    };
    for (const auto& c : cases) {
        switch_set snap("ZARN_MOUSE_FH1_SWAP_SNAP", c.snap);
        follow_reset();
        tick(5000000);
        follow_heading(a, fh1_dir, 10.0f);
        follow_heading(b, fh1_dir, 10.0f);
        testing::internal::CaptureStdout();
        fh1_call(b);
        tick(200000);
        fh1_call(a);
        for (int i = 0; i < 3; ++i) {
            tick();
            motion(slot_follow, 10, 0);
            fh1_call(a);
        }
        if (c.game_set) fh1_follow_set(b.at(), 0, 0, 0);
        follow_heading(b, fh1_dir, c.b_shown_again);
        tick();
        fh1_call(b);
        const std::string out = testing::internal::GetCapturedStdout();
        const char* name = c.snap ? "snap" : "held";
        EXPECT_NEAR(follow_heading_of(a, fh1_dir), 7.6f, 1e-3f) << name;
        EXPECT_NEAR(follow_heading_of(b, fh1_dir), c.want, 1e-3f) << name << " " << c.game_set;
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
}

// Turns below ZARN_MOUSE_JUDGE_MIN say too little about the game to move
// the mouse to the stick.
TEST_F(MouseLeash, SmallMouseTurnsAreNotJudged) {
    const struct {
        const char* judge_min;
        int direct;
    } cases[] = {{nullptr, 1}, {"0.1", 0}};
    for (const auto& c : cases) {
        switch_set min("ZARN_MOUSE_JUDGE_MIN", c.judge_min);
        follow_reset();
        tick(5000000);
        testing::internal::CaptureStdout();
        fh1_call(a);
        for (int i = 0; i < 80; ++i) {
            tick();
            follow_heading(a, fh1_dir, 10.0f); // the game keeps no turn
            motion(slot_follow, 3, 0);         // 0.24 degrees
            fh1_call(a);
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(follow_direct.load(), c.direct) << (c.judge_min ? c.judge_min : "0.3");
        EXPECT_EQ(out.find("kept 0.00 not judged (mouse turn 0.24)\n") != std::string::npos,
                  c.direct == 1)
            << out;
    }
}

// Judged per object, the other objects get a turn only once the game kept
// it on the object turned.
TEST_F(MouseLeash, PerObjectJudgingPassesOnlyKeptTurns) {
    switch_set per("ZARN_MOUSE_FH1_PER_OBJ", "1");
    for (const bool kept : {true, false}) {
        follow_reset();
        tick(5000000);
        follow_heading(a, fh1_dir, 10.0f);
        follow_heading(b, fh1_dir, 10.0f);
        testing::internal::CaptureStdout();
        fh1_call(b);
        tick();
        fh1_call(a);
        tick();
        motion(slot_follow, 10, 0);
        fh1_call(a);
        EXPECT_NEAR(follow_heading_of(b, fh1_dir), 10.0f, 1e-4f) << "not at once";
        tick();
        if (!kept) follow_heading(a, fh1_dir, 10.0f);
        fh1_call(a);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NEAR(follow_heading_of(b, fh1_dir), kept ? 9.2f : 10.0f, 1e-3f) << kept;
        EXPECT_EQ(out.find("turn 0.80 lost, not passed to the other objects\n") !=
                      std::string::npos,
                  !kept)
            << out;
    }
}

} // namespace

namespace {

// An FH1 follow call through its callback: the save block with the flag
// argument in r9 and the blend record as the second stack argument.
struct fh1_frame {
    std::vector<uint8_t> save = std::vector<uint8_t>(0x100);
    float blend[8]{};
    fh1_frame() {
        const uint64_t record = reinterpret_cast<uint64_t>(blend);
        memcpy(&save[0xe0], &record, 8);
    }
    void call(camera_object& c, float w1c = 0.5f, uint8_t r9b = 0) {
        blend[7] = w1c;
        const uint64_t r9 = r9b;
        memcpy(&save[24], &r9, 8);
        fh1_follow_camera(c.at(), 0, 0, reinterpret_cast<uint64_t>(save.data()));
    }
};

class MouseFastStick : public MouseLeash {
  protected:
    switch_set fast{"ZARN_MOUSE_FH1_FAST_STICK", "1"};
    fh1_frame frame;
    // Two mouse turns of 0.8 degrees the game loses: the stick takes over
    // with the 1.6 degrees lost and the 0.8 of this call.
    void lose_two(uint8_t r9b = 0) {
        follow_reset();
        tick(5000000);
        follow_heading(a, fh1_dir, 30.0f);
        frame.call(a);
        for (int i = 0; i < 3; ++i) {
            tick();
            follow_heading(a, fh1_dir, 30.0f);
            motion(slot_follow, 10, 0);
            frame.call(a, 0.5f, r9b);
        }
    }
};

TEST_F(MouseFastStick, TwoLostTurnsGiveTheStickTheLostDegrees) {
    testing::internal::CaptureStdout();
    lose_two();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(follow_direct.load(), 0);
    EXPECT_NEAR(follow_correction_now(), 2.4f, 1e-3f);
    EXPECT_NE(out.find("2 turns lost: the stick pays 1.60 degrees\n"), std::string::npos) << out;
    EXPECT_NE(out.find("heading=30.00 wanted=27.60 deficit=2.40 stick\n"), std::string::npos)
        << out;
    // The sticks pay half the deficit a frame, at most a full deflection.
    std::vector<float> pad(32);
    const uint64_t at = reinterpret_cast<uint64_t>(pad.data());
    fh1_pad_update(at, 0, 0, 0);
    motion(slot_sticks, 10, 0);
    fh1_joypad_sticks(0, 0, 0, at + 0x62);
    EXPECT_EQ(pad[2], 1.0f);

    // A turn the stick itself made that frame is not counted.
    testing::internal::CaptureStdout();
    lose_two(1);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(follow_direct.load(), 1);
    EXPECT_NE(out.find("kept 0.00 not counted (the stick turned that frame)\n"), std::string::npos)
        << out;
}

TEST_F(MouseFastStick, FastModeEndsBackOnDirectTurns) {
    camera_object other;
    follow_heading(other, fh1_dir, 30.0f);
    *other.f(fh1_arc) = 0.5f;
    const struct {
        const char* how;
        const char* line;
    } cases[] = {
        {"alone", "stick object shown alone 10 frames: direct turns again (deficit 2.40)\n"},
        {"gone", "stick object gone, direct turns again\n"},
        {"moves", "stick deficit moves to camera "},
        {"probes", "stick probe kept 1.00 (2 in a row)\n"},
    };
    for (const auto& c : cases) {
        const std::string how = c.how;
        testing::internal::CaptureStdout();
        lose_two();
        if (how == "alone") {
            for (int i = 0; i < 10; ++i) {
                tick();
                frame.call(a, 1.0f);
            }
        } else if (how == "gone" || how == "moves") {
            tick(how == "gone" ? 160000 : 50000);
            camera_hook_us = fake_now_us; // the other views kept the hook running
            frame.call(other);
        } else {
            // The stick pays each call's deficit; the mouse moves slowly.
            for (int i = 0; i < 40 && follow_direct.load() == 0; ++i) {
                tick();
                const float pay = follow_correction_now();
                follow_heading(a, fh1_dir, follow_heading_of(a, fh1_dir) - pay);
                motion(slot_follow, 1, 0);
                frame.call(a);
            }
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_EQ(follow_direct.load(), how == "moves" ? 0 : 1) << how;
        EXPECT_EQ(follow_fast_now(fake_now_us), how == "moves") << how;
    }
}

} // namespace

namespace {

class MouseHoldInput : public TwoFollowObjects {
  protected:
    switch_set hold{"ZARN_MOUSE_FH1_HOLD_INPUT", "1"};
    switch_set debug{"ZARN_MOUSE_DEBUG", "1"};
    fh1_frame frame;
};

// While the mouse moves the camera, the flag argument asks the game to hold
// its own stick input: set only when it is 0, not while aiming, and only
// for HOLD_MS after the last motion.
TEST_F(MouseHoldInput, TheFlagIsSetWhileTheMouseMoves) {
    const struct {
        const char* hold_ms;
        uint8_t r9b;
        bool aiming;
        uint8_t want;
    } cases[] = {
        {nullptr, 0, false, 1},                      // 96 ms after the motion, within 150
        {"50", 0, false, 0},    {"-5", 0, false, 1}, // negative: 150
        {nullptr, 2, false, 2}, {nullptr, 0, true, 0},
    };
    for (const auto& c : cases) {
        switch_set ms("ZARN_MOUSE_FH1_HOLD_MS", c.hold_ms);
        follow_reset();
        tick(5000000);
        testing::internal::CaptureStdout();
        frame.call(a);
        tick();
        motion(slot_follow, 10, 0);
        frame.call(a);
        for (int i = 0; i < 6; ++i) {
            tick();
            aim_held = c.aiming ? 1 : 0;
            frame.call(a, 0.5f, c.r9b);
        }
        aim_held = 0;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(frame.save[24], c.want)
            << (c.hold_ms ? c.hold_ms : "150") << " r9b " << +c.r9b << " aiming " << c.aiming;
    }
}

TEST_F(MouseHoldInput, TheMouseMovesToTheObjectShownWhenItsOwnIsGone) {
    switch_set steady("ZARN_MOUSE_STEADY", "1");
    switch_set leash("ZARN_MOUSE_FH1_LEASH", "1");
    follow_reset();
    testing::internal::CaptureStdout();
    frame.call(a);
    tick();
    motion(slot_follow, 10, 0);
    frame.call(a); // a turned
    tick();
    frame.call(b); // 16 ms: a is still the mouse's
    tick(48000);
    frame.call(b); // 64 ms since a was called
    tick();
    motion(slot_follow, 10, 0);
    frame.call(b);
    const std::string out = testing::internal::GetCapturedStdout();
    char want[128];
    snprintf(want, sizeof want,
             "swap routing: mouse object %#llx -> %#llx (not called for 64 ms)\n",
             static_cast<unsigned long long>(a.at()), static_cast<unsigned long long>(b.at()));
    EXPECT_EQ(count_of(out, "swap routing"), 1u) << out;
    EXPECT_NE(out.find(want), std::string::npos) << out;
    EXPECT_NEAR(follow_heading_of(b, fh1_dir), 9.2f, 1e-3f) << "re-seeded on b: only the turn";
}

// The rewrite log keeps the judged turns with the byte at +0x1410 and
// prints them when the mouse goes to the stick.
TEST_F(MouseCameras, RewriteLogShowsTheTurnsBeforeEachDrop) {
    switch_set log("ZARN_MOUSE_FH1_REWRITE_LOG", "1");
    testing::internal::CaptureStdout();
    follow_reset();
    camera_object a, b;
    for (camera_object* c : {&a, &b}) {
        follow_heading(*c, fh1_dir, 10.0f);
        *c->f(fh1_arc) = 0.5f;
    }
    fh1_frame frame;
    frame.call(a);
    for (int call = 1; call <= 11 && follow_direct.load() == 1; ++call) {
        tick();
        follow_heading(a, fh1_dir, 10.0f);
        a.bytes[0x1410] = call % 2;
        motion(slot_follow, 10, 0);
        frame.call(a);
    }
    tick(4000);
    frame.call(b); // the same frame, another object
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(follow_direct.load(), 0);
    EXPECT_NE(out.find("Mouse: logging the FH1 follow camera's direction rewrites (+0x1410) at "
                       "each drop to the stick\n"),
              std::string::npos);
    EXPECT_EQ(count_of(out, "Mouse: FH1 turn t="), 10u) << out;
    EXPECT_EQ(count_of(out, " kept 0.00 rewrite 0 calls/frame 1\n"), 5u) << out;
    EXPECT_NE(out.find("Mouse: FH1 rewrites (+0x1410) since the last switch: turns lost 5 with a "
                       "rewrite, 5 without; turns kept 0 with, 0 without\n"),
              std::string::npos)
        << out;
    char changed[160];
    snprintf(changed, sizeof changed,
             "Mouse: FH1 follow camera object changed %#llx -> %#llx (2 calls/frame, rewrite 0)\n",
             static_cast<unsigned long long>(a.at()), static_cast<unsigned long long>(b.at()));
    EXPECT_NE(out.find(changed), std::string::npos) << out;
}

} // namespace

namespace {

// Another recent object the game made read-only is neither written nor
// kept.
TEST_F(MouseCameras, SteadyLeavesAReadOnlyOtherObjectAlone) {
    switch_set steady("ZARN_MOUSE_STEADY", "1");
    follow_reset();
    const size_t size = 0xB000;
    void* page = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    const uint64_t ro = reinterpret_cast<uint64_t>(page);
    const float d[3] = {0.0f, 0.0f, -1.0f}, arc = 0.5f;
    memcpy(reinterpret_cast<void*>(ro + fh2_dir), d, sizeof d);
    memcpy(reinterpret_cast<void*>(ro + fh2_arc), &arc, 4);
    camera_object a;
    follow_heading(a, fh2_dir, 0.0f);
    *a.f(fh2_arc) = 0.5f;
    fh2_follow_camera(ro, 0, 0, 0);
    ASSERT_EQ(mprotect(page, size, PROT_READ), 0);
    for (int i = 0; i < 2; ++i) {
        tick();
        motion(slot_follow, 10, 0);
        fh2_follow_camera(a.at(), 0, 0, 0);
    }
    EXPECT_EQ(memcmp(reinterpret_cast<const void*>(ro + fh2_dir), d, sizeof d), 0);
    EXPECT_NEAR(follow_heading_of(a, fh2_dir), -1.6f, 1e-3f);
    munmap(page, size);
}

} // namespace
