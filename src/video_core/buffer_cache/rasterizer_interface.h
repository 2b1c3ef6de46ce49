// What the caches ask of the draw path. The rasterizer implements it; the
// page manager and the buffer cache hold it by pointer and call it from the
// threads named with each member (guest threads inside the fault handler
// among them), so every member must be safe to call there.
#pragma once

#include "common/types.h"

namespace VideoCore {

class RasterizerInterface {
  public:
    virtual ~RasterizerInterface() = default;

    // The command processor, draw-pipe stage B or a shader-capture thread.
    virtual bool IsGpuSideThread() const = 0;
    // 'A' command processor, 'B' stage B, 'C' capture thread, '-' other.
    virtual char GpuSideThreadKind() const = 0;
    // The whole range lies in memory the rasterizer registered as GPU-mapped.
    virtual bool IsMapped(u64 address, u64 size) const = 0;
    // GPU-written in the buffer cache or covered by a pending image readback.
    virtual bool IsGpuWritten(u64 address, u64 size) const = 0;
    // Why the range counts as GPU-written, for diagnostics; static or
    // thread-owned text.
    virtual const char* DescribeGpuWritten(u64 address, u64 size) const = 0;
    virtual bool HasImageReadbackBytes(u64 address, u64 size) const = 0;
    // In-order copy replacement is on, and one not yet run overlaps the range.
    virtual bool HleInOrderEnabled() const = 0;
    virtual bool HleInOrderPending(u64 address, u64 size) const = 0;

    // A guest write faulted at the address: both caches give up the 8 bytes
    // there and the buffer cache widens the fault. Widening first
    // (BufferCache::ExtendWriteFault, then InvalidateMemory) lets one
    // protection change cover the window. True when the write may be retried.
    virtual bool OnWriteFault(u64 address, bool gpu_side) = 0;
    // Guest memory of the range is made current; true when the read may be
    // retried.
    virtual bool ReadMemory(u64 address, u64 size, bool gpu_side) = 0;

    // Stamps the pages with a write sequence and its source (5: a buffer bound
    // for GPU writing) for the prepared-draw bookkeeping.
    virtual void SrtNoteWrite(u64 address, u64 size, u8 source) = 0;
    // Sets the calling thread's flag that the walk being prepared read data
    // the GPU will change.
    virtual void NoteWalkReadGpuData() = 0;

    // The readback road's calls; the command processor's thread or the
    // thread that runs a readback calls them.
    // Returns once draw-pipe stage B has run everything posted so far.
    virtual void DrainDrawPipe() {}
    // The texture cache's queued image readbacks are processed.
    virtual void ProcessDownloadImages() {}
    // A readback wrote the range, for the prepared-draw bookkeeping.
    virtual void SrtNoteReadback(u64, u64) {}
};

} // namespace VideoCore
