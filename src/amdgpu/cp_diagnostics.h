// The command processor's diagnostics: statistics of the streams it walks,
// the frame-gate stages and the intervals between GPU timestamps. Each is
// switched on by its owner; switched off, a note costs one test.
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>

#include "common/types.h"

namespace AmdGpu {

// Statistics of graphics command buffers, one row for buffers the guest
// submits and one for indirect buffers.
struct DcbStatsRow {
    u64 buffers = 0;
    u64 draw_buffers = 0;
    u64 draws = 0;
    u64 dispatches = 0;
    u64 indirect_buffers = 0;
    u64 dwords = 0;
    u64 max_draws = 0;
    // Of the buffers with draws, before their first draw.
    u64 clear_state_buffers = 0;
    u64 ctx_values = 0;
    u64 sh_values = 0;
    // Draws per buffer: 0, 1-9, 10-99, 100-499, 500-1999, 2000 and more.
    std::array<u64, 6> hist{};

    // Scans a buffer once without running it.
    void Note(std::span<const u32> dcb);
    // The row's line for a period of the given length.
    std::string Format(const char* name, double seconds) const;
};

// Both rows, printed and reset every 5 s at the start of a submitted buffer.
// Only the command-processor thread notes.
class DcbStatistics {
  public:
    explicit DcbStatistics(bool on) : enabled{on} {}
    bool Enabled() const { return enabled; }
    // depth: 0 for a submitted buffer, more for an indirect one.
    void Note(std::span<const u32> dcb, u32 depth);

  private:
    bool enabled;
    std::array<DcbStatsRow, 2> rows{};
    u64 period_start = 0;
};

// Drains the compute walker asks for, by opcode; a line every 131072 drains.
class ComputeDrainCounts {
  public:
    void Note(u32 type, u32 opcode, u32 partial_dwords);

  private:
    std::array<std::atomic<u64>, 256> by_opcode{};
    std::atomic<u64> total{0};
};

enum class GateStage : u32 {
    SubmitDone = 0,
    Decoded = 1,
    Drained = 2,
    GuestWaitBegin = 3,
    GuestWaitEnd = 4,
};

// Where a frame's time goes between the guest's submit and the GPU going
// idle; printed every 5 s once a frame was counted. Noted from any thread.
class GateStatistics {
  public:
    explicit GateStatistics(bool on) : enabled{on} {}
    void Note(GateStage stage);

  private:
    struct Sums {
        u64 last_submit = 0, decoded_at = 0, wait_begin = 0, report_at = 0;
        u64 frames = 0, waits = 0;
        u64 guest_ns = 0, decode_ns = 0, drain_ns = 0, idle_ns = 0, blocked_ns = 0;
    };
    bool enabled;
    std::mutex mutex;
    Sums sums;
};

// Intervals between timestamps written to the same address, printed at most
// once a second. Noted from any thread.
class TimestampStatistics {
  public:
    explicit TimestampStatistics(bool on);
    void Note(u64 address, u64 value, bool gpu_clock);

  private:
    struct Entry {
        u64 last = 0;
        u64 writes = 0;
        u64 sum = 0;
        u64 min = ~u64{0};
        u64 max = 0;
        bool gpu_clock = false;
    };
    bool enabled;
    std::mutex mutex;
    std::unordered_map<u64, Entry> entries;
    u64 last_report;
};

// Nanoseconds of the host's steady clock.
u64 SteadyNs();

// GPU core clock of the base console model.
inline constexpr u64 GpuCoreClock = 800'000'000;
// The GPU clock count: the time-stamp counter scaled to the core clock.
u64 GpuClockValue();

} // namespace AmdGpu
