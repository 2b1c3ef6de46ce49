// The pad library for the guest: one pad, for user 1, filled on every read
// from the host's controller, keyboard and mouse.
#include "runtime/pad.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "runtime/backend.h"
#include "runtime/exports.h"
#include "runtime/guest_copy.h"
#include "runtime/host_input.h"
#include "runtime/input.h"
#include "runtime/mouse_state.h"
#include "runtime/title_hooks.h"

std::atomic<int32_t> aim_held{0};
std::atomic<uint64_t> aim_press_us{0};
std::atomic<uint8_t> last_right[2] = {128, 128};

namespace {

std::mutex lock;

// Under lock.
bool initialized = false;
// There is one pad and so one flag: handle 1 is valid exactly while this is true.
bool opened = false;
host_gamepad* gamepad = nullptr;
// A failed start is remembered as -1 and not tried again; reads then go on with keyboard and
// mouse.
int32_t sdl_ready = 0; // 0 not tried, 1 usable, -1 its start failed
uint8_t connected_count = 0;
size_t reads = 0;
// A wheel notch has no release, so it counts as held until these times (up, down). With now at
// 1000000 a notch stays active until 1080000.
uint64_t wheel_until_us[2] = {0, 0};
mouse_stick mouse{0.0f, 0.0f, 0};
touch_click click{-1, 0, 0};
// Set while the overlay takes the input. Buttons are then withheld until a read finds none
// pressed, so the press that closed the overlay doesn't reach the game.
bool hold_after_capture = false;

constexpr int trigger_threshold = 30;
constexpr int wheel_pulse_us = 80000;

// Reads opened, so the caller must hold the lock.
bool handle_ok(int32_t handle) {
    return handle == 1 && opened;
}

// Opens the first controller on first use and again after a disconnect.
host_gamepad* current_gamepad() {
    // Returns null when there is no usable controller, which callers must expect. The update comes
    // before the attached check, and a lost controller is closed before the search for another, so
    // a replacement can be picked up in the same call.
    if (sdl_ready == 0) sdl_ready = host_gamepad_start() ? 1 : -1;
    if (sdl_ready < 0) return nullptr;
    host_gamepad_update();
    if (gamepad && !host_gamepad_attached(gamepad)) {
        host_gamepad_close(gamepad);
        gamepad = nullptr;
    }
    if (!gamepad) {
        gamepad = host_gamepad_open_first();
        if (gamepad) {
            ++connected_count;
            printf("Runtime: gamepad connected: %s\n", host_gamepad_name(gamepad));
        }
    }
    return gamepad;
}

// Everything a binding source may be read from in one read.
struct input_sources {
    const uint8_t* keys;
    int key_count;
    uint32_t mouse_buttons;
    uint64_t now;
};

// A negative source never counts as pressed. For mouse sources the low five bits are a mask, and
// one held button out of it is enough. A key must also lie within the keyboard array handed over
// by the host, which may be null.
bool active(const input_sources& in, int32_t source) {
    if (source < 0) return false;
    if (source == SOURCE_WHEEL_UP) return in.now < wheel_until_us[0];
    if (source == SOURCE_WHEEL_DOWN) return in.now < wheel_until_us[1];
    if (source >= SOURCE_MOUSE && source < SOURCE_MOUSE + 0x20)
        return (in.mouse_buttons & static_cast<uint32_t>(source & 0x1F)) != 0;
    return source <= 511 && in.keys && source < in.key_count && in.keys[source];
}

// Maps 0..32767 to 0..255 and negative values to 0. An axis of 4096 gives 32, just over
// trigger_threshold; 3840 gives 30, which doesn't count as pressed.
uint8_t trigger_value(int16_t axis) {
    return static_cast<uint8_t>(std::max(axis >> 7, 0));
}

// The shift keeps the sign: -32768 gives 0, 0 gives 128 and 32767 gives 255.
uint8_t stick_value(int16_t axis) {
    return static_cast<uint8_t>((axis >> 8) + 128);
}

void read_gamepad(host_gamepad* pad, PadData* d) {
    int lt = trigger_value(host_gamepad_axis(pad, HOST_AXIS_TRIGGERLEFT));
    int rt = trigger_value(host_gamepad_axis(pad, HOST_AXIS_TRIGGERRIGHT));
    // The overlay's chord L2+R2+L3+R3 must not fire the game's triggers.
    if (host_gamepad_button(pad, HOST_BUTTON_LEFTSTICK) &&
        host_gamepad_button(pad, HOST_BUTTON_RIGHTSTICK))
        lt = rt = 0;
    bool left_moved = false, right_moved = false, bound_l2 = false, bound_r2 = false;
    // Several bindings may share a target, since bits are only added. A trigger bound to its own
    // button is left to the analog path below; one bound elsewhere acts as a plain button and is
    // marked as moved, so that its analog value isn't reported as well.
    for (uint64_t i = 0; i < pad_map.count; ++i) {
        const button_binding& b = pad_map.bindings[i];
        bool pressed;
        if (b.source == SOURCE_TRIGGER_LEFT || b.source == SOURCE_TRIGGER_RIGHT) {
            const bool left = b.source == SOURCE_TRIGGER_LEFT;
            if (b.target == (left ? PAD_L2 : PAD_R2)) continue;
            (left ? left_moved : right_moved) = true;
            pressed = (left ? lt : rt) > trigger_threshold;
        } else {
            pressed = host_gamepad_button(pad, b.source);
        }
        if (!pressed) continue;
        d->buttons |= b.target;
        bound_l2 |= (b.target & PAD_L2) != 0;
        bound_r2 |= (b.target & PAD_R2) != 0;
    }
    d->lx = stick_value(host_gamepad_axis(pad, HOST_AXIS_LEFTX));
    d->ly = stick_value(host_gamepad_axis(pad, HOST_AXIS_LEFTY));
    d->rx = stick_value(host_gamepad_axis(pad, HOST_AXIS_RIGHTX));
    d->ry = stick_value(host_gamepad_axis(pad, HOST_AXIS_RIGHTY));
    // 255 - 128 is 127, so an inverted stick at rest reads one step off centre, still well inside
    // the 118..138 band that final_fixes uses for the x axis.
    if (mouse_cfg.pad_invert_y) d->ry = static_cast<uint8_t>(255 - d->ry);
    if (!left_moved) d->l2 = static_cast<uint8_t>(lt);
    if (!right_moved) d->r2 = static_cast<uint8_t>(rt);
    if (d->l2 > trigger_threshold) d->buttons |= PAD_L2;
    if (d->r2 > trigger_threshold) d->buttons |= PAD_R2;
    // A button has no travel, so whatever is bound to L2 or R2 reports a full pull. This comes
    // after the analog values, which would otherwise overwrite it.
    if (bound_l2) d->l2 = 255;
    if (bound_r2) d->r2 = 255;
    host_finger fingers[4];
    // The inner call fills the array before pad_fill_touches reads it.
    pad_fill_touches(d, fingers, host_gamepad_fingers(pad, fingers, 4));
}

// Stick keys replace the controller's axes; returns whether each right
// stick axis was driven by a key (x, y).
mouse_use read_keys(const input_sources& in, PadData* d) {
    for (uint64_t i = 0; i < key_map.count; ++i)
        if (active(in, key_map.bindings[i].source)) d->buttons |= key_map.bindings[i].target;
    if (d->buttons & PAD_L2) d->l2 = 255;
    if (d->buttons & PAD_R2) d->r2 = 255;
    auto held = [&](int direction) {
        return active(in, stick_keys[direction].primary) ||
               active(in, stick_keys[direction].secondary);
    };
    struct axis_keys {
        uint8_t* axis;
        int negative, positive;
    };
    const axis_keys axes[4] = {{&d->lx, LS_LEFT, LS_RIGHT},
                               {&d->ly, LS_UP, LS_DOWN},
                               {&d->rx, RS_LEFT, RS_RIGHT},
                               {&d->ry, RS_UP, RS_DOWN}};
    bool driven[4] = {};
    for (int i = 0; i < 4; ++i) {
        const bool neg = held(axes[i].negative), pos = held(axes[i].positive);
        // Without a held key the axis keeps the controller's value. Opposite keys held together
        // cancel out to 127, and still count as driven, which keeps the mouse off that axis.
        if (!neg && !pos) continue;
        *axes[i].axis = neg && pos ? 127 : neg ? 0 : 255;
        driven[i] = true;
    }
    return {driven[2], driven[3]};
}

void mouse_to_stick(PadData* d, uint64_t now, bool captured, float dx, float dy,
                    const hook_flags& flags, mouse_use keys) {
    // final_fixes updates aim_held later in the read, so this is the state left by the previous
    // one.
    const int32_t held = aim_held.load(std::memory_order_relaxed);
    const int32_t gap = runtime_title_hooks().fh1_aim_gap(now);
    pad_mouse_debug(now, captured, gap, flags);
    const mouse_use use = pad_mouse_consumed(flags, held, gap);
    // When there is nothing to convert, the smoother is reset. last_us of 0 makes the next
    // conversion start a new interval instead of measuring across the pause.
    if (!captured || (use.x && use.y)) {
        mouse = {0.0f, 0.0f, 0};
        return;
    }
    const float gain = 0.08f * mouse_cfg.mouse_sensitivity.load() *
                       (held ? mouse_cfg.mouse_aim_sensitivity.load() : 1.0f);
    pad_mouse_smooth(&mouse, now, dx, dy, gain, mouse_cfg.mouse_invert_y != 0);
    // Keys win over the mouse, and the mouse wins over the controller, but only on an axis where
    // it is moving; at zero velocity the controller's value stays.
    if (mouse.vx != 0.0f && !use.x && !keys.x) d->rx = pad_mouse_stick(mouse.vx);
    if (mouse.vy != 0.0f && !use.y && !keys.y) d->ry = pad_mouse_stick(mouse.vy);
}

void final_fixes(PadData* d, uint64_t now, const input_sources& in) {
    // The aids come first, so that replayed or injected input also sets the aim state, last_right
    // and touch clicks below.
    pad_aids_apply(d, now, in.keys, in.key_count);
    const bool l2 = (d->buttons & PAD_L2) != 0;
    // Stamped on the read where L2 goes down, not while it stays held. The time is stored before
    // the flag is raised, so the stamp already belongs to this press when aim_held turns 1.
    if (l2 && aim_held.load(std::memory_order_relaxed) == 0) aim_press_us = now;
    aim_held = l2 ? 1 : 0;
    const float push = follow_push.load(std::memory_order_relaxed);
    const hook_flags flags = pad_hook_flags(now);
    // The follow camera's push replaces the stick only within 10 of centre, so a player's own
    // deflection wins. A push of 0.5 gives 191.75, stored as 191; a push of 1 gives 255.5 and is
    // clamped to 255.
    if (push != 0.0f && flags.follow && !flags.sticks && !l2 && d->rx >= 118 && d->rx <= 138)
        d->rx = static_cast<uint8_t>(std::clamp(push * 127.5f + 128.0f, 0.0f, 255.0f));
    // Taken after the push, so this is the value the guest gets.
    last_right[0] = d->rx;
    last_right[1] = d->ry;
    pad_touch_convert(&click, d, now);
    // Runs after the touch conversion, so a click's button is withheld too. Sticks and analog
    // triggers pass through. The first read without buttons ends the hold.
    if (hold_after_capture) {
        if (d->buttons != 0)
            d->buttons = 0;
        else
            hold_after_capture = false;
    }
}

// False when the guest's record is not writable guest memory.
bool fill(PadData* out) {
    const uint64_t now = pad_now_us();
    // The neutral record: with the overlay already up, this goes to the guest with its sticks
    // centred. It reports a connected pad even without a controller, since keyboard and mouse
    // stand in for one.
    PadData d{};
    d.lx = d.ly = d.rx = d.ry = 128;
    d.sensors[3] = 1.0f;
    d.connected = 1;
    d.connected_count = connected_count ? connected_count : 1;
    d.timestamp = now;

    host_gamepad* pad = current_gamepad();
    load_button_maps();
    float dx = 0.0f, dy = 0.0f;
    int32_t mouse_buttons = 0, wheel = 0;
    const bool captured = runtime_backend().mouse_sample(&dx, &dy, &mouse_buttons, &wheel);
    bool overlay = runtime_backend().overlay_captures_input();
    if (!overlay) {
        input_sources in{nullptr, 0, static_cast<uint32_t>(mouse_buttons), now};
        in.keys = host_keyboard_state(&in.key_count);
        if (wheel > 0) wheel_until_us[0] = now + wheel_pulse_us;
        if (wheel < 0) wheel_until_us[1] = now + wheel_pulse_us;
        if (pad) read_gamepad(pad, &d);
        // The order matters: keys overwrite the controller's axes, and their result tells
        // mouse_to_stick which axes to leave alone.
        const mouse_use keys = read_keys(in, &d);
        const hook_flags flags = pad_hook_flags(now);
        pad_camera_handoff(flags, captured, dx, dy);
        mouse_to_stick(&d, now, captured, dx, dy, flags, keys);
        overlay = runtime_backend().overlay_captures_input();
        if (!overlay) final_fixes(&d, now, in);
    }
    if (overlay) {
        hold_after_capture = true;
        // Drops a click in progress, so it doesn't resume when the overlay closes.
        click.side = -1;
    }
    // The guest's record need not be aligned; only records delivered count.
    if (!guest_store(reinterpret_cast<uint64_t>(out), d)) return false;
    ++reads;
    return true;
}

// Checks the handle and ignores the parameter; the controller's light isn't touched.
int32_t pad_light_bar(int32_t handle, const void*) {
    std::lock_guard guard(lock);
    return handle_ok(handle) ? 0 : PAD_ERROR_INVALID_HANDLE;
}

// Shared by the exports that need no work beyond the handle check.
int32_t pad_ok_handle(int32_t handle) {
    std::lock_guard guard(lock);
    return handle_ok(handle) ? 0 : PAD_ERROR_INVALID_HANDLE;
}

int32_t pad_ok_handle_flag(int32_t handle, int32_t) {
    std::lock_guard guard(lock);
    return handle_ok(handle) ? 0 : PAD_ERROR_INVALID_HANDLE;
}

// The names runtime_pad_resolve can find. Some share a function, so a change to pad_ok_handle or
// pad_ok_handle_flag affects several exports.
runtime_export exports[] = {
    {"libScePad", "scePadInit", export_fn(pad_init)},
    {"libScePad", "scePadOpen", export_fn(pad_open)},
    {"libScePad", "scePadClose", export_fn(pad_close)},
    {"libScePad", "scePadReadState", export_fn(pad_read_state)},
    {"libScePad", "scePadRead", export_fn(pad_read)},
    {"libScePad", "scePadGetControllerInformation", export_fn(pad_info)},
    {"libScePad", "scePadSetVibration", export_fn(pad_vibration)},
    {"libScePad", "scePadSetLightBar", export_fn(pad_light_bar)},
    {"libScePad", "scePadResetLightBar", export_fn(pad_ok_handle)},
    {"libScePad", "scePadResetOrientation", export_fn(pad_ok_handle)},
    {"libScePad", "scePadSetAngularVelocityDeadbandState", export_fn(pad_ok_handle_flag)},
    {"libScePad", "scePadSetTiltCorrectionState", export_fn(pad_ok_handle_flag)},
    {"libScePad", "scePadSetMotionSensorState", export_fn(pad_ok_handle_flag)},
};
runtime_export_table table{exports, sizeof exports / sizeof exports[0]};

} // namespace

