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
extern uint64_t __stack_chk_guard; /* data import */
extern const char* __progname;     /* data import */
void* __tls_get_addr(void* index); /* index: { uint64_t module, offset } */
void* sceKernelGetProcParam(void);
void _sceKernelRtldSetApplicationHeapAPI(void* table);
long write(int fd, const void* buf, unsigned long n);
long sceKernelWrite(int fd, const void* buf, unsigned long n);
int* __error(void);
void* scePthreadSelf(void);

/* ---- libkernel: memory ---- */
#define ZARN_PROT_CPU_READ 0x01
#define ZARN_PROT_CPU_WRITE 0x02
#define ZARN_PROT_CPU_EXEC 0x04
#define ZARN_PROT_GPU_READ 0x10
#define ZARN_PROT_GPU_WRITE 0x20
#define ZARN_MAP_FIXED 0x10
#define ZARN_MAP_NO_OVERWRITE 0x80
#define ZARN_MAP_ANON 0x1000

/* One entry of sceKernelBatchMap(2); operation 0 map direct, 1 unmap,
 * 2 protect, 3 map flexible, 4 protect and set the memory type. */
struct zarn_batch_map_entry {
    void* start;
    int64_t offset;
    size_t length;
    uint8_t prot;
    int8_t memory_type;
    uint16_t reserved;
    int32_t operation;
};

/* The 72-byte record of sceKernelVirtualQuery; flags bit 0 flexible, bit 1
 * direct, bit 4 committed. */
struct zarn_virtual_query_info {
    uint64_t start;
    uint64_t end;
    uint64_t offset;
    int32_t prot;
    int32_t memory_type;
    uint32_t flags;
    char name[32];
    uint32_t zero;
};

void* mmap(void* address, size_t length, int prot, int flags, int fd, int64_t offset);
int munmap(void* address, size_t length);
int msync(void* address, size_t length, int flags);
size_t sceKernelGetDirectMemorySize(void);
int sceKernelAllocateDirectMemory(int64_t search_start, int64_t search_end, size_t length,
                                  size_t alignment, int memory_type, int64_t* offset_out);
int sceKernelMapDirectMemory(void** address, size_t length, int prot, int flags, int64_t offset,
                             size_t alignment);
int sceKernelReleaseDirectMemory(int64_t start, size_t length);
int sceKernelMunmap(void* address, size_t length);
int sceKernelMapFlexibleMemory(void** address, size_t length, int prot, int flags);
int sceKernelMapNamedFlexibleMemory(void** address, size_t length, int prot, int flags,
                                    const char* name);
int sceKernelReleaseFlexibleMemory(void* address, size_t length);
int sceKernelReserveVirtualRange(void** address, size_t length, int flags, size_t alignment);
int sceKernelMprotect(const void* address, size_t length, int prot);
int sceKernelQueryMemoryProtection(void* address, void** start, void** end, int* prot);
int sceKernelVirtualQuery(const void* address, int flags, struct zarn_virtual_query_info* info,
                          size_t info_size);
int sceKernelGetDirectMemoryType(int64_t offset, int* memory_type, int64_t* start, int64_t* end);
int sceKernelBatchMap(struct zarn_batch_map_entry* entries, int count, int* processed);

/* ---- libkernel: threads ----
 * Console functions return 0 or 0x8002xxxx; the pthread_ twins return the
 * error number itself. A thread handle is the runtime's record pointer. */
typedef struct zarn_thread* ScePthread;
typedef struct zarn_thread_attr* ScePthreadAttr;
typedef uint64_t (*zarn_thread_entry)(uint64_t arg);
struct zarn_sched_param {
    int32_t priority;
};
int scePthreadAttrInit(ScePthreadAttr* attr);
int scePthreadAttrDestroy(ScePthreadAttr* attr);
int scePthreadAttrGet(ScePthread thread, ScePthreadAttr* attr);
int scePthreadAttrGetaffinity(const ScePthreadAttr* attr, uint64_t* mask);
int scePthreadAttrSetstacksize(ScePthreadAttr* attr, size_t size);
int scePthreadAttrSetdetachstate(ScePthreadAttr* attr, int state);
int scePthreadAttrSetschedpolicy(ScePthreadAttr* attr, int policy);
int scePthreadAttrSetschedparam(ScePthreadAttr* attr, const struct zarn_sched_param* param);
int scePthreadAttrSetaffinity(ScePthreadAttr* attr, uint64_t mask);
int scePthreadAttrSetinheritsched(ScePthreadAttr* attr, int mode);
int scePthreadAttrGetdetachstate(const ScePthreadAttr* attr, int* state);
int scePthreadAttrGetstacksize(const ScePthreadAttr* attr, size_t* size);
int scePthreadAttrGetschedparam(const ScePthreadAttr* attr, struct zarn_sched_param* param);
int scePthreadAttrSetguardsize(ScePthreadAttr* attr, size_t size);
int scePthreadCreate(ScePthread* thread, const ScePthreadAttr* attr, zarn_thread_entry entry,
                     uint64_t arg, const char* name);
