// GPU time per label on the render scheduler (ZARN_GPU_PROFILE=1): writers
// put labelled timestamps into the command stream, the time up to the next
// timestamp goes to the label, and at each frame start the profiler closes
// the frame, collects the one written four frames before without waiting
// and, at most every 5 s, prints the labels that took the most time.
//
// Writers test instance_ptr, name their key in `labels` once (an existing
// name stays) and call WriteTimestamp, all on the thread recording into the
// render scheduler; the scheduler's own submissions may write theirs from
// whichever thread submits.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/types.h"
#include "video_core/vulkan/common.h"

namespace Vulkan {

class Instance;
class Scheduler;

// ZARN_GPU_PROFILE beginning with '1'.
[[nodiscard]] bool ReadGpuProfileSwitch();

class GpuProfiler {
  public:
    struct Total {
        double ms = 0.0;
        u64 count = 0;
    };

    static constexpr u32 Slots = 4;
    static constexpr u32 SlotQueries = 4096;
    // The render scheduler's timestamp at the end of every submitted
    // command buffer.
    static constexpr u64 IdleLabel = 0x1D1E5B3B17ull;
    static constexpr std::string_view IdleName = "(between submissions: GPU idle)";

    // Creates the process's profiler when ZARN_GPU_PROFILE begins with '1'
    // and none exists; it is never destroyed.
    // Makes the profiler once when enabled (ZARN_GPU_PROFILE beginning with
    // '1', read at start-up by ReadGpuProfileSwitch).
    static void Init(const Instance& instance, Scheduler& scheduler,
                     bool enabled = ReadGpuProfileSwitch());

    GpuProfiler(const Instance& instance, Scheduler& scheduler);
    virtual ~GpuProfiler() = default;

    // Closes the frame's timestamps and moves to the next frame slot, which
    // is collected and reused; prints the table when it is due.
    virtual void BeginFrame();
    // Starts the interval of GPU time attributed to `id`, which becomes the
    // current label. Beyond 4095 in a frame the call does nothing.
    virtual void WriteTimestamp(u64 id);

    // Names a label once, under the lock the report reads the names with:
    // recording threads, submitting threads and transfer marks all name
    // labels. `make` builds the name only for an id not seen before.
    template <typename MakeName> void NameLabel(u64 id, MakeName&& make) {
        const std::scoped_lock lock{mutex};
        if (!labels.contains(id)) labels.emplace(id, make());
    }

    // The label of a pass with this key (the XXH3 of its words, the frame
    // capture's pass label), named by `make` once. A pass is often begun
    // again after a copy or a dispatch cut it: a thread marking the pass its
    // previous call marked is answered from its memo, without hashing, the
    // lock or the map.
    using PassKeyWords = std::array<u64, 14>;
    template <typename MakeName> u64 NamePass(const PassKeyWords& key, MakeName&& make) {
        PassMemo& memo = pass_memo;
        if (memo.owner == serial && memo.key == key) return memo.label;
        const u64 label = HashPassKey(key);
        NameLabel(label, std::forward<MakeName>(make));
        memo = {serial, key, label};
        return label;
    }

    // Frames dropped since construction (results not there when collected).
    u64 DroppedTotal() const { return dropped_total; }

    // Null unless profiling is on; set before any recording thread starts.
    static inline GpuProfiler* instance_ptr = nullptr;

    const Scheduler* scheduler = nullptr;
    u64 current_label_id = 0;
    std::unordered_map<u64, std::string> labels;
    // The table is printed 5 s after this at the earliest.
    std::chrono::steady_clock::time_point last_print = std::chrono::steady_clock::now();

  protected:
    // For stand-ins that record labels without a device.
    GpuProfiler() = default;

  private:
    // Zero until the thread's first pass: no profiler has serial 0.
    struct PassMemo {
        u64 owner;
        PassKeyWords key;
        u64 label;
    };
    // Names are never removed, so a thread's memo stays true for the
    // profiler it was made for; serials tell profilers apart even at one
    // address.
    static inline thread_local PassMemo pass_memo{};
    static inline std::atomic<u64> next_serial{1};
    static u64 HashPassKey(const PassKeyWords& key);

    void Collect(u32 slot);
    void Print();
    void RecordTimestamp(u32 query);

    vk::Device device{};
    Scheduler* render = nullptr;
    vk::UniqueQueryPool pool;
    double period = 1.0;
    u32 slot = 0;
    std::array<std::vector<u64>, Slots> slot_labels;
    std::array<u32, Slots> counts{};
    std::array<u8, Slots> pending{};
    // The tick whose command buffer holds the slot's last timestamp; a slot
    // is reset from the host only once the GPU has passed it.
    std::array<u64, Slots> close_ticks{};
    // A dropped slot the GPU may still write: it takes no timestamps until
    // the ring returns to it.
    std::array<u8, Slots> blocked{};
    std::unordered_map<u64, Total> totals;
    u64 frames = 0;
    u64 dropped = 0;
    u64 dropped_total = 0;
    // Submissions from other threads write timestamps too.
    std::mutex mutex;
    u64 serial = next_serial.fetch_add(1, std::memory_order_relaxed);
};

} // namespace Vulkan
