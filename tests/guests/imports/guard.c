/* With capabilities 0 a data import stays on its no-access guard page: the
 * guest writes the address its relocation received, then the first read
 * faults and the report must name that very address. */
#include "zarn_guest.h"

/* Every import is a stub here: the line goes out by a raw system call. */
static void write_line(const char* text, unsigned long length) {
    long result;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(1L), "D"(1L), "S"(text), "d"(length)
                     : "rcx", "r11", "memory");
    (void)result;
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)args;
    (void)exit_cb;
    const volatile uint64_t* guard = &__stack_chk_guard;
    char line[40] = "Guard page: 0x";
    unsigned long n = 14;
    uint64_t address = (uint64_t)guard;
    int shift = 60;
    while (shift > 0 && ((address >> shift) & 0xF) == 0)
        shift -= 4;
    for (; shift >= 0; shift -= 4)
        line[n++] = "0123456789abcdef"[(address >> shift) & 0xF];
    line[n++] = '\n';
    write_line(line, n);
    volatile uint64_t value = *guard;
    (void)value;
    __stack_chk_fail();
}
