#include "gpu/shim/zarngpu.h"

#include <cstdio>
#include <cstring>

#include "gpu/shim/symbols_resolver.h"

// The back end's libraries (event queues, movie player, graphics driver,
// video out) and its window are not built yet; the table of HLE symbols and
// the resolver over it are, so each library only has to register itself.

void zarngpu_register_kernel(void) {}

int zarngpu_init(const ZarnGpuConfig*) {
    fputs("GPU: the GPU back end (window, graphics driver, video out) is not built yet; run with "
          "--cpu-only\n",
          stderr);
    return 1;
}

void* zarngpu_resolve(const char* import_name) {
    const char* hash = strchr(import_name, '#');
    size_t len = hash ? static_cast<size_t>(hash - import_name) : strlen(import_name);
    return Core::Loader::SymbolsResolver::Find(std::string_view(import_name, len));
}

int zarngpu_handle_fault(void*, uint64_t) { return 0; }

uint32_t zarngpu_symbol_count(void) {
    return static_cast<uint32_t>(Core::Loader::SymbolsResolver::Count());
}

int zarngpu_cp_thread_id(void) { return 0; }

void zarngpu_dump_guest_writes(void*) {}

void zarngpu_frame_counters(uint64_t* frame, uint64_t* eop_flips) {
    *frame = 0;
    *eop_flips = 0;
}
