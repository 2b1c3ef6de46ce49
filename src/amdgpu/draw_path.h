// What the command processor asks of the draw path. The rasterizer implements
// it; with none attached the command processor takes its own, simpler path.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "common/types.h"

namespace AmdGpu {

struct Regs;

// The render scheduler's progress, for the stuck-wait report.
struct SchedulerStatus {
    u64 tick = 0;
    // The tick before the current one has completed.
    bool previous_done = false;
    u64 deferred_issued = 0;
    u64 deferred_done = 0;
    std::size_t chunks_queued = 0;
};

class DrawPath {
  public:
    // Bodies run in draw order on a copy of the caller's bytes.
    using InOrderBody = void (*)(DrawPath* draw_path, const u8* bytes);

    virtual ~DrawPath() = default;

    virtual void Draw(bool indexed, u32 index_offset, const void* prepared_draw) = 0;
    virtual void DrawIndirect(bool indexed, u64 base, u32 offset, u32 stride, u32 max_count,
                              u64 count_address, u16 base_vertex_reg, u16 start_instance_reg) = 0;
    virtual void DispatchDirect(bool in_order) = 0;
    virtual void DispatchIndirect(u64 address, u32 offset, u32 size) = 0;
    virtual void ScopeMarkerBegin(std::string_view label, bool from_guest) = 0;
    virtual void ScopeMarkerEnd(bool from_guest) = 0;
    virtual void ScopedMarkerInsertColor(std::string_view label, u32 color, bool from_guest) = 0;
    virtual void DrainDrawPipe(u32 reason, u32 line, const char* tag) = 0;
    // The command processor is done posting for this turn: work it posted
    // must not wait for more before it runs.
    virtual void KickDrawPipe() {}
    virtual void RingDedupClear() = 0;
    // Returns once every copy into the constant ring queued so far has been
    // taken from guest memory, so the caller may change what they read.
    virtual void WaitRingCopier() {}
    // True when the body was posted for later instead of run at once.
    virtual bool RunInOrder(InOrderBody body, const void* bytes, u32 length, u64 disable_bits) = 0;
    virtual void CopyBuffer(u64 dst, u64 src, u32 size, bool dst_gds, bool src_gds) = 0;
    virtual void FillBuffer(u64 address, u32 size, u32 value, bool gds) = 0;
    virtual void OnFence() = 0;
    // Completes the queued image downloads whose GPU work has finished,
    // writing their bytes to guest memory.
    virtual void ProcessDownloadImages() = 0;
    // Submits what was recorded and waits until the GPU has executed it.
    virtual void Finish() = 0;
    // The dword at the byte offset of the global data share; 0 past its end.
    virtual u32 ReadDataFromGds(u32 offset) = 0;
    // The guest side is about to write the range.
    virtual void NoteGuestWrite(u64 address, u64 size) = 0;
    // A write posted in draw order will change the range once the pipe
    // reaches it.
    virtual void NotePendingGpuWrite(u64 address, u64 size) = 0;
    // The render scheduler's host copies and deferred fence signals.
    virtual void WaitHostCopies() = 0;
    virtual void WaitDeferredSignals() = 0;
    // On the draw pipe's recording thread: hands a fence function to the
    // render scheduler, which runs it after the commands recorded so far and
    // their host copies, on whichever thread completes them, and returns
    // true. Elsewhere false, with nothing done.
    virtual bool SignalAfterHostCopies(std::function<void()>) { return false; }
    virtual SchedulerStatus GetSchedulerStatus() = 0;
    virtual void OnSubmit() = 0;
    // After a submission: what its draws point into lives until the draw
    // pipe has run them.
    virtual void RetireSubmission() {}
    virtual void Flush() = 0;
    virtual bool HostMarkers() const = 0;
    // The draw pipe's published and completed sequences; both 0 without a
    // pipe.
    virtual bool HasDrawPipe() const = 0;
    virtual u64 PublishedSequence() const = 0;
    virtual u64 CompletedSequence() const = 0;

    // Look-ahead draw preparation; a draw path without it keeps these.
    // The submitting thread builds the submission's record before it takes
    // the queue lock and queues it under that lock with the next graphics
    // submission id.
    virtual std::shared_ptr<void> BuildPrepared(std::span<const u32>) { return {}; }
    virtual void EnqueuePrepared(u64, std::shared_ptr<void>) {}
    // The processor's thread: around a submission that carries an id, and
    // at every top-level draw packet of it, whose slot goes to Draw.
    virtual void BeginSubmission(u64, const Regs&, u64) {}
    virtual const void* NextDraw() { return nullptr; }
    virtual void EndSubmission() {}

    // The command processor's thread is ending: everything it posted has run
    // and its object is about to go. The draw path forgets it.
    virtual void DetachCommandProcessor() {}
};

} // namespace AmdGpu
