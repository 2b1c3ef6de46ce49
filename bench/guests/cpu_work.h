/* The work of the CPU-bound benchmark, shared by the guest and the host
 * program built from the same code: a serial chain of integer multiplies,
 * shifts and a data-dependent branch, with no library call, so that both
 * processes run the same instructions. */
#ifndef ZARN_BENCH_CPU_WORK_H
#define ZARN_BENCH_CPU_WORK_H

#include <stdint.h>

/* About 0.9 s on a 3 GHz core. */
#define CPU_WORK_ROUNDS 550000000ull

/* Out of line and on a page boundary, so that the loop has the same address
 * bits below the page in both processes: inlined into each entry point it
 * sat 16 bytes into a cache line in the guest and 48 bytes in the host
 * program, where it crossed into the next line. */
static __attribute__((noinline, aligned(4096))) uint64_t cpu_work(uint64_t rounds) {
    uint64_t x = 0x9E3779B97F4A7C15ull, sum = 0;
    for (uint64_t i = 0; i < rounds; ++i) {
        x = (x ^ i) * 0xBF58476D1CE4E5B9ull;
        x ^= x >> 31;
        if (x & 1) sum += x >> 7;
    }
    return x ^ sum;
}

#endif
