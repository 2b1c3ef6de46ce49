// The camera objects the follow camera saw lately: with the steady switch a
// mouse turn goes to each of them, since the game cuts between several
// objects of one view and would otherwise show them at old headings.
#pragma once

#include <cstdint>

struct follow_recent_slot {
    uint64_t object = 0;
    uint64_t called_us = 0;
    float held = 0.0f; // turn kept for the object while it is not shown
};

struct follow_recent_table {
    follow_recent_slot slots[4]{};
};

// The object's slot, else the one called longest ago, stamped now.
follow_recent_slot* recent_note(follow_recent_table* table, uint64_t object, uint64_t now);
// The object's slot, or null.
follow_recent_slot* recent_find(follow_recent_table* table, uint64_t object);
// Turns every other object called within 150 ms by degrees (the follow
// camera's rotation); objects whose direction or arc does not look right,
// or cannot be read, leave the table.
void recent_turn_others(follow_recent_table* table, uint64_t self, float degrees, uint64_t now,
                        uint64_t direction_at, uint64_t arc_at);
