/* Calls a back-end function that no library has registered yet. */
#include "zarn_guest.h"

ZARN_PROCESS_PARAM(0x04508101);

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)args;
    (void)exit_cb;
    printf("opening video out\n");
    sceVideoOutOpen(255, 0, 0, 0);
    exit(0);
}
