/* Start-up end to end: a version-5 image with the guest C library and a
 * second linked module, main and module TLS, native bindings, relocations of
 * all three kinds, a redirected thread-pointer load, exit handlers. */
#include "zarn_guest.h"

ZARN_PROCESS_PARAM(0x05508001);

ZARN_THREAD int tls_counter = 41;
ZARN_THREAD char tls_zero[64];

int sysmod_answer(void); /* exported by the second linked module */

static const char* const words[] = {"relative", "relocations"}; /* kind 0 */
static const uint32_t* const guard_high =                       /* kind 2 with addend */
    (const uint32_t*)((const char*)&__stack_chk_guard + 4);

static void last(void) {
    printf("handler A (registered first)\n");
}
static void late(void) {
    printf("handler L (registered during exit)\n");
}
static void middle(void* arg) {
    printf("handler B (%s)\n", (const char*)arg);
    atexit(late);
}
static void first(void) {
    printf("handler C (registered last)\n");
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)exit_cb;
    printf("argc=%d argv0=%s\n", (int)args->argc, args->argv[0]);

    void** tcb = zarn_tp();
    printf("tcb self pointer: %s\n", tcb[0] == (void*)tcb ? "ok" : "BAD");
    int* counter = ZARN_TLS_ADDR(tls_counter);
    char* zero = (char*)ZARN_TLS_ADDR(tls_zero);
    int zeros = 1;
    for (int i = 0; i < 64; ++i)
        zeros &= zero[i] == 0;
    printf("main TLS: counter=%d zeros=%d\n", *counter, zeros);

    printf("%s %s\n", words[0], words[1]);
    printf("guard high half matches: %s\n",
           *guard_high == (uint32_t)(__stack_chk_guard >> 32) ? "yes" : "no");
    printf("second module answers %d\n", sysmod_answer());
    printf("libc calls on this thread so far: %u\n", zarn_libc_calls());

    char buffer[8];
    memset(buffer, 0, sizeof buffer);
    memcpy(buffer, "abc", 3);
    printf("memcpy: %s, memcmp: %d\n", buffer, memcmp(buffer, "abc", 4) == 0);

    atexit(last);
    __cxa_atexit(middle, "with its argument", 0);
    atexit(first);
    exit(11);
}
