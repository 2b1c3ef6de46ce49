/*
 * Keeps a four-slot table of camera objects and carries mouse turns over to those the game is not
 * passing right now. recent_note stamps the current object, recent_turn_others then rotates the
 * other fresh ones in guest memory or saves the turn in their held field, and recent_come_back
 * works out what a returning object still needs. recent_come_back has to see a camera before
 * recent_note stamps it, or the object's age reads as zero and the 3 s limit means nothing. An
 * object address of 0 marks a free slot.
 */
#include "hooks/follow_recent.h"

#include <cmath>
#include <cstdio>

#include "hooks/mouse_common.h"
#include "platform/guest_write.h"

namespace {

bool fields_valid(const float* d, float arc) {
    const float len = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    return len > 0.96f && len < 1.04f && d[0] * d[0] + d[2] * d[2] >= 0.49f && arc >= -0.01f &&
           arc <= 1.01f;
}

bool read_fields(uint64_t object, uint64_t direction_at, uint64_t arc_at, float* d) {
    float arc = 0.0f;
    return guest_copy(object + direction_at, d, 12) && guest_copy(object + arc_at, &arc, 4) &&
           fields_valid(d, arc);
}

// Zero looks along -z, and a direction of (-1, 0, 0) gives 90 degrees.
float heading_of(const float* d) {
    return std::atan2(-d[0], -d[2]) * deg_per_rad;
}

double seconds(uint64_t us) {
    return static_cast<double>(us) / 1e6;
}

} // namespace

follow_recent_slot* recent_find(follow_recent_table* table, uint64_t object) {
    for (auto& s : table->slots)
        if (s.object != 0 && s.object == object) return &s;
    return nullptr;
}

// A known object only gets a new time, so its held turn and game-set mark survive. A new one takes
// the first free slot, or the longest unused one, and starts cleared so that it does not inherit
// another object's held turn.
follow_recent_slot* recent_note(follow_recent_table* table, uint64_t object, uint64_t now) {
    follow_recent_slot* slot = recent_find(table, object);
    if (!slot) {
        slot = &table->slots[0];
        for (auto& s : table->slots) {
            if (s.object == 0) {
                slot = &s;
                break;
            }
            if (s.called_us < slot->called_us) slot = &s;
        }
        *slot = follow_recent_slot{};
        slot->object = object;
    }
    slot->called_us = now;
    return slot;
}

void recent_turn_others(follow_recent_table* table, uint64_t self, float degrees, uint64_t now,
                        uint64_t direction_at, uint64_t arc_at, uint64_t hold_us) {
    if (degrees == 0.0f) return;
    for (auto& s : table->slots) {
        if (s.object == 0 || s.object == self) continue;
        if (now - s.called_us > 150000) {
            // Too old to rotate, yet recent enough to be owed the turn when it returns.
            if (now - s.called_us <= hold_us) s.held += degrees;
            continue;
        }
        // These objects are not the one the game passed this call: they may
        // have been freed since, so they are read and written safely.
        float d[3];
        if (!read_fields(s.object, direction_at, arc_at, d)) {
            s = follow_recent_slot{};
            continue;
        }
        const float t = degrees * rad_per_deg;
        const float c = std::cos(t), sn = std::sin(t);
        // Both are copied because d[0] is overwritten before d[2] is computed. Turning (0, 0, -1)
        // by 90 gives (1, 0, 0): the heading goes from 0 to -90.
        const float x = d[0], z = d[2];
        d[0] = x * c - z * sn;
        d[2] = x * sn + z * c;
        if (!platform::safe_write(reinterpret_cast<void*>(s.object + direction_at), d, sizeof d))
            s = follow_recent_slot{};
    }
}

bool recent_heading(follow_recent_table* table, uint64_t object, uint64_t now,
                    uint64_t direction_at, uint64_t arc_at, float* heading) {
    const follow_recent_slot* s = recent_find(table, object);
    float d[3];
    // The output stays untouched on failure; recent_come_back relies on that for its preset value.
    if (!s || now - s->called_us > 150000 || !read_fields(object, direction_at, arc_at, d))
        return false;
    *heading = heading_of(d);
    return true;
}

float recent_come_back(follow_recent_table* table, uint64_t camera, float heading, uint64_t last,
                       uint64_t now, bool snap, bool debug, uint64_t direction_at,
                       uint64_t arc_at) {
    follow_recent_slot* s = recent_find(table, camera);
    if (!s || last == camera || now - s->called_us >= 3000000) return 0.0f;
    const float held = s->held;
    const bool set = s->game_set;
    const uint64_t hidden_us = now - s->called_us;
    // Cleared before the exits below, so a held turn is used or dropped once and never paid twice.
    s->held = 0.0f;
    s->game_set = false;
    float shown = heading;
    const bool seen = recent_heading(table, last, now, direction_at, arc_at, &shown);
    if (snap) {
        if (!seen) return 0.0f;
        if (set) {
            if (debug)
                printf("Mouse: follow t=%.4f camera %#llx back after a game set: kept %.2f "
                       "(shown %.2f)\n",
                       seconds(now), static_cast<unsigned long long>(camera), heading, shown);
            return 0.0f;
        }
        // With heading 20 and shown 25 the gap is 5 and the result -5, which raises the heading to
        // 25. Gaps under 0.3 or over 30 degrees are left as they are.
        const float gap = wrap_degrees(shown - heading);
        if (std::fabs(gap) >= 0.3f && std::fabs(gap) <= 30.0f) {
            if (debug)
                printf("Mouse: follow t=%.4f camera %#llx back: snapped %.2f -> %.2f (shown %.2f, "
                       "hidden %.0f ms)\n",
                       seconds(now), static_cast<unsigned long long>(camera), heading, shown, shown,
                       static_cast<double>(hidden_us) / 1000.0);
            return -gap; // the rotation lowers the heading
        }
        if (debug)
            printf(
                "Mouse: follow t=%.4f camera %#llx back: heading %.2f, shown %.2f, gap %.2f left "
                "alone\n",
                seconds(now), static_cast<unsigned long long>(camera), heading, shown, gap);
        return 0.0f;
    }
    // A held turn past 90 degrees is dropped whole, not cut down to the limit.
    if (held == 0.0f || std::fabs(held) > 90.0f) return 0.0f;
    if (set) {
        if (debug)
            printf("Mouse: follow t=%.4f camera %#llx back after a game set: turns it missed %.2f "
                   "dropped (heading %.2f, shown %.2f)\n",
                   seconds(now), static_cast<unsigned long long>(camera), held, heading, shown);
        return 0.0f;
    }
    const float after = wrap_degrees(heading - held);
    if (debug)
        printf("Mouse: follow t=%.4f camera %#llx back: turns it missed %.2f, heading %.2f->%.2f "
               "(shown until now %.2f, jump left %.2f)\n",
               seconds(now), static_cast<unsigned long long>(camera), held, heading, after, shown,
               wrap_degrees(shown - after));
    return held;
}
