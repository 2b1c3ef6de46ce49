// The pad reader in process: reads over a real SDL virtual game controller,
// the overlay's input capture, and the mouse, touch and hook pieces over
// injected motion, times and stamps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <SDL.h>

#include "hooks/hooks.h"
#include "runtime/host_input.h"
#include "runtime/input.h"
#include "runtime/pad.h"
#include "runtime/services.h"
#include "runtime/runtime_options.h"

namespace {

// The process id keeps test processes that run side by side off each other's file.
std::string config_path() {
    return "/tmp/zarn-pad-test-" + std::to_string(getpid()) + ".ini";
}

// ---- reads over a virtual controller ----

std::vector<std::pair<Uint16, Uint16>> rumbles;

// SDL calls this where a real controller would drive its motors; 0 reports success.
int Rumble(void*, Uint16 low, Uint16 high) {
    rumbles.emplace_back(low, high);
    return 0;
}

// The back end's lambda reads this at each call, so a test can switch the capture between two
// reads.
bool overlay_captures = false;

// The pad is opened once for the suite, while each test gets its own virtual controller. TearDown
// undoes what a test may have changed, so the tests do not depend on their order.
class VirtualPad : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Keeps SDL from catching SIGINT and SIGTERM, so Ctrl+C still ends the run. It has to come
        // before the init that would install the handlers.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        // The back end's one answer the pad asks here: whether the overlay
        // takes the input.
        RuntimeBackend backend{};
        backend.overlay_captures_input = [] { return overlay_captures; };
        runtime_set_backend(backend);
        runtime_set_options(RuntimeOptions{});
        ASSERT_EQ(pad_init(), 0);
        testing::internal::CaptureStdout();
        // The returned 1 is the handle that the later calls pass.
        ASSERT_EQ(pad_open(1, 0, 0, nullptr), 1);
        testing::internal::GetCapturedStdout();
    }

    // The first read opens the controller: its lines are each test's own
    // business, and SDL reports the triggers from the read after it.
    void SetUp() override {
        Attach();
        testing::internal::CaptureStdout();
        Read();
        connect_output = testing::internal::GetCapturedStdout();
    }
    // The options are reset and the file removed before the reload, so the next test starts from
    // the built-in map. The controller is already gone by then, so the reload's read meets no held
    // button.
    void TearDown() override {
        Detach();
        overlay_captures = false;
        runtime_set_options(RuntimeOptions{});
        unlink(config_path().c_str());
        Reload();
    }

    void Attach() {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        // One bit for each button or axis: six axes give (1 << 6) - 1 = 0x3F.
        desc.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
        desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
        desc.name = "Zarn virtual pad";
        desc.Rumble = Rumble;
        device = SDL_JoystickAttachVirtualEx(&desc);
        ASSERT_GE(device, 0) << SDL_GetError();
        // The virtual axes and buttons are set through an open joystick, not through the device
        // index.
        joystick = SDL_JoystickOpen(device);
        ASSERT_NE(joystick, nullptr) << SDL_GetError();
        // Triggers rest at the axis minimum.
        Axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
        Axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
    }
    // Expects an attached controller. A test that calls this itself has to attach another, because
    // TearDown detaches once more.
    void Detach() {
        SDL_JoystickClose(joystick);
        SDL_JoystickDetachVirtual(device);
    }

    void Axis(int axis, Sint16 value) { SDL_JoystickSetVirtualAxis(joystick, axis, value); }
    // The controller reads a trigger as (v + 32768) * 32767 / 65535.
    void Trigger(int axis, int value) {
        // Undoes that formula, with the 2 making up for its rounding down: 3968 gives -24830,
        // which reads back as 7938 * 32767 / 65535 = 3968, while without the 2 it would be 3967.
        // At 32767 the sum is 32768, one too many for Sint16, hence the limit.
        Axis(axis, static_cast<Sint16>(std::min(-32768 + 2 * value + 2, 32767)));
    }
    void Button(int button, bool down) {
        SDL_JoystickSetVirtualButton(joystick, button, down ? 1 : 0);
    }

    static PadData Read() {
        PadData d;
        // A field that the read leaves unwritten shows up as 0xEE bytes instead of passing for a
        // zero.
        memset(&d, 0xEE, sizeof d);
        EXPECT_EQ(pad_read_state(1, &d), 0);
        return d;
    }
    // Reads and returns the lines the read printed.
    static std::string ReadPrinting(PadData* d) {
        testing::internal::CaptureStdout();
        *d = Read();
        return testing::internal::GetCapturedStdout();
    }
    // The mark is set under the pad lock, which is released before the read. That read runs inside
    // the capture, so its lines stay out of tests that compare output.
    static void Reload() {
        testing::internal::CaptureStdout();
        {
            std::lock_guard lock(pad_lock());
            input_mark_reload();
        }
        PadData d;
        pad_read_state(1, &d);
        testing::internal::GetCapturedStdout();
    }
    static void Controls(const std::string& text) {
        // The stream is a temporary, closed at the end of this statement, so the text is on disk
        // before the reload.
        std::ofstream(config_path()) << text;
        RuntimeOptions options;
        options.input_config = config_path();
        runtime_set_options(options);
        Reload();
    }

    int device = -1;
    SDL_Joystick* joystick = nullptr;
    // What the read in SetUp printed, kept for the test that checks the connection line.
    std::string connect_output;
};

