#include "runtime/host_input.h"

#include <SDL.h>

static_assert(int{HOST_BUTTON_A} == int{SDL_CONTROLLER_BUTTON_A});
static_assert(int{HOST_BUTTON_B} == int{SDL_CONTROLLER_BUTTON_B});
static_assert(int{HOST_BUTTON_LEFTSTICK} == int{SDL_CONTROLLER_BUTTON_LEFTSTICK});
static_assert(int{HOST_BUTTON_RIGHTSTICK} == int{SDL_CONTROLLER_BUTTON_RIGHTSTICK});
static_assert(int{HOST_AXIS_LEFTX} == int{SDL_CONTROLLER_AXIS_LEFTX});
static_assert(int{HOST_AXIS_TRIGGERRIGHT} == int{SDL_CONTROLLER_AXIS_TRIGGERRIGHT});

namespace {

SDL_GameController* controller(host_gamepad* pad) {
    return reinterpret_cast<SDL_GameController*>(pad);
}

bool window_runs() {
    return SDL_WasInit(SDL_INIT_VIDEO) != 0;
}

} // namespace

bool host_gamepad_start() {
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER)) return true;
    // The controller subsystem brings SDL's event subsystem, which would
    // turn SIGINT and SIGTERM into a quit event nobody reads without a
    // window: the process would no longer stop on them.
    if (!window_runs()) SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    return SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
}

void host_gamepad_update() {
    // With a window its thread pumps events, which updates controllers;
    // a second pump from here would race it.
    if (!window_runs()) SDL_GameControllerUpdate();
}

host_gamepad* host_gamepad_open_first() {
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        if (!SDL_IsGameController(i)) continue;
        if (SDL_GameController* c = SDL_GameControllerOpen(i))
            return reinterpret_cast<host_gamepad*>(c);
    }
    return nullptr;
}

bool host_gamepad_attached(host_gamepad* pad) {
    return SDL_GameControllerGetAttached(controller(pad)) == SDL_TRUE;
}

void host_gamepad_close(host_gamepad* pad) {
    SDL_GameControllerClose(controller(pad));
}

const char* host_gamepad_name(host_gamepad* pad) {
    const char* name = pad ? SDL_GameControllerName(controller(pad)) : nullptr;
    return name ? name : "(unnamed)";
}

bool host_gamepad_button(host_gamepad* pad, int32_t button) {
    return SDL_GameControllerGetButton(controller(pad),
                                       static_cast<SDL_GameControllerButton>(button)) != 0;
}

int16_t host_gamepad_axis(host_gamepad* pad, host_axis axis) {
    return SDL_GameControllerGetAxis(controller(pad), static_cast<SDL_GameControllerAxis>(axis));
}

int host_gamepad_fingers(host_gamepad* pad, host_finger* out, int capacity) {
    SDL_GameController* c = controller(pad);
    if (SDL_GameControllerGetNumTouchpads(c) <= 0) return 0;
    const int fingers = SDL_GameControllerGetNumTouchpadFingers(c, 0);
    int n = 0;
    for (int i = 0; i < fingers && n < capacity; ++i) {
        Uint8 state = 0;
        float x = 0, y = 0, pressure = 0;
        // A finger SDL cannot report stays in its place, up: the record's
        // touch ids are the fingers' indices.
        if (SDL_GameControllerGetTouchpadFinger(c, 0, i, &state, &x, &y, &pressure) != 0) state = 0;
        out[n++] = {state != 0, x, y};
    }
    return n;
}

void host_gamepad_rumble(host_gamepad* pad, uint16_t low, uint16_t high, uint32_t ms) {
    SDL_GameControllerRumble(controller(pad), low, high, ms);
}

const uint8_t* host_keyboard_state(int* count) {
    *count = 0;
    if (!window_runs()) return nullptr;
    return SDL_GetKeyboardState(count);
}

int32_t host_scancode_from_name(const char* name) {
    // SDL answers SDL_SCANCODE_UNKNOWN (0), not a negative code, for a name
    // it does not know; 0 is no key.
    const SDL_Scancode code = SDL_GetScancodeFromName(name);
    return code == SDL_SCANCODE_UNKNOWN ? -1 : static_cast<int32_t>(code);
}

int32_t host_gamepad_button_from_name(const char* name) {
    const SDL_GameControllerButton b = SDL_GameControllerGetButtonFromString(name);
    return b == SDL_CONTROLLER_BUTTON_INVALID ? -1 : static_cast<int32_t>(b);
}
