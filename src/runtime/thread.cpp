/*
 * Guest threads run here as host pthreads, each with a guest_thread record, a TLS block and a
 * control block reached through a GS slot. Creation copies the attributes, starts the host thread
 * behind a gate, lists the record and then opens the gate; the new thread attaches its TLS, runs
 * the guest entry and marks itself exited. Host threads that enter guest code get a record on
 * first use instead. One mutex guards the lists of threads and attribute objects, and guest
 * handles are checked against those lists before use. The TLS template has to be set before a
 * thread attaches, since attaching copies it.
 */
#include "runtime/exports.h"
#include "runtime/thread.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <unistd.h>

#include "platform/fault.h"
#include "platform/gs_slot.h"
#include "platform/thread_name.h"
#include "runtime/fault.h"
#include "runtime/kernel.h"
#include "runtime/runtime.h"
#include "runtime/stop.h"
#include "runtime/sync.h"
#include "runtime/runtime_options.h"

namespace {

// Not recursive: code that holds it must not call listed, with_attr or runtime_thread_current,
// which may take it again.
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
// Records are pushed at the head and stay listed after exit and join, so a second join finds the
// record and answers ORBIS_EINVAL rather than ORBIS_ESRCH.
guest_thread* threads = nullptr;
guest_thread_attr* attributes = nullptr;
std::atomic<size_t> created{0}, exited{0}, joined_count{0};

// Process-wide index of the GS slot that holds each attached thread's control block pointer; -1
// until ensure_slot allocates it.
int tls_slot = -1;
const void* tls_template = nullptr;
uint64_t tls_filesz = 0, tls_memsz = 0, tls_align = 16;

// Shared by every thread's control block: guest code only ever reads it.
uint64_t attach_dtv[3];

// Set at the end of attach; null on a host thread that has no guest record yet.
thread_local guest_thread* current = nullptr;
thread_local int guest_errno = 0;

// A guest stack size below this is raised to it, and host_stack_extra is then added: a request for
// 0x4000 gives a host stack of 0x10000 + 0x40000 = 0x50000 bytes.
constexpr uint64_t min_stack = 0x10000;
constexpr uint64_t host_stack_extra = 0x40000;
// No host stack can be larger than the user address space.
constexpr uint64_t max_host_stack = 1ull << 47;

// Allocates once and then keeps the same slot, so the offset given out by
// runtime_thread_tcb_offset is the one attach writes to.
void ensure_slot() {
    if (tls_slot >= 0) return;
    unsigned slot = platform::gs_slot_alloc();
    if (slot >= platform::gs_slot_count)
        runtime_stop("STOP: no TEB TLS slot below 64 (got %lu)\n",
                     static_cast<unsigned long>(slot));
    tls_slot = static_cast<int>(slot);
}

// Relies on the record coming from calloc: the fields not set here, such as the guard size and the
// detach state, stay zero.
void write_defaults(guest_thread* t) {
    t->attr.magic = guest_attr_magic;
    t->attr.policy = 1;
    t->attr.priority = 700;
    t->attr.stack_size = 0x100000;
    t->attr.affinity = 0x7F;
}

void write_attr_defaults(guest_thread_attr* a) {
    a->magic = guest_attr_magic;
    a->detach_state = 0;
    a->policy = 1;
    a->priority = 700;
    a->inherit = 4;
    a->stack_size = 0x100000;
    a->guard_size = 4096;
    a->affinity = 0x7F;
}

[[noreturn]] void no_tls() {
    fputs("Cannot allocate guest TLS\n", stderr);
    runtime_exit_now(1);
}

// Builds the calling thread's TLS block and makes it the guest thread t. It has to run on the
// thread itself, because the GS slot, the alternate signal stack, `current` and the host thread id
// all belong to the caller.
void attach(guest_thread* t) {
    uint64_t align = tls_align ? tls_align : 16;
    // The control block sits at the image's end: the block's alignment must
    // cover the image's, or aligned TLS variables would be misplaced.
    uint64_t block_align = align > 64 ? align : 64;
    // Leaves room for both round-ups and the 256 control block bytes below, so none of the sums
    // can wrap.
    if (tls_memsz > UINT64_MAX - 256 - 2 * block_align) no_tls();
    // With memsz 291 and align 16 the image takes 304 bytes; adding 256 and rounding up to 64
    // gives a total of 576, and the control block starts at offset 304. aligned_alloc wants a size
    // that is a multiple of the alignment, hence the second rounding.
    uint64_t image_bytes = (tls_memsz + align - 1) / align * align;
    uint64_t total = (image_bytes + 256 + block_align - 1) / block_align * block_align;
    void* block = aligned_alloc(block_align, total);
    if (!block) no_tls();
    // Clearing first leaves zeros in the part of the image past tls_filesz, which the template
    // does not cover.
    memset(block, 0, image_bytes + 256);
    if (tls_filesz) memcpy(block, tls_template, tls_filesz);
    guest_tcb* tcb = reinterpret_cast<guest_tcb*>(static_cast<uint8_t*>(block) + image_bytes);
    tcb->self = tcb;
    tcb->dtv = attach_dtv;
    tcb->thread = t;
    t->tcb = tcb;
    t->tls_block = block;
    ensure_slot();
    platform::ensure_alt_stack();
    platform::gs_slot_set(static_cast<unsigned>(tls_slot), reinterpret_cast<uint64_t>(tcb));
    current = t;
    t->host_tid = static_cast<uint32_t>(platform::current_thread_id());
}

// The option is read and the message printed once, by whichever thread gets here first; later
// calls return the stored value.
uint32_t guest_mxcsr_value() {
    static const uint32_t value = [] {
        const uint32_t m = runtime_options().guest_mxcsr;
        if (m) printf("Runtime: game code runs with MXCSR %#x (ZARN_GUEST_MXCSR)\n", m);
        return m;
    }();
    return value;
}

// ---- registries (callers hold `lock`) ----

bool thread_listed(const guest_thread* t) {
    for (guest_thread* p = threads; p; p = p->next)
        if (p == t) return true;
    return false;
}

// The live record behind an attribute object, or null.
guest_thread_attr* attr_of(guest_thread_attr* const* object) {
    if (!object || !*object) return nullptr;
    // Compares addresses before reading the record, so a handle to a destroyed object is rejected
    // without touching its freed memory.
    for (guest_thread_attr* a = attributes; a; a = a->link)
        if (a == *object) return a->magic == guest_attr_magic ? a : nullptr;
    return nullptr;
}

// Runs `store` on the validated record with `lock` held, so that a destroy
// on another thread cannot free the record between the check and the write.
template <typename F> int32_t with_attr(guest_thread_attr** object, F store) {
    pthread_mutex_lock(&lock);
    guest_thread_attr* a = attr_of(object);
    int32_t r = a ? store(a) : ORBIS_EINVAL;
    pthread_mutex_unlock(&lock);
    return r;
}

// ---- thread bodies ----

void set_host_name(const char* name) {
    platform::set_current_thread_name(name);
}

// Holds a new host thread back until its record is published: `host` is
// written by pthread_create on the creating thread, and a join or detach
// from another guest thread must never find the record before that.
struct start_gate {
    guest_thread* thread;
    bool open; // under `lock`
};
// Shared by all starting threads, which is why the opener broadcasts and each waiter tests its own
// gate again; a single signal could wake the wrong thread.
pthread_cond_t gate_opened = PTHREAD_COND_INITIALIZER;

// Body of each thread made by runtime_thread_create. It owns the gate and frees it, which is
// possible once the lock has been taken with the gate open: the creator touches the gate for the
// last time under that same lock.
void* host_start(void* arg) {
    auto* gate = static_cast<start_gate*>(arg);
    pthread_mutex_lock(&lock);
    while (!gate->open)
        pthread_cond_wait(&gate_opened, &lock);
    pthread_mutex_unlock(&lock);
    guest_thread* t = gate->thread;
    free(gate);
    // Attach comes before any guest code, which needs its control block and TLS in place.
    attach(t);
    set_host_name(t->name);
    runtime_set_guest_fpu();
    auto* exit_point = reinterpret_cast<zarn_jmp_buf*>(t->exit_point);
    // The first pass returns 0 and runs the entry. sce_exit jumps back here with 1, having already
    // stored the result, so the entry is not run twice.
    if (zarn_setjmp(exit_point) == 0) {
        auto entry = reinterpret_cast<uint64_t (*)(uint64_t)>(t->entry);
        t->result = entry(t->arg);
    }
    // Both ways out of the entry, a plain return and sce_exit, meet here, so key cleanup runs for
    // either. It runs without the lock and before the thread is marked exited.
    runtime_thread_keys_cleanup();
    pthread_mutex_lock(&lock);
    // Takes the thread out of snapshots only; the record stays listed so that a join can still
    // read its result.
    t->has_exited = 1;
    ++exited;
    pthread_mutex_unlock(&lock);
    return reinterpret_cast<void*>(t->result);
}

// ---- guest functions: attributes ----

int32_t attr_init(guest_thread_attr** object) {
    if (!object) return ORBIS_EINVAL;
    auto* a = static_cast<guest_thread_attr*>(calloc(1, sizeof(guest_thread_attr)));
    if (!a) return ORBIS_ENOMEM;
    write_attr_defaults(a);
    pthread_mutex_lock(&lock);
    // Listing the record is what makes the handle valid, as attr_of accepts only listed records.
    a->link = attributes;
    attributes = a;
    pthread_mutex_unlock(&lock);
    *object = a;
    return 0;
}

int32_t attr_destroy(guest_thread_attr** object) {
    pthread_mutex_lock(&lock);
    guest_thread_attr* a = attr_of(object);
    if (!a) {
        pthread_mutex_unlock(&lock);
        return ORBIS_EINVAL;
    }
    // Unlinked under the lock before it is freed, so no other call can find the record once the
    // lock is released.
    for (guest_thread_attr** p = &attributes; *p; p = &(*p)->link)
        if (*p == a) {
            *p = a->link;
            break;
        }
    pthread_mutex_unlock(&lock);
    a->magic = 0;
    free(a);
    *object = nullptr;
    return 0;
}

// Copies a thread's settings into an existing attribute object, field by field, so that the
// object's own link in the registry survives. A null thread gives ORBIS_EINVAL, an unlisted one
// ORBIS_ESRCH. The detach state comes from the live flag, which sce_detach may have changed since
// creation.
int32_t attr_get(guest_thread* t, guest_thread_attr** object) {
    pthread_mutex_lock(&lock);
    guest_thread_attr* a = attr_of(object);
    int32_t r = 0;
    if (!a || !t) {
        r = ORBIS_EINVAL;
    } else if (!thread_listed(t)) {
        r = ORBIS_ESRCH;
    } else {
        a->detach_state = __atomic_load_n(&t->detached, __ATOMIC_ACQUIRE) ? 1 : 0;
        a->policy = t->attr.policy;
        a->priority = t->attr.priority;
        a->inherit = t->attr.inherit;
        a->stack_size = t->attr.stack_size;
        a->guard_size = t->attr.guard_size;
        a->affinity = t->attr.affinity;
    }
    pthread_mutex_unlock(&lock);
    return r;
}

int32_t attr_getaffinity(guest_thread_attr** object, uint64_t* mask) {
    return with_attr(object, [&](guest_thread_attr* a) {
        if (!mask) return ORBIS_EINVAL;
        *mask = a->affinity;
        return 0;
    });
}

int32_t attr_setstacksize(guest_thread_attr** object, uint64_t size) {
    return with_attr(object, [&](guest_thread_attr* a) {
        // Sizes from 0x4000 are stored as given; raising to min_stack happens when a thread is
        // created, so attr_getstacksize returns the guest's own number.
        if (size < 0x4000) return ORBIS_EINVAL;
        a->stack_size = size;
        return 0;
    });
}

int32_t attr_setdetachstate(guest_thread_attr** object, int state) {
    return with_attr(object, [&](guest_thread_attr* a) {
        if (state != 0 && state != 1) return ORBIS_EINVAL;
        a->detach_state = static_cast<uint32_t>(state);
        return 0;
    });
}

int32_t attr_setschedpolicy(guest_thread_attr** object, int policy) {
    return with_attr(object, [&](guest_thread_attr* a) {
        if (policy < 1 || policy > 3) return ORBIS_EINVAL;
        a->policy = static_cast<uint32_t>(policy);
        return 0;
    });
}

int32_t attr_setschedparam(guest_thread_attr** object, const int32_t* param) {
    return with_attr(object, [&](guest_thread_attr* a) {
        if (!param) return ORBIS_EINVAL;
        a->priority = *param;
        return 0;
    });
}

int32_t attr_setaffinity(guest_thread_attr** object, uint64_t mask) {
    return with_attr(object, [&](guest_thread_attr* a) {
        a->affinity = mask;
        return 0;
    });
}

int32_t attr_setinheritsched(guest_thread_attr** object, int mode) {
    return with_attr(object, [&](guest_thread_attr* a) {
        if (mode != 0 && mode != 4) return ORBIS_EINVAL;
        a->inherit = static_cast<uint32_t>(mode);
        return 0;
    });
}

int32_t attr_getdetachstate(guest_thread_attr** object, int32_t* state) {
    return with_attr(object, [&](guest_thread_attr* a) {
        if (!state) return ORBIS_EINVAL;
        *state = static_cast<int32_t>(a->detach_state);
        return 0;
    });
}

int32_t attr_getstacksize(guest_thread_attr** object, uint64_t* size) {
    return with_attr(object, [&](guest_thread_attr* a) {
        if (!size) return ORBIS_EINVAL;
        *size = a->stack_size;
        return 0;
    });
}

int32_t attr_getschedparam(guest_thread_attr** object, int32_t* param) {
    return with_attr(object, [&](guest_thread_attr* a) {
        if (!param) return ORBIS_EINVAL;
        *param = a->priority;
        return 0;
    });
}

int32_t attr_setguardsize(guest_thread_attr** object, uint64_t size) {
    return with_attr(object, [&](guest_thread_attr* a) {
        a->guard_size = size;
        return 0;
    });
}

// The px_ functions do the same work as their sce counterparts and pass the code through
// posix_result, so a change to a shared function affects both sets of exports.
int px_attr_init(guest_thread_attr** o) {
    return posix_result(attr_init(o));
}
int px_attr_destroy(guest_thread_attr** o) {
    return posix_result(attr_destroy(o));
}
int px_attr_setstacksize(guest_thread_attr** o, uint64_t s) {
    return posix_result(attr_setstacksize(o, s));
}
int px_attr_setdetachstate(guest_thread_attr** o, int s) {
    return posix_result(attr_setdetachstate(o, s));
}
int px_attr_setschedparam(guest_thread_attr** o, const int32_t* p) {
    return posix_result(attr_setschedparam(o, p));
}

// ---- guest functions: threads ----

using guest_entry = uint64_t (*)(uint64_t);

int32_t sce_create(guest_thread** out, guest_thread_attr** attr, uint64_t entry, uint64_t arg,
                   const char* name) {
    return runtime_thread_create(out, attr, entry, arg, name ? name : "guest");
}
int px_create(guest_thread** out, guest_thread_attr** attr, uint64_t entry, uint64_t arg) {
    return posix_result(runtime_thread_create(out, attr, entry, arg, "posix"));
}
int px_create_name(guest_thread** out, guest_thread_attr** attr, uint64_t entry, uint64_t arg,
                   const char* name) {
    return posix_result(runtime_thread_create(out, attr, entry, arg, name ? name : "guest"));
}

// Claims the thread under the lock, then waits for it without the lock. Host-owned threads count
// as not found, since this module did not create them; joining oneself gives ORBIS_EDEADLK, and a
// detached or already claimed thread ORBIS_EINVAL.
int32_t sce_join(guest_thread* t, uint64_t* result) {
    guest_thread* self = runtime_thread_current();
    pthread_mutex_lock(&lock);
    int32_t r = 0;
    if (!thread_listed(t) || t->host_owned)
        r = ORBIS_ESRCH;
    else if (t == self)
        r = ORBIS_EDEADLK;
    else if (t->detached || t->joined)
        r = ORBIS_EINVAL;
    else
        t->joined = 1; // with `lock` held, so join and detach cannot both win
    pthread_mutex_unlock(&lock);
    if (r) return r;
    // The lock must be free here: the target takes it in host_start to mark itself exited, so
    // waiting with it held would deadlock.
    if (int e = pthread_join(t->host, nullptr))
        runtime_stop("STOP: host pthread_join failed: %lu\n", static_cast<unsigned long>(e));
    // Read only after the host join, when the target has finished writing its result.
    if (result) *result = t->result;
    ++joined_count;
    return 0;
}
int px_join(guest_thread* t, uint64_t* result) {
    return posix_result(sce_join(t, result));
}

int32_t sce_detach(guest_thread* t) {
    pthread_mutex_lock(&lock);
    int32_t r = 0;
    if (!thread_listed(t))
        r = ORBIS_ESRCH;
    else if (t->detached || t->joined) // a joined thread's host handle is gone
        r = ORBIS_EINVAL;
    else
        t->detached = 1;
    pthread_mutex_unlock(&lock);
    if (r) return r;
    // A host-owned thread is marked detached in the record only; its host handle is left alone.
    if (!t->host_owned) pthread_detach(t->host);
    return 0;
}

// Ends the calling guest thread by jumping back into host_start. A host-owned thread never passed
// through there and has no exit point to jump to, so the process stops instead.
[[noreturn]] void sce_exit(uint64_t value) {
    guest_thread* t = runtime_thread_current();
    if (t->host_owned) runtime_stop("STOP: pthread_exit on host-owned/main thread\n");
    t->result = value;
    zarn_longjmp(reinterpret_cast<zarn_jmp_buf*>(t->exit_point), 1);
}

int32_t sce_yield() {
    sched_yield();
    return 0;
}

// Takes the lock itself, so it must not be called with the lock held; thread_listed is the form
// for that case.
bool listed(guest_thread* t) {
    pthread_mutex_lock(&lock);
    bool found = thread_listed(t);
    pthread_mutex_unlock(&lock);
    return found;
}

int32_t sce_getprio(guest_thread* t, int32_t* prio) {
    if (!listed(t)) return ORBIS_ESRCH;
    if (!prio) return ORBIS_EINVAL;
    *prio = t->attr.priority;
    return 0;
}

int32_t sce_setprio(guest_thread* t, int32_t prio) {
    if (!listed(t)) return ORBIS_ESRCH;
    t->attr.priority = prio;
    return 0;
}

int32_t sce_getaffinity(guest_thread* t, uint64_t* mask) {
    if (!listed(t)) return ORBIS_ESRCH;
    if (!mask) return ORBIS_EINVAL;
    *mask = t->attr.affinity;
    return 0;
}

int32_t sce_setaffinity(guest_thread* t, uint64_t mask) {
    if (!listed(t)) return ORBIS_ESRCH;
    t->attr.affinity = mask;
    return 0;
}

int32_t sce_rename(guest_thread* t, const char* name) {
    if (!listed(t)) return ORBIS_ESRCH;
    if (!name) return ORBIS_EINVAL;
    snprintf(t->name, sizeof t->name, "%s", name);
    // The host call names the calling thread only, so renaming another thread changes just its
    // record, which snapshots read.
    if (t == current) set_host_name(t->name);
    return 0;
}

int sce_equal(guest_thread* a, guest_thread* b) {
    return a == b ? 1 : 0;
}

void* guest_pthread_self() {
    return runtime_thread_current();
}
int* guest_error() {
    return &guest_errno;
}

runtime_export exports[] = {
    {"libkernel", "scePthreadAttrInit", export_fn(attr_init)},
    {"libkernel", "pthread_attr_init", export_fn(px_attr_init)},
    {"libkernel", "scePthreadAttrDestroy", export_fn(attr_destroy)},
    {"libkernel", "pthread_attr_destroy", export_fn(px_attr_destroy)},
    {"libkernel", "scePthreadAttrGet", export_fn(attr_get)},
    {"libkernel", "scePthreadAttrGetaffinity", export_fn(attr_getaffinity)},
    {"libkernel", "scePthreadAttrSetstacksize", export_fn(attr_setstacksize)},
    {"libkernel", "pthread_attr_setstacksize", export_fn(px_attr_setstacksize)},
    {"libkernel", "scePthreadAttrSetdetachstate", export_fn(attr_setdetachstate)},
    {"libkernel", "pthread_attr_setdetachstate", export_fn(px_attr_setdetachstate)},
    {"libkernel", "scePthreadAttrSetschedpolicy", export_fn(attr_setschedpolicy)},
    {"libkernel", "scePthreadAttrSetschedparam", export_fn(attr_setschedparam)},
    {"libkernel", "pthread_attr_setschedparam", export_fn(px_attr_setschedparam)},
    {"libkernel", "scePthreadAttrSetaffinity", export_fn(attr_setaffinity)},
    {"libkernel", "scePthreadAttrSetinheritsched", export_fn(attr_setinheritsched)},
    {"libkernel", "scePthreadAttrGetdetachstate", export_fn(attr_getdetachstate)},
    {"libkernel", "scePthreadAttrGetstacksize", export_fn(attr_getstacksize)},
    {"libkernel", "scePthreadAttrGetschedparam", export_fn(attr_getschedparam)},
    {"libkernel", "scePthreadAttrSetguardsize", export_fn(attr_setguardsize)},
    {"libkernel", "scePthreadCreate", export_fn(sce_create)},
    {"libkernel", "pthread_create", export_fn(px_create)},
    {"libkernel", "pthread_create_name_np", export_fn(px_create_name)},
    {"libkernel", "scePthreadJoin", export_fn(sce_join)},
    {"libkernel", "pthread_join", export_fn(px_join)},
    {"libkernel", "scePthreadDetach", export_fn(sce_detach)},
    {"libkernel", "scePthreadExit", export_fn(sce_exit)},
    {"libkernel", "scePthreadYield", export_fn(sce_yield)},
    {"libkernel", "scePthreadGetprio", export_fn(sce_getprio)},
    {"libkernel", "scePthreadSetprio", export_fn(sce_setprio)},
    {"libkernel", "scePthreadGetaffinity", export_fn(sce_getaffinity)},
    {"libkernel", "scePthreadSetaffinity", export_fn(sce_setaffinity)},
    {"libkernel", "scePthreadRename", export_fn(sce_rename)},
    {"libkernel", "scePthreadEqual", export_fn(sce_equal)},
    {"libkernel", "scePthreadSelf", export_fn(guest_pthread_self)},
    {"libkernel", "pthread_self", export_fn(guest_pthread_self)},
    {"libkernel", "__error", export_fn(guest_error)},
    {"libkernel", "pthread_exit", export_fn(sce_exit)},
};
// Fails the build when an entry is added or dropped without updating the count.
static_assert(sizeof exports / sizeof exports[0] == 37);
runtime_export_table table{exports, sizeof exports / sizeof exports[0]};

} // namespace

