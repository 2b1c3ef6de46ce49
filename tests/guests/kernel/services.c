/* The kernel's process, module, signal, sysctl and key services, one table
 * row after another. Guest argument "sysctl" ends with the unsupported-sysctl
 * STOP, "debug" with the debug-exception STOP. */
#include "zarn_guest.h"

/* Calls one service after another from _start and prints each answer, with buffers and variables
   often carried over from one check to the next. The key and once checks run callbacks on extra
   threads, which report through the static counters; _start reads these only after joining the
   threads. Key creation is repeated until it fails, so a check that needs a new key has to come
   before that loop. The mode argument is acted on last, after the whole table is out. */
ZARN_PROCESS_PARAM(0x05508001);

/* errno keeps its value after a success, so it is read only when r is -1; otherwise an earlier
   failure could appear in the output. */
static int errno_after(int r) {
    return r == -1 ? *__error() : 0;
}

/* ---- keys: a destructor that stores a new value once runs again ---- */
static uint32_t destructor_key;
static int destructor_calls;
/* key_thread leaves 1 in the key. The call with 1 counts one and stores 2; a further call with 2
   counts again but stores nothing, which ends the chain at two calls. */
static void destructor(void* value) {
    ++destructor_calls;
    if (value == (void*)1) scePthreadSetspecific(destructor_key, (void*)2);
}
static uint64_t key_thread(uint64_t arg) {
    (void)arg;
    /* The value must be non-null, as key destructors are not run for null values. */
    scePthreadSetspecific(destructor_key, (void*)1);
    return 0;
}

