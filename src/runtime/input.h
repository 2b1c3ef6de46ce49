// The controls: which host input presses which console button, how the
// mouse turns the camera and whether the pad rumbles. Loaded from the
// built-in layouts, the controls file named by ZARN_INPUT_CONFIG and the
// ZARN_PAD_MAP / ZARN_KEY_MAP overrides; the pad reader consults the tables
// on every read, under its own lock (runtime/pad.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "runtime/services.h"

// Console pad buttons, and two bits of the runtime's own that the pad
// reader turns into touch-pad clicks.
enum : uint32_t {
    PAD_L3 = 0x2,
    PAD_R3 = 0x4,
    PAD_OPTIONS = 0x8,
    PAD_UP = 0x10,
    PAD_RIGHT = 0x20,
    PAD_DOWN = 0x40,
    PAD_LEFT = 0x80,
    PAD_L2 = 0x100,
    PAD_R2 = 0x200,
    PAD_L1 = 0x400,
    PAD_R1 = 0x800,
    PAD_TRIANGLE = 0x1000,
    PAD_CIRCLE = 0x2000,
    PAD_CROSS = 0x4000,
    PAD_SQUARE = 0x8000,
    PAD_TOUCHPAD = 0x100000,
    PAD_TOUCH_LEFT = 0x40000000,
    PAD_TOUCH_RIGHT = 0x80000000,
};

// Binding sources; a negative source is none. 0..511 are SDL scancodes
// (keyboard map) or SDL controller buttons (pad map).
enum : int32_t {
    SOURCE_MOUSE = 0x1000, // | mouse button bit 0x1..0x10
    SOURCE_WHEEL_UP = 0x2000,
    SOURCE_WHEEL_DOWN = 0x2001,
    SOURCE_TRIGGER_LEFT = 0x3000,
    SOURCE_TRIGGER_RIGHT = 0x3001,
};

inline constexpr size_t button_map_capacity = 48;

struct button_binding {
    int32_t source;
    uint32_t target;
};

struct ButtonMap {
    button_binding bindings[button_map_capacity];
    uint64_t count;
};

// Stick directions in stick_keys order.
enum stick_direction : int {
    LS_UP,
    LS_DOWN,
    LS_LEFT,
    LS_RIGHT,
    RS_UP,
    RS_DOWN,
    RS_LEFT,
    RS_RIGHT,
    stick_direction_count,
};

struct stick_key {
    int32_t primary;
    int32_t secondary;
};

// Read without a lock by the camera hooks.
struct mouse_config {
    std::atomic<int32_t> mouse_look{0};
    std::atomic<int32_t> mouse_invert_y{0};
    std::atomic<int32_t> pad_invert_y{0};
    std::atomic<int32_t> vibration{1};
    std::atomic<float> mouse_sensitivity{1.0f};
    std::atomic<float> mouse_aim_sensitivity{1.0f};
};

struct ps_name {
    const char* name;
    uint32_t bit;
};
inline constexpr size_t ps_name_count = 18;
extern const ps_name ps_names[ps_name_count];
// The bit of a button name, 0 when none has it.
uint32_t ps_bit(const char* name, bool ignore_case);

// The tables, written by load_button_maps under the pad lock.
extern ButtonMap pad_map;
extern ButtonMap key_map;
extern stick_key stick_keys[stick_direction_count];
extern mouse_config mouse_cfg;

// Source of a keyboard, mouse or wheel name ("Mouse Left", "Wheel Up",
// SDL's key names), -1 for an empty or unknown name.
int32_t parse_key_source(const char* text);
// Source of a controller button name or "lefttrigger"/"righttrigger".
int32_t parse_pad_source(const char* text);
// Applies one override string ("button=source,..."); returns the number of
// items taken.
int apply_button_map(ButtonMap* map, const char* text, bool keyboard);
// Loads everything on the first call and again after input_mark_reload;
// otherwise returns at once. The caller holds the pad lock.
void load_button_maps();
// The next load_button_maps reads everything again.
void input_mark_reload();
