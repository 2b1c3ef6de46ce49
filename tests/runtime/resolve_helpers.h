#pragma once

#include <cstdint>

#include "runtime/exports.h"
#include "runtime/import_names.h"

// The host function the chain binds to a symbol of a library.
inline void* resolve_named(const char* library, const char* symbol, bool data = false) {
    char name[import_name_size];
    make_import_name(library, symbol, name);
    return runtime_resolve(name, data);
}

template <typename Fn> Fn resolve_fn(const char* library, const char* symbol) {
    return reinterpret_cast<Fn>(resolve_named(library, symbol));
}
