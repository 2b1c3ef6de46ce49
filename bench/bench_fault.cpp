// A page fault resumed by the runtime's fault path (dispatch, then the
// recovery point) against a bare signal handler that steps over the load.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <sys/mman.h>
#include <ucontext.h>

#include "runtime/fault.h"

namespace {

constexpr int faults = 200000;

// The kernel restores the saved registers when the handler returns, so moving RIP on by two
// resumes just after the load. Without that the same load would fault again without end.
void step_over(int, siginfo_t*, void* context) {
    // The faulting load is the two-byte `movl (%rdi), %eax`.
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP] += 2;
}

// The constraints pin the pointer to RDI and the result to EAX, which gives the two-byte encoding
// step_over counts on. volatile keeps the load although callers drop its value.
__attribute__((noinline)) int load(const void* p) {
    int value;
    __asm__ volatile("movl (%1), %0" : "=a"(value) : "D"(p) : "memory");
    return value;
}

// Every call sets the process's SIGSEGV action, so main runs all of these rounds before
// runtime_fault_install.
double bare(const void* page) {
    struct sigaction sa {};
    sa.sa_sigaction = step_over;
    sa.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &sa, nullptr);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < faults; ++i)
        load(page);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double runtime_path(const void* page) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < faults; ++i) {
        zarn_jmp_buf buffer;
        // The first return is 0, which arms the recovery point and faults. Recovery comes back
        // here with a nonzero value, skips the body and goes on to the next fault, so the cost of
        // setting the point is timed too.
        if (zarn_setjmp(&buffer) == 0) {
            runtime_fault_recover = &buffer;
            load(page);
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main() {
    // With no access rights and nothing changing them, the page faults on every load.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    double best_bare = 1e9, best_runtime = 1e9;
    for (int round = 0; round < 3; ++round)
        best_bare = std::min(best_bare, bare(page));
    runtime_fault_install();
    for (int round = 0; round < 3; ++round)
        best_runtime = std::min(best_runtime, runtime_path(page));
    printf("fault: runtime round trip %.2f us, bare handler %.2f us: ratio %.2fx\n",
           best_runtime * 1e6 / faults, best_bare * 1e6 / faults, best_runtime / best_bare);
    return 0;
}