int32_t runtime_thread_create(guest_thread** out, guest_thread_attr** attr, uint64_t entry,
                              uint64_t arg, const char* name) {
    if (!out || !entry) return ORBIS_EINVAL;
    guest_thread_attr given{};
    if (attr) {
        pthread_mutex_lock(&lock);
        guest_thread_attr* a = attr_of(attr);
        // Copied under the lock, so a destroy or a setter on another thread cannot change the
        // values while the thread is being built.
        if (a) given = *a;
        pthread_mutex_unlock(&lock);
        if (!a) return ORBIS_EINVAL;
    }
    auto* t = static_cast<guest_thread*>(calloc(1, sizeof(guest_thread)));
    if (!t) return ORBIS_ENOMEM;
    write_defaults(t);
    if (attr) {
        t->attr = given;
        // The copy is not part of the attribute list, so it must not keep a link into it.
        t->attr.link = nullptr;
        t->detached = given.detach_state ? 1 : 0;
    }
    t->entry = entry;
    t->arg = arg;
    snprintf(t->name, sizeof t->name, "%s", name ? name : "guest");
    uint64_t stack = t->attr.stack_size > min_stack ? t->attr.stack_size : min_stack;
    // Refused before anything is registered: the sum cannot wrap and no host
    // could map such a stack.
    if (stack > max_host_stack - host_stack_extra) {
        free(t);
        return ORBIS_ENOMEM;
    }
    auto* gate = static_cast<start_gate*>(calloc(1, sizeof(start_gate)));
    if (!gate) {
        free(t);
        return ORBIS_ENOMEM;
    }
    gate->thread = t;
    pthread_attr_t host_attr;
    pthread_attr_init(&host_attr);
    pthread_attr_setstacksize(&host_attr, stack + host_stack_extra);
    // Detached at creation: a later pthread_detach would race a guest detach.
    if (t->detached) pthread_attr_setdetachstate(&host_attr, PTHREAD_CREATE_DETACHED);
    // The new thread may run at once, but it waits at the gate until t->host is written and the
    // record is listed. A host failure stops the process; the guest gets no error code for it.
    int e = pthread_create(&t->host, &host_attr, host_start, gate);
    pthread_attr_destroy(&host_attr);
    if (e) runtime_stop("STOP: host pthread_create failed: %lu\n", static_cast<unsigned long>(e));
    pthread_mutex_lock(&lock);
    t->next = threads;
    threads = t;
    pthread_mutex_unlock(&lock);
    // Listed first: whoever reads the handle finds the record.
    *out = t;
    // Opened after the handle is stored through `out`, so guest code in the new thread can already
    // read its own handle there. From the unlock on the gate belongs to the new thread and must
    // not be used here.
    pthread_mutex_lock(&lock);
    gate->open = true;
    pthread_cond_broadcast(&gate_opened);
    pthread_mutex_unlock(&lock);
    ++created;
    printf("Runtime: guest thread '%s' created (stack=%llu, prio=%d)\n", t->name,
           static_cast<unsigned long long>(stack), t->attr.priority);
    return 0;
}