TEST_F(VirtualPad, BuiltInMapButtonsAndSticks) {
    EXPECT_EQ(connect_output, "Runtime: gamepad connected: Zarn virtual pad\n");
    PadData d = Read();
    EXPECT_EQ(d.buttons, 0u);
    EXPECT_EQ(d.l2, 0);
    struct Case {
        int button;
        uint32_t bit;
    };
    // Each button is pressed alone and released again, so a bit that sticks or a second bit fails.
    // The guide button sets no bit.
    const Case cases[] = {
        {SDL_CONTROLLER_BUTTON_A, PAD_CROSS},
        {SDL_CONTROLLER_BUTTON_B, PAD_CIRCLE},
        {SDL_CONTROLLER_BUTTON_X, PAD_SQUARE},
        {SDL_CONTROLLER_BUTTON_Y, PAD_TRIANGLE},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, PAD_L1},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, PAD_R1},
        {SDL_CONTROLLER_BUTTON_LEFTSTICK, PAD_L3},
        {SDL_CONTROLLER_BUTTON_RIGHTSTICK, PAD_R3},
        {SDL_CONTROLLER_BUTTON_START, PAD_OPTIONS},
        {SDL_CONTROLLER_BUTTON_DPAD_UP, PAD_UP},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, PAD_DOWN},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, PAD_LEFT},
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, PAD_RIGHT},
        {SDL_CONTROLLER_BUTTON_GUIDE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        Button(c.button, true);
        EXPECT_EQ(Read().buttons, c.bit);
        Button(c.button, false);
        EXPECT_EQ(Read().buttons, 0u);
    }
    struct StickCase {
        Sint16 value;
        uint8_t expected;
    };
    // The expected bytes fit (value + 32768) / 256 rounded down: -129 gives 32639 / 256 = 127,
    // just under the centre of 128.
    for (const StickCase& s : {StickCase{-32768, 0}, {0, 128}, {32767, 255}, {-129, 127}}) {
        SCOPED_TRACE(s.value);
        for (int axis = SDL_CONTROLLER_AXIS_LEFTX; axis <= SDL_CONTROLLER_AXIS_RIGHTY; ++axis)
            Axis(axis, s.value);
        d = Read();
        EXPECT_EQ(d.lx, s.expected);
        EXPECT_EQ(d.ly, s.expected);
        EXPECT_EQ(d.rx, s.expected);
        EXPECT_EQ(d.ry, s.expected);
    }
    // The axes still stand at -129 from the last case. Inversion turns the right stick's 127 into
    // 128 and leaves the left stick's y alone.
    Controls("pad_invert_y=1\n");
    d = Read();
    EXPECT_EQ(d.ry, 255 - 127);
    EXPECT_EQ(d.ly, 127);
}

