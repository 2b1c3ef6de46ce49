/* Sleeps and timed waits while the RIP sampler interrupts this thread about
 * once a millisecond: each must last its whole time and end as it would
 * without the signal. The first wait outlasts the sampler's first look at
 * the thread list, which comes before this thread is attached. */
#include "zarn_guest.h"

ZARN_PROCESS_PARAM(0x04508101);

static uint64_t now_us(void) {
    return sceKernelGetProcessTime();
}

static void report(const char* what, uint64_t start, uint64_t wanted_us, int result, int want) {
    const uint64_t took = now_us() - start;
    printf("%s: %s, result %s\n", what, took >= wanted_us ? "whole time" : "cut short",
           result == want ? "as expected" : "unexpected");
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)args;
    (void)exit_cb;
    uint64_t t = now_us();
    report("usleep 2.5 s", t, 2500000, sceKernelUsleep(2500000), 0);

    t = now_us();
    struct zarn_timespec request = {0, 300000000}, left = {9, 9};
    int r = nanosleep(&request, &left);
    report("nanosleep 300 ms", t, 300000, r, 0);
    printf("nanosleep left: %lld.%09lld\n", (long long)left.sec, (long long)left.nsec);

    ScePthreadMutex m = 0;
    ScePthreadCond c = 0;
    scePthreadMutexInit(&m, 0, "waits");
    scePthreadCondInit(&c, 0, "waits");
    scePthreadMutexLock(&m);
    t = now_us();
    r = scePthreadCondTimedwait(&c, &m, 200000);
    report("cond timed wait 200 ms", t, 200000, r, (int)0x8002003C);
    scePthreadMutexUnlock(&m);

    uint32_t sema = 0;
    sceKernelCreateSema(&sema, "waits", 0, 0, 1, 0);
    uint32_t timeout = 200000;
    t = now_us();
    r = sceKernelWaitSema(sema, 1, &timeout);
    report("semaphore wait 200 ms", t, 200000, r, (int)0x8002003C);

    t = now_us();
    report("sleep 1 s", t, 1000000, (int)sleep(1), 0);
    exit(0);
}