/* ---- once from two threads ---- */
static int32_t once_control;
/* Each thread writes its own element of once_seen, so the two results do not overwrite each other. */
static volatile int once_runs, once_seen[2];
static void once_routine(void) {
    sceKernelUsleep(50000); /* the other caller must wait for this */
    /* Counted after the sleep, so a caller that returned too early would record 0 in once_seen. */
    ++once_runs;
}
static uint64_t once_thread(uint64_t arg) {
    int index = (int)arg;
    scePthreadOnce(&once_control, once_routine);
    once_seen[index] = once_runs;
    return 0;
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)exit_cb;
    /* The mode is the last argument, so other arguments may stand before it. */
    const char* mode = args->argc > 1 ? args->argv[args->argc - 1] : "";

    printf("getpagesize %d, getpid %d\n", getpagesize(), getpid());
    const char* const* argv = getargv();
    printf("getargc %d:", getargc());
    /* Walks to the null terminator and not to getargc(), so the line shows whether the two agree. */
    for (int i = 0; argv[i]; ++i)
        printf(" %s", argv[i]);
    printf("\n");

    uint8_t usage[160];
    /* A non-zero fill, so that the zeros checked below must have been written by the call. */
    memset(usage, 0xAA, sizeof usage);
    int r = getrusage(0, usage);
    int zeroed = 1;
    /* The first 32 bytes hold the times, which vary, and are not checked. Byte 144 still holding
       0xAA shows that the call stopped at the end of the record. */
    for (int i = 32; i < 144; ++i)
        zeroed &= usage[i] == 0;
    printf("getrusage(0): %d, record zeroed behind the times: %d, byte 144 untouched: %d\n", r,
           zeroed, usage[144] == 0xAA);
    r = getrusage(2, usage);
    printf("getrusage(2): %d errno %d\n", r, errno_after(r));

    /* sysctl values. */
    int cpu[2] = {6, 3}, page[2] = {6, 7}, rnd[2] = {1, 37};
    uint32_t value = 0;
    /* length goes in as the room in the buffer and comes back as the size of the value, so it is
       set again before the calls that depend on it. */
    size_t length = 4;
    r = sysctl(cpu, 2, &value, &length, 0, 0);
    printf("sysctl cpu count: %d, value %u, length %zu\n", r, value, length);
    length = 8;
    r = sysctl(page, 2, &value, &length, 0, 0);
    printf("sysctl page size: %d, value %u, length %zu\n", r, value, length);
    length = 2;
    r = sysctl(page, 2, &value, &length, 0, 0);
    printf("sysctl page size into 2 bytes: %d errno %d\n", r, errno_after(r));
    /* With no buffer, the call is asked only how long the value is. */
    length = 0;
    r = sysctl(page, 2, 0, &length, 0, 0);
    printf("sysctl page size length only: %d, length %zu\n", r, length);
    uint8_t bytes[64] = {0};
    length = sizeof bytes;
    r = sysctl(rnd, 2, bytes, &length, 0, 0);
    /* Any non-zero byte is enough: 64 random bytes are all zero with a chance of 1 in 2^512. */
    int nonzero = 0;
    for (size_t i = 0; i < sizeof bytes; ++i)
        nonzero |= bytes[i];
    printf("sysctl random: %d, bytes filled: %s\n", r, nonzero ? "yes" : "no");
    r = sysctl(page, 2, &value, &length, &value, 4);
    printf("sysctl with a new value: %d errno %d\n", r, errno_after(r));
    r = sysctl(page, 1, &value, &length, 0, 0);
    printf("sysctl name length 1: %d errno %d\n", r, errno_after(r));

    /* Symbol lookup and module loading. */
    void* address = 0;
    r = sceKernelDlsym(0x2001, "sceKernelGetProcessTime", &address);
    /* Calling through the address proves that it leads to the working function, which the return
       code alone would not. */
    uint64_t (*get_time)(void) = (uint64_t(*)(void))address;
    printf("dlsym found: %d, the function answers: %s\n", r,
           get_time && get_time() > 0 ? "yes" : "no");
    r = sceKernelDlsym(0x2001, "no_such_symbol_anywhere", &address);
    printf("dlsym missing: 0x%x\n", (unsigned)r);
    /* The 5 shows whether the load writes the result. Loading the first library again as c shows
       whether a repeated load gives the same id. */
    int result = 5;
    int a = sceKernelLoadStartModule("libSceNgs2.sprx", 0, 0, 0, 0, &result);
    int b = sceKernelLoadStartModule("libSceFont.sprx", 0, 0, 0, 0, 0);
    int c = sceKernelLoadStartModule("libSceNgs2.sprx", 0, 0, 0, 0, 0);
    printf("module ids 0x%x 0x%x 0x%x, result %d\n", a, b, c, result);
    printf("module info flags 3: 0x%x, null info: 0x%x, no records: 0x%x\n",
           (unsigned)sceKernelGetModuleInfoFromAddr(0, 3, usage),
           (unsigned)sceKernelGetModuleInfoFromAddr(0, 0, 0),
           (unsigned)sceKernelGetModuleInfoFromAddr(0, 0, usage));
    printf("module info flags -1 (unsigned): 0x%x\n",
           (unsigned)sceKernelGetModuleInfoFromAddr(0, (unsigned)-1, usage));

    /* Signals. */
    r = (int)(intptr_t)signal(128, (void*)0x1234);
    printf("signal(128): %d errno %d\n", r, *__error());
    /* The addresses only tell the handlers apart: each call returns the handler that was set
       before it. */
    void* first = signal(11, (void*)0x1234);
    void* second = signal(11, (void*)0x5678);
    printf("signal(11) previous: %p then %p\n", first, second);
    uint64_t set[2], old[2] = {7, 7};
    sigfillset(set);
    /* In the FreeBSD numbering 3 replaces the mask, 2 unblocks and 1 blocks. All signals are
       blocked, then the four bits of 0xF0 are released; the last call passes no set and so only
       reads the mask, overwriting what the call before it put in old. */
    sigprocmask(3, set, 0);
    set[0] = 0xF0;
    set[1] = 0;
    sigprocmask(2, set, old);
    sigprocmask(1, 0, old);
    printf("signal mask: %llx %llx\n", (unsigned long long)old[0], (unsigned long long)old[1]);
    r = sigprocmask(9, set, 0);
    /* Saved first, because the second sigprocmask call sits among the arguments of printf and
       could change errno before it is read. */
    int how_errno = errno_after(r);
    printf("sigprocmask how 9: %d errno %d; with no set: %d\n", r, how_errno, sigprocmask(9, 0, 0));

    /* Keys. */
    uint32_t key = 0;
    r = scePthreadKeyCreate(&key, 0);
    printf("first key: %d (%d)\n", key, r);
    scePthreadSetspecific(key, (void*)0x42);
    int deleted = scePthreadKeyDelete(key);
    int again = scePthreadKeyDelete(key);
    printf("delete: %d, again: 0x%x, value after delete: %p\n", deleted, (unsigned)again,
           scePthreadGetspecific(key));
    int on_deleted = scePthreadSetspecific(key, 0);
    int key_256 = scePthreadSetspecific(256, 0);
    int key_null = scePthreadKeyCreate(0, 0);
    printf("set on a deleted key: 0x%x, key 256: 0x%x, key null: 0x%x\n", (unsigned)on_deleted,
           (unsigned)key_256, (unsigned)key_null);
    scePthreadKeyCreate(&destructor_key, destructor);
    ScePthread thread = 0;
    pthread_create(&thread, 0, key_thread, 0);
    pthread_join(thread, 0);
    printf("key destructor calls at thread end: %d\n", destructor_calls);
    /* Starts at 1 because destructor_key still exists; the first key was deleted and does not
       count. */
    int created = 1; /* destructor_key */
    uint32_t k;
    /* The keys made here are kept, so the loop runs until none is left, and r then holds the code
       of the refusal. */
    while ((r = scePthreadKeyCreate(&k, 0)) == 0)
        ++created;
    printf("keys in use %d, then 0x%x\n", created, (unsigned)r);

    /* Once from two threads. */
    ScePthread t1 = 0, t2 = 0;
    /* The second thread is meant to arrive while the first is still inside the 50 ms routine. */
    pthread_create(&t1, 0, once_thread, 0);
    pthread_create(&t2, 0, once_thread, 1);
    pthread_join(t1, 0);
    pthread_join(t2, 0);
    printf("once: routine ran %d time(s); both callers saw it done: %s\n", once_runs,
           once_seen[0] == 1 && once_seen[1] == 1 ? "yes" : "no");
    printf("once null: 0x%x\n", (unsigned)scePthreadOnce(0, once_routine));

    int id = scePthreadGetthreadid();
    printf("thread id stable: %s\n", id > 0 && id == scePthreadGetthreadid() ? "yes" : "no");

    if (strcmp(mode, "sysctl") == 0) {
        int unknown[3] = {9, 8, 7};
        length = 4;
        sysctl(unknown, 3, &value, &length, 0, 0);
        /* Appears only if the call above comes back instead of stopping the guest. */
        printf("unsupported sysctl returned\n");
    }
    if (strcmp(mode, "debug") == 0) sceKernelDebugRaiseException(0x1234, 0x55);
    exit(0);
}
