/* Guest threads: creation with attributes, each thread's own TLS through the
 * redirected thread-pointer load, join and detach rules, exit with key
 * destructors, attribute objects and per-thread bookkeeping. */
#include "common.h"

/* Starts guest threads in several ways and checks what they report through their join results. The
   small entry functions each probe one rule and return a code, and the main thread compares it
   after the join, which also makes plain globals such as destructor_calls readable without a lock.
   Threads that must stay alive while their handle is examined spin on release_sleeper. The
   attribute object checks run last and need no running thread. */
ZARN_PROCESS_PARAM(0x05508001);

ZARN_THREAD int tls_seed = 0x5eed;
ZARN_THREAD char tls_text[8] = "tls";
ZARN_THREAD char tls_zero[200];
/* Raises the image's alignment above 64: the block must honour it. */
ZARN_THREAD uint64_t tls_wide __attribute__((aligned(256)));

/* Returns a bit mask of what was wrong in this thread's TLS, shifted above
 * the argument, after leaving its own marks in it. */
static uint64_t check_tls(uint64_t arg) {
    uint64_t bad = 0;
    void** tcb = zarn_tp();
    /* The first word of the thread control block points to the block itself, as x86-64 TLS code
       expects. */
    if (tcb[0] != (void*)tcb) bad |= 1;
    if (*ZARN_TLS_ADDR(tls_seed) != 0x5eed) bad |= 2;
    if (strcmp((char*)ZARN_TLS_ADDR(tls_text), "tls") != 0) bad |= 4;
    char* zero = (char*)ZARN_TLS_ADDR(tls_zero);
    for (int i = 0; i < 200; ++i)
        if (zero[i]) bad |= 8;
    uint64_t* wide = ZARN_TLS_ADDR(tls_wide);
    /* The low eight address bits must be zero for 256-byte alignment. */
    if (((uintptr_t)wide & 255) || *wide) bad |= 16;
    /* The third word of the block must hold the same handle that scePthreadSelf returns. */
    if (tcb[2] != (void*)scePthreadSelf()) bad |= 32;
    /* Marks stay in this thread's block only. */
    *ZARN_TLS_ADDR(tls_seed) = (int)arg;
    /* Dirties the whole array, so a later thread given the same memory without clearing would see
       non-zero bytes. */
    memset(zero, 0xAA, 200);
    *wide = arg;
    /* Gives the other threads a chance to write their marks before this one reads its own again. */
    scePthreadYield();
    if (*ZARN_TLS_ADDR(tls_seed) != (int)arg || *wide != arg) bad |= 64;
    return arg << 8 | bad;
}

static uint64_t worker(uint64_t arg) {
    return check_tls(arg);
}

/* The out handle is written before the entry runs. */
static ScePthread announced;
static uint64_t self_lookup(uint64_t arg) {
    (void)arg;
    /* Compares the handle the creator received with the thread's own; it fails if the entry could
       run before announced was written. */
    return scePthreadEqual(announced, scePthreadSelf()) ? 0 : 1;
}

static uint64_t join_self(uint64_t arg) {
    (void)arg;
    return (uint64_t)(uint32_t)scePthreadJoin(scePthreadSelf(), 0);
}

static int destructor_calls;
static uint64_t destructor_value;
static void key_destructor(void* value) {
    ++destructor_calls;
    destructor_value = (uint64_t)value;
}
static uint32_t key;

static void leave_deep(uint64_t value) {
    /* The value must not be null, since key destructors are skipped for null values. */
    scePthreadSetspecific(key, (void*)0xD1);
    /* Leaves from inside a nested call, so the return in exiting() is never reached and value
       becomes the join result. */
    scePthreadExit(value);
}
static uint64_t exiting(uint64_t arg) {
    leave_deep(arg + 1);
    return 0; /* not reached */
}

static volatile int release_sleeper;
static uint64_t sleeper(uint64_t arg) {
    spin_until(&release_sleeper);
    return arg;
}

static ScePthread main_thread;
static uint64_t join_main(uint64_t arg) {
    (void)arg;
    /* Returns the POSIX number unchanged, so the check sees 3 where the sce call gives 0x80020003. */
    return (uint64_t)pthread_join(main_thread, 0);
}

