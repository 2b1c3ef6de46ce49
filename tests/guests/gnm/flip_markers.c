/* Flip requests the guest gets wrong: a wait on a flip with a bad handle or
 * into unmapped memory; a flip whose marker the processor never reaches
 * (a no-op swallows it), followed by a real flip; and a made-up flip marker
 * reached after a real flip was queued. Each real flip is shown with its own
 * argument and the guest keeps running. */
#include "gnm_guest.h"
#include "../videoout/videoout.h"

ZARN_PROCESS_PARAM(0x04508101);

#define W 64
#define H 64

int sceGnmSubmitAndFlipCommandBuffers(uint32_t count, uint32_t* const* dcb,
                                      const uint32_t* dcb_sizes, uint32_t* const* ccb,
                                      const uint32_t* ccb_sizes, uint32_t handle, uint32_t index,
                                      uint32_t mode, int64_t arg);
int sceGnmInsertWaitFlipDone(uint32_t* cmdbuf, uint32_t size, int handle, uint32_t index);

static int handle;
static int64_t vo_eq;
static uint32_t* mem;

static void marker(uint32_t* m) {
    m[0] = 0xC03E1000;
    m[1] = 0x68750777;
    for (int i = 2; i < 64; ++i)
        m[i] = 0;
}

/* A flip of the buffer carried by a command buffer of `dwords` ending in
 * its marker; `swallow` makes the first packet a no-op over all of it. */
static int flip(uint32_t* dcb, uint32_t dwords, int swallow, uint32_t buffer, int64_t arg) {
    uint32_t* const dcbs[1] = {dcb};
    const uint32_t sizes[1] = {dwords * 4};
    if (dwords > 64) dcb[0] = gnm_type3(0x10, (swallow ? dwords : dwords - 64) - 2);
    marker(dcb + dwords - 64);
    return sceGnmSubmitAndFlipCommandBuffers(1, dcbs, sizes, 0, 0, (uint32_t)handle, buffer, 1,
                                             arg);
}

static int64_t next_flip_arg(void) {
    struct zarn_kevent ev;
    int count = 0;
    unsigned timeout = 5000000;
    int64_t arg = -1;
    sceKernelWaitEqueue(vo_eq, &ev, 1, &count, &timeout);
    if (count == 1) sceVideoOutGetEventData(&ev, &arg);
    return arg;
}

static void bad_waits(void) {
    uint32_t* dcb = mem + 0x100;
    printf("wait flip done, bad handle: 0x%x\n", (unsigned)sceGnmInsertWaitFlipDone(dcb, 7, 9, 0));
    printf("wait flip done, unmapped buffer: 0x%x\n",
           (unsigned)sceGnmInsertWaitFlipDone((uint32_t*)(uintptr_t)0x1000, 7, handle, 0));
    const int good = sceGnmInsertWaitFlipDone(dcb, 7, handle, 0);
    printf("wait flip done, good: 0x%x, header %08x\n", (unsigned)good, dcb[0]);
}

/* Buffer 0's flip is swallowed; buffer 1's flip follows. */
static void skipped_marker(void) {
    printf("swallowed flip of buffer 0: 0x%x\n", (unsigned)flip(mem + 0x400, 80, 1, 0, 8));
    printf("flip of buffer 1: 0x%x\n", (unsigned)flip(mem + 0x800, 80, 0, 1, 9));
    sceGnmSubmitDone();
    printf("shown: flip arg %lld\n", (long long)next_flip_arg());
}

/* The made-up marker waits on a gate until the real flip of buffer 0 is
 * queued behind it, then is reached first. */
static void forged_marker(void) {
    volatile uint32_t* gate = &mem[16];
    uint32_t* dcb = mem + 0xC00;
    uint32_t* p = gnm_wait_equal(dcb, gate, 1);
    p[0] = gnm_type3(0x10, 1);
    p[1] = 0x68750776;
    p[2] = 0;
    printf("made-up marker: 0x%x\n", (unsigned)gnm_submit(dcb, p + 3));
    printf("flip of buffer 0: 0x%x\n", (unsigned)flip(mem + 0x1000, 64, 0, 0, 7));
    *gate = 1;
    sceGnmSubmitDone();
    printf("shown: flip arg %lld\n", (long long)next_flip_arg());
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)args;
    (void)exit_cb;
    gnm_start();
    mem = gnm_alloc(0x10000);
    handle = sceVideoOutOpen(255, 0, 0, 0);
    sceKernelCreateEqueue(&vo_eq, "flips");
    sceVideoOutAddFlipEvent(vo_eq, handle, 0);
    void* buffers[2] = {gnm_map_direct(0x10000, "flip_markers"),
                        gnm_map_direct(0x10000, "flip_markers")};
    struct vo_buffer_attribute a;
    sceVideoOutSetBufferAttribute(&a, VO_FORMAT_A8R8G8B8_SRGB, 1, 0, W, H, W);
    printf("register: %d\n", sceVideoOutRegisterBuffers(handle, 0, buffers, 2, &a));

    bad_waits();
    skipped_marker();
    forged_marker();
    printf("flip of buffer 1: 0x%x\n", (unsigned)flip(mem + 0x1400, 64, 0, 1, 10));
    sceGnmSubmitDone();
    printf("shown: flip arg %lld\n", (long long)next_flip_arg());
    struct vo_flip_status status;
    sceVideoOutGetFlipStatus(handle, &status);
    printf("flips shown %llu, pending %d, end-of-pipe queued %d\n",
           (unsigned long long)status.count, status.flip_pending_num, status.gc_queue_num);
    exit(0);
}
