// Import binding: stubs for imports nothing answers, guard pages for data
// imports, optional call counting and the relocation pass.
#pragma once

#include <cstdint>

#include "runtime/boot_file.h"

// Allocates stubs and guard pages, applies every relocation. Returns the
// number of relocations applied.
void bind_imports(boot_file* boot, bool native, bool check_only);
// Lists every unresolved import named by a relocation and ends the process.
[[noreturn]] void check_imports(const boot_file* boot, bool native);
// Makes the stub area execute-read (start-up, with the segment protections).
void protect_stubs();
bool import_counting();
// Counter of import i (valid while counting is on).
uint64_t* import_call_counter(uint64_t index);

extern "C" [[noreturn]] void unresolved(uint32_t index, uint64_t first_argument);
