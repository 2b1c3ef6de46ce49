/* Compute queues from a guest: the mapping checks, ids given back and
 * reused, doorbells on a 1024-dword ring running exactly the packets between
 * the last offset and the new one, refused doorbells, and a release raising
 * the queue's interrupt on the guest's event queue. */
#include "gnm_guest.h"

ZARN_PROCESS_PARAM(0x04508101);

/* Offsets of the one-dword writes in the ring; the rest is filler. */
static const uint32_t writes[5] = {0, 100, 995, 1000, 50};
static volatile uint32_t* slots;
static volatile uint32_t* read_pointer;

static void fill_ring(uint32_t* ring) {
    for (int i = 0; i < 1024; ++i)
        ring[i] = 0x80000000u;
    for (int i = 0; i < 5; ++i)
        gnm_write_data(ring + writes[i], &slots[i], 1);
}

/* Rings the doorbell, waits for the read index, prints the writes that ran. */
static void ring(uint32_t vqid, uint32_t offset) {
    sceGnmDingDong(vqid, offset);
    const int reached = gnm_await(read_pointer, offset % 1024);
    usleep(20000);
    printf("doorbell %u: read index %u%s, ran", offset, *read_pointer, reached ? "" : " (late)");
    for (int i = 0; i < 5; ++i) {
        if (slots[i]) printf(" %u", writes[i]);
        slots[i] = 0;
    }
    printf("\n");
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)args;
    (void)exit_cb;
    gnm_start();
    uint32_t* mem = gnm_alloc(0x20000);
    slots = mem;
    read_pointer = mem + 16;
    uint32_t* rp = (uint32_t*)read_pointer;
    uint64_t base = (uint64_t)(uintptr_t)(mem + 0x1000);

    printf("pipe 7: 0x%x\n", (unsigned)sceGnmMapComputeQueue(7, 0, base, 1024, rp));
    printf("queue 8: 0x%x\n", (unsigned)sceGnmMapComputeQueue(0, 8, base, 1024, rp));
    printf("base 0x80: 0x%x\n", (unsigned)sceGnmMapComputeQueue(0, 0, base + 0x80, 1024, rp));
    printf("ring 0: 0x%x\n", (unsigned)sceGnmMapComputeQueue(0, 0, base, 0, rp));
    printf("ring 24: 0x%x\n", (unsigned)sceGnmMapComputeQueue(0, 0, base, 24, rp));
    printf("read pointer +2: 0x%x\n",
           (unsigned)sceGnmMapComputeQueue(0, 0, base, 1024, (uint32_t*)((char*)rp + 2)));
    printf("read pointer unmapped: 0x%x\n",
           (unsigned)sceGnmMapComputeQueue(0, 0, base, 1024, (uint32_t*)(uintptr_t)0x10000));
    int vqid = sceGnmMapComputeQueue(0, 0, base, 1024, rp);
    printf("mapped: %d, unmapped: 0x%x\n", vqid, (unsigned)sceGnmUnmapComputeQueue(vqid));
    vqid = sceGnmMapComputeQueue(3, 0, base, 1024, rp);
    printf("mapped again: %d\n", vqid);

    fill_ring(mem + 0x1000);
    ring(vqid, 100);
    ring(vqid, 100);
    ring(vqid, 1000);
    ring(vqid, 50);
    /* Refused: a free id, one past the queues, an offset past the ring. */
    sceGnmDingDong(9, 60);
    sceGnmDingDong(57, 60);
    sceGnmDingDong(vqid, 1025);
    usleep(20000);
    printf("refused doorbells: read index %u\n", *read_pointer);

    int second = sceGnmMapComputeQueue(1, 1, (uint64_t)(uintptr_t)(mem + 0x1800), 1024, rp);
    fill_ring(mem + 0x1800);
    printf("second queue: %d\n", second);
    ring(second, 1000);
    ring(second, 0);

    /* A release on the queue of pipe 3 raises interrupt 3. */
    int64_t eq = 0;
    sceKernelCreateEqueue(&eq, "compute");
    printf("add event 3: 0x%x\n", (unsigned)sceGnmAddEqEvent(eq, 3, (void*)0x33));
    uint32_t* ring3 = mem + 0x2000;
    for (int i = 0; i < 1024; ++i)
        ring3[i] = 0x80000000u;
    gnm_release_mem(ring3, &slots[8], 0xBEEF);
    int third = sceGnmMapComputeQueue(3, 2, (uint64_t)(uintptr_t)ring3, 1024, rp);
    sceGnmDingDong(third, 7);
    struct zarn_kevent ev[2];
    int count = 0;
    const unsigned timeout = 5000000;
    int r = sceKernelWaitEqueue(eq, ev, 2, &count, &timeout);
    printf("release event: 0x%x count %d ident %llu filter %d type %llu udata 0x%llx label 0x%x\n",
           (unsigned)r, count, (unsigned long long)ev[0].ident, ev[0].filter,
           (unsigned long long)sceGnmGetEqEventType(&ev[0]), (unsigned long long)ev[0].udata,
           slots[8]);
    exit(0);
}
