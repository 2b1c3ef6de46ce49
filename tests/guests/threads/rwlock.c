/* Read-write locks: recursive reads, refused upgrades, a try against another
 * thread's hold, destroy while a writer waits, holders keyed by thread. */
#include "common.h"

/* Drives one shared lock from the main thread and uses short-lived helper threads to see it as
   another owner would. run() starts a helper and joins it, so those probes happen one at a time
   while the main thread's holds stay as they are. The order of the steps matters: holds are
   carried from one check to the next, and the shared lock ends up held for good, which is why the
   last checks use separate cells. */
ZARN_PROCESS_PARAM(0x05508001);

static ScePthreadRwlock lock;

static uint64_t try_write(uint64_t arg) {
    (void)arg;
    return (uint32_t)scePthreadRwlockTrywrlock(&lock);
}

static uint64_t try_read(uint64_t arg) {
    (void)arg;
    /* A successful try is undone at once, so the probe leaves the main thread's holds as the only
       ones. */
    int r = scePthreadRwlockTryrdlock(&lock);
    if (r == 0) scePthreadRwlockUnlock(&lock);
    return (uint32_t)r;
}

/* Cannot go through run(): it blocks until the main thread unlocks, and run() would be stuck in
   the join. */
static uint64_t blocked_writer(uint64_t arg) {
    (void)arg;
    int r = scePthreadRwlockWrlock(&lock);
    if (r) return (uint32_t)r;
    return (uint32_t)scePthreadRwlockUnlock(&lock);
}

/* Ends while holding a read lock. */
static uint64_t reader_that_leaves(uint64_t arg) {
    (void)arg;
    return (uint32_t)scePthreadRwlockRdlock(&lock);
}

static uint64_t unlock_not_mine(uint64_t arg) {
    (void)arg;
    return (uint32_t)scePthreadRwlockUnlock(&lock);
}

static uint64_t run(zarn_thread_entry entry) {
    ScePthread t;
    /* All bits set matches no 32-bit code, so a result that was not stored shows up as a failure. */
    uint64_t result = ~0ull;
    pthread_create(&t, 0, entry, 0);
    pthread_join(t, &result);
    return result;
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)args;
    (void)exit_cb;
    EXPECT("rdlock zero cell", scePthreadRwlockRdlock(&lock), 0);
    EXPECT("rdlock again", scePthreadRwlockRdlock(&lock), 0);
    /* Waiting here would never end, as the thread would wait for its own read holds. The blocking
       call reports 0x8002000B, the try below plain busy, 0x80020010. */
    EXPECT("upgrade", scePthreadRwlockWrlock(&lock), 0x8002000B);
    EXPECT("try upgrade", scePthreadRwlockTrywrlock(&lock), 0x80020010);
    EXPECT("other thread try write", run(try_write), 0x80020010);
    EXPECT("other thread try read", run(try_read), 0); /* reads share */
    EXPECT("unlock 1", scePthreadRwlockUnlock(&lock), 0);
    EXPECT("unlock 2", scePthreadRwlockUnlock(&lock), 0);
    /* Two reads needed two unlocks; the third finds no hold left. */
    EXPECT("unlock nothing held", scePthreadRwlockUnlock(&lock), 0x80020001);

    EXPECT("wrlock", scePthreadRwlockWrlock(&lock), 0);
    EXPECT("wrlock again", scePthreadRwlockWrlock(&lock), 0x8002000B);
    EXPECT("rdlock while writing", scePthreadRwlockRdlock(&lock), 0x8002000B);
    EXPECT("tryrdlock while writing", scePthreadRwlockTryrdlock(&lock), 0x80020010);
    EXPECT("other thread tryrdlock", run(try_read), 0x80020010);
    struct zarn_timespec past = {1, 0};
    /* The caller's own write hold is reported ahead of the expired deadline. */
    EXPECT("timed write past", scePthreadRwlockTimedwrlock(&lock, &past), 0x8002000B);
    EXPECT("unlock write", scePthreadRwlockUnlock(&lock), 0);
    /* A free lock is granted even though the deadline is past. This read hold is kept on purpose:
       the writer below waits behind it. */
    EXPECT("timed read free", scePthreadRwlockTimedrdlock(&lock, &past), 0);

    /* Destroy while a writer waits behind this thread's read hold. */
    ScePthread writer;
    pthread_create(&writer, 0, blocked_writer, 0);
    /* Until the writer is queued, destroy would meet only the read hold and not the case under
       test. */
    while (zarn_rwlock_waiting(&lock) != 1)
        scePthreadYield();
    EXPECT("destroy while a writer waits", scePthreadRwlockDestroy(&lock), 0x80020010);
    EXPECT("unlock read", scePthreadRwlockUnlock(&lock), 0);
    uint64_t result = ~0ull;
    pthread_join(writer, &result);
    EXPECT("writer got the lock", result, 0);

    /* A read hold of a thread that ended is not the next thread's, even if
     * the host hands the new thread the old one's identity. */
    EXPECT("reader that leaves", run(reader_that_leaves), 0);
    /* The refused unlock leaves the ended thread's hold in place, so destroy still finds the lock
       busy. */
    EXPECT("next thread unlock", run(unlock_not_mine), 0x80020001);
    EXPECT("destroy held", scePthreadRwlockDestroy(&lock), 0x80020010);

    ScePthreadRwlock other = 0;
    EXPECT("destroy zero cell", scePthreadRwlockDestroy(&other), 0);
    EXPECT("init", scePthreadRwlockInit(&other, 0, "rw"), 0);
    /* The attribute pointer itself is valid but the object it leads to is null. That is refused,
       while a null attribute argument, as in the init above, is accepted. */
    const void* empty = 0;
    ScePthreadRwlock third = 0;
    EXPECT("init empty attr", scePthreadRwlockInit(&third, &empty, 0), 0x80020016);
    EXPECT("timed null deadline free", scePthreadRwlockTimedwrlock(&other, 0), 0);
    EXPECT("unlock", scePthreadRwlockUnlock(&other), 0);
    EXPECT("destroy", scePthreadRwlockDestroy(&other), 0);
    /* A destroyed cell reads 1 and not 0, so the calls below refuse it instead of treating it as a
       fresh lock. */
    EXPECT("destroyed cell", other, 1);
    EXPECT("rdlock destroyed", scePthreadRwlockRdlock(&other), 0x80020016);
    EXPECT("unlock destroyed", scePthreadRwlockUnlock(&other), 0x80020016);
    EXPECT("destroy twice", scePthreadRwlockDestroy(&other), 0x80020016);
    EXPECT("rdlock null", scePthreadRwlockRdlock(0), 0x80020016);
    finish();
}
