/* Fibers: argument passing, two fibers switching back and forth, return to
 * the thread, a fiber resumed on a second thread, one fiber claimed by two
 * threads, and the error codes. */
#include "common.h"

/* Checks fibers by running them from the main thread and, for two of them, from a second thread,
   comparing codes and passed values through EXPECT. Values travel both ways: the argument of a run
   or switch reaches the fiber, and the argument of a return reaches the thread that ran it.
   Results the fibers leave in static variables are read after control has come back. finish turns
   the failure count into the exit status. */
ZARN_PROCESS_PARAM(0x05508001);

#define STACK 0x4000
/* One stack per fiber, so a suspended fiber keeps its frames while others run. Index 5 serves the
   initialisation checks. */
static unsigned char stacks[6][STACK] __attribute__((aligned(16)));
static SceFiber fa, fb, fc, fd, fe;

#define SWITCHES 1000

static uint64_t seen_init, seen_run, ping_sum, pong_sum;

/* Adds what it receives and sends it back plus one. The first value comes as the run argument,
   later ones through arg: 0 comes in and 1 goes out, then 1 comes in and 2 goes out. */
static void pong(uint64_t init, uint64_t run) {
    (void)init;
    uint64_t arg = run;
    for (;;) {
        pong_sum += arg;
        sceFiberSwitch(&fa, arg + 1, &arg);
    }
}

static void ping(uint64_t init, uint64_t run) {
    seen_init = init;
    seen_run = run;
    SceFiber* self = 0;
    EXPECT("get self in fiber", sceFiberGetSelf(&self) == 0 && self == &fa, 1);
    EXPECT("switch to self", sceFiberSwitch(&fa, 0, 0), 0x80590006);
    EXPECT("run from a fiber", sceFiberRun(&fb, 0, 0), 0x80590005);
    uint64_t arg = 0;
    /* Each round sends the last value received, so arg climbs by one per round, from 0 to 1000. */
    for (int i = 0; i < SWITCHES; ++i) {
        sceFiberSwitch(&fb, arg, &arg);
        ping_sum += arg;
    }
    uint64_t resume = 0;
    /* Suspends here with 7. The next run passes 55, which lands in resume, so the following return
       hands back 56. */
    sceFiberReturnToThread(7, &resume);
    /* Resumed by a later run: its argument came through `resume`. */
    sceFiberReturnToThread(resume + 1, 0);
    /* The entry function must not fall off its end, so further runs come straight back. */
    for (;;)
        sceFiberReturnToThread(0, 0);
}

/* Resumed on another thread: the thread pointer is that thread's. */
static void wanderer(uint64_t init, uint64_t run) {
    (void)init;
    uint64_t tp = run;
    for (;;) {
        /* Read afresh on every pass, since the thread may have changed while the fiber was
           suspended. */
        uint64_t same = (uint64_t)zarn_tp() == tp;
        sceFiberReturnToThread(same, &tp);
    }
}

static uint64_t run_wanderer(uint64_t arg) {
    (void)arg;
    uint64_t same = 0;
    int r = sceFiberRun(&fc, (uint64_t)zarn_tp(), &same);
    /* Gives the error code if the run failed, so the caller's comparison with 1 catches that case
       too. */
    return r ? (uint32_t)r : same;
}

static volatile int holder_running, release_holder;
static void holder(uint64_t init, uint64_t run) {
    (void)init;
    (void)run;
    holder_running = 1;
    /* Keeps the fiber busy on its thread until the main thread has made its checks. */
    spin_until(&release_holder);
    for (;;)
        sceFiberReturnToThread(0, 0);
}
static uint64_t run_holder(uint64_t arg) {
    (void)arg;
    return (uint32_t)sceFiberRun(&fd, 0, 0);
}

