// The FH1 aim camera's ways through the zoom's settle time: the steady
// judgement against the game's own drift, the absolute hold and the
// post-turn after the game's rebuild of the zoom direction.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "camera_fixture.h"
#include "hooks/mouse_cameras.h"

namespace {

size_t count_of_lines(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class MouseAim : public MouseCameras {
  protected:
    camera_object cam;
    // The game's zoom camera pointed somewhere, its copy kept equal.
    void game_sets(float heading, float pitch = 0.0f) {
        aim_direction(cam, 0x1680, heading, pitch);
        memcpy(cam.f(0x16b0), cam.f(0x1680), 12);
    }
    void aim_call(float dx = 0.0f, float dy = 0.0f) {
        motion(slot_aim, dx, dy);
        fh1_aim_camera(0, cam.at(), 0, 0);
    }
};

// The game drifts its heading by one degree a call while the zoom settles;
// the first call teaches the hook that drift, then each probe is judged
// against it.
TEST_F(MouseAim, SteadySettlingJudgesProbesAgainstTheGamesDrift) {
    switch_set steady("ZARN_MOUSE_STEADY", "1");
    switch_set all("ZARN_MOUSE_AIM_FH1_ALL", "1");
    const struct {
        bool keeps;
        int direct;
        const char* line;
    } cases[] = {
        {true, 1,
         "Mouse: aim camera turns with the mouse (kept 0.36, 64 ms after aiming "
         "started, settling)\n"},
        {false, 0, nullptr},
    };
    for (const auto& c : cases) {
        aim_reset();
        tick(1000000);
        aim_held = 1;
        game_sets(10.0f);
        testing::internal::CaptureStdout();
        float game = 10.0f;
        for (int i = 0; i < 5; ++i) {
            aim_call(i < 2 ? 0.0f : 10.0f);
            tick();
            game = (c.keeps ? aim_heading_of(cam, 0x1680) : game) + 1.0f;
            game_sets(game);
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(aim_direct.load(), c.direct) << "keeps " << c.keeps << "\n" << out;
        if (c.line)
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
        else
            EXPECT_EQ(out.find("settling)"), std::string::npos) << out;
    }
}

// The hold puts the direction where the mouse says and ends when the game
// keeps it three calls in a row, or gives up when the settle time is over.
TEST_F(MouseAim, AbsoluteHoldEndsWhenKeptOrWhenTheSettleTimeIsOver) {
    switch_set steady("ZARN_MOUSE_STEADY", "1");
    switch_set all("ZARN_MOUSE_AIM_FH1_ALL", "1");
    switch_set hold("ZARN_MOUSE_AIM_FH1_ABS", "1");
    const struct {
        bool keeps;
        int direct;
        const char* line;
    } cases[] = {
        {true, 1,
         "Mouse: aim camera turns with the mouse (direction kept 3 frames, 48 ms after "
         "aiming started, held)\n"},
        {false, 0,
         "Mouse: aim camera holds no more, 608 ms after aiming started (settle time "
         "over)\n"},
    };
    for (const auto& c : cases) {
        aim_reset();
        tick(1000000);
        aim_held = 1;
        game_sets(10.0f);
        testing::internal::CaptureStdout();
        aim_call(50.0f);
        EXPECT_NEAR(aim_heading_of(cam, 0x1680), 6.0f, 1e-3f);
        EXPECT_NEAR(aim_heading_of(cam, 0x16b0), 6.0f, 1e-3f);
        for (int i = 0; i < 40 && aim_direct.load() == 0; ++i) {
            tick();
            if (!c.keeps) game_sets(10.0f);
            aim_call();
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(aim_direct.load(), c.direct) << out;
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
}

// The post-turn only moves its target in the aim hook and writes the zoom
// direction after the game's rebuild; it ends when the game keeps three
// turns, when the zoom's weight says the rebuild is over, or with the
// settle time.
TEST_F(MouseAim, PostTurnWritesAfterTheRebuildUntilTheGameKeepsIt) {
    switch_set steady("ZARN_MOUSE_STEADY", "1");
    switch_set all("ZARN_MOUSE_AIM_FH1_ALL", "1");
    switch_set post("ZARN_MOUSE_AIM_FH1_POST", "1");
    const struct {
        const char* phase;
        bool keeps;
        int direct;
        const char* line;
    } cases[] = {
        {nullptr, true, 1,
         "Mouse: aim camera turns with the mouse (game keeps the post-turn, 48 "
         "ms after aiming started, 4 frames)\n"},
        {"1", false, 1,
         "Mouse: aim camera turns with the mouse (the zoom's rebuild ended, 48 ms "
         "after aiming started, 4 frames)\n"},
        {nullptr, false, 0,
         "Mouse: aim camera post-turn ends, 608 ms after aiming started "
         "(settle time over, 38 frames, last turn -33.60, match 0)\n"},
    };
    for (const auto& c : cases) {
        switch_set phase("ZARN_MOUSE_FH1_AIM_PHASE", c.phase);
        aim_reset();
        tick(1000000);
        aim_held = 1;
        game_sets(10.0f);
        aim_direction(cam, 0x1830, 20.0f, 0.0f);
        *cam.f(0x1884) = 0.0f;
        testing::internal::CaptureStdout();
        aim_call(50.0f);
        EXPECT_NEAR(aim_heading_of(cam, 0x1680), 10.0f, 1e-3f) << "nothing written yet";
        fh1_aim_post(0, 0, 0, cam.at());
        EXPECT_NEAR(aim_heading_of(cam, 0x1830), 16.0f, 1e-3f) << "the game's heading, turned";
        // The second zoom camera follows on the aim camera only.
        camera_object other;
        aim_direction(other, 0x1830, 20.0f, 0.0f);
        fh1_aim_post_f(0, 0, 0, other.at());
        EXPECT_NEAR(aim_heading_of(other, 0x1830), 20.0f, 1e-3f);
        for (int i = 0; i < 38; ++i) {
            tick();
            aim_call(10.0f);
            if (!c.keeps) aim_direction(cam, 0x1830, 20.0f, 0.0f);
            if (c.phase && i == 2) *cam.f(0x1884) = 1.0f;
            fh1_aim_post(0, 0, 0, cam.at());
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(aim_direct.load(), c.direct) << out;
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
}

// The post-turn may start from where the follow camera looked just before
// aiming. The two cameras count headings from opposite vectors (the follow
// direction points back from the player to the camera), so the same view
// has the same number in both: the seed is taken as it is, not turned by
// 180 degrees.
TEST_F(MouseAim, PostTurnSeedsFromARecentFollowHeading) {
    switch_set steady("ZARN_MOUSE_STEADY", "1");
    switch_set all("ZARN_MOUSE_AIM_FH1_ALL", "1");
    switch_set post("ZARN_MOUSE_AIM_FH1_POST", "1");
    switch_set debug("ZARN_MOUSE_DEBUG", "1");
    const struct {
        const char* seed;
        uint64_t follow_before_us; // the follow call before aiming started
        float want;
    } cases[] = {
        {nullptr, 100000, 16.0f}, // the game's zoom heading 20, less the mouse's 4
        {"1", 100000, 36.0f},     // the follow camera's 40, less 4
        {"1", 300000, 16.0f},     // too old to seed
    };
    for (const auto& c : cases) {
        switch_set seed("ZARN_MOUSE_FH1_AIM_SEED_FOLLOW", c.seed);
        follow_reset();
        aim_reset();
        tick(1000000);
        camera_object follow;
        follow_heading(follow, 0x1310, 40.0f);
        *follow.f(0x12bc) = 0.5f;
        follow_camera(follow.at(), 0x1310, 0x12bc, 61.0f);
        tick(c.follow_before_us);
        aim_held = 1;
        game_sets(10.0f);
        aim_direction(cam, 0x1830, 20.0f, 0.0f);
        *cam.f(0x1884) = 0.0f;
        testing::internal::CaptureStdout();
        aim_call(50.0f);
        fh1_aim_post(0, 0, 0, cam.at());
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NEAR(aim_heading_of(cam, 0x1830), c.want, 1e-3f)
            << (c.seed ? "seed" : "no seed") << " " << c.follow_before_us;
        EXPECT_EQ(out.find("Mouse: aim post seeded from the follow camera 40.00 (zoom 20.00)\n") !=
                      std::string::npos,
                  c.want == 36.0f)
            << out;
        aim_held = 0;
    }
}

// Motion the sticks see in the first 100 ms of aiming, before the aim hook
// runs, belongs to the aim: with the aim-phase switch it is held back from
// the stick and added to the post-turn.
TEST_F(MouseAim, EarlyAimMotionIsWithheldFromTheStickForThePostTurn) {
    switch_set steady("ZARN_MOUSE_STEADY", "1");
    switch_set all("ZARN_MOUSE_AIM_FH1_ALL", "1");
    switch_set post("ZARN_MOUSE_AIM_FH1_POST", "1");
    const struct {
        const char* phase;
        bool stick_moves;
        float want;
    } cases[] = {
        {"1", false, 14.0f}, // 20 less (50 + 25) x 0.08
        {nullptr, true, 16.0f},
    };
    for (const auto& c : cases) {
        switch_set phase("ZARN_MOUSE_FH1_AIM_PHASE", c.phase);
        aim_reset();
        sticks_reset();
        tick(1000000);
        std::vector<float> pad(32);
        const uint64_t at = reinterpret_cast<uint64_t>(pad.data());
        fh1_pad_update(at, 0, 0, 0);
        aim_held = 1;
        aim_press_us = fake_now_us;
        tick();
        motion(slot_sticks, 25.0f, 0.0f);
        fh1_joypad_sticks(0, 0, 0, at + 0x62);
        EXPECT_EQ(pad[2] != 0.0f, c.stick_moves) << (c.phase ? "phase" : "plain");
        game_sets(10.0f);
        aim_direction(cam, 0x1830, 20.0f, 0.0f);
        *cam.f(0x1884) = 0.0f;
        aim_call(50.0f);
        fh1_aim_post(0, 0, 0, cam.at());
        EXPECT_NEAR(aim_heading_of(cam, 0x1830), c.want, 1e-3f) << (c.phase ? "phase" : "plain");
        aim_held = 0;
    }
}

TEST_F(MouseAim, AimSourceLogShowsTheZoomsInputs) {
    switch_set steady("ZARN_MOUSE_STEADY", "1");
    switch_set all("ZARN_MOUSE_AIM_FH1_ALL", "1");
    switch_set post("ZARN_MOUSE_AIM_FH1_POST", "1");
    switch_set src("ZARN_MOUSE_FH1_AIMSRC", "1");
    testing::internal::CaptureStdout();
    aim_reset();
    aim_held = 1;
    game_sets(10.0f);
    aim_direction(cam, 0x1830, 20.0f, 0.0f);
    cam.put(0x17a0, 1.0f, 2.0f, 3.0f);
    cam.put(0x1820, 0.0f, 2.0f, 2.0f);
    cam.bytes[0x1804] = 7;
    *cam.f(0x1880) = 0.25f;
    *cam.f(0x1884) = 0.5f;
    const uint64_t q = 0x1234;
    const int32_t i = -5;
    memcpy(&cam.bytes[0x17b8], &q, 8);
    memcpy(&cam.bytes[0x17c0], &i, 4);
    aim_call(50.0f);
    fh1_aim_post(0, 0, 0, cam.at());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Mouse: FH1 aim source log on (ZARN_MOUSE_FH1_AIMSRC)\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find(" game 1830 20.00/0.00; 17a0 1.00 2.00 3.00; 2940 0.00 0.00 0.00; 1820 "
                       "0.00 2.00 2.00 (17a0 from 1820 45.00, 1804=7); 1880 0.2500 1884 0.5000; "
                       "1680 10.00 1690 0.00 16b0 10.00; 17b8 0x1234 17c0 -5\n"),
              std::string::npos)
        << out;
    aim_held = 0;
}

// A direct turn takes the further vectors along and the debug line shows
// their headings.
TEST_F(MouseAim, FurtherVectorsTurnAlongAndShowInTheDebugLine) {
    switch_set debug("ZARN_MOUSE_DEBUG", "1");
    switch_set all("ZARN_MOUSE_AIM_FH1_ALL", "1");
    switch_set settle("ZARN_MOUSE_AIM_FH1_SETTLE_MS", "0");
    aim_reset();
    aim_held = 1;
    game_sets(10.0f);
    aim_direction(cam, 0x1690, 30.0f, 0.0f);
    aim_direction(cam, 0x1830, 40.0f, 0.0f);
    testing::internal::CaptureStdout();
    aim_call(10.0f);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NEAR(aim_heading_of(cam, 0x1690), 29.2f, 1e-3f);
    EXPECT_NE(out.find("heading=10.00->9.20 y=0.000 kept=1.00 others 29.20 39.20\n"),
              std::string::npos)
        << out;
}

// Outside aiming and without a follow camera the zoom camera is the mounted
// gun's: the mouse moves its target, the write follows the game's own
// zoom direction, and a game move of the gun is taken as the new base.
TEST_F(MouseAim, MountedGunTurnsTheZoomAndFollowsTheGamesMoves) {
    switch_set gun("ZARN_MOUSE_FH1_GUN", "1");
    aim_reset();
    game_sets(0.0f);
    aim_direction(cam, 0x1830, 20.0f, 0.0f);
    testing::internal::CaptureStdout();
    const struct {
        float dx;
        float game; // the game's own zoom heading, NAN: it keeps what was written
        float want;
    } frames[] = {
        {50.0f, NAN, 20.0f}, // motion from before the gun started is dropped
        {10.0f, NAN, 19.2f},
        {0.0f, 25.0f, 25.0f},
    };
    std::vector<uint64_t> stamps;
    std::vector<float> headings;
    for (const auto& f : frames) {
        aim_call(f.dx);
        stamps.push_back(gun_hook_us.load() - fake_now_us);
        if (!std::isnan(f.game)) aim_direction(cam, 0x1830, f.game, 0.0f);
        fh1_aim_post(0, 0, 0, cam.at());
        headings.push_back(aim_heading_of(cam, 0x1830));
        tick();
    }
    camera_hook_us = fake_now_us;
    aim_call();
    const std::string out = testing::internal::GetCapturedStdout();
    for (size_t i = 0; i < std::size(frames); ++i) {
        EXPECT_EQ(stamps[i], 0u) << "frame " << i;
        EXPECT_NEAR(headings[i], frames[i].want, 1e-3f) << "frame " << i;
    }
    EXPECT_EQ(gun_hook_us.load(), 0u);
    EXPECT_NE(out.find("Mouse: FH1 gun mode starts t="), std::string::npos) << out;
    EXPECT_NE(out.find(" game 25.00/0.00 wanted 25.00/0.00 turn "), std::string::npos) << out;
    EXPECT_NE(out.find("(follow camera, 48 ms, 3 frames, kept 1 lost 1)\n"), std::string::npos)
        << out;
}

// The gun log follows the zoom camera while it is the gun's: its start, a
// line of the zoom's fields and the post sites' calls each frame, its end
// when a follow camera runs.
TEST_F(MouseAim, GunLogFollowsTheZoomCameraWhileItIsTheGuns) {
    switch_set log("ZARN_MOUSE_FH1_GUN_LOG", "1");
    testing::internal::CaptureStdout();
    fh1_gun_reset();
    aim_reset();
    camera_hook_us = 0;
    aim_direction(cam, 0x1830, 20.0f, 10.0f);
    aim_direction(cam, 0x1680, 30.0f, 0.0f);
    *cam.f(0x1884) = 0.25f;
    cam.bytes[0x1798] = 3;
    cam.put(0x17a0, 1.0f, 2.0f, 3.0f);
    aim_call();
    fh1_aim_post(0, 0, 0, cam.at());
    fh1_aim_post(0, 0, 0, cam.at());
    fh1_aim_post_f(0, 0, 0, cam.at());
    tick();
    aim_call();
    camera_hook_us = fake_now_us; // a follow camera runs
    tick();
    aim_call();
    const std::string out = testing::internal::GetCapturedStdout();
    char start[128];
    snprintf(start, sizeof start, " starts: camera %#llx (aim class, no follow camera for -1 ms)\n",
             static_cast<unsigned long long>(cam.at()));
    EXPECT_NE(out.find("Mouse: FH1 mounted gun log (ZARN_MOUSE_FH1_GUN_LOG)\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find(start), std::string::npos) << out;
    EXPECT_NE(out.find(" 1830 20.00/10.00 1680 30.00 1884 0.2500 1798=3 17a0 1.00 2.00 3.00 2950 "
                       "0.00 0.00 0.00 stick "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("; post sites c50d4 2 c270e 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" ends\n"), std::string::npos) << out;
    EXPECT_EQ(count_of_lines(out, "Mouse: FH1 gun t="), 3u) << out;
}

// FH1 cover while aiming keeps the offsets to the aim it had when aiming
// started, and lets go when the aim hook stops running.
TEST_F(MouseAim, CoverFollowsTheAimWithItsStartingOffsets) {
    switch_set post("ZARN_MOUSE_AIM_FH1_POST", "1");
    aim_reset();
    cover_reset();
    aim_held = 1;
    game_sets(10.0f);
    aim_direction(cam, 0x1830, 10.0f, 0.0f);
    camera_object cover;
    aim_direction(cover, 0x240, 40.0f, 0.0f);
    *cover.f(0x230) = 5.0f;
    const struct {
        bool aim_runs;
        float zoom_heading, zoom_pitch;
        float heading, pitch;
    } frames[] = {
        {true, 10.0f, 0.0f, 40.0f, 5.0f},    // offsets 30 and 5 captured
        {true, 0.0f, 10.0f, 30.0f, 15.0f},   // the aim turned: cover follows
        {true, -20.0f, 50.0f, 10.0f, 45.0f}, // pitch clamped to the cover's range
        {false, 90.0f, 0.0f, 10.0f, 45.0f},  // no aim hook for 200 ms: left alone
    };
    for (const auto& f : frames) {
        aim_direction(cam, 0x1830, f.zoom_heading, f.zoom_pitch);
        if (f.aim_runs)
            aim_call();
        else
            tick(200000);
        fh1_cover_camera(0, cover.at(), 0, 0);
        EXPECT_NEAR(aim_heading_of(cover, 0x240), f.heading, 1e-3f) << f.zoom_heading;
        EXPECT_NEAR(*cover.f(0x230), f.pitch, 1e-3f) << f.zoom_heading;
        tick();
    }
}

// FH1's follow camera while aiming keeps the heading offset to the aim it
// had when aiming started.
TEST_F(MouseAim, FollowCameraFollowsTheAimWithItsStartingOffset) {
    switch_set post("ZARN_MOUSE_AIM_FH1_POST", "1");
    aim_reset();
    follow_reset();
    aim_held = 1;
    game_sets(10.0f);
    camera_object follow;
    follow_heading(follow, 0x1310, 50.0f);
    *follow.f(0x12bc) = 0.5f;
    std::vector<uint64_t> save(64);
    const struct { float zoom, want; } frames[] = {{10.0f, 50.0f}, {0.0f, 40.0f}, {-30.0f, 10.0f}};
    for (const auto& f : frames) {
        aim_direction(cam, 0x1830, f.zoom, 0.0f);
        aim_call();
        fh1_follow_camera(follow.at(), 0, 0, reinterpret_cast<uint64_t>(save.data()));
        EXPECT_NEAR(follow_heading_of(follow, 0x1310), f.want, 1e-3f) << f.zoom;
        tick();
    }
}

} // namespace
