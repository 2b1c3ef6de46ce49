/*
 * Sorts readback faults by how far the GPU had got with the last write to the faulting window, and
 * measures how long the faulting threads waited. NoteGpuWrite stamps tables with the writer and
 * tick of GPU writes, Collect looks a fault up in them and fills a FaultDiag, and Report adds the
 * finished FaultDiag to totals that PrintReport prints and clears. Collect has to run before
 * Report on the same FaultDiag, because the category it sets is what makes Report count it. Tables
 * and counters are relaxed atomics shared between threads, while maps and sample lists are guarded
 * by mutexes. NoteReadbackPage and LogValue work on their own, each under its own option.
 */
#include "video_core/buffer_cache/readback_diag.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "common/stats.h"
#include "common/thread.h"
#include "core/emulator_settings.h"
#include "core/memory.h"

namespace VideoCore {

namespace {

// A window is 512 KiB and a page 4 KiB, so one window spans 128 pages.
constexpr u64 WindowShift = 19;
constexpr u64 PageShift = 12;
constexpr s64 ReportPeriodNs = 5'000'000'000;
constexpr u32 ValueLineBudget = 20'000;

// Indexed by the kind from DiagWatchedThread, with -1 mapped to index 2. Index 0 is printed under
// this label, though the thread is matched by the name prefix "GPU Interrupts".
const char* const KindNames[3] = {"GfxEop handler", "JobWorkerThread 0", "others"};

struct ThreadSlot {
    char name[64] = {};
    std::atomic<u64> faults{0};
    std::atomic<u64> ns{0};
};
// Slots are handed out in order and not given back, so a thread that ends keeps its slot and name.
std::array<ThreadSlot, 32> thread_slots;
std::atomic<u32> thread_slot_count{0};

// Per thread, so a reason set while serving a fault can only be read back by the thread that set
// it.
thread_local u32 fast_reason_code = 0;

s64 NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(DiagClock::now().time_since_epoch())
        .count();
}

double Ms(u64 ns) {
    return static_cast<double>(ns) / 1e6;
}

// The calling thread's slot, claimed on first use; null once 32 are taken.
ThreadSlot* DiagThisThread() {
    // -2 means not asked yet and -1 means no slot was left. Remembering -1 keeps a late thread
    // from raising the counter again on each fault.
    thread_local s32 slot = -2;
    if (slot == -2) {
        const u32 index = thread_slot_count.fetch_add(1, std::memory_order_relaxed);
        if (index < thread_slots.size()) {
            const std::string name = Common::GetCurrentThreadName();
            // The index suffix keeps threads with equal names apart in the report, and snprintf
            // cuts a long name to fit the 64 bytes.
            std::snprintf(thread_slots[index].name, sizeof thread_slots[index].name, "%s#%u",
                          name.empty() ? "?" : name.c_str(), index);
            slot = static_cast<s32>(index);
        } else {
            slot = -1;
        }
    }
    return slot >= 0 ? &thread_slots[static_cast<u32>(slot)] : nullptr;
}

// Returns 0 when the start was never stamped or the stamps are out of order, so a phase that did
// not happen adds nothing and the unsigned result cannot wrap.
u64 Since(DiagClock::time_point from, DiagClock::time_point to) {
    if (from == DiagClock::time_point{} || to < from) {
        return 0;
    }
    return static_cast<u64>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count());
}

} // namespace

ReadbackDiagOptions ReadReadbackDiagOptions() {
    ReadbackDiagOptions options;
    options.fault_category = EmulatorSettingsImpl::Flag("ZARN_FAULT_CATEGORY", false);
    // Base 16 accepts the address with or without 0x. Text that does not parse gives 0, which
    // LogValue treats as switched off.
    if (const char* value = std::getenv("ZARN_READBACK_VALUE")) {
        options.value_address = std::strtoull(value, nullptr, 16);
    }
    options.pages = EmulatorSettingsImpl::Flag("ZARN_READBACK_PAGES", false);
    options.trace = EmulatorSettingsImpl::Flag("ZARN_READBACK_TRACE", false);
    options.d4 = ZarnStats::d4_diag;
    return options;
}

void SetFastReason(u32 reason) {
    fast_reason_code = reason;
}

u32 FastReason() {
    return fast_reason_code;
}

// The name is looked up once per thread and the result kept, so a thread renamed after its first
// call here keeps its old kind.
s32 DiagWatchedThread() {
    thread_local s32 kind = -2;
    if (kind == -2) {
        const std::string name = Common::GetCurrentThreadName();
        kind = name.starts_with("GPU Interrupts") ? 0 : name == "JobWorkerThread 0" ? 1 : -1;
    }
    return kind;
}

