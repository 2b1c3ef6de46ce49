// An asymmetric memory barrier: a thread that stores then loads on a hot
// path orders the two with a compiler barrier alone, and the rare thread on
// the other side of the exchange pays for both with a barrier forced on
// every running thread of the process (membarrier's private expedited
// command), so that each side sees the other's store or the other sees its.
#pragma once

#include <atomic>

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Common {

// Registers the process for the forced barrier; false where the kernel has
// none, and the caller then fences on both sides.
inline bool RegisterProcessBarrier() {
    return ::syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

// The cheap side: orders the caller's earlier stores before its later
// loads against a thread that calls ProcessBarrier.
inline void LightBarrier() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// The expensive side, after RegisterProcessBarrier succeeded: a full barrier
// here and on every thread of the process that runs now. False when the
// kernel refused it, and nothing is ordered.
inline bool ProcessBarrier() {
    return ::syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0;
}

} // namespace Common
