/* Prints image bytes and pointers named by its arguments, so that a patch
 * file's effect shows: "b0xOFF" prints the byte at image offset OFF,
 * "p0xOFF" the 64-bit value there as an image offset. */
#include "zarn_guest.h"

ZARN_PROCESS_PARAM(0x04508101);

extern const char __ehdr_start[] __attribute__((visibility("hidden")));

char target[64] = "target";
char* volatile slot = target; /* an image-relative relocation */
volatile unsigned char marks[8192] __attribute__((aligned(4096)));

static unsigned long hex(const char* p) {
    unsigned long v = 0;
    if (p[0] == '0' && p[1] == 'x') p += 2;
    for (; *p; ++p)
        v = v * 16 + (unsigned long)(*p <= '9' ? *p - '0' : *p - 'a' + 10);
    return v;
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)exit_cb;
    const char* base = __ehdr_start;
    for (uint64_t i = 1; i < args->argc; ++i) {
        const char* a = args->argv[i];
        unsigned long offset = hex(a + 1);
        if (a[0] == 'b') {
            printf("byte %s: %02x\n", a + 1, (unsigned)(unsigned char)base[offset]);
        } else {
            const char* value;
            memcpy(&value, base + offset, sizeof value);
            printf("pointer %s: image+0x%lx\n", a + 1, (unsigned long)(value - base));
        }
    }
    exit(0);
}
