// The rows of the motion benchmark. Each source of the bench_motion target
// adds its rows with static MotionRow objects; main (bench_motion.cpp) makes
// the device and runs every row, in the order they were added.
#pragma once

#include <vector>

#include "common/types.h"

namespace Vulkan {
class Instance;
class Runtime;
class Scheduler;
} // namespace Vulkan

namespace bench {

struct MotionRig {
    const Vulkan::Instance& instance;
    Vulkan::Scheduler& scheduler;
    Vulkan::Runtime& runtime;
};

using MotionRowFunction = void (*)(MotionRig&);

struct MotionRowEntry {
    const char* name;
    MotionRowFunction function;
};
std::vector<MotionRowEntry>& MotionRows();

// A namespace-scope object of this type adds its row:
//   const bench::MotionRow row{"object motion", &Run};
struct MotionRow {
    MotionRow(const char* name, MotionRowFunction function) {
        MotionRows().push_back({name, function});
    }
};

// Prints one figure: both times are for `count` repetitions.
void MotionRatio(const char* what, double measured, const char* reference_name, double reference,
                 u64 count);

} // namespace bench