std::mutex& pad_lock() {
    return lock;
}

uint64_t pad_now_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

void pad_fill_touches(PadData* d, const host_finger* fingers, int count) {
    for (int i = 0; i < count && d->touch_count < 2; ++i) {
        // Lifted fingers are skipped without renumbering: if finger 0 is up and finger 1 is down,
        // the first touch carries id 1. This keeps a finger's id steady while others come and go.
        if (!fingers[i].down) continue;
        auto scale = [](float v, int full) {
            // Written as a negation so that NaN gives 0 as well. A position of 0.5 scales to x 960
            // and y 471.
            if (!(v > 0.0f)) return 0;
            if (v >= 1.0f) return full;
            return static_cast<int>(v * static_cast<float>(full) + 0.5f);
        };
        PadTouch& t = d->touches[d->touch_count++];
        t.x = static_cast<uint16_t>(scale(fingers[i].x, 1919));
        t.y = static_cast<uint16_t>(scale(fingers[i].y, 942));
        t.id = static_cast<uint8_t>(i);
    }
}

void pad_touch_convert(touch_click* c, PadData* d, uint64_t now) {
    constexpr uint64_t tap_us = 100000, button_delay_us = 50000;
    const uint32_t bits = d->buttons & (PAD_TOUCH_LEFT | PAD_TOUCH_RIGHT);
    // These two bits exist only inside the runtime and must not reach the guest.
    d->buttons &= ~(PAD_TOUCH_LEFT | PAD_TOUCH_RIGHT);
    bool left = (bits & PAD_TOUCH_LEFT) != 0;
    // The console's button without a finger is a click of the left side.
    if ((d->buttons & PAD_TOUCHPAD) && d->touch_count == 0) {
        left = true;
        d->buttons &= ~PAD_TOUCHPAD;
    }
    int side = -1;
    if (left)
        side = 0;
    else if (bits & PAD_TOUCH_RIGHT)
        side = (d->buttons & PAD_L1) ? 0 : 1;
    if (side >= 0) {
        // A held click is left as it began, even if the side changes. A press during the tail of a
        // released click starts a new one.
        if (c->side < 0 || c->release != 0) *c = {side, now, 0};
    } else if (c->side >= 0 && c->release == 0) {
        c->release = now;
    }
    if (c->side < 0) return;
    const bool held = c->release == 0;
    // A short tap is stretched to 100 ms, and the finger stays 100 ms longer than the button.
    // Pressed at 0 and released at 20 ms, the finger shows from 0 to 200 ms and the button from 50
    // to 100 ms.
    const uint64_t end = held ? UINT64_MAX : std::max(c->press + tap_us, c->release);
    if (!held && now >= end + tap_us) {
        c->side = -1;
        return;
    }
    // With two real fingers there is no room for another, and only the button is added.
    if (d->touch_count < 2) {
        PadTouch& t = d->touches[d->touch_count];
        // A quarter and three quarters of the 1920 width, at half height.
        t.x = c->side == 0 ? 480 : 1440;
        t.y = 471;
        t.id = d->touch_count;
        ++d->touch_count;
    }
    // The finger lands 50 ms before the button goes down, so the guest sees the position first.
    if (now >= c->press + button_delay_us && now < end) d->buttons |= PAD_TOUCHPAD;
}

