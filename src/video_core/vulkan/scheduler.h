// Records Vulkan commands, submits them with timeline ticks and runs work
// deferred until the GPU has passed a tick.
//
// One recording thread per scheduler calls the recording and submitting
// members. With the recorder on, Record packs each callable into a chunk
// that "zarn:VkRecorder" replays in order into the command buffer; code that
// needs the raw command buffer calls CommandBuffer(), after which recording
// runs at once until the next kick.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <source_location>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/assert.h"
#include "common/prefetch.h"
#include "common/types.h"
#include "common/unique_function.h"
#include "gpu/zarn/zarn_threads.h"
#include "video_core/vulkan/common.h"
#include "video_core/vulkan/options.h"
#include "video_core/vulkan/dynamic_state.h"
#include "video_core/vulkan/known_binds.h"
#include "video_core/vulkan/resource_pool.h"
#include "video_core/vulkan/semaphore.h"

namespace ZarnStats {
inline std::atomic<u64> rec_kicks{0};
inline std::atomic<u64> rec_kick_chunks{0};
inline std::atomic<u64> rec_kick_bytes{0};
inline std::atomic<u64> rec_wakes{0};
inline std::atomic<u64> rec_exec_ns{0};
inline std::atomic<u64> sync_recording_ns{0};
inline std::atomic<u64> fh3_pass_ends{0};
inline std::atomic<u64> fence_kicks_forced{0};
inline std::atomic<u64> fence_kicks_natural{0};
inline std::atomic<u64> fences_forced{0};
inline std::atomic<u64> fences_natural{0};
inline std::atomic<u64> host_copy_waits{0};
inline std::atomic<u64> host_copies_wait_ns{0};
inline std::atomic<u64> copy_threads_wait_ns{0};
inline std::atomic<u64> signal_after_copies_kicks{0};
inline std::atomic<u64> idle_kicks{0};
inline std::atomic<u64> tick_wait_ns{0};
} // namespace ZarnStats

namespace Vulkan {

class Instance;

// Processor time-stamp ticks of each submission step and the number of timed
// submissions; counted only with SchedulerOptions::step_profile.
extern std::array<std::atomic<u64>, 6> zarn_submit_cycles;
extern std::atomic<u64> zarn_submit_count;

// Bits of the runtime's mask of switched-off optimisations read here.
namespace DisabledBit {
constexpr u32 TickRefreshEveryPoll = 3;
constexpr u32 DeferredRecording = 4;
constexpr u32 RecordPrefetch = 32;
constexpr u32 DeferredSignalWait = 49;
} // namespace DisabledBit

struct RecordChunk {
    static constexpr u64 Size = 128 * 1024;

    class CommandBase {
      public:
        virtual ~CommandBase() = default;
        virtual void Execute(vk::CommandBuffer cmdbuf) = 0;
        CommandBase* next = nullptr;
    };

    template <typename F> class TypedCommand final : public CommandBase {
      public:
        explicit TypedCommand(F&& f) : command{std::move(f)} {}
        void Execute(vk::CommandBuffer cmdbuf) override { command(cmdbuf); }

      private:
        F command;
    };

    void Reset() {
        used = 0;
        first = nullptr;
        last = nullptr;
    }

    // Asks for the lines the next commands will be written to, which the
    // recorder on another core read last. Near the end of data the addresses
    // lie past the chunk, kept as integers; a prefetch never faults.
    void PrefetchAhead() const {
        const auto base = reinterpret_cast<uintptr_t>(data) + used;
        Common::PrefetchForWrite(reinterpret_cast<const void*>(base + 384));
        Common::PrefetchForWrite(reinterpret_cast<const void*>(base + 448));
    }

    alignas(64) std::byte data[Size];
    u64 used = 0;
    CommandBase* first = nullptr;
    CommandBase* last = nullptr;
};

// A caller passes at most 4 waits and 3 signals: the scheduler adds its own.
struct SubmitInfo {
    std::array<vk::Semaphore, 4> wait_semas{};
    std::array<u64, 4> wait_ticks{};
    std::array<vk::Semaphore, 4> signal_semas{};
    std::array<u64, 4> signal_ticks{};
    vk::Fence fence{};
    u32 num_wait_semas = 0;
    u32 num_signal_semas = 0;

