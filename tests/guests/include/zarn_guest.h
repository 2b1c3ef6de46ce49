/* zarn_guest.h: what a freestanding guest program built here may use.
 *
 * Guests are gcc shared objects (see cmake/guests.cmake for the flags) packed
 * into boot files by tools/mkboot.  Everything declared here is an import:
 * the runtime answers the C-library and kernel functions (its early answers and the
 * module resolvers), the guest C library module (tests/guests/libc, linked
 * module 0) answers printf and friends through native bindings.
 *
 * The entry point is `void _start(struct zarn_args* args, void (*exit_cb)(void))`
 * (System V convention, must not return: end with exit()).  A linked module's
 * initialiser is `int module_start(void)`, returning 0.
 */
#ifndef ZARN_GUEST_H
#define ZARN_GUEST_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The argument block the runtime passes to the entry point. */
struct zarn_args {
    uint64_t argc;
    const char* argv[18];
};

typedef void (*zarn_exit_callback)(void);

#define ZARN_EXPORT __attribute__((visibility("default")))
#define ZARN_NORETURN __attribute__((noreturn))

/* ---- libc: answered by the runtime ---- */
ZARN_NORETURN void exit(int code);
int atexit(void (*fn)(void));
int __cxa_atexit(void (*fn)(void*), void* arg, void* dso);
void __cxa_finalize(void* dso);
int __cxa_guard_acquire(uint64_t* guard);
void __cxa_guard_release(uint64_t* guard);
void __cxa_guard_abort(uint64_t* guard);
void* memcpy(void* dst, const void* src, size_t n);
void* memset(void* dst, int c, size_t n);
void* memmove(void* dst, const void* src, size_t n);
int memcmp(const void* a, const void* b, size_t n);
size_t strlen(const char* s);

/* ---- libc: answered by the guest C library module ---- */
int printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int snprintf(char* buf, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
int vsnprintf(char* buf, size_t size, const char* fmt, va_list ap);
int vprintf(const char* fmt, va_list ap);
int puts(const char* s);
int putchar(int c);
int strcmp(const char* a, const char* b);
int strncmp(const char* a, const char* b, size_t n);
char* strcpy(char* dst, const char* src);
char* strncpy(char* dst, const char* src, size_t n);
char* strchr(const char* s, int c);
char* strrchr(const char* s, int c);
char* strcat(char* dst, const char* src);
/* Not a console function: calls of the guest libc on this thread, kept in
 * the module's TLS (global-dynamic model, __tls_get_addr). */
unsigned zarn_libc_calls(void);

/* ---- libkernel ---- */
ZARN_NORETURN void __stack_chk_fail(void);
extern uint64_t __stack_chk_guard;           /* data import */
extern const char* __progname;               /* data import */
void* __tls_get_addr(void* index);           /* index: { uint64_t module, offset } */
void* sceKernelGetProcParam(void);
void _sceKernelRtldSetApplicationHeapAPI(void* table);
long write(int fd, const void* buf, unsigned long n);
long sceKernelWrite(int fd, const void* buf, unsigned long n);
int* __error(void);
void* scePthreadSelf(void);

/* ---- process parameters ----
 * Defines the 64-byte block the boot file's procparam_offset names (mkboot
 * finds it by the symbol sceProcessParam): size 64 at byte 0, magic "ORBI" at
 * byte 8, entry count at 12, the 32-bit SDK version at byte 16, zeros after. */
struct zarn_process_param {
    uint64_t size;
    uint32_t magic;
    uint32_t entry_count;
    uint32_t sdk_version;
    uint32_t reserved[11];
};
typedef char zarn_process_param_is_64_bytes[sizeof(struct zarn_process_param) == 64 ? 1 : -1];
#ifdef __cplusplus
#define ZARN_EXTERN_C extern "C"
#else
#define ZARN_EXTERN_C
#endif
#define ZARN_PROCESS_PARAM(sdk_version_)                                                   \
    ZARN_EXTERN_C __attribute__((used, visibility("default"), aligned(16)))                \
    const struct zarn_process_param sceProcessParam = {64, 0x4942524Fu, 1, (sdk_version_), {0}}

/* ---- thread pointer and the main program's thread-local storage ----
 * zarn_tp() is exactly `movq %fs:0, %rax` (64 48 8B 04 25 00 00 00 00), the
 * one fs: instruction mkboot accepts; it becomes the gs: form the runtime
 * redirects to the guest thread control block.  Static TLS lies at negative
 * offsets from it.
 *
 * The main program must not touch __thread variables directly (gcc would use
 * general-dynamic or fs:-relative accesses, both refused).  Define them at
 * file scope with ZARN_THREAD and reach them with ZARN_TLS_ADDR(var), which
 * loads the initial-exec GOT slot (R_X86_64_TPOFF64, resolved by mkboot) and
 * adds it to zarn_tp().  Linked modules use plain __thread (global-dynamic,
 * through __tls_get_addr). */
static inline __attribute__((always_inline)) void* zarn_tp(void) {
    void* tp;
    __asm__ volatile("movq %%fs:0, %%rax" : "=a"(tp));
    return tp;
}

#define ZARN_THREAD __thread __attribute__((used))

#define ZARN_TLS_ADDR(var)                                                                 \
    __extension__({                                                                        \
        long zarn_tls_off_;                                                                \
        __asm__("movq " #var "@gottpoff(%%rip), %0" : "=r"(zarn_tls_off_));                \
        (__typeof__(&(var)))((char*)zarn_tp() + zarn_tls_off_);                            \
    })

#ifdef __cplusplus
}
#endif

#endif /* ZARN_GUEST_H */
