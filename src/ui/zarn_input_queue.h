// The overlay's input in the order it arrived. ImGui reads held state once
// per frame, so events that pile up between two late frames would merge: a
// tap of one key and a tap of the next would be seen held together, and a
// press, release and press as one press. Each frame takes events in order
// until one would change an input that already changed in that frame; the
// rest wait for the next frame.
//
// Not thread-safe: the overlay's mutex guards the queue and the state.
#pragma once

#include <array>
#include <cfloat>
#include <cstddef>
#include <deque>
#include <string>

#include "common/types.h"
#include "ui/zarn_overlay.h"

namespace ZarnOverlay {

enum Modifier : u8 {
    ModCtrl = 1,
    ModShift = 2,
    ModAlt = 4,
};

// What one frame of the menu sees.
struct InputState {
    std::array<bool, KeyCount> keys{};
    std::array<bool, 3> mouse{};
    std::array<bool, PadCount> pads{};
    u8 mods = 0;
    float mouse_x = -FLT_MAX;
    float mouse_y = -FLT_MAX;
    // This frame's scrolling and typed text only.
    float wheel_h = 0.0f;
    float wheel_v = 0.0f;
    std::string text;
    // The menu is drawn.
    bool shown = false;

    // Nothing held: the releases of a closed menu went to the game.
    void Release();
};

enum class MenuChange {
    None,
    Opened,
    Closed,
};

class InputQueue {
  public:
    // Beyond this many waiting events new ones are dropped (menu changes
    // never are): a stalled drawing thread must not grow the queue forever.
    static constexpr std::size_t Limit = 1024;

    void Key(int key, bool down, u8 mods);
    void Mouse(int button, bool down);
    void Pad(int pad, bool down);
    // Follows a motion queued just before it instead of adding another.
    void Motion(float x, float y);
    void Wheel(float h, float v);
    void Text(const char* utf8);
    // The menu opens or closes for the frames: that change waits for a
    // frame in which nothing else changed before it, and releases every
    // input.
    void Menu(bool open);

    void Clear();
    bool Empty() const;

    // One frame's worth of the queue applied to the state.
    MenuChange NextFrame(InputState& state);

  private:
    enum class Kind : u8 {
        Key,
        Mouse,
        Pad,
        Motion,
        Wheel,
        Text,
        Menu,
    };
    struct Event {
        Kind kind;
        int index = 0;
        bool down = false;
        u8 mods = 0;
        float x = 0.0f;
        float y = 0.0f;
        std::string text;
    };

    void Push(Event event);

    std::deque<Event> events;
};

} // namespace ZarnOverlay
