/*
 * Routes five fault signals through dispatch, which has classify turn the signal's data into a
 * fault_record and offers it to the first handler. If that one declines, continue_search tries the
 * handler installed earlier, or else the fatal handler and then the default action. The handlers
 * are process-wide, but the alternate stack they run on belongs to one thread, so each thread
 * needs its own ensure_alt_stack call.
 */
#include "platform/fault.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <sys/mman.h>

namespace platform {

namespace {

constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGTRAP, SIGFPE};
constexpr size_t signal_count = sizeof fault_signals / sizeof fault_signals[0];

// Large enough for the back end's fault handlers and the fatal report, which
// run on it; untouched pages cost nothing.
constexpr size_t alt_stack_size = 256 * 1024;
constexpr size_t guard_size = 4096;

constexpr int x86_page_fault = 14;
#ifndef TRAP_PERF
constexpr int TRAP_PERF = 6;
#endif
// Where the kernel puts a perf event's data in the record (si_perf_data).
constexpr size_t perf_data_offset = 24;
constexpr uint64_t error_write = 1u << 1;
constexpr uint64_t error_fetch = 1u << 4;

fault_handler first_handler = nullptr;
fatal_handler unhandled_handler = nullptr;
// Indexed like fault_signals. An entry may hold SIG_DFL or SIG_IGN, which continue_search treats
// as no handler.
struct sigaction previous[signal_count];
bool have_previous[signal_count];

// Gives the stack back when the thread ends, so short-lived host threads do
// not leak it.
struct alt_stack {
    void* mapping = nullptr;
    ~alt_stack() {
        if (!mapping) return;
        // The kernel must let go of the stack before it is unmapped, or a later signal on this
        // thread would be delivered onto memory that is gone.
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(mapping, guard_size + alt_stack_size);
    }
};
thread_local alt_stack this_thread_stack;

void dispatch(int signal, siginfo_t* info, void* context);

int signal_index(int signal) {
    for (size_t i = 0; i < signal_count; ++i)
        if (fault_signals[i] == signal) return static_cast<int>(i);
    return -1;
}

// Reads signal, code and context from the record, so dispatch fills those first. The defaults set
// here stand wherever a case returns without changing them.
void classify(fault_record& r, const siginfo_t* info) {
    const auto& gregs = r.context->uc_mcontext.gregs;
    r.kind = fault_kind::other;
    r.address = 0;
    r.access = access_read;
    r.has_address = false;
    r.pc = static_cast<uint64_t>(gregs[REG_RIP]);
    // Sent by a process, not raised by an instruction.
    if (r.code <= 0) return;

    switch (r.signal) {
    case SIGBUS:
        if (r.code == BUS_ADRALN) {
            r.kind = fault_kind::misaligned;
            return;
        }
        [[fallthrough]];
    case SIGSEGV:
        r.kind = fault_kind::access;
        r.has_address = true;
        if (r.code == SI_KERNEL) {
            r.address = ~0ull;
            return;
        }
        r.address = reinterpret_cast<uint64_t>(info->si_addr);
        if (gregs[REG_TRAPNO] == x86_page_fault) {
            auto error = static_cast<uint64_t>(gregs[REG_ERR]);
            // Fetch is tested before write. Error code 0x6 has bit 1 set and bit 4 clear, so it is
            // a write; 0x14 has bit 4 set, so it is an execute; 0x4 has neither and stays a read.
            if (error & error_fetch)
                r.access = access_execute;
            else if (error & error_write)
                r.access = access_write;
        }
        return;
    case SIGILL:
        r.kind = r.code == ILL_PRVOPC ? fault_kind::privileged : fault_kind::illegal_instruction;
        return;
    case SIGFPE:
        if (r.code == FPE_INTDIV) r.kind = fault_kind::divide;
        return;
    case SIGTRAP:
        if (r.code == SI_KERNEL) {
            r.kind = fault_kind::breakpoint;
            // An int3 is one byte long: placed at 0x1000 it leaves RIP at 0x1001, and this brings
            // pc back to 0x1000.
            r.pc -= 1;
        } else if (r.code == TRAP_BRKPT) {
            r.kind = fault_kind::breakpoint;
        } else if (r.code == TRAP_TRACE || r.code == TRAP_HWBKPT) {
            r.kind = fault_kind::single_step;
        } else if (r.code == TRAP_PERF) {
            r.kind = fault_kind::single_step;
            memcpy(&r.trap_data, reinterpret_cast<const char*>(info) + perf_data_offset, 8);
        }
        return;
    default:
        return;
    }
}

// The handler installed before ours, then the fatal handler. When that one
// returns, the default action ends the process once this handler returns.
void continue_search(int signal, siginfo_t* info, void* context, fault_record& record) {
    int i = signal_index(signal);
    if (i >= 0 && have_previous[i]) {
        const struct sigaction& p = previous[i];
        if (p.sa_flags & SA_SIGINFO) {
            if (p.sa_sigaction) {
                p.sa_sigaction(signal, info, context);
                return;
            }
        } else if (p.sa_handler != SIG_DFL && p.sa_handler != SIG_IGN) {
            p.sa_handler(signal);
            return;
        }
    }
    if (unhandled_handler) unhandled_handler(record);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    // The signal is blocked while its handler runs, so this one stays pending until dispatch
    // returns. Without it, a trap or a signal sent by kill would not recur and the process would
    // run on.
    raise(signal);
}

void dispatch(int signal, siginfo_t* info, void* context) {
    // A signal can land between a failed call and the check of its errno, so the interrupted code
    // must find the value unchanged.
    int saved_errno = errno;
    fault_record record{};
    record.signal = signal;
    record.code = info->si_code;
    record.context = static_cast<ucontext_t*>(context);
    classify(record, info);
    fault_action action = first_handler ? first_handler(record) : fault_action::continue_search;
    if (action == fault_action::continue_search) continue_search(signal, info, context, record);
    errno = saved_errno;
}

} // namespace

void ensure_alt_stack() {
    if (this_thread_stack.mapping) return;
    void* mapping = mmap(nullptr, guard_size + alt_stack_size, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) return;
    // Overflowing the signal stack then faults instead of overwriting memory.
    mprotect(mapping, guard_size, PROT_NONE);
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(mapping) + guard_size;
    stack.ss_size = alt_stack_size;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(mapping, guard_size + alt_stack_size);
        return;
    }
    // Recorded only once sigaltstack has accepted it, so a failed attempt leaves the destructor
    // nothing to undo and the next call tries again.
    this_thread_stack.mapping = mapping;
}

void install_fault_handlers(fault_handler first, fatal_handler unhandled) {
    // Set before the first sigaction call, because a fault can reach dispatch as soon as one
    // signal is installed.
    first_handler = first;
    unhandled_handler = unhandled;
    ensure_alt_stack();
    for (size_t i = 0; i < signal_count; ++i) {
        struct sigaction action {};
        action.sa_sigaction = dispatch;
        // SA_ONSTACK lets the handler run even when the thread's own stack has overflowed.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        struct sigaction old {};
        if (sigaction(fault_signals[i], &action, &old) != 0) continue;
        // Installing twice must not make us our own predecessor.
        bool ours = (old.sa_flags & SA_SIGINFO) && old.sa_sigaction == dispatch;
        if (!ours) {
            previous[i] = old;
            have_previous[i] = true;
        }
    }
}

} // namespace platform
