// Process-wide switches of the back end's statistics and fence diagnostics,
// each read once from the environment before main. Every unit that includes
// this header carries the same guarded initialisers; whichever runs first
// sets the flags. Declaration order matters: fence_batch needs
// lazy_fence_kick decided.
#pragma once

namespace ZarnStats {

// Set and beginning with '1'.
bool ReadSwitch(const char* name);

// A switch that several rooms read, each in its own way, taken from the
// environment once: whether it is set at all, whether it begins with '1',
// and its Common::EnvFlag reading (a leading '1', 't' or 'y').
struct SharedSwitch {
    bool set = false;
    bool begins_with_one = false;
    bool flag = false;
};
SharedSwitch ReadSharedSwitch(const char* name);

// ZARN_FRAME_STATS: the statistics reports of the draw path, the command
// processor and video out. ZARN_STAGEB_PROFILE: the step profile of the draw
// pipe, the scheduler, the pipeline lookup and the preparation trust. The
// rooms' options readers take them from here.
inline const SharedSwitch frame_stats = ReadSharedSwitch("ZARN_FRAME_STATS");
inline const SharedSwitch stageb_profile = ReadSharedSwitch("ZARN_STAGEB_PROFILE");
// ZARN_PERF_DIAG: the scheduler's wait profile (beginning with '1') and the
// texture cache's readback profile (its flag reading).
inline const SharedSwitch perf_diag = ReadSharedSwitch("ZARN_PERF_DIAG");
// ZARN_FLASH_TRACE set at all: the flash lines of video out and of the
// texture cache.
inline const bool flash_trace = ReadSharedSwitch("ZARN_FLASH_TRACE").set;

inline const bool b_census = ReadSwitch("ZARN_B_CENSUS");
inline const bool lazy_fence_kick = ReadSwitch("ZARN_LAZY_FENCE_KICK");
inline const bool fence_batch = lazy_fence_kick && ReadSwitch("ZARN_FENCE_BATCH");
inline const bool d4_diag = ReadSwitch("ZARN_D4_DIAG");
inline const bool enabled = frame_stats.begins_with_one;

} // namespace ZarnStats

#include <array>
#include <atomic>
#include <cstdint>

namespace ZarnStats {

// Per-kind statistics of the in-order function packets. A free slot has
// function 0; count and ns are added by whoever runs the packets.
struct TaskStat {
    std::atomic<std::uint64_t> function{0};
    std::atomic<const char*> name{nullptr};
    std::atomic<std::uint64_t> count{0};
    std::atomic<std::uint64_t> ns{0};
};
inline constexpr std::size_t TaskStatSlots = 16;
inline std::array<TaskStat, TaskStatSlots> task_stats{};

// The slot holding function, claiming the first free one for it; null when
// every slot belongs to another function.
inline TaskStat* ClaimTaskStat(std::uint64_t function) {
    for (TaskStat& slot : task_stats) {
        std::uint64_t held = slot.function.load(std::memory_order_acquire);
        if (held == 0 &&
            slot.function.compare_exchange_strong(held, function, std::memory_order_acq_rel)) {
            return &slot;
        }
        if (held == function) return &slot;
    }
    return nullptr;
}

// The last 16 flips, each by three steady-clock times in nanoseconds: the
// game's submission, the flip packet reached by the command processor
// (stage A) and by the draw recorder (stage B). Written by the graphics
// driver and the command processor, read by the frame statistics.
struct FlipRing {
    static constexpr std::size_t Size = 16;
    std::array<std::atomic<std::int64_t>, Size> submit_ns{};
    std::array<std::atomic<std::int64_t>, Size> stage_a_ns{};
    std::array<std::atomic<std::int64_t>, Size> stage_b_ns{};
};
inline FlipRing flip_ring{};
// Submit-and-flip calls so far; the ring entry of a call is its number mod 16.
inline std::atomic<std::uint64_t> flip_seq{0};
// The command-processor thread's host thread id, 0 before it starts.
inline std::atomic<int> gpu_thread_id{0};

inline void NameTaskStat(std::uint64_t function, const char* name) {
    if (TaskStat* slot = ClaimTaskStat(function)) slot->name.store(name, std::memory_order_release);
}

} // namespace ZarnStats