int scePthreadJoin(ScePthread thread, uint64_t* result);
int scePthreadDetach(ScePthread thread);
ZARN_NORETURN void scePthreadExit(uint64_t value);
int scePthreadYield(void);
int scePthreadGetprio(ScePthread thread, int* priority);
int scePthreadSetprio(ScePthread thread, int priority);
int scePthreadGetaffinity(ScePthread thread, uint64_t* mask);
int scePthreadSetaffinity(ScePthread thread, uint64_t mask);
int scePthreadRename(ScePthread thread, const char* name);
int scePthreadEqual(ScePthread a, ScePthread b);
int pthread_attr_init(ScePthreadAttr* attr);
int pthread_attr_destroy(ScePthreadAttr* attr);
int pthread_attr_setstacksize(ScePthreadAttr* attr, size_t size);
int pthread_attr_setdetachstate(ScePthreadAttr* attr, int state);
int pthread_attr_setschedparam(ScePthreadAttr* attr, const struct zarn_sched_param* param);
int pthread_create(ScePthread* thread, const ScePthreadAttr* attr, zarn_thread_entry entry,
                   uint64_t arg);
int pthread_create_name_np(ScePthread* thread, const ScePthreadAttr* attr, zarn_thread_entry entry,
                           uint64_t arg, const char* name);
int pthread_join(ScePthread thread, uint64_t* result);
ZARN_NORETURN void pthread_exit(uint64_t value);
ScePthread pthread_self(void);
int scePthreadKeyCreate(uint32_t* key, void (*destructor)(void*));
int scePthreadSetspecific(uint32_t key, const void* value);

/* ---- libkernel: mutexes and condition variables ----
 * Every object is one 64-bit cell; 0 is the static initialiser. */
typedef uint64_t ScePthreadMutex;
typedef uint64_t ScePthreadCond;
typedef uint32_t* ScePthreadMutexattr;
typedef void* ScePthreadCondattr;
struct zarn_timespec {
    int64_t sec;
    int64_t nsec;
};
int scePthreadMutexattrInit(ScePthreadMutexattr* attr);
int scePthreadMutexattrSettype(ScePthreadMutexattr* attr,
                               int kind); /* 1 errorcheck, 2 recursive, 3 normal, 4 adaptive */
int scePthreadMutexattrDestroy(ScePthreadMutexattr* attr);
int scePthreadMutexattrSetprotocol(ScePthreadMutexattr* attr, int protocol);
int scePthreadMutexInit(ScePthreadMutex* mutex, const ScePthreadMutexattr* attr, const char* name);
int scePthreadMutexLock(ScePthreadMutex* mutex);
int scePthreadMutexTrylock(ScePthreadMutex* mutex);
int scePthreadMutexTimedlock(ScePthreadMutex* mutex, uint32_t microseconds);
int scePthreadMutexUnlock(ScePthreadMutex* mutex);
int scePthreadMutexDestroy(ScePthreadMutex* mutex);
int pthread_mutexattr_init(ScePthreadMutexattr* attr);
int pthread_mutexattr_settype(ScePthreadMutexattr* attr, int kind);
int pthread_mutexattr_destroy(ScePthreadMutexattr* attr);
int pthread_mutex_init(ScePthreadMutex* mutex, const ScePthreadMutexattr* attr);
int pthread_mutex_lock(ScePthreadMutex* mutex);
int pthread_mutex_trylock(ScePthreadMutex* mutex);
int pthread_mutex_unlock(ScePthreadMutex* mutex);
int pthread_mutex_destroy(ScePthreadMutex* mutex);
int pthread_condattr_init(ScePthreadCondattr* attr);
int scePthreadCondattrInit(ScePthreadCondattr* attr);
int scePthreadCondattrDestroy(ScePthreadCondattr* attr);
int scePthreadCondInit(ScePthreadCond* cond, const ScePthreadCondattr* attr, const char* name);
int scePthreadCondDestroy(ScePthreadCond* cond);
int scePthreadCondWait(ScePthreadCond* cond, ScePthreadMutex* mutex);
int scePthreadCondTimedwait(ScePthreadCond* cond, ScePthreadMutex* mutex, uint32_t microseconds);
int scePthreadCondSignal(ScePthreadCond* cond);
int scePthreadCondBroadcast(ScePthreadCond* cond);
int pthread_cond_init(ScePthreadCond* cond, const ScePthreadCondattr* attr);
int pthread_cond_destroy(ScePthreadCond* cond);
int pthread_cond_wait(ScePthreadCond* cond, ScePthreadMutex* mutex);
int pthread_cond_timedwait(ScePthreadCond* cond, ScePthreadMutex* mutex,
                           const struct zarn_timespec* deadline); /* real-time clock */
