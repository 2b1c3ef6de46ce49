/* Flips one black 1280x720 display buffer at the vblank rate for the seconds
 * given as its argument (10 by default), each flip awaited on its flip
 * event, so that the overlay is drawn over a steady game picture. */
#include "zarn_guest.h"

/* Sets up one display buffer in direct memory, then submits flips of it until the requested time
   has passed. The flip event queue paces the loop: each accepted flip is followed by a wait for
   its event. Any failure in setup ends the program with exit code 1 before the first flip. */
ZARN_PROCESS_PARAM(0x05050001);

#define W 1280
#define H 720

/* The library fills this struct through a pointer, so its layout must stay as it is: eight 32-bit
   fields, then a 64-bit one at offset 32. */
struct attribute {
    uint32_t pixel_format, tiling_mode, aspect_ratio, width, height, pitch_in_pixel, option;
    uint32_t reserved0;
    uint64_t reserved1;
};

void sceVideoOutSetBufferAttribute(struct attribute* attribute, uint32_t format, uint32_t tiling,
                                   uint32_t aspect, uint32_t width, uint32_t height,
                                   uint32_t pitch);
int sceVideoOutRegisterBuffers(int handle, int start, void* const* addresses, int count,
                               const struct attribute* attribute);
int sceVideoOutSubmitFlip(int handle, int index, int mode, int64_t arg);
int sceVideoOutAddFlipEvent(int64_t eq, int handle, void* udata);

/* Reads leading digits only: "15s" gives 15, while null, "abc" and "0" give 10. */
static unsigned seconds_of(const char* text) {
    unsigned n = 0;
    while (text && *text >= '0' && *text <= '9')
        n = n * 10 + (unsigned)(*text++ - '0');
    return n ? n : 10;
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)exit_cb;
    /* Widened before the multiplication, since 5000 seconds is already 5000000000 microseconds,
       more than 32 bits hold. */
    const uint64_t end = (uint64_t)seconds_of(args->argc > 1 ? args->argv[1] : 0) * 1000000u;
    int64_t offset = 0;
    void* address = 0;
    int64_t eq = 0;
    struct attribute a;
    const int handle = sceVideoOutOpen(255, 0, 0, 0);
    sceVideoOutSetBufferAttribute(&a, 0x80000000u, 1, 0, W, H, W);
    sceKernelCreateEqueue(&eq, "flips");
    /* The order matters: each step uses what the one before it produced, and || stops at the first
       failure. */
    if (handle != 1 ||
        sceKernelAllocateDirectMemory(0, (int64_t)sceKernelGetDirectMemorySize(), W * H * 4,
                                      0x10000, 0, &offset) != 0 ||
        sceKernelMapDirectMemory(&address, W * H * 4, 3, 0, offset, 0x10000) != 0 ||
        sceVideoOutRegisterBuffers(handle, 0, &address, 1, &a) != 0 ||
        sceVideoOutAddFlipEvent(eq, handle, 0) != 0) {
        printf("menu guest: no display\n");
        exit(1);
    }
    memset(address, 0, W * H * 4);
    printf("menu guest: flipping\n");
    const uint64_t start = sceKernelGetProcessTime();
    for (int64_t i = 0; sceKernelGetProcessTime() - start < end; ++i) {
        struct zarn_kevent ev;
        int count = 0;
        /* One second in microseconds, so a missing event delays the loop but cannot hang it. */
        const unsigned timeout = 1000000;
        if (sceVideoOutSubmitFlip(handle, 0, 1, i) == 0)
            sceKernelWaitEqueue(eq, &ev, 1, &count, &timeout);
    }
    printf("menu guest: done\n");
    exit(0);
}
