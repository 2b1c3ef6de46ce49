// Guest synchronisation against the same patterns on bare pthreads, and a
// fiber switch against a bare register switch. The guest functions are
// called through the pointers the resolvers bind, as guest code calls them.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>

#include "bench_timing.h"
#include "runtime/fiber.h"
#include "runtime/import_names.h"
#include "runtime/mutex.h"

namespace {

using bench::best_of;

// Turns a library and symbol into an import name, asks the given resolver for it and ends the
// process if nothing is bound, so callers never get null. F is taken on trust: the cast can't
// check that it matches the function's real signature.
template <typename F>
F bind(void* (*resolve)(const char*), const char* library, const char* symbol) {
    char name[import_name_size];
    make_import_name(library, symbol, name);
    void* f = resolve(name);
    if (!f) {
        fprintf(stderr, "%s is not bound\n", symbol);
        exit(1);
    }
    return reinterpret_cast<F>(f);
}

using cell_fn = int (*)(uint64_t*);
using wait_fn = int (*)(uint64_t*, uint64_t*);
// Null until main binds them, which must happen before any guest measurement runs.
cell_fn guest_lock, guest_unlock, guest_signal;
wait_fn guest_wait;

constexpr int lock_rounds = 10000000;

double guest_uncontended() {
    // Static, so the captureless lambda can reach it. The guest mutex has no init call here: it
    // starts as a zero word and is kept across calls.
    static uint64_t cell = 0;
    return best_of(2, [] {
        for (int i = 0; i < lock_rounds; ++i) {
            guest_lock(&cell);
            guest_unlock(&cell);
        }
    });
}

double host_uncontended() {
    static pthread_mutex_t m;
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    // The guest's default kind.
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ERRORCHECK);
    // Set up before best_of, so that only lock and unlock pairs are timed.
    pthread_mutex_init(&m, &a);
    return best_of(2, [] {
        for (int i = 0; i < lock_rounds; ++i) {
            pthread_mutex_lock(&m);
            pthread_mutex_unlock(&m);
        }
    });
}

// Ping-pong: two threads hand a turn back and forth under one mutex and
// one condition variable.
constexpr int pong_rounds = 100000;

// Zeroed mutex and cond words are the starting state, as in guest_uncontended. turn names the side
// that may move, and both sides touch it only while holding the mutex.
struct guest_pong {
    uint64_t mutex = 0, cond = 0;
    int turn = 0;
};

// The mutex is held for the whole loop and given up only inside the wait. Side 0 finds turn 0,
// sets it to 1, signals and waits; side 1 then sets it back to 0. One iteration on each side is
// thus one round trip.
void guest_side(guest_pong* p, int me) {
    guest_lock(&p->mutex);
    for (int i = 0; i < pong_rounds; ++i) {
        // Testing turn in a loop under the mutex covers both a wake-up without a signal and a
        // signal sent before this side began to wait.
        while (p->turn != me)
            guest_wait(&p->cond, &p->mutex);
        p->turn = 1 - me;
        guest_signal(&p->cond);
    }
    guest_unlock(&p->mutex);
}

struct host_pong {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    int turn = 0;
};

// Mirrors guest_side step for step; a change to one must be made in the other, or the ratio
// compares different work.
void host_side(host_pong* p, int me) {
    pthread_mutex_lock(&p->mutex);
    for (int i = 0; i < pong_rounds; ++i) {
        while (p->turn != me)
            pthread_cond_wait(&p->cond, &p->mutex);
        p->turn = 1 - me;
        pthread_cond_signal(&p->cond);
    }
    pthread_mutex_unlock(&p->mutex);
}

// Runs side 0 on the calling thread and side 1 on a new one, over a fresh P. Creating and joining
// the thread is inside the timing, spread over 100,000 round trips.
template <typename P> double ping_pong(void (*side)(P*, int)) {
    return best_of(1, [side] {
        P p;
        struct arg {
            P* p;
            void (*side)(P*, int);
        } a{&p, side};
        pthread_t other;
        pthread_create(
            &other, nullptr,
            [](void* v) -> void* {
                auto* x = static_cast<arg*>(v);
                x->side(x->p, 1);
                return nullptr;
            },
            &a);
        side(&p, 0);
        // The other thread uses p and a on this stack frame, so it must be joined before the
        // lambda returns.
        pthread_join(other, nullptr);
    });
}

// ---- fibers ----

constexpr int fiber_rounds = 2000000;
// Shared by the guest fibers and the bare contexts, which run one after the other and set their
// stacks up anew each round. bare_prepare repeats the size 65536, so the two must change together.
alignas(16) unsigned char stacks[2][65536];
guest_fiber fibers[2];
int (*fiber_init)(guest_fiber*, const char*, void (*)(uint64_t, uint64_t), uint64_t, void*,
                  uint64_t, const void*, uint32_t);
int (*fiber_run)(guest_fiber*, uint64_t, uint64_t*);
int (*fiber_switch)(guest_fiber*, uint64_t, uint64_t*);
int (*fiber_return)(uint64_t, uint64_t*);

// Each fiber switches to the other, so fiber 0's 2,000,000 switches are matched by as many from
// fiber 1. Fiber 0 then returns to the thread, leaving fiber 1 suspended in its last switch. The
// outer loop keeps the body from ever returning.
void fiber_body(uint64_t me, uint64_t) {
    for (;;) {
        for (int i = 0; i < fiber_rounds; ++i)
            fiber_switch(&fibers[1 - me], 0, nullptr);
        if (me == 0) fiber_return(0, nullptr);
    }
}

