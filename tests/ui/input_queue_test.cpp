// Input that piles up between two frames reaches the menu's frames in its
// own order: every press and release in a frame of its own.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/zarn_input_queue.h"

namespace {

using ZarnOverlay::InputQueue;
using ZarnOverlay::InputState;
using ZarnOverlay::MenuChange;

// One frame as the menu sees it, e.g. "Left Up m0 @10,20 'ab' menu+".
std::string Frame(const InputState& s, MenuChange change) {
    // Indexed by key number, so the names must keep the enum's order. A key added to the enum
    // without a name here would leave a null pointer for add() to build a string from.
    static const char* const names[ZarnOverlay::KeyCount] = {
        "Backspace", "Tab",  "Enter", "Escape", "Space", "E",     "Q",   "Delete",
        "Home",      "PgUp", "End",   "PgDn",   "Left",  "Right", "Up",  "Down",
        "KpEnter",   "LCtl", "RCtl",  "LSh",    "RSh",   "LAlt",  "RAlt"};
    std::string out;
    // The space goes in only after the first part, so a frame with nothing to report gives "".
    const auto add = [&](const std::string& part) { out += (out.empty() ? "" : " ") + part; };
    for (int i = 0; i < ZarnOverlay::KeyCount; ++i)
        if (s.keys[i]) add(names[i]);
    for (int i = 0; i < 3; ++i)
        if (s.mouse[i]) add("m" + std::to_string(i));
    for (int i = 0; i < ZarnOverlay::PadCount; ++i)
        if (s.pads[i]) add("p" + std::to_string(i));
    if (s.mods != 0) add("mods" + std::to_string(s.mods));
    // A pointer that has not moved yet sits at a huge negative position and prints nothing, which
    // is why cases without Motion expect no "@".
    if (s.mouse_x > -1e30f)
        add("@" + std::to_string(static_cast<int>(s.mouse_x)) + "," +
            std::to_string(static_cast<int>(s.mouse_y)));
    if (s.wheel_v != 0.0f) add("wheel" + std::to_string(static_cast<int>(s.wheel_v)));
    if (!s.text.empty()) add("'" + s.text + "'");
    if (change == MenuChange::Opened) add("menu+");
    if (change == MenuChange::Closed) add("menu-");
    return out;
}

// The frames until the queue is empty, and one more.
std::vector<std::string> Frames(InputQueue& queue, InputState& state) {
    std::vector<std::string> frames;
    // The bound turns a queue that never drains into a failed comparison rather than a hang; the
    // longest case needs five frames.
    for (int i = 0; i < 20; ++i) {
        // Read before NextFrame, so one more frame is taken after the queue runs dry. A tap gives
        // "Left", then "" for the release, then "" from the empty queue; the extra frame shows
        // what stays held and that wheel and text do not repeat.
        const bool last = queue.Empty();
        const MenuChange change = queue.NextFrame(state);
        frames.push_back(Frame(state, change));
        if (last) break;
    }
    return frames;
}

TEST(InputQueue, EventsBetweenTwoFramesAreSeenInOrder) {
    using namespace ZarnOverlay;
    struct Case {
        const char* name;
        // The menu is drawn before the events.
        bool shown;
        std::function<void(InputQueue&)> events;
        std::vector<std::string> frames;
    };
    const std::vector<Case> cases{
        {"a tap",
         false,
         [](InputQueue& q) {
             q.Key(KeyLeft, true, 0);
             q.Key(KeyLeft, false, 0);
         },
         {"Left", "", ""}},
        {"two taps in turn",
         false,
         [](InputQueue& q) {
             // A release and the press of another key share a frame: Down's release and Space's
             // press both land in the second one.
             q.Key(KeyDown, true, 0);
             q.Key(KeyDown, false, 0);
             q.Key(KeySpace, true, 0);
             q.Key(KeySpace, false, 0);
         },
         {"Down", "Space", "", ""}},
        {"press, release, press",
         false,
         [](InputQueue& q) {
             q.Key(KeyEnter, true, 0);
             q.Key(KeyEnter, false, 0);
             q.Key(KeyEnter, true, 0);
         },
         {"Enter", "", "Enter", "Enter"}},
        {"repeats of a held key",
         false,
         [](InputQueue& q) {
             // The second press changes nothing, so it costs no frame; the second "Up" is the
             // extra frame with the key still held.
             q.Key(KeyUp, true, 0);
             q.Key(KeyUp, true, 0);
         },
         {"Up", "Up"}},
        {"two keys held together",
         false,
         [](InputQueue& q) {
             q.Key(KeyQ, true, 0);
             q.Key(KeyE, true, 0);
         },
         {"E Q", "E Q"}},
        {"modifier changes",
         false,
         [](InputQueue& q) {
             // Both presses fit in frame one and both releases in frame two, where the last
             // event's modifiers, 0, are the ones left.
             q.Key(KeyLeftShift, true, ModShift);
             q.Key(KeyTab, true, ModShift);
             q.Key(KeyTab, false, ModShift);
             q.Key(KeyLeftShift, false, 0);
         },
         {"Tab LSh mods2", "", ""}},
        {"a click where the pointer was",
         false,
         [](InputQueue& q) {
             // Motion before the press collapses to its last position, 10,20. Motion after it
             // waits for the next frame, so the click is not moved to 50,60; the wheel steps there
             // add up to 3.
             q.Motion(5, 5);
             q.Motion(10, 20);
             q.Mouse(0, true);
             q.Motion(50, 60);
             q.Mouse(0, false);
             q.Wheel(0, 2);
             q.Wheel(0, 1);
         },
         {"m0 @10,20", "@50,60 wheel3", "@50,60"}},
        {"a double click",
         false,
         [](InputQueue& q) {
             q.Mouse(0, true);
             q.Mouse(0, false);
             q.Mouse(0, true);
             q.Mouse(0, false);
         },
         {"m0", "", "m0", "", ""}},
        {"text and editing keys",
         false,
         [](InputQueue& q) {
             // Text runs together until a key comes between: "c" waits until Backspace has been
             // pressed and released, so it cannot be deleted by mistake.
             q.Text("a");
             q.Text("b");
             q.Key(KeyBackspace, true, 0);
             q.Key(KeyBackspace, false, 0);
             q.Text("c");
         },
         {"'ab'", "Backspace", "", "'c'", ""}},
        {"pad buttons",
         false,
         [](InputQueue& q) {
             q.Pad(PadDpadDown, true);
             q.Pad(PadDpadDown, false);
             q.Pad(PadFaceDown, true);
             q.Pad(PadFaceDown, false);
         },
         {"p9", "p0", "", ""}},
        {"the menu sees the keys between its opening and closing",
         false,
         [](InputQueue& q) {
             // Opening shares its frame with the key that follows, while closing waits until the
             // release has had its own frame.
             q.Menu(true);
             q.Key(KeyQ, true, 0);
             q.Key(KeyQ, false, 0);
             q.Menu(false);
         },
         {"Q menu+", "", "menu-", ""}},
        {"closed and opened again",
         true,
         [](InputQueue& q) {
             q.Menu(false);
             q.Menu(true);
             q.Key(KeyE, true, 0);
         },
         {"menu-", "E menu+", "E"}},
    };
    for (const Case& c : cases) {
        InputQueue queue;
        InputState state;
        state.shown = c.shown;
        c.events(queue);
        EXPECT_EQ(Frames(queue, state), c.frames) << c.name;
    }
}

// Keys held when the menu closes stay with the game: the next opening
// starts with nothing held.
TEST(InputQueue, OpeningAndClosingReleaseEverything) {
    InputQueue queue;
    InputState state;
    queue.Menu(true);
    // One press of each kind fits in the opening frame, and no releases are queued: the empty
    // frame after closing can come only from the close itself.
    queue.Key(ZarnOverlay::KeyUp, true, ZarnOverlay::ModCtrl);
    queue.Mouse(1, true);
    queue.Pad(ZarnOverlay::PadL1, true);
    EXPECT_EQ(queue.NextFrame(state), MenuChange::Opened);
    EXPECT_EQ(Frame(state, MenuChange::None), "Up m1 p6 mods1");
    queue.Menu(false);
    EXPECT_EQ(queue.NextFrame(state), MenuChange::Closed);
    EXPECT_EQ(Frame(state, MenuChange::None), "");
    EXPECT_FALSE(state.shown);
}

// A drawing thread that stalls does not grow the queue without end, and the
// menu's own changes still get through.
TEST(InputQueue, AFullQueueKeepsTheMenuChanges) {
    InputQueue queue;
    InputState state;
    state.shown = true;
    // Presses and releases of one key alternate, so no two can share a frame and the frames count
    // the events kept.
    for (std::size_t i = 0; i < InputQueue::Limit * 2; ++i)
        queue.Key(ZarnOverlay::KeyDown, i % 2 == 0, 0);
    queue.Menu(false);
    std::size_t frames = 0;
    MenuChange change = MenuChange::None;
    while (!queue.Empty() && change == MenuChange::None) {
        change = queue.NextFrame(state);
        ++frames;
    }
    EXPECT_EQ(change, MenuChange::Closed);
    // Limit key events survive out of twice as many, plus one frame for the close queued after
    // them.
    EXPECT_EQ(frames, InputQueue::Limit + 1);
}

} // namespace
