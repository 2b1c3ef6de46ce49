// Durations are TSC cycles converted with the rate measured over the same
// window, so no calibrated frequency is needed. A value divided by a count
// that is 0 prints 0.
#include "video_core/draw/pipe_stats.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "common/stats.h"
#include "common/env.h"
#include "amdgpu/pm4_opcodes.h"
#include "video_core/draw/stageb_profile.h"

namespace Vulkan {

namespace {

// Index into step_counts: ProfileLines divides the constant ring's bytes by this step's count to
// get bytes per copy, so the value has to follow the numbering of the step profile.
constexpr u32 SparseCopyStep = 32;
// Due goes past its first test when the low ten bits of the packet count are 0: 4096 passes, 4097
// does not. The clocks are therefore not read for most packets.
constexpr u32 PacketGateMask = 1023;
// The shortest window, not its exact length: a window ends at the first gated packet count after
// this time, and rates divide by the time that really passed.
constexpr double WindowSeconds = 5.0;

// Entry i labels submit_cycles[i], so the order here must match the order in which the phases are
// stored.
constexpr std::array<std::string_view, 6> SubmitPhases = {
    "on_submit",   "end rendering", "sync recording",
    "host copies", "queue submit",  "new cmdbuf+pending",
};

// One call adds at most 1023 characters; longer text is cut without notice, so a long line has to
// be built from several calls. The attribute lets the compiler check the arguments against the
// format.
[[gnu::format(printf, 2, 3)]] void Append(std::string& out, const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had, which can exceed the buffer: for
    // 1500 characters the clamp appends the 1023 that were written. A negative result, an encoding
    // error, appends nothing.
    if (length > 0) out.append(line, std::min<std::size_t>(length, sizeof(line) - 1));
}

double Per(double value, double count) {
    return count != 0.0 ? value / count : 0.0;
}

// Growth of a cumulative counter; a counter that went back (a new pipe)
// counts from 0.
u64 Grew(u64 now, u64 before) {
    // Without the test, a fall from 900 to 40 would wrap to a number near 2^64; it gives 40
    // instead.
    return now >= before ? now - before : now;
}

// The length of one window in both clocks: g in steady-clock seconds, t in TSC cycles. With g = 5
// and t = 15e9, 150e6 cycles are 1% of the window, or 50,000 microseconds.
struct Scale {
    double g;
    double t;

