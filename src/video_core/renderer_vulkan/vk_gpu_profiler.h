// What the transfer runtime needs of the GPU timestamp profiler: the one
// profiler of the process, the scheduler it profiles, its current label and
// label table, and the labelled timestamp write.
#pragma once

#include <string>
#include <unordered_map>

#include "common/types.h"

namespace Vulkan {

class Instance;
class Scheduler;

class GpuProfiler {
  public:
    virtual ~GpuProfiler() = default;

    // Creates the process's profiler when ZARN_GPU_PROFILE is 1; the
    // profiler is not built yet, so this leaves instance_ptr null.
    static void Init(const Instance&, Scheduler&) {}
    // Closes the frame's timestamps and moves to the next frame slot.
    virtual void BeginFrame() {}

    // Starts the interval of GPU time attributed to `id`, which becomes the
    // current label.
    virtual void WriteTimestamp(u64 id) = 0;

    // Null unless profiling is on; set before any recording thread starts.
    static inline GpuProfiler* instance_ptr = nullptr;

    const Scheduler* scheduler = nullptr;
    u64 current_label_id = 0;
    std::unordered_map<u64, std::string> labels;
};

} // namespace Vulkan
