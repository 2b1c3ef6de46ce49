/* Four threads add under one statically initialised mutex cell: the sum and
 * the module's counters are exact. */
#include "common.h"

ZARN_PROCESS_PARAM(0x05508001);

#define ROUNDS 100000

static ScePthreadMutex counter_lock; /* 0: static initialiser */
static volatile uint64_t counter;

static uint64_t adder(uint64_t arg) {
    for (int i = 0; i < ROUNDS; ++i) {
        if (scePthreadMutexLock(&counter_lock)) return 1;
        uint64_t v = counter;
        __asm__ volatile("" ::: "memory");
        counter = v + 1;
        if (scePthreadMutexUnlock(&counter_lock)) return 2;
    }
    return arg;
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)args;
    (void)exit_cb;
    ScePthread t[4];
    for (int i = 0; i < 4; ++i)
        pthread_create(&t[i], 0, adder, 100 + i);
    for (int i = 0; i < 4; ++i) {
        uint64_t r = 0;
        pthread_join(t[i], &r);
        EXPECT("adder", r, 100 + i);
    }
    EXPECT("sum", counter, 4 * ROUNDS);
    finish();
}
