/* The demo guest: runs to its own exit through the bound imports and
 * reports what it did. */
#include "zarn_guest.h"

ZARN_PROCESS_PARAM(0x05050001);

ZARN_THREAD int frames = 3;
ZARN_THREAD char scratch[32];

static void farewell(void* what) {
    printf("demo: exit handler: %s\n", (const char*)what);
}

/* The guard lets only the first call run the initialiser; the second finds it released and goes
   straight to the stored value, so both print 42. */
static int answer(void) {
    static uint64_t guard;
    static int value;
    if (__cxa_guard_acquire(&guard)) {
        value = 42;
        __cxa_guard_release(&guard);
    }
    return value;
}

void _start(struct zarn_args* args, zarn_exit_callback exit_callback) {
    (void)exit_callback;
    printf("demo: hello from guest code running natively\n");
    printf("demo: %d argument(s), program %s\n", (int)args->argc, args->argv[0]);

    int* f = ZARN_TLS_ADDR(frames);
    char* s = (char*)ZARN_TLS_ADDR(scratch);
    printf("demo: thread-local frames=%d scratch[0]=%d\n", *f, s[0]);

    char buffer[16];
    memset(buffer, 'z', sizeof buffer);
    /* Seven bytes are the six letters and the terminator, so strlen gives 6 although the rest of
       the buffer still holds 'z'. */
    memcpy(buffer, "copied", 7);
    printf("demo: memcpy gave \"%s\", length %d\n", buffer, (int)strlen(buffer));

    printf("demo: static initialised once: %d %d\n", answer(), answer());
    printf("demo: stack guard drawn: %s\n", __stack_chk_guard ? "yes" : "no");

    /* Handlers run in reverse order of registration, and it is the exit call below that runs them. */
    __cxa_atexit(farewell, "registered first, runs last", 0);
    __cxa_atexit(farewell, "registered last, runs first", 0);
    exit(0);
}
