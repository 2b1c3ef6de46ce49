// Faults of guest and host threads: recovery points, the dispatch order and
// the fatal report.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/fault.h"

// Jump buffer of a recovery point: rbx, rbp, rdi, rsi, r12-r15, the stack
// pointer after return, the return address, xmm6-xmm15, MXCSR, x87 control.
struct zarn_jmp_buf {
    alignas(16) uint8_t bytes[256];
};

extern "C" int zarn_setjmp(zarn_jmp_buf* buffer) __attribute__((returns_twice));
extern "C" [[noreturn]] void zarn_longjmp(zarn_jmp_buf* buffer, int value);

// Armed by host code that touches guest memory which may not be mapped; a
// fault clears it and resumes at the matching zarn_setjmp with 1.
extern thread_local zarn_jmp_buf* runtime_fault_recover;

// Installs the fault handlers (start-up, before the boot file is read).
void runtime_fault_install();

// The first handler of every fault: title diagnostics, the binding retry,
// the GPU back end's page handlers, the recovery point, then the fatal test.
platform::fault_action vectored_fault(platform::fault_record& record);
// The last handler when nobody else took the fault.
void unhandled_fault(platform::fault_record& record);
// Reports the first fatal fault on standard error and ends the process with
// exit code 3; any later faulting thread sleeps for good.
[[noreturn]] void fatal_exception(platform::fault_record& record);

// Formats an address for reports: a guest offset, a host module offset or
// the bare pointer. The buffer holds 324 bytes.
inline constexpr size_t describe_buffer_size = 324;
void describe_address(char* buffer, uint64_t address);
