/*
 * Works out how many CPUs the process may use and finds the mask of switched-off optimisations.
 */
#include <sched.h>
#include <thread>

#include "gpu/zarn/zarn_threads.h"

// Set by the runtime's memory module when it is linked into the process.
extern std::atomic<uint64_t> runtime_disabled_optimizations __attribute__((weak));

namespace ZarnThreads {

// A mask of 0 CPUs counts as unread: {0} with 8 hardware threads gives 8, {} with 0 gives 1.
u32 AvailableFrom(std::optional<u32> mask_cpus, u32 hardware_threads) {
    if (mask_cpus && *mask_cpus != 0) {
        return *mask_cpus;
    }
    return hardware_threads != 0 ? hardware_threads : 1;
}

u32 Available() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::optional<u32> mask_cpus;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        mask_cpus = static_cast<u32>(CPU_COUNT(&set));
    }
    return AvailableFrom(mask_cpus, std::thread::hardware_concurrency());
}

} // namespace ZarnThreads

namespace ZarnRuntime {

std::atomic<u64>& DisabledOptimizations() {
    static std::atomic<u64> own_mask{0};
    // A weak symbol nobody defines has a null address.
    if (&runtime_disabled_optimizations != nullptr) {
        return runtime_disabled_optimizations;
    }
    return own_mask;
}

} // namespace ZarnRuntime