int pthread_cond_signal(ScePthreadCond* cond);
int pthread_cond_broadcast(ScePthreadCond* cond);

/* ---- libkernel: read-write locks (0 = created on first use) ---- */
typedef uint64_t ScePthreadRwlock;
int scePthreadRwlockInit(ScePthreadRwlock* lock, const void* const* attr, const char* name);
int scePthreadRwlockDestroy(ScePthreadRwlock* lock);
int scePthreadRwlockRdlock(ScePthreadRwlock* lock);
int scePthreadRwlockWrlock(ScePthreadRwlock* lock);
int scePthreadRwlockTryrdlock(ScePthreadRwlock* lock);
int scePthreadRwlockTrywrlock(ScePthreadRwlock* lock);
int scePthreadRwlockTimedrdlock(ScePthreadRwlock* lock, const struct zarn_timespec* deadline);
int scePthreadRwlockTimedwrlock(ScePthreadRwlock* lock, const struct zarn_timespec* deadline);
int scePthreadRwlockUnlock(ScePthreadRwlock* lock);

/* ---- libkernel: counting semaphores ---- */
int sceKernelCreateSema(uint32_t* id, const char* name, uint32_t attr, int initial, int max,
                        const void* options);
int sceKernelWaitSema(uint32_t id, int need, uint32_t* timeout_us);
int sceKernelPollSema(uint32_t id, int need);
int sceKernelSignalSema(uint32_t id, int count);
int sceKernelCancelSema(uint32_t id, int count, int* released);
int sceKernelDeleteSema(uint32_t id);

/* ---- libSceFiber ----
 * The fiber object is guest memory; the runtime keeps its state in the
 * first 160 bytes. */
typedef struct zarn_fiber {
    unsigned char state[160] __attribute__((aligned(8)));
} SceFiber;
typedef void (*zarn_fiber_entry)(uint64_t arg_on_initialize, uint64_t arg_on_run);
int _sceFiberInitializeImpl(SceFiber* fiber, const char* name, zarn_fiber_entry entry,
                            uint64_t arg_on_initialize, void* stack, uint64_t stack_size,
                            const void* options, uint32_t build_version);
int sceFiberOptParamInitialize(void* options);
int sceFiberFinalize(SceFiber* fiber);
int sceFiberRun(SceFiber* fiber, uint64_t arg_on_run, uint64_t* arg_on_return);
int sceFiberSwitch(SceFiber* fiber, uint64_t arg_on_run, uint64_t* arg_on_resume);
int sceFiberReturnToThread(uint64_t arg_on_return, uint64_t* arg_on_resume);
int sceFiberGetSelf(SceFiber** fiber);

/* ---- test queries of the runtime (library libZarnTest; pack with
 * --lib zarn_cond_waiters=libZarnTest and so on): how many threads are
 * blocked, so that a test goes on only once they are. Not console
 * functions. */
int zarn_cond_waiters(ScePthreadCond* cond);
int zarn_rwlock_waiting(ScePthreadRwlock* lock);
int zarn_sema_waiters(uint32_t id);

