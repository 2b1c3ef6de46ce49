/* Flips through the graphics driver: the flip marker of each of the four
 * variants rewritten word for word, the flips shown in order with their
 * buffer labels going to 1 and back to 0, the variant's own label or
 * end-of-pipe event; refused flip requests; a wait on a flip holding later
 * work until the buffer leaves the screen; and an exit while the processor
 * waits on a label. */
#include "gnm_guest.h"
#include "../videoout/videoout.h"

ZARN_PROCESS_PARAM(0x04508101);

#define W 256
#define H 144

int sceGnmSubmitAndFlipCommandBuffers(uint32_t count, uint32_t* const* dcb,
                                      const uint32_t* dcb_sizes, uint32_t* const* ccb,
                                      const uint32_t* ccb_sizes, uint32_t handle, uint32_t index,
                                      uint32_t mode, int64_t arg);
int sceGnmRequestFlipAndSubmitDone(uint32_t* cmdbuf, uint32_t size, uint32_t handle, uint32_t index,
                                   uint32_t mode, int64_t arg);
int sceGnmInsertWaitFlipDone(uint32_t* cmdbuf, uint32_t size, int handle, uint32_t index);

static const uint32_t variants[4] = {0x68750777, 0x68750778, 0x68750780, 0x68750781};
static const char* const names[4] = {"PrepareFlip", "PrepareFlipLabel", "PrepareFlipInterrupt",
                                     "PrepareFlipInterruptLabel"};

static int handle;
static int64_t vo_eq, gnm_eq;
static uint64_t labels;
static uint32_t* mem;

static void* map_buffer(size_t size) {
    int64_t offset = 0;
    void* address = 0;
    if (sceKernelAllocateDirectMemory(0, (int64_t)sceKernelGetDirectMemorySize(), size, 0x10000, 0,
                                      &offset) != 0 ||
        sceKernelMapDirectMemory(&address, size, 3, 0, offset, 0x10000) != 0) {
        printf("no memory for a display buffer\n");
        exit(1);
    }
    return address;
}

static int wait_event(int64_t eq, struct zarn_kevent* ev, unsigned timeout) {
    int count = 0;
    sceKernelWaitEqueue(eq, ev, 1, &count, &timeout);
    return count;
}

static uint64_t label_of(int buffer) {
    return __atomic_load_n((uint64_t*)(uintptr_t)(labels + 8 * (uint64_t)buffer), __ATOMIC_ACQUIRE);
}

/* The marker as a game's library leaves it: the variant, a label, a value,
 * an event type and a cache action with bits above the six used, and a
 * payload the rewrite must keep. */
static void marker(uint32_t* m, uint32_t variant, volatile uint32_t* own) {
    uint64_t a = (uint64_t)(uintptr_t)own;
    m[0] = 0xC03E1000;
    m[1] = variant;
    m[2] = (uint32_t)a;
    m[3] = (uint32_t)(a >> 32);
    m[4] = 0x5A5A0000 | (variant & 0xFF);
    m[5] = 0xFFFFFF0A;
    m[6] = 0xFFFFFF12;
    for (int i = 7; i < 64; ++i)
        m[i] = 0xD0000000 | (uint32_t)i;
}

static void print_word(uint32_t w, uint64_t buffer_label, uint64_t own) {
    if (w == (uint32_t)buffer_label)
        printf(" label.lo");
    else if (w == (uint32_t)(buffer_label >> 32))
        printf(" label.hi");
    else if (w == (uint32_t)own)
        printf(" own.lo");
    else if (w == (uint32_t)(own >> 32))
        printf(" own.hi");
    else
        printf(" %08x", w);
}

/* Words 0 to 6, then the words after the no-op, and whether the no-op's
 * payload after the tag is what the guest left. */
static void print_marker(const uint32_t* m, int buffer, volatile uint32_t* own) {
    const uint64_t buffer_label = labels + 8 * (uint64_t)buffer;
    const uint64_t own_address = (uint64_t)(uintptr_t)own;
    const uint32_t nop_end = 6 + ((m[5] >> 16) & 0x3FFF) + 1;
    for (int i = 0; i < 7; ++i)
        print_word(m[i], buffer_label, own_address);
    printf(" |");
    for (uint32_t i = nop_end; i < 64; ++i)
        print_word(m[i], buffer_label, own_address);
    /* The first payload word is the flip's tag, the rest the guest's. */
    int kept = 1;
    for (uint32_t i = 8; i < nop_end && i < 64; ++i)
        kept &= m[i] == (0xD0000000 | i);
    printf(" | tag %s, payload kept %d\n", m[7] != 0 && m[7] != 0xD0000007 ? "set" : "missing",
           kept);
}

static void flip_variants(void) {
    uint32_t* dcb = mem + 0x400;
    uint32_t* const dcbs[1] = {dcb};
    const uint32_t sizes[1] = {(64 + 5) * 4};
    for (int i = 0; i < 4; ++i) {
        volatile uint32_t* own = &mem[32 + i];
        const int buffer = i % 2;
        uint32_t* m = gnm_write_data(dcb, &mem[40], (uint32_t)i);
        marker(m, variants[i], own);
        const int r = sceGnmSubmitAndFlipCommandBuffers(1, dcbs, sizes, 0, 0, (uint32_t)handle,
                                                        (uint32_t)buffer, 1, 200 + i);
        sceGnmSubmitDone();
        struct zarn_kevent ev;
        int64_t arg = -1;
        if (wait_event(vo_eq, &ev, 2000000) == 1) sceVideoOutGetEventData(&ev, &arg);
        const int eop = wait_event(gnm_eq, &ev, (i >= 2) ? 2000000 : 50000);
        printf("%s: 0x%x, flip arg %lld, label of buffer %d: %llu, of buffer %d: %llu, own label "
               "0x%x, end-of-pipe events %d\n",
               names[i], (unsigned)r, (long long)arg, buffer, (unsigned long long)label_of(buffer),
               1 - buffer, (unsigned long long)label_of(1 - buffer), *own, eop);
        print_marker(m, buffer, own);
    }
}