// Keeps the pointer, not a copy: the image must stay readable for as long as threads can attach,
// and filesz must not exceed memsz. Threads already attached keep the block they have.
void runtime_set_main_tls(const void* tls_image, uint64_t filesz, uint64_t memsz, uint64_t align) {
    tls_template = tls_image;
    tls_filesz = filesz;
    tls_memsz = memsz;
    tls_align = align ? align : 16;
}

// Byte offset of the control block pointer within the slot array, at 8 bytes a slot: slot 5 gives
// 40. May be called before a thread attaches, as it allocates the slot if needed.
uint32_t runtime_thread_tcb_offset() {
    ensure_slot();
    return static_cast<uint32_t>(8 * tls_slot);
}

// Never creates a record, unlike runtime_thread_current, so null means the caller is not attached.
guest_thread* runtime_thread_peek() {
    return current;
}

// Returns the caller's record, building one on first use for a host thread. Such a record is
// marked host_owned, which makes sce_join refuse it and sce_exit stop the process. Failure to
// allocate ends the process, so the result is never null.
guest_thread* runtime_thread_current() {
    if (current) return current;
    auto* t = static_cast<guest_thread*>(calloc(1, sizeof(guest_thread)));
    if (!t) {
        fputs("Cannot allocate guest thread\n", stderr);
        runtime_exit_now(1);
    }
    write_defaults(t);
    t->host = pthread_self();
    t->host_owned = 1;
    strcpy(t->name, "host");
    attach(t);
    pthread_mutex_lock(&lock);
    t->next = threads;
    threads = t;
    pthread_mutex_unlock(&lock);
    return t;
}

