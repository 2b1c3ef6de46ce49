/* Mutex kinds and errors, condition variables: a producer and a consumer,
 * time-outs, and destroy while a thread waits. */
#include "common.h"

/* Runs a fixed series of checks on the main thread and starts helper threads where a second owner
   or waiter is needed. The sce calls report an error as 0x80020000 plus the number the POSIX calls
   return: a second destroy gives 0x80020016 from one and 22 (0x16) from the other. The file-level
   locks and conditions start as zero cells and are used without an init call. The sections share
   m, held, cond and result, so they depend on the state left by the ones before them. */
ZARN_PROCESS_PARAM(0x05508001);

static ScePthreadMutex queue_lock;
static ScePthreadCond queue_ready, queue_space;
/* size tells a full ring from an empty one, since head equals tail in both cases. Both threads
   touch these only under queue_lock. */
static int queue[4], head, tail, size;

static uint64_t producer(uint64_t items) {
    for (uint64_t i = 1; i <= items; ++i) {
        pthread_mutex_lock(&queue_lock);
        /* The loop tests size again after a wake-up, because a condition wait may return
           spuriously. */
        while (size == 4)
            pthread_cond_wait(&queue_space, &queue_lock);
        queue[tail] = (int)i;
        tail = (tail + 1) % 4;
        ++size;
        pthread_cond_signal(&queue_ready);
        pthread_mutex_unlock(&queue_lock);
    }
    return 0;
}

/* Uses the sce calls where the producer uses the POSIX ones, so both forms have to work on the
   same cells. */
static uint64_t consumer(uint64_t items) {
    uint64_t sum = 0;
    for (uint64_t i = 0; i < items; ++i) {
        scePthreadMutexLock(&queue_lock);
        while (size == 0)
            scePthreadCondWait(&queue_ready, &queue_lock);
        sum += (uint64_t)queue[head];
        head = (head + 1) % 4;
        --size;
        scePthreadCondSignal(&queue_space);
        scePthreadMutexUnlock(&queue_lock);
    }
    return sum;
}

static ScePthreadMutex held;
static uint64_t timed_on_held(uint64_t arg) {
    (void)arg;
    /* The cast to uint32_t stops sign extension: 0x8002003C is a negative int and would widen to
       0xFFFFFFFF8002003C, which does not equal the constant below. */
    uint64_t zero = (uint32_t)scePthreadMutexTimedlock(&held, 0);
    uint64_t short_wait = (uint32_t)scePthreadMutexTimedlock(&held, 2000);
    uint64_t trylock = (uint32_t)pthread_mutex_trylock(&held);
    /* This thread is not the owner, so the unlock must fail and leave the main thread's hold in
       place. */
    uint64_t unlock = (uint32_t)scePthreadMutexUnlock(&held);
    return zero == 0x8002003C && short_wait == 0x8002003C && trylock == 16 && unlock == 0x80020001
               ? 0
               : 1;
}

