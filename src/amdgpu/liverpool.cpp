// The command processor's core: its thread and the batches it runs, the
// queues and their submissions, the copy buffers and the host commands.
#include "amdgpu/liverpool.h"

#include <exception>

#include "common/stats.h"
#include "common/thread.h"
#include "amdgpu/liverpool_internal.h"

#include <unistd.h>
#include <sys/syscall.h>

namespace AmdGpu {

using namespace Detail;

namespace {

// Runs submitted command buffers as coroutine tasks on one processor thread. A submitter appends a
// suspended task to its queue, then raises pending_submissions under wake_mutex and notifies.
// Process sleeps until a count or flag is set, gives the front task of one queue a turn, moves on
// to the next queue, and removes a task once it has ended. Host commands from other threads share
// the wake-up and run ahead of each turn. Once nothing is pending, a batch end is flushed, the
// draw path drained and the idle interrupt raised.
std::atomic<DisabledOptimizationsGetter> g_disabled_optimizations{nullptr};

} // namespace

void SetDisabledOptimizationsGetter(DisabledOptimizationsGetter getter) {
    g_disabled_optimizations.store(getter, std::memory_order_release);
}

u64 DisabledOptimizations() {
    // Loaded once, so the test and the call use the same pointer even if another thread swaps the
    // getter in between.
    const auto getter = g_disabled_optimizations.load(std::memory_order_acquire);
    return getter ? getter() : 0;
}

// The exception is rethrown only to learn its type: a std::exception is reported with its text,
// anything else as unknown.
void Liverpool::Task::promise_type::unhandled_exception() {
    try {
        std::rethrow_exception(std::current_exception());
    } catch (const std::exception& e) {
        UNREACHABLE_MSG("Unhandled exception: {}", e.what());
    } catch (...) {
        UNREACHABLE_MSG("Unhandled exception: {}", "unknown");
    }
}

Liverpool::Liverpool(const MemoryChecker& memory_, InterruptSink& interrupts_,
                     const LiverpoolOptions& options_)
    : memory{memory_}, interrupts{interrupts_}, options{options_},
      srt_book{std::make_shared<SrtBook>(options_.srt_trust_ranges)}, dcb_stats{options_.dcb_stats},
      gate_stats{options_.frame_gate}, timestamp_stats{options_.timestamp_intervals} {
    // Started last, in the body: Process uses the members at once, so all of them must be built.
    cp_thread = std::jthread{[this](std::stop_token stop) { Process(stop); }};
}

// The thread is joined first, since it may be resuming one of these handles. After that each task
// left in a queue is suspended, as destroy requires, and takes its unfinished children with it.
Liverpool::~Liverpool() {
    Stop();
    for (auto& queue : queues) {
        for (auto handle : queue.tasks) {
            handle.destroy();
        }
    }
}

// A second call returns at once, as when the destructor follows an explicit Stop. It joins the
// processor's thread, so it must not be called from there.
void Liverpool::Stop() {
    if (!cp_thread.joinable()) return;
    cp_thread.request_stop();
    // A thread blocked on a label sees the stop once woken.
    if (VideoOutLabels* port = video_out_port.load()) {
        // Repeated until the thread has left the wait, rather than relying on one Wake to arrive
        // while it sleeps.
        while (in_vo_wait.load(std::memory_order_acquire)) {
            port->Wake();
            std::this_thread::yield();
        }
    }
    {
        std::scoped_lock lock{wake_mutex};
        wake_cv.notify_all();
    }
    cp_thread.join();
}

// The order matters: posted packets run first, the deferred signals finish next, and only then
// does the draw path forget this object.
void Liverpool::LeaveDrawPath() {
    if (!rasterizer) return;
    // The pipe's packets point at this object: they run while it exists.
    rasterizer->DrainDrawPipe(DrainReason::SubmissionEnd, __LINE__, "Stop");
    rasterizer->WaitDeferredSignals();
    rasterizer->DetachCommandProcessor();
    rasterizer = nullptr;
}

Liverpool::StateView Liverpool::State() const {
    return {regs,
            reg_dirty,
            reg_stream_hash,
            ce_counter.load(),
            de_counter.load(),
            cmd_count.load(),
            cmd_ns.load(),
            gpu_idle_ns.load(),
            cp_thread_id.load()};
}

u32 Liverpool::MapComputeQueue(u64 ring_base, u32* read_pointer, u32 ring_dwords, u32 pipe) {
    const Common::SlotId id = compute_queues.Insert();
    // The slots past the queues' range have no queue slot to run on: handed
    // back at once, the free list is as it was.
    if (id.index >= MaxComputeQueues) {
        compute_queues.Erase(id);
        return 0;
    }
    auto& info = compute_queues[id];
    info.ring_base = ring_base;
    info.read_pointer = read_pointer;
    info.ring_dwords = ring_dwords;
    info.pipe = pipe;
    // Cleared so that no remainder of a cut packet is carried into the new ring.
    info.partial_dwords = 0;
    info.skip_dwords = 0;
    // Record 0 becomes id 1 and record 55 id 56, so an id indexes queues directly, past the
    // graphics queue at 0, and 0 is left to mean failure.
    return id.index + 1;
}

bool Liverpool::UnmapComputeQueue(u32 vqid) {
    // For vqid 0 the index wraps around; the test against 0 comes first below, so IsOccupied never
    // sees it.
    const Common::SlotId id{vqid - 1};
    // Erasing a free slot would put its index on the free list twice.
    if (vqid == 0 || vqid > MaxComputeQueues || !compute_queues.IsOccupied(id)) return false;
    compute_queues.Erase(id);
    return true;
}

// On failure the outputs keep what the caller had in them.
bool Liverpool::ComputeQueueRing(u32 vqid, u64& ring_base, u32& ring_dwords) const {
    const Common::SlotId id{vqid - 1};
    if (vqid == 0 || vqid > MaxComputeQueues || !compute_queues.IsOccupied(id)) return false;
    ring_base = compute_queues[id].ring_base;
    ring_dwords = compute_queues[id].ring_dwords;
    return true;
}

void Liverpool::WriteRegister(u32 offset, u32 value) {
    if (offset < NumRegs) regs[offset] = value;
}

void Liverpool::RefuseUnmapped(u64 address, u64 size, const char* what) const {
    LOG_ERROR(Render, "{} at {:#x} (+{:#x}) is not mapped guest memory; refused", what, address,
              size);
}

void Liverpool::PostCommand(Common::UniqueFunction<void> func) {
    {
        std::scoped_lock lock{wake_mutex};
        host_commands.push_back(std::move(func));
        // Raised under wake_mutex, which Process holds while it tests its condition, so the notify
        // cannot fall between that test and the sleep.
        pending_commands.fetch_add(1);
    }
    // Woken after the unlock: a thread woken under the lock would only
    // block on it again.
    wake_cv.notify_one();
    // A thread blocked on a video-out label runs it too.
    if (in_vo_wait.load()) {
        if (VideoOutLabels* port = video_out_port.load()) port->Wake();
    }
}

void RunCommandTask(DrawPath*, const u8* bytes) {
    Common::UniqueFunction<void>* func;
    // The bytes hold only a pointer and promise no alignment, hence the memcpy. This body owns the
    // command, so each post must run it exactly once.
    std::memcpy(&func, bytes, sizeof(func));
    (*func)();
    delete func;
}

void Liverpool::RunHostCommands() {
    if (rasterizer && options.in_order_commands) {
        // The command then runs in draw order, behind the work posted so far.
        for (;;) {
            Common::UniqueFunction<void>* func;
            {
                std::scoped_lock lock{wake_mutex};
                if (host_commands.empty()) break;
                // On the heap because the body may run after this function has returned;
                // RunCommandTask deletes it.
                func = new Common::UniqueFunction<void>(std::move(host_commands.front()));
                host_commands.pop_front();
                pending_commands.fetch_sub(1, std::memory_order_release);
            }
            rasterizer->RunInOrder(RunCommandTask, &func, sizeof(func), u64{1} << FenceDisableBit);
            // Counts commands handed over here, which may not have run yet.
            cmd_count.fetch_add(1, std::memory_order_relaxed);
        }
        return;
    }
    // Commands run directly on this thread below, so the work posted before them has to finish
    // first.
    if (rasterizer) rasterizer->DrainDrawPipe(DrainReason::Commands, __LINE__, "ProcessCommands");
    for (;;) {
        Common::UniqueFunction<void> func;
        {
            // The lock covers only the removal. The command runs without it and may itself post
            // another, which this loop then picks up.
            std::scoped_lock lock{wake_mutex};
            if (host_commands.empty()) break;
            func = std::move(host_commands.front());
            host_commands.pop_front();
            pending_commands.fetch_sub(1, std::memory_order_release);
        }
        const u64 t0 = ZarnStats::enabled ? SteadyNs() : 0;
        func();
        cmd_count.fetch_add(1, std::memory_order_relaxed);
        if (ZarnStats::enabled) cmd_ns.fetch_add(SteadyNs() - t0, std::memory_order_relaxed);
    }
}

void Liverpool::Process(std::stop_token stop) {
    Common::SetCurrentThreadName("Ostrane:GpuCommandProcessor");
    const auto tid = static_cast<u64>(::syscall(SYS_gettid));
    cp_thread_id.store(tid, std::memory_order_release);
    ZarnStats::gpu_thread_id.store(static_cast<int>(tid), std::memory_order_release);
    // However the loop ends, the draw path is left on this thread.
    struct Leave {
        Liverpool* self;
        ~Leave() { self->LeaveDrawPath(); }
    } leave{this};
    while (!stop.stop_requested()) {
        {
            const u64 t0 = SteadyNs();
            std::unique_lock lock{wake_mutex};
            wake_cv.wait(lock, [this, &stop] {
                return stop.stop_requested() || pending_commands.load() != 0 ||
                       pending_submissions.load() != 0 || submit_done_flag.load();
            });
            gpu_idle_ns.fetch_add(SteadyNs() - t0, std::memory_order_relaxed);
            if (stop.stop_requested()) return;
        }
        // Makes the first turn of every batch go to queue 0, the graphics queue.
        current_queue = -1;
        while (pending_submissions.load() != 0 || pending_commands.load() != 0) {
            if (stop.stop_requested()) return;
            ProcessCommands();
            if (rasterizer) rasterizer->KickDrawPipe();
            const u32 count = active_queue_count.load();
            // With a count of 3 the turns go 0, 1, 2, 0. An empty queue just uses up its turn.
            const s32 index = static_cast<s32>((current_queue + 1) % static_cast<s32>(count));
            current_queue = index;
            auto& queue = queues[index];
            std::unique_lock slot_lock{queue.lock};
            if (queue.tasks.empty()) continue;
            // The lock is dropped while the task runs, so submitters can append meanwhile. Only
            // this loop removes tasks, so the front is still this one when the lock is taken
            // again.
            Task::Handle task = queue.tasks.front();
            slot_lock.unlock();
            task.resume();
            // The task ended or waits: what it posted runs now.
            if (rasterizer) rasterizer->KickDrawPipe();
            // A waiting task stays at the front: later tasks of its queue remain behind it while
            // other queues get their turns.
            if (!task.done()) continue;
            task.destroy();
            slot_lock.lock();
            queue.tasks.pop_front();
            // This thread is the one that waits on wake_cv: an ended task
            // wakes nobody.
            pending_submissions.fetch_sub(1);
        }
        // Cleared before the flush: a batch end sent meanwhile gets its own.
        if (submit_done_flag.exchange(false)) {
            gate_stats.Note(GateStage::Decoded);
            if (rasterizer) {
                rasterizer->OnSubmit();
                rasterizer->Flush();
            }
        }
        if (rasterizer) {
            rasterizer->DrainDrawPipe(DrainReason::SubmissionEnd, __LINE__, "Process");
            rasterizer->WaitDeferredSignals();
        }
        gate_stats.Note(GateStage::Drained);
        {
            // Submitters raise the count and clear work_retired under this same mutex, so a
            // submission arriving now cannot have its false overwritten with true.
            std::scoped_lock lock{wake_mutex};
            // A batch end sent meanwhile is work still to retire.
            if (pending_submissions.load() == 0 && !submit_done_flag.load()) work_retired = true;
        }
        // Raised after every batch, even one that held only host commands.
        SignalInterrupt(Interrupt::GpuIdle);
    }
}

std::span<const u32> Liverpool::CopyToBuffer(std::vector<u32>& buffer, std::atomic<u32>& offset,
                                             std::span<const u32> span, const char* which) {
    const u32 at = offset.load();
    // Also fails for any non-empty span while nothing is reserved, so ReserveCopyBufferSpace has
    // to come before the first copy.
    if (buffer.capacity() - at < span.size()) {
        Common::Detail::AssertFail(__FILE__, __LINE__, __func__,
                                   "Assertion Failed!\n{} copy buffer out of reserved space",
                                   which);
    }
    // Stays within the capacity checked above, so the vector never reallocates and the spans given
    // to earlier tasks keep pointing at their data. With at = 100 and 50 dwords, the result covers
    // 100 to 149 and the offset becomes 150.
    if (buffer.size() < at + span.size()) buffer.resize(at + span.size());
    std::memcpy(buffer.data() + at, span.data(), span.size_bytes());
    offset.store(at + static_cast<u32>(span.size()));
    return {buffer.data() + at, span.size()};
}

void Liverpool::ReserveCopyBufferSpace() {
    constexpr std::size_t dwords = 2 * 1024 * 1024 / 4;
    auto& queue = queues[0];
    std::scoped_lock lock{queue.lock};
    // Reserves only below 2 MiB, which is 524288 dwords, so a repeated call leaves the buffers
    // where they are.
    if (queue.ccb_copy.capacity() * 4 <= 2 * 1024 * 1024 - 1) queue.ccb_copy.reserve(dwords);
    if (queue.dcb_copy.capacity() * 4 <= 2 * 1024 * 1024 - 1) queue.dcb_copy.reserve(dwords);
}

void Liverpool::SubmitGfx(std::span<const u32> dcb, std::span<const u32> ccb) {
    auto& queue = queues[0];
    dcb = SubmittedSpan(dcb, "Draw command buffer");
    ccb = SubmittedSpan(ccb, "Constant command buffer");
    if (options.copy_gpu_buffers) {
        dcb = CopyToBuffer(queue.dcb_copy, queue.dcb_copy_offset, dcb, "dcb");
        ccb = CopyToBuffer(queue.ccb_copy, queue.ccb_copy_offset, ccb, "ccb");
    }
    // Copied for preparation before the lock: the copy is the long part.
    std::shared_ptr<void> prepared = rasterizer ? rasterizer->BuildPrepared(dcb) : nullptr;
    {
        // The id, the prepared record and the task's place are all taken under one lock, so
        // records and tasks queue up in the same order.
        std::scoped_lock lock{queue.lock};
        const u64 id = next_gfx_submission++;
        if (rasterizer) rasterizer->EnqueuePrepared(id, std::move(prepared));
        // The coroutine starts suspended, so no packet is walked on the submitting thread. Release
        // passes the handle to the queue, which must destroy it from then on.
        queue.tasks.push_back(ProcessGraphics(dcb, ccb, id, 0).Release());
    }
    {
        // Counted only after the task is queued, so the count does not send the processor looking
        // for a task that is not there yet.
        std::scoped_lock lock{wake_mutex};
        pending_submissions.fetch_add(1);
        work_retired = false;
    }
    wake_cv.notify_one();
}

void Liverpool::SubmitAsc(u32 vqid, std::span<const u32> acb) {
    ASSERT_MSG(vqid >= 1 && vqid <= MaxComputeQueues, "Invalid virtual ASC queue index");
    auto& queue = queues[vqid];
    {
        std::scoped_lock lock{queue.lock};
        // Taken before SubmittedSpan, whose result may lie at another host address.
        const u64 guest_base = reinterpret_cast<u64>(acb.data());
        queue.tasks.push_back(
            ProcessCompute(SubmittedSpan(acb, "Compute ring"), guest_base, vqid - 1, true, 0)
                .Release());
    }
    {
        std::scoped_lock lock{wake_mutex};
        // The count only grows: id 3 raises it to 4, so queues 0 to 3 take turns from then on.
        if (active_queue_count.load() < vqid + 1) active_queue_count.store(vqid + 1);
        pending_submissions.fetch_add(1);
        work_retired = false;
    }
    wake_cv.notify_one();
}

void Liverpool::SubmitDone() {
    {
        std::scoped_lock lock{wake_mutex};
        queues[0].dcb_copy_offset = 0;
        queues[0].ccb_copy_offset = 0;
        // A flag, not a count: several calls before the processor takes it lead to one flush.
        submit_done_flag = true;
        work_retired = false;
    }
    wake_cv.notify_one();
}

bool Liverpool::IsGpuIdle() const {
    // The count reaches 0 when the last task ends, before the draw path is drained. With
    // wait_work_retired set, the answer also waits for that drain.
    return pending_submissions.load() == 0 && (!options.wait_work_retired || work_retired.load());
}

} // namespace AmdGpu
