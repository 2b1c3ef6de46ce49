// Hardware write watches of the calling thread, in the shape of the four
// debug registers: slot i watches 8 bytes for writes; a write to a watched
// address raises a single-step fault record after the writing instruction.
// Debug registers cannot be set from a signal handler here, so each slot is a
// host breakpoint event of the thread; the calls below are safe in one.
#pragma once

#include <cstdint>

#include "platform/fault.h"

namespace platform {

inline constexpr int watch_slot_count = 4;

// Once per process, before a thread arms a watch, outside signal handlers:
// lets each thread's events be closed when it ends.
void watch_prepare();
// Arms (or retargets) slot 0-3 of the calling thread; false when the host
// refuses a breakpoint.
bool watch_arm(int slot, uint64_t address);
void watch_disarm(int slot);
// The calling thread's slots: bit i set while slot i is armed, and the
// address each slot watches (kept when disarmed, as a debug register is).
uint32_t watch_enabled();
uint64_t watch_address(int slot);
// The slots a fault record reports as hit (bit i for slot i), 0 when the
// record is not a watch hit of this module.
uint32_t watch_hits(const fault_record& record);

} // namespace platform
