/* gnm_guest.h: the graphics driver's functions the gnm guests call, GPU
 * memory for their command buffers, and PM4 packet writers. */
#ifndef GNM_GUEST_H
#define GNM_GUEST_H

#include "zarn_guest.h"

int sceGnmSubmitCommandBuffers(uint32_t count, uint32_t* const* dcb, const uint32_t* dcb_sizes,
                               uint32_t* const* ccb, const uint32_t* ccb_sizes);
int sceGnmSubmitDone(void);
int sceGnmAreSubmitsAllowed(void);
int sceGnmAddEqEvent(int64_t eq, uint64_t id, void* udata);
int sceGnmDeleteEqEvent(int64_t eq, uint64_t id);
uint64_t sceGnmGetEqEventType(const struct zarn_kevent* ev);
int sceGnmMapComputeQueue(uint32_t pipe, uint32_t queue, uint64_t ring_base, uint32_t ring_dwords,
                          uint32_t* read_pointer);
int sceGnmUnmapComputeQueue(uint32_t vqid);
void sceGnmDingDong(uint32_t vqid, uint32_t next_offset_dw);
int sceVideoOutWaitVblank(int handle);

/* Returns once video out's present thread ticks, so that the line it says
 * on starting comes before the guest's own output. */
static inline void gnm_start(void) {
    if (sceVideoOutWaitVblank(1) != 0) {
        printf("gnm_start: no vblank\n");
        exit(1);
    }
}

/* Direct memory mapped for the CPU and the GPU to read and write, 64 KiB
 * aligned; `who` names the guest in the failure line. Never given back. */
static inline void* gnm_map_direct(size_t size, const char* who) {
    int64_t offset = 0;
    void* address = 0;
    if (sceKernelAllocateDirectMemory(0, (int64_t)sceKernelGetDirectMemorySize(), size, 0x10000, 0,
                                      &offset) != 0 ||
        sceKernelMapDirectMemory(&address, size, 0x33, 0, offset, 0x10000) != 0) {
        printf("%s: no direct memory\n", who);
        exit(1);
    }
    return address;
}

/* A shader program at `at` with the length word of its 0xBEEB03FF header
 * set, padded to the information block the length places, then the
 * "OrbShdr" block with its hash. */
static inline void gnm_put_shader(uint8_t* at, const uint8_t* code, uint32_t bytes, uint64_t hash) {
    uint32_t* words = (uint32_t*)at;
    const uint32_t code_dwords = bytes / 4;
    const uint32_t imm = (code_dwords - 1) / 2;
    memcpy(words, code, bytes);
    words[1] = imm;
    for (uint32_t i = code_dwords; i < imm * 2 + 2; ++i)
        words[i] = 0;
    uint8_t* block = (uint8_t*)(words + imm * 2 + 2);
    const char signature[8] = {'O', 'r', 'b', 'S', 'h', 'd', 'r', 7};
    memcpy(block, signature, 8);
    const uint32_t length = code_dwords << 10;
    memcpy(block + 8, &length, 4);
    memset(block + 12, 0, 4);
    memcpy(block + 16, &hash, 8);
}

/* Command processor memory: flexible memory the CPU and the GPU may read and
 * write. Never given back. */
static inline uint32_t* gnm_alloc(size_t bytes) {
    void* p = 0;
    if (sceKernelMapFlexibleMemory(&p, (bytes + 0x3FFF) & ~(size_t)0x3FFF, 0x33, 0) != 0) {
        printf("gnm_alloc: no memory\n");
        exit(1);
    }
    return (uint32_t*)p;
}

static inline uint32_t gnm_type3(uint32_t opcode, uint32_t count) {
    return 0xC0000000u | (count << 16) | (opcode << 8);
}

/* Each writer returns the dword after its packet. */
static inline uint32_t* gnm_write_data(uint32_t* p, volatile uint32_t* dst, uint32_t value) {
    uint64_t a = (uint64_t)(uintptr_t)dst;
    p[0] = gnm_type3(0x37, 3);
    p[1] = 5u << 8;
    p[2] = (uint32_t)a;
    p[3] = (uint32_t)(a >> 32);
    p[4] = value;
    return p + 5;
}

/* Waits until the word equals reference. */
static inline uint32_t* gnm_wait_equal(uint32_t* p, volatile uint32_t* word, uint32_t reference) {
    uint64_t a = (uint64_t)(uintptr_t)word;
    p[0] = gnm_type3(0x3C, 5);
    p[1] = 0x13;
    p[2] = (uint32_t)a;
    p[3] = (uint32_t)(a >> 32);
    p[4] = reference;
    p[5] = 0xFFFFFFFFu;
    p[6] = 10;
    return p + 7;
}

/* An end-of-pipe event writing the 32-bit value, with interrupt select 2. */
static inline uint32_t* gnm_eop(uint32_t* p, volatile uint32_t* label, uint32_t value) {
    uint64_t a = (uint64_t)(uintptr_t)label;
    p[0] = gnm_type3(0x47, 4);
    p[1] = 0x504;
    p[2] = (uint32_t)a;
    p[3] = ((uint32_t)(a >> 32) & 0xFFFF) | (2u << 24) | (1u << 29);
    p[4] = value;
    p[5] = 0;
    return p + 6;
}

/* A compute release writing the 32-bit value and raising the queue's
 * interrupt. */
static inline uint32_t* gnm_release_mem(uint32_t* p, volatile uint32_t* label, uint32_t value) {
    uint64_t a = (uint64_t)(uintptr_t)label;
    p[0] = gnm_type3(0x49, 5);
    p[1] = 0x504;
    p[2] = (2u << 24) | (1u << 29);
    p[3] = (uint32_t)a;
    p[4] = (uint32_t)(a >> 32);
    p[5] = value;
    p[6] = 0;
    return p + 7;
}

static inline int gnm_submit(uint32_t* dcb, uint32_t* end) {
    uint32_t* dcbs[1] = {dcb};
    uint32_t sizes[1] = {(uint32_t)((end - dcb) * 4)};
    return sceGnmSubmitCommandBuffers(1, dcbs, sizes, 0, 0);
}

/* Polls the word until it holds the value, or gives up after a generous
 * minute or more: a loaded machine may take seconds per frame, and only
 * work that never ends should fail here. */
static inline int gnm_await(volatile uint32_t* word, uint32_t value) {
    for (int i = 0; i < 60000 && *word != value; ++i)
        usleep(1000);
    return *word == value;
}

#endif
