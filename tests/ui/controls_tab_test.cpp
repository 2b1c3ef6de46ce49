// The controls tab's bindings over a real controls file, and the key
// capture over SDL events.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include <SDL.h>

#include "runtime/input.h"
#include "runtime/pad.h"
#include "runtime/runtime_options.h"
#include "ui/zarn_controls_tab.h"

namespace {

using namespace std::chrono_literals;
using ZarnOverlay::CaptureClock;

// Expected files are compared byte for byte, so this must match the line the tab writes at the top
// of the file.
const char* const header =
    "# Farhollow controls (written by the launcher's Controls window or the port menu)\n";

// A file that can't be opened reads as an empty string, so a missing file shows up as a failed
// comparison in the caller.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ControlsTab : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time off each other's file.
        path = "/tmp/zarn-controls-tab-test-" + std::to_string(getpid()) + ".ini";
        actions = runtime_input_actions(&count);
    }
    void TearDown() override {
        unlink(path.c_str());
        // The options are reset as well, so that later tests don't keep the path of the deleted
        // file.
        runtime_set_options(RuntimeOptions{});
    }

    // A controls file the runtime has loaded.
    void Load(const std::string& text) {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the runtime reads it.
        std::ofstream(path) << text;
        RuntimeOptions options;
        options.input_config = path;
        runtime_set_options(options);
        // Capturing only keeps the loader's output out of the test log; the text is discarded
        // below, and each capture must be ended before the next begins.
        testing::internal::CaptureStdout();
        {
            // One lock spans the mark and the load, and the inner block releases it before the
            // capture ends. The mark is needed because the path stays the same from one Load to
            // the next.
            std::lock_guard lock(pad_lock());
            input_mark_reload();
            load_button_maps();
        }
        testing::internal::GetCapturedStdout();
    }
    // Returns null for an unknown name, which the tests dereference unchecked, so the names they
    // use must be in the table.
    const RuntimeInputAction* Action(const char* name) const {
        for (u64 i = 0; i < count; ++i)
            if (std::strcmp(actions[i].name, name) == 0) return &actions[i];
        return nullptr;
    }

    std::string path;
    const RuntimeInputAction* actions = nullptr;
    u64 count = 0;
};

