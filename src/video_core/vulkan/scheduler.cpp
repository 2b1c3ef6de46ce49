/*
 * Records GPU commands, submits them to the graphics queue and runs work that must wait for the
 * GPU. Commands go either straight into the command buffer or into record chunks, which a kick
 * queues for the recorder thread to replay in order. SubmitExecution ends the buffer, has it
 * signal the next tick, and submits it itself, through the submit thread, or as a command in the
 * record stream. chunk_mutex guards the chunk queue, async_mutex the submit queue, and the shared
 * submit_mutex the Vulkan queue. Operations deferred by tick run at a later submission or on the
 * priority thread.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <x86intrin.h>

#include "common/adaptive_spin.h"
#include "common/log.h"
#include "common/stats.h"
#include "common/thread.h"
#include "gpu/zarn/zarn_copy.h"
#include "platform/precise_time.h"
#include "video_core/vulkan/gpu_profiler.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/platform.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/vulkan/wait_diagnostics.h"

#include <tuple>

namespace Vulkan {

// Static because all schedulers submit to one graphics queue, and Vulkan requires that access to a
// queue be synchronized by the application.
std::mutex Scheduler::submit_mutex;
std::atomic<u64> Scheduler::direct_recordings{0};
// Set on a thread while it replays chunks in the recorder's place, so that code reached from a
// command can tell it must not wait for the replay it is part of.
thread_local bool Scheduler::replaying_for_recorder = false;

// Cycles spent in steps 0 to 5 of SubmitExecution, summed while step_profile is on; divided by
// zarn_submit_count they give an average. The deferred road skips steps 3 and 4, so its
// submissions add nothing there.
std::array<std::atomic<u64>, 6> zarn_submit_cycles{};
std::atomic<u64> zarn_submit_count{0};

namespace {

using Clock = std::chrono::steady_clock;

// Bytes the current chunk must hold before an unforced kick hands it over; smaller amounts wait
// for more commands.
constexpr u64 KickThreshold = 32 * 1024;
// Room kept behind a data block for its alignment and for the command that reads it, which has to
// land in the same chunk.
constexpr u64 RecordDataSlack = 1024;
// Gaps between chunks beyond which the recorder sleeps rather than spins.
constexpr u64 RecorderSleepGapsNs = 40'000;
// A recorder out of chunks naps in steps of this long for up to the window,
// looking at the queue after each, before it sleeps until a kick wakes it.
constexpr auto RecorderNapStep = std::chrono::microseconds{20};
constexpr auto RecorderNapWindow = std::chrono::microseconds{200};
// Two seconds, after which a wait that has not ended reports itself once and goes on waiting.
constexpr u64 StuckNs = 2'000'000'000;

u64 ElapsedNs(Clock::time_point since) {
    return static_cast<u64>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - since).count());
}

bool DeferredRecordingOff() {
    return ZarnRuntime::OptimizationDisabled(DisabledBit::DeferredRecording);
}

void BeginOneTime(vk::CommandBuffer cmdbuf) {
    Check(cmdbuf.begin(vk::CommandBufferBeginInfo{vk::CommandBufferUsageFlagBits::eOneTimeSubmit}));
}

} // namespace

Scheduler::Scheduler(const Instance& instance_, bool start_recorder,
                     const SchedulerOptions& options_)
    : options{options_}, instance{instance_}, semaphore{instance_, "work"},
      command_pool{instance_, &semaphore}, signals_done{std::make_shared<std::atomic<u64>>(0)} {
    if (start_recorder && options.record_thread) {
        // The chunk and use_recorder are set before any thread starts, and the threads start last,
        // because they use these members at once. Without a recorder current_chunk stays null and
        // everything is recorded directly.
        current_chunk = AcquireChunk();
        use_recorder = true;
    }
    command_buffer = command_pool.Commit();
    BeginOneTime(command_buffer);
    dynamic_state.SetAllDirty();
    async_submit = options.async_submit;
    priority_thread =
        std::jthread([this](std::stop_token stop) { PriorityPendingOpsThread(stop); });
    if (async_submit) {
        submit_thread = std::jthread([this](std::stop_token stop) { SubmitThread(stop); });
    }
    if (use_recorder) {
        recorder_thread = std::jthread([this](std::stop_token stop) { RecorderThread(stop); });
    }
}

Scheduler::~Scheduler() {
    // The recorder goes first: a deferred submission still in the record
    // stream queues its command buffer for the submit thread when replayed.
    if (recorder_thread.joinable()) {
        SyncRecording();
        recorder_thread.request_stop();
        { std::scoped_lock lock{chunk_mutex}; }
        wake_cv.notify_all();
        recorder_thread.join();
    }
    if (submit_thread.joinable()) {
        // Submissions already queued are drained before the stop is requested, so the command
        // buffers and semaphores they name are still alive when they reach the queue.
        WaitAsyncSubmits();
        submit_thread.request_stop();
        async_wake_cv.notify_all();
        submit_thread.join();
    }
    priority_thread.request_stop();
    priority_cv.notify_all();
    priority_thread.join();
    // The pool and the timeline go with the members below: nothing submitted
    // may still be pending on the GPU then. The idle wait touches the queue
    // other schedulers submit to.
    {
        std::scoped_lock lock{submit_mutex};
        std::ignore = instance.GetDevice().waitIdle();
    }
    // Command buffers of commands never replayed are not destroyed by their
    // pool; only the callables need it.
    auto destroy_commands = [](RecordChunk& chunk) {
        for (auto* command = chunk.first; command != nullptr;) {
            // Commands live inside the chunk's own memory, so they are destroyed in place and not
            // freed. The link is part of the command and must be read before the destructor runs.
            auto* next = command->next;
            command->~CommandBase();
            command = next;
        }
        chunk.Reset();
    };
    if (current_chunk) {
        destroy_commands(*current_chunk);
    }
    for (auto& chunk : full_chunks) {
        destroy_commands(*chunk);
    }
}

// ---- recording ----

bool Scheduler::IsDirect() const {
    // Direct recording has three causes: no recorder thread, a caller that took the raw command
    // buffer since the last kick, or the optimization being switched off. RecordsThroughChunks is
    // the exact negation and must change together with this.
    return !use_recorder || direct_recording || DeferredRecordingOff();
}

bool Scheduler::RecordsThroughChunks() const {
    return use_recorder && !direct_recording && !DeferredRecordingOff();
}

// Reuses a replayed chunk, which ReplayChunk has already reset, and allocates a new one only when
// none is free. The allocation happens after the lock is dropped, so the recorder is not held up
// by it.
std::unique_ptr<RecordChunk> Scheduler::AcquireChunk() {
    {
        std::scoped_lock lock{chunk_mutex};
        if (!free_chunks.empty()) {
            auto chunk = std::move(free_chunks.back());
            free_chunks.pop_back();
            return chunk;
        }
    }
    return std::make_unique<RecordChunk>();
}

void Scheduler::NextChunk() {
    // A data block left behind in the old chunk could be recycled before the
    // command reading it is replayed.
    ASSERT_MSG(!data_block_open, "Record data block left without its command");
    // full_chunks belongs to the recording thread until KickRecording moves its chunks into the
    // shared queue, so no lock is needed here. Its order is the replay order.
    full_chunks.push_back(std::move(current_chunk));
    current_chunk = AcquireChunk();
}

void Scheduler::Prefetch() {
    if (ZarnRuntime::OptimizationDisabled(DisabledBit::RecordPrefetch)) {
        return;
    }
    current_chunk->PrefetchAhead();
}

// Makes sure a data block and the command reading it fit in one chunk, switching to a new chunk if
// need be. Call it before AllocateRecordData. A block of 32 KiB needs 32768 + 1024 = 33792 free
// bytes; the assertion rejects sizes that would not fit even in an empty chunk.
void Scheduler::ReserveRecordData(u64 size) {
    if (!RecordsThroughChunks()) {
        return;
    }
    ASSERT(size + RecordDataSlack <= RecordChunk::Size);
    if (RecordChunk::Size - current_chunk->used < size + RecordDataSlack) {
        NextChunk();
    }
}

// Takes `size` bytes from the current chunk, or returns null when there is no recorder chunk or
// too little room. It does not switch chunks itself. The bytes live until the chunk is replayed
// and reset, so the command using them has to be recorded next, into the same chunk.
void* Scheduler::AllocateRecordData(u64 size) {
    if (!current_chunk) {
        return nullptr;
    }
    // Rounds up to a multiple of 8: with 13 bytes used, 13 + 7 = 20 is cut to 16, and the block
    // starts there.
    const u64 offset = (current_chunk->used + 7) & ~u64{7};
    if (offset + size > RecordChunk::Size) {
        return nullptr;
    }
    current_chunk->used = offset + size;
    // Marks a block that no command reads yet. NextChunk and KickRecording assert on it, because a
    // chunk handed over in that state could be recycled too early.
    data_block_open = true;
    Prefetch();
    return current_chunk->data + offset;
}

// Moves recorded chunks into the recorder's queue. `force` hands over even a small amount and also
// interrupts a napping recorder; `wake` is false when the caller means to replay or wait itself.
// Batched signals are recorded first, so they travel with the commands they follow.
void Scheduler::KickRecording(bool force, bool wake) {
    if (!use_recorder) {
        return;
    }
    // A kick ends direct recording even if it then finds too little to hand over, which is why
    // CommandBuffer sets the flag only after its own sync.
    direct_recording = false;
    if (!force && full_chunks.empty() && current_chunk->used < KickThreshold) {
        return;
    }
    // Taken before the batched signals are recorded, which would pass for
    // the block's reader.
    const bool block_open = data_block_open;
    if (!batched_signals.empty()) {
        EmitBatchedSignals();
    }
    // Read after the batched signals are emitted, since those may add the first command to this
    // chunk or move on to another one.
    const bool current_has_command = current_chunk->first != nullptr;
    if (full_chunks.empty() && !current_has_command) {
        return;
    }
    // A block in a chunk without commands is allowed: that chunk is not handed over below, so the
    // block stays with the recording thread until its command arrives.
    ASSERT_MSG(!block_open || !current_has_command, "Record data block left without its command");
    if (signals_since_kick != 0) {
        (force ? ZarnStats::fence_kicks_forced : ZarnStats::fence_kicks_natural).fetch_add(1);
        (force ? ZarnStats::fences_forced : ZarnStats::fences_natural)
            .fetch_add(signals_since_kick);
        signals_since_kick = 0;
    }
    bool was_waiting;
    {
        std::scoped_lock lock{chunk_mutex};
        if (ZarnStats::b_census) {
            u64 bytes = current_has_command ? current_chunk->used : 0;
            for (const auto& chunk : full_chunks) {
                bytes += chunk->used;
            }
            ZarnStats::rec_kicks.fetch_add(1, std::memory_order_relaxed);
            ZarnStats::rec_kick_chunks.fetch_add(full_chunks.size() + (current_has_command ? 1 : 0),
                                                 std::memory_order_relaxed);
            ZarnStats::rec_kick_bytes.fetch_add(bytes, std::memory_order_relaxed);
            if (recorder_needs_wake ||
                (force && recorder_waiting.load(std::memory_order_relaxed))) {
                ZarnStats::rec_wakes.fetch_add(1, std::memory_order_relaxed);
            }
        }
        for (auto& chunk : full_chunks) {
            chunk_queue.push_back(std::move(chunk));
        }
        if (current_has_command) {
            chunk_queue.push_back(std::move(current_chunk));
        }
        // Copy of the queue's length that the recorder can spin on without the lock. It is written
        // under chunk_mutex wherever the queue changes.
        queued_chunks.store(chunk_queue.size(), std::memory_order_release);
        // recorder_needs_wake covers the final sleep only, recorder_waiting the short naps as
        // well. An unforced kick leaves a napping recorder to find the chunk at its next look.
        was_waiting =
            recorder_needs_wake || (force && recorder_waiting.load(std::memory_order_relaxed));
    }
    full_chunks.clear();
    // Notified after the lock is released, so the woken recorder does not run straight into a held
    // mutex.
    if (was_waiting && wake) {
        wake_cv.notify_one();
    }
    // Only a chunk that was moved away needs replacing; one without commands is still in place and
    // may hold an open data block.
    if (current_has_command) {
        current_chunk = AcquireChunk();
    }
}

// Returns once every chunk recorded so far has been replayed and nobody is replaying, so that this
// thread may use command_buffer itself. A sleeping recorder's chunks are replayed right here; an
// awake recorder is waited for.
void Scheduler::SyncRecording() {
    if (!use_recorder) {
        return;
    }
    // On the deferred road the recorder ends and queues the command buffers
    // itself: there it is woken and waited for.
    const bool replay_here = !(options.deferred_submit && async_submit);
    KickRecording(true, !replay_here);
    std::unique_lock lock{chunk_mutex};
    // An empty queue is not enough: the recorder takes a chunk out before it replays it, and
    // `replaying` covers that time.
    const auto idle = [this] { return chunk_queue.empty() && !replaying; };
    // A recorder with nothing left is the usual case at a submission: no
    // wait, and no time to count.
    if (idle()) {
        return;
    }
    // Waking a sleeping recorder and sleeping until it answers costs two
    // thread switches.
    if (replay_here && ReplayForSleepingRecorder(lock)) {
        return;
    }
    // An awake recorder takes the chunks without a wake.
    const auto start = Clock::now();
    idle_cv.wait(lock, idle);
    lock.unlock();
    ZarnStats::sync_recording_ns.fetch_add(ElapsedNs(start), std::memory_order_relaxed);
}

vk::CommandBuffer Scheduler::CommandBuffer() {
    // The caller may bind anything.
    binds_known = false;
    if (use_recorder && !direct_recording) {
        // Commands still in chunks must reach the buffer before whatever the caller records into
        // it, or the two would swap order. Recording then stays direct until the next kick, so
        // later calls cost no further sync.
        SyncRecording();
        direct_recording = true;
        direct_recordings.fetch_add(1, std::memory_order_relaxed);
        TraceDirectRecording(__builtin_return_address(0));
    }
    return command_buffer;
}

// Counts which call sites force direct recording and, at every 2000th call, prints up to eight of
// the most frequent and starts over. The table is static and so shared by all schedulers, hence
// its own mutex.
void Scheduler::TraceDirectRecording(const void* caller) {
    if (!options.recorder_trace) {
        return;
    }
    static std::mutex mutex;
    static std::unordered_map<u64, u64> callers;
    static u64 calls = 0;
    std::scoped_lock lock{mutex};
    callers.max_load_factor(1.0f);
    callers[reinterpret_cast<u64>(caller)]++;
    if (++calls % 2000 != 0) {
        return;
    }
    std::vector<std::pair<u64, u64>> entries;
    entries.reserve(callers.size());
    for (const auto& [address, count] : callers) {
        // The count goes first in the pair so that the descending sort orders by frequency.
        entries.emplace_back(count, address);
    }
    std::sort(entries.begin(), entries.end(), std::greater<>{});
    const std::size_t lines = std::min<std::size_t>(8, entries.size());
    for (std::size_t i = 0; i < lines; ++i) {
        std::printf("Recorder sync caller: %llu x %s+0x%lx\n",
                    static_cast<unsigned long long>(entries[i].first), "?",
                    static_cast<unsigned long>(entries[i].second & 0xFFFF'FFFF));
    }
    callers.clear();
}

// Waits for chunks in three stages, each cheaper to stay in and slower to leave: spinning on
// queued_chunks, napping in short steps, then sleeping until notified. It takes one chunk per
// round, replays it without the lock and returns it to the free list. The thread ends only when a
// stop is requested and the queue is empty.
void Scheduler::RecorderThread(std::stop_token stop) {
    Common::SetCurrentThreadName("zarn:VkRecorder");
    const u64 spin_time_us = ZarnThreads::Available() < 12 ? 20 : 200;
    // The spin adapts to the gaps between chunks: a frame's last chunk is
    // followed by the device's whole frame, which no spin should cover. A
    // kicked chunk waits behind the recording thread's next 32 KiB and a sync
    // replays a sleeping recorder's chunks itself, so a late wake delays no
    // one: gaps longer than a few wake-ups are slept through, not spun.
    Common::AdaptiveSpin spin{spin_time_us * 1000, RecorderSleepGapsNs};
    // The default timer slack would stretch every nap to three.
    platform::reduce_timer_slack();
    while (true) {
        const bool empty = queued_chunks.load(std::memory_order_acquire) == 0;
        // The clock is read only when there is something to wait for. With a chunk already queued,
        // wait_start and the deadline are never looked at.
        const auto wait_start = empty ? Clock::now() : Clock::time_point{};
        const auto deadline = wait_start + std::chrono::nanoseconds(spin.BudgetNs());
        bool spun_out = false;
        for (u32 pauses = 1; empty && queued_chunks.load(std::memory_order_acquire) == 0;
             ++pauses) {
            _mm_pause();
            // Clock and stop token are checked at every 256th pause, since reading them each time
            // would cost more than the pause itself.
            if (pauses % 256 == 0 && (stop.stop_requested() || Clock::now() > deadline)) {
                spun_out = true;
                break;
            }
        }
        std::unique_ptr<RecordChunk> chunk;
        {
            std::unique_lock lock{chunk_mutex};
            // Set under the lock and visible to others only once a wait below releases it. Whoever
            // holds chunk_mutex and sees it true therefore knows the recorder is inside a wait and
            // holds no chunk.
            recorder_waiting.store(true, std::memory_order_relaxed);
            const auto ready = [this, &stop] {
                return !chunk_queue.empty() || stop.stop_requested();
            };
            // A wake is a system call on the recording thread, several
            // microseconds on a virtual machine, at every 32 KiB it kicks
            // while the recorder is ahead. A napping recorder looks at the
            // queue itself: a kicked chunk waits at most a nap step, which
            // delays no one, as above. Forced kicks still wake it, and a
            // sync finds it asleep and replays for it.
            if (spun_out) {
                const auto nap_end = Clock::now() + RecorderNapWindow;
                while (!wake_cv.wait_for(lock, RecorderNapStep, ready) && Clock::now() < nap_end) {
                }
            }
            recorder_needs_wake = true;
            // The destructor asks for the stop, then takes and drops the
            // lock before it notifies, so the stop cannot slip in between
            // this test and the sleep.
            wake_cv.wait(lock, ready);
            recorder_needs_wake = false;
            recorder_waiting.store(false, std::memory_order_relaxed);
            // The wait ends with an empty queue only on a stop. Chunks still queued at that moment
            // are replayed first, because they are found before this return is reached.
            if (chunk_queue.empty()) {
                return;
            }
            // Only rounds that began with an empty queue teach the spin anything; the others had
            // no gap to measure.
            if (empty) {
                spin.Waited(
                    static_cast<u64>(std::chrono::nanoseconds{Clock::now() - wait_start}.count()),
                    spun_out);
            }
            chunk = std::move(chunk_queue.front());
            chunk_queue.pop_front();
            queued_chunks.store(chunk_queue.size(), std::memory_order_release);
            // Set in the same locked section that takes the chunk out, so SyncRecording cannot see
            // an empty queue and an idle recorder while this chunk is yet to be replayed.
            replaying = true;
        }
        chunk = ReplayChunk(std::move(chunk));
        std::scoped_lock lock{chunk_mutex};
        free_chunks.push_back(std::move(chunk));
        replaying = false;
        if (chunk_queue.empty()) {
            idle_cv.notify_all();
        }
    }
}

// Replays the whole queue on the calling thread if the recorder is in one of its waits, and
// returns false without doing anything if it is awake. The caller passes chunk_mutex locked and
// gets it back locked; it is released during the replay itself.
bool Scheduler::ReplayForSleepingRecorder(std::unique_lock<std::mutex>& lock) {
    if (replaying || !recorder_waiting.load(std::memory_order_relaxed)) {
        return false;
    }
    // The recorder, if woken meanwhile, finds the queue empty; only this
    // thread queues chunks. The batch is a kept member: a moved-from deque
    // would allocate.
    for (auto& chunk : chunk_queue) {
        replay_batch.push_back(std::move(chunk));
    }
    chunk_queue.clear();
    queued_chunks.store(0, std::memory_order_release);
    // Stands in for the recorder's own flag: with the queue already emptied, it is what keeps
    // another thread's idle test false until the commands have run.
    replaying = true;
    lock.unlock();
    // A fence replayed here that records a readback, or a copy whose fault
    // does, would wait for this very replay to end.
    replaying_for_recorder = true;
    for (auto& chunk : replay_batch) {
        chunk = ReplayChunk(std::move(chunk));
    }
    replaying_for_recorder = false;
    lock.lock();
    for (auto& chunk : replay_batch) {
        free_chunks.push_back(std::move(chunk));
    }
    replay_batch.clear();
    replaying = false;
    idle_cv.notify_all();
    return true;
}

// Runs a chunk's commands in recording order, destroys each after use and returns the chunk empty
// for the free list. The recorder and a syncing thread both call it, but not at the same time,
// because each sets `replaying` under chunk_mutex first.
std::unique_ptr<RecordChunk> Scheduler::ReplayChunk(std::unique_ptr<RecordChunk> chunk) {
    const auto start = ZarnStats::b_census ? Clock::now() : Clock::time_point{};
    // Read once for the whole chunk. A deferred submission in it replaces command_buffer, so
    // commands meant for the new buffer must start in a later chunk; the forced kick in
    // DeferSubmission sees to that.
    const vk::CommandBuffer cmdbuf = command_buffer;
    for (auto* command = chunk->first; command != nullptr;) {
        auto* next = command->next;
        command->Execute(cmdbuf);
        command->~CommandBase();
        command = next;
    }
    if (ZarnStats::b_census) {
        ZarnStats::rec_exec_ns.fetch_add(ElapsedNs(start), std::memory_order_relaxed);
    }
    chunk->Reset();
    return chunk;
}

// ---- submission ----

void Scheduler::BeginCommandBuffer() {
    // The pool stamps the buffer with the current tick, so this has to follow NextTick in a
    // submission: the buffer belongs to the tick after the one just submitted. On the deferred
    // road the recorder may read a later tick still, which only delays the buffer's reuse.
    command_buffer = command_pool.Commit();
    BeginOneTime(command_buffer);
}

void Scheduler::Flush() {
    SubmitInfo info{};
    SubmitExecution(info, false);
}

void Scheduler::Flush(SubmitInfo& info) {
    SubmitExecution(info, false);
}

void Scheduler::FlushAsync() {
    SubmitInfo info{};
    // Without a submit thread async_submit is false, and this becomes a plain Flush.
    SubmitExecution(info, async_submit);
}

void Scheduler::LockSubmit(std::unique_lock<std::mutex>& lock) {
    // Never waits for submit_mutex while holding async_mutex; taking it only
    // with nothing in flight keeps this scheduler's submissions in order.
    while (true) {
        WaitAsyncSubmits();
        lock = std::unique_lock{submit_mutex};
        // The recorder may queue another submission between the drain and the lock. The count is
        // tested again under submit_mutex, and if it is not zero the mutex is released, since the
        // submit thread needs it to make progress.
        if (async_in_flight.load(std::memory_order_acquire) == 0) {
            return;
        }
        lock.unlock();
    }
}

void Scheduler::WaitAsyncSubmits() {
    if (async_in_flight.load(std::memory_order_acquire) == 0) {
        return;
    }
    std::unique_lock lock{async_mutex};
    // The submit thread takes an entry out before submitting it, so the queue can be empty with a
    // submission still under way; async_busy covers that gap.
    async_drained_cv.wait(lock, [this] { return async_queue.empty() && !async_busy; });
}

// Submits what has been recorded and starts the next command buffer. A deferred submission becomes
// a command in the record stream and returns without waiting for the recorder. Otherwise the
// recorder is synced, the buffer ended here and passed to the submit thread or the queue. Both
// roads leave the scheduler with unknown dynamic state and binds.
void Scheduler::SubmitExecution(SubmitInfo& info, bool async) {
    const bool deferred_on = options.deferred_submit;
    const bool profile = options.step_profile;
    const bool defer = async && deferred_on && async_submit && RecordsThroughChunks();
    std::unique_lock<std::mutex> submit_lock;
    if (!defer) {
        if (deferred_on && use_recorder) {
            // An earlier deferred submission may still sit in the record stream, where
            // async_in_flight does not count it yet. Replaying it first lets LockSubmit see and
            // drain it; otherwise this submission could overtake it.
            SyncRecording();
        }
        LockSubmit(submit_lock);
    }
    u64 stamp = profile ? __rdtsc() : 0;
    auto step = [&](u32 entry) {
        if (profile) {
            const u64 now = __rdtsc();
            zarn_submit_cycles[entry].fetch_add(now - stamp, std::memory_order_relaxed);
            stamp = now;
        }
    };

    const u64 tick = semaphore.NextTick();
    if (pre_submit_hook) {
        if (defer) {
            // The hook runs under submit_mutex on both roads. On the other one LockSubmit already
            // holds it, and locking again would deadlock.
            std::scoped_lock hook_lock{submit_mutex};
            pre_submit_hook(info);
        } else {
            pre_submit_hook(info);
        }
    }
    step(0);
    // The barrier below and the end of the command buffer are not allowed inside a dynamic
    // rendering scope that is still open, so the pass is closed first.
    EndRendering();
    if (host_read_barrier.load(std::memory_order_acquire)) {
        Record([](vk::CommandBuffer cmdbuf) {
            // Makes GPU writes visible to host reads. Waiting for the tick alone orders execution
            // but does not give the host that visibility.
            const vk::MemoryBarrier2 to_host{
                vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eMemoryWrite,
                vk::PipelineStageFlagBits2::eHost, vk::AccessFlagBits2::eHostRead};
            cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, to_host, {}, {}});
        });
        // Stores the tick only if the value is still all ones, so host_read_from keeps the first
        // submission that carried the barrier and later ones leave it alone.
        u64 none = ~u64{0};
        host_read_from.compare_exchange_strong(none, tick, std::memory_order_acq_rel);
    }
    if (GpuProfiler* profiler = GpuProfiler::instance_ptr;
        profiler && profiler->scheduler == this) {
        profiler->WriteTimestamp(GpuProfiler::IdleLabel);
    }
    step(1);

    bool deferred = false;
    if (defer) {
        // Asked again because the hook or the steps since may have called CommandBuffer and
        // switched to direct recording. The submission can then no longer travel through the
        // chunks, so it falls back to the road below, sync and lock included.
        if (RecordsThroughChunks()) {
            DeferSubmission(info, tick);
            semaphore.Refresh();
            deferred = true;
        } else {
            SyncRecording();
            LockSubmit(submit_lock);
        }
    }
    if (deferred) {
        step(2);
    } else {
        // The buffer can be ended only after everything recorded, including the barrier and
        // timestamp above, has been replayed into it.
        SyncRecording();
        step(2);
        WaitHostCopies();
        step(3);
        Check(command_buffer.end());
        info.AddSignal(semaphore.Handle(), tick);
        if (async) {
            {
                std::scoped_lock lock{async_mutex};
                // Raised in the same locked section that queues the entry, so the lock-free test
                // in WaitAsyncSubmits does not read zero while an entry waits.
                async_in_flight.fetch_add(1, std::memory_order_acq_rel);
                async_queue.emplace_back(command_buffer, info);
            }
            async_wake_cv.notify_one();
        } else {
            QueueSubmit(command_buffer, info);
        }
        // Only the queue needs the mutex: the next command buffer's begin and
        // the timeline's read would keep the presenting thread waiting.
        submit_lock.unlock();
        step(4);
        semaphore.Refresh();
        BeginCommandBuffer();
    }
    // A new command buffer begins (on the deferred road the recorder begins
    // it): its dynamic state and binds are unknown. Forgotten here, on the
    // recording thread, not where the recorder begins it.
    dynamic_state.SetAllDirty();
    binds_known = false;
    PopPendingOperations();
    step(5);
    if (profile) {
        zarn_submit_count.fetch_add(1, std::memory_order_relaxed);
    }
}

// The caller holds submit_mutex. Each wait and signal semaphore is paired by index with its tick
// in the chained timeline structure. `stages` has four entries, one per wait, so a submission may
// carry at most four waits.
void Scheduler::QueueSubmit(vk::CommandBuffer cmdbuf, const SubmitInfo& info) {
    const vk::TimelineSemaphoreSubmitInfo timeline{info.num_wait_semas, info.wait_ticks.data(),
                                                   info.num_signal_semas, info.signal_ticks.data()};
    const std::array<vk::PipelineStageFlags, 4> stages{
        vk::PipelineStageFlagBits::eAllCommands, vk::PipelineStageFlagBits::eAllCommands,
        vk::PipelineStageFlagBits::eAllCommands, vk::PipelineStageFlagBits::eAllCommands};
    const vk::SubmitInfo submit{
        info.num_wait_semas,   info.wait_semas.data(),   stages.data(), 1, &cmdbuf,
        info.num_signal_semas, info.signal_semas.data(), &timeline};
    const vk::Result result = instance.GetGraphicsQueue().submit(submit, info.fence);
    ASSERT_MSG(result != vk::Result::eErrorDeviceLost, "Device lost during submit");
}

// Records the submission itself as a command. When replayed it waits for the copy threads, ends
// the buffer, queues it for the submit thread and begins the next one. `info` is taken by value
// because the caller's copy may be gone by then.
void Scheduler::DeferSubmission(SubmitInfo info, u64 tick) {
    info.AddSignal(semaphore.Handle(), tick);
    ZarnCopy::FlushBatch();
    Record([this, info](vk::CommandBuffer cmdbuf) {
        ZarnCopy::WaitAsync();
        Check(cmdbuf.end());
        {
            std::scoped_lock lock{async_mutex};
            async_in_flight.fetch_add(1, std::memory_order_acq_rel);
            async_queue.emplace_back(cmdbuf, info);
        }
        async_wake_cv.notify_one();
        BeginCommandBuffer();
    });
    // Closes the chunk behind the submission. Later commands land in a new chunk, whose replay
    // picks up the command buffer begun above.
    KickRecording(true);
}

void Scheduler::SubmitThread(std::stop_token stop) {
    Common::SetCurrentThreadName("zarn:VkSubmit");
    while (true) {
        std::pair<vk::CommandBuffer, SubmitInfo> entry;
        {
            std::unique_lock lock{async_mutex};
            async_wake_cv.wait(lock, stop, [this] { return !async_queue.empty(); });
            // The wait returns with an empty queue only after a stop request, so entries queued
            // before the stop are still submitted.
            if (async_queue.empty()) {
                return;
            }
            entry = async_queue.front();
            async_queue.pop_front();
            async_busy = true;
        }
        {
            // async_mutex is not held here: the recording thread and the recorder can queue more
            // entries while this one waits for the graphics queue.
            std::scoped_lock lock{submit_mutex};
            QueueSubmit(entry.first, entry.second);
        }
        {
            std::scoped_lock lock{async_mutex};
            async_busy = false;
            async_in_flight.fetch_sub(1, std::memory_order_acq_rel);
        }
        async_drained_cv.notify_all();
    }
}

void Scheduler::Finish(std::source_location location) {
    // Read before the flush, which moves the current tick on; afterwards it would name a
    // submission not made yet, and Wait would flush once more.
    const u64 tick = CurrentTick();
    Flush();
    Wait(tick, location, 0);
}

void Scheduler::Wait(u64 tick, std::source_location location, u64 submit_ns) {
    const bool diagnose = options.wait_profile;
    const auto called = diagnose ? Clock::now() : Clock::time_point{};
    // A tick not below the current one has not been submitted, and waiting for it would not end
    // without a flush.
    if (tick >= CurrentTick()) {
        Flush();
    }
    // Started after the flush, so tick_wait_ns holds only the time spent on the GPU; the time
    // before it is reported separately to the diagnostics.
    const auto start = Clock::now();
    semaphore.Wait(tick);
    const u64 wait_ns = ElapsedNs(start);
    ZarnStats::tick_wait_ns.fetch_add(wait_ns, std::memory_order_relaxed);
    if (diagnose) {
        const u64 before_ns = static_cast<u64>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(start - called).count());
        WaitDiagnostics::Get().Add(location.file_name(), location.line(), submit_ns + before_ns,
                                   wait_ns);
    }
}

void Scheduler::WaitSubmitted(std::source_location location) {
    const u64 current = CurrentTick();
    // The last submitted tick is one below the current one: at 5 this waits for 4, which is
    // already submitted, so nothing is flushed. At 1 there has been no submission to wait for.
    if (current >= 2) {
        Wait(current - 1, location, 0);
    }
}

// Submits a separate command buffer outside the tick timeline: it signals no semaphore, so
// completion can be learned only through `fence`. It does not wait for entries in the async queue
// and may reach the GPU before them.
void Scheduler::SubmitSide(vk::CommandBuffer cmdbuf, vk::Fence fence) {
    std::scoped_lock lock{submit_mutex};
    const vk::SubmitInfo submit{0, nullptr, nullptr, 1, &cmdbuf};
    const vk::Result result = instance.GetGraphicsQueue().submit(submit, fence);
    ASSERT_MSG(result != vk::Result::eErrorDeviceLost, "Device lost during submit");
}

void Scheduler::AllocateWorkerCommandBuffers() {
    BeginCommandBuffer();
    dynamic_state.SetAllDirty();
    binds_known = false;
}

// ---- deferred operations ----

void Scheduler::DeferOperation(Common::UniqueFunction<void> fn) {
    std::scoped_lock lock{op_mutex};
    // Stamped with the tick now being recorded, so the callback runs once the GPU has finished
    // this command buffer too. Ticks do not decrease, which keeps the queue sorted and lets the
    // poll look at the front alone.
    op_queue.push_back({std::move(fn), semaphore.CurrentTick()});
    op_count.fetch_add(1, std::memory_order_release);
}

void Scheduler::PopPendingOperations() {
    // Lets the usual poll with nothing deferred return without taking the lock.
    if (op_count.load(std::memory_order_acquire) == 0) {
        return;
    }
    std::scoped_lock lock{op_mutex};
    if (op_queue.empty()) {
        return;
    }
    if (op_queue.front().tick > semaphore.KnownTick()) {
        ++op_polls;
        // Refreshing the semaphore is left to every 32nd poll that finds the front too new: polls
        // 1 to 31 return here, and poll 32 asks again. Ticks learned elsewhere in the meantime are
        // still seen above.
        if (op_polls % 32 != 0 &&
            !ZarnRuntime::OptimizationDisabled(DisabledBit::TickRefreshEveryPoll)) {
            return;
        }
        semaphore.Refresh();
    }
    while (!op_queue.empty() && op_queue.front().tick <= semaphore.KnownTick()) {
        // Moved out first: the callback may defer more operations.
        Common::UniqueFunction<void> callback = std::move(op_queue.front().callback);
        op_queue.pop_front();
        callback();
        op_count.fetch_sub(1, std::memory_order_release);
    }
}

// Runs `fn` on the priority thread as soon as the GPU reaches the current tick, without waiting
// for the next submission as DeferOperation does. The callback must therefore be able to run
// beside the recording thread.
void Scheduler::DeferPriorityOperation(Common::UniqueFunction<void> fn) {
    {
        std::scoped_lock lock{priority_mutex};
        priority_queue.push_back({std::move(fn), semaphore.CurrentTick()});
    }
    priority_cv.notify_one();
}

// Returns true once the GPU has reached `tick` and false if a stop comes first. With slices of 5
// ms, a stop is noticed about that soon even if the tick is never signalled.
bool Scheduler::WaitTickOrStop(u64 tick, const std::stop_token& stop) {
    // Waits in short slices so that a tick that will never be submitted does
    // not hold up the scheduler's destruction.
    constexpr u64 SliceNs = 5'000'000;
    const vk::Device device = instance.GetDevice();
    const auto start = Clock::now();
    bool reported = false;
    while (!stop.stop_requested()) {
        if (semaphore.KnownTick() >= tick) {
            return true;
        }
        const vk::Semaphore handle = semaphore.Handle();
        // The structure keeps pointers to `handle` and `tick`, so both need to be named objects
        // that outlive the wait.
        const vk::SemaphoreWaitInfo info{{}, handle, tick};
        const vk::Result result = device.waitSemaphores(info, SliceNs);
        ASSERT_MSG(result != vk::Result::eErrorDeviceLost,
                   "GPU wait on {} for tick {}: device lost", semaphore.Name(), tick);
        semaphore.Refresh();
        if (result == vk::Result::eSuccess) {
            return true;
        }
        if (!reported && ElapsedNs(start) > StuckNs) {
            reported = true;
            semaphore.ReportStuck(tick);
        }
    }
    return false;
}

void Scheduler::PriorityPendingOpsThread(std::stop_token stop) {
    Common::SetCurrentThreadName("Ostrane:GpuSchedPriorityPendingOpsRunner");
    while (!stop.stop_requested()) {
        PendingOp op;
        {
            std::unique_lock lock{priority_mutex};
            priority_cv.wait(lock, stop, [this] { return !priority_queue.empty(); });
            // A stop ends the thread even with operations queued; those callbacks are not run.
            if (stop.stop_requested()) {
                return;
            }
            op = std::move(priority_queue.front());
            priority_queue.pop_front();
        }
        // Operations are taken in order, one at a time, so a long wait or callback holds back the
        // ones behind it.
        if (!WaitTickOrStop(op.tick, stop)) {
            return;
        }
        op.callback();
    }
}

// ---- rendering scopes ----

void Scheduler::BeginRendering(const RenderState& state, u64 open_serial) {
    // A caller that remembers the serial of the open pass skips the comparison of the full state;
    // 0 means it has none. The serial changes with each new pass, and the test of `rendering`
    // rejects one whose pass has already ended.
    if (rendering && ((open_serial != 0 && open_serial == pass_serial) || active_pass == state)) {
        return;
    }
    EndRendering();
    rendering = true;
    active_pass = state;
    ++pass_serial;

    struct Description {
        std::array<vk::RenderingAttachmentInfo, 8> colors;
        vk::RenderingAttachmentInfo depth;
        vk::RenderingAttachmentInfo stencil;
        vk::RenderingInfo info;
    };
    Description desc{};
    auto load_op = [](bool clear) {
        return clear ? vk::AttachmentLoadOp::eClear : vk::AttachmentLoadOp::eLoad;
    };
    // The arrays hold eight attachments, so num_color_attachments must not exceed 8.
    for (u32 i = 0; i < state.num_color_attachments; ++i) {
        const auto& entry = state.color_attachments[i];
        vk::ClearValue clear;
        // The clear value is kept as raw bits and copied whole, since whether it is float or
        // integer depends on the attachment's format.
        std::memcpy(static_cast<void*>(&clear), &entry.clear_value, sizeof(clear));
        desc.colors[i] =
            vk::RenderingAttachmentInfo{entry.image_view,
                                        static_cast<vk::ImageLayout>(entry.image_layout),
                                        vk::ResolveModeFlagBits::eNone,
                                        {},
                                        vk::ImageLayout::eUndefined,
                                        load_op(entry.clear != 0),
                                        vk::AttachmentStoreOp::eStore,
                                        clear};
    }
    // depth_clear_value packs two values: the first four bytes are the depth as a float, the next
    // four the stencil as an integer.
    float depth_value;
    u32 stencil_value;
    std::memcpy(&depth_value, &state.depth_clear_value, sizeof(depth_value));
    std::memcpy(&stencil_value, reinterpret_cast<const u8*>(&state.depth_clear_value) + 4,
                sizeof(stencil_value));
    const auto depth_layout = static_cast<vk::ImageLayout>(state.depth_layout);
    if (state.has_depth) {
        desc.depth = vk::RenderingAttachmentInfo{state.depth_view,
                                                 depth_layout,
                                                 vk::ResolveModeFlagBits::eNone,
                                                 {},
                                                 vk::ImageLayout::eUndefined,
                                                 load_op(state.depth_clear != 0),
                                                 vk::AttachmentStoreOp::eStore,
                                                 vk::ClearDepthStencilValue{depth_value, 0}};
    }
    if (state.has_stencil) {
        desc.stencil = vk::RenderingAttachmentInfo{state.depth_view,
                                                   depth_layout,
                                                   vk::ResolveModeFlagBits::eNone,
                                                   {},
                                                   vk::ImageLayout::eUndefined,
                                                   load_op(state.stencil_clear != 0),
                                                   vk::AttachmentStoreOp::eStore,
                                                   vk::ClearDepthStencilValue{0.0f, stencil_value}};
    }
    // The attachment pointers stay null here: `desc` is a local that is copied into the command,
    // and addresses taken now would point into this stack frame.
    desc.info = vk::RenderingInfo{{},
                                  vk::Rect2D{{0, 0}, {state.width, state.height}},
                                  state.layers,
                                  0,
                                  state.num_color_attachments,
                                  nullptr,
                                  nullptr,
                                  nullptr};
    const bool has_depth = state.has_depth != 0;
    const bool has_stencil = state.has_stencil != 0;
    RecordKeepingBinds([desc, has_depth, has_stencil](vk::CommandBuffer cmdbuf) mutable {
        // The copy moved with the command: point the references at it now.
        desc.info.pColorAttachments = desc.colors.data();
        desc.info.pDepthAttachment = has_depth ? &desc.depth : nullptr;
        desc.info.pStencilAttachment = has_stencil ? &desc.stencil : nullptr;
        cmdbuf.beginRendering(desc.info);
    });
}

void Scheduler::EndRendering() {
    // Callers may end rendering without knowing whether a pass is open; nothing is recorded if
    // there is none.
    if (!rendering) {
        return;
    }
    rendering = false;
    ZarnStats::fh3_pass_ends.fetch_add(1, std::memory_order_relaxed);
    RecordKeepingBinds([](vk::CommandBuffer cmdbuf) { cmdbuf.endRendering(); });
}

// ---- guest fence ordering ----

void Scheduler::WaitHostCopies() {
    if (host_copies_done.load(std::memory_order_acquire) <
        host_copies_issued.load(std::memory_order_relaxed)) {
        const auto start = Clock::now();
        ZarnStats::host_copy_waits.fetch_add(1, std::memory_order_relaxed);
        // Copies may still sit in a chunk that was not handed over; without this kick the loop
        // below would wait for them forever.
        KickRecording(true);
        bool watching = true;
        while (host_copies_done.load(std::memory_order_acquire) <
               host_copies_issued.load(std::memory_order_relaxed)) {
            std::this_thread::yield();
            if (watching && ElapsedNs(start) > StuckNs) {
                watching = false;
                LOG_WARNING(Render_Vulkan,
                            "zarn: host copies stuck: {} issued, {} done, {} chunks queued, "
                            "recorder {}, recording {}",
                            host_copies_issued.load(), host_copies_done.load(),
                            queued_chunks.load(), recorder_waiting.load() ? "sleeping" : "busy",
                            IsDirect() ? "direct" : "deferred");
            }
        }
        ZarnStats::host_copies_wait_ns.fetch_add(ElapsedNs(start), std::memory_order_relaxed);
    }
    const auto start = Clock::now();
    ZarnCopy::WaitAsync();
    ZarnStats::copy_threads_wait_ns.fetch_add(ElapsedNs(start), std::memory_order_relaxed);
}

// Runs `fn` once the copies recorded before it are done. Without chunks it waits and calls `fn`
// before returning. Otherwise the signal joins the batch that the next kick records, or becomes a
// command of its own, and signals_done counts it after it has run.
void Scheduler::SignalAfterHostCopies(FenceFunction fn, bool caller_idle) {
    if (!RecordsThroughChunks()) {
        WaitHostCopies();
        fn();
        return;
    }
    if (options.fence_batch) {
        signals_issued.fetch_add(1, std::memory_order_relaxed);
        batched_signals.push_back(std::move(fn));
        // Remembers that a signal waits in a chunk or batch nobody has kicked, so that
        // KickUnkickedSignals can send it on when the caller goes idle.
        ++signals_since_kick;
        return;
    }
    ZarnCopy::FlushBatch();
    signals_issued.fetch_add(1, std::memory_order_relaxed);
    struct alignas(16) SignalCommand {
        FenceFunction fn;
        // Shared ownership, because the function passed to AfterCopies may run after this command
        // has been destroyed and holds the counter on its own.
        std::shared_ptr<std::atomic<u64>> done;
        void operator()(vk::CommandBuffer) {
            ZarnCopy::AfterCopies([fn = std::move(fn), done = std::move(done)] {
                fn();
                done->fetch_add(1, std::memory_order_release);
            });
        }
    };
    RecordKeepingBinds(SignalCommand{std::move(fn), signals_done});
    if (options.lazy_fence_kick) {
        ++signals_since_kick;
        return;
    }
    if (ZarnStats::b_census) {
        ZarnStats::signal_after_copies_kicks.fetch_add(1, std::memory_order_relaxed);
    }
    // On the deferred road only the recorder may replay (see SyncRecording).
    if (!caller_idle || (options.deferred_submit && async_submit)) {
        KickRecording(true);
        return;
    }
    // The caller would sleep next: replaying the few commands it left costs
    // it less than the recorder's wake-up, and the fence runs sooner. An
    // awake recorder takes them without a wake.
    KickRecording(true, false);
    std::unique_lock lock{chunk_mutex};
    // The lock was free since the kick, so an awake recorder may have taken the chunks already. If
    // it takes them only now, the call returns false and the recorder does the work.
    if (!chunk_queue.empty()) {
        ReplayForSleepingRecorder(lock);
    }
}

// Turns the batch into a single command that runs its functions in the order they were issued,
// counting each one as it returns so that WaitDeferredSignals sees progress within a batch.
void Scheduler::EmitBatchedSignals() {
    ZarnCopy::FlushBatch();
    auto run = [fns = std::move(batched_signals), done = signals_done] {
        for (const auto& fn : fns) {
            fn();
            done->fetch_add(1, std::memory_order_release);
        }
    };
    // A moved-from vector is valid but its content is unspecified; clearing makes it surely empty
    // for the next batch.
    batched_signals.clear();
    // With direct recording there is no stream to place the signals in, so they are attached to
    // the outstanding copies at once.
    if (!RecordsThroughChunks()) {
        ZarnCopy::AfterCopies(std::move(run));
        return;
    }
    RecordKeepingBinds([run = std::move(run)](vk::CommandBuffer) mutable {
        ZarnCopy::AfterCopies(std::move(run));
    });
}

void Scheduler::KickUnkickedSignals() {
    if (signals_since_kick == 0) {
        return;
    }
    ZarnStats::idle_kicks.fetch_add(1, std::memory_order_relaxed);
    KickRecording(true);
}

// Waits until the signals issued before this call have run. The target is read once, so signals
// issued meanwhile do not prolong the wait.
void Scheduler::WaitDeferredSignals(bool even_when_switched_off) {
    const u64 target = signals_issued.load(std::memory_order_relaxed);
    if (signals_done->load(std::memory_order_acquire) >= target) {
        return;
    }
    if (!even_when_switched_off &&
        ZarnRuntime::OptimizationDisabled(DisabledBit::DeferredSignalWait)) {
        return;
    }
    const auto start = Clock::now();
    // Batched signals are not even recorded until a kick, so the count could not reach the target
    // without this one.
    KickRecording(true);
    const auto t1 = Clock::now();
    bool watching = true;
    while (signals_done->load(std::memory_order_acquire) < target) {
        // The signals run through AfterCopies, so each round waits for the copy threads as well; a
        // single wait before the loop would miss copies the recorder starts later.
        ZarnCopy::WaitAsync();
        std::this_thread::yield();
        if (watching && ElapsedNs(t1) > StuckNs) {
            watching = false;
            std::printf("zarn: deferred signals stuck: %llu issued, %llu done, %u chunks queued, "
                        "recorder %s\n",
                        static_cast<unsigned long long>(target),
                        static_cast<unsigned long long>(signals_done->load()),
                        static_cast<unsigned>(queued_chunks.load()),
                        recorder_waiting.load() ? "sleeping" : "busy");
            std::fflush(stdout);
        }
    }
    ZarnStats::host_copies_wait_ns.fetch_add(ElapsedNs(start), std::memory_order_relaxed);
}

} // namespace Vulkan