    // Divides by g without a zero test; this relies on Report following a Due that returned true,
    // which means g is at least WindowSeconds.
    double Rate(u64 count) const { return static_cast<double>(count) / g; }
    double Percent(u64 cycles) const { return Per(static_cast<double>(cycles) * 100.0, t); }
    // t / g is the TSC rate in cycles per second, so this is cycles divided by that rate, in
    // millionths.
    double Micros(u64 cycles) const { return Per(static_cast<double>(cycles) * 1e6 * g, t); }
    double MicrosPer(u64 cycles, u64 count) const {
        return Per(Micros(cycles), static_cast<double>(count));
    }
};

// The copier's activity counters are cumulative, so each is taken as its growth since the last
// report; the verify counts further down are printed as they stand.
void CopierLines(std::string& out, const PipeCounterSnapshot& now, const PipeCounterSnapshot& last,
                 const Scale& s) {
    const auto& c = now.copier;
    const auto& l = last.copier;
    Append(out,
           "  ring copy thread: busy %.1f%%; stage B waited for it %.1f%% (%.0f/s), others %.1f%% "
           "(%.0f/s)\n",
           s.Percent(Grew(c.busy_cycles, l.busy_cycles)),
           s.Percent(Grew(c.stage_b_wait_cycles, l.stage_b_wait_cycles)),
           s.Rate(Grew(c.stage_b_waits, l.stage_b_waits)),
           s.Percent(Grew(c.other_wait_cycles, l.other_wait_cycles)),
           s.Rate(Grew(c.other_waits, l.other_waits)));
    // This also leaves out the verify line below, which therefore needs prep_on as well as its own
    // condition.
    if (!now.prep_on) return;
    const u64 packets = Grew(c.prep_packets, l.prep_packets);
    const u64 samples = Grew(c.backlog_samples, l.backlog_samples);
    // The mean backlog is the growth of the summed samples over the growth of their number: a sum
    // up by 120 over 40 samples prints 3.0.
    Append(
        out,
        "  ring prep: %.2f us/packet, %.0f packets/s, mean backlog %.1f; waits for a prepare: "
        "stage B %.0f/s, others %.0f/s; prepares run while waiting: stage B %.0f/s, others "
        "%.0f/s\n",
        s.MicrosPer(Grew(c.prep_cycles, l.prep_cycles), packets), s.Rate(packets),
        Per(static_cast<double>(Grew(c.backlog_sum, l.backlog_sum)), static_cast<double>(samples)),
        s.Rate(Grew(c.stage_b_prep_waits, l.stage_b_prep_waits)),
        s.Rate(Grew(c.other_prep_waits, l.other_prep_waits)),
        s.Rate(Grew(c.stage_b_prep_runs, l.stage_b_prep_runs)),
        s.Rate(Grew(c.other_prep_runs, l.other_prep_runs)));
    // A pending count that is not 0 prints the line even with verification not configured.
    if (now.verify_configured || now.verify_pending != 0) {
        Append(out, "  ring prep verify: %llu compared, %llu differ, %llu pending seen\n",
               static_cast<unsigned long long>(now.verify_compared),
               static_cast<unsigned long long>(now.verify_differing),
               static_cast<unsigned long long>(now.verify_pending));
    }
}

// Takes no earlier snapshot: the fields are used as counts of this window alone, so a cumulative
// counter put here would print a rate that grows with every report.
void CensusLines(std::string& out, const PipeCounterSnapshot& now, const PipeStatsOptions& options,
                 const Scale& s) {
    out += "  B census, V# sets (5 s window): ";
    for (const PipeCounterSnapshot::SharpSet& set : now.sharp_sets) {
        Append(out, "%016llx %.0f dispatches/s, %zu distinct sets; ",
               static_cast<unsigned long long>(set.hash), s.Rate(set.dispatches),
               static_cast<std::size_t>(set.distinct));
    }
    const double kicks = static_cast<double>(now.rec_kicks);
    // The busy share comes from nanoseconds, not cycles: ns / g / 1e7 is a percentage of one
    // thread, so 250,000,000 ns in a 5 s window prints 5.0%.
    Append(out,
           "recorder: %.0f kicks/s, %.2f chunks and %.0f bytes per kick, %.0f%% woke it, busy "
           "%.1f%%\n",
           s.Rate(now.rec_kicks), Per(static_cast<double>(now.rec_kick_chunks), kicks),
           Per(static_cast<double>(now.rec_kick_bytes), kicks),
           Per(static_cast<double>(now.rec_wakes) * 100.0, kicks),
           static_cast<double>(now.rec_exec_ns) / s.g / 1e7);
    if (options.d4_diag) {
        Append(out,
               "  D4 fills to memory: %.0f/s on the CPU, %.0f/s on the GPU (%.0f/s with their own "
               "bytes GPU-written)\n",
               s.Rate(now.fill_cpu), s.Rate(now.fill_gpu), s.Rate(now.fill_gpu_own_bytes));
    }
    Append(
        out,
        "  fence kicks (lazy %d, batch %d): forced %.0f/s carrying %.2f fences, natural %.0f/s "
        "carrying %.2f, stage B idle kicks %.0f/s\n",
        options.lazy_fence_kick ? 1 : 0, options.fence_batch ? 1 : 0,
        s.Rate(now.fence_kicks_forced),
        Per(static_cast<double>(now.fences_forced), static_cast<double>(now.fence_kicks_forced)),
        s.Rate(now.fence_kicks_natural),
        Per(static_cast<double>(now.fences_natural), static_cast<double>(now.fence_kicks_natural)),
        s.Rate(now.idle_kicks));

    struct Row {
        u64 hash;
        PipeCounterSnapshot::Census census;
    };
    std::vector<Row> rows;
    u64 total = 0;
    for (const auto& [hash, census] : now.census) {
        // The percentages in the shader loop divide by count without Per, so shaders with no
        // dispatch must be dropped here.
        if (census.count == 0) continue;
        total += census.count;
        rows.push_back({hash, census});
    }
    // Busiest shader first, since just the first ten rows are printed; the total and the shader
    // count in the heading still cover every row.
    std::sort(rows.begin(), rows.end(),
              [](const Row& a, const Row& b) { return a.census.count > b.census.count; });
    Append(out,
           "  B census, dispatches %.0f/s in %zu shaders; top (hash: /s, groups avg, "
           "buffers/images/written, %% after a draw, %% indirect):",
           s.Rate(total), rows.size());
    for (std::size_t i = 0; i < std::min<std::size_t>(rows.size(), 10); ++i) {
        const PipeCounterSnapshot::Census& c = rows[i].census;
        const double count = static_cast<double>(c.count);
        // The group average divides by the direct dispatches: 400 groups over 100 dispatches, 20
        // of them indirect, print 5.0. A shader with indirect dispatches alone prints 0.
        Append(out, " %016llx: %.0f, %.1f, %u/%u/%u, %.0f%%, %.0f%%;",
               static_cast<unsigned long long>(rows[i].hash), s.Rate(c.count),
               Per(static_cast<double>(c.groups), static_cast<double>(c.count - c.indirect)),
               static_cast<unsigned>(c.buffers), static_cast<unsigned>(c.images),
               static_cast<unsigned>(c.written), static_cast<double>(c.after_draw) * 100.0 / count,
               static_cast<double>(c.indirect) * 100.0 / count);
    }
    out += "\n  B census, tasks (/s, us each):";
    for (const PipeCounterSnapshot::Task& task : now.tasks) {
        if (task.count == 0) continue;
        const double us = static_cast<double>(task.ns) / 1000.0 / static_cast<double>(task.count);
        // A task without a name is identified by its function's address.
        if (task.name != nullptr) {
            Append(out, " %s %.0f %.2f;", task.name, s.Rate(task.count), us);
        } else {
            Append(out, " %p %.0f %.2f;", task.function, s.Rate(task.count), us);
        }
    }
    Append(out, " recording kicks from SignalAfterHostCopies %.0f/s\n",
           s.Rate(now.signal_after_copies_kicks));
}

// Like the census, reads its counters as this window's own counts, without subtracting the last
// snapshot. Report calls it when the step profile is on.
void ProfileLines(std::string& out, const PipeCounterSnapshot& now, const PipeStatsOptions& options,
                  const Scale& s) {
    const u64 copies = now.step_counts[SparseCopyStep];
    Append(out, "  constant ring: %.1f MB/s, %.0f copies/s, %.0f bytes/copy\n",
           s.Rate(now.ring_bytes) / 1e6, s.Rate(copies),
           Per(static_cast<double>(now.ring_bytes), static_cast<double>(copies)));
    if (options.ring_dedup) {
        Append(out, "  ring dedup: %.0f hits/s, %.0f misses/s, %.0f stale/s\n",
               s.Rate(now.dedup_hits), s.Rate(now.dedup_misses), s.Rate(now.dedup_stale));
    }
    // Slot 2 of gfx_split holds the number of draws, while the other slots printed here hold
    // cycles; that is why the lambda divides by it and the argument list skips us(2).
    const u64 draws = now.gfx_split[2];
    if (draws != 0) {
        const auto us = [&](u32 k) { return s.MicrosPer(now.gfx_split[k], draws); };
        Append(out,
               "  A:gfx pipeline split (us/draw): publish+pump %.2f, prepared check %.2f "
               "(GetParams %.2f, SRT walk %.2f, flat compare %.2f; trust: changed-since %.2f, "
               "value compare %.2f, trusted apply %.2f (program check + flat copy %.2f, pipeline "
               "find %.2f))\n",
               us(0), us(1), us(3), us(4), us(5), us(6), us(7), us(8), us(9), us(10));
    }
    out += "  stage B by step (% of time, us/call, k calls/s):";
    for (u32 step = 0; step < PipeStatsSteps; ++step) {
        const u64 count = now.step_counts[step];
        if (count == 0) continue;
        const std::string_view name = StageBStepName(step);
        // A string_view need not end in a zero byte, so names are passed with their length through
        // %.*s.
        Append(out, " %.*s %.1f%% %.2f %.1fk", static_cast<int>(name.size()), name.data(),
               s.Percent(now.step_cycles[step]), s.MicrosPer(now.step_cycles[step], count),
               s.Rate(count) / 1000.0);
    }
    out += "\n";
    if (options.b_census) CensusLines(out, now, options, s);
    if (now.submissions != 0) {
        Append(out, "  submissions %.0f/s, us/submission:", s.Rate(now.submissions));
        for (u32 i = 0; i < SubmitPhases.size(); ++i) {
            Append(out, " %.*s %.1f", static_cast<int>(SubmitPhases[i].size()),
                   SubmitPhases[i].data(), s.MicrosPer(now.submit_cycles[i], now.submissions));
        }
        out += "\n";
    }
}

// Mixes two kinds of counter: those passed through Grew are cumulative, while flushes, resolves
// and the copy sizes are used as this window's counts. A counter that changes from one kind to the
// other must change here too.
void ClosingLines(std::string& out, const PipeCounterSnapshot& now, const PipeCounterSnapshot& last,
                  const Scale& s) {
    out += "  drains by reason/s:";
    for (u32 reason = 0; reason < PipeStatsReasons; ++reason) {
        const u64 count = Grew(now.reason_drains[reason], last.reason_drains[reason]);
        if (count == 0) continue;
        const std::string_view name = DrainReasonName(reason);
        Append(out, " %.*s=%.0f (%.1f%%)", static_cast<int>(name.size()), name.data(),
               s.Rate(count),
               s.Percent(Grew(now.reason_cycles[reason], last.reason_cycles[reason])));
    }
    const u64 commands = Grew(now.commands, last.commands);
    const u64 command_ns = Grew(now.command_ns, last.command_ns);
    const double flushes = static_cast<double>(now.flushes);
    const u64 waited = now.flush_wait_ns + now.flush_download_ns;
    // The parts are timed apart from the whole and may add up to more; the rest is then 0 instead
    // of an unsigned wrap. With 900 ns in all, 500 waiting and 300 downloading, it is 100.
    const u64 rest = now.flush_ns > waited ? now.flush_ns - waited : 0;
    Append(out,
           "\n  readback commands: %.0f/s, %.1f us each, %.1f%% of a thread; resolves %.0f/s %.1f "
           "us; flushes %.0f/s %.1f us (async wait %.1f, downloads %.1f, rest %.1f)",
           s.Rate(commands),
           Per(static_cast<double>(command_ns) / 1000.0, static_cast<double>(commands)),
           static_cast<double>(command_ns) / s.g / 1e7, s.Rate(now.resolves),
           Per(static_cast<double>(now.resolve_ns) / 1000.0, static_cast<double>(now.resolves)),
           s.Rate(now.flushes), Per(static_cast<double>(now.flush_ns) / 1000.0, flushes),
           Per(static_cast<double>(now.flush_wait_ns) / 1000.0, flushes),
           Per(static_cast<double>(now.flush_download_ns) / 1000.0, flushes),
           Per(static_cast<double>(rest) / 1000.0, flushes));
    const auto& r = now.size_rejected;
    const auto& b = now.big_pipe;
    Append(out,
           "\n  scalar copy sizes/s (<=256, <=4K, <=64K, <=1M, >1M): refused for size %.0f %.0f "
           "%.0f %.0f %.0f; handed to B %.0f %.0f %.0f %.0f %.0f",
           s.Rate(r[0]), s.Rate(r[1]), s.Rate(r[2]), s.Rate(r[3]), s.Rate(r[4]), s.Rate(b[0]),
           s.Rate(b[1]), s.Rate(b[2]), s.Rate(b[3]), s.Rate(b[4]));
    out += "\n  stage A waits over 0.5% or 20/s (% of time, waits/s):";
    for (const auto& [site, lines] : now.sites) {
        const auto before = last.sites.find(site);
        for (const auto& [line, count] : lines) {
            // A call site or line absent from the last snapshot starts from 0, so its whole count
            // falls in this window.
            PipeCounterSnapshot::SiteCount base{};
            if (before != last.sites.end()) {
                const auto at = before->second.find(line);
                if (at != before->second.end()) base = at->second;
            }
            const u64 cycles = Grew(count.cycles, base.cycles);
            const u64 waits = Grew(count.count, base.count);
            if (waits == 0) continue;
            // A site is left out when it is small on both measures. cycles * 200 <= t means at
            // most 0.5% of the window; in 5 s, fewer than 100 waits is under 20/s. A site at 0.2%
            // with 150 waits is still listed.
            if (static_cast<double>(cycles) * 200.0 <= s.t &&
                static_cast<double>(waits) < 20.0 * s.g) {
                continue;
            }
            Append(out, " %s:%u %.1f%% %.0f/s", site.c_str(), line, s.Percent(cycles),
                   s.Rate(waits));
        }
    }
    out += "\n";
}

} // namespace

// Copies the settings as they are at the call, so a later change to the globals does not reach
// options already returned.
PipeStatsOptions ReadPipeStatsOptions() {
    PipeStatsOptions options;
    options.report = ZarnStats::frame_stats.set;
    options.stageb_profile = ZarnStats::stageb_profile.set;
    options.ring_dedup = Common::EnvBeginsWith("ZARN_RING_DEDUP", '1');
    options.b_census = ZarnStats::b_census;
    options.d4_diag = ZarnStats::d4_diag;
    options.lazy_fence_kick = ZarnStats::lazy_fence_kick;
    options.fence_batch = ZarnStats::fence_batch;
    return options;
}

std::string_view DrainReasonName(u32 reason) {
    using namespace AmdGpu::DrainReason;
    // Reasons below FirstOwn are opcodes, named by the opcode table; from FirstOwn on they index
    // OwnNames. A value past the end is clamped to the last own name instead of reading outside
    // the array.
    if (reason >= FirstOwn) return OwnNames[std::min<u32>(reason, Count - 1) - FirstOwn];
    const std::string_view name = AmdGpu::OpcodeInfo(reason).name;
    return name.empty() ? std::string_view{"unknown opcode"} : name;
}

// A step out of range gives an empty name and never reaches StageBStepName.
std::string_view StageStepName(u32 step) {
    return step < PipeStatsSteps ? StageBStepName(step) : std::string_view{};
}

// Decides whether a report is due and, if so, fixes the window's end for Report. The window itself
// does not move here: if Report is not called after a true result, the next gated call is due
// again.
bool PipeStatsWindow::Due(u64 packets, Clock steady_ns, Clock tsc) {
    if ((packets & PacketGateMask) != 0) return false;
    // The first gated call opens the window and then falls through to the time test, which fails
    // because almost no time has passed.
    if (!started) {
        started = true;
        window = steady_ns();
        last_tsc = tsc();
    }
    const u64 now = steady_ns();
    if (static_cast<double>(now - window) / 1e9 < WindowSeconds) return false;
    // Both clocks are read together at the end, as at the start, so that g and t in Report span
    // the same interval.
    due_ns = now;
    due_tsc = tsc();
    return true;
}

// Call it after Due returned true, from which it takes the window's end. It formats the growth
// since the last report and then makes this snapshot the base of the next one, so calling it twice
// for one Due would leave a window of zero length.
std::string PipeStatsWindow::Report(const PipeCounterSnapshot& now,
                                    const PipeStatsOptions& options) {
    const Scale s{static_cast<double>(due_ns - window) / 1e9,
                  static_cast<double>(due_tsc - last_tsc)};
    std::string out;
    Append(out,
           "Draw pipe: %.0f draws/s pipelined, %.0f drains/s that waited, stage A waited %.1f%%, "
           "stage B busy %.1f%%\n",
           s.Rate(Grew(now.packets, last.packets)), s.Rate(Grew(now.drains, last.drains)),
           s.Percent(Grew(now.drain_cycles, last.drain_cycles)),
           s.Percent(Grew(now.busy_cycles, last.busy_cycles)));
    if (now.eager != last.eager) {
        Append(out, "  eager submissions: %.0f/s\n", s.Rate(Grew(now.eager, last.eager)));
    }
    if (now.has_copier) CopierLines(out, now, last, s);
    if (options.stageb_profile) ProfileLines(out, now, options, s);
    ClosingLines(out, now, last, s);

    // Done after all lines are written, since they still compare against the old snapshot.
    last = now;
    // The next window starts where this one ended, not at the present time, so the time spent
    // gathering and formatting counts towards the next report.
    window = due_ns;
    last_tsc = due_tsc;
    return out;
}

} // namespace Vulkan