    void AddWait(vk::Semaphore semaphore, u64 tick) {
        wait_semas[num_wait_semas] = semaphore;
        wait_ticks[num_wait_semas++] = tick;
    }
    void AddSignal(vk::Semaphore semaphore, u64 tick) {
        signal_semas[num_signal_semas] = semaphore;
        signal_ticks[num_signal_semas++] = tick;
    }
};

// Compared byte for byte: zero-fill it before setting fields.
struct RenderState {
    struct Attachment {
        VkImageView image_view;
        VkImageLayout image_layout;
        u32 pad0;
        VkClearValue clear_value;
        u32 clear;
        u32 pad1;
    };
    std::array<Attachment, 8> color_attachments;
    VkImageView depth_view;
    VkImageLayout depth_layout;
    u32 pad0;
    VkClearValue depth_clear_value;
    u8 has_depth;
    u8 depth_clear;
    u8 has_stencil;
    u8 stencil_clear;
    u16 width;
    u16 height;
    u16 layers;
    u16 num_color_attachments;
    u32 pad1;

    RenderState() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }
    bool operator==(const RenderState& other) const {
        return std::memcmp(this, &other, sizeof(*this)) == 0;
    }
};

class Scheduler {
  public:
    struct PendingOp {
        Common::UniqueFunction<void> callback;
        u64 tick;
    };

    using FenceFunction = std::function<void()>;

    // Serialises every queue submission and presentation of the process.
    static std::mutex submit_mutex;
    // Switches into direct mode by CommandBuffer().
    static std::atomic<u64> direct_recordings;

    // The recorder starts when asked for here and not switched off in the
    // options.
    Scheduler(const Instance& instance, bool start_recorder, const SchedulerOptions& options);
    ~Scheduler();

    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // ---- recording ----
    template <typename F> void Record(F&& f);
    // Records a command that binds no pipeline, pushes no constants and sets
    // no vertex input (a barrier, a copy, a draw, dynamic state, a pass):
    // what the draw path left bound stays known across it.
    template <typename F> void RecordKeepingBinds(F&& f) {
        const bool known = binds_known;
        Record(std::forward<F>(f));
        binds_known = known;
    }
    // The state the draw path's own commands left bound since anything else
    // recorded; empty after any other command or a new command buffer.
    KnownBinds& Binds() {
        if (!binds_known) {
            known_binds.Clear();
            binds_known = true;
        }
        return known_binds;
    }
    // Makes room for a raw data block of size bytes and the command that
    // reads it, so both land in the same chunk.
    void ReserveRecordData(u64 size);
    // Null when the block does not fit; call ReserveRecordData first, and
    // record the command that reads the block next: until then the chunk
    // may not change or be handed over, which ends the process.
    void* AllocateRecordData(u64 size);
    // Places a command made from args with `extra` bytes right after it, in
    // one chunk, and returns it for the caller to fill those bytes before it
    // records anything else. Null where commands are not deferred or the
    // whole would not fit a chunk.
    template <typename Command, typename... Args>
    Command* RecordWithData(u64 extra, Args&&... args);
    // As RecordKeepingBinds, for a command that only pushes what the draw
    // path tracks.
    template <typename Command, typename... Args>
    Command* RecordWithDataKeepingBinds(u64 extra, Args&&... args) {
        const bool known = binds_known;
        Command* const command = RecordWithData<Command>(extra, std::forward<Args>(args)...);
        binds_known = known;
        return command;
    }
    // For a caller that writes a command's data before it knows its size:
    // where the next command goes in the current chunk (8-byte aligned) and
    // the bytes from there to the chunk's end, which the caller may write.
    // Null where commands are not deferred.
    [[nodiscard]] std::byte* RecordPlace(u64& room);
    // Places a command made from args at `place`, from RecordPlace with
    // nothing recorded since, with the `extra` bytes the caller wrote after
    // it; sizeof(Command) + extra is within the room.
    template <typename Command, typename... Args>
    Command* RecordAt(std::byte* place, u64 extra, Args&&... args);
    template <typename Command, typename... Args>
    Command* RecordAtKeepingBinds(std::byte* place, u64 extra, Args&&... args) {
        const bool known = binds_known;
        Command* const command = RecordAt<Command>(place, extra, std::forward<Args>(args)...);
        binds_known = known;
        return command;
    }
    // With wake false the chunks are queued but a sleeping recorder is left
    // asleep: the caller replays them itself.
    void KickRecording(bool force, bool wake = true);
    // Afterwards every command recorded so far is in the command buffer.
    void SyncRecording();
    // The caller may record into it until the next kick.
    vk::CommandBuffer CommandBuffer();
    bool UsesRecorder() const { return use_recorder; }
    // Whether the recorder thread sleeps for want of chunks.
    bool RecorderAsleep() const { return recorder_waiting.load(std::memory_order_relaxed); }
    // True on a thread while it replays chunks in the recorder's stead: what
    // they run must act as it does on the recorder, which records nothing
    // and drains nothing.
    static bool ReplayingForRecorder() { return replaying_for_recorder; }
    bool IsDirect() const;
    // Bytes used in the chunk being filled; 0 without a recorder.
    u64 ChunkUsed() const { return current_chunk ? current_chunk->used : 0; }

