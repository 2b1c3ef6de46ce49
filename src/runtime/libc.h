// The C-library and kernel functions the runtime answers itself, before any
// module: environment hook, exit handlers, static guards, stack protector,
// hot memory functions, module TLS, process parameters and heap interface.
#pragma once

#include <cstddef>
#include <cstdint>

// Stores the capabilities; bit 0 also draws the stack-protector value.
void runtime_start(uint64_t capabilities);
uint64_t runtime_capabilities();

void* libc_resolve_early(const char* import_name);
void* libc_resolve_data(const char* import_name);

void runtime_set_procparam(uint64_t address);
void* runtime_application_heap_api();
void runtime_set_module_tls(uint64_t index, const void* image, uint64_t init_size,
                            uint64_t block_size);
void runtime_set_libc_tls(const void* image, uint64_t init_size, uint64_t block_size);
// Runs the active exit handlers newest first; dso 0 means all of them.
void runtime_finalize(uint64_t dso);
// The executable name the guest sees: ZARN_EXECUTABLE or "eboot.bin".
const char* runtime_executable_name();

void libc_report();
size_t libc_memory_calls();
