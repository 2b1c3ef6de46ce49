/*
 * Answers the C-runtime and kernel imports a guest needs for startup and shutdown.
 * libc_resolve_early and libc_resolve_data look a name up in two tables, one of functions the
 * guest calls directly and one of variables it reads through the returned address. Exit handlers
 * go through add_handler into one locked array, which runtime_finalize runs, and guest_libc_exit
 * ends the process after that. runtime_start must run before guest code uses the stack guard, and
 * a module's TLS image must be registered before a thread first asks for that module, since the
 * thread takes its own copy then.
 */
#include "runtime/libc.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <sys/random.h>
#include <unistd.h>

#include "runtime/exports.h"
#include "runtime/runtime.h"
#include "runtime/stop.h"
#include "runtime/runtime_options.h"

namespace {

uint64_t capabilities = 0;
uint64_t stack_guard = 0;
uint32_t need_libc_internal = 1;
const char* progname = nullptr;

// Entries are not removed after they ran, only marked inactive, so handler_count is the number
// ever registered.
struct handler {
    uint64_t fn;
    uint64_t arg;
    uint64_t dso;
    uint32_t kind; // 0 atexit, 1 __cxa_atexit
    uint32_t active;
};

// Guards the handler array; released while a handler runs, so a handler may itself register
// another.
pthread_mutex_t handler_lock = PTHREAD_MUTEX_INITIALIZER;
handler* handlers = nullptr;
size_t handler_count = 0, handler_capacity = 0;
constexpr size_t handler_limit = 0x100000;

// Starts at 1 because a thread's guard_owner of 0 means it has no number yet.
std::atomic<uint32_t> next_guard_owner{1};
thread_local uint32_t guard_owner = 0;

// A null image marks an unregistered module. The first init_size bytes of a block come from the
// image and the rest is zero, so init_size must not exceed block_size.
struct tls_module {
    const void* image;
    uint64_t init_size;
    uint64_t block_size;
};
tls_module tls_modules[8];
thread_local void* tls_blocks[8];

uint64_t process_param = 0;
void* application_heap_api = nullptr;

size_t calls_init = 0, calls_atexit = 0, calls_cxa = 0;
std::atomic<size_t> guards_acquired{0}, guards_released{0}, memory_calls{0};

void init_env() {
    ++calls_init;
    puts("Runtime: _init_env returned (verified libc implementation: RET)");
}

int add_handler(uint64_t fn, uint64_t arg, uint64_t dso, uint32_t kind) {
    pthread_mutex_lock(&handler_lock);
    if (handler_count == handler_capacity) {
        size_t grown = handler_capacity ? handler_capacity * 2 : 64;
        // realloc may move the array, so pointers into it hold only under the lock. On failure the
        // old array stays in place and the guest gets -1.
        void* p = grown <= handler_limit ? realloc(handlers, grown * sizeof(handler)) : nullptr;
        if (!p) {
            pthread_mutex_unlock(&handler_lock);
            return -1;
        }
        handlers = static_cast<handler*>(p);
        handler_capacity = grown;
    }
    handlers[handler_count++] = {fn, arg, dso, kind, 1};
    pthread_mutex_unlock(&handler_lock);
    return 0;
}

int guest_atexit(uint64_t fn) {
    if (!fn) return -1;
    ++calls_atexit;
    // The dso of 0 means these run only on a full finalize, as no module's own finalize matches
    // them.
    return add_handler(fn, 0, 0, 0);
}

int guest_cxa_atexit(uint64_t fn, uint64_t arg, uint64_t dso) {
    if (!fn) return -1;
    ++calls_cxa;
    return add_handler(fn, arg, dso, 1);
}

[[noreturn]] void guest_libc_exit(int code) {
    printf("Runtime: guest requested exit(%d)\n", code);
    runtime_finalize(0);
    runtime_report();
    // Other guest threads may still run; host destructors must not race them.
    runtime_exit_now(code);
}

void guest_finalize(uint64_t dso) {
    runtime_finalize(dso);
}

uint32_t owner_number() {
    if (!guard_owner) guard_owner = next_guard_owner.fetch_add(1);
    return guard_owner;
}

// The word has three states: 0 is free, the owner number in the upper half is in progress, 1 is
// done. Owner 3 writes 0x300000000, whose low byte stays 0, because compiled code tests that byte
// for done. A result of 1 obliges the caller to initialise and then release or abort; 0 means
// already done. A thread that meets another owner yields and tries again.
int guard_acquire(uint64_t* guard) {
    uint64_t owner = owner_number();
    auto* word = reinterpret_cast<std::atomic<uint64_t>*>(guard);
    if (word->load() & 1) return 0;
    for (;;) {
        uint64_t expected = 0;
        if (word->compare_exchange_strong(expected, owner << 32)) {
            guards_acquired.fetch_add(1);
            return 1;
        }
        if (expected & 1) return 0;
        if ((expected >> 32) == owner)
            runtime_stop("STOP: recursive/concurrent static initialization is not supported yet\n");
        sched_yield();
    }
}

void guard_release(uint64_t* guard) {
    // One store sets the done bit and drops the owner.
    reinterpret_cast<std::atomic<uint64_t>*>(guard)->store(1);
    guards_released.fetch_add(1);
}

void guard_abort(uint64_t* guard) {
    // Clears the owner half, so the guard is free and a waiting thread can take it over.
    reinterpret_cast<std::atomic<uint64_t>*>(guard)->fetch_and(0xFFFFFFFFull);
}

[[noreturn]] void stack_fail() {
    fputs("STOP: guest stack protector detected corruption\n", stderr);
    runtime_exit_now(22);
}

void* guest_memset(void* d, int c, size_t n) {
    memory_calls.fetch_add(1, std::memory_order_relaxed);
    return memset(d, c, n);
}
void* guest_memcpy(void* d, const void* s, size_t n) {
    memory_calls.fetch_add(1, std::memory_order_relaxed);
    return memcpy(d, s, n);
}
void* guest_memmove(void* d, const void* s, size_t n) {
    memory_calls.fetch_add(1, std::memory_order_relaxed);
    return memmove(d, s, n);
}
int guest_memcmp(const void* a, const void* b, size_t n) {
    memory_calls.fetch_add(1, std::memory_order_relaxed);
    return memcmp(a, b, n);
}
size_t guest_strlen(const char* s) {
    return strlen(s);
}

struct tls_index {
    uint64_t module;
    uint64_t offset;
};

void* guest_tls_get_addr(const tls_index* index) {
    if (!index || index->module < 2 || index->module > 7)
        runtime_stop("STOP: unsupported TLS module/offset\n");
    const tls_module& m = tls_modules[index->module];
    if (!m.image || index->offset >= m.block_size)
        runtime_stop("STOP: unsupported TLS module/offset\n");
    void*& block = tls_blocks[index->module];
    // Made on the thread's first access; calloc supplies the zeros after the copied part.
    if (!block) {
        block = calloc(1, m.block_size);
        if (!block) {
            fputs("Cannot allocate module TLS\n", stderr);
            runtime_exit_now(1);
        }
        memcpy(block, m.image, m.init_size);
    }
    return static_cast<uint8_t*>(block) + index->offset;
}

uint64_t guest_procparam() {
    return process_param;
}

void guest_set_heap_api(void* table) {
    application_heap_api = table;
    puts("Runtime: application heap API registered");
}

runtime_export early[] = {
    {"libc", "_init_env", export_fn(init_env)},
    {"libc", "atexit", export_fn(guest_atexit)},
    {"libc", "__cxa_atexit", export_fn(guest_cxa_atexit)},
    {"libc", "exit", export_fn(guest_libc_exit)},
    {"libc", "__cxa_finalize", export_fn(guest_finalize)},
    {"libc", "__cxa_guard_acquire", export_fn(guard_acquire)},
    {"libc", "__cxa_guard_release", export_fn(guard_release)},
    {"libc", "__cxa_guard_abort", export_fn(guard_abort)},
    {"libc", "memset", export_fn(guest_memset)},
    {"libc", "memcpy", export_fn(guest_memcpy)},
    {"libc", "memmove", export_fn(guest_memmove)},
    {"libc", "memcmp", export_fn(guest_memcmp)},
    {"libc", "strlen", export_fn(guest_strlen)},
    {"libkernel", "__stack_chk_fail", export_fn(stack_fail)},
    {"libkernel", "__tls_get_addr", export_fn(guest_tls_get_addr)},
    {"libkernel", "sceKernelGetProcParam", export_fn(guest_procparam)},
    {"libkernel", "_sceKernelRtldSetApplicationHeapAPI", export_fn(guest_set_heap_api)},
};
runtime_export_table early_table{early, sizeof early / sizeof early[0]};

runtime_export data[] = {
    {"libkernel", "__stack_chk_guard", &stack_guard},
    {"libSceLibcInternal", "Need_sceLibcInternal", &need_libc_internal},
    {"libkernel", "__progname", &progname},
};
runtime_export_table data_table{data, sizeof data / sizeof data[0]};

} // namespace

