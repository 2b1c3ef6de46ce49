// Process-wide switches of the back end's statistics and fence diagnostics,
// each read once from the environment before main. Every unit that includes
// this header carries the same guarded initialisers; whichever runs first
// sets the flags. Declaration order matters: fence_batch needs
// lazy_fence_kick decided.
#pragma once

namespace ZarnStats {

// Set and beginning with '1'.
bool ReadSwitch(const char* name);

inline const bool b_census = ReadSwitch("ZARN_B_CENSUS");
inline const bool lazy_fence_kick = ReadSwitch("ZARN_LAZY_FENCE_KICK");
inline const bool fence_batch = lazy_fence_kick && ReadSwitch("ZARN_FENCE_BATCH");
inline const bool d4_diag = ReadSwitch("ZARN_D4_DIAG");
inline const bool enabled = ReadSwitch("ZARN_FRAME_STATS");

} // namespace ZarnStats