// The tables are allocated only for fault categories. NoteGpuWrite and Collect test the same
// option before they index them, since the vectors are otherwise empty. The sizes must stay equal
// to the masks 0xFFF and 0xFFFF plus one.
ReadbackDiag::ReadbackDiag(const ReadbackDiagOptions& options_) : options{options_} {
    if (options.fault_category) {
        window_table = std::vector<WindowKey>(4096);
        page_table = std::vector<PageKey>(65536);
    }
}

// Entries hold window + 1, so that window 0 can be told from an empty entry, which is 0.
bool ReadbackDiag::InFaultRing(u64 window) const {
    return std::any_of(fault_ring.begin(), fault_ring.end(), [window](const auto& entry) {
        return entry.load(std::memory_order_relaxed) == window + 1;
    });
}

// Records the current diag_writer for each window touched, and a tick per page only in windows
// that have faulted lately, which keeps the cost of a large write low. For example, 0x2000 bytes
// at 0x7F000 touch windows 0 and 1: page 0x7F belongs to the first and page 0x80 to the second.
void ReadbackDiag::NoteGpuWrite(u64 address, u64 size, u64 tick) {
    if (!options.fault_category || size == 0) {
        return;
    }
    const u64 writer = ZarnStats::diag_writer.load(std::memory_order_relaxed);
    const u64 end = address + size;
    // The last byte, end - 1, picks the last window, so a write ending exactly on a boundary does
    // not mark the next one. The size check above keeps end - 1 from falling below address.
    for (u64 w = address >> WindowShift; w <= (end - 1) >> WindowShift; ++w) {
        // Windows 4096 apart share an entry and the newer write replaces the older. The stored key
        // lets a reader notice that the entry belongs to another window.
        window_table[w & 0xFFF].key.store(w + 1, std::memory_order_relaxed);
        window_table[w & 0xFFF].writer.store(writer, std::memory_order_relaxed);
        if (!InFaultRing(w)) {
            continue;
        }
        // Clips the write to this window, so that pages of a neighbouring window outside the ring
        // are not stamped.
        const u64 lo = std::max(address, w << WindowShift);
        const u64 hi = std::min(end, (w + 1) << WindowShift);
        for (u64 p = lo >> PageShift; p <= (hi - 1) >> PageShift; ++p) {
            PageKey& entry = page_table[p & 0xFFFF];
            entry.tick.store(tick, std::memory_order_relaxed);
            entry.writer.store(writer, std::memory_order_relaxed);
            entry.key.store(p + 1, std::memory_order_relaxed);
        }
    }
}

// Compares the window's write tick with the scheduler's. A write tick at or past current is not
// submitted yet (open), one above gpu is submitted but not completed (in flight), and the rest are
// done. With write 10, current 12 and gpu 9 the fault is in flight and adds 2 to the tick
// distance.
void ReadbackDiag::ClassifyFault(u64 window, const TickView& ticks, u64 frame) {
    if (ticks.write == 0) {
        ++ZarnStats::fh3_rb_unknown;
    } else if (ticks.write >= ticks.current) {
        ++ZarnStats::fh3_rb_open;
    } else if (ticks.gpu < ticks.write) {
        ++ZarnStats::fh3_rb_inflight;
        ZarnStats::fh3_rb_inflight_ticks += ticks.current - ticks.write;
    } else {
        ++ZarnStats::fh3_rb_done;
    }
    // The option is tested first, so the counter moves only while tracing. At most 200 lines are
    // printed over the object's lifetime.
    if (options.trace && trace_lines.fetch_add(1, std::memory_order_relaxed) < 200) {
        std::printf(
            "readback fault: window=0x%llx write_tick=%llu current_tick=%llu "
            "gpu_tick=%llu frame=%llu\n",
            static_cast<unsigned long long>(window), static_cast<unsigned long long>(ticks.write),
            static_cast<unsigned long long>(ticks.current),
            static_cast<unsigned long long>(ticks.gpu), static_cast<unsigned long long>(frame));
    }
}

