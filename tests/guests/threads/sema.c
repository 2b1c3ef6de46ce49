/* Counting semaphores: waiters with different needs, over-signalling,
 * time-outs with the remaining time written back, cancel and delete. */
#include "common.h"

/* Walks one semaphore through waits, signals, time-outs, cancel and delete, and tracks its count
   exactly from step to step. Helper threads block in waiter() with their own wait_args, and the
   main thread polls the waiter count before acting, so the queue order is known. Each section
   starts with the count at 0 left by the one before, so a changed step shifts the results that
   follow. */
ZARN_PROCESS_PARAM(0x05508001);

static uint32_t sem;

/* Lives on the main thread's stack, so the thread using it must be joined before _start leaves.
   timeout is both input and output: the wait writes the time left into it. */
struct wait_args {
    int need;
    uint32_t timeout;
    int use_timeout;
    volatile int done;
};

static uint64_t waiter(uint64_t p) {
    struct wait_args* a = (struct wait_args*)p;
    /* Without use_timeout the pointer is null and the wait has no limit. */
    int r = sceKernelWaitSema(sem, a->need, a->use_timeout ? &a->timeout : 0);
    a->done = 1;
    return (uint32_t)r;
}

static ScePthread start(struct wait_args* a) {
    ScePthread t;
    pthread_create(&t, 0, waiter, (uint64_t)a);
    return t;
}

static void wait_for_waiters(uint32_t id, int n) {
    while (zarn_sema_waiters(id) != n)
        scePthreadYield();
}

static uint64_t join(ScePthread t) {
    uint64_t r = ~0ull;
    pthread_join(t, &r);
    return r;
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)args;
    (void)exit_cb;
    uint32_t id = 0;
    EXPECT("create initial above max", sceKernelCreateSema(&id, "s", 0, 2, 1, 0), 0x80020016);
    EXPECT("create null name", sceKernelCreateSema(&id, 0, 0, 0, 1, 0), 0x80020016);
    EXPECT("create attr 3", sceKernelCreateSema(&id, "s", 3, 0, 1, 0), 0x80020016);
    EXPECT("create max 0", sceKernelCreateSema(&id, "s", 0, 0, 0, 0), 0x80020016);
    EXPECT("create", sceKernelCreateSema(&id, "first", 1, 0, 1, 0), 0);
    /* The four refused creations used up no id. */
    EXPECT("first id", id, 1);

    /* Needs 3 and 1 on an empty count: 1 wakes the second, 3 the first. */
    EXPECT("create", sceKernelCreateSema(&sem, "needs", 0, 0, 4, 0), 0);
    struct wait_args three = {3, 0, 0, 0}, one = {1, 0, 0, 0};
    ScePthread a = start(&three);
    /* Queues need 3 ahead of need 1, so the signal of 1 has to pass over the first waiter. */
    wait_for_waiters(sem, 1);
    ScePthread b = start(&one);
    wait_for_waiters(sem, 2);
    EXPECT("signal 1", sceKernelSignalSema(sem, 1), 0);
    EXPECT("need 1 woken", join(b), 0);
    /* Packs two facts into one number: 1 waiter * 10 + done 0 = 10. A woken thread would change
       either digit. */
    EXPECT("need 3 still waiting", zarn_sema_waiters(sem) * 10 + three.done, 10);
    EXPECT("signal above max", sceKernelSignalSema(sem, 5), 0x80020016);
    EXPECT("signal 0", sceKernelSignalSema(sem, 0), 0x80020016);
    EXPECT("signal 3", sceKernelSignalSema(sem, 3), 0);
    EXPECT("need 3 woken", join(a), 0);
    EXPECT("poll empty", sceKernelPollSema(sem, 1), 0x80020010);
    /* A need above the maximum of 4 could never be met, so it fails at once instead of blocking. */
    EXPECT("wait need above max", sceKernelWaitSema(sem, 5, 0), 0x80020016);
    EXPECT("wait need 0", sceKernelWaitSema(sem, 0, 0), 0x80020016);
    EXPECT("signal 4", sceKernelSignalSema(sem, 4), 0);
    /* The count stays at 4 after this refusal; the poll takes 3 and the wait takes 1, which
       empties it again. */
    EXPECT("signal past max", sceKernelSignalSema(sem, 1), 0x80020016);
    EXPECT("poll 3", sceKernelPollSema(sem, 3), 0);
    EXPECT("wait 1 available", sceKernelWaitSema(sem, 1, 0), 0);

    /* Time-outs: an expired wait writes 0 back, a granted one what is left. */
    uint32_t timeout = 0;
    EXPECT("wait zero time-out", sceKernelWaitSema(sem, 1, &timeout), 0x8002003C);
    timeout = 1000;
    EXPECT("wait 1 ms", sceKernelWaitSema(sem, 1, &timeout), 0x8002003C);
    EXPECT("time left after time-out", timeout, 0);
    /* 30 seconds in microseconds. The wide window checked below allows for a slow host, while the
       strict upper bound proves that the field was rewritten. */
    struct wait_args timed = {2, 30000000, 1, 0};
    a = start(&timed);
    wait_for_waiters(sem, 1);
    sceKernelSignalSema(sem, 2);
    EXPECT("timed wait granted", join(a), 0);
    EXPECT("time left written back", timed.timeout > 20000000 && timed.timeout < 30000000, 1);

    /* Cancel: every waiter is released with the cancel code; -1 restores
     * the initial count. */
    struct wait_args c1 = {4, 0, 0, 0}, c2 = {2, 0, 0, 0};
    a = start(&c1);
    wait_for_waiters(sem, 1);
    b = start(&c2);
    wait_for_waiters(sem, 2);
    int released = -1;
    /* The refused cancel must release nobody, since the next one still counts 2 waiters. */
    EXPECT("cancel above max", sceKernelCancelSema(sem, 5, &released), 0x80020016);
    EXPECT("cancel", sceKernelCancelSema(sem, -1, &released), 0);
    EXPECT("released", released, 2);
    EXPECT("cancelled waiter 1", join(a), 0x80020055);
    EXPECT("cancelled waiter 2", join(b), 0x80020055);
    /* The initial count was 0, so a poll for 1 finds nothing. */
    EXPECT("initial count restored", sceKernelPollSema(sem, 1), 0x80020010);
    EXPECT("cancel to 3", sceKernelCancelSema(sem, 3, 0), 0);
    EXPECT("poll 3 after cancel", sceKernelPollSema(sem, 3), 0);

    /* Delete with a waiter. */
    struct wait_args d = {1, 0, 0, 0};
    a = start(&d);
    wait_for_waiters(sem, 1);
    EXPECT("delete", sceKernelDeleteSema(sem), 0);
    EXPECT("waiter of deleted", join(a), 0x8002000D);
    /* The id is unknown from here on, 0x80020003, which differs from the 0x8002000D given to a
       thread that was already waiting. */
    EXPECT("wait deleted id", sceKernelWaitSema(sem, 1, 0), 0x80020003);
    EXPECT("signal deleted id", sceKernelSignalSema(sem, 1), 0x80020003);
    EXPECT("delete twice", sceKernelDeleteSema(sem), 0x80020003);
    EXPECT("waiters of deleted id", zarn_sema_waiters(sem), 0);
    finish();
}
