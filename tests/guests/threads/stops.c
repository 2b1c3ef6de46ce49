/* Requests the runtime refuses with exit code 21, one per guest argument:
 * "sema" semaphore options, "rwlock" non-default read-write lock
 * attributes, "fiber" a fiber without a context stack. */
#include "zarn_guest.h"

ZARN_PROCESS_PARAM(0x05508001);

static void entry(uint64_t init, uint64_t run) {
    (void)init;
    (void)run;
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)exit_cb;
    const char* mode = args->argc > 1 ? args->argv[args->argc - 1] : "";
    printf("asking for %s\n", mode);
    if (strcmp(mode, "sema") == 0) {
        uint32_t id;
        static const uint64_t options[4] = {0};
        sceKernelCreateSema(&id, "s", 0, 0, 1, options);
    } else if (strcmp(mode, "rwlock") == 0) {
        ScePthreadRwlock lock = 0;
        static const uint64_t attr_block[2] = {1, 0};
        const void* attr = attr_block;
        scePthreadRwlockInit(&lock, &attr, "l");
    } else if (strcmp(mode, "fiber") == 0) {
        static SceFiber fiber;
        _sceFiberInitializeImpl(&fiber, "stackless", entry, 0, 0, 0x4000, 0, 0);
    }
    printf("still running\n");
    exit(1);
}
