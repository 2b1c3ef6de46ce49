/* Calls an import nothing implements; its address is also taken, so two
 * relocations name it. */
#include "zarn_guest.h"

ZARN_PROCESS_PARAM(0x05508001);

/* Names no library has: they stay unbound whatever the runtime grows. */
int sceKernelZarnTestMissing(unsigned value);
int sceKernelZarnTestUnused(unsigned value);

int (*const called_again)(unsigned) = sceKernelZarnTestMissing;

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)args;
    (void)exit_cb;
    if (args->argc > 5) sceKernelZarnTestUnused(1); /* never runs; still an import */
    printf("calling an unsupported import\n");
    sceKernelZarnTestMissing(0x1234);
    printf("after the call\n");
    exit(0);
}
