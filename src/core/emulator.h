// The running title's record, filled from what start-up read of it.
#pragma once

#include "common/types.h"

namespace Core::Emulator {

// Serial "UNKNOWN" and an empty title stand in for missing texts.
void FillElfInfo(const char* title_id, const char* title, u32 sdk_version, u32 attribute);

} // namespace Core::Emulator
