// Import names: an 11-character NID computed from the symbol name, '#', and
// the library name.
#pragma once

#include <cstddef>

// Writes the NID of a symbol name and a NUL into out (12 bytes).
void runtime_nid(const char* symbol, char out[12]);