TEST_F(ControlsTab, BindingsOverARealFile) {
    // Slot 0 is an action's first input and slot 1 its second; an empty name clears the slot.
    struct Case {
        const char* what;
        const char* file;
        const char* action;
        int slot;
        const char* name;
        const char* written; // after the header
    };
    // An input belongs to one action and a pair has no gap at the front. With W and Up, putting W
    // in slot 1 removes it from slot 0 and replaces Up, leaving W alone, which moves to the first
    // slot. Lines already in the file are rewritten in place, and missing ones are added at the
    // end.
    const Case cases[] = {
        {"Space to a second slot: taken from cross, first when the first was empty",
         "key.cross=Space\nkey.l1=\n", "l1", 1, "Space", "key.cross=\nkey.l1=Space\n"},
        {"x on the first of two moves the second up", "key.ls_up=W|Up\n", "ls_up", 0, "",
         "key.ls_up=Up\n"},
        {"the first input bound to the second slot", "key.ls_up=W | Up\n", "ls_up", 1, "W",
         "key.ls_up=W\n"},
        {"defaults stand for missing lines", "mouse_look=1\n", "circle", 1, "Space",
         "mouse_look=1\nkey.cross=\nkey.circle=Left Ctrl|Space\n"},
        {"an input used twice elsewhere leaves both", "key.left=1|Wheel Up\nkey.right=Wheel Up\n",
         "cross", 0, "Wheel Up", "key.left=1\nkey.right=\nkey.cross=Wheel Up\n"},
        {"x on an empty slot writes the pair back", "key.square=F\n", "square", 1, "",
         "key.square=F\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each binding rewrites the file, so every case starts from a fresh one.
        Load(c.file);
        ZarnOverlay::BindKey(actions, count, Action(c.action), c.slot, c.name);
        EXPECT_EQ(read_text(path), std::string(header) + c.written);
    }
}

TEST_F(ControlsTab, KeyPairsAndValues) {
    // The uneven spaces are deliberate: names must come back trimmed.
    Load("key.cross= Space |  Return \nkey.circle=Q\nmouse_sensitivity=abc\n");
    EXPECT_EQ(ZarnOverlay::KeyPair(*Action("cross")),
              std::make_pair(std::string("Space"), std::string("Return")));
    EXPECT_EQ(ZarnOverlay::KeyPair(*Action("circle")),
              std::make_pair(std::string("Q"), std::string()));
    // The file has no line for options, so its default pair is expected.
    EXPECT_EQ(ZarnOverlay::KeyPair(*Action("options")),
              std::make_pair(std::string("Escape"), std::string("Return")));
    // The value comes back as the file's raw text even when it is no number; the second argument
    // is returned only when the line is missing, as for pad.cross below.
    EXPECT_EQ(ZarnOverlay::InputValue("mouse_sensitivity", "1.0"), "abc");
    EXPECT_EQ(ZarnOverlay::InputValue("pad.cross", "a"), "a");
    // An empty first input with E second reads back as E first.
    ZarnOverlay::SetKeyPair(*Action("circle"), "", "E");
    EXPECT_EQ(ZarnOverlay::KeyPair(*Action("circle")),
              std::make_pair(std::string("E"), std::string()));
}

SDL_Event Key(SDL_Keycode key, SDL_Scancode code, bool repeat = false) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = key;
    e.key.keysym.scancode = code;
    e.key.repeat = repeat ? 1 : 0;
    return e;
}

// SDL numbers the buttons 1 left, 2 middle, 3 right, which is why Mouse(2) is expected as Mouse
// Middle.
SDL_Event Mouse(u8 button, bool down = true) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = button;
    return e;
}

// Positive y is a turn away from the user, wheel up; zero is no vertical movement.
SDL_Event Wheel(int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = y;
    return e;
}

SDL_Event Pad(u8 button) {
    SDL_Event e{};
    e.type = SDL_CONTROLLERBUTTONDOWN;
    e.cbutton.button = button;
    return e;
}

TEST_F(ControlsTab, CaptureOfTheNextInput) {
    Load("key.cross=Space\n");
    struct Case {
        const char* what;
        SDL_Event event;
        bool consumed;
        bool waiting;        // still armed and empty afterwards
        const char* written; // the lines once the tab binds, or null for none
    };
    // Three outcomes are covered: consumed and bound, consumed with the capture still waiting, and
    // passed through. The extra lines in the expected text are actions losing an input: K is a
    // default of rs_down, so that line goes empty, while Mouse 5 belongs to no action and adds
    // none.
    const Case cases[] = {
        {"a key", Key(SDLK_k, SDL_SCANCODE_K), true, false, "key.cross=K\nkey.rs_down=\n"},
        {"an auto-repeat", Key(SDLK_k, SDL_SCANCODE_K, true), true, true, nullptr},
        {"F1", Key(SDLK_F1, SDL_SCANCODE_F1), true, true, nullptr},
        {"Insert", Key(SDLK_INSERT, SDL_SCANCODE_INSERT), true, true, nullptr},
        {"left Alt", Key(SDLK_LALT, SDL_SCANCODE_LALT), true, true, nullptr},
        {"Escape", Key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE), true, false,
         "key.cross=Escape\nkey.options=Return\n"},
        {"mouse 2", Mouse(2), true, false, "key.cross=Mouse Middle\nkey.r3=\n"},
        {"mouse 5", Mouse(5), true, false, "key.cross=Mouse 5\n"},
        {"mouse 6", Mouse(6), true, true, nullptr},
        {"a button's release", Mouse(1, false), false, true, nullptr},
        {"wheel down", Wheel(-2), true, false, "key.cross=Wheel Down\nkey.right=2\n"},
        {"wheel up", Wheel(1), true, false, "key.cross=Wheel Up\nkey.left=1\n"},
        {"no wheel", Wheel(0), true, true, nullptr},
        {"controller A", Pad(SDL_CONTROLLER_BUTTON_A), true, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Load("key.cross=Space\n");
        // HandleCaptureEvent takes no time, so the arming is dated back past the 150 ms delay
        // instead of sleeping.
        const auto armed = CaptureClock::now() - 200ms;
        ZarnOverlay::ArmCapture(Action("cross")->name, 0, armed);
        // The event only fills the capture; the file is written by FinishCapture. That is why
        // waiting is checked between the two calls.
        EXPECT_EQ(ZarnOverlay::HandleCaptureEvent(c.event), c.consumed);
        EXPECT_EQ(ZarnOverlay::CaptureWaiting(), c.waiting);
        ZarnOverlay::FinishCapture(actions, count, CaptureClock::now());
        if (c.written)
            EXPECT_EQ(read_text(path).substr(std::strlen(header)), c.written);
        else
            EXPECT_EQ(read_text(path), "key.cross=Space\n");
        // Whatever happened, nothing stays armed once dropped.
        ZarnOverlay::FinishCapture(actions, count, armed + 7s);
        EXPECT_FALSE(ZarnOverlay::CaptureWaiting());
    }
}

