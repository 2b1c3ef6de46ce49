// Host facts the back end's own threads size themselves by, and the
// runtime's switch mask of optimisations.
#pragma once

#include <atomic>
#include <optional>

#include "common/types.h"

namespace ZarnThreads {

// CPUs in the process affinity mask, else the hardware thread count, at
// least 1.
u32 Available();
// The rule behind Available: mask_cpus is empty when the mask could not be
// read.
u32 AvailableFrom(std::optional<u32> mask_cpus, u32 hardware_threads);

} // namespace ZarnThreads

namespace ZarnRuntime {

// The runtime's mask of switched-off optimisations; read at every use. In a
// process without the runtime (tests, benchmarks) a mask of our own.
std::atomic<u64>& DisabledOptimizations();

inline bool OptimizationDisabled(u32 bit) {
    return (DisabledOptimizations().load(std::memory_order_relaxed) >> bit) & 1;
}

} // namespace ZarnRuntime