static ScePthreadMutex wait_lock;
static ScePthreadCond wait_cond;
static volatile int wake;
static uint64_t waiter(uint64_t arg) {
    (void)arg;
    scePthreadMutexLock(&wait_lock);
    int r = 0;
    /* wake is set under wait_lock, so the broadcast cannot slip in between this test and the wait.
       An error also ends the loop and becomes the thread's result. */
    while (!wake && !r)
        r = scePthreadCondWait(&wait_cond, &wait_lock);
    scePthreadMutexUnlock(&wait_lock);
    return (uint64_t)(uint32_t)r;
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)args;
    (void)exit_cb;

    /* Statically initialised cells and destroyed ones. */
    ScePthreadMutex m = 0;
    EXPECT("unlock static cell", scePthreadMutexUnlock(&m), 0x80020001);
    EXPECT("posix unlock static cell", pthread_mutex_unlock(&m), 1);
    EXPECT("destroy static cell", scePthreadMutexDestroy(&m), 0);
    /* Destroying an unused cell leaves it 0, so the lock below can still set it up on first use. */
    EXPECT("static cell kept", m, 0);
    EXPECT("lock static cell", scePthreadMutexLock(&m), 0);
    EXPECT("relock error-checking", scePthreadMutexLock(&m), 0x8002000B);
    EXPECT("posix relock", pthread_mutex_lock(&m), 11);
    EXPECT("destroy locked", scePthreadMutexDestroy(&m), 0x80020010);
    EXPECT("unlock", scePthreadMutexUnlock(&m), 0);
    EXPECT("unlock again", scePthreadMutexUnlock(&m), 0x80020001);
    EXPECT("destroy", scePthreadMutexDestroy(&m), 0);
    /* A destroyed cell holds 2 rather than 0, so a later lock is refused instead of starting a new
       mutex. */
    EXPECT("destroyed cell", m, 2);
    EXPECT("lock destroyed", scePthreadMutexLock(&m), 0x80020016);
    EXPECT("destroy twice", scePthreadMutexDestroy(&m), 0x80020016);
    EXPECT("posix destroy twice", pthread_mutex_destroy(&m), 22);
    EXPECT("lock null", scePthreadMutexLock(0), 0x80020016);

    /* Attribute kinds. */
    ScePthreadMutexattr attr = 0;
    EXPECT("attr init", pthread_mutexattr_init(&attr), 0);
    EXPECT("settype 5", pthread_mutexattr_settype(&attr, 5), 22);
    EXPECT("settype 0", scePthreadMutexattrSettype(&attr, 0), 0x80020016);
    EXPECT("setprotocol 3", scePthreadMutexattrSetprotocol(&attr, 3), 0x80020016);
    EXPECT("setprotocol 2", scePthreadMutexattrSetprotocol(&attr, 2), 0);
    EXPECT("settype recursive", scePthreadMutexattrSettype(&attr, 2), 0);
    EXPECT("init recursive", scePthreadMutexInit(&m, &attr, "recursive"), 0);
    EXPECT("lock recursive", scePthreadMutexLock(&m), 0);
    EXPECT("relock recursive", scePthreadMutexLock(&m), 0);
    EXPECT("trylock recursive", scePthreadMutexTrylock(&m), 0);
    /* Lock, relock and trylock made three holds, so three unlocks free the mutex and a fourth is
       refused. */
    for (int i = 0; i < 3; ++i)
        scePthreadMutexUnlock(&m);
    EXPECT("unlock past recursion", scePthreadMutexUnlock(&m), 0x80020001);
    scePthreadMutexDestroy(&m);
    EXPECT("settype adaptive", pthread_mutexattr_settype(&attr, 4), 0);
    EXPECT("posix init adaptive", pthread_mutex_init(&m, &attr), 0);
    scePthreadMutexLock(&m);
    EXPECT("adaptive checks errors", scePthreadMutexLock(&m), 0x8002000B);
    scePthreadMutexUnlock(&m);
    scePthreadMutexDestroy(&m);
    EXPECT("attr destroy", scePthreadMutexattrDestroy(&attr), 0);
    EXPECT("attr destroy twice", scePthreadMutexattrDestroy(&attr), 0x80020016);
    /* A destroyed attribute is an error, not a request for the defaults. */
    EXPECT("init with empty attr", scePthreadMutexInit(&m, &attr, 0), 0x80020016);
    EXPECT("settype empty", scePthreadMutexattrSettype(&attr, 1), 0x80020016);

    /* Time-outs and an unlock on a mutex another thread holds. */
    scePthreadMutexLock(&held);
    ScePthread t;
    /* Starts at 1, so a thread that stores no result cannot pass for one that returned 0. */
    uint64_t result = 1;
    pthread_create(&t, 0, timed_on_held, 0);
    pthread_join(t, &result);
    EXPECT("timed lock and unlock on held mutex", result, 0);
    scePthreadMutexUnlock(&held);
    /* A zero time-out still takes a mutex that is free; it only fails when the call would have to
       wait. */
    EXPECT("timed lock free", scePthreadMutexTimedlock(&held, 0), 0);
    scePthreadMutexUnlock(&held);

    /* Producer and consumer through a four-slot queue. */
    ScePthread p, c;
    /* Both counts must agree: with fewer items produced than consumed, the consumer would wait
       forever and the join below would hang. */
    pthread_create(&p, 0, producer, 1000);
    pthread_create(&c, 0, consumer, 1000);
    pthread_join(p, 0);
    pthread_join(c, &result);
    EXPECT("consumed sum", result, 1000 * 1001 / 2);

    /* Condition errors and time-outs. */
    ScePthreadCond cond = 0;
    ScePthreadMutex zero_cell = 0;
    /* zero_cell was never locked, so there is no hold for the wait to give up. */
    EXPECT("wait with static mutex cell", scePthreadCondWait(&cond, &zero_cell), 0x80020016);
    EXPECT("wait null cond", scePthreadCondWait(0, &held), 0x80020016);
    EXPECT("signal null", scePthreadCondSignal(0), 0x80020016);
    EXPECT("destroy static cond", scePthreadCondDestroy(&cond), 0);
    /* One lock serves the four timed waits below, because a wait that fails or times out returns
       with the mutex still held. */
    scePthreadMutexLock(&held);
    EXPECT("timed wait", scePthreadCondTimedwait(&cond, &held, 1000), 0x8002003C);
    /* The POSIX call takes an absolute deadline, unlike the interval above, so one second after
       the epoch has long passed. */
    struct zarn_timespec past = {1, 0};
    EXPECT("posix timed wait past", pthread_cond_timedwait(&cond, &held, &past), 60);
    /* Nanoseconds must stay below 1000000000, so this is refused as invalid instead of timing out. */
    struct zarn_timespec bad = {1, 1000000000};
    EXPECT("posix timed wait bad ns", pthread_cond_timedwait(&cond, &held, &bad), 22);
    EXPECT("posix timed wait null", pthread_cond_timedwait(&cond, &held, 0), 22);
    scePthreadMutexUnlock(&held);
    EXPECT("cond destroy", pthread_cond_destroy(&cond), 0);
    EXPECT("cond cell cleared", cond, 0);
    EXPECT("cond init", scePthreadCondInit(&cond, 0, "named"), 0);
    EXPECT("broadcast nobody", scePthreadCondBroadcast(&cond), 0);
    EXPECT("cond destroy", scePthreadCondDestroy(&cond), 0);
    ScePthreadCondattr cattr = 0;
    EXPECT("condattr init", scePthreadCondattrInit(&cattr), 0);
    EXPECT("condattr destroy", scePthreadCondattrDestroy(&cattr), 0);
    EXPECT("condattr destroy twice", scePthreadCondattrDestroy(&cattr), 0x80020016);
    EXPECT("posix condattr init", pthread_condattr_init(&cattr), 0);
    scePthreadCondattrDestroy(&cattr);

    /* Destroy while a thread waits: busy, and the waiter still wakes. */
    pthread_create(&t, 0, waiter, 0);
    /* Destroy must not run before the thread is really waiting, or it would find the condition
       idle and succeed. */
    while (zarn_cond_waiters(&wait_cond) != 1)
        scePthreadYield();
    EXPECT("destroy with a waiter", scePthreadCondDestroy(&wait_cond), 0x80020010);
    scePthreadMutexLock(&wait_lock);
    wake = 1;
    scePthreadCondBroadcast(&wait_cond);
    scePthreadMutexUnlock(&wait_lock);
    /* The join comes before the last destroy, so the waiter has left the condition by then. */
    pthread_join(t, &result);
    EXPECT("waiter woke", result, 0);
    EXPECT("destroy after the waiter", scePthreadCondDestroy(&wait_cond), 0);
    finish();
}