// SDL's virtual controller has no touch pad: Back, the right side, makes
// the synthetic touch and then the touch-pad button.
TEST_F(VirtualPad, BackClicksTheRightTouchSide) {
    Button(SDL_CONTROLLER_BUTTON_BACK, true);
    PadData d = Read();
    ASSERT_EQ(d.touch_count, 1);
    EXPECT_EQ(d.touches[0].x, 1440);
    // Half of 942, the largest y that a finger can give.
    EXPECT_EQ(d.touches[0].y, 471);
    EXPECT_EQ(d.buttons, 0u);
    // This test runs on the real clock: 60 ms is past the 50 ms by which the button trails the
    // touch.
    SDL_Delay(60);
    EXPECT_EQ(Read().buttons, PAD_TOUCHPAD);
    Button(SDL_CONTROLLER_BUTTON_BACK, false);
    EXPECT_EQ(Read().buttons, PAD_TOUCHPAD); // 100 ms from the press at least
    // Well past the 200 ms at which the touch of a short click ends.
    SDL_Delay(250);
    d = Read();
    EXPECT_EQ(d.touch_count, 0);
    EXPECT_EQ(d.buttons, 0u);
}

// Travel is the trigger value divided by 128. 31 * 128 = 3968 gives 31 and counts as pressed; one
// less, 3967, gives 30, which is reported as travel without the button.
TEST_F(VirtualPad, Triggers) {
    struct Case {
        int left, right;
        bool sticks;
        uint32_t buttons;
        uint8_t l2, r2;
    };
    const Case cases[] = {
        // A pressed l2 reports full travel, as a key-bound one does.
        {31 * 128, 0, false, PAD_L2, 255, 0},
        {30 * 128 + 127, 0, false, 0, 30, 0},
        {0, 32767, false, PAD_R2, 0, 255},
        // Both stick clicks: the overlay's chord never fires the triggers.
        {32767, 32767, true, PAD_L3 | PAD_R3, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.left);
        Trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, c.left);
        // Both triggers and both stick clicks are set in each case, so nothing carries over from
        // the case before.
        Trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, c.right);
        Button(SDL_CONTROLLER_BUTTON_LEFTSTICK, c.sticks);
        Button(SDL_CONTROLLER_BUTTON_RIGHTSTICK, c.sticks);
        const PadData d = Read();
        EXPECT_EQ(d.buttons, c.buttons);
        EXPECT_EQ(d.l2, c.l2);
        EXPECT_EQ(d.r2, c.r2);
    }
}

// Travel follows the binding, not the physical trigger: the full left trigger now gives cross with
// l2 at 0, and A gives l2 its full 255.
TEST_F(VirtualPad, ControlsFileRebindsTheController) {
    Controls("pad.cross=lefttrigger\npad.l2=a\n");
    Trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    PadData d = Read();
    EXPECT_EQ(d.buttons, PAD_CROSS);
    EXPECT_EQ(d.l2, 0);
    Trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0);
    Button(SDL_CONTROLLER_BUTTON_A, true);
    d = Read();
    EXPECT_EQ(d.buttons, PAD_L2);
    EXPECT_EQ(d.l2, 255);
}