static void refusals(void) {
    uint32_t* dcb = mem + 0x800;
    uint32_t* const dcbs[1] = {dcb};
    const uint32_t sizes[1] = {64 * 4};
    marker(dcb, variants[0], &mem[36]);
    printf("count 0: 0x%x\n", (unsigned)sceGnmSubmitAndFlipCommandBuffers(
                                  0, dcbs, sizes, 0, 0, (uint32_t)handle, 0, 1, 0));
    printf("buffer 16: 0x%x\n", (unsigned)sceGnmSubmitAndFlipCommandBuffers(
                                    1, dcbs, sizes, 0, 0, (uint32_t)handle, 16, 1, 0));
    printf("bad handle: 0x%x\n",
           (unsigned)sceGnmSubmitAndFlipCommandBuffers(1, dcbs, sizes, 0, 0, 9, 0, 1, 0));
    printf("marker kept: %d\n", dcb[0] == 0xC03E1000 && dcb[1] == variants[0]);
    printf("request, 255 bytes: 0x%x\n",
           (unsigned)sceGnmRequestFlipAndSubmitDone(dcb, 255, (uint32_t)handle, 0, 1, 0));
    printf("wait flip done, 6 and 8 dwords: 0x%x 0x%x, buffer 16: 0x%x\n",
           (unsigned)sceGnmInsertWaitFlipDone(dcb, 6, handle, 0),
           (unsigned)sceGnmInsertWaitFlipDone(dcb, 8, handle, 0),
           (unsigned)sceGnmInsertWaitFlipDone(dcb, 7, handle, 16));
}

/* Buffer 0 on screen; later work waits for it to leave, which the next flip
 * queued releases it for. */
static void wait_flip_done(void) {
    uint32_t* request = mem + 0xC00;
    struct zarn_kevent ev;
    int64_t arg = -1;
    const int r = sceGnmRequestFlipAndSubmitDone(request, 256, (uint32_t)handle, 0, 1, 300);
    if (wait_event(vo_eq, &ev, 2000000) == 1) sceVideoOutGetEventData(&ev, &arg);
    printf("request flip of buffer 0: 0x%x, flip arg %lld, label %llu\n", (unsigned)r,
           (long long)arg, (unsigned long long)label_of(0));

    uint32_t* dcb = mem + 0x1000;
    volatile uint32_t* marker_word = &mem[44];
    const int w = sceGnmInsertWaitFlipDone(dcb, 7, handle, 0);
    uint32_t* end = gnm_write_data(dcb + 7, marker_word, 1);
    printf("wait flip done: 0x%x, submit: 0x%x\n", (unsigned)w, (unsigned)gnm_submit(dcb, end));
    usleep(100000);
    printf("held while buffer 0 is shown: %u\n", *marker_word);
    printf("flip of buffer 1: 0x%x\n", (unsigned)sceVideoOutSubmitFlip(handle, 1, 1, 301));
    const int released = gnm_await(marker_word, 1);
    arg = -1;
    if (wait_event(vo_eq, &ev, 2000000) == 1) sceVideoOutGetEventData(&ev, &arg);
    printf("released: %d, flip arg %lld\n", released, (long long)arg);
}

/* The processor waits on the label of the buffer shown last, which nothing
 * releases, when the guest exits. */
static void exit_while_waiting(void) {
    uint32_t* request = mem + 0x1400;
    struct zarn_kevent ev;
    sceGnmRequestFlipAndSubmitDone(request, 256, (uint32_t)handle, 0, 1, 302);
    wait_event(vo_eq, &ev, 2000000);
    uint32_t* dcb = mem + 0x1800;
    sceGnmInsertWaitFlipDone(dcb, 7, handle, 0);
    printf("waiting on buffer 0 at exit: 0x%x\n", (unsigned)gnm_submit(dcb, dcb + 7));
    usleep(50000);
    exit(0);
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)args;
    (void)exit_cb;
    gnm_start();
    mem = gnm_alloc(0x10000);
    handle = sceVideoOutOpen(255, 0, 0, 0);
    sceKernelCreateEqueue(&vo_eq, "flips");
    sceKernelCreateEqueue(&gnm_eq, "gpu");
    sceVideoOutAddFlipEvent(vo_eq, handle, 0);
    sceGnmAddEqEvent(gnm_eq, 64, 0);
    void* buffers[2] = {map_buffer(W * H * 4), map_buffer(W * H * 4)};
    struct vo_buffer_attribute a;
    sceVideoOutSetBufferAttribute(&a, VO_FORMAT_A8R8G8B8_SRGB, 1, 0, W, H, W);
    printf("register: %d\n", sceVideoOutRegisterBuffers(handle, 0, buffers, 2, &a));
    uintptr_t base = 0;
    printf("labels: %d\n", sceVideoOutGetBufferLabelAddress(handle, &base));
    labels = base;

    flip_variants();
    refusals();
    wait_flip_done();
    exit_while_waiting();
}
