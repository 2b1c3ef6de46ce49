// Process-wide switches that translation, the passes and the back end must
// read alike; each is read from the environment once, on first use.
#pragma once

#include "common/types.h"

namespace Shader {

// ZARN_DIRECT_MEMORY_ACCESS: unflattened constant reads go to guest memory
// through the page table (default off).
bool DirectMemoryAccessEnabled();

// ZARN_WINDOW_DWORDS: the flat-buffer window of per-lane constant reads, in
// dwords: 256 when unset, else the decimal value clamped to 16..4096 (text
// that is no number counts as 0).
u32 ReadConstWindowDwords();

} // namespace Shader