TEST_F(VirtualPad, VibrationReachesTheController) {
    const uint8_t motors[2] = {0x12, 0x34};
    // The list is shared by the whole process and may hold calls from earlier tests.
    rumbles.clear();
    EXPECT_EQ(pad_vibration(1, motors), 0);
    ASSERT_EQ(rumbles.size(), 1u);
    // Each motor byte fills both halves of SDL's 16-bit strength, so 0x12 becomes 0x1212 and 0xFF
    // would reach the full 0xFFFF. The first motor is SDL's low-frequency one.
    EXPECT_EQ(rumbles[0], std::make_pair(Uint16{0x1212}, Uint16{0x3434}));
    Controls("vibration=0\n");
    EXPECT_EQ(pad_vibration(1, motors), 0);
    // With vibration off the call still succeeds, but nothing new reaches the controller.
    EXPECT_EQ(rumbles.size(), 1u);
    EXPECT_EQ(pad_vibration(1, nullptr), PAD_ERROR_INVALID_ARG);
    // pad_open returned 1, so 2 is no open handle.
    EXPECT_EQ(pad_vibration(2, motors), PAD_ERROR_INVALID_HANDLE);
}

TEST_F(VirtualPad, ReconnectCountsAgain) {
    PadData d = Read();
    // Each test's SetUp connects a controller, so the count depends on how many ran before; the
    // checks are relative to it.
    const int before = d.connected_count;
    ASSERT_GE(before, 1);
    Detach();
    d = Read();
    EXPECT_EQ(d.connected_count, before);
    // The guest still sees a connected pad while the controller is away; the count moves when one
    // comes back.
    EXPECT_EQ(d.connected, 1);
    Attach();
    EXPECT_EQ(ReadPrinting(&d), "Runtime: gamepad connected: Zarn virtual pad\n");
    EXPECT_EQ(Read().connected_count, before + 1);
    PadControllerInfo info;
    ASSERT_EQ(pad_info(1, &info), 0);
    EXPECT_EQ(info.connected_count, before + 1);
}

TEST_F(VirtualPad, OverlayCaptureHidesInputUntilAllIsReleased) {
    Button(SDL_CONTROLLER_BUTTON_A, true);
    Axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    Trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    EXPECT_EQ(Read().buttons, PAD_CROSS | PAD_L2);
    overlay_captures = true;
    // A captured read is neutral, with no buttons, a centred stick and no travel, yet it still
    // reports a connected pad.
    PadData d = Read();
    EXPECT_EQ(d.buttons, 0u);
    EXPECT_EQ(d.lx, 128);
    EXPECT_EQ(d.l2, 0);
    EXPECT_EQ(d.connected, 1);
    overlay_captures = false;
    // Held from closing the menu: hidden until nothing is pressed.
    d = Read();
    EXPECT_EQ(d.buttons, 0u);
    // The wait for release hides buttons, while the stick comes through at once.
    EXPECT_EQ(d.lx, 255);
    Button(SDL_CONTROLLER_BUTTON_A, false);
    // A is up but the trigger is still down, so the wait goes on.
    EXPECT_EQ(Read().buttons, 0u);
    Trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0);
    // This read finds nothing pressed and ends the wait. Without it the next press of A would stay
    // hidden.
    EXPECT_EQ(Read().buttons, 0u);
    Button(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(Read().buttons, PAD_CROSS);
}

// ---- the reader's pieces ----

TEST(PadTouch, FingersBecomeTouches) {
    // The lifted second finger is skipped, and the fourth is dropped because two touches are the
    // limit. The third is clamped to the pad's edges and keeps its index 2 as its id, so ids do
    // not shift when another finger lifts.
    const host_finger fingers[] = {
        {true, 0.5f, 0.25f}, {false, 0.9f, 0.9f}, {true, -0.1f, 1.5f}, {true, 0.3f, 0.3f}};
    PadData d{};
    pad_fill_touches(&d, fingers, 4);
    ASSERT_EQ(d.touch_count, 2);
    EXPECT_EQ(d.touches[0].x, 960); // 0.5 * 1919 + 0.5
    EXPECT_EQ(d.touches[0].y, 236); // 0.25 * 942 + 0.5
    EXPECT_EQ(d.touches[0].id, 0);
    EXPECT_EQ(d.touches[1].x, 0);
    EXPECT_EQ(d.touches[1].y, 942);
    EXPECT_EQ(d.touches[1].id, 2);
}