// Fills diag for one fault: start time, writer, category and whether the wait was a false
// dependency. With fault categories off it leaves diag untouched, and the category of -1 then
// makes Report skip it.
void ReadbackDiag::Collect(FaultDiag& diag, u64 address, u64 size, const TickView& ticks,
                           const std::string& gpu_text) {
    if (!options.fault_category) {
        return;
    }
    s64 expected = 0;
    // Only a zero is replaced, so the first fault starts the report period. Left at 0, the first
    // Report would see a huge gap and print at once.
    last_report.compare_exchange_strong(expected, NowNs(), std::memory_order_relaxed);
    diag.start = DiagClock::now();
    diag.address = address;
    diag.size = size;
    const u64 window = address >> WindowShift;
    const u64 page = address >> PageShift;
    const PageKey& page_entry = page_table[page & 0xFFFF];
    const WindowKey& window_entry = window_table[window & 0xFFF];
    // The page entry is preferred because it names the writer of this very page. The window entry
    // only tells who last wrote somewhere in the 512 KiB, and from_page stays false for it.
    if (page_entry.key.load(std::memory_order_relaxed) == page + 1) {
        diag.writer = page_entry.writer.load(std::memory_order_relaxed);
        diag.from_page = true;
    } else if (window_entry.key.load(std::memory_order_relaxed) == window + 1) {
        diag.writer = window_entry.writer.load(std::memory_order_relaxed);
    }
    // Clears the reason left by this thread's previous fault, so that Report counts 0, not tried,
    // unless a new one is set in between.
    SetFastReason(0);
    if (options.d4 && DiagWatchedThread() >= 0) {
        diag.text = gpu_text;
    }
    // From here on NoteGpuWrite stamps pages of this window, so a window's first fault often finds
    // no page ticks. The check avoids spending a second entry on a window already listed; once 64
    // are used, the oldest is overwritten.
    if (!InFaultRing(window)) {
        const u64 slot = ring_counter.fetch_add(1, std::memory_order_relaxed) & 63;
        fault_ring[slot].store(window + 1, std::memory_order_relaxed);
    }
    // The same order of tests as in ClassifyFault: 0 unknown, 1 open, 2 in flight, 3 done.
    // PrintReport relies on these numbers.
    if (ticks.write == 0) {
        diag.category = 0;
    } else if (ticks.write >= ticks.current) {
        diag.category = 1;
    } else {
        diag.category = ticks.gpu < ticks.write ? 2 : 3;
    }
    u64 largest = 0;
    // A size of 0 counts as one byte, so the page of address is still checked. Two bytes at 0x1FFF
    // cover pages 1 and 2.
    const u64 last = (address + std::max<u64>(size, 1) - 1) >> PageShift;
    for (u64 p = page; p <= last; ++p) {
        const PageKey& entry = page_table[p & 0xFFFF];
        // One page without its own entry makes the newest tick unknowable, so the request is
        // counted once as unknown and the flag stays false. The category is already set and
        // remains valid.
        if (entry.key.load(std::memory_order_relaxed) != p + 1) {
            ++tick_unknown;
            return;
        }
        largest = std::max(largest, entry.tick.load(std::memory_order_relaxed));
    }
    // The fault waits for the window's last write although its own pages were finished earlier.
    // With write 10, current 12, gpu 8 and a newest page tick of 7, the category is 2 and the
    // dependency is false.
    if ((diag.category == 1 || diag.category == 2) && largest <= ticks.gpu &&
        largest < ticks.write) {
        diag.false_dependency = true;
    }
}

// Ends the measurement begun by Collect. The command and landing stamps are not set by Collect,
// and those left unset count as 0 through Since.
void ReadbackDiag::Report(FaultDiag& diag) {
    if (diag.category < 0) {
        return;
    }
    const auto end = DiagClock::now();
    const u64 waited = Since(diag.start, end);
    Totals& total = totals[static_cast<u32>(diag.category)];
    ++total.faults;
    total.wait_ns += waited;
    total.queue_ns += Since(diag.start, diag.command_start);
    total.cp_ns += Since(diag.command_start, diag.command_end);
    total.landing_ns += Since(diag.landing_start, diag.landing_end);
    if (diag.false_dependency) {
        ++false_dep_count;
        false_dep_ns += waited;
    }
    if (ThreadSlot* slot = DiagThisThread()) {
        ++slot->faults;
        slot->ns += waited;
    }
    const s32 kind = DiagWatchedThread();
    if (options.d4) {
        // Clamped to 10, the last of the 11 columns, so a larger code cannot index past the array.
        const u32 reason = std::min<u32>(FastReason(), 10);
        ++ZarnStats::fast_reason[kind < 0 ? 2 : static_cast<u32>(kind)][reason];
    }
    if (kind >= 0) {
        // The lock ends with this block. PrintReport, called further down, takes the same
        // non-recursive mutex and would deadlock if it were still held.
        std::scoped_lock lock{writer_mutex};
        WriterStat& stat = writers[static_cast<u32>(kind)][diag.writer];
        ++stat.faults;
        stat.ns += waited;
        // Keeps the first six faults of each watched kind per report, which bounds the memory and
        // the line length.
        if (samples[static_cast<u32>(kind)].size() < 6) {
            samples[static_cast<u32>(kind)].push_back(
                {diag.address, diag.size, diag.category, diag.writer, diag.from_page, diag.text});
        }
    }
    const s64 now = NowNs();
    s64 last = last_report.load(std::memory_order_relaxed);
    // Of several threads that see the period over, only the one whose exchange succeeds prints.
    // The test runs only when a fault is reported, so a quiet spell makes the real period longer
    // than 5 s.
    if (now - last > ReportPeriodNs &&
        last_report.compare_exchange_strong(last, now, std::memory_order_relaxed)) {
        PrintReport();
    }
}