int32_t pad_init() {
    std::lock_guard guard(lock);
    initialized = true;
    return 0;
}

int32_t pad_open(int32_t user, int32_t type, int32_t index, const void*) {
    std::lock_guard guard(lock);
    if (!initialized) return PAD_ERROR_NOT_INITIALIZED;
    // Arguments are checked before the open state, so a bad call on an open pad returns
    // PAD_ERROR_INVALID_ARG.
    if (user != 1 || (type != 0 && type != 2) || index != 0) return PAD_ERROR_INVALID_ARG;
    if (opened) return PAD_ERROR_ALREADY_OPENED;
    opened = true;
    printf("Runtime: pad opened for user 1 (SDL gamepad or keyboard)\n");
    return 1;
}

int32_t pad_close(int32_t handle) {
    std::lock_guard guard(lock);
    if (!handle_ok(handle)) return PAD_ERROR_INVALID_HANDLE;
    // The pad stays initialized and the host controller stays open, so pad_open works again
    // without pad_init.
    opened = false;
    return 0;
}

int32_t pad_read_state(int32_t handle, PadData* data) {
    std::lock_guard guard(lock);
    if (!handle_ok(handle)) return PAD_ERROR_INVALID_HANDLE;
    if (!data) return PAD_ERROR_INVALID_ARG;
    return fill(data) ? 0 : PAD_ERROR_INVALID_ARG;
}