TEST_F(ControlsTab, CaptureTimingAndCancel) {
    Load("key.cross=Space\n");
    // Within 150 ms of arming: the ordinary menu path.
    ZarnOverlay::ArmCapture(Action("cross")->name, 0, CaptureClock::now());
    // False leaves the key to the menu, and the capture stays armed for a later one.
    EXPECT_FALSE(ZarnOverlay::HandleCaptureEvent(Key(SDLK_k, SDL_SCANCODE_K)));
    EXPECT_TRUE(ZarnOverlay::CaptureWaiting());
    // B cancels.
    ZarnOverlay::ArmCapture(Action("cross")->name, 0, CaptureClock::now() - 1s);
    // Unlike A, which is swallowed while the capture goes on waiting, B disarms it.
    EXPECT_TRUE(ZarnOverlay::HandleCaptureEvent(Pad(SDL_CONTROLLER_BUTTON_B)));
    EXPECT_FALSE(ZarnOverlay::CaptureWaiting());
    // Kept up to 6 s, dropped after.
    const auto armed = CaptureClock::now() - 1s;
    ZarnOverlay::ArmCapture(Action("cross")->name, 0, armed);
    // The time is passed in, so the limit can be tested exactly: six seconds still counts as
    // waiting, one nanosecond more does not.
    ZarnOverlay::FinishCapture(actions, count, armed + 6s);
    EXPECT_TRUE(ZarnOverlay::CaptureWaiting());
    ZarnOverlay::FinishCapture(actions, count, armed + 6s + 1ns);
    EXPECT_FALSE(ZarnOverlay::CaptureWaiting());
    // An action not in the table: the name is dropped unbound.
    static const char stranger[] = "cross";
    // The text equals the table's own name but the array is another, so actions are matched by
    // address, not spelling. Callers must arm with the table's pointer.
    ZarnOverlay::ArmCapture(stranger, 0, armed);
    // The key is still taken, since the name is not checked until FinishCapture.
    EXPECT_TRUE(ZarnOverlay::HandleCaptureEvent(Key(SDLK_k, SDL_SCANCODE_K)));
    ZarnOverlay::FinishCapture(actions, count, CaptureClock::now());
    EXPECT_FALSE(ZarnOverlay::CaptureWaiting());
    // No header either, so nothing was written at all.
    EXPECT_EQ(read_text(path), "key.cross=Space\n");
}

} // namespace