static void never(uint64_t init, uint64_t run) {
    (void)init;
    (void)run;
    for (;;)
        sceFiberReturnToThread(0, 0);
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)args;
    (void)exit_cb;
    SceFiber* self = 0;
    EXPECT("get self on a thread", sceFiberGetSelf(&self), 0x80590005);
    EXPECT("get self null", sceFiberGetSelf(0), 0x80590001);
    EXPECT("return outside a fiber", sceFiberReturnToThread(0, 0), 0x80590005);
    EXPECT("switch outside a fiber", sceFiberSwitch(&fa, 0, 0), 0x80590005);
    /* fe is static and is not initialised anywhere, so its bytes are zero. */
    EXPECT("run uninitialised", sceFiberRun(&fe, 0, 0), 0x80590004);
    EXPECT("finalize uninitialised", sceFiberFinalize(&fe), 0x80590004);

    /* Near misses around the limits. 511 is both too short and unaligned, and the size code is
       expected to win; 496 = 31 * 16 is aligned but short; 1032 = 64 * 16 + 8 is long enough but
       unaligned. */
    static const struct {
        const char* what;
        unsigned offset; /* of the fiber object */
        unsigned stack_offset;
        uint64_t size;
        int null_entry;
        int want;
    } table[] = {
        {"stack 511 bytes", 0, 0, 511, 0, 0x80590003},
        {"stack 496 bytes", 0, 0, 496, 0, 0x80590003},
        {"stack 8 mod 16", 0, 8, 1024, 0, 0x80590002},
        {"size 8 mod 16", 0, 0, 1032, 0, 0x80590002},
        {"fiber 4 mod 8", 4, 0, 1024, 0, 0x80590002},
        {"null entry", 0, 0, 1024, 1, 0x80590001},
        {"stack 512 bytes", 0, 0, 512, 0, 0},
    };
    /* Eight spare bytes keep the object inside the array when it is shifted by 4. */
    static unsigned char raw[sizeof(SceFiber) + 8] __attribute__((aligned(8)));
    for (unsigned i = 0; i < sizeof table / sizeof table[0]; ++i) {
        SceFiber* f = (SceFiber*)(raw + table[i].offset);
        int r = _sceFiberInitializeImpl(f, "table", table[i].null_entry ? 0 : never, 0,
                                        stacks[5] + table[i].stack_offset, table[i].size, 0, 0);
        EXPECT(table[i].what, r, table[i].want);
    }
    EXPECT("opt param", sceFiberOptParamInitialize(stacks[5]), 0);
    EXPECT("opt param misaligned", sceFiberOptParamInitialize(stacks[5] + 4), 0x80590002);

    EXPECT("init ping", _sceFiberInitializeImpl(&fa, "ping", ping, 0xAB, stacks[0], STACK, 0, 0),
           0);
    EXPECT("init pong", _sceFiberInitializeImpl(&fb, "pong", pong, 0, stacks[1], STACK, 0, 0), 0);
    uint64_t back = 0;
    EXPECT("run ping", sceFiberRun(&fa, 0xCD, &back), 0);
    EXPECT("argument on initialize", seen_init, 0xAB);
    EXPECT("argument on run", seen_run, 0xCD);
    EXPECT("return-to-thread value", back, 7);
    /* ping sends 0..N-1, pong sends each back plus one. */
    EXPECT("pong sum", pong_sum, (uint64_t)SWITCHES * (SWITCHES - 1) / 2);
    EXPECT("ping sum", ping_sum, (uint64_t)SWITCHES * (SWITCHES + 1) / 2);
    EXPECT("run again", sceFiberRun(&fa, 55, &back), 0);
    EXPECT("resume argument", back, 56);
    /* ping is suspended inside a return call here, and that state may be finalized. */
    EXPECT("finalize suspended", sceFiberFinalize(&fa), 0);
    EXPECT("run finalized", sceFiberRun(&fa, 0, 0), 0x80590004);

    /* Suspended on this thread, resumed on another. */
    EXPECT("init wanderer",
           _sceFiberInitializeImpl(&fc, "wanderer", wanderer, 0, stacks[2], STACK, 0, 0), 0);
    EXPECT("run wanderer here", sceFiberRun(&fc, (uint64_t)zarn_tp(), &back), 0);
    EXPECT("wanderer saw this thread", back, 1);
    ScePthread t;
    pthread_create(&t, 0, run_wanderer, 0);
    /* Preset to a value no check expects, so a join that stores nothing is noticed. */
    uint64_t result = ~0ull;
    pthread_join(t, &result);
    EXPECT("wanderer saw the other thread", result, 1);
    EXPECT("run wanderer back here", sceFiberRun(&fc, (uint64_t)zarn_tp(), &back), 0);
    EXPECT("wanderer saw this thread again", back, 1);

    /* A fiber running on another thread cannot be run here. */
    EXPECT("init holder", _sceFiberInitializeImpl(&fd, "holder", holder, 0, stacks[3], STACK, 0, 0),
           0);
    pthread_create(&t, 0, run_holder, 0);
    /* Without this wait the main thread could reach the fiber first and run it itself. */
    spin_until(&holder_running);
    EXPECT("run a running fiber", sceFiberRun(&fd, 0, 0), 0x80590006);
    EXPECT("finalize a running fiber", sceFiberFinalize(&fd), 0x80590006);
    /* Set after both checks, as the fiber has to be running for them, and before the join, which
       would otherwise not end. */
    release_holder = 1;
    pthread_join(t, &result);
    EXPECT("holder returned", result, 0);
    finish();
}
