/* The executable LoadExec starts: prints its argument vector and name. */
#include "services_guest.h"

ZARN_PROCESS_PARAM(0x05508001);

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)exit_cb;
    printf("second guest: %s, argc %llu:", __progname, (unsigned long long)args->argc);
    for (uint64_t i = 0; i < args->argc; ++i)
        printf(" %s", args->argv[i]);
    printf("\n");
    exit(7);
}