/* ---- libkernel: clocks, time and sleeps (struct zarn_timespec above) ---- */
struct zarn_timeval {
    int64_t sec;
    int64_t usec;
};
struct zarn_timezone {
    int32_t minutes_west;
    int32_t dst;
};
int sceKernelClockGettime(int id, struct zarn_timespec* out);
int clock_gettime(int id, struct zarn_timespec* out);
uint64_t sceKernelGetProcessTime(void);
uint64_t sceKernelReadTsc(void);
uint64_t sceKernelGetTscFrequency(void);
int sceKernelUsleep(unsigned microseconds);
int usleep(unsigned microseconds);
unsigned sleep(unsigned seconds);
int nanosleep(const struct zarn_timespec* request, struct zarn_timespec* remaining);
int sceKernelGettimezone(struct zarn_timezone* zone);
int sceKernelGettimeofday(struct zarn_timeval* tv);
int gettimeofday(struct zarn_timeval* tv, struct zarn_timezone* zone);
int64_t time(int64_t* out);
/* zone: { int64 time, int32 seconds west, int32 0 }; daylight: 64-bit. */
int sceKernelConvertUtcToLocaltime(int64_t t, int64_t* local, void* zone, int64_t* daylight);
int sceKernelConvertLocaltimeToUtc(int64_t t, int64_t flag, int64_t* utc,
                                   struct zarn_timezone* zone, int32_t* daylight);

/* ---- libkernel: process, modules, signals, sysctl, keys ---- */
int getpagesize(void);
int getpid(void);
int sched_yield(void);
int getargc(void);
const char* const* getargv(void);
int getrusage(int who, void* usage_144_bytes);
int sysctl(const int* name, unsigned length, void* old, size_t* old_length, const void* new_value,
           size_t new_length);
ZARN_NORETURN void sceKernelDebugRaiseException(unsigned code, uint64_t argument);
int sceKernelStopUnloadModule(int id);
int sceKernelGetModuleInfoFromAddr(uint64_t address, unsigned flags, void* info);
int sceKernelLoadStartModule(const char* name, size_t arg_size, const void* args, unsigned flags,
                             const void* options, int* result);
int sceKernelDlsym(int handle, const char* symbol, void** address);
void* signal(int number, void* handler);
int sigprocmask(int how, const uint64_t* set, uint64_t* old_set); /* sets: 128 bits */
int sigfillset(uint64_t* set);
int scePthreadOnce(int32_t* control, void (*routine)(void));
int scePthreadKeyCreate(uint32_t* key, void (*destructor)(void*));
int scePthreadKeyDelete(uint32_t key);
int scePthreadSetspecific(uint32_t key, const void* value);
void* scePthreadGetspecific(uint32_t key);
int scePthreadGetthreadid(void);

/* ---- libkernel: files ---- */
#define ZARN_O_RDONLY 0x0
#define ZARN_O_WRONLY 0x1
#define ZARN_O_RDWR 0x2
#define ZARN_O_APPEND 0x8
#define ZARN_O_CREAT 0x200
#define ZARN_O_TRUNC 0x400
#define ZARN_O_EXCL 0x800
#define ZARN_O_DIRECTORY 0x20000
/* The 120-byte status record: mode at byte 8 (16-bit), size at 72, blocks
 * at 80, block size at 88 (32-bit). */
struct zarn_stat {
    uint32_t dev;
    uint32_t ino;
    uint16_t mode;
    uint16_t nlink;
    uint32_t uid, gid, rdev;
    int64_t atime_sec, atime_nsec, mtime_sec, mtime_nsec, ctime_sec, ctime_nsec;
    int64_t size;
    int64_t blocks;
    uint32_t blksize, flags, gen, spare;
    int64_t birth_sec, birth_nsec;
};
typedef char zarn_stat_is_120_bytes[sizeof(struct zarn_stat) == 120 ? 1 : -1];
/* Console forms: result, or 0x80020000 | errno as a negative 64-bit value. */
int64_t sceKernelOpen(const char* path, int flags, int mode);
int64_t sceKernelClose(int fd);
int64_t sceKernelRead(int fd, void* buf, size_t n);
int64_t sceKernelPread(int fd, void* buf, size_t n, int64_t offset);
int64_t sceKernelPwrite(int fd, const void* buf, size_t n, int64_t offset);
int64_t sceKernelLseek(int fd, int64_t offset, int whence);
int64_t sceKernelFstat(int fd, struct zarn_stat* st);
int64_t sceKernelStat(const char* path, struct zarn_stat* st);
int64_t sceKernelGetdirentries(int fd, char* buf, size_t n, int64_t* position);
int64_t sceKernelRename(const char* from, const char* to);
int64_t sceKernelFtruncate(int fd, int64_t length);
int64_t sceKernelTruncate(const char* path, int64_t length);
int64_t sceKernelFsync(int fd);
int64_t sceKernelMkdir(const char* path, int mode);
int64_t sceKernelRmdir(const char* path);
int64_t sceKernelUnlink(const char* path);
/* POSIX forms: -1 and the guest errno. */
int open(const char* path, int flags, int mode);
int close(int fd);
long read(int fd, void* buf, unsigned long n);
int64_t lseek(int fd, int64_t offset, int whence);
int stat(const char* path, struct zarn_stat* st);
int fstat(int fd, struct zarn_stat* st);
int mkdir(const char* path, int mode);
int rmdir(const char* path);
int unlink(const char* path);
int rename(const char* from, const char* to);

