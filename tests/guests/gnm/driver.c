/* The graphics driver from a guest: an end-of-pipe event raised on the
 * guest's event queue with its label written, a frame parked in a memory
 * wait holding the next submission back until another thread releases it,
 * and submissions refused before they reach the GPU. */
#include "gnm_guest.h"

ZARN_PROCESS_PARAM(0x04508101);

static uint32_t* next_dcb;
static uint32_t* next_end;
static volatile int next_result = -1;

static uint64_t submit_next(uint64_t arg) {
    (void)arg;
    next_result = gnm_submit(next_dcb, next_end);
    return 0;
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)args;
    (void)exit_cb;
    gnm_start();
    uint32_t* mem = gnm_alloc(0x10000);
    volatile uint32_t* label = mem;
    uint32_t* dcb = mem + 0x400;

    int64_t eq = 0;
    sceKernelCreateEqueue(&eq, "gnm");
    printf("add event: 0x%x\n", (unsigned)sceGnmAddEqEvent(eq, 64, (void*)0x55));
    printf("add event again: 0x%x\n", (unsigned)sceGnmAddEqEvent(eq, 64, (void*)0x55));
    uint32_t* end = gnm_eop(dcb, &label[0], 0x1234);
    printf("submit eop: 0x%x\n", (unsigned)gnm_submit(dcb, end));
    struct zarn_kevent ev[2];
    int count = 0;
    const unsigned timeout = 5000000;
    int r = sceKernelWaitEqueue(eq, ev, 2, &count, &timeout);
    printf("eop event: 0x%x count %d ident %llu filter %d type %llu udata 0x%llx label 0x%x\n",
           (unsigned)r, count, (unsigned long long)ev[0].ident, ev[0].filter,
           (unsigned long long)sceGnmGetEqEventType(&ev[0]), (unsigned long long)ev[0].udata,
           label[0]);
    printf("delete event: 0x%x\n", (unsigned)sceGnmDeleteEqEvent(eq, 64));
    printf("submit done: 0x%x\n", (unsigned)sceGnmSubmitDone());

    /* The frame waits for label 1; the next frame writes label 2. */
    uint32_t* parked = mem + 0x800;
    end = gnm_wait_equal(parked, &label[1], 1);
    printf("submit parked: 0x%x\n", (unsigned)gnm_submit(parked, end));
    printf("submit done: 0x%x\n", (unsigned)sceGnmSubmitDone());
    printf("submits allowed: %d\n", sceGnmAreSubmitsAllowed());
    next_dcb = mem + 0xC00;
    next_end = gnm_write_data(next_dcb, &label[2], 0x77);
    ScePthread thread;
    scePthreadCreate(&thread, 0, submit_next, 0, "next frame");
    usleep(100000);
    printf("100 ms later: allowed %d, next submitted %d, label 0x%x\n", sceGnmAreSubmitsAllowed(),
           next_result == 0, label[2]);
    label[1] = 1;
    scePthreadJoin(thread, 0);
    const int written = gnm_await(&label[2], 0x77);
    printf("released: next submitted %d, label written %d\n", next_result == 0, written);
    for (int i = 0; i < 5000 && !sceGnmAreSubmitsAllowed(); ++i)
        usleep(1000);
    printf("submits allowed: %d\n", sceGnmAreSubmitsAllowed());

    /* Refused before they reach the GPU. */
    uint32_t* dcbs[1] = {dcb};
    uint32_t empty[1] = {0};
    uint32_t* unmapped[1] = {(uint32_t*)(uintptr_t)0x2000000000ull};
    uint32_t sixteen[1] = {16};
    printf("no arrays: 0x%x\n", (unsigned)sceGnmSubmitCommandBuffers(1, 0, 0, 0, 0));
    printf("empty buffer: 0x%x\n", (unsigned)sceGnmSubmitCommandBuffers(1, dcbs, empty, 0, 0));
    printf("unmapped buffer: 0x%x\n",
           (unsigned)sceGnmSubmitCommandBuffers(1, unmapped, sixteen, 0, 0));
    exit(0);
}
