// The one rule for a title id that names a host directory (save data, the
// shader cache): a non-empty run of [A-Za-z0-9_-], so it can be neither a
// path separator, nor "." or "..", nor empty.
#pragma once

#include <cstddef>

namespace platform {

// Whether the length bytes at text follow the rule; no byte past them is
// read.
bool title_id_valid(const char* text, size_t length);

} // namespace platform
