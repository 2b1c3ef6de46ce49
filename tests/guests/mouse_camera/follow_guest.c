/* A game loop for the mouse camera: reads the pad, runs its follow camera
 * update on its camera object through a caller that checks every register,
 * and prints the camera's direction and arc and the right stick when they
 * change. Until restore_ms the "game" puts its own heading back after each
 * update; afterwards it keeps what the update left.
 * Arguments: seconds, restore_ms. */
#include "../input/pad.h"

ZARN_PROCESS_PARAM(0x05508001);

void fh2_follow_update(void* camera);
void call_with_registers(void (*fn)(void*), uint64_t* regs, uint8_t* xmm);

static uint8_t camera[0xA000] __attribute__((aligned(16)));

static unsigned number(const char* text, unsigned fallback) {
    unsigned n = 0;
    if (!text || *text < '0' || *text > '9') return fallback;
    while (*text >= '0' && *text <= '9')
        n = n * 10 + (unsigned)(*text++ - '0');
    return n;
}

static float* field(unsigned offset) {
    return (float*)(camera + offset);
}

static int micro(float v) {
    return (int)(v * 1000000.0f);
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)exit_cb;
    const uint64_t end = (uint64_t)number(args->argc > 1 ? args->argv[1] : 0, 20) * 1000000u;
    const uint64_t restore = (uint64_t)number(args->argc > 2 ? args->argv[2] : 0, 0) * 1000u;
    float* dir = field(0x9ec0);
    dir[0] = 0.0f, dir[1] = 0.0f, dir[2] = -1.0f;
    *field(0x9e60) = 0.5f;
    scePadInit();
    const int handle = scePadOpen(1, 0, 0, 0);
    struct pad_data now;
    unsigned last_rx = 128;
    int last[4] = {0, 0, 0, 0};
    const uint64_t start = sceKernelGetProcessTime();
    printf("mouse camera guest: ready\n");
    for (uint64_t t = 0; t < end; t = sceKernelGetProcessTime() - start) {
        if (scePadReadState(handle, &now) != 0) {
            printf("mouse camera guest: pad read failed\n");
            exit(1);
        }
        if (now.rx != last_rx) {
            printf("%u ms: right stick x %u\n", (unsigned)(t / 1000), now.rx);
            last_rx = now.rx;
        }
        uint64_t regs[17], want[17];
        uint8_t xmm[256], xmm_want[256];
        for (int i = 0; i < 15; ++i)
            regs[i] = 0x0101010101010101ull * (uint64_t)(i + 3);
        regs[5] = (uint64_t)camera; /* rdi */
        regs[16] = 0x202;
        for (int i = 0; i < 256; ++i)
            xmm[i] = (uint8_t)(i * 5 + 1);
        memcpy(want, regs, sizeof regs);
        memcpy(xmm_want, xmm, sizeof xmm);
        /* The update's own code leaves rax, rdx, r12-r15 and the flags changed;
         * everything else must come back as it went in. */
        call_with_registers(fh2_follow_update, regs, xmm);
        unsigned bad = 0;
        const int kept_by_update[17] = {1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0};
        for (int i = 0; i < 16; ++i)
            if (!kept_by_update[i] && regs[i] != want[i]) bad |= 1u << i;
        if (memcmp(xmm, xmm_want, sizeof xmm) != 0) bad |= 1u << 17;
        if (bad)
            printf("%u ms: registers changed around the update: %#x\n", (unsigned)(t / 1000), bad);
        const int seen[4] = {micro(dir[0]), micro(dir[1]), micro(dir[2]), micro(*field(0x9e60))};
        if (memcmp(seen, last, sizeof seen) != 0) {
            printf("%u ms: camera %d %d %d arc %d\n", (unsigned)(t / 1000), seen[0], seen[1],
                   seen[2], seen[3]);
            memcpy(last, seen, sizeof seen);
        }
        if (t < restore) {
            dir[0] = 0.0f, dir[1] = 0.0f, dir[2] = -1.0f;
        }
        sceKernelUsleep(16000);
    }
    printf("mouse camera guest: done\n");
    exit(0);
}
