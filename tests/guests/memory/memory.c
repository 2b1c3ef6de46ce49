/* Direct and flexible memory as the guest sees it: allocation alignment,
 * aliasing views, reservations, protection and region queries, a batch that
 * stops at its first failure, and a partial release. */
#include "zarn_guest.h"

/* Runs one long sequence of memory calls and compares each result with an exact expected value.
   Later checks build on earlier ones: the allocations a and b, the views p1 and p2 and the
   reserved range stay in place and are queried, remapped or released further down. Inserting,
   removing or reordering a call can therefore shift the addresses and offsets that later checks
   expect. A failed check is printed and counted in failures but does not stop the run, and the
   count decides the exit code. */
ZARN_PROCESS_PARAM(0x05508001);

/* The low bits hold the errno value: 0x16 is 22 (EINVAL) and 0xD is 13 (EACCES). The constants do
   not fit in a signed int, so comparisons cast them to int. */
#define EINVAL_CODE 0x80020016
#define EACCES_CODE 0x8002000D
#define RW (ZARN_PROT_CPU_READ | ZARN_PROT_CPU_WRITE)
#define RW_GPU (RW | ZARN_PROT_GPU_READ | ZARN_PROT_GPU_WRITE)

static int failures;

/* Inside check_query the printed line number is the helper's, not the caller's. */
#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            printf("FAIL line %d: %s\n", __LINE__, #cond);                                         \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