/* ---- libSceSysmodule, libSceAppContent ---- */
int sceSysmoduleLoadModule(uint16_t id);
int sceSysmoduleIsLoaded(uint16_t id);
int sceSysmoduleUnloadModule(uint16_t id);
int sceAppContentInitialize(const void* init_32_bytes, void* boot_40_bytes);
int sceAppContentAppParamGetInt(unsigned index, int32_t* value);
int sceAppContentGetAddcontInfoList(unsigned service_label, void* list, unsigned list_length,
                                    unsigned* hits);
int sceAppContentAddcontMount(unsigned service_label, const char* entitlement_16, void* mount);
int sceAppContentDownloadDataGetAvailableSpaceKb(const void* mount, uint64_t* kib);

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
#define ZARN_PROCESS_PARAM(sdk_version_)                                                           \
    ZARN_EXTERN_C __attribute__((used, visibility("default"), aligned(16)))                        \
    const struct zarn_process_param sceProcessParam = {64, 0x4942524Fu, 1, (sdk_version_), {0}}

/* ---- libkernel: event queues (answered by the GPU back end) ---- */
struct zarn_kevent {
    uint64_t ident;
    int16_t filter;
    uint16_t flags;
    uint32_t fflags;
    uint64_t data;
    uint64_t udata;
};
int posix_kqueue(void);
int posix_kevent(int64_t eq, const struct zarn_kevent* changes, int nchanges,
                 struct zarn_kevent* events, int nevents, const struct zarn_timespec* timeout);
int sceKernelCreateEqueue(int64_t* eq, const char* name);
int sceKernelDeleteEqueue(int64_t eq);
int sceKernelWaitEqueue(int64_t eq, struct zarn_kevent* events, int capacity, int* count,
                        const unsigned* timeout_us);
int sceKernelAddUserEvent(int64_t eq, int ident);
int sceKernelAddUserEventEdge(int64_t eq, int ident);
int sceKernelTriggerUserEvent(int64_t eq, int ident, void* udata);
int sceKernelDeleteUserEvent(int64_t eq, int ident);
int sceKernelAddTimerEvent(int64_t eq, int ident, unsigned period_us, void* udata);
int sceKernelDeleteTimerEvent(int64_t eq, int ident);
int sceKernelAddHRTimerEvent(int64_t eq, int ident, const struct zarn_timespec* time, void* udata);
int sceKernelDeleteHRTimerEvent(int64_t eq, int ident);
uint64_t sceKernelGetEventId(const struct zarn_kevent* ev);
int sceKernelGetEventFilter(const struct zarn_kevent* ev);
uint64_t sceKernelGetEventData(const struct zarn_kevent* ev);
uint64_t sceKernelGetEventUserData(const struct zarn_kevent* ev);

/* ---- libSceVideoOut (answered by the GPU back end once it is there) ---- */
int sceVideoOutOpen(int user, int bus, int index, const void* param);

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

#define ZARN_TLS_ADDR(var)                                                                         \
    __extension__({                                                                                \
        long zarn_tls_off_;                                                                        \
        __asm__("movq " #var "@gottpoff(%%rip), %0" : "=r"(zarn_tls_off_));                        \
        (__typeof__(&(var)))((char*)zarn_tp() + zarn_tls_off_);                                    \
    })

#ifdef __cplusplus
}
#endif

#endif /* ZARN_GUEST_H */
