// Helpers the camera hooks share: switches, angles, the field-check run
// and the judgement of kept turns.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

inline constexpr float deg_per_rad = 57.29578f;
inline constexpr float rad_per_deg = 0.017453292f;

// "On" switches begin with '1'; ZARN_MOUSE_DEBUG needs only to be set.
bool mouse_switch(const char* name);
bool mouse_debug();
// A float switch: fallback when unset, unparsable or rejected by positive /
// non-negative rules.
float mouse_float_env(const char* name, float fallback, bool positive_only);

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

// Guest floats, read and written through plain loads: the game passes its
// own live objects.
inline float get_f(uint64_t object, uint64_t offset) {
    float v;
    memcpy(&v, reinterpret_cast<const void*>(object + offset), 4);
    return v;
}
inline void put_f(uint64_t object, uint64_t offset, float v) {
    memcpy(reinterpret_cast<void*>(object + offset), &v, 4);
}
inline void get_v(uint64_t object, uint64_t offset, float* v) {
    memcpy(v, reinterpret_cast<const void*>(object + offset), 12);
}
inline void put_v(uint64_t object, uint64_t offset, const float* v) {
    memcpy(reinterpret_cast<void*>(object + offset), v, 12);
}

// Copies n bytes of guest memory at address when address is at least
// 0x10000 and all of it is readable.
bool guest_copy(uint64_t address, void* out, uint64_t n);
// Copies up to n bytes, cut at the first unreadable page; the bytes copied.
uint64_t guest_copy_upto(uint64_t address, void* out, uint64_t n);

// Counts a call with invalid fields; the caller prints at the 30th.
struct field_run {
    int bad = 0;
    int good = 0;
    bool seen_ok = false;
    uint64_t log_us = 0;
};
