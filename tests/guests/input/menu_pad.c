/* A game's loop for the menu tests: two display buffers flipped at the
 * vblank rate, each flip awaited, and the pad read once a frame with every
 * change of its state printed; runs for the seconds given as its argument
 * (30 by default). */
#include "../videoout/videoout.h"
#include "pad.h"

/* Fills two 1280x720 buffers with different greys, registers both with the video output port and
   shows them in turn, one flip per pass. Each pass submits a flip, waits on the event queue and
   only then reads the pad, so the flip events pace the reads. Comparing and printing are left to
   pad_print_change, which also stores the state for the next comparison. */
ZARN_PROCESS_PARAM(0x05508001);

#define W 1280
#define H 720

static void* buffer(uint32_t colour) {
    int64_t offset = 0;
    void* address = 0;
    if (sceKernelAllocateDirectMemory(0, (int64_t)sceKernelGetDirectMemorySize(), W * H * 4,
                                      0x10000, 0, &offset) != 0 ||
        sceKernelMapDirectMemory(&address, W * H * 4, 3, 0, offset, 0x10000) != 0) {
        printf("menu pad: no memory for a display buffer\n");
        exit(1);
    }
    uint32_t* pixels = address;
    for (uint32_t i = 0; i < W * H; ++i)
        pixels[i] = colour;
    return address;
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)exit_cb;
    unsigned seconds = 0;
    for (const char* p = args->argc > 1 ? args->argv[1] : ""; *p >= '0' && *p <= '9'; ++p)
        seconds = seconds * 10 + (unsigned)(*p - '0');
    /* A missing or non-numeric argument leaves seconds at 0 and so gets the default. The cast
       comes before the multiplication because 5000 s is already 5,000,000,000 us, too much for 32
       bits. */
    const uint64_t end = (uint64_t)(seconds ? seconds : 30) * 1000000u;
    const int handle = sceVideoOutOpen(255, 0, 0, 0);
    void* buffers[2] = {buffer(0xFF202020u), buffer(0xFF303030u)};
    struct vo_buffer_attribute a;
    sceVideoOutSetBufferAttribute(&a, VO_FORMAT_A8R8G8B8_SRGB, 1, 0, W, H, W);
    int64_t eq = 0;
    sceKernelCreateEqueue(&eq, "flips");
    if (handle != 1 || sceVideoOutRegisterBuffers(handle, 0, buffers, 2, &a) != 0 ||
        sceVideoOutAddFlipEvent(eq, handle, 0) != 0) {
        printf("menu pad: the display port did not open\n");
        exit(1);
    }
    scePadInit();
    const int pad = scePadOpen(1, 0, 0, 0);
    struct pad_data last, now;
    /* An all-0xFF state differs from an ordinary reading, so the first successful read is printed
       even when nothing is pressed. */
    memset(&last, 0xFF, sizeof last);
    const uint64_t start = sceKernelGetProcessTime();
    printf("menu pad: ready\n");
    for (int i = 0; sceKernelGetProcessTime() - start < end; ++i) {
        struct zarn_kevent ev;
        int count = 0;
        /* The bounded wait keeps a flip event that never comes from hanging the loop past its end
           time. */
        const unsigned timeout = 1000000;
        sceVideoOutSubmitFlip(handle, i % 2, 1, i);
        sceKernelWaitEqueue(eq, &ev, 1, &count, &timeout);
        if (scePadReadState(pad, &now) == 0)
            pad_print_change((sceKernelGetProcessTime() - start) / 1000, &now, &last);
    }
    printf("menu pad: done\n");
    sceVideoOutClose(handle);
    exit(0);
}
