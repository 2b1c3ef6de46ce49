/* A write to a page that sceKernelMprotect made read-only is a fatal fault
 * of the guest, reported as a write to that address. */
#include "zarn_guest.h"

ZARN_PROCESS_PARAM(0x05508001);

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)args;
    (void)exit_cb;
    void* page = 0;
    if (sceKernelMapFlexibleMemory(&page, 0x8000, ZARN_PROT_CPU_READ | ZARN_PROT_CPU_WRITE, 0))
        exit(1);
    volatile uint32_t* words = page;
    words[4] = 1;
    if (sceKernelMprotect((char*)page + 0x4000, 0x4000, ZARN_PROT_CPU_READ)) exit(2);
    words[4] = 2;
    printf("write below the protected page done; now the protected one\n");
    words[0x1004] = 3;
    printf("the write to a read-only page went through\n");
    exit(4);
}
