// The runtime's calls into SDL for pad input: the first game controller,
// the keyboard state and the name tables. Every SDL call of the input
// modules goes through here, so a move to another SDL touches this pair.
//
// Only the window thread pumps SDL events; without a window the pad reader
// polls controllers itself (host_gamepad_update).
#pragma once

#include <cstdint>

// SDL's game-controller button numbers, which the pad map stores.
enum : int32_t {
    HOST_BUTTON_A = 0,
    HOST_BUTTON_B = 1,
    HOST_BUTTON_LEFTSTICK = 7,
    HOST_BUTTON_RIGHTSTICK = 8,
};

// Axes: sticks -32768..32767, triggers 0..32767.
enum host_axis : int {
    HOST_AXIS_LEFTX,
    HOST_AXIS_LEFTY,
    HOST_AXIS_RIGHTX,
    HOST_AXIS_RIGHTY,
    HOST_AXIS_TRIGGERLEFT,
    HOST_AXIS_TRIGGERRIGHT,
};

struct host_gamepad;

// One finger of a touch pad; x and y from 0 to 1.
struct host_finger {
    bool down;
    float x;
    float y;
};

// Starts SDL's game-controller subsystem unless it runs. Without a window it
// first keeps SDL away from SIGINT and SIGTERM. False when it cannot start.
bool host_gamepad_start();
// Polls controllers and their arrivals when no window pumps events.
void host_gamepad_update();
// The first controller SDL lists, opened; null when none.
host_gamepad* host_gamepad_open_first();
bool host_gamepad_attached(host_gamepad* pad);
void host_gamepad_close(host_gamepad* pad);
const char* host_gamepad_name(host_gamepad* pad); // never null
bool host_gamepad_button(host_gamepad* pad, int32_t button);
int16_t host_gamepad_axis(host_gamepad* pad, host_axis axis);
// Fingers of touch pad 0, at most capacity; 0 without a touch pad.
int host_gamepad_fingers(host_gamepad* pad, host_finger* out, int capacity);
void host_gamepad_rumble(host_gamepad* pad, uint16_t low, uint16_t high, uint32_t ms);

// SDL's keyboard state by scancode while its video subsystem runs, else
// null; count receives the array's length.
const uint8_t* host_keyboard_state(int* count);

// The scancode SDL names by text, or -1 for a name SDL does not know.
int32_t host_scancode_from_name(const char* name);
// SDL's game-controller button of a name, or -1.
int32_t host_gamepad_button_from_name(const char* name);