// Affects the calling thread only, so each thread that runs guest code has to call it. A value of
// 0 leaves both the SSE and the x87 control registers as they are.
void runtime_set_guest_fpu() {
    uint32_t m = guest_mxcsr_value();
    if (!m) return;
    __builtin_ia32_ldmxcsr(m);
    uint16_t cw = 0x37F;
    __asm__ volatile("fldcw %0" : : "m"(cw));
}

uint32_t runtime_guest_mxcsr() {
    return guest_mxcsr_value();
}

void runtime_thread_attach_main() {
    guest_thread* t = runtime_thread_current();
    strcpy(t->name, "main");
    runtime_set_guest_fpu();
}

void runtime_thread_attach_host(const char* name) {
    guest_thread* t = runtime_thread_current();
    snprintf(t->name, sizeof t->name, "%s", name ? name : "host");
    runtime_set_guest_fpu();
}

// Fills both arrays at the same index and returns how many entries were written, at most max.
// Threads that have exited, or have not attached yet and so have no host id, are skipped without
// using up an entry.
size_t runtime_thread_snapshot(uint32_t* ids, char (*out_names)[32], size_t max) {
    size_t n = 0;
    pthread_mutex_lock(&lock);
    for (guest_thread* t = threads; t && n < max; t = t->next) {
        if (!t->host_tid || t->has_exited) continue;
        ids[n] = t->host_tid;
        memcpy(out_names[n], t->name, 32);
        out_names[n][31] = '\0';
        ++n;
    }
    pthread_mutex_unlock(&lock);
    return n;
}

