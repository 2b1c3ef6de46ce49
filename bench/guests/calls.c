/* A loop calling a trivial bound import against the same loop calling the
 * same host function through a plain pointer. */
#include "zarn_guest.h"

ZARN_PROCESS_PARAM(0x05508001);

static inline uint64_t rdtsc(void) {
    uint32_t lo, hi;
    /* lfence holds the counter read back until earlier instructions have completed, so a loop's
       last calls are not left out of its time. The counter arrives in two 32-bit halves. */
    __asm__ volatile("lfence; rdtsc" : "=a"(lo), "=d"(hi));
    return (uint64_t)hi << 32 | lo;
}

#define CALLS 20000000

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)args;
    (void)exit_cb;
    /* Reading the pointer through a volatile hides its target from the compiler, which could
       otherwise turn host() back into a call of the import. */
    int* (*volatile direct)(void) = __error;
    int* (*host)(void) = direct;
    uint64_t best_import = ~0ull, best_direct = ~0ull;
    for (int round = 0; round < 5; ++round) {
        uint64_t t0 = rdtsc();
        for (int i = 0; i < CALLS; ++i) {
            int* p = __error();
            /* Emits no instruction but counts as a use of the result. */
            __asm__ volatile("" : : "r"(p));
        }
        uint64_t t1 = rdtsc();
        for (int i = 0; i < CALLS; ++i) {
            int* p = host();
            __asm__ volatile("" : : "r"(p));
        }
        uint64_t t2 = rdtsc();
        /* The fastest of five rounds is kept, which drops rounds slowed by interruptions. */
        if (t1 - t0 < best_import) best_import = t1 - t0;
        if (t2 - t1 < best_direct) best_direct = t2 - t1;
    }
    /* Integer fixed point: 150 cycles against 100 give 150, printed as 1.50. */
    uint64_t hundredths = best_import * 100 / best_direct;
    printf("calls: bound import %llu cycles, direct host call %llu cycles per %d calls: "
           "ratio %llu.%02llux (goal 2x)\n",
           (unsigned long long)best_import, (unsigned long long)best_direct, CALLS,
           (unsigned long long)(hundredths / 100), (unsigned long long)(hundredths % 100));
    exit(0);
}
