/*
 * Stores overlay input as a queue of events and replays it into an InputState one frame at a time.
 * The producer methods check the range of their arguments and go through Push, which enforces the
 * limit. NextFrame applies events from the front until one must not share the frame, then leaves
 * it there for the next call. A late frame thus spreads a burst of input over several frames
 * instead of merging it.
 */
#include "ui/zarn_input_queue.h"

#include <utility>

namespace ZarnOverlay {

// Leaves the pointer position, wheel, text and shown as they are.
void InputState::Release() {
    keys.fill(false);
    mouse.fill(false);
    pads.fill(false);
    mods = 0;
}

void InputQueue::Push(Event event) {
    if (event.kind != Kind::Menu && events.size() >= Limit) {
        return;
    }
    events.push_back(std::move(event));
}

void InputQueue::Key(int key, bool down, u8 mods) {
    // The range check here, as in Mouse and Pad, is what lets NextFrame index its arrays
    // unchecked.
    if (key >= 0 && key < KeyCount) {
        Push(Event{.kind = Kind::Key, .index = key, .down = down, .mods = mods});
    }
}

void InputQueue::Mouse(int button, bool down) {
    if (button >= 0 && button < 3) {
        Push(Event{.kind = Kind::Mouse, .index = button, .down = down});
    }
}

void InputQueue::Pad(int pad, bool down) {
    if (pad >= 0 && pad < PadCount) {
        Push(Event{.kind = Kind::Pad, .index = pad, .down = down});
    }
}

void InputQueue::Motion(float x, float y) {
    if (!events.empty() && events.back().kind == Kind::Motion) {
        events.back().x = x;
        events.back().y = y;
        return;
    }
    Push(Event{.kind = Kind::Motion, .x = x, .y = y});
}

void InputQueue::Wheel(float h, float v) {
    Push(Event{.kind = Kind::Wheel, .x = h, .y = v});
}

void InputQueue::Text(const char* utf8) {
    if (utf8 != nullptr && *utf8 != '\0') {
        Push(Event{.kind = Kind::Text, .text = utf8});
    }
}

void InputQueue::Menu(bool open) {
    Push(Event{.kind = Kind::Menu, .down = open});
}

void InputQueue::Clear() {
    events.clear();
}

bool InputQueue::Empty() const {
    return events.empty();
}

// Taps of A and then B take three frames: A down; A up with B down; B up. Returning early does not
// pop the event, so nothing is lost.
MenuChange InputQueue::NextFrame(InputState& state) {
    state.wheel_h = 0.0f;
    state.wheel_v = 0.0f;
    state.text.clear();

    // What already changed in this frame.
    std::array<bool, KeyCount> keys{};
    std::array<bool, 3> mouse{};
    std::array<bool, PadCount> pads{};
    bool mods = false;
    bool any_key = false;
    bool any_button = false;
    bool typed = false;
    bool anything = false;
    MenuChange change = MenuChange::None;

    while (!events.empty()) {
        const Event& event = events.front();
        switch (event.kind) {
        case Kind::Key: {
            // An event that repeats the held state moves nothing and is simply popped, so it never
            // costs a frame.
            const bool moves = state.keys[event.index] != event.down;
            const bool mods_move = state.mods != event.mods;
            // Text typed in this frame stays before the editing keys after it.
            if ((moves && (keys[event.index] || typed)) || (mods_move && mods)) {
                return change;
            }
            if (moves) {
                state.keys[event.index] = event.down;
                // Marks this key as changed, so its next change has to wait. any_key also holds
                // back text that follows.
                keys[event.index] = any_key = anything = true;
            }
            if (mods_move) {
                state.mods = event.mods;
                mods = any_key = anything = true;
            }
            break;
        }
        case Kind::Mouse:
            if (state.mouse[event.index] != event.down) {
                if (mouse[event.index]) {
                    return change;
                }
                state.mouse[event.index] = event.down;
                mouse[event.index] = any_button = anything = true;
            }
            break;
        case Kind::Pad:
            if (state.pads[event.index] != event.down) {
                if (pads[event.index]) {
                    return change;
                }
                state.pads[event.index] = event.down;
                pads[event.index] = any_key = anything = true;
            }
            break;
        case Kind::Motion:
            if (state.mouse_x != event.x || state.mouse_y != event.y) {
                // A click lands where the pointer was when it came.
                if (any_button) {
                    return change;
                }
                state.mouse_x = event.x;
                state.mouse_y = event.y;
                anything = true;
            }
            break;
        case Kind::Wheel:
            state.wheel_h += event.x;
            state.wheel_v += event.y;
            anything = true;
            break;
        case Kind::Text:
            // Text after a key change waits, so that a key pressed before typing acts first.
            if (any_key) {
                return change;
            }
            state.text += event.text;
            typed = anything = true;
            break;
        case Kind::Menu:
            if (state.shown != event.down) {
                if (anything) {
                    return change;
                }
                // Runs before shown changes, so the menu's first frame starts with no input held.
                // Requiring an otherwise unchanged frame means this wipes no press before a frame
                // has seen it.
                state.Release();
                state.shown = event.down;
                change = event.down ? MenuChange::Opened : MenuChange::Closed;
                anything = true;
            }
            break;
        }
        // Ends the life of the event reference, so everything must be read from it before this
        // point.
        events.pop_front();
    }
    return change;
}

} // namespace ZarnOverlay
