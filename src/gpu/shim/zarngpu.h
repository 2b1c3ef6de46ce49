// The GPU back end's C interface: the one door between the guest runtime and
// the back end. Pointers passed in are only read during the call.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZarnGpuConfig {
    const char* title;
    const char* title_id;
    const char* user_dir;
    uint32_t sdk_version;
    uint32_t attribute;
    int32_t width;
    int32_t height;
} ZarnGpuConfig;

void zarngpu_register_kernel(void);
int zarngpu_init(const ZarnGpuConfig* config);
void* zarngpu_resolve(const char* import_name);
int zarngpu_handle_fault(void* context, uint64_t fault_address);
uint32_t zarngpu_symbol_count(void);
int zarngpu_cp_thread_id(void);
// Prints the back end's logged writes into guest memory near a fault; the
// context is the host fault context.
void zarngpu_dump_guest_writes(void* context);
// The GPU frame counters shown in watch logs: presented frames and flips.
void zarngpu_frame_counters(uint64_t* frame, uint64_t* eop_flips);

#ifdef __cplusplus
}
#endif
