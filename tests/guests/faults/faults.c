/* Fatal faults of guest code, one per mode named by the first argument. */
#include "zarn_guest.h"

static const unsigned char not_code[16] = {0xC3};

struct frame {
    struct frame* next;
    void* ret;
};

__attribute__((noinline)) static void fault_with_frames(struct frame* chain) {
    /* The backtrace starts from rbp: point it at a chain that loops. */
    __asm__ volatile("movq %0, %%rbp\n\tmovl 0, %%eax" : : "r"(chain) : "rax", "memory");
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)exit_cb;
    const char* mode = args->argc > 1 ? args->argv[1] : "";
    printf("fault mode %s\n", mode);
    if (!strcmp(mode, "null")) {
        volatile int* p = 0;
        (void)*p;
    } else if (!strcmp(mode, "exec")) {
        void (*fn)(void) = (void (*)(void))(uintptr_t)not_code;
        fn();
    } else if (!strcmp(mode, "ud2")) {
        __builtin_trap();
    } else if (!strcmp(mode, "loop")) {
        static struct frame frames[2];
        frames[0].next = &frames[1];
        frames[0].ret = (void*)(uintptr_t)0x1111;
        frames[1].next = &frames[0]; /* back down: the walk stops after frame 1 */
        frames[1].ret = (void*)(uintptr_t)0x2222;
        fault_with_frames(&frames[0]);
    }
    exit(1);
}
