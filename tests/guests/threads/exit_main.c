/* The thread-exit function on the main thread stops the process. */
#include "zarn_guest.h"

ZARN_PROCESS_PARAM(0x05508001);

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)args;
    (void)exit_cb;
    printf("exiting the main thread\n");
    scePthreadExit(5);
}