static void attribute_cases(void) {
    ScePthreadAttr attr, copy;
    EXPECT("attr init", scePthreadAttrInit(&attr), 0);
    EXPECT("attr init null", scePthreadAttrInit(0), 0x80020016);

    /* which picks the setter: 0 stack size, 1 scheduling policy, 2 inheritance, 3 detach state.
       The rows share one attribute object, and the last accepted stack size, 0x4000, is read back
       after the loop. */
    static const struct {
        const char* what;
        int which;
        uint64_t value;
        int want;
    } table[] = {
        {"stacksize 0x3fff", 0, 0x3FFF, 0x80020016},
        {"stacksize 0x4000", 0, 0x4000, 0},
        {"policy 0", 1, 0, 0x80020016},
        {"policy 1", 1, 1, 0},
        {"policy 3", 1, 3, 0},
        {"policy 4", 1, 4, 0x80020016},
        {"inherit 0", 2, 0, 0},
        {"inherit 4", 2, 4, 0},
        {"inherit 1", 2, 1, 0x80020016},
        {"detach 2", 3, 2, 0x80020016},
        {"detach 1", 3, 1, 0},
        {"detach 0", 3, 0, 0},
    };
    for (unsigned i = 0; i < sizeof table / sizeof table[0]; ++i) {
        int r = 0;
        switch (table[i].which) {
        case 0:
            r = scePthreadAttrSetstacksize(&attr, table[i].value);
            break;
        case 1:
            r = scePthreadAttrSetschedpolicy(&attr, (int)table[i].value);
            break;
        case 2:
            r = scePthreadAttrSetinheritsched(&attr, (int)table[i].value);
            break;
        case 3:
            r = scePthreadAttrSetdetachstate(&attr, (int)table[i].value);
            break;
        }
        EXPECT(table[i].what, r, table[i].want);
    }
    size_t size = 0;
    EXPECT("get stacksize", scePthreadAttrGetstacksize(&attr, &size), 0);
    EXPECT("stacksize", size, 0x4000);
    struct zarn_sched_param param = {-5};
    EXPECT("set schedparam", scePthreadAttrSetschedparam(&attr, &param), 0);
    /* Cleared so that the -5 checked below can only come from the get call. */
    param.priority = 0;
    EXPECT("get schedparam", scePthreadAttrGetschedparam(&attr, &param), 0);
    EXPECT("priority", param.priority, -5);
    EXPECT("get schedparam null", scePthreadAttrGetschedparam(&attr, 0), 0x80020016);
    EXPECT("set guardsize", scePthreadAttrSetguardsize(&attr, 12345), 0);
    uint64_t mask = 0;
    EXPECT("get affinity default", scePthreadAttrGetaffinity(&attr, &mask), 0);
    EXPECT("affinity", mask, 0x7F);

    /* Copies the handle, not the object behind it. Destroying attr clears that one variable, while
       copy keeps the old value and must be recognised as stale. */
    copy = attr;
    EXPECT("destroy", scePthreadAttrDestroy(&attr), 0);
    EXPECT("cell after destroy", (uint64_t)attr, 0);
    EXPECT("destroy twice", scePthreadAttrDestroy(&attr), 0x80020016);
    EXPECT("stale copy set", scePthreadAttrSetaffinity(&copy, 1), 0x80020016);
    EXPECT("stale copy create", scePthreadCreate(&announced, &copy, worker, 0, 0), 0x80020016);
    EXPECT("posix destroy twice", pthread_attr_destroy(&attr), 22);

    /* A stack no host could map is refused before anything starts. */
    EXPECT("posix attr init", pthread_attr_init(&attr), 0);
    /* The setter accepts any size from 0x4000 up, here almost the whole address range, so the
       failure appears only when a thread is created. */
    EXPECT("absurd stack", scePthreadAttrSetstacksize(&attr, ~(size_t)0 - 8), 0);
    ScePthread t = 0;
    EXPECT("create absurd stack", scePthreadCreate(&t, &attr, worker, 0, "huge"), 0x8002000C);
    /* A failed create must not write the out handle. */
    EXPECT("handle untouched", (uint64_t)t, 0);
    EXPECT("posix setstacksize small", pthread_attr_setstacksize(&attr, 100), 22);
    EXPECT("posix setdetachstate bad", pthread_attr_setdetachstate(&attr, 7), 22);
    EXPECT("posix setschedparam null", pthread_attr_setschedparam(&attr, 0), 22);
    pthread_attr_destroy(&attr);
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)args;
    (void)exit_cb;
    /* Set before any thread starts, because join_main reads it. */
    main_thread = pthread_self();
    /* Argument 7 with no flag set gives 7 << 8 = 1792. The marks left here are checked again after
       the other threads have finished. */
    EXPECT("main TLS", check_tls(7), 7 << 8);

    /* Three threads with different stacks; the smallest is raised to 64 KiB. */
    static const size_t stacks[3] = {0x4000, 0x40000, 0};
    ScePthread threads[3];
    for (int i = 0; i < 3; ++i) {
        ScePthreadAttr attr;
        scePthreadAttrInit(&attr);
        if (stacks[i]) scePthreadAttrSetstacksize(&attr, stacks[i]);
        char name[16];
        snprintf(name, sizeof name, "tls-%d", i);
        EXPECT("create",
               scePthreadCreate(&threads[i], stacks[i] ? &attr : 0, worker, 0x10 + i, name), 0);
        /* The attribute is destroyed as soon as the thread is created, so the running thread must
           not depend on it. */
        scePthreadAttrDestroy(&attr);
    }
    for (int i = 0; i < 3; ++i) {
        uint64_t result = 0;
        EXPECT("join", scePthreadJoin(threads[i], &result), 0);
        /* For the second thread this is 0x11 << 8 = 0x1100; any low bit names the TLS check that
           failed. */
        EXPECT("thread TLS result", result, (uint64_t)(0x10 + i) << 8);
    }
    /* A handle that has been joined gives 0x80020016, whereas one that was never a thread gives
       0x80020003 further down. */
    EXPECT("join twice", scePthreadJoin(threads[0], 0), 0x80020016);
    EXPECT("detach after join", scePthreadDetach(threads[0]), 0x80020016);
    /* Seed and wide both still hold 7, so the sum is 14. A write from a worker, 0x10 to 0x12,
       would change it. */
    EXPECT("main TLS marks kept", *ZARN_TLS_ADDR(tls_seed) + *ZARN_TLS_ADDR(tls_wide), 14);

    ScePthread t;
    uint64_t result = 0;
    EXPECT("create self lookup", pthread_create_name_np(&announced, 0, self_lookup, 0, 0), 0);
    EXPECT("posix join", pthread_join(announced, &result), 0);
    EXPECT("handle stored before entry", result, 0);

    EXPECT("create join self", pthread_create(&t, 0, join_self, 0), 0);
    pthread_join(t, &result);
    EXPECT("join self", result, 0x8002000B);
    EXPECT("posix join main", pthread_create(&t, 0, join_main, 0), 0);
    pthread_join(t, &result);
    EXPECT("join main from a thread", result, 3);
    EXPECT("sce join main", scePthreadJoin(main_thread, 0), 0x80020003);
    /* The address of a local serves as a handle that no thread owns; it has to be rejected by
       lookup. */
    EXPECT("join unknown handle", scePthreadJoin((ScePthread)&result, 0), 0x80020003);

    ScePthread untouched = 0;
    EXPECT("posix create null entry", pthread_create(&untouched, 0, 0, 0), 22);
    EXPECT("out handle untouched", (uint64_t)untouched, 0);
    EXPECT("create null out", scePthreadCreate(0, 0, worker, 0, 0), 0x80020016);

    /* Exit from a nested call: the value reaches the joiner after the
     * thread's key destructors ran. */
    EXPECT("key create", scePthreadKeyCreate(&key, key_destructor), 0);
    EXPECT("create exiting", scePthreadCreate(&t, 0, exiting, 41, "exiting"), 0);
    EXPECT("join exiting", scePthreadJoin(t, &result), 0);
    /* The argument 41 plus 1 added in exiting(). */
    EXPECT("exit value", result, 42);
    EXPECT("destructor calls", destructor_calls, 1);
    EXPECT("destructor value", destructor_value, 0xD1);

    /* Detached later: join refused, attributes report detached. */
    EXPECT("create sleeper", scePthreadCreate(&t, 0, sleeper, 0, "a-twenty-char-name!!"), 0);
    EXPECT("set prio negative", scePthreadSetprio(t, -3), 0);
    int prio = 0;
    EXPECT("get prio", scePthreadGetprio(t, &prio), 0);
    EXPECT("prio", prio, -3);
    EXPECT("get prio null", scePthreadGetprio(t, 0), 0x80020016);
    EXPECT("set affinity", scePthreadSetaffinity(t, 0x3), 0);
    uint64_t mask = 0;
    EXPECT("get affinity", scePthreadGetaffinity(t, &mask), 0);
    EXPECT("affinity", mask, 3);
    EXPECT("rename null", scePthreadRename(t, 0), 0x80020016);
    EXPECT("rename", scePthreadRename(t, "renamed"), 0);
    EXPECT("rename self", scePthreadRename(scePthreadSelf(), "main-renamed"), 0);
    EXPECT("detach", scePthreadDetach(t), 0);
    EXPECT("detach twice", scePthreadDetach(t), 0x80020016);
    EXPECT("join detached", scePthreadJoin(t, 0), 0x80020016);
    ScePthreadAttr attr;
    scePthreadAttrInit(&attr);
    /* Works on a detached thread because the sleeper is still running. */
    EXPECT("attr get", scePthreadAttrGet(t, &attr), 0);
    int state = 0;
    scePthreadAttrGetdetachstate(&attr, &state);
    EXPECT("detach state from thread", state, 1);
    EXPECT("attr get null handle", scePthreadAttrGet(0, &attr), 0x80020016);
    EXPECT("attr get unknown handle", scePthreadAttrGet((ScePthread)&state, &attr), 0x80020003);
    scePthreadAttrDestroy(&attr);
    /* Must come after the last use of the sleeper's handle: once detached, the thread may vanish
       as soon as it returns. The flag stays set, so the next sleeper returns without waiting. */
    release_sleeper = 1;

    /* Created detached through the attribute. */
    scePthreadAttrInit(&attr);
    scePthreadAttrSetdetachstate(&attr, 1);
    EXPECT("create detached", scePthreadCreate(&t, &attr, sleeper, 0, "detached"), 0);
    EXPECT("join created detached", scePthreadJoin(t, 0), 0x80020016);
    scePthreadAttrDestroy(&attr);

    EXPECT("equal", scePthreadEqual(main_thread, scePthreadSelf()), 1);
    EXPECT("not equal", scePthreadEqual(main_thread, t), 0);
    EXPECT("yield", scePthreadYield(), 0);

    /* Runs once announced is no longer needed, as it passes that variable as an out handle. */
    attribute_cases();
    finish();
}
