/* The settings cells the title hooks' generated code reads in place, and the
 * cells that report which hooks could be installed. Plain C: the hooks reach
 * the settings record through these functions only. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Record 0 is the player, record 1 the last other actor damaged; the update
 * count is incremented (locked) after the other fields are stored. */
typedef struct zarn_actor_slot {
    uint64_t actor;
    uint32_t health_bits;
    uint32_t max_health_bits;
    uint32_t updates;
    uint32_t pad[3];
} zarn_actor_slot;

/* Called from the points stub: the upgrade-point value the setter stores. */
float zarn_points_gain(uint64_t actor, float value);
void zarn_points_status(int flag);
/* The switch byte of cheat index 0 to 6 (nonzero is on), null above. */
uint8_t* zarn_cheat_flag(uint32_t index);
void zarn_cheat_status(uint32_t index);
/* 0: damage dealt to others, any other value: damage taken. */
float* zarn_damage_multiplier(uint32_t which);
/* 0 health, 1 magic, any other value Fury of Tarvos. */
float* zarn_pickup_multiplier(uint32_t which);
void zarn_stat_multipliers_status(int damage, int pickups);
void zarn_actor_status(int flag);
zarn_actor_slot* zarn_actor_slots_address(void);

#ifdef __cplusplus
}
#endif
