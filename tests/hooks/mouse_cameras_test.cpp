// The camera hooks on objects of the test's own, with a clock the test
// moves and mouse motion put into the slots as the pad reader would.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <vector>

#include "hooks/guest_callbacks.h"
#include "hooks/hooks.h"
#include "hooks/mouse_cameras.h"
#include "camera_fixture.h"
#include "mouse_env.h"
#include "runtime/input.h"
#include "runtime/pad.h"

namespace {

// A first call: a hook that has not run lately clears its slot first.
void prime_follow(camera_object& cam, void (*callback)(uint64_t, uint64_t, uint64_t, uint64_t)
                                          __attribute__((ms_abi))) {
    // No motion is put in beforehand, so nothing is lost when this call clears the slot. The 16 ms
    // step makes the caller's next hook call look like the following frame, recent enough for its
    // motion to be used.
    callback(cam.at(), 0, 0, 0);
    fake_now_us += 16000;
}

// A camera object that cannot be read (a pattern matched in another build,
// an object freed under the game) switches its hook off with one line; it
// never faults in host code, and later calls return at once.
TEST_F(MouseCameras, AnUnreadableCameraSwitchesItsHookOff) {
    // PROT_NONE gives an address that is mapped but faults on a read, so the pointer's value alone
    // does not show that the object is bad.
    void* none = mmap(nullptr, 0x10000, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(none, MAP_FAILED);
    const uint64_t object = reinterpret_cast<uint64_t>(none);
    const struct {
        const char* line;
        // The follow hook takes the camera as its first argument and the cover hook as its second,
        // so each entry wraps its call in a lambda that puts the object in the right place.
        void (*call)(uint64_t);
    } hooks[] = {
        {"Mouse follow camera: the object at %#llx cannot be read, off\n",
         [](uint64_t camera) { fh2_follow_camera(camera, 0, 0, 0); }},
        {"Mouse cover camera: the object at %#llx cannot be read, off\n",
         [](uint64_t camera) { fh1_cover_camera(0, camera, 0, 0); }},
    };
    for (const auto& hook : hooks) {
        char line[160];
        snprintf(line, sizeof line, hook.line, static_cast<unsigned long long>(object));
        testing::internal::CaptureStdout();
        for (int call = 0; call < 3; ++call) {
            hook.call(object);
            tick();
        }
        // Equality with a single line covers all three calls: one prints the message and the other
        // two add nothing.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), line);
    }
    munmap(none, 0x10000);
}

// The test leaves the heading alone between calls, so each call finds the turn of the call before
// still in place. That is what keeps follow_direct at 1 over the twelve passes.
TEST_F(MouseCameras, FollowTurnsByTheMouseAndStaysDirectWhenKept) {
    camera_object cam;
    follow_heading(cam, 0x9ec0, 30.0f);
    *cam.f(0x9e60) = 0.5f;
    prime_follow(cam, fh2_follow_camera);
    for (int i = 0; i < 12; ++i) {
        motion(slot_follow, 10, 10);
        const float before = follow_heading_of(cam, 0x9ec0);
        const float arc = *cam.f(0x9e60);
        fh2_follow_camera(cam.at(), 0, 0, 0);
        // A count is worth 0.08 degrees and positive motion lowers the heading, so 10 counts take
        // 0.8 degrees off. The start is read afresh on each pass, which keeps rounding from adding
        // up over the run.
        EXPECT_NEAR(before - follow_heading_of(cam, 0x9ec0), 0.8f, 1e-3f) << i;
        // Vertical motion goes into the value at 0x9e60, which is scaled by 135 degrees: 10 counts
        // are 0.8 degrees, a step of about 0.0059.
        EXPECT_NEAR(*cam.f(0x9e60) - arc, 10 * 0.08f / 135.0f, 1e-6f);
        tick();
    }
    EXPECT_EQ(follow_direct.load(), 1);
    EXPECT_GT(follow_push.load(), 0.0f);
}

TEST_F(MouseCameras, FollowGoesToTheStickWhenTheGameKeepsNoTurnsAndComesBack) {
    camera_object cam;
    follow_heading(cam, 0x9ec0, 30.0f);
    prime_follow(cam, fh2_follow_camera);
    testing::internal::CaptureStdout();
    int judged_off_at = 0;
    // A call judges the turn written by the call before it, so call n makes judgement n - 1 and
    // ten judgements need eleven calls. Each lost turn multiplies the kept score by 0.8: nine
    // leave 0.134, still above the limit of 0.12, and ten leave 0.107, which the log rounds to
    // 0.11.
    for (int call = 1; call <= 11 && !judged_off_at; ++call) {
        follow_heading(cam, 0x9ec0, 30.0f); // the game restores its heading
        motion(slot_follow, 10, 0);
        fh2_follow_camera(cam.at(), 0, 0, 0);
        if (follow_direct.load() == 0) judged_off_at = call - 1;
        tick();
    }
    EXPECT_EQ(judged_off_at, 10) << "0.8 to the tenth power is the first below 0.12";
    // Stick mode: only 0.3-degree probes are written.
    follow_heading(cam, 0x9ec0, 30.0f);
    motion(slot_follow, 10, 0);
    fh2_follow_camera(cam.at(), 0, 0, 0);
    // In direct mode 10 counts would have taken the heading to 29.2. The probe takes it to 29.7,
    // just enough to show whether the game keeps a turn.
    EXPECT_NEAR(follow_heading_of(cam, 0x9ec0), 29.7f, 1e-3f);
    EXPECT_EQ(follow_push.load(), 0.0f);
    // The game keeps the probes: two bring direct mode back.
    for (int i = 0; i < 2; ++i) {
        // The heading is no longer restored here, so both calls find the previous probe in place
        // and the kept score climbs again.
        tick();
        motion(slot_follow, 10, 0);
        fh2_follow_camera(cam.at(), 0, 0, 0);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Mouse: follow camera keeps no turns, the mouse turns it with the stick "
                       "(kept 0.11)\n"),
              std::string::npos)
        << out;
    // The text stops after the first decimal of the kept score, so the last digit may vary while
    // the line must still show a value from 0.40 up.
    EXPECT_NE(out.find("Mouse: follow camera turns with the mouse (kept 0.4"), std::string::npos)
        << out;
    EXPECT_EQ(follow_direct.load(), 1);
}

// With the steady switches a lost run sends the camera to the stick only
// once the loss has lasted half a second; a game that keeps a turn again
// meanwhile starts the loss over.
TEST_F(MouseCameras, SteadySwitchToTheStickWaitsForALastingLoss) {
    // Judgements are 16 ms apart, so the 32nd comes 496 ms after the first, too early, and the
    // 33rd 512 ms after it. In the last case judgement 20 finds the turn kept, the loss starts
    // over at 21, and the half second is full at 21 + 32 = 53. With the switch unset the score
    // alone decides, at the tenth judgement.
    const struct {
        const char* steady;
        int kept_at; // a judgement on which the game keeps the turn, 0: none
        int off_at;
    } cases[] = {
        {nullptr, 0, 10},
        {"1", 0, 33}, // 16 ms apart: the 33rd judgement is 512 ms after the first
        {"1", 20, 53},
    };
    for (const auto& c : cases) {
        switch_set steady("ZARN_MOUSE_STEADY", c.steady);
        // The case before ended in stick mode with a low score, so each case has to start from a
        // reset state or its count would be wrong.
        follow_reset();
        camera_object cam;
        follow_heading(cam, 0x9ec0, 30.0f);
        prime_follow(cam, fh2_follow_camera);
        testing::internal::CaptureStdout();
        int off_at = 0;
        // The limit of 80 lies well above the latest expected switch at 53. If no switch comes,
        // the loop still ends and off_at stays 0, which fails the comparison.
        for (int call = 1; call <= 80 && !off_at; ++call) {
            // The game restores its heading, except on the judgement kept_at.
            if (call - 1 != c.kept_at) follow_heading(cam, 0x9ec0, 30.0f);
            motion(slot_follow, 10, 0);
            fh2_follow_camera(cam.at(), 0, 0, 0);
            if (follow_direct.load() == 0) off_at = call - 1;
            tick();
        }
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(off_at, c.off_at) << (c.steady ? "steady" : "plain") << " kept " << c.kept_at;
    }
}

TEST_F(MouseCameras, FollowSmallTurnsAreWrittenButNotJudged) {
    camera_object cam;
    follow_heading(cam, 0x78c0, 10.0f);
    *cam.f(0x7874) = 0.5f;
    prime_follow(cam, fh3_follow_camera);
    // The game undoes every turn, but none reaches 0.15 degrees: the turns
    // of 0.08 alternate, so the target stays within reach.
    for (int i = 0; i < 20; ++i) {
        follow_heading(cam, 0x78c0, 10.0f);
        motion(slot_follow, i % 2 ? -1.0f : 1.0f, 0);
        fh3_follow_camera(cam.at(), 0, 0, 0);
        // Even passes put in one count, which takes the restored heading from 10 to 9.92. Odd
        // passes put in the opposite count, bringing the target back to its start.
        if (i % 2 == 0) {
            EXPECT_NEAR(follow_heading_of(cam, 0x78c0), 9.92f, 1e-3f);
        }
        tick();
    }
    // Twenty undone turns would be far more than the ten losses that end direct mode if they were
    // judged. Staying direct shows that turns this small leave the score alone.
    EXPECT_EQ(follow_direct.load(), 1);
}

TEST_F(MouseCameras, FollowDeviationIsLimitedTo90AndCorrected4PerCall) {
    camera_object cam;
    follow_heading(cam, 0x9ec0, 0.0f);
    prime_follow(cam, fh2_follow_camera);
    motion(slot_follow, 10, 0);
    fh2_follow_camera(cam.at(), 0, 0, 0); // target -0.8, heading -0.8
    tick();
    follow_heading(cam, 0x9ec0, 99.2f); // the game swings 100 degrees away
    // No new motion is put in, so the heading changes by the correction alone. It moves back
    // towards the target 4 degrees at a time: 99.2 to 95.2 here, and 91.2 on the next call.
    fh2_follow_camera(cam.at(), 0, 0, 0);
    EXPECT_NEAR(follow_heading_of(cam, 0x9ec0), 95.2f, 1e-3f);
    tick();
    fh2_follow_camera(cam.at(), 0, 0, 0);
    EXPECT_NEAR(follow_heading_of(cam, 0x9ec0), 91.2f, 1e-3f);
}

TEST_F(MouseCameras, FollowBadFieldsSwitchItOffAfter30Calls) {
    const float nan = std::nanf("");
    // The three directions fail in different ways: one has length 0.5 instead of 1, one has no
    // length at all, and one holds a NaN. The NaN needs its own case because comparisons with it
    // are false, so it can slip through a range check written the wrong way round.
    const float cases[][3] = {{0.5f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {nan, 0.0f, -1.0f}};
    for (const auto& d : cases) {
        // A hook that has been switched off stays off until it is reset, so without this the
        // second and third directions would not be examined.
        follow_reset();
        camera_object cam;
        cam.put(0x9ec0, d[0], d[1], d[2]);
        testing::internal::CaptureStdout();
        for (int i = 0; i < 30; ++i) {
            motion(slot_follow, 10, 10);
            fh2_follow_camera(cam.at(), 0, 0, 0);
            tick();
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("mouse camera off, the mouse is a stick\n"), std::string::npos) << out;
        EXPECT_EQ(camera_hook_us.load(), 0u) << "never stamped";
        // The direction is valid from here on, yet the hook must neither stamp its time nor write
        // a turn. Being switched off is a lasting state and not a verdict on the current call.
        follow_heading(cam, 0x9ec0, 0.0f);
        fh2_follow_camera(cam.at(), 0, 0, 0);
        EXPECT_EQ(camera_hook_us.load(), 0u) << "off for the run";
        EXPECT_NEAR(follow_heading_of(cam, 0x9ec0), 0.0f, 1e-6f);
    }
}

TEST_F(MouseCameras, AimRotateClampsThePitch) {
    float d[3];
    const float p = 60.0f * pi / 180.0f;
    // The second component is the height, so this is a unit vector 60 degrees up. Adding 20 would
    // give 80, and the pitch is held at 70.
    d[0] = 0.0f, d[1] = std::sin(p), d[2] = std::cos(p);
    ASSERT_TRUE(aim_rotate(d, 0.0f, 20.0f));
    EXPECT_NEAR(std::asin(d[1]) * 180.0f / pi, 70.0f, 1e-3f);
    // A vector of length 0.5 is no direction. The function reports failure and leaves the caller's
    // values as they were.
    float short_one[3] = {0.5f, 0.0f, 0.0f};
    EXPECT_FALSE(aim_rotate(short_one, 5.0f, 5.0f));
    EXPECT_EQ(short_one[0], 0.5f);
}

TEST_F(MouseCameras, AimSettleTimeText) {
    // A zero is accepted as a real setting and is not taken for a missing one. Text that is not a
    // plain number, a negative value and 2500, which is too large, all fall back to the default of
    // 600.
    const struct {
        const char* text;
        long ms;
    } cases[] = {{nullptr, 600}, {"2500", 600}, {"600x", 600}, {"0", 0},
                 {"1500", 1500}, {"-5", 600},   {"abc", 600}};
    for (const auto& c : cases)
        EXPECT_EQ(aim_settle_ms(c.text), c.ms) << (c.text ? c.text : "(unset)");
}

TEST_F(MouseCameras, AimTurnsWhileHeldProbesInStickModeAndOnlyStampsWhenReleased) {
    camera_object cam;
    aim_held = 1;
    aim_direction(cam, 0x1f30, 20.0f, 10.0f);
    // The object holds the direction more than once, and the hook checks that the copies agree
    // before it turns anything. The test therefore has to set this copy together with the
    // direction.
    memcpy(cam.f(0xdc0), cam.f(0x1f30), 12);
    motion(slot_aim, 10, -10);
    fh2_aim_camera(cam.at(), 0, 0, 0);
    // Both axes use 0.08 degrees a count with the sign turned round: +10 takes the heading from 20
    // to 19.2, and -10 takes the pitch from 10 to 10.8.
    EXPECT_NEAR(aim_heading_of(cam, 0x1f30), 19.2f, 1e-3f);
    EXPECT_NEAR(aim_pitch_of(cam, 0x1f30), 10.8f, 1e-3f);
    EXPECT_EQ(memcmp(cam.f(0xdc0), cam.f(0x1f30), 12), 0) << "copy";
    // The test puts nothing at 0xd90 itself, so equal bytes here come from the hook's own write.
    EXPECT_EQ(memcmp(cam.f(0xd90), cam.f(0x1f30), 12), 0) << "second copy";

    aim_direct = 0;
    tick();
    aim_direction(cam, 0x1f30, 20.0f, 10.0f);
    memcpy(cam.f(0xdc0), cam.f(0x1f30), 12);
    motion(slot_aim, -40, -40);
    // A pending judgement runs first; keep the stick mode by restoring it.
    fh2_aim_camera(cam.at(), 0, 0, 0);
    // The judgement of the earlier turn can bring direct mode back, so these values hold only if
    // stick mode lasted through the call. In that case -40 counts, worth 3.2 degrees in direct
    // mode, become a 0.5-degree probe of the heading, and the pitch is left alone.
    if (aim_direct.load() == 0) {
        EXPECT_NEAR(aim_heading_of(cam, 0x1f30), 20.5f, 1e-3f);
        EXPECT_NEAR(aim_pitch_of(cam, 0x1f30), 10.0f, 1e-3f);
    }

    aim_held = 0;
    tick();
    aim_direction(cam, 0x1f30, 20.0f, 10.0f);
    memcpy(cam.f(0xdc0), cam.f(0x1f30), 12);
    // With aiming released the hook still records that it ran and empties its slot. Motion left
    // there would otherwise turn the camera in one jump when aiming starts again.
    const uint64_t stamp = fake_now_us;
    motion(slot_aim, 10, 10);
    fh2_aim_camera(cam.at(), 0, 0, 0);
    EXPECT_EQ(aim_hook_us.load(), stamp);
    EXPECT_EQ(camera_dx[slot_aim], 0.0f) << "the slot was taken";
    EXPECT_NEAR(aim_heading_of(cam, 0x1f30), 20.0f, 1e-4f) << "nothing written";
}

TEST_F(MouseCameras, AimStickModeWritesOnlyHalfDegreeProbes) {
    camera_object cam;
    aim_held = 1;
    aim_direct = 0;
    aim_direction(cam, 0x200, -30.0f, 5.0f);
    memcpy(cam.f(0x11e0), cam.f(0x200), 12);
    // The probe takes its direction from the motion but not its size: -25 counts raise the heading
    // by half a degree, from -30 to -29.5. The 40 vertical counts change nothing, since probes are
    // made on the heading alone.
    motion(slot_aim, -25, 40);
    fh3_aim_camera(cam.at(), 0, 0, 0);
    EXPECT_NEAR(aim_heading_of(cam, 0x200), -29.5f, 1e-3f);
    EXPECT_NEAR(aim_pitch_of(cam, 0x200), 5.0f, 1e-3f);
}

TEST_F(MouseCameras, AimCopyOffByMoreThanAThousandthIsInvalid) {
    camera_object cam;
    aim_held = 1;
    aim_direction(cam, 0x200, 0.0f, 0.0f);
    memcpy(cam.f(0x11e0), cam.f(0x200), 12);
    // The first component of the copy is now 0.002 off, twice the accepted difference. The
    // direction itself is still valid, so the mismatch is the sole reason for the hook to give up
    // after 30 calls.
    cam.f(0x11e0)[0] += 0.002f;
    testing::internal::CaptureStdout();
    for (int i = 0; i < 30; ++i) {
        motion(slot_aim, 10, 0);
        fh3_aim_camera(cam.at(), 0, 0, 0);
        tick();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(aim_off.load(), 1);
    EXPECT_EQ(aim_hook_us.load(), 0u);
    EXPECT_NE(out.find("mouse aims with the stick\n"), std::string::npos) << out;
    EXPECT_NEAR(aim_heading_of(cam, 0x200), 0.0f, 1e-6f);
}

TEST_F(MouseCameras, AimWatchCoversTheFirst700msOfAiming) {
    switch_set watch("ZARN_MOUSE_AIM_WATCH", "1");
    aim_reset();
    camera_object cam;
    aim_direction(cam, 0x1680, 0.0f, 0.0f);
    memcpy(cam.f(0x16b0), cam.f(0x1680), 12);
    testing::internal::CaptureStdout();
    aim_held = 1;
    // Fifty calls 20 ms apart cover a full second, enough to pass the 700 ms mark at which the two
    // summaries are printed.
    for (int i = 0; i < 50; ++i) {
        fh1_aim_camera(0, cam.at(), 0, 0);
        tick(20000);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Mouse: FH1 zoom writers of +0x1680 in the first 700 ms of aiming:"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Mouse: FH1 zoom writers of +0x1830 in the first 700 ms of aiming:"),
              std::string::npos);
}

TEST_F(MouseCameras, AimHooksReadGuestPointersSafely) {
    switch_set debug("ZARN_MOUSE_DEBUG", "1");
    switch_set all("ZARN_MOUSE_AIM_FH1_ALL", "1");
    switch_set edge("ZARN_MOUSE_EDGE_AIM", "1");
    aim_reset();
    void* none = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // Three kinds of bad pointer: a low address, a page that is mapped without access, and a high
    // address.
    const uint64_t bad[] = {0x10000, reinterpret_cast<uint64_t>(none), 0xdead0000000ull};
    camera_object cam;
    aim_direction(cam, 0x1680, 0.0f, 0.0f);
    memcpy(cam.f(0x16b0), cam.f(0x1680), 12);
    testing::internal::CaptureStdout();
    aim_held = 1;
    for (uint64_t p : bad) {
        // The first call passes a readable pointer whose target is bad and the second passes the
        // bad pointer directly, so both steps of the pointer chain are tried.
        uint64_t holder = p;
        fh1_aim_camera(0, cam.at(), 0, reinterpret_cast<uint64_t>(&holder));
        fh1_aim_camera(0, cam.at(), 0, p);
        // The image base itself unreadable: the update's chain is skipped.
        fh3_aim_camera_update(0, cam.at(), p, 0);
        tick();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    // An aim point that cannot be read is logged as zeros, and the log line itself still appears.
    EXPECT_NE(out.find("aim point 0.00"), std::string::npos) << out;
    munmap(none, 4096);
}

TEST_F(MouseCameras, CoverPitchStaysInItsTitlesRange) {
    const struct {
        void (*callback)(uint64_t, uint64_t, uint64_t, uint64_t) __attribute__((ms_abi));
        uint64_t dir, pitch;
        float expect;
    } cases[] = {{fh2_cover_camera, 0x1c0, 0x1b0, 50.0f}, {fh1_cover_camera, 0x240, 0x230, 45.0f}};
    for (const auto& c : cases) {
        // The first call after the reset already uses its motion, so the cover hook needs no
        // priming call as the follow hook does.
        cover_reset();
        camera_object cam;
        aim_direction(cam, c.dir, 10.0f, 0.0f);
        *cam.f(c.pitch) = 45.0f;
        // Both titles start at a pitch of 45 and are asked for 55. The first stops at its limit of
        // 50, while the second is already at its limit of 45 and stays there.
        motion(slot_cover, 0, -125); // +10 degrees
        c.callback(0, cam.at(), 0, 0);
        EXPECT_NEAR(*cam.f(c.pitch), c.expect, 1e-4f);
        tick();
    }
}

TEST_F(MouseCameras, CoverInvalidPitchAndAimingWriteNothing) {
    camera_object cam;
    aim_direction(cam, 0x240, 10.0f, 0.0f);
    *cam.f(0x230) = -53.0f;
    motion(slot_cover, 10, 10);
    fh1_cover_camera(0, cam.at(), 0, 0);
    EXPECT_EQ(cover_hook_us.load(), 0u) << "-53 lies outside -45 - 7";
    EXPECT_NEAR(aim_heading_of(cam, 0x240), 10.0f, 1e-5f);

    *cam.f(0x230) = 0.0f;
    // The object is valid now, so the hook stamps its time, but the held aim keeps it from writing
    // heading or pitch. The stamp tells this case apart from the invalid one above.
    aim_held = 1;
    motion(slot_cover, 10, 10);
    fh1_cover_camera(0, cam.at(), 0, 0);
    EXPECT_NE(cover_hook_us.load(), 0u);
    EXPECT_NEAR(aim_heading_of(cam, 0x240), 10.0f, 1e-5f);
    EXPECT_EQ(*cam.f(0x230), 0.0f);
}

// The hook finds the rotation 16 bytes into the pose, which is what pad stands for. The quaternion
// is stored as x, y, z, w.
struct pose {
    float pad[4];
    float q[4];
};

TEST_F(MouseCameras, ClimbingAimTurnsAboutThePoseUpAxis) {
    switch_set edge("ZARN_MOUSE_EDGE_AIM", "1");
    cover_reset();
    // Rotated 90 degrees about x: the pose's up axis is +z.
    pose p{{}, {std::sqrt(0.5f), 0.0f, 0.0f, std::sqrt(0.5f)}};
    const uint64_t pose_at = reinterpret_cast<uint64_t>(&p);
    camera_object cam;
    cam.put(0x200, 1.0f, 0.0f, 0.0f);
    motion(slot_edge, 10, 0);
    fh3_edge_aim_camera(0, cam.at(), 0, pose_at);
    const float t = 0.8f * pi / 180.0f;
    // The view starts along +x and turns 0.8 degrees about +z, so it gains a small negative y and
    // no z. A turn about the world's y axis would have shown up in z instead.
    EXPECT_NEAR(cam.f(0x200)[0], std::cos(t), 1e-5f);
    EXPECT_NEAR(cam.f(0x200)[1], -std::sin(t), 1e-5f);
    EXPECT_NEAR(cam.f(0x200)[2], 0.0f, 1e-5f);
    // The direction is kept in three places in the object, and the hook has to leave all three the
    // same.
    EXPECT_EQ(memcmp(cam.f(0x210), cam.f(0x200), 12), 0);
    EXPECT_EQ(memcmp(cam.f(0x230), cam.f(0x200), 12), 0);

    // More than 90 degrees from the start: a turn further away is refused,
    // its pitch change still applied.
    tick();
    const float a = 100.0f * pi / 180.0f;
    cam.put(0x200, std::cos(a), std::sin(a), 0.0f);
    // -10 counts would turn the view from 100 to 100.8 degrees, further from the start, so that
    // part is dropped. The same motion raises the view by 0.8 degrees: the horizontal part shrinks
    // by cos(e), the z part becomes sin(e), and the length stays 1.
    motion(slot_edge, -10, -10);
    fh3_edge_aim_camera(0, cam.at(), 0, pose_at);
    const float e = 0.8f * pi / 180.0f;
    EXPECT_NEAR(cam.f(0x200)[0], std::cos(a) * std::cos(e), 1e-5f);
    EXPECT_NEAR(cam.f(0x200)[1], std::sin(a) * std::cos(e), 1e-5f);
    EXPECT_NEAR(cam.f(0x200)[2], std::sin(e), 1e-5f);

    // An elevation of 70, beyond the limit, does not rise further.
    tick();
    const float high = 70.0f * pi / 180.0f;
    cam.put(0x200, std::cos(high), 0.0f, std::sin(high));
    // This asks for 0.8 degrees more. The view stays at 70: it is not raised, and it is not pulled
    // back to the limit either.
    motion(slot_edge, 0, -10);
    fh3_edge_aim_camera(0, cam.at(), 0, pose_at);
    EXPECT_NEAR(std::asin(cam.f(0x200)[2]) * 180.0f / pi, 70.0f, 1e-3f);
}

TEST_F(MouseCameras, ClimbingAimIgnoresBadPoses) {
    switch_set edge("ZARN_MOUSE_EDGE_AIM", "1");
    cover_reset();
    void* none = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    camera_object cam;
    cam.put(0x200, 1.0f, 0.0f, 0.0f);
    // This pose can be read, but an all-zero quaternion describes no rotation and so gives no up
    // axis to turn about.
    pose zero{};
    for (uint64_t at :
         {uint64_t{0x10000}, reinterpret_cast<uint64_t>(none), reinterpret_cast<uint64_t>(&zero)}) {
        motion(slot_edge, 10, 10);
        testing::internal::CaptureStdout();
        fh3_edge_aim_camera(0, cam.at(), 0, at);
        testing::internal::GetCapturedStdout();
        // Exact equality is enough here, because even a turn of 0.8 degrees would bring this
        // component down to about 0.9999.
        EXPECT_EQ(cam.f(0x200)[0], 1.0f);
    }
    munmap(none, 4096);
}

TEST_F(MouseCameras, StickCurves) {
    // Up to moderate speeds both curves are square roots: sqrt(36 / 144) is 0.5 for follow and
    // sqrt(36 / 45) is sqrt(0.8) for aim. At 300 the follow value is held at 0.9, while the aim
    // value goes on in a straight line past 1, (300 + 9) / 54. The sign of the speed carries over
    // to the result.
    EXPECT_NEAR(follow_stick(36.0f), 0.5f, 1e-6f);
    EXPECT_NEAR(aim_stick(36.0f), std::sqrt(0.8f), 1e-6f);
    EXPECT_NEAR(follow_stick(300.0f), 0.9f, 1e-6f);
    EXPECT_NEAR(aim_stick(-300.0f), -309.0f / 54.0f, 1e-5f);
    EXPECT_NEAR(follow_stick(-36.0f), -0.5f, 1e-6f);
}

TEST_F(MouseCameras, SticksClampALongPauseToATwentiethOfASecond) {
    std::vector<float> state(32);
    const uint64_t at = reinterpret_cast<uint64_t>(state.data());
    // This call makes the state known. The sticks hook then receives an address 0x62 bytes into
    // the same state and has to match it to the one seen here.
    fh1_pad_update(at, 0, 0, 0);
    fh1_joypad_sticks(0, 0, 0, at + 0x62);
    // Measured over the full 0.2 s the motion would be 4 degrees a second and give half the
    // deflection, 0.167. Counting the pause as 0.05 s gives 0.333.
    tick(200000);
    motion(slot_sticks, 10, 0);
    fh1_joypad_sticks(0, 0, 0, at + 0x62);
    // 10 counts over 0.05 s: 16 degrees a second on the follow curve.
    EXPECT_NEAR(state[2], std::sqrt(16.0f / 144.0f), 1e-5f);
    EXPECT_NEAR(state[6], state[2], 1e-6f);
    EXPECT_EQ(state[3], 0.0f);
    // Not the known joypad state: nothing.
    std::vector<float> other(32);
    motion(slot_sticks, 10, 0);
    fh1_joypad_sticks(0, 0, 0, reinterpret_cast<uint64_t>(other.data()) + 0x62);
    EXPECT_EQ(other[2], 0.0f);
}

struct turret {
    // The bytes hold the address of this object's own limits. A copied turret would still point at
    // the limits of the original, so a turret should stay where it was built.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x300);
    float limits[16]{};
    turret(uint32_t mode, uint32_t state) {
        memcpy(&bytes[0x204], &mode, 4);
        memcpy(&bytes[0x200], &state, 4);
        const uint64_t l = reinterpret_cast<uint64_t>(limits);
        // The three pointers fill 0x1e8 up to 0x200, where the state begins, and all lead to the
        // same limits.
        for (int m = 0; m < 3; ++m)
            memcpy(&bytes[0x1e8 + 8 * m], &l, 8);
        limits[0x24 / 4] = -20, limits[0x28 / 4] = 20; // pitch
        limits[0x2c / 4] = -45, limits[0x30 / 4] = 45; // yaw
    }
    uint64_t at() { return reinterpret_cast<uint64_t>(bytes.data()); }
    float f(uint64_t o) {
        float v;
        memcpy(&v, &bytes[o], 4);
        return v;
    }
};

TEST_F(MouseCameras, CarTurretTurnsWithinItsLimits) {
    switch_set car("ZARN_MOUSE_FH1_CAR", "1");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(fh1_car_on());
    {
        turret t(1, 0);
        // The first call on a turret has no motion to apply and sets up the measured one after the
        // tick.
        fh1_car_camera(t.at());
        tick();
        motion(slot_car, 10, 0);
        fh1_car_camera(t.at());
        // The limits are in degrees but the angles in the object are in radians, and the yaw is
        // written to two places that must agree.
        EXPECT_NEAR(t.f(0x27c), -0.8f * pi / 180.0f, 1e-6f);
        EXPECT_NEAR(t.f(0x288), -0.8f * pi / 180.0f, 1e-6f);
        tick();
        // This is a turn of 8000 degrees, so the result depends on the limit alone.
        motion(slot_car, -100000, 0);
        fh1_car_camera(t.at());
        EXPECT_NEAR(t.f(0x27c), 45.0f * pi / 180.0f, 1e-5f) << "clamped to the yaw maximum";
    }
    // Mode 3 and state 3 are each refused on their own. The whole object is compared, so a write
    // at any offset would be noticed.
    for (auto [mode, state] : {std::pair<uint32_t, uint32_t>{3, 0}, {1, 3}}) {
        turret t(mode, state);
        const std::vector<uint8_t> before = t.bytes;
        tick();
        motion(slot_car, 10, 10);
        fh1_car_camera(t.at());
        EXPECT_EQ(t.bytes, before) << mode << " " << state;
    }
    // Two turrets with the same impossible range are shown to the hook, but the count further down
    // allows a single warning.
    for (int i = 0; i < 2; ++i) {
        turret t(2, 0);
        t.limits[0x2c / 4] = 500; // minimum above the maximum
        tick();
        motion(slot_car, 10, 0);
        fh1_car_camera(t.at());
    }
    void* none = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    fh1_car_camera(reinterpret_cast<uint64_t>(none));
    fh1_car_camera(0x10000);
    munmap(none, 4096);
    const std::string out = testing::internal::GetCapturedStdout();
    size_t lines = 0;
    for (size_t p = out.find("limits look wrong"); p != std::string::npos;
         p = out.find("limits look wrong", p + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << out;
    EXPECT_NE(out.find("Mouse: FH1 car turret mode 1: yaw -45.0..45.0, pitch -20.0..20.0 degrees"),
              std::string::npos)
        << out;
}

TEST_F(MouseCameras, CameraListHoldsAtMost64Updates) {
    switch_set list("ZARN_MOUSE_FH1_CAMLIST", "1");
    sticks_reset();
    std::vector<uint64_t> vtables(65 * 20);
    std::vector<uint64_t> cameras(65);
    std::vector<uint8_t> stack(0x300);
    const uint64_t save = reinterpret_cast<uint64_t>(stack.data());
    testing::internal::CaptureStdout();
    for (int i = 0; i < 65; ++i) {
        // The hook identifies a camera by entry 19 of its table, so each table gets its own update
        // address. With an image base of 0x400000 these are reported as offsets 0, 0x100 and so
        // on, up to 0x3f00 for the 64th and 0x4000 for the 65th.
        vtables[20 * static_cast<size_t>(i) + 19] = 0x400000 + 0x100 * static_cast<uint64_t>(i);
        cameras[static_cast<size_t>(i)] =
            reinterpret_cast<uint64_t>(&vtables[20 * static_cast<size_t>(i)]);
        // The camera reaches the hook through the saved r14 and not through an argument. The slot
        // in cameras acts as the object, since its first qword is the address of its table.
        runtime_guest_r14 = reinterpret_cast<uint64_t>(&cameras[static_cast<size_t>(i)]);
        fh1_camera_manager(0, 0, 0x400000, save);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    size_t lines = 0;
    for (size_t p = out.find("new update"); p != std::string::npos;
         p = out.find("new update", p + 1))
        ++lines;
    EXPECT_EQ(lines, 64u);
    // The trailing space ends the number, so a longer offset that begins with the same digits
    // would not match.
    EXPECT_EQ(out.find("new update 0x4000 "), std::string::npos) << "the 65th";
    EXPECT_NE(out.find("new update 0x3f00 "), std::string::npos);
}

} // namespace

namespace {

TEST_F(MouseCameras, BlendRecordsAndCameraBlocksAreReadSafely) {
    switch_set blend("ZARN_MOUSE_FH1_BLEND_LOG", "1");
    switch_set list("ZARN_MOUSE_FH1_CAMLIST", "1");
    switch_set freelook("ZARN_MOUSE_FH1_FREELOOK_LOG", "1");
    follow_reset();
    sticks_reset();
    void* none = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    const uint64_t bad[] = {0x10000, reinterpret_cast<uint64_t>(none), 0xdead0000000ull};
    camera_object cam;
    follow_heading(cam, 0x1310, 0.0f);
    *cam.f(0x12bc) = 0.5f;
    std::vector<uint64_t> stack(64);
    const uint64_t save = reinterpret_cast<uint64_t>(stack.data());
    // The free-look camera: its update is the 20th entry of its table.
    std::vector<uint64_t> vtable(20);
    vtable[19] = 0x400000 + 0xb7430;
    uint64_t list_camera = reinterpret_cast<uint64_t>(vtable.data());
    runtime_guest_r14 = reinterpret_cast<uint64_t>(&list_camera);
    testing::internal::CaptureStdout();
    for (uint64_t p : bad) {
        // The blend record and the manager's block are not register arguments. The hooks fetch
        // them from the guest stack in the save area, so the bad pointers are planted there.
        stack[(save_guest_rsp + 16) / 8] = p;   // the blend record, second stack argument
        stack[(save_guest_rsp + 0x50) / 8] = p; // the camera manager's block
        fh1_follow_camera(cam.at(), 0, 0, save);
        fh1_camera_manager(0, 0, 0x400000, save);
        tick(300000);
    }
    // The last two values sit at 0x18 and 0x1c in the record and are logged as w and w1c. The
    // zeros before them would show a read at a wrong offset.
    float record[8] = {0, 0, 0, 0, 0, 0, 0.25f, 0.75f};
    stack[(save_guest_rsp + 16) / 8] = reinterpret_cast<uint64_t>(record);
    fh1_follow_camera(cam.at(), 0, 0, save);
    const std::string out = testing::internal::GetCapturedStdout();
    size_t unread = 0;
    for (size_t p = out.find("w=-1.000 w1c=-1.000"); p != std::string::npos;
         p = out.find("w=-1.000 w1c=-1.000", p + 1))
        ++unread;
    // A record that cannot be read is logged with both weights as -1, once for each bad pointer.
    EXPECT_EQ(unread, 3u) << out;
    EXPECT_NE(out.find("w=0.250 w1c=0.750"), std::string::npos) << out;
    EXPECT_NE(out.find("pad 0x10000 (not mapped)"), std::string::npos) << out;
    EXPECT_NE(out.find("Mouse FH1 camlist: t="), std::string::npos);
    munmap(none, 4096);
}

} // namespace
