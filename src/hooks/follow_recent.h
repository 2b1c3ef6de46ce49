// The camera objects the follow camera saw lately: with the steady switch a
// mouse turn goes to each of them, since the game cuts between several
// objects of one view and would otherwise show them at old headings.
#pragma once

#include <cstdint>

struct follow_recent_slot {
    uint64_t object = 0;
    uint64_t called_us = 0;
    float held = 0.0f;     // turn kept for the object while it is not shown
    bool game_set = false; // the game set its direction since it was shown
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
// or cannot be read, leave the table. Objects called up to hold_us ago
// instead keep the turn in their held turn (hold_us 0: none do).
void recent_turn_others(follow_recent_table* table, uint64_t self, float degrees, uint64_t now,
                        uint64_t direction_at, uint64_t arc_at, uint64_t hold_us = 0);
// The heading of a recorded object called within 150 ms with fields that
// look right; false when there is none such.
bool recent_heading(follow_recent_table* table, uint64_t object, uint64_t now,
                    uint64_t direction_at, uint64_t arc_at, float* heading);

// An object of the table shown again after another (called less than 3 s
// ago): the turn to give it, in the follow camera's rotation, for the turns
// it missed (its held turn, at most 90 degrees) or, with snap, toward the
// heading shown until now (last: the object shown until now). Clears the
// held turn and the game-set mark.
float recent_come_back(follow_recent_table* table, uint64_t camera, float heading, uint64_t last,
                       uint64_t now, bool snap, bool debug, uint64_t direction_at, uint64_t arc_at);
