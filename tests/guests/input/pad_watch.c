/* Reads the pad every 2 ms and prints each change of its state, with the
 * milliseconds since it began; runs for the seconds given as its argument
 * (10 by default). */
#include "pad.h"

ZARN_PROCESS_PARAM(0x05508001);

static unsigned seconds_of(const char* text) {
    unsigned n = 0;
    while (text && *text >= '0' && *text <= '9')
        n = n * 10 + (unsigned)(*text++ - '0');
    return n ? n : 10;
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)exit_cb;
    const uint64_t end = (uint64_t)seconds_of(args->argc > 1 ? args->argv[1] : 0) * 1000000u;
    scePadInit();
    const int handle = scePadOpen(1, 0, 0, 0);
    struct pad_data last, now;
    memset(&last, 0xFF, sizeof last);
    const uint64_t start = sceKernelGetProcessTime();
    printf("pad watch: ready\n");
    for (uint64_t t = 0; t < end; t = sceKernelGetProcessTime() - start) {
        if (scePadReadState(handle, &now) != 0) {
            printf("pad watch: read failed\n");
            exit(1);
        }
        pad_print_change(t / 1000, &now, &last);
        sceKernelUsleep(2000);
    }
    printf("pad watch: done\n");
    exit(0);
}
