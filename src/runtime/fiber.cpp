/*
 * Runs guest fibers by swapping register contexts on the calling thread: fiber_run goes from the
 * thread into a fiber, fiber_switch from one fiber to another, and fiber_return_to_thread back to
 * where fiber_run was called. A fiber's atomic state decides who may enter it: claim takes it to
 * running, and a fiber being left is marked leaving until its registers are saved. The side that
 * gains control then calls complete_switch, which releases the left fiber as suspended. A
 * thread-local record holds the thread's own context and the fiber it runs.
 */
#include "runtime/exports.h"
#include "runtime/fiber.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "runtime/runtime.h"
#include "runtime/stop.h"
#include "runtime/sync.h"
#include "runtime/thread.h"

namespace {

constexpr uint32_t fiber_magic = 0x46334846; // "FH3F" in memory order

constexpr int32_t FIBER_NULL = static_cast<int32_t>(0x80590001u);
constexpr int32_t FIBER_ALIGN = static_cast<int32_t>(0x80590002u);
constexpr int32_t FIBER_RANGE = static_cast<int32_t>(0x80590003u);
constexpr int32_t FIBER_INVALID = static_cast<int32_t>(0x80590004u);
constexpr int32_t FIBER_PERMISSION = static_cast<int32_t>(0x80590005u);
constexpr int32_t FIBER_STATE = static_cast<int32_t>(0x80590006u);

enum : uint32_t { state_idle = 0, state_running = 1, state_leaving = 2, state_suspended = 3 };

struct fiber_thread {
    fiber_context context;
    guest_fiber* running;
    guest_fiber* switched_from;
    uint64_t* arg_on_return_out;
};

thread_local fiber_thread this_thread;
std::atomic<bool> first_reported{false};

// A fiber may resume on another host thread: every use after a swap must
// look the thread's state up again, never reuse an address taken before.
__attribute__((noinline)) fiber_thread* thread_state() {
    fiber_thread* t = &this_thread;
    // Without this statement the compiler could see a function free of side effects and merge two
    // calls made on either side of a swap.
    __asm__ volatile("" : "+r"(t));
    return t;
}

// Runs on the new stack, right after a swap. The fiber just left may be released only now, with
// its registers saved; any earlier and another thread could claim it and load a half-written
// context. The release store pairs with the acquire load in claim.
void complete_switch() {
    fiber_thread* t = thread_state();
    if (guest_fiber* f = t->switched_from) {
        __atomic_store_n(&f->state, state_suspended, __ATOMIC_RELEASE);
        t->switched_from = nullptr;
    }
}

int32_t validate(const guest_fiber* f) {
    if (!f) return FIBER_NULL;
    if (reinterpret_cast<uintptr_t>(f) & 7) return FIBER_ALIGN;
    if (f->magic != fiber_magic) return FIBER_INVALID;
    return 0;
}

// Two threads cannot both win the fiber; one that is still being left
// (its context not saved yet) is waited for.
int32_t claim(guest_fiber* f, uint64_t arg) {
    for (;;) {
        uint32_t s = __atomic_load_n(&f->state, __ATOMIC_ACQUIRE);
        if (s == state_leaving) {
            __builtin_ia32_pause();
            continue;
        }
        if (s != state_idle && s != state_suspended) return FIBER_STATE;
        if (__atomic_compare_exchange_n(&f->state, &s, state_running, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE)) {
            // A first run hands the argument to the entry function; a resumed fiber gets it
            // through the pointer it gave when it left, which may be null.
            if (s == state_idle)
                f->arg_on_run = arg;
            else if (f->arg_on_run_out)
                *f->arg_on_run_out = arg;
            return 0;
        }
    }
}

int32_t fiber_initialize(guest_fiber* f, const char* name, uint64_t entry, uint64_t arg,
                         uint64_t stack, uint64_t size) {
    if (!f || !entry) return FIBER_NULL;
    if ((reinterpret_cast<uintptr_t>(f) & 7) || (stack & 15)) return FIBER_ALIGN;
    if (!stack) {
        runtime_stop_reported(
            "STOP: sceFiberInitialize(\"%s\") without a context stack is not supported\n",
            name ? name : "");
    }
    // Too small wins over misaligned: 511 bytes is a range error.
    if (size < 512) return FIBER_RANGE;
    if (size & 15) return FIBER_ALIGN;
    memset(f, 0, sizeof(guest_fiber));
    f->entry = entry;
    f->arg_on_initialize = arg;
    f->stack_addr = stack;
    f->stack_size = size;
    snprintf(f->name, sizeof f->name, "%s", name ? name : "");
    // The stack grows down from its end: stack 0x10000 with size 0x4000 starts at 0x14000. The
    // first swap loads r12 along with the rest, which carries the fiber's address to the start
    // code.
    f->context.rsp = (stack + size) & ~uint64_t{15};
    f->context.rip = reinterpret_cast<uint64_t>(fh3_fiber_start);
    f->context.r12 = reinterpret_cast<uint64_t>(f);
    uint32_t mxcsr = runtime_guest_mxcsr();
    f->context.mxcsr = mxcsr ? mxcsr : 0x1F80;
    f->context.fpu_cw = 0x37F;
    f->state = state_idle;
    // Written last, since validate takes the magic as the sign of a filled-in object.
    __atomic_store_n(&f->magic, fiber_magic, __ATOMIC_RELEASE);
    sync_count(counter_fibers);
    if (!first_reported.exchange(true))
        printf("Runtime: first fiber \"%s\" (%llu KiB stack)\n", f->name,
               static_cast<unsigned long long>(size / 1024));
    return 0;
}

int32_t fiber_opt_param_initialize(void* block) {
    if (!block) return FIBER_NULL;
    if (reinterpret_cast<uintptr_t>(block) & 7) return FIBER_ALIGN;
    memset(block, 0, 128);
    return 0;
}

int32_t fiber_finalize(guest_fiber* f) {
    if (int32_t r = validate(f)) return r;
    uint32_t s = __atomic_load_n(&f->state, __ATOMIC_ACQUIRE);
    if (s != state_idle && s != state_suspended) return FIBER_STATE;
    // From here validate answers FIBER_INVALID until the object is initialised again.
    f->magic = 0;
    return 0;
}

int32_t fiber_run(guest_fiber* f, uint64_t arg, uint64_t* arg_on_return) {
    fiber_thread* t = thread_state();
    if (t->running) return FIBER_PERMISSION;
    if (int32_t r = validate(f)) return r;
    if (int32_t r = claim(f, arg)) return r;
    // Faults on the fiber's stack need this thread's signal stack.
    runtime_thread_current();
    t->running = f;
    t->arg_on_return_out = arg_on_return;
    sync_count(counter_fiber_switches);
    fh3_fiber_swap(&t->context, &f->context);
    // Control comes back when a fiber on this thread calls fiber_return_to_thread; after switches
    // that need not be f.
    complete_switch();
    return 0;
}

int32_t fiber_switch(guest_fiber* target, uint64_t arg, uint64_t* arg_on_resume) {
    fiber_thread* t = thread_state();
    guest_fiber* self = t->running;
    if (!self) return FIBER_PERMISSION;
    if (target == self) return FIBER_STATE;
    if (int32_t r = validate(target)) return r;
    // Claimed before anything of self changes, so a refused target leaves the caller running as
    // before.
    if (int32_t r = claim(target, arg)) return r;
    self->arg_on_run_out = arg_on_resume;
    // From here until complete_switch, a thread that tries to claim self spins; the mark must
    // precede the swap that saves the context.
    __atomic_store_n(&self->state, state_leaving, __ATOMIC_RELEASE);
    t->switched_from = self;
    t->running = target;
    sync_count(counter_fiber_switches);
    fh3_fiber_swap(&self->context, &target->context);
    // Reached when self is resumed, maybe on another thread; it releases the fiber that was left
    // there, not target.
    complete_switch();
    return 0;
}

int32_t fiber_return_to_thread(uint64_t arg, uint64_t* arg_on_resume) {
    fiber_thread* t = thread_state();
    guest_fiber* self = t->running;
    if (!self) return FIBER_PERMISSION;
    self->arg_on_run_out = arg_on_resume;
    __atomic_store_n(&self->state, state_leaving, __ATOMIC_RELEASE);
    if (t->arg_on_return_out) *t->arg_on_return_out = arg;
    t->switched_from = self;
    // Lets the thread call fiber_run again, which refuses while a fiber is running.
    t->running = nullptr;
    fh3_fiber_swap(&self->context, &t->context);
    complete_switch();
    return 0;
}

int32_t fiber_get_self(guest_fiber** out) {
    if (!out) return FIBER_NULL;
    guest_fiber* f = thread_state()->running;
    if (!f) return FIBER_PERMISSION;
    *out = f;
    return 0;
}

runtime_export exports[] = {
    {"libSceFiber", "_sceFiberInitializeImpl", export_fn(fiber_initialize)},
    {"libSceFiber", "sceFiberOptParamInitialize", export_fn(fiber_opt_param_initialize)},
    {"libSceFiber", "sceFiberFinalize", export_fn(fiber_finalize)},
    {"libSceFiber", "sceFiberRun", export_fn(fiber_run)},
    {"libSceFiber", "sceFiberSwitch", export_fn(fiber_switch)},
    {"libSceFiber", "sceFiberReturnToThread", export_fn(fiber_return_to_thread)},
    {"libSceFiber", "sceFiberGetSelf", export_fn(fiber_get_self)},
};
runtime_export_table table{exports, sizeof exports / sizeof exports[0]};

} // namespace

extern "C" [[noreturn]] void fh3_fiber_main(guest_fiber* f) {
    // A fiber's first run starts here rather than after a swap call in fiber_switch, so the fiber
    // left behind has to be released here.
    complete_switch();
    auto entry = reinterpret_cast<void (*)(uint64_t, uint64_t)>(f->entry);
    entry(f->arg_on_initialize, f->arg_on_run);
    fprintf(stderr,
            "STOP: fiber \"%s\" returned from its entry function (it must return to the thread)\n",
            f->name);
    runtime_report();
    runtime_exit_now(23);
}

void* runtime_fiber_resolve(const char* import_name) {
    return runtime_lookup(table, import_name);
}

// Returns to the thread are not counted: one run, one switch and one return add 2 to the switches.
void runtime_fiber_report() {
    printf("Runtime: fibers created=%llu, switches=%llu\n",
           static_cast<unsigned long long>(sync_counter_total(counter_fibers)),
           static_cast<unsigned long long>(sync_counter_total(counter_fiber_switches)));
}
