/* The guest's stack protector fires. */
#include "zarn_guest.h"

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)args;
    (void)exit_cb;
    printf("smashing\n");
    __stack_chk_fail();
}
