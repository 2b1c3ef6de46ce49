// What the performance read-out shows besides the frame rate: the GPU's
// 3D-engine use by this process, the process's CPU use, its resident memory
// against the machine's, and the GPU's memory against its budget. One
// sampler thread measures every 500 ms and publishes the latest sample; the
// overlay copies it and adds frame rate, frame time and upscaler itself.
//
// Start and Stop may be called from any thread. The instance given to Start
// must live until Stop has returned: whoever destroys it stops the sampler
// first. Latest never waits for a measurement.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "common/types.h"

namespace Vulkan {
class Instance;
}

namespace ZarnPerfStats {

// Percentages 0 to 100, sizes in units of 2^30 bytes; -1 is unknown.
struct Sample {
    float fps = 0.0f;
    float frame_ms = 0.0f;
    std::string upscaler_text;
    std::string gpu_name;
    float gpu_percent = 0.0f;
    float cpu_percent = 0.0f;
    double ram_used_gb = 0.0;
    double ram_total_gb = 0.0;
    double vram_used_gb = 0.0;
    double vram_budget_gb = 0.0;
};

// Starts the sampler unless it runs; a stopped sampler starts again.
void Start(const Vulkan::Instance& instance);
// Ends the sampler and waits for its thread; nothing of the instance is read
// afterwards. The published sample stays.
void Stop();
bool Running();
// Before the first round: all numbers 0, strings empty.
Sample Latest();

// What the sampler's rounds have cost its thread since the process began.
struct Cost {
    u64 rounds = 0;
    u64 cpu_ns = 0;
};
Cost RoundCost();

// The read-out: the item bits' parts in bit order (0 FPS, 1 frame time,
// 2 upscaler, 3 GPU, 4 CPU, 5 RAM, 6 VRAM), three spaces or a line break
// between them. Each part holds at most 159 characters.
std::string Format(const Sample& sample, u32 items, bool one_line);

// One entry of a GPU engine counter array.
struct EngineCounter {
    std::string_view instance;
    u32 status;
    double value;
};
// The use of the 3D engines by the process whose instances carry the
// pattern ("pid_<id>_"): the valid entries summed, clamped to 0..100.
float EngineUse(std::span<const EngineCounter> counters, std::string_view pid_pattern);
// Busy time over wall time of cpus processors in percent, at most 100; -1
// without a wall interval.
float CpuPercent(u64 busy_delta, u64 wall_delta, u32 cpus);
// The process's resident memory and the machine's, in 2^30 bytes; -1 when
// the host cannot say.
double ResidentGb();
double PhysicalGb();

} // namespace ZarnPerfStats