    // ---- submission ----
    void Flush();
    void Flush(SubmitInfo& info);
    void FlushAsync();
    void Finish(std::source_location location = std::source_location::current());
    void Wait(u64 tick, std::source_location location = std::source_location::current(),
              u64 submit_ns = 0);
    void WaitSubmitted(std::source_location location = std::source_location::current());
    u64 CurrentTick() const { return semaphore.CurrentTick(); }
    Semaphore& GetSemaphore() { return semaphore; }
    void SubmitSide(vk::CommandBuffer cmdbuf, vk::Fence fence);
    void WaitAsyncSubmits();
    void AllocateWorkerCommandBuffers();
    // Called at every submission with its SubmitInfo; it must not submit.
    void SetPreSubmitHook(Common::UniqueFunction<void, SubmitInfo&> hook) {
        pre_submit_hook = std::move(hook);
    }
    // From the next submission on every submission ends with a barrier that
    // makes the device's writes visible to host reads, so that the host may
    // read mapped memory the GPU wrote once the writing tick completes.
    void EnableHostReadBarrier() { host_read_barrier.store(true, std::memory_order_release); }
    // The first tick submitted with that barrier; ~0 before.
    u64 HostReadBarrierFrom() const { return host_read_from.load(std::memory_order_acquire); }
    bool AsyncSubmit() const { return async_submit; }
    const SchedulerOptions& Options() const { return options; }
    // Every flag is set whenever a new command buffer begins.
    DynamicState& GetDynamicState() { return dynamic_state; }

    // ---- deferred operations ----
    // Runs once the tick being recorded now is complete, on a thread that
    // calls PopPendingOperations (every submission does). Never at once.
    void DeferOperation(Common::UniqueFunction<void> fn);
    void PopPendingOperations();
    // Runs on the scheduler's priority thread as soon as the tick is complete.
    void DeferPriorityOperation(Common::UniqueFunction<void> fn);

    // ---- rendering scopes ----
    // `open_serial`, when not 0, is the PassSerial() of a rendering the
    // caller has found begun with `state`: while that rendering is open the
    // state is not compared again.
    void BeginRendering(const RenderState& state, u64 open_serial = 0);
    void EndRendering();
    bool IsRendering() const { return rendering; }
    // The state the open rendering was begun with; meaningful while
    // IsRendering().
    const RenderState& ActivePass() const { return active_pass; }
    // Names the open rendering: it moves with every rendering begun, from 1,
    // so a caller that once compared ActivePass() may compare this instead.
    u64 PassSerial() const { return pass_serial; }

    // ---- guest fence ordering ----
    template <typename F> void RecordHostCopy(F&& f);
    void WaitHostCopies();
    // fn runs after every command recorded so far and the host copies
    // before them, in call order, on whichever thread gets there. A caller
    // that records nothing more for now says so with `caller_idle`: a
    // sleeping recorder is then left asleep and the commands replay on the
    // caller.
    void SignalAfterHostCopies(FenceFunction fn, bool caller_idle = false);
    void KickUnkickedSignals();
    // `even_when_switched_off` waits although the toggle says not to: for
    // the owner of the fence functions' target, before it goes away.
    void WaitDeferredSignals(bool even_when_switched_off = false);
    u32 SignalsSinceKick() const { return signals_since_kick; }

    // Recorder on, not direct, deferred recording not switched off.
    bool RecordsThroughChunks() const;

  private:
    void NextChunk();
    std::unique_ptr<RecordChunk> AcquireChunk();
    void Prefetch();
    void RecorderThread(std::stop_token stop);
    void TraceDirectRecording(const void* caller);

