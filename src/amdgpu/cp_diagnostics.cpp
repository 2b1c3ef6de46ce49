/*
 * Gathers counts and time spans about the command processor's work and prints them as periodic
 * lines on standard output. There is no timer: each note checks the elapsed time or the running
 * count itself, so a report appears only when a later note arrives. Command buffers go through
 * DcbStatistics into one of two rows, which scan the packets and format their own line. The drain
 * counts use relaxed atomics, while the gate and timestamp statistics hold a mutex through both
 * update and print, and the buffer statistics have no lock at all.
 */
#include "amdgpu/cp_diagnostics.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "amdgpu/pm4_cmds.h"

namespace AmdGpu {

using Op = PM4ItOpcode;

u64 SteadyNs() {
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

void DcbStatsRow::Note(std::span<const u32> dcb) {
    u64 buffer_draws = 0;
    bool clear_state = false;
    u64 ctx = 0;
    u64 sh = 0;
    std::size_t at = 0;
    while (at < dcb.size()) {
        const u32 header = dcb[at];
        const u32 type = header >> 30;
        // A type 2 packet is a lone filler dword without a body.
        if (type == 2) {
            ++at;
            continue;
        }
        // No length is worked out for the remaining types, so the scan ends here; what was counted
        // up to this point still goes into the row.
        if (type != 3) break;
        const PM4Header h{header};
        const auto op = static_cast<Op>(h.Opcode());
        if (OpcodeInfo(op).Has(PM4Prop::Draw)) {
            ++buffer_draws;
        } else if (op == Op::DispatchDirect || op == Op::DispatchIndirect) {
            ++dispatches;
        } else if (op == Op::IndirectBuffer) {
            // Counted but not followed: the target's packets enter the statistics only if it is
            // noted itself.
            ++indirect_buffers;
        } else if (buffer_draws == 0) {
            if (op == Op::ClearState) clear_state = true;
            if (op == Op::SetContextReg) ctx += h.Count();
            if (op == Op::SetShReg) sh += h.Count();
        }
        // A packet reaching past the end just ends the loop, since only headers are read.
        at += PacketLength(header);
    }
    ++buffers;
    dwords += dcb.size();
    draws += buffer_draws;
    max_draws = std::max(max_draws, buffer_draws);
    // The tallies gathered before the first draw are dropped for a buffer without draws, because
    // Format averages them over draw_buffers.
    if (buffer_draws != 0) {
        ++draw_buffers;
        clear_state_buffers += clear_state;
        ctx_values += ctx;
        sh_values += sh;
    }
    // The limits must match the labels in Format: 99 draws fall in bin 2, 100 in bin 3.
    const u32 bin = buffer_draws == 0     ? 0
                    : buffer_draws < 10   ? 1
                    : buffer_draws < 100  ? 2
                    : buffer_draws < 500  ? 3
                    : buffer_draws < 2000 ? 4
                                          : 5;
    ++hist[bin];
}

// With no elapsed time or no draw buffers the factor is 0, so the figures print as 0 instead of
// dividing by zero. 30 clear-state buffers out of 40 with draws print as 75%.
std::string DcbStatsRow::Format(const char* name, double seconds) const {
    const double per_s = seconds > 0 ? 1.0 / seconds : 0.0;
    const double per_draw_buffer = draw_buffers != 0 ? 1.0 / double(draw_buffers) : 0.0;
    const auto ull = [](u64 v) { return static_cast<unsigned long long>(v); };
    char line[512];
    std::snprintf(
        line, sizeof(line),
        "DCB stats %s: %.0f buffers/s (%.0f with draws), %.0f draws/s, %.0f "
        "dispatches/s, max %llu draws in one buffer, %.0f IBs/s, %.0f kdw/s; draw "
        "buffers: %.0f%% start with ClearState, %.0f ctx + %.0f sh reg writes before "
        "first draw; draws/buffer hist 0:%llu 1-9:%llu 10-99:%llu 100-499:%llu "
        "500-1999:%llu 2000+:%llu\n",
        name, double(buffers) * per_s, double(draw_buffers) * per_s, double(draws) * per_s,
        double(dispatches) * per_s, ull(max_draws), double(indirect_buffers) * per_s,
        double(dwords) / 1000.0 * per_s, double(clear_state_buffers) * per_draw_buffer * 100.0,
        double(ctx_values) * per_draw_buffer, double(sh_values) * per_draw_buffer, ull(hist[0]),
        ull(hist[1]), ull(hist[2]), ull(hist[3]), ull(hist[4]), ull(hist[5]));
    return line;
}

void DcbStatistics::Note(std::span<const u32> dcb, u32 depth) {
    if (!enabled) return;
    const u64 now = SteadyNs();
    if (period_start == 0) period_start = now;
    // Only a submitted buffer may close a period. The check runs before the scan, so the buffer
    // that triggers the report is counted in the new period.
    if (depth == 0 && now - period_start >= 5'000'000'000ull) {
        const double seconds = double(now - period_start) * 1e-9;
        std::printf("%s", rows[0].Format("submitted", seconds).c_str());
        std::printf("%s", rows[1].Format("indirect", seconds).c_str());
        rows = {};
        period_start = now;
    }
    // Every nesting depth from 1 up shares the second row.
    rows[depth >= 1 ? 1 : 0].Note(dcb);
}

void ComputeDrainCounts::Note(u32 type, u32 opcode, u32 partial_dwords) {
    // The mask keeps the index inside the 256 counters.
    by_opcode[opcode & 0xFF].fetch_add(1, std::memory_order_relaxed);
    // fetch_add hands every caller a different number, so exactly one of them hits each multiple
    // of 131072 and prints. The counters are never reset; the line shows totals since the start.
    const u64 drains = total.fetch_add(1, std::memory_order_relaxed) + 1;
    if (drains % 131072 != 0) return;
    std::string counts;
    for (u32 i = 0; i < 256; ++i) {
        const u64 n = by_opcode[i].load(std::memory_order_relaxed);
        if (n > 1000) counts += fmt::format(" {:#x}={}", i, n);
    }
    std::printf("fh3: compute drains by opcode (type %u last, tmp %u):%s\n", type, partial_dwords,
                counts.c_str());
}

void GateStatistics::Note(GateStage stage) {
    if (!enabled) return;
    std::scoped_lock lock{mutex};
    Sums& g = sums;
    const u64 now = SteadyNs();
    if (g.report_at == 0) g.report_at = now;
    switch (stage) {
    case GateStage::SubmitDone:
        // A zero time means the stage has not been seen yet, so the first submit only sets the
        // starting point for the next interval.
        if (g.last_submit != 0) g.guest_ns += now - g.last_submit;
        g.last_submit = now;
        break;
    case GateStage::Decoded:
        g.decoded_at = now;
        if (g.last_submit != 0) g.decode_ns += now - g.last_submit;
        break;
    case GateStage::Drained:
        if (g.decoded_at != 0) g.drain_ns += now - g.decoded_at;
        if (g.last_submit != 0) g.idle_ns += now - g.last_submit;
        ++g.frames;
        break;
    case GateStage::GuestWaitBegin:
        g.wait_begin = now;
        break;
    case GateStage::GuestWaitEnd:
        // Waits of up to 20 microseconds are not counted as blocking.
        if (g.wait_begin != 0 && now - g.wait_begin > 20'000) {
            g.blocked_ns += now - g.wait_begin;
            ++g.waits;
        }
        break;
    }
    // The frame test also protects the divisions below; without a drained frame the report waits
    // for a later note.
    if (now - g.report_at < 5'000'000'000ull || g.frames == 0) return;
    // Turns summed nanoseconds into milliseconds per frame: 5e9 ns over 300 frames is 5e9 / 3e8 =
    // 16.67 ms.
    const double f = double(g.frames) * 1e6;
    std::printf("fh3 frame gate (5 s, %llu frames): guest frame %.2f ms; SubmitDone -> decoded "
                "(stage A) %.2f ms, decoded -> drained (stage B + deferred fences) %.2f ms, "
                "SubmitDone -> GpuIdle %.2f ms; guest blocked in WaitGpuIdle %.2f ms/frame "
                "(%llu waits)\n",
                static_cast<unsigned long long>(g.frames), g.guest_ns / f, g.decode_ns / f,
                g.drain_ns / f, g.idle_ns / f, g.blocked_ns / f,
                static_cast<unsigned long long>(g.waits));
    // The last submit survives the reset so that the next guest frame is still measured. The
    // decode and wait starts are cleared, so a span across the report is left out by the zero
    // checks.
    const u64 last_submit = g.last_submit;
    g = Sums{};
    g.last_submit = last_submit;
    g.report_at = now;
}

TimestampStatistics::TimestampStatistics(bool on) : enabled{on}, last_report{SteadyNs()} {}

void TimestampStatistics::Note(u64 address, u64 value, bool gpu_clock) {
    if (!enabled) return;
    std::scoped_lock lock{mutex};
    Entry& e = entries[address];
    // Only a growing value gives an interval. An equal or smaller one adds nothing and becomes the
    // new starting point.
    if (e.last != 0 && e.last < value) {
        const u64 delta = value - e.last;
        e.sum += delta;
        ++e.writes;
        e.min = std::min(e.min, delta);
        e.max = std::max(e.max, delta);
    }
    e.last = value;
    e.gpu_clock = gpu_clock;
    const u64 now = SteadyNs();
    if (now - last_report <= 999'999'999) return;
    const double seconds = double(now - last_report) * 1e-9;
    last_report = now;
    u32 printed = 0;
    for (auto& [addr, entry] : entries) {
        if (entry.writes != 0 && printed < 8) {
            // Converts to milliseconds: 8,000,000 ticks at 800 MHz are 10 ms; other values are
            // taken as nanoseconds.
            const double scale = entry.gpu_clock ? 1000.0 / GpuCoreClock : 1e-6;
            std::printf("fh3: GPU timestamp %#llx (%s): %llu writes/s, delta avg %.3f ms, min "
                        "%.3f, max %.3f\n",
                        static_cast<unsigned long long>(addr), entry.gpu_clock ? "perf" : "clock",
                        static_cast<unsigned long long>(double(entry.writes) / seconds + 0.5),
                        double(entry.sum) / double(entry.writes) * scale, double(entry.min) * scale,
                        double(entry.max) * scale);
            ++printed;
        }
        // Entries beyond the eight printed are reset too. `last` is kept, so the next interval can
        // span the report, and min restarts at the largest value so that any delta replaces it.
        entry.writes = 0;
        entry.sum = 0;
        entry.min = ~u64{0};
        entry.max = 0;
    }
}

} // namespace AmdGpu