// A tap of the left side (Tab): the touch from the press, the button from
// 50 ms, both kept for a 100 ms click; the touch 100 ms longer.
TEST(PadTouch, ClickTimeline) {
    // Starts with no click under way. The steps share this state, so their times have to rise.
    touch_click click{-1, 0, 0};
    const uint64_t t0 = 1000000;
    struct Step {
        uint64_t at;
        uint32_t held;
        uint32_t buttons;
        int touches;
    };
    // Times are microseconds after t0, in pairs on either side of a limit. The release at 60000
    // does not shorten the click: the button ends at 100000 and the touch at 200000. The press at
    // 300000 starts a new click, so its button is not down yet, while L1 passes through.
    const Step steps[] = {
        {0, PAD_TOUCH_LEFT, 0, 1},
        {49999, PAD_TOUCH_LEFT, 0, 1},
        {50000, PAD_TOUCH_LEFT, PAD_TOUCHPAD, 1},
        {60000, 0, PAD_TOUCHPAD, 1},
        {99999, 0, PAD_TOUCHPAD, 1},
        {100000, 0, 0, 1},
        {199999, 0, 0, 1},
        {200000, 0, 0, 0},
        // Right side with L1 is the left side.
        {300000, PAD_TOUCH_RIGHT | PAD_L1, PAD_L1, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.at);
        PadData d{};
        d.buttons = s.held;
        // Rewrites the buttons in place: the touch-side bits go out and the touch-pad button comes
        // in once it is due.
        pad_touch_convert(&click, &d, t0 + s.at);
        EXPECT_EQ(d.buttons, s.buttons);
        ASSERT_EQ(d.touch_count, s.touches);
        if (s.touches) {
            EXPECT_EQ(d.touches[0].x, 480);
            EXPECT_EQ(d.touches[0].y, 471);
        }
    }
    // A long hold keeps the button until the release, then 100 ms of touch.
    click = {-1, 0, 0};
    PadData d{};
    d.buttons = PAD_TOUCH_RIGHT;
    pad_touch_convert(&click, &d, t0);
    d = {};
    // The conversion took the held bit out, so each read has to set it again.
    d.buttons = PAD_TOUCH_RIGHT;
    pad_touch_convert(&click, &d, t0 + 500000);
    EXPECT_EQ(d.buttons, PAD_TOUCHPAD);
    EXPECT_EQ(d.touches[0].x, 1440);
    d = {};
    // The hold outlasted the 100 ms minimum, so the button drops at the first read without it,
    // while the touch stays.
    pad_touch_convert(&click, &d, t0 + 550000);
    EXPECT_EQ(d.buttons, 0u);
    EXPECT_EQ(d.touch_count, 1);
}

TEST(PadMouse, StickFromVelocity) {
    struct Case {
        float v;
        uint8_t stick;
    };
    // Below 0.5 either way the stick is centred; at 0.5 it jumps to 138 instead of creeping up
    // from 128. 240 already reaches the end and larger values are clamped. 60 is a quarter of that
    // yet moves 73 of the 127 steps, so the curve is no straight line.
    const Case cases[] = {{0.0f, 128},   {0.49f, 128}, {-0.49f, 128}, {0.5f, 138}, {-0.5f, 117},
                          {240.0f, 255}, {1e9f, 255},  {-240.0f, 0},  {-1e9f, 0},  {60.0f, 201}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(pad_mouse_stick(c.v), c.stick);
    }
}

