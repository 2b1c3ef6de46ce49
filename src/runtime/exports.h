// Module export tables and the lookups every module resolver uses.
#pragma once

#include <cstddef>

struct runtime_export {
    const char* symbol;
    void* function;
};

// A host function as the untyped pointer an export table holds.
template <typename F> void* export_fn(F* f) {
    return reinterpret_cast<void*>(f);
}

// The host function whose symbol name is the known symbol of the import
// name, or null (also for an unknown import name or an empty table).
void* runtime_lookup(const runtime_export* table, size_t count, const char* import_name);
// The symbol name of a known import name, or null.
const char* runtime_symbol(const char* import_name);
// The symbol name for reports, after the libScePosix rewrite.
const char* runtime_import_name(const char* import_name);
// Chain of resolvers: null for everything when capability bit 0 is clear.
void* runtime_resolve(const char* import_name, bool data);
// Guest symbol lookup by name.
void* runtime_resolve_symbol(const char* symbol);
