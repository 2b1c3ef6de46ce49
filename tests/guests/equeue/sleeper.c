/* Waits until the process is ended from outside (the window tests). */
#include "zarn_guest.h"

ZARN_PROCESS_PARAM(0x04508101);

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)args;
    (void)exit_cb;
    printf("guest waiting\n");
    for (;;)
        sceKernelUsleep(100000);
}