TEST(PadMouse, Smoothing) {
    mouse_stick m{0.0f, 0.0f, 0};
    // The first sample only starts the clock.
    pad_mouse_smooth(&m, 1000000, 100.0f, 50.0f, 0.08f, false);
    EXPECT_EQ(m.vx, 0.0f);
    EXPECT_EQ(m.last_us, 1000000u);
    // 10 ms: target 0.08 * 100 / 0.01 = 800, reached by 1 - e^(-10/12).
    pad_mouse_smooth(&m, 1010000, 100.0f, 50.0f, 0.08f, false);
    // About 565 of the 800. The y target is 0.08 * 50 / 0.01 = 400, of which about 226 is reached.
    EXPECT_NEAR(m.vx, 800.0 * (1.0 - std::exp(-10.0 / 12.0)), 0.01);
    EXPECT_NEAR(m.vy, 400.0 * (1.0 - std::exp(-10.0 / 12.0)), 0.01);
    // Inverted y pulls the other way.
    mouse_stick inv{0.0f, 0.0f, 1000000};
    pad_mouse_smooth(&inv, 1010000, 0.0f, 50.0f, 0.08f, true);
    EXPECT_LT(inv.vy, 0.0f);
    EXPECT_EQ(inv.vx, 0.0f);
    // A long pause counts as 100 ms.
    mouse_stick slow{0.0f, 0.0f, 1000000};
    pad_mouse_smooth(&slow, 6000000, 10.0f, 0.0f, 0.08f, false);
    // The target is 0.08 * 10 / 0.1 = 8. Dividing by the real 5 seconds would give 0.16 and all
    // but lose the motion.
    EXPECT_NEAR(slow.vx, 8.0 * (1.0 - std::exp(-100.0 / 12.0)), 0.01);
    // A still mouse decays, and below 1 it is centred at once.
    for (int i = 0; i < 20 && m.vx != 0.0f; ++i)
        pad_mouse_smooth(&m, m.last_us + 16000, 0.0f, 0.0f, 0.08f, false);
    // Each 16 ms step keeps e^(-16/12), about 0.26, of the speed: 565, 149, 39, 10, 2.7, then 0.7,
    // which becomes 0. The loop's 20 steps are ample.
    EXPECT_EQ(m.vx, 0.0f);
    EXPECT_EQ(m.vy, 0.0f);
    // Same time stamp: unchanged.
    mouse_stick same{5.0f, 5.0f, 2000000};
    pad_mouse_smooth(&same, 2000000, 100.0f, 100.0f, 0.08f, false);
    // No time has passed, so there is nothing to divide the motion by.
    EXPECT_EQ(same.vx, 5.0f);
}

// Stamps relative to now; 0 leaves the hook unstamped.
struct Hooks {
    // The tables below fill these by position, seven ages and then six flags, so a field inserted
    // in between would shift their values.
    int64_t follow, sticks, aim, cover, edge, car, gun;
    int32_t aim_direct, cover_direct, edge_direct, follow_direct, follow_has_arc, cover_off;
};

// Sets all of these stamps and flags on each call, so no case inherits from the one before; an
// empty Hooks clears them. The gun's age goes to fh2_gun_us, and gun_hook_us is not touched.
void set_hooks(const Hooks& h, uint64_t now) {
    auto stamp = [now](std::atomic<uint64_t>& s, int64_t ago) { s = ago ? now - ago : 0; };
    stamp(camera_hook_us, h.follow);
    stamp(sticks_hook_us, h.sticks);
    stamp(aim_hook_us, h.aim);
    stamp(cover_hook_us, h.cover);
    stamp(edge_hook_us, h.edge);
    stamp(car_hook_us, h.car);
    stamp(fh2_gun_us, h.gun);
    aim_direct = h.aim_direct;
    cover_direct = h.cover_direct;
    edge_direct = h.edge_direct;
    follow_direct = h.follow_direct;
    follow_has_arc = h.follow_has_arc;
    cover_off = h.cover_off;
}

