#include "video_core/draw/stageb_profile.h"

#include <array>
#include <mutex>

#include <fmt/format.h>

namespace Vulkan {

namespace {

constexpr std::array<const char*, StageBSlots> StepNames{
    "tasks",
    "leaf copies",
    "special",
    "dispatch",
    "draw",
    "draw:prepare",
    "draw:bind",
    "draw:begin",
    "draw:inputs",
    "ring stamp",
    "eager submit",
    "dispatch:hle",
    "dispatch:bind",
    "dispatch:record",
    "bind:buffers",
    "bind:textures",
    "bind:dma",
    "buf:obtain",
    "buf:invalidate",
    "buf:accessed",
    "A:draw",
    "A:dispatch",
    "A:gfx pipeline",
    "A:cs pipeline",
    "A:post",
    "P:ring",
    "P:copy flat",
    "P:copy mem",
    "P:gpu check",
    "P:leaf readback",
    "P:write",
    "P:resolve",
    "P:sparse copy",
    "P:flush",
    "ring prep (any runner)",
    "draw:prelude",
    "draw:motion",
    "draw:push",
    "draw:dyn state",
    "draw:sched begin",
    "draw:record",
    "draw:dump",
    "draw:reset",
    "draw:kick",
    "A:dispatch hle check",
    "A:post (dispatch)",
    "P:ring (dispatch)",
    "P:write (dispatch)",
};

} // namespace

const char* StageBStepName(u32 step) {
    static std::once_flag named;
    // The shared name table is filled once, for every reader of the slots.
    std::call_once(named, [] {
        for (u32 i = 0; i < StageBSlots; ++i) {
            stageb_names[i] = StepNames[i];
        }
    });
    return step < StageBSlots ? StepNames[step] : "";
}

std::string TakeStageBStepLine(double window_cycles, double seconds, double cycles_per_us) {
    std::string entries;
    for (u32 i = 0; i < StageBSlots; ++i) {
        const u64 calls = stageb_counts[i].exchange(0, std::memory_order_relaxed);
        const u64 cycles = stageb_cycles[i].exchange(0, std::memory_order_relaxed);
        if (calls == 0) continue;
        const double share =
            window_cycles > 0 ? 100.0 * static_cast<double>(cycles) / window_cycles : 0.0;
        const double per_call = cycles_per_us > 0 ? static_cast<double>(cycles) /
                                                        static_cast<double>(calls) / cycles_per_us
                                                  : 0.0;
        const double rate = seconds > 0 ? static_cast<double>(calls) / seconds / 1000.0 : 0.0;
        entries +=
            fmt::format(" {} {:.1f}% {:.2f} {:.1f}k", StageBStepName(i), share, per_call, rate);
    }
    if (entries.empty()) return {};
    return "  stage B by step (% of time, us/call, k calls/s):" + entries + "\n";
}

} // namespace Vulkan
