/* A fiber entry that returns ends the process; a fiber that faults on its
 * small stack is reported from the signal stack. The first argument picks
 * the case. */
#include "zarn_guest.h"

ZARN_PROCESS_PARAM(0x05508001);

static unsigned char stack[0x4000] __attribute__((aligned(16)));
static SceFiber fiber;

static void returns(uint64_t init, uint64_t run) {
    (void)init;
    (void)run;
    uint32_t mxcsr;
    __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
    printf("fiber starts with MXCSR %#x\n", mxcsr);
}

static void faults(uint64_t init, uint64_t run) {
    (void)init;
    (void)run;
    volatile int* volatile target = (volatile int*)(uintptr_t)0x18;
    *target = 1;
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)exit_cb;
    int fault = args->argc > 1 && args->argv[1][0] == 'f';
    unsigned char* base = stack;
    uint64_t size = sizeof stack;
    if (fault) {
        /* 1 KiB at the bottom of a page with no access below it: the
         * signal frame fits only on the thread's signal stack. */
        void* pages = 0;
        if (sceKernelMapFlexibleMemory(&pages, 0x8000, ZARN_PROT_CPU_READ | ZARN_PROT_CPU_WRITE,
                                       0) ||
            sceKernelMprotect(pages, 0x4000, 0)) {
            printf("no guard page\n");
            exit(1);
        }
        base = (unsigned char*)pages + 0x4000;
        size = 1024;
    }
    _sceFiberInitializeImpl(&fiber, fault ? "tiny" : "returns", fault ? faults : returns, 0, base,
                            size, 0, 0);
    sceFiberRun(&fiber, 0, 0);
    printf("not reached\n");
    exit(0);
}
