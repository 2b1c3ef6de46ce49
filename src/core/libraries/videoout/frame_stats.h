// Frame statistics of the present thread: every shown frame is measured,
// frames that stall are reported with the work counters that grew during
// them, and every 5 seconds a summary of frame rate, pacing and the back
// end's work is printed. One thread only (the one that flips).
#pragma once

#include <array>
#include <cstdio>
#include <functional>
#include <vector>

#include "common/stats.h"
#include "common/types.h"
#include "core/libraries/videoout/frame_counters.h"

namespace Libraries::VideoOut {

struct VideoOutOptions;

// The counters this room reaches itself: host page protection and the
// command-processor thread's CPU time.
CounterSource& CoreCounters();

class FrameStats {
  public:
    struct Options {
        double stall_ms = 40.0;
        u32 stall_limit = 10;
        u32 vblank_hz = 60;
        // Time-stamp ticks per millisecond; 0 measures them once.
        double cycles_per_ms = 0.0;
        const ZarnStats::FlipRing* ring = &ZarnStats::flip_ring;
    };
    static Options OptionsFrom(const VideoOutOptions& options);
    static u64 Now();

    // Each counter is the sum over the sources given (null ones skipped):
    // every counter has one owner and reads 0 elsewhere. report_window runs
    // at each summary, after the frame line.
    FrameStats(const Options& options, CounterSource* first, CounterSource* second,
               std::function<void()> report_window, std::FILE* out);

    // One shown frame at now_ns (steady clock); eop: it came from the GPU's
    // flip interrupt, which advances the flip ring.
    void OnFlip(bool eop, u64 now_ns);

  private:
    using Values = std::array<u64, CounterCount>;

    u64 Read(Counter counter);
    u64 Take(Counter counter);
    // Growth since the last flip's snapshot.
    u64 Grew(Counter counter) const;
    double GrewMs(Counter counter) const { return static_cast<double>(Grew(counter)) / 1e6; }
    void ReportStall(double frame_ms);
    void PrintPipe(const char* label, double game_ms, double a_ms, double b_ms);
    void Summary(u64 now_ns);

    const Options options;
    std::array<CounterSource*, 2> sources;
    std::function<void()> report_window;
    std::FILE* const out;

    bool started = false;
    u64 window_start = 0;
    u64 last = 0;
    u32 frames = 0;
    double worst_ms = 0.0;
    std::vector<double> intervals;
    u32 stalls_shown = 0;
    bool primed = false;
    u32 taken = 0;
    u64 prev_flip_ns = 0;
    std::array<u32, 8> game_hist{};
    std::array<u32, 8> flip_hist{};
    // Every counter at the previous flip, and the ones the summary shows
    // as a growth over the window at the previous summary.
    Values current{};
    Values previous{};
    u64 summary_draws = 0;
    u64 summary_gpu_us = 0;
};

} // namespace Libraries::VideoOut