TEST(PadMouse, WhichAxesTheHooksTake) {
    // Larger than the ages used, since now - ago is unsigned and would wrap below zero.
    const uint64_t now = 50000000;
    struct Case {
        const char* what;
        Hooks hooks;
        int32_t held, gap;
        bool x, y;
    };
    // A stamp 1 ms old counts as a running hook, one 100 ms old does not.
    const int64_t fresh = 1000, stale = 100000;
    // Follow needs its direct flag, takes y only with an arc, and yields to aiming unless there is
    // a gap. Aim needs its direct flag and either the held state or a fresh gun stamp. Cover
    // yields to aiming, to its off flag and to a running follow, even one that is not direct. Edge
    // works while aiming too.
    const Case cases[] = {
        {"no hooks", {}, 0, 0, false, false},
        {"stale follow", {stale, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0}, 0, 0, false, false},
        {"follow direct with arc", {fresh, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0}, 0, 0, true, true},
        {"follow direct, no arc", {fresh, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, 0, 0, true, false},
        {"follow not direct", {fresh, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 0, 0, false, false},
        {"follow while aiming", {fresh, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0}, 1, 0, false, false},
        {"follow while aiming, gap", {fresh, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0}, 1, 1, true, true},
        {"sticks", {fresh, fresh, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, true, true},
        {"car alone", {0, 0, 0, 0, 0, fresh, 0, 0, 0, 0, 0, 0, 0}, 0, 0, true, true},
        {"aim held, direct", {0, 0, fresh, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}, 1, 0, true, true},
        {"aim not held", {0, 0, fresh, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}, 0, 0, false, false},
        {"aim by the gun", {0, 0, fresh, 0, 0, 0, fresh, 1, 0, 0, 0, 0, 0}, 0, 0, true, true},
        {"aim not direct", {0, 0, fresh, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 0, false, false},
        {"cover direct", {0, 0, 0, fresh, 0, 0, 0, 0, 1, 0, 0, 0, 0}, 0, 0, true, true},
        {"cover while aiming", {0, 0, 0, fresh, 0, 0, 0, 0, 1, 0, 0, 0, 0}, 1, 0, false, false},
        {"cover off", {0, 0, 0, fresh, 0, 0, 0, 0, 1, 0, 0, 0, 1}, 0, 0, false, false},
        {"cover under follow", {fresh, 0, 0, fresh, 0, 0, 0, 0, 1, 0, 0, 0, 0}, 0, 0, false, false},
        {"edge direct", {0, 0, 0, 0, fresh, 0, 0, 0, 0, 1, 0, 0, 0}, 1, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set_hooks(c.hooks, now);
        const mouse_use use = pad_mouse_consumed(pad_hook_flags(now), c.held, c.gap);
        EXPECT_EQ(use.x, c.x);
        EXPECT_EQ(use.y, c.y);
    }
    // The stamps are process-wide, so they are cleared for the tests that follow.
    set_hooks({}, now);
}

TEST(PadMouse, CameraSlotsCollectForRunningHooks) {
    const uint64_t now = 50000000;
    // Stamps follow and aim, with no direct flag set: the slots collect for a hook that merely
    // runs.
    set_hooks({1000, 0, 1000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, now);
    pad_camera_handoff(pad_hook_flags(now), true, 3.0f, -2.0f);
    pad_camera_handoff(pad_hook_flags(now), true, 1.0f, 1.0f);
    {
        std::lock_guard lock(camera_lock);
        // Motion adds up until a hook takes it: 3 + 1 = 4 in x and -2 + 1 = -1 in y. Slot 3 stays
        // at zero with just these two hooks stamped.
        EXPECT_EQ(camera_dx[0], 4.0f);
        EXPECT_EQ(camera_dy[1], -1.0f);
        EXPECT_EQ(camera_dx[2], 4.0f);
        EXPECT_EQ(camera_dx[3], 0.0f);
    }
    // A released mouse clears every slot.
    pad_camera_handoff(pad_hook_flags(now), false, 3.0f, 3.0f);
    // Held to the end of the test; the stamps cleared below are atomics and do not need it.
    std::lock_guard lock(camera_lock);
    for (int slot = 0; slot < camera_slots; ++slot)
        EXPECT_EQ(camera_dx[slot], 0.0f);
    set_hooks({}, now);
}

} // namespace
