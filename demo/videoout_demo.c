/* The video-out demo: two display buffers with a checker pattern each,
 * flipped in turn at the vblank rate (60 Hz) for 5.5 seconds, every flip
 * awaited on its flip event. */
#include "zarn_guest.h"

ZARN_PROCESS_PARAM(0x05050001);

#define W 1280
#define H 720
#define FLIPS 330

struct attribute {
    uint32_t pixel_format, tiling_mode, aspect_ratio, width, height, pitch_in_pixel, option;
    uint32_t reserved0;
    uint64_t reserved1;
};

int sceVideoOutClose(int handle);
void sceVideoOutSetBufferAttribute(struct attribute* attribute, uint32_t format, uint32_t tiling,
                                   uint32_t aspect, uint32_t width, uint32_t height,
                                   uint32_t pitch);
int sceVideoOutRegisterBuffers(int handle, int start, void* const* addresses, int count,
                               const struct attribute* attribute);
int sceVideoOutSubmitFlip(int handle, int index, int mode, int64_t arg);
int sceVideoOutAddFlipEvent(int64_t eq, int handle, void* udata);
int sceVideoOutGetEventData(const struct zarn_kevent* ev, int64_t* data);

/* Allocation yields an offset into direct memory and mapping turns it into an address, so the
   order is fixed. Each buffer takes 1280 * 720 * 4 = 3686400 bytes, aligned to 64 KiB. Failure
   ends the program, so callers never see a null address. */
static void* buffer(uint32_t phase) {
    int64_t offset = 0;
    void* address = 0;
    if (sceKernelAllocateDirectMemory(0, (int64_t)sceKernelGetDirectMemorySize(), W * H * 4,
                                      0x10000, 0, &offset) != 0 ||
        sceKernelMapDirectMemory(&address, W * H * 4, 3, 0, offset, 0x10000) != 0) {
        printf("videoout demo: no memory for a display buffer\n");
        exit(1);
    }
    uint32_t* pixels = address;
    /* Squares are 80 pixels wide. At x = 80, y = 0 the sum is 1 with phase 0 and 2 with phase 1,
       so the two buffers have opposite colours and each flip is visible. */
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x)
            pixels[y * W + x] = ((x / 80 + y / 80 + phase) & 1) ? 0xFFF08020u : 0xFF2050C0u;
    return address;
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)args;
    (void)exit_cb;
    int handle = sceVideoOutOpen(255, 0, 0, 0);
    void* buffers[2] = {buffer(0), buffer(1)};
    struct attribute a;
    /* The last argument, the pitch, equals the width because the pattern is written with rows W
       pixels apart. */
    sceVideoOutSetBufferAttribute(&a, 0x80000000u, 1, 0, W, H, W);
    int64_t eq = 0;
    sceKernelCreateEqueue(&eq, "flips");
    /* The open result is checked only here, after the buffers are filled; the demo accepts no
       handle but 1. */
    if (handle != 1 || sceVideoOutRegisterBuffers(handle, 0, buffers, 2, &a) != 0 ||
        sceVideoOutAddFlipEvent(eq, handle, 0) != 0) {
        printf("videoout demo: the display port did not open\n");
        exit(1);
    }
    printf("videoout demo: two patterned 1280x720 buffers, flipping at the vblank rate\n");
    int shown = 0;
    for (int i = 0; i < FLIPS; ++i) {
        struct zarn_kevent ev;
        int count = 0;
        /* A flip shows within a few vblanks; a loaded machine may take
         * seconds. */
        const unsigned timeout = 30000000;
        int64_t data = -1;
        /* The loop index travels as the flip argument and must come back in the event, so a stale
           event is not counted. Waiting before the next submit keeps one flip in flight as long as
           the waits succeed. A failed step only lowers the count; the loop goes on and the exit
           code stays 0. */
        if (sceVideoOutSubmitFlip(handle, i % 2, 1, i) == 0 &&
            sceKernelWaitEqueue(eq, &ev, 1, &count, &timeout) == 0 &&
            sceVideoOutGetEventData(&ev, &data) == 0 && data == i)
            ++shown;
    }
    printf("videoout demo: %d of %d flips shown\n", shown, FLIPS);
    sceVideoOutClose(handle);
    exit(0);
}