static void check_query(const void* at, uint64_t start, uint64_t end, uint64_t offset, int prot,
                        int type, uint32_t flags, const char* name) {
    struct zarn_virtual_query_info info;
    /* The fill pattern makes a field that the query leaves unwritten fail its comparison,
       including those expected to be 0. */
    memset(&info, 0xAB, sizeof info);
    CHECK(sceKernelVirtualQuery(at, 0, &info, sizeof info) == 0);
    CHECK(info.start == start);
    CHECK(info.end == end);
    CHECK(info.offset == offset);
    CHECK(info.prot == prot);
    CHECK(info.memory_type == type);
    CHECK(info.flags == flags);
    CHECK(strcmp(info.name, name) == 0);
    CHECK(info.zero == 0);
    printf("query %p: [%p, %p) %s\n", at, (void*)info.start, (void*)info.end, info.name);
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)args;
    (void)exit_cb;
    size_t size = sceKernelGetDirectMemorySize();
    printf("direct memory size: 0x%lx\n", (unsigned long)size);

    /* Allocation: first fit from the window start, rounded to the alignment. */
    int64_t a = -1, b = -1, c = -1;
    CHECK(sceKernelAllocateDirectMemory(0, (int64_t)size, 0x4000, 0, 1, &a) == 0 && a == 0);
    /* The first free byte is 0x4000, which rounds up to 0x10000. This leaves a gap from 0x4000 to
       0x10000 that the allocation of c uses later. */
    CHECK(sceKernelAllocateDirectMemory(0, (int64_t)size, 0x4000, 0x10000, 3, &b) == 0 &&
          b == 0x10000);
    /* 0x6000 is neither a power of two nor a multiple of 0x4000. */
    CHECK(sceKernelAllocateDirectMemory(0, (int64_t)size, 0x4000, 0x6000, 0, &c) ==
          (int)EINVAL_CODE);

    /* Two views of one allocation alias the same bytes. */
    void* p1 = 0;
    void* p2 = 0;
    CHECK(sceKernelMapDirectMemory(&p1, 0x4000, RW, 0, a, 0) == 0);
    CHECK(sceKernelMapDirectMemory(&p2, 0x4000, RW, 0, a, 0) == 0);
    ((volatile uint32_t*)p1)[5] = 0x5EED1234u;
    printf("written through %p, read through %p: 0x%x\n", p1, p2, ((volatile uint32_t*)p2)[5]);

    void* flex = 0;
    CHECK(sceKernelMapFlexibleMemory(&flex, 0x8000, RW_GPU, 0) == 0);
    ((volatile char*)flex)[0x7FFF] = 1;
    void* reserved = 0;
    CHECK(sceKernelReserveVirtualRange(&reserved, 0x10000, 0, 0x10000) == 0);

    /* Protection spans adjacent mappings of the same protection only. */
    void* start = 0;
    void* end = 0;
    int prot = -1;
    CHECK(sceKernelQueryMemoryProtection((char*)p1 + 0x100, &start, &end, &prot) == 0);
    /* The span runs from p1 to the end of p2, while the query of p2 below must report p2 alone. */
    CHECK(start == p1 && end == (char*)p2 + 0x4000 && prot == RW);
    CHECK(sceKernelQueryMemoryProtection(flex, &start, &end, &prot) == 0);
    CHECK(start == flex && end == (char*)flex + 0x8000 && prot == RW_GPU);
    CHECK(sceKernelQueryMemoryProtection(reserved, &start, &end, &prot) == (int)EACCES_CODE);

    check_query(p2, (uint64_t)p2, (uint64_t)p2 + 0x4000, 0, RW, 1, 0x12, "direct");
    check_query((char*)flex + 0x4000, (uint64_t)flex, (uint64_t)flex + 0x8000, 0, RW_GPU, 0, 0x11,
                "flexible");
    check_query(reserved, (uint64_t)reserved, (uint64_t)reserved + 0x10000, 0, 0, 0, 0, "reserved");
    struct zarn_virtual_query_info info;
    const char* gap = (const char*)reserved + 0x10000;
    /* Nothing is mapped at or above gap, so both the exact lookup (flag 0) and the search for the
       next mapping (flag 1) must fail. The search from 0xFFFFFC000 must find p1. */
    CHECK(sceKernelVirtualQuery(gap, 0, &info, sizeof info) == (int)EACCES_CODE);
    CHECK(sceKernelVirtualQuery(gap, 1, &info, sizeof info) == (int)EACCES_CODE);
    CHECK(sceKernelVirtualQuery((void*)0xFFFFFC000ull, 1, &info, sizeof info) == 0 &&
          info.start == (uint64_t)p1);
    CHECK(sceKernelVirtualQuery(p1, 0, &info, 64) == (int)EINVAL_CODE);

    /* A batch stops at its first failure and says how far it got. */
    struct zarn_batch_map_entry batch[4] = {
        {reserved, b, 0x4000, RW, 0, 0, 0},
        {reserved, 0, 0x4000, ZARN_PROT_CPU_READ, 0, 0, 2},
        {(char*)reserved + 0x4000, 0x100000, 0x4000, RW, 0, 0, 0},
        {(char*)reserved + 0x8000, b, 0x4000, RW, 0, 0, 0},
    };
    /* Entry 0 maps b and entry 1 makes that page read-only. Entry 2 names offset 0x100000, which
       was never allocated, so the batch fails there with a count of 2 and entry 3 is not tried. */
    int processed = -1;
    CHECK(sceKernelBatchMap(batch, 4, &processed) == (int)EINVAL_CODE);
    printf("batch: %d entries processed\n", processed);
    CHECK(processed == 2);
    check_query(reserved, (uint64_t)reserved, (uint64_t)reserved + 0x4000, 0x10000,
                ZARN_PROT_CPU_READ, 3, 0x12, "direct");
    /* The remaining 0xC000 bytes are still one reservation, which shows that entries 2 and 3
       mapped nothing. */
    check_query((char*)reserved + 0x4000, (uint64_t)reserved + 0x4000, (uint64_t)reserved + 0x10000,
                0, 0, 0, 0, "reserved");

    /* Releasing the upper half of an allocation keeps the lower half. */
    void* pc = 0;
    /* The block takes 0x4000 to 0xC000, inside the gap between a and b. */
    CHECK(sceKernelAllocateDirectMemory(0, (int64_t)size, 0x8000, 0, 5, &c) == 0 && c == 0x4000);
    CHECK(sceKernelMapDirectMemory(&pc, 0x8000, RW, 0, c, 0) == 0);
    ((volatile char*)pc)[0] = 'L';
    ((volatile char*)pc)[0x4000] = 'H';
    /* Releases 0x8000 to 0xC000 while it is still mapped. The upper half of the view must go with
       it, so only pc[0] may be read afterwards. */
    CHECK(sceKernelReleaseDirectMemory(c + 0x4000, 0x4000) == 0);
    int type = -1;
    int64_t block_start = -1, block_end = -1;
    CHECK(sceKernelGetDirectMemoryType(c, &type, &block_start, &block_end) == 0);
    CHECK(type == 5 && block_start == c && block_end == c + 0x4000);
    CHECK(sceKernelGetDirectMemoryType(c + 0x4000, &type, 0, 0) == (int)EACCES_CODE);
    check_query(pc, (uint64_t)pc, (uint64_t)pc + 0x4000, (uint64_t)c, RW, 5, 0x12, "direct");
    CHECK(sceKernelVirtualQuery((char*)pc + 0x4000, 0, &info, sizeof info) == (int)EACCES_CODE);
    printf("lower half after the release: %c\n", ((volatile char*)pc)[0]);

    /* The freed view leaves a hole that the next mapping fills. */
    CHECK(sceKernelMunmap(p2, 0x4000) == 0);
    /* A length of 1 takes a whole page, so the msync below can cover 0x4000 bytes. */
    void* anon = mmap(0, 1, RW, ZARN_MAP_ANON, -1, 0);
    CHECK(anon == p2);
    CHECK(mmap(0, 0x4000, RW, ZARN_MAP_ANON, 3, 0) == (void*)-1 && *__error() == 19);
    CHECK(msync(anon, 0x4000, 0) == 0);

    printf("memory self-test: %d failures\n", failures);
    exit(failures ? 1 : 0);
}