double guest_fibers() {
    return best_of(2, [] {
        fiber_init(&fibers[0], "a", fiber_body, 0, stacks[0], sizeof stacks[0], nullptr, 0);
        fiber_init(&fibers[1], "b", fiber_body, 1, stacks[1], sizeof stacks[1], nullptr, 0);
        fiber_run(&fibers[0], 0, nullptr);
    });
}

// The reference: callee-saved registers and the stack pointer, nothing else.
struct bare_context {
    // Must stay at offset 0, where the assembly stores and loads it.
    uint64_t rsp;
};
// Pushes the six callee-saved registers on the current stack, stores its pointer in save, takes
// the one in load, and pops in reverse order. The ret then resumes wherever that stack last called
// bare_swap, or enters a prepared function.
extern "C" void bare_swap(bare_context* save, bare_context* load);
__asm__(".text\n"
        ".globl bare_swap\n"
        ".type bare_swap, @function\n"
        "bare_swap:\n"
        "  pushq %rbp\n  pushq %rbx\n  pushq %r12\n  pushq %r13\n  pushq %r14\n  pushq %r15\n"
        "  movq %rsp, (%rdi)\n"
        "  movq (%rsi), %rsp\n"
        "  popq %r15\n  popq %r14\n  popq %r13\n  popq %r12\n  popq %rbx\n  popq %rbp\n"
        "  ret\n"
        ".size bare_swap, . - bare_swap\n");

bare_context bare_main, bare_ctx[2];

// Makes 2,000,000 swaps to the partner, then one to bare_main, which ends the round. It must leave
// that way: the return address above its frame is zero.
extern "C" void bare_body() {
    for (int i = 0; i < fiber_rounds; ++i) {
        bare_swap(&bare_ctx[0], &bare_ctx[1]);
    }
    bare_swap(&bare_ctx[0], &bare_main);
}
extern "C" void bare_partner() {
    for (;;)
        bare_swap(&bare_ctx[1], &bare_ctx[0]);
}

// Builds the stack bare_swap expects to pop. With the top at T, the entry address lies at T-16 and
// six zeros reach down to T-64, the saved rsp. After six pops and the ret, rsp is T-8, the
// alignment a function sees after a normal call.
void bare_prepare(bare_context* c, unsigned char* stack, void (*entry)()) {
    auto* sp = reinterpret_cast<uint64_t*>(stack + 65536);
    *--sp = 0;                                 // keeps the entry's frame aligned
    *--sp = reinterpret_cast<uint64_t>(entry); // where the first ret goes
    for (int i = 0; i < 6; ++i)
        *--sp = 0; // the six popped registers
    c->rsp = reinterpret_cast<uint64_t>(sp);
}

double bare_fibers() {
    return best_of(2, [] {
        bare_prepare(&bare_ctx[0], stacks[0], bare_body);
        bare_prepare(&bare_ctx[1], stacks[1], bare_partner);
        bare_swap(&bare_main, &bare_ctx[0]);
    });
}

// guest and host are seconds for a whole run, and per scales them to one operation: 0.2 s with per
// = 1e9 / 10,000,000 = 100 prints 20.0 ns. The ratio uses the unscaled times.
void ratio(const char* what, double guest, double host, const char* unit, double per,
           const char* goal) {
    printf("%s: guest %.1f %s, reference %.1f %s: ratio %.2fx%s\n", what, guest * per, unit,
           host * per, unit, guest / host, goal);
}

} // namespace

int main() {
    guest_lock = bind<cell_fn>(runtime_mutex_resolve, "libkernel", "scePthreadMutexLock");
    guest_unlock = bind<cell_fn>(runtime_mutex_resolve, "libkernel", "scePthreadMutexUnlock");
    guest_signal = bind<cell_fn>(runtime_mutex_resolve, "libkernel", "scePthreadCondSignal");
    guest_wait = bind<wait_fn>(runtime_mutex_resolve, "libkernel", "scePthreadCondWait");
    fiber_init =
        bind<decltype(fiber_init)>(runtime_fiber_resolve, "libSceFiber", "_sceFiberInitializeImpl");
    fiber_run = bind<decltype(fiber_run)>(runtime_fiber_resolve, "libSceFiber", "sceFiberRun");
    fiber_switch =
        bind<decltype(fiber_switch)>(runtime_fiber_resolve, "libSceFiber", "sceFiberSwitch");
    fiber_return = bind<decltype(fiber_return)>(runtime_fiber_resolve, "libSceFiber",
                                                "sceFiberReturnToThread");

    // Guest and reference take turns, so that a busy machine slows both.
    double gu = 1e9, hu = 1e9, gp = 1e9, hp = 1e9, gf = 1e9, bf = 1e9;
    // Keeps the smallest time over five turns, on top of the best_of inside each function.
    for (int turn = 0; turn < 5; ++turn) {
        gu = std::min(gu, guest_uncontended());
        hu = std::min(hu, host_uncontended());
        gp = std::min(gp, ping_pong<guest_pong>(guest_side));
        hp = std::min(hp, ping_pong<host_pong>(host_side));
        gf = std::min(gf, guest_fibers());
        bf = std::min(bf, bare_fibers());
    }
    ratio("mutex lock+unlock, uncontended", gu, hu, "ns", 1e9 / lock_rounds, " (goal 1.5x)");
    ratio("condvar ping-pong, two threads", gp, hp, "us per round trip", 1e6 / pong_rounds,
          " (goal 1.5x)");
    // Each round is a switch out and one back, so 4,000,000 switches share the time.
    ratio("fiber switch", gf, bf, "ns", 1e9 / (2.0 * fiber_rounds), "");
    return 0;
}
