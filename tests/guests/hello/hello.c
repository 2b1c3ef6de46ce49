/* The first guest: prints through the guest C library and ends with exit(7). */
#include "zarn_guest.h"

ZARN_PROCESS_PARAM(0x04508101);

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)args;
    (void)exit_cb;
    printf("hello from the guest\n");
    exit(7);
}
