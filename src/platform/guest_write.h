// Writes to memory that may not be mapped or writable, without faulting.
#pragma once

#include <cstddef>

namespace platform {

// Copies len bytes to a possibly unmapped or read-only address; false when
// it cannot (nothing, or a part, was written).
bool safe_write(void* destination, const void* source, size_t len);

} // namespace platform
