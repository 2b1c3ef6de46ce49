// Libraries loaded from a known place, and where the executable lies.
#pragma once

#include <string>

namespace platform {

// The absolute path of the running executable; empty when the system cannot
// tell.
std::string executable_path();

// Loads the library at an absolute path that names a regular file, or
// answers null. A bare or relative name is refused, not searched for: the
// loader would look along the library path and the working directory.
void* library_open(const char* absolute_path);

// The library's exported symbol, or null.
void* library_symbol(void* library, const char* name);

} // namespace platform
