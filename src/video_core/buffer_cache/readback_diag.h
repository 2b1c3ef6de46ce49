// Measurements of the readback road, each behind its own switch: fault
// categories with a report every 5 s, the category of each readback window,
// per-page readback statistics, and the value of one guest address after
// each readback. They never change what is read back; all output goes to
// standard output.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/types.h"

namespace ZarnStats {
// What the readback command adds to on every call, together on two cache
// lines of their own: beside a flag that every thread reads, or a counter
// that a faulting thread adds to, each cost the command a cache miss, and
// each line more cost one where a command finds its caches cold.
struct alignas(64) CommandCounters {
    std::atomic<u64> flush_count{0};
    std::atomic<u64> flush_ns{0};
    std::atomic<u64> flush_wait_ns{0};
    std::atomic<u64> flush_download_ns{0};
    std::atomic<u64> async{0};
    std::atomic<u64> done{0};
    std::atomic<u64> inflight{0};
    std::atomic<u64> inflight_ticks{0};
    std::atomic<u64> unknown{0};
    std::atomic<u64> open{0};
    std::atomic<u64> hot{0};
    std::atomic<u64> hot_windows{0};
};
inline CommandCounters command_counters;

inline std::atomic<u64> diag_writer{0};
inline std::atomic<u64> watch_store_count{0};
// A fault's class, counted by the readback command.
inline constexpr std::atomic<u64>& fh3_rb_unknown = command_counters.unknown;
inline constexpr std::atomic<u64>& fh3_rb_open = command_counters.open;
inline constexpr std::atomic<u64>& fh3_rb_inflight = command_counters.inflight;
inline constexpr std::atomic<u64>& fh3_rb_inflight_ticks = command_counters.inflight_ticks;
inline constexpr std::atomic<u64>& fh3_rb_done = command_counters.done;
// Per watched thread kind (GfxEop handler, JobWorkerThread 0, others) and
// fast-readback reason code.
inline std::array<std::array<std::atomic<u64>, 11>, 3> fast_reason{};
} // namespace ZarnStats

namespace Core {
class MemoryManager;
}

namespace VideoCore {

struct ReadbackDiagOptions {
    bool fault_category = false; // ZARN_FAULT_CATEGORY
    u64 value_address = 0;       // ZARN_READBACK_VALUE (hexadecimal)
    bool pages = false;          // ZARN_READBACK_PAGES
    bool trace = false;          // ZARN_READBACK_TRACE
    bool d4 = false;             // ZARN_D4_DIAG

    bool operator==(const ReadbackDiagOptions&) const = default;
};
ReadbackDiagOptions ReadReadbackDiagOptions();

using DiagClock = std::chrono::steady_clock;

struct FaultDiag {
    s32 category = -1;
    bool false_dependency = false;
    u64 address = 0;
    u64 size = 0;
    u64 writer = 0;
    bool from_page = false;
    std::string text;
    DiagClock::time_point start{}, command_start{}, command_end{}, landing_start{}, landing_end{};
};

// Ticks of the render scheduler a classification needs.
struct TickView {
    u64 write = 0;   // the window's write tick, 0 unknown
    u64 current = 0; // the tick the next submission signals
    u64 gpu = 0;     // the last completed tick
};

// 0 not tried, 1 not ready, 2 no side queue, 3 all/hot, 4 arena, 5 window >
// slot, 6 no slot, 7 pending overlap, 8 copy size, 9 side copy failed,
// 10 served.
void SetFastReason(u32 reason);
u32 FastReason();
// 0 "GPU Interrupts…", 1 "JobWorkerThread 0", -1 any other thread.
s32 DiagWatchedThread();

class ReadbackDiag {
  public:
    explicit ReadbackDiag(const ReadbackDiagOptions& options);

    const ReadbackDiagOptions& Options() const { return options; }

    // The writer tables, from GPU write notes while fault categories are on.
    void NoteGpuWrite(u64 address, u64 size, u64 tick);
    // The category of a readback window (ticks refreshed by the caller).
    void ClassifyFault(u64 window, const TickView& ticks, u64 frame);

    // A fault request; gpu_text (may be empty) describes its bytes for D4.
    void Collect(FaultDiag& diag, u64 address, u64 size, const TickView& window_ticks,
                 const std::string& gpu_text);
    void Report(FaultDiag& diag);

    void NoteReadbackPage(u64 address, u64 size, bool async, bool write);
    // Prints the value line for a request of the page of the value address.
    void LogValue(Core::MemoryManager& memory, u64 address, bool async);

  private:
    struct Totals {
        std::atomic<u64> faults{0}, wait_ns{0}, queue_ns{0}, cp_ns{0}, landing_ns{0};
    };
    struct WriterStat {
        u64 faults = 0;
        u64 ns = 0;
    };
    struct Sample {
        u64 address, size;
        s32 category;
        u64 writer;
        bool from_page;
        std::string text;
    };
    struct PageRow {
        u64 async = 0, sync = 0, writes = 0, largest = 0;
    };
    struct WindowKey {
        std::atomic<u64> key{0};
        std::atomic<u64> writer{0};
    };
    struct PageKey {
        std::atomic<u64> key{0};
        std::atomic<u64> tick{0};
        std::atomic<u64> writer{0};
    };

    bool InFaultRing(u64 window) const;
    void PrintReport();

    const ReadbackDiagOptions options;
    std::vector<WindowKey> window_table;
    std::vector<PageKey> page_table;
    std::array<std::atomic<u64>, 64> fault_ring{};
    std::atomic<u64> ring_counter{0};

    std::array<Totals, 4> totals;
    std::atomic<u64> false_dep_count{0}, false_dep_ns{0}, tick_unknown{0};
    std::atomic<s64> last_report{0};

    std::mutex writer_mutex;
    std::array<std::map<u64, WriterStat>, 2> writers;
    std::array<std::vector<Sample>, 2> samples;

    std::mutex page_mutex;
    std::unordered_map<u64, PageRow> page_rows;
    DiagClock::time_point page_since{};
    bool page_started = false;

    std::atomic<u32> value_lines{0};
    std::atomic<s64> value_first{0};
    std::atomic<u32> trace_lines{0};
};

} // namespace VideoCore