// The same per-thread variable that guest code reaches through __error, so a value stored by the
// runtime is seen by the guest on that thread.
int* runtime_errno() {
    return &guest_errno;
}

// Translates a host errno to the guest's numbering. On Linux the two differ in places: EAGAIN is
// 11 there and becomes 35, while EDEADLK is 35 and becomes 11, so passing numbers through would
// swap them. Anything not listed becomes 5, the same as EIO.
int runtime_guest_errno(int e) {
    switch (e) {
    case EPERM:
        return 1;
    case ENOENT:
        return 2;
    case ESRCH:
        return 3;
    case EINTR:
        return 4;
    case EIO:
        return 5;
    case ENXIO:
        return 6;
    case E2BIG:
        return 7;
    case ENOEXEC:
        return 8;
    case EBADF:
        return 9;
    case ECHILD:
        return 10;
    case ENOMEM:
        return 12;
    case EACCES:
        return 13;
    case EFAULT:
        return 14;
    case EBUSY:
        return 16;
    case EEXIST:
        return 17;
    case EXDEV:
        return 18;
    case ENODEV:
        return 19;
    case ENOTDIR:
        return 20;
    case EISDIR:
        return 21;
    case EINVAL:
        return 22;
    case ENFILE:
        return 23;
    case EMFILE:
        return 24;
    case ENOTTY:
        return 25;
    case EFBIG:
        return 27;
    case ENOSPC:
        return 28;
    case ESPIPE:
        return 29;
    case EROFS:
        return 30;
    case EMLINK:
        return 31;
    case EPIPE:
        return 32;
    case ERANGE:
        return 34;
    case EAGAIN:
        return 35;
    case EDEADLK:
        return 11;
    case ENAMETOOLONG:
        return 63;
    case ENOSYS:
        return 78;
    case ENOTEMPTY:
        return 66;
    case ECANCELED:
        return 85;
    case ELOOP:
        return 62;
    case EOVERFLOW:
        return 84;
    case ETIMEDOUT:
        return 60;
    default:
        return 5;
    }
}

void* runtime_thread_resolve(const char* import_name) {
    return runtime_lookup(table, import_name);
}

// Created counts only threads made by runtime_thread_create; records for host threads are not
// included.
void runtime_thread_report() {
    pthread_mutex_lock(&lock);
    size_t c = created, e = exited, j = joined_count;
    pthread_mutex_unlock(&lock);
    printf("Runtime: guest threads created=%zu, exited=%zu, joined=%zu\n", c, e, j);
}
