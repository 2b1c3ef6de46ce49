/* A linked module whose initialiser starts a guest thread and then fails. */
#include "zarn_guest.h"

static volatile int running;

static uint64_t spin(uint64_t arg) {
    (void)arg;
    running = 1;
    for (;;)
        sceKernelUsleep(1000);
    return 0;
}

ZARN_EXPORT int module_start(void) {
    ScePthread thread;
    if (scePthreadCreate(&thread, 0, spin, 0, "init") != 0) return 2;
    while (!running)
        scePthreadYield();
    return 1;
}
