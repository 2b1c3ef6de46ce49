// Results are read four frames late and never waited for: a slot whose
// results have not arrived is dropped, so profiling cannot stall the CPU.
#include "video_core/vulkan/gpu_profiler.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/xxhash.h"

#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/platform.h"
#include "video_core/vulkan/scheduler.h"

namespace Vulkan {

namespace {

// The last query of a slot is kept for the timestamp that closes the frame, so labels may use one
// fewer.
constexpr u32 MaxLabelled = GpuProfiler::SlotQueries - 1;
constexpr u32 MaxRows = 30;
constexpr auto PrintInterval = std::chrono::seconds{5};

} // namespace

// Only the first enabled call creates the profiler; later calls leave the existing one and its
// scheduler in place.
void GpuProfiler::Init(const Instance& instance, Scheduler& scheduler, bool enabled) {
    if (!enabled || instance_ptr != nullptr) return;
    instance_ptr = new GpuProfiler(instance, scheduler);
}

GpuProfiler::GpuProfiler(const Instance& instance, Scheduler& scheduler_)
    : scheduler{&scheduler_}, device{instance.GetDevice()}, render{&scheduler_} {
    const vk::QueryPoolCreateInfo info{{}, vk::QueryType::eTimestamp, Slots * SlotQueries};
    pool = Check<"create timestamp query pool">(device.createQueryPoolUnique(info));
    // A query must be reset before its first write, so the whole pool is reset before any slot is
    // used.
    device.resetQueryPool(*pool, 0, Slots * SlotQueries);
    period = static_cast<double>(instance.GetProperties().limits.timestampPeriod);
    for (std::vector<u64>& list : slot_labels) {
        list.reserve(SlotQueries);
    }
    labels.emplace(IdleLabel, IdleName);
    std::printf("GPU profile: on (timestamp period %.2f ns)\n", period);
}

u64 GpuProfiler::HashPassKey(const PassKeyWords& key) {
    return XXH3_64bits(key.data(), sizeof(key));
}

// Ends any open rendering first, so the timestamp lands between passes. The pool handle is copied
// into the command, which therefore doesn't depend on this object when it is replayed.
void GpuProfiler::RecordTimestamp(u32 query) {
    render->EndRendering();
    const vk::QueryPool handle = *pool;
    render->Record([handle, query](vk::CommandBuffer cmdbuf) {
        cmdbuf.writeTimestamp(vk::PipelineStageFlagBits::eAllCommands, handle, query);
    });
}

// Starts a labelled interval that lasts until the next timestamp in the slot. Labels are ignored
// while the slot is blocked or full, in which case the time goes on counting towards the last
// accepted label.
void GpuProfiler::WriteTimestamp(u64 id) {
    const std::scoped_lock lock{mutex};
    if (blocked[slot] != 0 || counts[slot] >= MaxLabelled) return;
    const u32 index = counts[slot]++;
    slot_labels[slot].push_back(id);
    current_label_id = id;
    RecordTimestamp(slot * SlotQueries + index);
}

// Closes the current slot, moves to the next one, collects what that slot measured a full round
// ago, and resets it for reuse. Collecting has to come before the reset, which discards the
// results.
void GpuProfiler::BeginFrame() {
    const std::scoped_lock lock{mutex};
    if (blocked[slot] == 0 && counts[slot] >= 1 && counts[slot] <= MaxLabelled) {
        RecordTimestamp(slot * SlotQueries + counts[slot]);
        ++counts[slot];
        pending[slot] = 1;
        // Taken after the closing timestamp is recorded, so once the GPU has passed this tick none
        // of the slot's queries can still be written.
        close_ticks[slot] = render->CurrentTick();
    }
    slot = (slot + 1) % Slots;
    if (pending[slot] != 0) {
        Collect(slot);
        pending[slot] = 0;
    }
    if (counts[slot] != 0) {
        Semaphore& semaphore = render->GetSemaphore();
        // The cached tick is tried first, and the semaphore is refreshed only when that value is
        // too old to prove completion.
        if (semaphore.KnownTick() < close_ticks[slot]) semaphore.Refresh();
        if (semaphore.KnownTick() < close_ticks[slot]) {
            // Resetting queries the GPU may still write is not allowed: this
            // frame goes unmeasured and the slot is tried again next round.
            blocked[slot] = 1;
            Print();
            return;
        }
        // Only the queries used since the last reset need another; the rest of the slot is still
        // unwritten.
        device.resetQueryPool(*pool, slot * SlotQueries, counts[slot]);
    }
    counts[slot] = 0;
    slot_labels[slot].clear();
    blocked[slot] = 0;
    Print();
}

// Turns n timestamps into n - 1 intervals, each credited to the label written at its start. Three
// labels plus the closing timestamp give four results and three intervals.
void GpuProfiler::Collect(u32 index) {
    const u32 n = counts[index];
    std::vector<u64> results(n, 0);
    const vk::Result result =
        device.getQueryPoolResults(*pool, index * SlotQueries, n, n * sizeof(u64), results.data(),
                                   sizeof(u64), vk::QueryResultFlagBits::e64);
    // Without a wait flag the call returns at once, with a result other than success if any query
    // is unfinished. The whole frame is then dropped rather than counted in part.
    if (result != vk::Result::eSuccess) {
        ++dropped;
        ++dropped_total;
        return;
    }
    const std::vector<u64>& written = slot_labels[index];
    for (u32 i = 0; i + 1 < n; ++i) {
        Total& total = totals[written[i]];
        // The period is in nanoseconds per tick: at 10 ns, a difference of 250,000 ticks adds 2.5
        // ms.
        total.ms += period * static_cast<double>(results[i + 1] - results[i]) / 1'000'000.0;
        ++total.count;
    }
    ++frames;
}

void GpuProfiler::Print() {
    const auto now = std::chrono::steady_clock::now();
    // Returning here leaves last_print alone, so if the interval passes with no frame collected,
    // the report follows as soon as one is.
    if (now - last_print < PrintInterval || frames == 0) return;
    last_print = now;
    std::vector<std::pair<u64, Total>> rows(totals.begin(), totals.end());
    std::sort(rows.begin(), rows.end(),
              [](const auto& a, const auto& b) { return a.second.ms > b.second.ms; });
    double sum = 0.0;
    for (const auto& row : rows) {
        sum += row.second.ms;
    }
    const u64 dropped_now = dropped;
    dropped = 0;
    const double per = static_cast<double>(frames);
    std::printf("GPU profile: %.2f ms/frame over %llu frames (%llu dropped, GPU too far behind), "
                "%zu labels\n",
                sum / per, static_cast<unsigned long long>(frames),
                static_cast<unsigned long long>(dropped_now), rows.size());
    for (std::size_t i = 0; i < std::min<std::size_t>(rows.size(), MaxRows); ++i) {
        const std::string& name = labels[rows[i].first];
        std::printf("  %6.3f ms/frame %5.1f/frame  %s\n", rows[i].second.ms / per,
                    static_cast<double>(rows[i].second.count) / per, name.c_str());
    }
    std::fflush(stdout);
    // Totals and frames are cleared together, so every average covers only the frames since the
    // previous report.
    totals.clear();
    frames = 0;
}

} // namespace Vulkan
