// The running title's record, filled from the runtime's configuration.
#pragma once

#include "gpu/shim/zarngpu.h"

namespace Core::Emulator {

// Serial "UNKNOWN" and an empty title stand in for missing texts.
void FillElfInfo(const ZarnGpuConfig& config);

} // namespace Core::Emulator