void ReadbackDiag::PrintReport() {
    std::string categories[4];
    for (u32 c = 0; c < 4; ++c) {
        // Each exchange reads and clears in one step, so a fault added meanwhile is kept for the
        // next report. The counters are taken one by one, so such a fault may be split between two
        // reports.
        const u64 faults = totals[c].faults.exchange(0);
        const u64 wait = totals[c].wait_ns.exchange(0);
        const u64 queue = totals[c].queue_ns.exchange(0);
        const u64 cp = totals[c].cp_ns.exchange(0);
        const u64 landing = totals[c].landing_ns.exchange(0);
        // Guards the division for a category without faults.
        const auto avg = [faults](u64 ns) { return faults ? Ms(ns) / faults : 0.0; };
        categories[c] =
            fmt::format("{} faults {:.1f} ms (avg {:.2f} ms: queue {:.2f}, on CP {:.2f}, copy "
                        "landing {:.2f})",
                        faults, Ms(wait), avg(wait), avg(queue), avg(cp), avg(landing));
    }
    const u64 false_count = false_dep_count.exchange(0);
    const u64 false_time = false_dep_ns.exchange(0);
    std::printf("fh3 fault categories (5 s): open %s; in flight %s; done %s; unknown %s; false "
                "dependency (page written before the window's last write, page done) %llu "
                "faults %.1f ms; page tick unknown %llu\n",
                categories[1].c_str(), categories[2].c_str(), categories[3].c_str(),
                categories[0].c_str(), static_cast<unsigned long long>(false_count), Ms(false_time),
                static_cast<unsigned long long>(tick_unknown.exchange(0)));
    {
        std::scoped_lock lock{writer_mutex};
        for (u32 kind = 0; kind < 2; ++kind) {
            std::string line =
                fmt::format("fh3 fault writers {} (5 s; writer: faults, ms; 1 = a draw, small = "
                            "dispatch hash, big = task function):",
                            KindNames[kind]);
            for (const auto& [writer, stat] : writers[kind]) {
                line += fmt::format(" {:x}: {}, {:.1f};", writer, stat.faults, Ms(stat.ns));
            }
            line += " samples:";
            for (const Sample& s : samples[kind]) {
                line += fmt::format(" [{:010x} +{} cat {} writer {:x}{}{}]", s.address, s.size,
                                    s.category, s.writer, s.from_page ? "" : " (window)", s.text);
            }
            std::printf("%s\n", line.c_str());
            writers[kind].clear();
            samples[kind].clear();
        }
    }
    if (options.d4) {
        std::string line = "fh3 D4 fast readback reasons (5 s; 0 not tried, 1 not ready, 2 no "
                           "side queue, 3 all/hot, 4 arena, 5 window > slot, 6 no slot, 7 "
                           "pending overlap, 8 copy size, 9 side copy failed, 10 served):";
        for (u32 kind = 0; kind < 3; ++kind) {
            line += fmt::format(" {}", KindNames[kind]);
            for (u32 r = 0; r < 11; ++r) {
                if (const u64 n = ZarnStats::fast_reason[kind][r].exchange(0)) {
                    line += fmt::format(" r{}={}", r, n);
                }
            }
            line += ';';
        }
        std::printf("%s\n", line.c_str());
    }
    struct Row {
        const char* name;
        u64 faults, ns;
    };
    std::vector<Row> rows;
    // The counter keeps rising when threads beyond the 32nd ask for a slot, so it has to be capped
    // before it is used as a bound.
    const u32 used = std::min<u32>(thread_slot_count.load(), thread_slots.size());
    for (u32 i = 0; i < used; ++i) {
        const u64 faults = thread_slots[i].faults.exchange(0);
        const u64 ns = thread_slots[i].ns.exchange(0);
        if (faults != 0) {
            rows.push_back({thread_slots[i].name, faults, ns});
        }
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.ns > b.ns; });
    std::string line = "fh3 fault threads (5 s, faults, ms waited):";
    for (std::size_t i = 0; i < std::min<std::size_t>(rows.size(), 5); ++i) {
        line += fmt::format(" {} {} {:.1f};", rows[i].name, rows[i].faults, Ms(rows[i].ns));
    }
    std::printf("%s\n", line.c_str());
}

