#include "common/fault_context.h"

#include <ucontext.h>

namespace Common {

namespace {

// Page-fault error code bits.
constexpr u64 write_access = 1u << 1;
constexpr u64 instruction_fetch = 1u << 4;

u64 Register(void* context, int index) {
    return static_cast<u64>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[index]);
}

} // namespace

u64 GetRip(void* context) {
    return Register(context, REG_RIP);
}

bool IsWriteError(void* context) {
    return (Register(context, REG_ERR) & write_access) != 0;
}

bool IsExecuteError(void* context) {
    return (Register(context, REG_ERR) & instruction_fetch) != 0;
}

} // namespace Common
