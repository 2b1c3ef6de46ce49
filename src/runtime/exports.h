// Module export tables and the lookups every module resolver uses.
#pragma once

#include <cstddef>
#include <mutex>

#include "runtime/runtime.h"

// One export of a module: the host function (or variable) the guest binds
// for a symbol of a library. Its import name is made from the two (NID, '#',
// library), so an export need not be a row of the import-name table.
struct runtime_export {
    const char* library;
    const char* symbol;
    void* function;
    char name[import_name_size] = {}; // filled by the first lookup
};

// A module's exports: its array and the array's length. The import names,
// the entries ordered by them and a filter of their first bytes are made on
// the first lookup, once, whichever thread gets there first, and kept to
// process exit.
struct runtime_export_index;
struct runtime_export_table {
    runtime_export* entries;
    size_t count;
    std::once_flag named;
    const runtime_export_index* index = nullptr;
};

// A host function as the untyped pointer an export table holds.
template <typename F> void* export_fn(F* f) {
    return reinterpret_cast<void*>(f);
}

// The function of the entry whose import name equals the given one (whole
// strings), or null.
void* runtime_lookup(runtime_export_table& table, const char* import_name);
// The symbol name of a known import name, or null.
const char* runtime_symbol(const char* import_name);
// The symbol name for reports, after the libScePosix rewrite.
const char* runtime_import_name(const char* import_name);
// Chain of resolvers: null for everything when capability bit 0 is clear.
void* runtime_resolve(const char* import_name, bool data);
// Guest symbol lookup by name.
void* runtime_resolve_symbol(const char* symbol);
