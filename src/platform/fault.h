// Host fault dispatch: one handler sees every access fault, breakpoint,
// single step, illegal instruction and arithmetic fault of any thread.
#pragma once

#include <cstdint>
#include <ucontext.h>

namespace platform {

enum class fault_kind {
    access,
    breakpoint,
    single_step,
    illegal_instruction,
    divide,
    privileged,
    misaligned,
    other
};

// Access types of an access fault, in the numbering reports use.
enum : int { access_read = 0, access_write = 1, access_execute = 8 };

// How host signals become records:
// - SIGSEGV and SIGBUS are access faults with their address; the page-fault
//   error code gives write or instruction fetch. A general-protection fault
//   (non-canonical address, privileged or misaligned SSE instruction) carries
//   no address on this host: it is reported as a read of ~0, as the other
//   platform reports it, so recovery points still take it.
// - SIGBUS BUS_ADRALN is misaligned; SIGILL ILL_PRVOPC privileged, any other
//   SIGILL illegal_instruction; SIGFPE FPE_INTDIV divide.
// - SIGTRAP from int3 (SI_KERNEL) or TRAP_BRKPT is a breakpoint, TRAP_TRACE
//   and TRAP_HWBKPT a single step (debug-register hits included), and so is
//   TRAP_PERF, a host breakpoint event's hit (platform/watch_slots.h), which
//   carries the event's data in trap_data.
// - Signals sent by a process (kill, tgkill, sigqueue) are `other`.
// For an int3 breakpoint `pc` is the int3 itself, while the context's RIP
// still points past it: a handler that resumes sets RIP from `pc`.
struct fault_record {
    fault_kind kind;
    int signal;          // host signal number
    int code;            // si_code
    uint64_t address;    // faulting data address (access faults)
    int access;          // access_read, access_write or access_execute
    bool has_address;    // an access fault that carries its address
    uint64_t pc;         // faulting instruction
    uint64_t trap_data;  // TRAP_PERF: the event's data
    ucontext_t* context; // full register context; a handler may edit it
};

enum class fault_action { continue_execution, continue_search };

using fault_handler = fault_action (*)(fault_record& record);
using fatal_handler = void (*)(fault_record& record);

// Installs the process-wide handlers for SIGSEGV, SIGBUS, SIGILL, SIGTRAP and
// SIGFPE and gives the calling thread its alternate signal stack. `first` sees
// every fault; continue_search passes it to the handler that was installed
// before, or else to `unhandled`.
void install_fault_handlers(fault_handler first, fatal_handler unhandled);
// Every thread that runs guest or back-end code calls this once.
void ensure_alt_stack();

} // namespace platform
