/* Prints what the environment made of the guest's view: its argument vector
 * and program name. */
#include "zarn_guest.h"

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)exit_cb;
    printf("argc=%d\n", (int)args->argc);
    for (uint64_t i = 0; i < args->argc; ++i)
        printf("argv[%d]=%s\n", (int)i, args->argv[i]);
    printf("argv[argc] is %s\n", args->argv[args->argc] ? "set" : "null");
    printf("__progname=%s\n", __progname);
    exit(0);
}
