/* A loader failure reached while a guest thread runs: the entry returns
 * once its thread is running ("entry unexpectedly returned"). Packed with
 * the failinit module, the module's initialiser fails first. */
#include "zarn_guest.h"

ZARN_PROCESS_PARAM(0x05508001);

static volatile int running;

static uint64_t spin(uint64_t arg) {
    (void)arg;
    running = 1;
    for (;;)
        sceKernelUsleep(1000);
    return 0;
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)args;
    (void)exit_cb;
    ScePthread thread;
    if (scePthreadCreate(&thread, 0, spin, 0, "late") != 0) exit(2);
    while (!running)
        scePthreadYield();
}
