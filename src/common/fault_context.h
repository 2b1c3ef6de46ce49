// Readers of the register context that the host's fault dispatch delivers
// (a ucontext_t).
#pragma once

#include "common/types.h"

namespace Common {

u64 GetRip(void* context);
// The faulting access was a write.
bool IsWriteError(void* context);
// The faulting access was an instruction fetch from memory that may not be
// executed.
bool IsExecuteError(void* context);
// Sets XMM0 (16 bytes) or YMM0 (32 bytes) of the context to the bytes, or
// to zeros for null; false when the context holds no such register.
bool SetVectorRegister0(void* context, const void* bytes, u32 width);

} // namespace Common
