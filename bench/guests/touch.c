/* Maps 4 GiB of direct memory and touches 16 MiB of it; with the argument
 * "baseline" it maps nothing, for the reference run. */
#include "zarn_guest.h"

ZARN_PROCESS_PARAM(0x05508001);

#define MAPPED (4ull << 30)
#define TOUCHED (16ull << 20)

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)exit_cb;
    if (args->argc > 1 && strcmp(args->argv[1], "baseline") == 0) exit(0);
    int64_t offset = -1;
    void* base = 0;
    if (sceKernelAllocateDirectMemory(0, (int64_t)sceKernelGetDirectMemorySize(), MAPPED, 0, 0,
                                      &offset) ||
        sceKernelMapDirectMemory(&base, MAPPED, ZARN_PROT_CPU_READ | ZARN_PROT_CPU_WRITE, 0, offset,
                                 0))
        exit(1);
    volatile char* bytes = base;
    /* 16 MiB spread over the whole mapping, one 4 KiB page at a time. */
    uint64_t stride = MAPPED / (TOUCHED / 4096);
    for (uint64_t at = 0; at < MAPPED; at += stride)
        bytes[at] = 1;
    exit(0);
}
