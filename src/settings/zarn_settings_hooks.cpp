/*
 * Scales upgrade-point gains and hands the hooks raw pointers into the settings record, so that a
 * switch byte or a multiplier can be read in place. The status functions carry data the other way
 * and store which hooks are ready. The pointer helpers view an atomic as its plain value, which
 * relies on both having the same layout.
 */
#include "settings/zarn_settings_hooks.h"

#include <cmath>

#include "platform/memory.h"
#include "settings/zarn_settings.h"

static_assert(sizeof(zarn_actor_slot) == 32);

namespace {

zarn_actor_slot zarn_actor_slots[2];

constexpr uint32_t points_cheat = 4;
constexpr uint64_t points_field = 0x1E8;

uint8_t* byte_of(std::atomic<bool>& cell) {
    return reinterpret_cast<uint8_t*>(&cell);
}

float* float_of(std::atomic<float>* cell) {
    return reinterpret_cast<float*>(cell);
}

} // namespace

// Only an increase is scaled: with 100 stored, 150 incoming and a factor of 2 the result is 100 +
// 50 * 2 = 200. A decrease or an unchanged value passes through as given.
float zarn_points_gain(uint64_t actor, float value) {
    ZarnSettings::Values& s = ZarnSettings::Get();
    if (s.cheats[points_cheat] && (s.cheat_hooks_ready.load() & (1u << points_cheat))) return value;
    float current;
    // The actor comes from the game's register: an unreadable one is passed by.
    if (!platform::safe_read(reinterpret_cast<const void*>(actor + points_field), &current,
                             sizeof current))
        return value;
    if (!std::isfinite(current) || !std::isfinite(value) || value <= current) return value;
    float factor = s.points_multiplier.load();
    // A NaN would slip past both range comparisons below, so it is replaced by 1 first.
    if (!std::isfinite(factor))
        factor = 1.0f;
    else if (factor < 0.1f)
        factor = 0.1f;
    else if (factor > 100.0f)
        factor = 100.0f;
    // Double arithmetic avoids rounding the difference to float before it is scaled.
    const double gained = (static_cast<double>(value) - current) * factor;
    return static_cast<float>(current + gained);
}

void zarn_points_status(int flag) {
    ZarnSettings::Get().points_hook_ready.exchange(flag != 0);
}

uint8_t* zarn_cheat_flag(uint32_t index) {
    // Larger indices collapse to 7 before the cast, so a huge unsigned index cannot turn negative.
    std::atomic<bool>* cell = ZarnSettings::CheatSwitch(static_cast<int>(index > 6 ? 7 : index));
    return cell ? byte_of(*cell) : nullptr;
}

void zarn_cheat_status(uint32_t index) {
    if (index <= 6) ZarnSettings::SetCheatHookReady(static_cast<int>(index));
}

float* zarn_damage_multiplier(uint32_t which) {
    return float_of(ZarnSettings::DamageMultiplier(which == 0 ? 0 : 1));
}

float* zarn_pickup_multiplier(uint32_t which) {
    return float_of(ZarnSettings::PickupMultiplier(which > 2 ? 2 : static_cast<int>(which)));
}

void zarn_stat_multipliers_status(int damage, int pickups) {
    ZarnSettings::Values& s = ZarnSettings::Get();
    s.damage_hook_ready.exchange(damage != 0);
    s.pickup_hook_ready.exchange(pickups != 0);
}

void zarn_actor_status(int flag) {
    ZarnSettings::Get().health_bar_hook_ready.exchange(flag != 0);
}

zarn_actor_slot* zarn_actor_slots_address(void) {
    return zarn_actor_slots;
}