void runtime_start(uint64_t caps) {
    capabilities = caps;
    if (!(caps & 1)) return;
    uint32_t halves[2];
    if (getrandom(halves, sizeof halves, 0) != sizeof halves) {
        fputs("Cannot initialize stack canary\n", stderr);
        runtime_exit_now(1);
    }
    // The low byte is cleared: 0x1122334455667788 becomes 0x1122334455667700. In little-endian
    // memory that zero byte comes first, where a string read stops.
    stack_guard = (uint64_t(halves[1]) << 32 | halves[0]) & ~0xFFull;
}

uint64_t runtime_capabilities() {
    return capabilities;
}

const char* runtime_executable_name() {
    return runtime_options().executable.c_str();
}

void* libc_resolve_early(const char* import_name) {
    return runtime_lookup(early_table, import_name);
}

void* libc_resolve_data(const char* import_name) {
    void* hit = runtime_lookup(data_table, import_name);
    // The name is taken when the import is bound, not when the table is made.
    if (hit == &progname) progname = runtime_executable_name();
    return hit;
}

// Searches again from the end after every call, so a handler registered by a running handler comes
// next: with A and B registered and B adding C, the order is B, C, A.
void runtime_finalize(uint64_t dso) {
    for (;;) {
        pthread_mutex_lock(&handler_lock);
        handler* h = nullptr;
        for (size_t i = handler_count; i-- > 0;) {
            if (handlers[i].active && (dso == 0 || handlers[i].dso == dso)) {
                h = &handlers[i];
                break;
            }
        }
        if (!h) {
            pthread_mutex_unlock(&handler_lock);
            return;
        }
        // Marked before the call and under the lock, so no handler starts twice, even when
        // finalize is entered again from a handler or another thread.
        h->active = 0;
        // Copied out because the array may move once the lock is released.
        uint64_t fn = h->fn, arg = h->arg;
        pthread_mutex_unlock(&handler_lock);
        reinterpret_cast<void (*)(uint64_t)>(fn)(arg);
    }
}

void runtime_set_procparam(uint64_t address) {
    process_param = address;
}
void* runtime_application_heap_api() {
    return application_heap_api;
}

void runtime_set_module_tls(uint64_t index, const void* image_ptr, uint64_t init_size,
                            uint64_t block_size) {
    if (index < 2 || index > 7) runtime_stop("STOP: unsupported TLS module id\n");
    // Keeps the pointer, not a copy, so the image must stay readable as long as a thread may still
    // ask for the module for the first time.
    tls_modules[index] = {image_ptr, init_size, block_size};
}

void runtime_set_libc_tls(const void* image_ptr, uint64_t init_size, uint64_t block_size) {
    runtime_set_module_tls(2, image_ptr, init_size, block_size);
}

void libc_report() {
    printf("Runtime: _init_env=%zu, atexit=%zu, __cxa_atexit=%zu, registered handlers=%zu\n",
           calls_init, calls_atexit, calls_cxa, handler_count);
    printf("Runtime: static guards acquired=%zu, released=%zu\n", guards_acquired.load(),
           guards_released.load());
}

size_t libc_memory_calls() {
    return memory_calls.load();
}