    void SubmitExecution(SubmitInfo& info, bool async);
    void LockSubmit(std::unique_lock<std::mutex>& lock);
    void QueueSubmit(vk::CommandBuffer cmdbuf, const SubmitInfo& info);
    void DeferSubmission(SubmitInfo info, u64 tick);
    void BeginCommandBuffer();
    void SubmitThread(std::stop_token stop);

    void PriorityPendingOpsThread(std::stop_token stop);
    bool WaitTickOrStop(u64 tick, const std::stop_token& stop);

    void EmitBatchedSignals();

    const SchedulerOptions options;
    const Instance& instance;
    Semaphore semaphore;
    CommandPool command_pool;
    DynamicState dynamic_state;
    Common::UniqueFunction<void, SubmitInfo&> pre_submit_hook;
    std::atomic<bool> host_read_barrier{false};
    std::atomic<u64> host_read_from{~u64{0}};
    vk::CommandBuffer command_buffer;

    // Recording.
    // The runtime's mask, found once: a deferred bind reads it per bind.
    std::atomic<u64>& disabled_mask = ZarnRuntime::DisabledOptimizations();
    bool use_recorder = false;
    bool direct_recording = false;
    // A raw data block was placed and its reading command not yet recorded.
    bool data_block_open = false;
    bool binds_known = false;
    KnownBinds known_binds;
    std::unique_ptr<RecordChunk> current_chunk;
    std::vector<std::unique_ptr<RecordChunk>> full_chunks;
    std::deque<std::unique_ptr<RecordChunk>> chunk_queue;
    // The chunks SyncRecording replays on the calling thread, under
    // `replaying`.
    std::vector<std::unique_ptr<RecordChunk>> replay_batch;
    std::vector<std::unique_ptr<RecordChunk>> free_chunks;
    std::mutex chunk_mutex;
    // A plain condition variable: one that takes a stop token holds its own
    // mutex across every notify, which the woken recorder then waits for.
    std::condition_variable wake_cv;
    std::condition_variable idle_cv;
    std::atomic<u64> queued_chunks{0};
    std::atomic<bool> recorder_waiting{false};
    // Under chunk_mutex: the recorder sleeps until a kick wakes it. A
    // napping one is waiting too, but only a forced kick wakes it.
    bool recorder_needs_wake = false;
    bool replaying = false;
    // Replays one chunk into the command buffer; returns it emptied.
    std::unique_ptr<RecordChunk> ReplayChunk(std::unique_ptr<RecordChunk> chunk);
    // With chunk_mutex held by `lock`: when the recorder sleeps and nothing
    // is being replayed, replays the queued chunks on this thread, in their
    // order, and returns true; else returns false with nothing done.
    bool ReplayForSleepingRecorder(std::unique_lock<std::mutex>& lock);
    static thread_local bool replaying_for_recorder;

    // Submission.
    bool async_submit = false;
    std::mutex async_mutex;
    std::deque<std::pair<vk::CommandBuffer, SubmitInfo>> async_queue;
    std::condition_variable_any async_wake_cv;
    std::condition_variable async_drained_cv;
    bool async_busy = false;
    std::atomic<u32> async_in_flight{0};

    // Deferred operations.
    std::deque<PendingOp> op_queue;
    std::recursive_mutex op_mutex;
    std::atomic<u32> op_count{0};
    u32 op_polls = 0;
    std::deque<PendingOp> priority_queue;
    std::mutex priority_mutex;
    std::condition_variable_any priority_cv;

    // Rendering scope.
    bool rendering = false;
    RenderState active_pass;
    u64 pass_serial = 0;

    // Fence ordering.
    std::atomic<u64> host_copies_issued{0};
    std::atomic<u64> host_copies_done{0};
    std::atomic<u64> signals_issued{0};
    std::shared_ptr<std::atomic<u64>> signals_done;
    u32 signals_since_kick = 0;
    std::vector<FenceFunction> batched_signals;

    // Declared last: they start after every member above exists and stop
    // before any of it goes.
    std::jthread priority_thread;
    std::jthread submit_thread;
    std::jthread recorder_thread;
};

