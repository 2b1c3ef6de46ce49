// Reads of guest memory for the caches' own small needs (border colours,
// tables), through the runtime's backing view: protection never faults, and
// nothing outside what the guest has mapped is read. The program links the
// guest runtime, which answers the backing query.
#pragma once

#include "common/types.h"

namespace VideoCore {

// False, with nothing read, unless all of [address, address + size) lies in
// one mapped region with a backing view.
bool ReadGuestMemory(u64 address, void* destination, u64 size);

} // namespace VideoCore