int32_t pad_read(int32_t handle, PadData* data, int32_t count) {
    std::lock_guard guard(lock);
    if (!handle_ok(handle)) return PAD_ERROR_INVALID_HANDLE;
    if (!data || count < 1 || count > 64) return PAD_ERROR_INVALID_ARG;
    // Writes one record however many were asked for, and returns that number; pad_read_state
    // returns 0 for the same work.
    return fill(data) ? 1 : PAD_ERROR_INVALID_ARG;
}

int32_t pad_info(int32_t handle, PadControllerInfo* info) {
    std::lock_guard guard(lock);
    if (!handle_ok(handle)) return PAD_ERROR_INVALID_HANDLE;
    if (!info) return PAD_ERROR_INVALID_ARG;
    // Called for its effect on connected_count, which is read below.
    current_gamepad();
    PadControllerInfo i{};
    i.touch_density = 44.86f;
    i.touch_width = 1920;
    i.touch_height = 943;
    i.deadzone_left = 2;
    i.deadzone_right = 2;
    i.connected_count = connected_count ? connected_count : 1;
    i.connected = 1;
    return guest_store(reinterpret_cast<uint64_t>(info), i) ? 0 : PAD_ERROR_INVALID_ARG;
}

int32_t pad_vibration(int32_t handle, const uint8_t* parameter) {
    std::lock_guard guard(lock);
    if (!handle_ok(handle)) return PAD_ERROR_INVALID_HANDLE;
    if (!parameter) return PAD_ERROR_INVALID_ARG;
    host_gamepad* pad = current_gamepad();
    // Multiplying by 257 spreads a byte over the 16-bit range: 255 becomes 65535 and 128 becomes
    // 32896. Without a controller, or with vibration switched off, the call still succeeds.
    if (pad && mouse_cfg.vibration)
        host_gamepad_rumble(pad, static_cast<uint16_t>(parameter[0] * 257),
                            static_cast<uint16_t>(parameter[1] * 257), 1000);
    return 0;
}

void* runtime_pad_resolve(const char* import_name) {
    return runtime_lookup(table, import_name);
}

void runtime_pad_report() {
    // Needed because a read on another thread may close the gamepad whose name is printed.
    std::lock_guard guard(lock);
    printf("Runtime: pad reads=%zu, gamepad=%s\n", reads,
           gamepad ? host_gamepad_name(gamepad) : "none");
}