template <typename F> void Scheduler::Record(F&& f) {
    using Callable = std::remove_cvref_t<F>;
    using Command = RecordChunk::TypedCommand<Callable>;
    binds_known = false;
    if (!use_recorder || direct_recording) {
        data_block_open = false;
        f(command_buffer);
        return;
    }
    if (ZarnRuntime::OptimizationDisabled(DisabledBit::DeferredRecording)) {
        // A block placed just before the switch is read at once below, before
        // anything is written over its replayed chunk.
        data_block_open = false;
        SyncRecording();
        direct_recording = true;
        f(command_buffer);
        return;
    }
    constexpr u64 align = alignof(Command);
    u64 offset = (current_chunk->used + align - 1) & ~(align - 1);
    if (offset + sizeof(Command) > RecordChunk::Size) {
        NextChunk();
        offset = 0;
        ASSERT(sizeof(Command) <= RecordChunk::Size);
    }
    RecordChunk& chunk = *current_chunk;
    Command* command = new (chunk.data + offset) Command(Callable(std::forward<F>(f)));
    if (chunk.last != nullptr) {
        chunk.last->next = command;
    } else {
        chunk.first = command;
    }
    chunk.last = command;
    chunk.used = offset + sizeof(Command);
    data_block_open = false;
    Prefetch();
}

template <typename Command, typename... Args>
[[gnu::always_inline]] inline Command* Scheduler::RecordWithData(u64 extra, Args&&... args) {
    static_assert(std::is_base_of_v<RecordChunk::CommandBase, Command>);
    static_assert(sizeof(Command) % 8 == 0 && alignof(Command) <= 8);
    if (!use_recorder || direct_recording) return nullptr;
    binds_known = false;
    const u64 disabled = disabled_mask.load(std::memory_order_relaxed);
    if ((disabled >> DisabledBit::DeferredRecording) & 1) return nullptr;
    const u64 size = sizeof(Command) + ((extra + 7) & ~u64{7});
    if (size > RecordChunk::Size) return nullptr;
    u64 offset = (current_chunk->used + 7) & ~u64{7};
    if (offset + size > RecordChunk::Size) {
        NextChunk();
        offset = 0;
    }
    RecordChunk& chunk = *current_chunk;
    Command* command = new (chunk.data + offset) Command(std::forward<Args>(args)...);
    if (chunk.last != nullptr) {
        chunk.last->next = command;
    } else {
        chunk.first = command;
    }
    chunk.last = command;
    chunk.used = offset + size;
    data_block_open = false;
    if (((disabled >> DisabledBit::RecordPrefetch) & 1) == 0) {
        // As Prefetch does, from the mask read above.
        chunk.PrefetchAhead();
    }
    return command;
}

[[gnu::always_inline]] inline std::byte* Scheduler::RecordPlace(u64& room) {
    if (!use_recorder || direct_recording) return nullptr;
    if ((disabled_mask.load(std::memory_order_relaxed) >> DisabledBit::DeferredRecording) & 1) {
        return nullptr;
    }
    const u64 offset = (current_chunk->used + 7) & ~u64{7};
    room = RecordChunk::Size - offset;
    return current_chunk->data + offset;
}

template <typename Command, typename... Args>
[[gnu::always_inline]] inline Command* Scheduler::RecordAt(std::byte* place, u64 extra,
                                                           Args&&... args) {
    static_assert(std::is_base_of_v<RecordChunk::CommandBase, Command>);
    static_assert(sizeof(Command) % 8 == 0 && alignof(Command) <= 8);
    binds_known = false;
    RecordChunk& chunk = *current_chunk;
    Command* command = new (place) Command(std::forward<Args>(args)...);
    if (chunk.last != nullptr) {
        chunk.last->next = command;
    } else {
        chunk.first = command;
    }
    chunk.last = command;
    chunk.used = static_cast<u64>(place - chunk.data) + sizeof(Command) + ((extra + 7) & ~u64{7});
    data_block_open = false;
    if (((disabled_mask.load(std::memory_order_relaxed) >> DisabledBit::RecordPrefetch) & 1) == 0) {
        chunk.PrefetchAhead();
    }
    return command;
}

template <typename F> void Scheduler::RecordHostCopy(F&& f) {
    host_copies_issued.fetch_add(1, std::memory_order_relaxed);
    Record([this,
            copy = std::remove_cvref_t<F>(std::forward<F>(f))](vk::CommandBuffer cmdbuf) mutable {
        copy(cmdbuf);
        host_copies_done.fetch_add(1, std::memory_order_release);
    });
}

} // namespace Vulkan
