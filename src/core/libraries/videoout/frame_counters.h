// The back end's work counters that the frame statistics show. Each is a
// process-wide count owned by the subsystem that increments it; the
// statistics reach them by name through a counter source, so that video out
// sees none of those subsystems. A counter whose producer does not exist
// reads 0.
#pragma once

#include "common/types.h"

namespace Libraries::VideoOut {

// Times are nanoseconds unless the name says otherwise.
#define ZARN_FRAME_COUNTERS(X)                                                                     \
    X(readback_wait_ns)                                                                            \
    X(tick_wait_ns)                                                                                \
    X(sync_recording_ns)                                                                           \
    X(host_copies_wait_ns)                                                                         \
    X(host_copy_waits)                                                                             \
    X(copy_threads_wait_ns)                                                                        \
    X(compiles)                                                                                    \
    X(compile_ns)                                                                                  \
    X(capture_ns)                                                                                  \
    X(async_ns)                                                                                    \
    X(compile_wait_ns)                                                                             \
    X(snapshot_ns)                                                                                 \
    X(guest_wait_ns)                                                                               \
    X(pending_draws)                                                                               \
    X(gc_ns)                                                                                       \
    X(pipe_stage_b_busy_ticks)                                                                     \
    X(pipe_stage_a_drain_ticks)                                                                    \
    X(pipe_eager_submissions)                                                                      \
    X(read_faults)                                                                                 \
    X(read_faults_ns)                                                                              \
    X(write_faults_ns)                                                                             \
    X(images_registered)                                                                           \
    X(image_upload_bytes)                                                                          \
    X(buffer_upload_bytes)                                                                         \
    X(draws)                                                                                       \
    X(dispatches)                                                                                  \
    X(submissions)                                                                                 \
    X(gpu_user_us)                                                                                 \
    X(gpu_sys_us)                                                                                  \
    X(gpu_invol_switches)                                                                          \
    X(gpu_vol_switches)                                                                            \
    X(gpu_minor_faults)                                                                            \
    X(gpu_signal_faults)                                                                           \
    X(gpu_idle_ns)                                                                                 \
    X(gpu_thread_cpu_ns)                                                                           \
    X(resident_ns)                                                                                 \
    X(protect_ns)                                                                                  \
    X(image_create_ns)                                                                             \
    X(refresh_ns)                                                                                  \
    X(staging_ns)                                                                                  \
    X(host_wait_ns)                                                                                \
    X(protect_calls)                                                                               \
    X(protect_pages)                                                                               \
    X(protect_revoke_calls)                                                                        \
    X(protect_revoke_pages)                                                                        \
    X(copy_bytes)                                                                                  \
    X(copy_ns)                                                                                     \
    X(copy_cpu_ns)                                                                                 \
    X(copy_sys_us)                                                                                 \
    X(copy_minflt)                                                                                 \
    X(hot_pages)                                                                                   \
    X(tracker_faults)                                                                              \
    X(direct_recordings)                                                                           \
    X(reduced_draws)                                                                               \
    X(scene_draws)                                                                                 \
    X(no_pipeline_draws)                                                                           \
    X(indirect_draws)                                                                              \
    X(no_pipeline_indirect)                                                                        \
    X(readback_all)                                                                                \
    X(readback_all_bytes)                                                                          \
    X(readback_hot)                                                                                \
    X(readback_hot_windows)                                                                        \
    X(rb_open)                                                                                     \
    X(rb_inflight)                                                                                 \
    X(rb_inflight_ticks)                                                                           \
    X(rb_done)                                                                                     \
    X(rb_unknown)                                                                                  \
    X(rb_side)                                                                                     \
    X(rb_side_ns)                                                                                  \
    X(rb_side_waits)                                                                               \
    X(rb_full)                                                                                     \
    X(pass_ends)                                                                                   \
    X(barriers)                                                                                    \
    X(barriers_gfx)                                                                                \
    X(transits)                                                                                    \
    X(transits_big)                                                                                \
    X(rb_async)                                                                                    \
    X(rb_async_ns)                                                                                 \
    X(rb_async_dirty)                                                                              \
    X(rb_async_overlap)                                                                            \
    X(rb_sync_gpu)                                                                                 \
    X(rb_sync_write)                                                                               \
    X(rb_sync_other)                                                                               \
    X(srt_emulated)                                                                                \
    X(srt_sync)                                                                                    \
    X(srt_stale)                                                                                   \
    X(srt_ptr_sync)                                                                                \
    X(srt_leaf_sync)                                                                               \
    X(srt_sync_walks)                                                                              \
    X(srt_leaf_zeroed)                                                                             \
    X(leaf_by_window)                                                                              \
    X(leaf_new_addr)                                                                               \
    X(srt_leaf_sharp)                                                                              \
    X(leaf_noring)                                                                                 \
    X(leaf_copies)                                                                                 \
    X(leaf_dead)                                                                                   \
    X(ring_copies)                                                                                 \
    X(ring_full)                                                                                   \
    X(leaf_dl_queued)                                                                              \
    X(leaf_dl_landed)                                                                              \
    X(leaf_dl_dirty)                                                                               \
    X(leaf_dl_full)

// The values are positions in the list above: readback_wait_ns is 0, tick_wait_ns is 1, and so on
// without gaps. FrameStats relies on this, since it casts a Counter to u32 to index its snapshots
// and casts a loop index back to a Counter. An explicit value given to an enumerator would break
// both directions. Reordering the list only renumbers the counters, because the statistics and the
// sources name them and do not write their numbers. A new name must be unique in the list, as a
// repeated enumerator does not compile.
enum class Counter : u32 {
// Turns one list entry into an enumerator followed by a comma, so that the whole list expands into
// the body of the enum. The helper is undefined right after its use and does not reach the files
// that include this header. ZARN_FRAME_COUNTERS itself stays defined, so another expansion with a
// different X can produce a table in the same order as the enum, for instance one of names.
#define ZARN_COUNTER_ENUM(name) name,
    // The comma that the last entry leaves behind is what allows Count to follow without one of
    // its own. Count has to stay last: it takes the value after the final name, which equals the
    // number of names because numbering starts at 0. With a list of three names they would get 0,
    // 1 and 2, and Count would be 3. A counter written by hand after Count would fall outside the
    // loops that stop at CounterCount.
    ZARN_FRAME_COUNTERS(ZARN_COUNTER_ENUM)
#undef ZARN_COUNTER_ENUM
        Count
};

// The same number as a plain u32, for loop bounds and for the size of tables indexed by Counter.
// It follows the list, so a new entry widens the loops over all counters without another edit.
// Valid indices run from 0 to CounterCount - 1. Count is not a counter itself: it must not be
// passed to a source or used as an index, where it would point one past the end.
inline constexpr u32 CounterCount = static_cast<u32>(Counter::Count);

// Reads the counters by name. Take reads and clears at once, so that counts
// added meanwhile land in the next read.
class CounterSource {
  public:
    // Virtual so that a source deleted through a CounterSource pointer runs the destructor of its
    // own class. FrameStats knows its sources only through such base pointers.
    virtual ~CounterSource() = default;
    // Returns the present value and leaves the counter as it is. FrameStats adds up the answers of
    // its sources, so a source must return 0 for a counter it does not produce, and a counter
    // answered by two sources would be counted twice. The call is made for every counter on each
    // flip, so it should be cheap and must not block. Between two clears a count should only grow,
    // since FrameStats::Grew takes a lower value to mean a restart from 0. A level such as
    // hot_pages is shown as it stands.
    virtual u64 Read(Counter counter) = 0;
    // FrameStats::Summary uses this for counts that cover one reporting window. Reading and
    // clearing must be one atomic step, such as an exchange with 0: with a load followed by a
    // store, an increment between the two would be lost. A source may also decline to clear and
    // return the running total, as CoreCounterSource does, but then the result is no longer the
    // count of a window. Whoever calls it uses up the value, so a second caller in the same window
    // would see only what was added since.
    virtual u64 Take(Counter counter) = 0;
};

} // namespace Libraries::VideoOut
