// Guest fibers: cooperative contexts on stacks the guest supplies.
#pragma once

#include <cstdint>

// Registers saved across a switch: what the System V convention keeps over
// a call, plus the floating-point control state.
struct fiber_context {
    uint64_t rbx, rbp, r12, r13, r14, r15;
    uint64_t rsp; // stack pointer to resume with
    uint64_t rip; // address to resume at
    uint32_t mxcsr;
    uint16_t fpu_cw;
    uint16_t pad;
};

// The runtime's part of the guest's fiber object (its first 160 bytes).
struct guest_fiber {
    uint32_t magic;
    uint32_t state; // 0 initialised, 1 running, 2 leaving, 3 suspended
    uint64_t entry;
    uint64_t arg_on_initialize;
    uint64_t arg_on_run;
    uint64_t stack_addr;
    uint64_t stack_size;
    uint64_t* arg_on_run_out;
    fiber_context context;
    char name[32];
};
static_assert(sizeof(fiber_context) == 72);
static_assert(sizeof(guest_fiber) == 160);

extern "C" void fh3_fiber_swap(fiber_context* save, const fiber_context* load);
// First resume address of every new fiber.
extern "C" void fh3_fiber_start();

void* runtime_fiber_resolve(const char* import_name);
void runtime_fiber_report();
