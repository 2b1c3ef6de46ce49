/*
 * Reads another thread's registers and stack by sending it a signal whose handler, running on that
 * thread, copies them into the caller's record. sample_thread and on_sample hand the request over
 * through state, which goes from idle to requested, copying, done and back. The mutex lets in one
 * sampler at a time, so destination and target belong to a single request.
 */
#include "platform/thread_sample.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include "platform/memory.h"

namespace platform {

namespace {

enum : int { idle = 0, requested = 1, copying = 2, done = 3 };

std::atomic<int> state{idle};
std::atomic<int> target{0};
thread_sample* volatile destination = nullptr;
std::mutex one_sampler;
std::once_flag installed;
int sample_signal = 0;

void on_sample(int, siginfo_t*, void* context) {
    const int saved_errno = errno;
    int expected = requested;
    // The exchange claims the request. A signal that arrives after its request was given up finds
    // none open for this thread and leaves destination alone.
    if (static_cast<int>(syscall(SYS_gettid)) == target.load() &&
        state.compare_exchange_strong(expected, copying)) {
        thread_sample* out = destination;
        const greg_t* g = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
        out->rip = static_cast<uint64_t>(g[REG_RIP]);
        out->rsp = static_cast<uint64_t>(g[REG_RSP]);
        out->rbp = static_cast<uint64_t>(g[REG_RBP]);
        out->stack_qwords = 0;
        // The stack may end within 8 KiB of the pointer: fewer, then.
        for (size_t n : {size_t{1024}, size_t{256}, size_t{64}, size_t{16}}) {
            // A partial copy counts as a failure, so the sizes go from large to small: with 2 KiB
            // readable above rsp, 1024 fails and 256 (2048 bytes) succeeds.
            if (safe_read(reinterpret_cast<const void*>(out->rsp), out->stack, n * 8)) {
                out->stack_qwords = n;
                break;
            }
        }
        // Stored last, so whoever sees done also sees the whole record.
        state.store(done);
    }
    errno = saved_errno;
}

void install() {
    sample_signal = SIGRTMIN + 3;
    struct sigaction action {};
    action.sa_sigaction = on_sample;
    // Waits of the interrupted thread restart where the host allows it;
    // sleeps do not, and the runtime resumes them with their remaining time.
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(sample_signal, &action, nullptr);
}

uint64_t now_us() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000 + static_cast<uint64_t>(t.tv_nsec) / 1000;
}

void pause_us(long us) {
    // The seconds are fixed at 0, so us has to stay below 1000000.
    timespec t{0, us * 1000};
    nanosleep(&t, nullptr);
}

} // namespace

bool sample_thread(int tid, thread_sample* out, int timeout_ms) {
    std::call_once(installed, install);
    std::lock_guard<std::mutex> hold(one_sampler);
    // destination and target come before state: once requested is visible, the handler may start
    // at once.
    destination = out;
    target.store(tid);
    state.store(requested);
    if (syscall(SYS_tgkill, getpid(), tid, sample_signal) != 0) {
        state.store(idle);
        return false;
    }
    const long step_us = 20;
    const uint64_t deadline = now_us() + static_cast<uint64_t>(timeout_ms) * 1000;
    while (state.load() != done && now_us() < deadline)
        pause_us(step_us);
    int expected = requested;
    // Settles the race at the deadline. If the exchange succeeds, the handler can no longer claim
    // this request; if it fails, the handler is already writing to out, and returning then would
    // leave it writing into a record the caller may have dropped.
    if (state.compare_exchange_strong(expected, idle)) return false;
    // The handler took the request: it finishes its copy.
    while (state.load() != done)
        pause_us(step_us);
    state.store(idle);
    return true;
}

} // namespace platform
