/*
 * Measures the time between flips and reports it on a stream together with what the back end did
 * meanwhile. On each flip OnFlip snapshots all counters, and the stall lines print the growth
 * since the snapshot of the flip before. A flip that comes at least five seconds after the window
 * began also runs Summary, which prints the totals, clears the counters it takes and sets new
 * baselines. The order of snapshot, printing and baseline matters, because Grew compares just the
 * two stored snapshots.
 */
#include "core/libraries/videoout/frame_stats.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <string>

#include <unistd.h>
#include <x86intrin.h>

#include "core/libraries/videoout/driver.h"
#include "core/memory.h"

namespace Libraries::VideoOut {

namespace {

using C = Counter;

// Kernel plus user time of a thread of this process, from its stat line.
u64 ThreadCpuNs(int tid) {
    // The file is opened anew on each call. If the thread has ended there is no such file, the
    // read fails and the result is 0.
    std::ifstream file{"/proc/self/task/" + std::to_string(tid) + "/stat"};
    std::string line;
    if (!std::getline(file, line)) return 0;
    // The name may hold blanks: fields are counted after its ')'.
    const std::size_t close = line.rfind(')');
    // The search runs from the end because the name may itself contain a ')'.
    if (close == std::string::npos) return 0;
    const char* p = line.c_str() + close + 2;
    u64 utime = 0, stime = 0;
    // Fields 3 to 13 precede utime (14) and stime (15).
    for (int field = 3; field <= 15 && *p; ++field) {
        char* end = nullptr;
        const unsigned long long value = std::strtoull(p, &end, 10);
        if (field == 14) utime = value;
        if (field == 15) stime = value;
        p = end;
        while (*p == ' ')
            ++p;
    }
    const long ticks = sysconf(_SC_CLK_TCK);
    // Multiplying before dividing keeps fractions of a second: 250 ticks at 100 per second give
    // 2,500,000,000 ns.
    return ticks > 0 ? (utime + stime) * 1'000'000'000ULL / static_cast<u64>(ticks) : 0;
}

// Holds no state of its own; it maps counters to the process-wide atomics in ZarnStats.
class CoreCounterSource final : public CounterSource {
  public:
    u64 Read(Counter counter) override {
        switch (counter) {
        case C::protect_calls:
            // Relaxed order is enough, as no other data is read on the strength of a count. Calls
            // and pages may therefore stem from slightly different moments.
            return ZarnStats::protect_calls.load(std::memory_order_relaxed);
        case C::protect_pages:
            return ZarnStats::protect_pages.load(std::memory_order_relaxed);
        case C::protect_revoke_calls:
            return ZarnStats::protect_revoke_calls.load(std::memory_order_relaxed);
        case C::protect_revoke_pages:
            return ZarnStats::protect_revoke_pages.load(std::memory_order_relaxed);
        case C::protect_ns:
            return ZarnStats::t_protect.load(std::memory_order_relaxed);
        case C::gpu_thread_cpu_ns: {
            const int tid = ZarnStats::gpu_thread_id.load(std::memory_order_acquire);
            // An id of 0 means that no thread has been announced yet.
            return tid != 0 ? ThreadCpuNs(tid) : 0;
        }
        default:
            // Zero is neutral in the sums of FrameStats, so another source can supply these
            // counters.
            return 0;
        }
    }
    // None of these is cleared by the statistics.
    u64 Take(Counter counter) override { return Read(counter); }
};

// Spins for two milliseconds and halves the time stamp difference: 6,000,000 cycles give 3,000,000
// per ms. A sleep could overrun by far more than the loop does and would distort the result.
double MeasureCyclesPerMs() {
    using Clock = std::chrono::steady_clock;
    const u64 begin = __rdtsc();
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds{2};
    while (Clock::now() < until) {
    }
    return static_cast<double>(__rdtsc() - begin) / 2.0;
}

double Ms(u64 ns) {
    return static_cast<double>(ns) / 1e6;
}

// Eight bins of 4 ms: 13 ms gives 3.25 and so bin 3. Negative times fall into bin 0, and 28 ms or
// more into bin 7, which keeps the index inside the histograms.
u32 Bin(double ms) {
    return std::min<u32>(7, static_cast<u32>(std::trunc(std::max(0.0, ms) / 4.0)));
}

} // namespace

// Created on the first call and kept until the process exits, so callers must not delete it.
CounterSource& CoreCounters() {
    static CoreCounterSource source;
    return source;
}

// Copies just these three settings. The flip ring must be set separately before flips are
// reported, because OnFlip dereferences it from the second flip on.
FrameStats::Options FrameStats::OptionsFrom(const VideoOutOptions& options) {
    Options stats;
    stats.stall_ms = options.stall_ms;
    stats.stall_limit = options.stall_limit;
    stats.vblank_hz = options.vblank_hz;
    return stats;
}

// A steady clock does not jump when the system time is changed. OnFlip subtracts flip times from
// the stamps in the flip ring, so both must come from the same clock.
u64 FrameStats::Now() {
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

// Either source may be null and is then skipped, and report_window may be empty. The sources and
// the stream are kept as pointers, so they must outlive this object; the stream is used without a
// null check.
FrameStats::FrameStats(const Options& options_, CounterSource* first, CounterSource* second,
                       std::function<void()> report_window_, std::FILE* out_)
    : options{[&] {
          Options o = options_;
          // PrintPipe divides by this value, so it must not stay 0. Passing a positive value
          // avoids the 2 ms measurement.
          if (o.cycles_per_ms <= 0.0) o.cycles_per_ms = MeasureCyclesPerMs();
          return o;
      }()},
      sources{first, second}, report_window{std::move(report_window_)}, out{out_} {}

u64 FrameStats::Read(Counter counter) {
    u64 sum = 0;
    for (CounterSource* source : sources) {
        if (source) sum += source->Read(counter);
    }
    return sum;
}

u64 FrameStats::Take(Counter counter) {
    u64 sum = 0;
    for (CounterSource* source : sources) {
        if (source) sum += source->Take(counter);
    }
    return sum;
}

// Works on the two stored snapshots, not on live values, so it is meaningful only after OnFlip has
// filled current and before it copies current to previous. Growth from 120 to 150 gives 30; a fall
// from 500 to 20 gives 20.
u64 FrameStats::Grew(Counter counter) const {
    const u64 now = current[static_cast<u32>(counter)];
    const u64 before = previous[static_cast<u32>(counter)];
    // A counter cleared by the summary starts again from 0.
    return now >= before ? now - before : now;
}

// Expects one call per flip with times that do not go backwards, since the unsigned difference to
// the last flip would wrap around.
void FrameStats::OnFlip(bool eop, u64 now_ns) {
    if (!started) {
        started = true;
        window_start = now_ns;
        // Makes the first interval 0 ms. That value still enters the first window's pacing
        // figures.
        last = now_ns;
    }
    const double frame_ms = Ms(now_ns - last);
    worst_ms = std::max(worst_ms, frame_ms);
    intervals.push_back(frame_ms);
    last = now_ns;

    // The limit applies per window, as Summary resets stalls_shown. Stalls beyond it are not
    // printed but still count in worst_ms and in the intervals.
    const bool stall = primed && frame_ms > options.stall_ms && stalls_shown < options.stall_limit;
    if (stall) ++stalls_shown;
    primed = true;

    // Done on every flip, not just on a stall: the next stall needs the values of the flip
    // directly before it.
    for (u32 i = 0; i < CounterCount; ++i) {
        current[i] = Read(static_cast<Counter>(i));
    }
    if (stall) {
        std::fprintf(out,
                     "Stall: %.1f ms frame; waits: readback %.1f ms, GPU ticks %.1f ms, recorder "
                     "%.1f ms, host copies %.1f ms; %llu compiles %.1f ms; GC %.1f ms\n",
                     frame_ms, GrewMs(C::readback_wait_ns), GrewMs(C::tick_wait_ns),
                     GrewMs(C::sync_recording_ns), GrewMs(C::host_copies_wait_ns),
                     static_cast<unsigned long long>(Grew(C::compiles)), GrewMs(C::compile_ns),
                     GrewMs(C::gc_ns));
    }

    // The flip ring: an end-of-pipe flip takes the next entry, a CPU flip
    // looks at the last one taken.
    const u64 t2 = now_ns;
    // With taken at 5, an end-of-pipe flip reads entry 5 and leaves 6, and a CPU flip after it
    // looks at entry 5 again. The stamps match only if the entries are filled in that same order.
    const u32 entry = (eop ? taken++ : taken - 1) % ZarnStats::FlipRing::Size;
    double game_ms = 0.0, a_ms = 0.0, b_ms = 0.0;
    // The first flip has no earlier one to measure from, so its three times stay 0.
    if (prev_flip_ns != 0) {
        // An entry nobody stamped (CPU flips, no driver) reads 0 ms, not the
        // distance from the clock's origin.
        const auto since = [&](const std::atomic<std::int64_t>& at) {
            const std::int64_t stamp = at.load(std::memory_order_relaxed);
            if (stamp == 0) return 0.0;
            // The subtraction is signed because a stamp may precede the previous flip: one set 3
            // ms before it gives -3.0.
            return static_cast<double>(stamp - static_cast<std::int64_t>(prev_flip_ns)) / 1e6;
        };
        game_ms = since(options.ring->submit_ns[entry]);
        a_ms = since(options.ring->stage_a_ns[entry]);
        b_ms = since(options.ring->stage_b_ns[entry]);
    }
    // The shift by 8 ms makes room for flips submitted early. A submission 3 ms after the previous
    // flip becomes 11 and lands in bin 2, which covers 0 to 4 ms; bin 0 also collects whatever
    // came earlier than -8 ms.
    ++game_hist[Bin(game_ms + 8.0)];
    ++flip_hist[Bin(b_ms)];
    prev_flip_ns = t2;

    const bool detailed = options.stall_ms < 40.0;
    // frames is 0 on the first flip of a window, so this prints the bins of the window before,
    // plus the present flip, which has already been counted.
    if (frames == 0 && detailed) {
        std::fputs("       flip packet reached B after the previous flip (4 ms bins):", out);
        for (u32& bin : flip_hist) {
            // Prints the bin and empties it in one step, ready for the new window.
            std::fprintf(out, " %u", std::exchange(bin, 0u));
        }
        std::fputs("\n       game submitted the flip after the previous flip (4 ms bins from -8 "
                   "ms):",
                   out);
        for (u32& bin : game_hist) {
            std::fprintf(out, " %u", std::exchange(bin, 0u));
        }
        std::fputc('\n', out);
    }

    // Separate from the stall line above because the pipe times are known only now. Otherwise the
    // 31st flip of a window is printed as an ordinary frame to compare with.
    if (stall) {
        PrintPipe("", game_ms, a_ms, b_ms);
        ReportStall(frame_ms);
    } else if (detailed && frames == 30) {
        PrintPipe("[median-ish frame]", game_ms, a_ms, b_ms);
    }
    // Has to follow the last use of Grew for this flip and precede Summary, which replaces
    // previous once more after clearing counters.
    previous = current;

    ++frames;
    // Checked only on a flip, so a window can last longer than 5 s. Summary can count on a window
    // of nonzero length and at least one frame.
    if (now_ns - window_start >= 5'000'000'000ULL) Summary(now_ns);
}

// The two stage counters are in cycles: 6,000,000 at 3,000,000 per ms print as 2.0 ms. The time of
// submission may be negative.
void FrameStats::PrintPipe(const char* label, double game_ms, double a_ms, double b_ms) {
    std::fprintf(out,
                 "       %s pipe: flip submitted by the game %.1f ms, packet at A %.1f ms, at B "
                 "%.1f ms; stage A drains %.1f ms, stage B busy %.1f ms, %llu eager submissions; "
                 "async fault waits %.1f ms (%llu)\n",
                 label, game_ms, a_ms, b_ms,
                 static_cast<double>(Grew(C::pipe_stage_a_drain_ticks)) / options.cycles_per_ms,
                 static_cast<double>(Grew(C::pipe_stage_b_busy_ticks)) / options.cycles_per_ms,
                 static_cast<unsigned long long>(Grew(C::pipe_eager_submissions)),
                 GrewMs(C::rb_async_ns), static_cast<unsigned long long>(Grew(C::rb_async)));
}

// Needs the same snapshots as Grew, so OnFlip calls it before moving the baseline. The frame time
// is unused here, as the stall line has already shown it.
void FrameStats::ReportStall(double) {
    const auto n = [&](Counter c) { return static_cast<unsigned long long>(Grew(c)); };
    std::fprintf(out, "       fault handlers: %llu read faults %.1f ms, write faults %.1f ms\n",
                 n(C::read_faults), GrewMs(C::read_faults_ns), GrewMs(C::write_faults_ns));
    std::fprintf(out,
                 "       GPU thread on CPU %.1f ms; %llu images registered, %.1f MB image uploads, "
                 "%.1f MB buffer uploads\n",
                 GrewMs(C::gpu_thread_cpu_ns), n(C::images_registered),
                 static_cast<double>(Grew(C::image_upload_bytes)) / 1e6,
                 static_cast<double>(Grew(C::buffer_upload_bytes)) / 1e6);
    std::fprintf(out,
                 "       %llu draws, %llu dispatches, %llu submissions; GPU thread user %.1f ms, "
                 "kernel %.1f ms, %llu preempted, %llu waits\n",
                 n(C::draws), n(C::dispatches), n(C::submissions),
                 static_cast<double>(Grew(C::gpu_user_us)) / 1000.0,
                 static_cast<double>(Grew(C::gpu_sys_us)) / 1000.0, n(C::gpu_invol_switches),
                 n(C::gpu_vol_switches));
    std::fprintf(
        out,
        "       ms in: resident %.1f, protect %.1f, image create %.1f, image refresh %.1f, "
        "staging %.1f, waiting for host copies %.1f\n",
        GrewMs(C::resident_ns), GrewMs(C::protect_ns), GrewMs(C::image_create_ns),
        GrewMs(C::refresh_ns), GrewMs(C::staging_ns), GrewMs(C::host_wait_ns));
    std::fprintf(out,
                 "       GPU thread page faults %llu (process %llu), protection faults %llu; "
                 "protect calls %llu (%llu pages), of which write-revoking %llu (%llu pages)\n",
                 n(C::gpu_minor_faults), 0ULL, n(C::gpu_signal_faults), n(C::protect_calls),
                 n(C::protect_pages), n(C::protect_revoke_calls), n(C::protect_revoke_pages));
    if (Grew(C::copy_bytes) != 0) {
        // Bytes per nanosecond equal GB/s: 8,000,000 bytes in 2,000,000 ns give 4.00. The check
        // for 0 below avoids a division by zero.
        const u64 copy_ns = Grew(C::copy_ns);
        std::fprintf(out,
                     "       guest copies %.1f MB in %.1f thread-ms, %.1f ms on CPU (kernel %.1f "
                     "ms, %llu page faults in large copies) (%.2f GB/s per thread)\n",
                     static_cast<double>(Grew(C::copy_bytes)) / 1e6, Ms(copy_ns),
                     GrewMs(C::copy_cpu_ns), static_cast<double>(Grew(C::copy_sys_us)) / 1000.0,
                     n(C::copy_minflt),
                     copy_ns ? static_cast<double>(Grew(C::copy_bytes)) / copy_ns : 0.0);
    }
}

// Runs after OnFlip has counted the current frame. Values are taken first, then printed, and the
// window's state is reset last, so the report still sees the whole window.
void FrameStats::Summary(u64 now_ns) {
    const auto take = [&](Counter c) { return static_cast<unsigned long long>(Take(c)); };
    const unsigned long long compiles = take(C::compiles);
    const double compile_ms = Ms(Take(C::compile_ns));
    const double capture_ms = Ms(Take(C::capture_ns));
    const double async_ms = Ms(Take(C::async_ns));
    const double compile_wait_ms = Ms(Take(C::compile_wait_ns));
    const double snapshot_ms = Ms(Take(C::snapshot_ns));
    const double guest_wait_ms = Ms(Take(C::guest_wait_ns));
    // Kept in a variable because two of the lines below print it; a second Take would return only
    // what was added since.
    const unsigned long long pending_draws = take(C::pending_draws);

    // Read, not taken, so the window's share is the difference to the last summary: 1200 after
    // 1000 gives 200. The min turns a count that went backwards into 0 instead of a huge wrapped
    // number.
    const u64 draws_now = Read(C::draws);
    const u64 window_draws = draws_now - std::min(draws_now, summary_draws);
    {
        const unsigned long long no_pipeline = take(C::no_pipeline_draws);
        const unsigned long long indirect = take(C::indirect_draws);
        const unsigned long long indirect_no_pipeline = take(C::no_pipeline_indirect);
        const unsigned long long all = take(C::readback_all);
        const double all_mb = static_cast<double>(Take(C::readback_all_bytes)) / 1e6;
        const unsigned long long hot = take(C::readback_hot);
        const unsigned long long hot_windows = take(C::readback_hot_windows);
        const unsigned long long open = take(C::rb_open);
        const unsigned long long inflight = take(C::rb_inflight);
        const unsigned long long inflight_ticks = take(C::rb_inflight_ticks);
        const unsigned long long done = take(C::rb_done);
        const unsigned long long unknown = take(C::rb_unknown);
        const unsigned long long side = take(C::rb_side);
        const double side_ms = Ms(Take(C::rb_side_ns));
        const unsigned long long side_waits = take(C::rb_side_waits);
        const unsigned long long full = take(C::rb_full);
        const unsigned long long pass_ends = take(C::pass_ends);
        const unsigned long long barriers = take(C::barriers);
        const unsigned long long barriers_gfx = take(C::barriers_gfx);
        const unsigned long long transits = take(C::transits);
        const unsigned long long transits_big = take(C::transits_big);
        std::fprintf(
            out,
            "fh3 draw stats: %llu draws, %llu without pipeline (%u of them pending compiles), "
            "%llu indirect, %llu indirect without pipeline; readbacks: %llu all-at-once, %.1f "
            "MB; %llu with hot windows (+%llu windows); fault write ticks: %llu open, %llu in "
            "flight (%.1f ticks behind), %llu done, %llu unknown; fast path: %llu side copies "
            "(%.2f ms, %llu after waiting for the write), %llu full waits; GPU: %llu pass ends, "
            "%llu barriers (%llu on graphics stages), %llu layout transitions (%llu on 1080p+ "
            "images)\n",
            static_cast<unsigned long long>(window_draws), no_pipeline,
            static_cast<unsigned>(pending_draws), indirect, indirect_no_pipeline, all, all_mb, hot,
            hot_windows, open, inflight,
            inflight ? static_cast<double>(inflight_ticks) / static_cast<double>(inflight) : 0.0,
            done, unknown, side, side_ms, side_waits, full, pass_ends, barriers, barriers_gfx,
            transits, transits_big);
    }
    {
        unsigned long long v[26];
        // The order must match the placeholders of the format below, as values are passed by
        // position. A new entry also needs both array sizes, the loop bound and the argument list
        // changed. Entry 1 is a time and goes through Ms.
        const Counter order[26] = {
            C::rb_async,       C::rb_async_ns,     C::rb_async_dirty, C::rb_async_overlap,
            C::rb_sync_gpu,    C::rb_sync_write,   C::rb_sync_other,  C::srt_emulated,
            C::srt_sync,       C::srt_stale,       C::srt_ptr_sync,   C::srt_leaf_sync,
            C::srt_sync_walks, C::srt_leaf_zeroed, C::leaf_by_window, C::leaf_new_addr,
            C::srt_leaf_sharp, C::leaf_noring,     C::leaf_copies,    C::leaf_dead,
            C::ring_copies,    C::ring_full,       C::leaf_dl_queued, C::leaf_dl_landed,
            C::leaf_dl_dirty,  C::leaf_dl_full};
        for (int i = 0; i < 26; ++i) {
            v[i] = take(order[i]);
        }
        std::fprintf(
            out,
            "fh3 readbacks: %llu async, %.1f ms waited by faulting threads, %llu left protected "
            "(rewritten), %llu GPU-side overlap waits; sync: %llu GPU-side, %llu write faults, "
            "%llu other; SRT walker loads: %llu from backing, %llu read back, %llu stale "
            "(ZARN_SRT_STALE); after the walk: %llu pointers, %llu dwords read back in %llu "
            "walks; leaf copy: %llu zeroed (%llu only in async windows, %llu new addresses), "
            "%llu read back (sharps, no ring), of them %llu no ring, %llu GPU copies, %llu dead "
            "(ZARN_LEAF_DEAD); constant ring: %llu copies, %llu full; leaf downloads: %llu "
            "queued, %llu landed, %llu rewritten, %llu no slot\n",
            v[0], Ms(v[1]), v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12],
            v[13], v[14], v[15], v[16], v[17], v[18], v[19], v[20], v[21], v[22], v[23], v[24],
            v[25]);
    }

    const double window_ns = static_cast<double>(now_ns - window_start);
    const double seconds = window_ns / 1e9;
    const double frame_count = static_cast<double>(frames);
    // Share of the window's wall time: 250 ms within 5 s is 5%. The result is not capped at 100.
    const auto percent = [&](u64 ns) { return static_cast<double>(ns) / window_ns * 100.0; };
    const auto per_frame = [&](u64 value) {
        return frames ? static_cast<double>(value) / frame_count : 0.0;
    };
    const unsigned long long recorder_syncs = take(C::direct_recordings);
    const double write_faults = static_cast<double>(Take(C::tracker_faults)) / seconds;
    const u64 gpu_us = Read(C::gpu_user_us) + Read(C::gpu_sys_us);
    // Uses its own baseline like the draws: 2,000,000 us over 400,000 draws print as 5.00 us per
    // draw.
    const u64 window_gpu_us = gpu_us - std::min(gpu_us, summary_gpu_us);
    const double us_per_draw =
        window_draws ? static_cast<double>(window_gpu_us) / static_cast<double>(window_draws) : 0.0;
    const double idle = percent(Take(C::gpu_idle_ns));
    const double recorder = percent(Take(C::sync_recording_ns));
    const double host_copies = percent(Take(C::host_copies_wait_ns));
    const double host_copy_waits = per_frame(Take(C::host_copy_waits));
    const double copy_threads = percent(Take(C::copy_threads_wait_ns));
    const double ticks = percent(Take(C::tick_wait_ns));
    const double reduced = per_frame(Take(C::reduced_draws));
    const double scene = per_frame(Take(C::scene_draws));
    std::fprintf(out,
                 "Frame stats: %.1f FPS, worst frame %.1f ms (vblank %u Hz); %u shader/pipeline "
                 "compiles, %.1f ms; async: capture %.1f ms, workers %.1f ms, sync wait %.1f ms, "
                 "snapshots %.1f ms, GPU capture wait %.1f ms, %u pending draws; %llu recorder "
                 "syncs; %.0f write faults/s, %lld hot pages; GPU thread %.2f us/draw, %.0f "
                 "draws/frame, idle %.1f%%; blocked: recorder %.1f%%, host copies %.1f%% (%.0f/"
                 "frame), copy threads %.1f%%, GPU ticks %.1f%%; reduced-size draws %.0f/frame of "
                 "%.0f in the scene\n",
                 frame_count / seconds, worst_ms, options.vblank_hz,
                 static_cast<unsigned>(compiles), compile_ms, capture_ms, async_ms, compile_wait_ms,
                 snapshot_ms, guest_wait_ms, static_cast<unsigned>(pending_draws), recorder_syncs,
                 write_faults, static_cast<long long>(Read(C::hot_pages)), us_per_draw,
                 per_frame(window_draws), idle, recorder, host_copies, host_copy_waits,
                 copy_threads, ticks, reduced, scene);
    // Stores the values read above, not fresh ones, so that work done while printing counts in the
    // next window.
    summary_draws = draws_now;
    summary_gpu_us = gpu_us;

    // Called before the reset, between the totals and the pacing line.
    if (report_window) report_window();

    // With fewer than three intervals, as after very long frames, the pacing line is left out.
    if (intervals.size() >= 3) {
        std::vector<double> sorted = intervals;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t count = sorted.size();
        // For an even count this is the upper of the two middle values: index 2 of 4.
        const double median = sorted[count / 2];
        double mean = 0.0, mean_sq = 0.0;
        for (const double v : sorted) {
            mean += v;
            mean_sq += v * v;
        }
        mean /= static_cast<double>(count);
        mean_sq /= static_cast<double>(count);
        // Mean of the squares minus the square of the mean. For 10, 20 and 30 ms that is 466.67 -
        // 400, a deviation of 8.16 ms. Rounding can push the difference just below 0 when the
        // frames are equal, and the max keeps the root from becoming NaN.
        const double stddev = std::sqrt(std::max(0.0, mean_sq - mean * mean));
        // 300 intervals give index 297. With 100 or fewer the index is the last one, so p99 equals
        // the longest frame.
        const double p99 = sorted[std::min(count * 99 / 100, count - 1)];
        const auto over =
            std::count_if(sorted.begin(), sorted.end(), [&](double v) { return v > 1.5 * median; });
        std::fprintf(out,
                     "Frame pacing: median %.2f ms, stddev %.2f ms, p99 %.2f ms, %u frames over "
                     "1.5x median\n",
                     median, stddev, p99, static_cast<unsigned>(over));
    }

    // last is left alone, so the first interval of the next window still reaches back to this
    // flip.
    window_start = now_ns;
    intervals.clear();
    frames = 0;
    worst_ms = 0.0;
    stalls_shown = 0;
    // The counters just cleared start again from 0.
    for (u32 i = 0; i < CounterCount; ++i) {
        // Without this, previous would hold values from before the clearing. A counter cleared at
        // 900 that then grew to 1000 would show 100 for the next frame instead of 1000.
        previous[i] = Read(static_cast<Counter>(i));
    }
    // Pushes out the stall lines of the window as well, which may still sit in the stream's
    // buffer.
    std::fflush(out);
}

} // namespace Libraries::VideoOut