// Counts requests per page and prints the 12 busiest about every 2 s. The whole request is booked
// on the page of its first byte, however many pages it spans.
void ReadbackDiag::NoteReadbackPage(u64 address, u64 size, bool async, bool write) {
    if (!options.pages) {
        return;
    }
    std::vector<std::pair<u64, PageRow>> rows;
    double seconds = 0;
    {
        std::scoped_lock lock{page_mutex};
        const auto now = DiagClock::now();
        if (!page_started) {
            page_started = true;
            page_since = now;
        }
        // Shifting down and up again clears the low 12 bits: 0x12345 becomes 0x12000.
        PageRow& row = page_rows[address >> PageShift << PageShift];
        ++(async ? row.async : row.sync);
        row.writes += write ? 1 : 0;
        row.largest = std::max(row.largest, size);
        seconds = std::chrono::duration<double>(now - page_since).count();
        if (seconds < 2.0) {
            return;
        }
        // The rows are copied out under the lock and then sorted and printed without it, so other
        // threads do not wait for the output. The call that ends the period is already included.
        rows.assign(page_rows.begin(), page_rows.end());
        page_rows.clear();
        page_since = now;
    }
    std::printf("Readback pages: %zu pages in %.1f s\n", rows.size(), seconds);
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return a.second.async + a.second.sync > b.second.async + b.second.sync;
    });
    // Dividing by seconds is sound because the code gets here only after at least 2.0 s.
    for (std::size_t i = 0; i < std::min<std::size_t>(rows.size(), 12); ++i) {
        const PageRow& row = rows[i].second;
        std::printf("Readback page %#llx: %.1f/s async, %.1f/s sync, %llu writes, up to %llu "
                    "bytes\n",
                    static_cast<unsigned long long>(rows[i].first), row.async / seconds,
                    row.sync / seconds, static_cast<unsigned long long>(row.writes),
                    static_cast<unsigned long long>(row.largest));
    }
}

// Prints 32 bytes at the watched address when a request starts in the same page. Only the start
// address is compared, so a request that merely extends into that page prints nothing.
void ReadbackDiag::LogValue(Core::MemoryManager& memory, u64 address, bool async) {
    const u64 value = options.value_address;
    if (value == 0 || (value >> PageShift) != (address >> PageShift)) {
        return;
    }
    // Comes after the page test, so requests for other pages do not use up the budget of lines.
    if (value_lines.fetch_add(1, std::memory_order_relaxed) >= ValueLineBudget) {
        return;
    }
    std::array<u64, 4> words{};
    memory.CopySparseMemoryBacking(value, reinterpret_cast<u8*>(words.data()), sizeof words);
    const s64 now = NowNs();
    s64 first = 0;
    // The first thread to get here sets the zero of the time axis. The reload gives the others
    // that same value, since a failed exchange is otherwise easy to mistake for their own time.
    value_first.compare_exchange_strong(first, now, std::memory_order_relaxed);
    first = value_first.load(std::memory_order_relaxed);
    // Only the submit-and-flip count is kept process-wide; the other two
    // flip counters print as 0.
    std::printf("RBV t=%.4f %s %#llx: %016llx %016llx flips %u %u %u stores %llu more %016llx "
                "%016llx\n",
                static_cast<double>(now - first) / 1e9, async ? "async" : "sync",
                static_cast<unsigned long long>(value), static_cast<unsigned long long>(words[0]),
                static_cast<unsigned long long>(words[1]),
                static_cast<unsigned>(ZarnStats::flip_seq.load()), 0u, 0u,
                static_cast<unsigned long long>(ZarnStats::watch_store_count.load()),
                static_cast<unsigned long long>(words[2]),
                static_cast<unsigned long long>(words[3]));
}

} // namespace VideoCore
