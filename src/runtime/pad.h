// The console pad for user 1, filled on every read from the first game
// controller, the keyboard and the mouse (runtime/input.h binds them), with
// the diagnostic aids: a recorder, a pad file and a replay. The mouse either
// turns the camera through the title hooks or becomes right-stick motion.
//
// One lock serialises every pad function; guest threads call them at any
// time. The camera hooks take camera_lock only, never the pad lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

struct PadTouch {
    uint16_t x; // 0..1919
    uint16_t y; // 0..942
    uint8_t id;
    uint8_t reserved[3];
};

// The record a read fills in guest memory, laid out as the console's.
struct PadData {
    uint32_t buttons;
    uint8_t lx, ly, rx, ry; // 0 left/up, 128 centre, 255 right/down
    uint8_t l2, r2;
    uint8_t padding0[2];
    float sensors[10]; // all 0 but sensors[3], 1.0
    uint8_t touch_count;
    uint8_t reserved0[3];
    uint32_t reserved1;
    PadTouch touches[2];
    uint8_t connected;
    uint8_t padding1[3];
    uint64_t timestamp; // monotonic microseconds
    uint8_t reserved2[16];
    uint8_t connected_count;
    uint8_t reserved3[15];
};
static_assert(sizeof(PadData) == 120);
static_assert(offsetof(PadData, sensors) == 0x0C && offsetof(PadData, touch_count) == 0x34);
static_assert(offsetof(PadData, touches) == 0x3C && offsetof(PadData, connected) == 0x4C);
static_assert(offsetof(PadData, timestamp) == 0x50 && offsetof(PadData, connected_count) == 0x68);

struct PadControllerInfo {
    float touch_density; // 44.86
    uint16_t touch_width;
    uint16_t touch_height;
    uint8_t deadzone_left;
    uint8_t deadzone_right;
    uint8_t connection_type;
    uint8_t connected_count;
    uint8_t connected;
    uint8_t reserved[15];
};
static_assert(sizeof(PadControllerInfo) == 28);

enum : int32_t {
    PAD_ERROR_INVALID_ARG = static_cast<int32_t>(0x80920001u),
    PAD_ERROR_INVALID_HANDLE = static_cast<int32_t>(0x80920003u),
    PAD_ERROR_ALREADY_OPENED = static_cast<int32_t>(0x80920004u),
    PAD_ERROR_NOT_INITIALIZED = static_cast<int32_t>(0x80920005u),
};

// Guest functions.
int32_t pad_init();
int32_t pad_open(int32_t user, int32_t type, int32_t index, const void* parameter);
int32_t pad_close(int32_t handle);
int32_t pad_read_state(int32_t handle, PadData* data);
int32_t pad_read(int32_t handle, PadData* data, int32_t count);
int32_t pad_info(int32_t handle, PadControllerInfo* info);
int32_t pad_vibration(int32_t handle, const uint8_t* parameter);

void* runtime_pad_resolve(const char* import_name);
void runtime_pad_report();

// The lock of every pad function; load_button_maps runs under it.
std::mutex& pad_lock();
// The clock of the pad and the hook stamps: monotonic microseconds.
uint64_t pad_now_us();

// Written by the pad reader, read by the camera hooks without a lock.
extern std::atomic<int32_t> aim_held;      // 1 while l2 is pressed
extern std::atomic<uint64_t> aim_press_us; // when l2 was last pressed
extern std::atomic<uint8_t> last_right[2]; // right stick x, y of the last read

// ---- pieces of a read, on their own for their callers' tests ----

// Which hooks ran within the last 100 ms (cover only while cover_off is 0
// and the follow camera has not).
struct hook_flags {
    bool follow, sticks, aim, cover, edge, car, gun;
};
hook_flags pad_hook_flags(uint64_t now);
// Adds the motion to the slots of the running hooks and clears the others
// (all of them when the mouse is not captured), under camera_lock.
void pad_camera_handoff(const hook_flags& flags, bool captured, float dx, float dy);
// Which mouse axes the hooks apply themselves.
struct mouse_use {
    bool x, y;
};
mouse_use pad_mouse_consumed(const hook_flags& flags, int32_t held, int32_t gap);
// Smoothed mouse velocity; last_us 0 while the mouse is not converted.
struct mouse_stick {
    float vx, vy;
    uint64_t last_us;
};
void pad_mouse_smooth(mouse_stick* m, uint64_t now, float dx, float dy, float gain, bool invert_y);
// Stick byte of a smoothed velocity: centred below 0.5, full from 240.
uint8_t pad_mouse_stick(float velocity);
// The "Mouse: aiming with the stick" line, at most once a second.
void pad_mouse_debug(uint64_t now, bool captured, int32_t gap, const hook_flags& flags);

// Touch-pad fingers into the record, at most two.
struct host_finger;
void pad_fill_touches(PadData* data, const host_finger* fingers, int count);
// A click of one side of the touch pad, made from the runtime-only bits.
struct touch_click {
    int32_t side; // -1 none, 0 left, 1 right
    uint64_t press;
    uint64_t release; // 0 while held
};
void pad_touch_convert(touch_click* click, PadData* data, uint64_t now);

// The aids, applied after the live input (recorder first, then the pad
// file, the replay and the pad file's buttons and sticks).
void pad_aids_apply(PadData* data, uint64_t now, const uint8_t* keys, int key_count);
