// Helpers the camera hooks share: switches, angles, the field-check run
// and the judgement of kept turns.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

inline constexpr float deg_per_rad = 57.29578f;
inline constexpr float rad_per_deg = 0.017453292f;

// ZARN_MOUSE_DEBUG, the runtime's switch the pad's mouse shares.
bool mouse_debug();

// Heading differences in -180..180.
float wrap_degrees(float d);

// 1 and stamps the cell when it is 0 or at least 5 s old.
bool fields_log_now(uint64_t* cell, uint64_t now);

// The running average of kept turns decides direct (the hook writes) or
// stick mode: off below 0.12, on above 0.3.
int32_t steady_direct(float kept, int32_t direct);

// The steady switches' loss time: the first judgement that kept almost
// nothing (below 0.05) after the last that kept half or more; forgotten
// when judgements stop for more than 250 ms.
struct loss_clock {
    uint64_t loss_us = 0;
    uint64_t judged_us = 0;
};
void loss_note(loss_clock* clock, float k, uint64_t now);
// steady_direct, with the steady switch's slow way off: a switch to the
// stick waits while the loss is younger than 500 ms.
int32_t steady_direct_slow(float kept, int32_t direct, bool steady, const loss_clock& clock,
                           uint64_t now);

// Copies n bytes of guest memory at address when address is at least
// 0x10000 and all of it is readable.
bool guest_copy(uint64_t address, void* out, uint64_t n);

// Set on this thread when a field below could not be read: a pattern that
// matched in an unexpected build, or an object freed under the game's feet.
// Reads then give zeros and writes are dropped until the next call resets it.
extern thread_local bool guest_field_unreadable;

// Guest floats of the objects the game passes, read through the checked
// copy; written only while every read of the call succeeded.
inline float get_f(uint64_t object, uint64_t offset) {
    float v = 0.0f;
    if (!guest_copy(object + offset, &v, 4)) {
        v = 0.0f;
        guest_field_unreadable = true;
    }
    return v;
}
inline void put_f(uint64_t object, uint64_t offset, float v) {
    if (!guest_field_unreadable) memcpy(reinterpret_cast<void*>(object + offset), &v, 4);
}
inline void get_v(uint64_t object, uint64_t offset, float* v) {
    if (!guest_copy(object + offset, v, 12)) {
        v[0] = v[1] = v[2] = 0.0f;
        guest_field_unreadable = true;
    }
}
inline void put_v(uint64_t object, uint64_t offset, const float* v) {
    if (!guest_field_unreadable) memcpy(reinterpret_cast<void*>(object + offset), v, 12);
}

// A camera hook's switch for objects it cannot read: call begin() before its
// reads and failed() after them; at the first unreadable object failed()
// prints one line, the hook is off for good and every later call returns.
struct unreadable_switch {
    std::atomic<bool> off{false};
    bool begin() {
        guest_field_unreadable = false;
        return !off.load(std::memory_order_relaxed);
    }
    bool failed(const char* hook, uint64_t object);
};
// Copies up to n bytes, cut at the first unreadable page; the bytes copied.
uint64_t guest_copy_upto(uint64_t address, void* out, uint64_t n);

// Counts a call with invalid fields; the caller prints at the 30th.
struct field_run {
    int bad = 0;
    int good = 0;
    bool seen_ok = false;
    uint64_t log_us = 0;
};
