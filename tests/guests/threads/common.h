/* Shared by the thread and synchronisation guests. */
#ifndef THREADS_COMMON_H
#define THREADS_COMMON_H

#include "zarn_guest.h"

static int failures;

/* One checked result: printed either way, so the expected output shows
 * every case. 32-bit results compare as unsigned 32-bit codes. */
#define EXPECT(what, got, want)                                                                    \
    do {                                                                                           \
        uint64_t got_ = sizeof(got) <= 4 ? (uint64_t)(uint32_t)(got) : (uint64_t)(got);            \
        uint64_t want_ = sizeof(want) <= 4 ? (uint64_t)(uint32_t)(want) : (uint64_t)(want);        \
        printf("%s: %#llx%s\n", (what), (unsigned long long)got_,                                  \
               got_ == want_ ? "" : "  <-- UNEXPECTED");                                           \
        if (got_ != want_) ++failures;                                                             \
    } while (0)

static inline void spin_until(volatile int* flag) {
    while (!*flag)
        scePthreadYield();
}

static inline void finish(void) {
    printf("failures: %d\n", failures);
    exit(failures ? 1 : 0);
}

#endif
