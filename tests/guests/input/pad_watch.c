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

static int same(const struct pad_data* a, const struct pad_data* b) {
    if (a->buttons != b->buttons || a->lx != b->lx || a->ly != b->ly || a->rx != b->rx ||
        a->ry != b->ry || a->l2 != b->l2 || a->r2 != b->r2 || a->touch_count != b->touch_count)
        return 0;
    for (unsigned i = 0; i < a->touch_count && i < 2; ++i)
        if (a->touches[i].x != b->touches[i].x || a->touches[i].y != b->touches[i].y) return 0;
    return 1;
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
        if (!same(&now, &last)) {
            printf("%u ms: buttons 0x%08x sticks %u %u %u %u triggers %u %u touches %u",
                   (unsigned)(t / 1000), now.buttons, now.lx, now.ly, now.rx, now.ry, now.l2,
                   now.r2, now.touch_count);
            for (unsigned i = 0; i < now.touch_count && i < 2; ++i)
                printf(" (%u,%u)", now.touches[i].x, now.touches[i].y);
            printf("\n");
            last = now;
        }
        sceKernelUsleep(2000);
    }
    printf("pad watch: done\n");
    exit(0);
}
