// The draw pipe's statistics report (ZARN_FRAME_STATS): where stage A's and
// stage B's time went over a window of at least 5 s, printed from stage A
// once per 1024 published packets when the window is due.
//
// The report is split so that it can be checked without a device: the
// window (PipeStatsWindow) owns the bookkeeping between reports and turns a
// counter snapshot into the text; the rasterizer gathers the snapshot. The
// snapshot holds two kinds of values: cumulative counters, which only grow
// and whose growth since the last report is printed, and window counters,
// which the gatherer took (read and reset) for this report only.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "amdgpu/pm4_opcodes.h"

namespace Vulkan {

struct PipeStatsOptions {
    // ZARN_FRAME_STATS present, whatever its value.
    bool report = false;
    // ZARN_STAGEB_PROFILE present: the ring, split, step, census and
    // submission sections.
    bool stageb_profile = false;
    // ZARN_RING_DEDUP beginning with '1': the ring-dedup line.
    bool ring_dedup = false;
    // ZARN_B_CENSUS and ZARN_D4_DIAG beginning with '1': the census block and
    // its fill line.
    bool b_census = false;
    bool d4_diag = false;
    // Printed in the fence-kick line.
    bool lazy_fence_kick = false;
    bool fence_batch = false;
};

[[nodiscard]] PipeStatsOptions ReadPipeStatsOptions();

inline constexpr u32 PipeStatsReasons = AmdGpu::DrainReason::Count;
inline constexpr u32 PipeStatsSteps = 48;
inline constexpr u32 PipeStatsSplit = 11;

// The name a drain reason is printed with: a PM4 opcode's own name ("unknown
// opcode" for a value with none), then the pseudo-opcodes' names; reasons
// past the last are counted as AmdGpu::DrainReason::Rasterizer.
[[nodiscard]] std::string_view DrainReasonName(u32 reason);
// The stage-B step's name, index below 48.
[[nodiscard]] std::string_view StageStepName(u32 step);

struct PipeCounterSnapshot {
    struct SiteCount {
        u64 count = 0;
        u64 cycles = 0;
    };
    // One compute shader of the dispatch census over the window.
    struct Census {
        u64 count = 0;
        u64 groups = 0;
        u64 indirect = 0;
        u64 after_draw = 0;
        // The shader's resources as last seen.
        u32 buffers = 0;
        u32 images = 0;
        u32 written = 0;
    };
    struct Copier {
        u64 busy_cycles = 0;
        u64 stage_b_wait_cycles = 0;
        u64 stage_b_waits = 0;
        u64 other_wait_cycles = 0;
        u64 other_waits = 0;
        u64 prep_cycles = 0;
        u64 prep_packets = 0;
        u64 backlog_sum = 0;
        u64 backlog_samples = 0;
        u64 stage_b_prep_waits = 0;
        u64 other_prep_waits = 0;
        u64 stage_b_prep_runs = 0;
        u64 other_prep_runs = 0;
    };
    struct Task {
        const void* function = nullptr;
        const char* name = nullptr;
        u64 count = 0;
        u64 ns = 0;
    };
    struct SharpSet {
        u64 hash = 0;
        u64 dispatches = 0;
        u64 distinct = 0;
    };

    // ---- cumulative ----
    u64 packets = 0;
    u64 drains = 0;
    u64 drain_cycles = 0;
    u64 busy_cycles = 0;
    u64 eager = 0;
    std::array<u64, PipeStatsReasons> reason_drains{};
    std::array<u64, PipeStatsReasons> reason_cycles{};
    std::map<std::string, std::map<u32, SiteCount>> sites;
    bool has_copier = false;
    bool prep_on = false;
    Copier copier{};
    // Printed as they stand.
    bool verify_configured = false;
    u64 verify_compared = 0;
    u64 verify_differing = 0;
    u64 verify_pending = 0;
    u64 commands = 0;
    u64 command_ns = 0;

    // ---- taken for this report ----
    u64 ring_bytes = 0;
    u64 dedup_hits = 0;
    u64 dedup_misses = 0;
    u64 dedup_stale = 0;
    std::array<u64, PipeStatsSplit> gfx_split{};
    std::array<u64, PipeStatsSteps> step_counts{};
    std::array<u64, PipeStatsSteps> step_cycles{};
    std::array<SharpSet, 2> sharp_sets{{{0x8f067540, 0, 0}, {0x7d7e7206, 0, 0}}};
    std::map<u64, Census> census;
    u64 rec_kicks = 0;
    u64 rec_kick_chunks = 0;
    u64 rec_kick_bytes = 0;
    u64 rec_wakes = 0;
    u64 rec_exec_ns = 0;
    u64 fill_cpu = 0;
    u64 fill_gpu = 0;
    u64 fill_gpu_own_bytes = 0;
    u64 fence_kicks_forced = 0;
    u64 fences_forced = 0;
    u64 fence_kicks_natural = 0;
    u64 fences_natural = 0;
    u64 idle_kicks = 0;
    // Slots in order up to the first free one.
    std::vector<Task> tasks;
    u64 signal_after_copies_kicks = 0;
    u64 submissions = 0;
    std::array<u64, 6> submit_cycles{};
    u64 resolves = 0;
    u64 resolve_ns = 0;
    u64 flushes = 0;
    u64 flush_ns = 0;
    u64 flush_wait_ns = 0;
    u64 flush_download_ns = 0;
    std::array<u64, 5> size_rejected{};
    std::array<u64, 5> big_pipe{};
};

class PipeStatsWindow {
  public:
    using Clock = u64 (*)();

    // The gate, for the packet count just published: true when a report is
    // due. The clock (steady nanoseconds) and the TSC are read only at every
    // 1024th packet; the first such call starts the window.
    bool Due(u64 packets, Clock steady_ns, Clock tsc);
    // The report's text for the due window; remembers the cumulative
    // counters and starts the next window at the time Due read.
    std::string Report(const PipeCounterSnapshot& now, const PipeStatsOptions& options);

  private:
    bool started = false;
    u64 window = 0;
    u64 last_tsc = 0;
    u64 due_ns = 0;
    u64 due_tsc = 0;
    PipeCounterSnapshot last{};
};

} // namespace Vulkan
