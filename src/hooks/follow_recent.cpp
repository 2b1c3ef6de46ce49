#include "hooks/follow_recent.h"

#include <cmath>

#include "hooks/mouse_common.h"

namespace {

bool fields_valid(const float* d, float arc) {
    const float len = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    return len > 0.96f && len < 1.04f && d[0] * d[0] + d[2] * d[2] >= 0.49f && arc >= -0.01f &&
           arc <= 1.01f;
}

} // namespace

follow_recent_slot* recent_find(follow_recent_table* table, uint64_t object) {
    for (auto& s : table->slots)
        if (s.object != 0 && s.object == object) return &s;
    return nullptr;
}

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
                        uint64_t direction_at, uint64_t arc_at) {
    if (degrees == 0.0f) return;
    for (auto& s : table->slots) {
        if (s.object == 0 || s.object == self || now - s.called_us > 150000) continue;
        // These objects are not the one the game passed this call: they may
        // have been freed since, so they are read through the safe copy.
        float d[3];
        float arc = 0.0f;
        if (!guest_copy(s.object + direction_at, d, sizeof d) ||
            !guest_copy(s.object + arc_at, &arc, 4) || !fields_valid(d, arc)) {
            s = follow_recent_slot{};
            continue;
        }
        const float t = degrees * rad_per_deg;
        const float c = std::cos(t), sn = std::sin(t);
        const float x = d[0], z = d[2];
        d[0] = x * c - z * sn;
        d[2] = x * sn + z * c;
        put_v(s.object, direction_at, d);
    }
}
