// The table of import names the runtime knows, with their symbol names.
#pragma once

#include <cstddef>

#include "runtime/runtime.h"

struct import_row {
    const char* library;
    const char* symbol;
    char name[import_name_size]; // NID, '#', library
};

// Built once, thread-safely, on first use.
const import_row* import_rows();
size_t import_row_count();
// The row of an import name, or null.
const import_row* import_row_of(const char* import_name);
// Writes the import name of a symbol in a library.
void make_import_name(const char* library, const char* symbol, char out[import_name_size]);
