// Kernel process, module, signal, sysctl and thread-key services, and the
// kernel module's resolver over both halves of its export table.
#include "runtime/exports.h"
#include "runtime/kernel.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <sched.h>

#include "runtime/compat.h"
#include "runtime/file.h"
#include "runtime/kernel_internal.h"
#include "runtime/libc.h"
#include "runtime/kernel_error.h"
#include "runtime/runtime.h"
#include "runtime/startup.h"
#include "runtime/stop.h"
#include "runtime/thread.h"

namespace {

// Serves the guest's libkernel calls for process, modules, signals, sysctl, one-time calls and
// thread keys, mostly from small tables of its own rather than by passing them to the host. Many
// services come as a pair over one shared helper: the sce name returns an orbis code, the plain
// name the bare error number. Module names are guarded by module_lock and key slots by key_lock,
// while key values, signal masks and thread ids are per thread. Guest imports reach the functions
// through service_exports and runtime_kernel_resolve. Paths that cannot go on print a report
// before the process ends, as here.
[[noreturn]] void stop_with_report(int code) {
    runtime_report();
    runtime_exit_now(code);
}

// ---- process ----

int32_t guest_getpagesize() {
    // 16 KiB, the same figure guest_sysctl gives for {6, 7}; the two must agree.
    return 16384;
}
int32_t guest_getpid() {
    return 1000;
}

int32_t guest_sched_yield() {
    sched_yield();
    return 0;
}

// The guest's own code becomes the exit code, unlike the STOP paths here, which use 23.
[[noreturn]] void guest_exit_now(int32_t code) {
    printf("Runtime: guest requested _exit(%d)\n", code);
    stop_with_report(code);
}

[[noreturn]] void guest_debug_exception(uint32_t code, uint64_t argument) {
    fprintf(stderr, "STOP: guest raised debug exception code=0x%x argument=0x%llx\n", code,
            static_cast<unsigned long long>(argument));
    stop_with_report(23);
}

// Returns success, so the guest carries on after the message.
int32_t guest_print_backtrace() {
    fputs("Runtime: guest requested a backtrace (not available)\n", stderr);
    return 0;
}

// When the runtime's arguments are not a whole argv, the program name is counted on top: 3
// arguments give 4. guest_getargv makes the same choice, and the two must stay in step.
int32_t guest_getargc() {
    const char* args[16];
    size_t n = runtime_guest_args(args, 16);
    return static_cast<int32_t>(runtime_guest_args_are_argv() ? n : n + 1);
}

// Room for the program name, 16 arguments and the closing null.
const char* guest_argv[18];

const char* const* guest_getargv() {
    static std::once_flag built;
    // Built once, so every caller gets the same array and no thread sees it half filled. The
    // strings are not copied, only their pointers, so they must outlive the guest's use of them.
    std::call_once(built, [] {
        const char* args[16];
        size_t n = runtime_guest_args(args, 16);
        size_t slot = 0;
        if (!runtime_guest_args_are_argv()) guest_argv[slot++] = runtime_executable_name();
        for (size_t i = 0; i < n; ++i)
            guest_argv[slot++] = args[i];
        guest_argv[slot] = nullptr;
    });
    return guest_argv;
}

// ---- modules ----

pthread_mutex_t module_lock = PTHREAD_MUTEX_INITIALIZER;
// Rows are added and not removed, so an index, and the module id made from it, stays valid for the
// whole run. Guarded by module_lock.
char loaded_modules[64][128];
size_t loaded_module_count = 0;

// No module is ever unloaded: an id handed out by guest_load_start_module gets ORBIS_ESRCH too.
int32_t guest_stop_unload_module(int32_t id) {
    printf("Runtime: sceKernelStopUnloadModule(%d): no such module\n", id);
    return ORBIS_ESRCH;
}

int32_t guest_module_info_from_addr(uint64_t address, uint32_t flags, void* info) {
    (void)address;
    // The arguments are checked before the answer, so bad flags give ORBIS_EINVAL even with a null
    // info. A well-formed query finds no module, whatever the address.
    if (flags >= 3) return ORBIS_EINVAL;
    if (!info) return ORBIS_EFAULT;
    return ORBIS_ESRCH;
}

int32_t guest_module_info_for_unwind(uint64_t address, uint32_t flags, void* info) {
    (void)flags;
    static std::atomic<bool> told{false};
    // exchange lets exactly one caller print, even when several threads arrive together.
    if (!told.exchange(true))
        printf("Runtime: sceKernelGetModuleInfoForUnwind(0x%llx): no module records\n",
               static_cast<unsigned long long>(address));
    return info ? ORBIS_ESRCH : ORBIS_EFAULT;
}

int32_t guest_return_zero() {
    return 0;
}
void guest_do_nothing() {}

// Ends the run, because returning from either of these calls would resume the guest at a point it
// does not expect.
[[noreturn]] void guest_unwinding() {
    fputs("STOP: guest C++ exception unwinding (sigreturn/__Ux86_64_setcontext) is not "
          "supported\n",
          stderr);
    stop_with_report(23);
}

// Loads nothing: it records the name and answers with an id of 0x100 plus the row, so the first
// name gets 0x100 and the third 0x102. The same name gets the same id again. With 64 names
// recorded, a new one fails with ORBIS_ENOMEM while the known ones still succeed.
int32_t guest_load_start_module(const char* name, uint64_t arg_size, const void* args,
                                uint32_t flags, const void* options, int32_t* result) {
    (void)arg_size;
    (void)args;
    (void)flags;
    (void)options;
    if (!name) return ORBIS_EINVAL;
    char key[128];
    // Cuts the name to 127 characters, so names that agree that far share one row.
    snprintf(key, sizeof key, "%s", name);
    pthread_mutex_lock(&module_lock);
    size_t index = 0;
    while (index < loaded_module_count && strcmp(loaded_modules[index], key) != 0)
        ++index;
    if (index == loaded_module_count) {
        if (loaded_module_count == 64) {
            pthread_mutex_unlock(&module_lock);
            return ORBIS_ENOMEM;
        }
        memcpy(loaded_modules[loaded_module_count++], key, sizeof key);
    }
    pthread_mutex_unlock(&module_lock);
    const int32_t id = static_cast<int32_t>(0x100 + index);
    printf("Runtime: sceKernelLoadStartModule(%s) = 0x%x (served by the host runtime)\n", name,
           static_cast<unsigned>(id));
    // The module's start result, reported as 0 although no start routine ran.
    if (result) *result = 0;
    return id;
}

// The handle is logged but does not narrow the search. The address is written on a hit alone, so
// the guest's variable keeps its value on failure.
int32_t guest_dlsym(int32_t handle, const char* symbol, void** address) {
    if (!symbol || !address) return ORBIS_EINVAL;
    void* hit = runtime_resolve_symbol(symbol);
    printf("Runtime: sceKernelDlsym(0x%x, %s) %s\n", static_cast<unsigned>(handle), symbol,
           hit ? "found" : "not found");
    if (!hit) return ORBIS_ESRCH;
    *address = hit;
    return 0;
}

// ---- signals ----

std::atomic<uint64_t> signal_handlers[128];
// 128 signal bits per thread. They are recorded and handed back; the host's own mask does not
// change.
thread_local uint64_t signal_mask[2];

// Returns the handler recorded before, null for the first call on a number. The range check keeps
// the index inside signal_handlers, and -1 is the failure value, as with SIG_ERR.
void* guest_signal(int32_t number, void* handler) {
    if (number < 1 || number > 127) {
        host_posix_fail(EINVAL);
        return reinterpret_cast<void*>(-1);
    }
    uint64_t old = signal_handlers[number].exchange(reinterpret_cast<uint64_t>(handler));
    printf("Runtime: guest signal(%d) handler recorded (host signals are not forwarded)\n", number);
    return reinterpret_cast<void*>(old);
}

int32_t guest_sigprocmask(int32_t how, const uint64_t* set, uint64_t* old_set) {
    // The old mask is copied out before any change, and also when how turns out to be invalid.
    // With a null set the call is a pure query and how is not looked at.
    if (old_set) memcpy(old_set, signal_mask, sizeof signal_mask);
    if (!set) return 0;
    for (int i = 0; i < 2; ++i) {
        // The guest numbers block, unblock and replace as 1, 2 and 3, where Linux uses 0, 1 and 2,
        // so host constants would be wrong here. From mask 0x6, set 0x3 gives 0x7, 0x4 or 0x3
        // respectively.
        switch (how) {
        case 1:
            signal_mask[i] |= set[i];
            break;
        case 2:
            signal_mask[i] &= ~set[i];
            break;
        case 3:
            signal_mask[i] = set[i];
            break;
        default:
            return host_posix_fail(EINVAL);
        }
    }
    return 0;
}

int32_t guest_sigfillset(uint64_t* set) {
    if (!set) return host_posix_fail(EINVAL);
    set[0] = set[1] = ~0ull;
    return 0;
}

int32_t guest_sigemptyset(uint64_t* set) {
    if (!set) return host_posix_fail(EINVAL);
    set[0] = set[1] = 0;
    return 0;
}

// ---- rusage and sysctl ----

int32_t guest_getrusage(int32_t who, uint8_t* usage) {
    if ((who != 0 && who != 1) || !usage) return host_posix_fail(EINVAL);
    // The guest's record is 144 bytes, of which the four times below fill the first 32; the other
    // fields read as 0.
    memset(usage, 0, 144);
    uint64_t user = 0, system = 0;
    if (compat_cpu_times(who == 1, &user, &system) != 0) return host_posix_fail(errno);
    // Microseconds are split into seconds and a remainder: 2500000 becomes 2 and 500000.
    const int64_t times[4] = {
        static_cast<int64_t>(user / 1000000), static_cast<int64_t>(user % 1000000),
        static_cast<int64_t>(system / 1000000), static_cast<int64_t>(system % 1000000)};
    memcpy(usage, times, sizeof times);
    return 0;
}

int32_t guest_sysctl(const int32_t* name, uint32_t length, void* old, uint64_t* old_length,
                     const void* new_value, uint64_t new_length) {
    (void)new_length;
    // Read-only: a call that brings a new value is refused.
    if (!name || length < 2 || new_value) return host_posix_fail(EINVAL);
    // Fills the guest's buffer with random bytes, as many as old_length says.
    if (name[0] == 1 && name[1] == 37) {
        if (!old || !old_length) return host_posix_fail(EINVAL);
        if (compat_random(old, *old_length) != 0) return host_posix_fail(EIO);
        return 0;
    }
    if (name[0] == 6 && (name[1] == 3 || name[1] == 7)) {
        if (!old_length) return host_posix_fail(EINVAL);
        const uint32_t value = name[1] == 3 ? 7 : 16384;
        // A null old asks for the size alone and gets 4. A buffer below 4 bytes fails before
        // anything is written.
        if (old) {
            if (*old_length < 4) return host_posix_fail(ENOMEM);
            memcpy(old, &value, 4);
        }
        *old_length = 4;
        return 0;
    }
    char mib[8 * 12 + 1] = ""; // eight " %d" of at most 12 characters
    for (uint32_t i = 0, used = 0; i < length && i < 8; ++i)
        used += snprintf(mib + used, sizeof mib - used, " %d", name[i]);
    runtime_stop("STOP: unsupported sysctl mib%s\n", mib);
}

// ---- once ----

int run_once(std::atomic<uint32_t>* control, void (*routine)()) {
    for (;;) {
        uint32_t state = control->load(std::memory_order_acquire);
        if (state == 1) return 0;
        if (state == 0 && control->compare_exchange_strong(state, 2)) {
            routine();
            control->store(1, std::memory_order_release);
            return 0;
        }
        sched_yield();
    }
}

int32_t sce_pthread_once(std::atomic<uint32_t>* control, void (*routine)()) {
    if (!control || !routine) return ORBIS_EINVAL;
    return run_once(control, routine);
}

// Differs from the sce form in the error alone: a plain 22 instead of ORBIS_EINVAL.
int32_t guest_pthread_once(std::atomic<uint32_t>* control, void (*routine)()) {
    if (!control || !routine) return 22;
    return run_once(control, routine);
}

// ---- thread-specific keys ----

struct key_entry {
    std::atomic<uint32_t> used;
    std::atomic<uint64_t> destructor;
};
pthread_mutex_t key_lock = PTHREAD_MUTEX_INITIALIZER;
key_entry keys[256];
// Each thread's own values, indexed by the same key as keys.
thread_local void* key_values[256];

// 0, or the guest error number of the failure (22 or 35).
int key_create(uint32_t* out, void (*destructor)(void*)) {
    if (!out) return 22;
    pthread_mutex_lock(&key_lock);
    // Key 0 is not handed out, which leaves 255 keys. The lowest free one is taken, so a deleted
    // key comes back into use.
    uint32_t key = 1;
    while (key < 256 && keys[key].used.load())
        ++key;
    if (key < 256) {
        // Stored before used, so that a thread that finds the key in use also finds its
        // destructor.
        keys[key].destructor.store(reinterpret_cast<uint64_t>(destructor));
        keys[key].used.store(1);
    }
    pthread_mutex_unlock(&key_lock);
    if (key == 256) return 35;
    *out = key;
    return 0;
}

int key_delete(uint32_t key) {
    if (key < 1 || key > 255) return 22;
    pthread_mutex_lock(&key_lock);
    // The old flag tells whether the key was live, so a second delete returns 22. Deleting runs no
    // destructor.
    const bool was_used = keys[key].used.exchange(0);
    pthread_mutex_unlock(&key_lock);
    return was_used ? 0 : 22;
}

int key_set(uint32_t key, void* value) {
    if (key < 1 || key > 255 || !keys[key].used.load(std::memory_order_relaxed)) return 22;
    key_values[key] = value;
    return 0;
}

// Turns a helper's plain error into the form of the sce names: 22 goes through orbis_code, 0 stays
// 0.
int32_t kernel_result(int guest_error) {
    return guest_error ? orbis_code(guest_error) : 0;
}

int32_t sce_key_create(uint32_t* out, void (*d)(void*)) {
    return kernel_result(key_create(out, d));
}
int32_t guest_key_create(uint32_t* out, void (*d)(void*)) {
    return key_create(out, d);
}
int32_t sce_key_delete(uint32_t key) {
    return kernel_result(key_delete(key));
}
int32_t guest_key_delete(uint32_t key) {
    return key_delete(key);
}
int32_t sce_setspecific(uint32_t key, void* v) {
    return kernel_result(key_set(key, v));
}
int32_t guest_setspecific(uint32_t key, void* v) {
    return key_set(key, v);
}

// A key out of range, or one this thread has not set, gives null. There is no error to report, so
// both export names share this function.
void* guest_getspecific(uint32_t key) {
    return key >= 1 && key <= 255 ? key_values[key] : nullptr;
}

// ---- thread ids and utimes ----

std::atomic<uint32_t> next_thread_id{1};
thread_local uint32_t thread_id = 0;

int32_t guest_getthreadid() {
    // 0 means no number yet. Threads are numbered in the order of their first call here, starting
    // at 1, not in the order they were created.
    if (!thread_id) thread_id = next_thread_id.fetch_add(1);
    return static_cast<int32_t>(thread_id);
}

// The times are ignored and the file is not changed. Success means that the path could be looked
// up; a negative status carries the host error, so -2 is passed on as 2.
int32_t guest_utimes(const char* path, const void* times) {
    (void)times;
    if (!path) return ORBIS_EFAULT;
    uint8_t status[120];
    int r = runtime_file_stat(path, status);
    return r < 0 ? host_result(-r) : 0;
}

runtime_export service_exports[] = {
    {"libkernel", "getpagesize", export_fn(guest_getpagesize)},
    {"libkernel", "getpid", export_fn(guest_getpid)},
    {"libkernel", "sched_yield", export_fn(guest_sched_yield)},
    {"libkernel", "_exit", export_fn(guest_exit_now)},
    {"libkernel", "sceKernelDebugRaiseException", export_fn(guest_debug_exception)},
    {"libkernel", "sceKernelDebugRaiseExceptionOnReleaseMode", export_fn(guest_debug_exception)},
    {"libkernel", "sceKernelPrintBacktraceWithModuleInfo", export_fn(guest_print_backtrace)},
    {"libkernel", "getargc", export_fn(guest_getargc)},
    {"libkernel", "getargv", export_fn(guest_getargv)},
    {"libkernel", "sceKernelStopUnloadModule", export_fn(guest_stop_unload_module)},
    {"libkernel", "sceKernelGetModuleInfoFromAddr", export_fn(guest_module_info_from_addr)},
    {"libkernel", "sceKernelGetModuleInfoForUnwind", export_fn(guest_module_info_for_unwind)},
    {"libkernel", "sceKernelMlock", export_fn(guest_return_zero)},
    {"libkernel", "__elf_phdr_match_addr", export_fn(guest_return_zero)},
    {"libkernel", "_is_signal_return", export_fn(guest_return_zero)},
    {"libkernel", "sceKernelSetVirtualRangeName", export_fn(guest_return_zero)},
    {"libkernel", "__pthread_cxa_finalize", export_fn(guest_do_nothing)},
    {"libkernel", "sigreturn", export_fn(guest_unwinding)},
    {"libkernel", "__Ux86_64_setcontext", export_fn(guest_unwinding)},
    {"libkernel", "signal", export_fn(guest_signal)},
    {"libkernel", "sigprocmask", export_fn(guest_sigprocmask)},
    {"libkernel", "_sigprocmask", export_fn(guest_sigprocmask)},
    {"libkernel", "sigfillset", export_fn(guest_sigfillset)},
    {"libkernel", "sigemptyset", export_fn(guest_sigemptyset)},
    {"libkernel", "getrusage", export_fn(guest_getrusage)},
    {"libkernel", "sysctl", export_fn(guest_sysctl)},
    {"libkernel", "scePthreadOnce", export_fn(sce_pthread_once)},
    {"libkernel", "pthread_once", export_fn(guest_pthread_once)},
    {"libkernel", "scePthreadKeyCreate", export_fn(sce_key_create)},
    {"libkernel", "pthread_key_create", export_fn(guest_key_create)},
    {"libkernel", "scePthreadKeyDelete", export_fn(sce_key_delete)},
    {"libkernel", "pthread_key_delete", export_fn(guest_key_delete)},
    {"libkernel", "scePthreadSetspecific", export_fn(sce_setspecific)},
    {"libkernel", "pthread_setspecific", export_fn(guest_setspecific)},
    {"libkernel", "scePthreadGetspecific", export_fn(guest_getspecific)},
    {"libkernel", "pthread_getspecific", export_fn(guest_getspecific)},
    {"libkernel", "sceKernelLoadStartModule", export_fn(guest_load_start_module)},
    {"libkernel", "sceKernelDlsym", export_fn(guest_dlsym)},
    {"libkernel", "scePthreadGetthreadid", export_fn(guest_getthreadid)},
    {"libkernel", "sceKernelUtimes", export_fn(guest_utimes)},
};
runtime_export_table service_table{service_exports,
                                   sizeof service_exports / sizeof service_exports[0]};

} // namespace

// Must run on the exiting thread, whose own key_values it walks. A destructor may set values
// again, so up to four passes follow until one calls nothing; a destructor that sets its own key
// anew each time runs four times, and what is left is dropped.
void runtime_thread_keys_cleanup() {
    for (int pass = 0; pass < 4; ++pass) {
        bool called = false;
        for (uint32_t key = 1; key < 256; ++key) {
            void* value = key_values[key];
            if (!value || !keys[key].used.load()) continue;
            auto destructor = reinterpret_cast<void (*)(void*)>(keys[key].destructor.load());
            if (!destructor) continue;
            // Cleared before the call, so that a value still there on the next pass is one set by
            // a destructor, and no value is destroyed twice.
            key_values[key] = nullptr;
            destructor(value);
            called = true;
        }
        if (!called) break;
    }
}

void* runtime_kernel_resolve(const char* import_name) {
    // The clock half is asked first, so its entry would win over one of the same name in
    // service_table.
    if (void* hit = kernel_clock_lookup(import_name)) return hit;
    return runtime_lookup(service_table, import_name);
}
