/*
 * Holds the camera hooks' shared arithmetic and their guarded reads of guest memory. A hook feeds
 * its kept-turn average and loss clock to the steady functions to choose between direct and stick
 * mode. Failed field reads raise a per-thread flag, which unreadable_switch turns into a lasting
 * off state.
 */
#include "hooks/mouse_common.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/memory.h"
#include "runtime/runtime_options.h"

bool mouse_debug() {
    return runtime_options().mouse_debug;
}

// 350 becomes -10 and 540 becomes 180; an infinite or NaN input gives 0 so that it cannot spread.
float wrap_degrees(float d) {
    if (!std::isfinite(d)) return 0.0f;
    d = std::fmod(d, 360.0f);
    if (d > 180.0f) d -= 360.0f;
    if (d < -180.0f) d += 360.0f;
    return d;
}

bool fields_log_now(uint64_t* cell, uint64_t now) {
    if (*cell != 0 && now - *cell < 5000000) return false;
    *cell = now;
    return true;
}

int32_t steady_direct(float kept, int32_t direct) {
    // Between the two thresholds the mode stays as it was, so an average hovering near one of them
    // does not flip it.
    if (kept < 0.12f) return 0;
    if (kept > 0.3f) return 1;
    return direct;
}

void loss_note(loss_clock* c, float k, uint64_t now) {
    if (c->judged_us != 0 && now - c->judged_us > 250000) c->loss_us = 0;
    c->judged_us = now;
    if (k >= 0.5f)
        c->loss_us = 0;
    else if (k < 0.05f && c->loss_us == 0)
        c->loss_us = now;
}

int32_t steady_direct_slow(float kept, int32_t direct, bool steady, const loss_clock& c,
                           uint64_t now) {
    const int32_t next = steady_direct(kept, direct);
    // A few lost turns in a row are often one cut or blend of the game's:
    // the stick takes over only when the loss lasts.
    if (steady && direct && !next && c.loss_us != 0 && now - c.loss_us < 500000) return direct;
    return next;
}

thread_local bool guest_field_unreadable = false;

bool unreadable_switch::failed(const char* hook, uint64_t object) {
    if (!guest_field_unreadable) return false;
    guest_field_unreadable = false;
    // The exchange lets one thread print even if several fail together.
    if (!off.exchange(true)) {
        printf("%s: the object at %#llx cannot be read, off\n", hook,
               static_cast<unsigned long long>(object));
        fflush(stdout);
    }
    return true;
}

bool guest_copy(uint64_t address, void* out, uint64_t n) {
    if (address < 0x10000) return false;
    return platform::safe_read(reinterpret_cast<const void*>(address), out, n);
}

uint64_t guest_copy_upto(uint64_t address, void* out, uint64_t n) {
    if (address < 0x10000) return 0;
    uint64_t done = 0;
    while (done < n) {
        const uint64_t at = address + done;
        // Page-sized pieces keep what was readable before the first bad page.
        const uint64_t piece = std::min<uint64_t>(n - done, 4096 - (at & 4095));
        if (!platform::safe_read(reinterpret_cast<const void*>(at),
                                 static_cast<uint8_t*>(out) + done, piece))
            break;
        done += piece;
    }
    return done;
}
