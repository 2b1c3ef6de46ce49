// The synchronous road of guest reads of GPU-written memory: the command
// copies the GPU-written bytes of the range's 512 KiB window back into guest
// memory and waits for them.
#include "core/memory.h"
#include "gpu/zarn/zarn_write_log.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace VideoCore {

namespace {

constexpr u64 DownloadWindowSize = 0x80000;

} // namespace

void BufferCache::ReadMemory(u64 address, u64 size, bool write, bool inline_call, bool) {
    const auto command = [this, address, size, write] {
        if (size > 0 && address < GuestAddressEnd) {
            const u32 bs = geometry.block_shift;
            // The last block is inclusive: the - 1 keeps a range that ends on a block boundary out
            // of the next block, and the size test above keeps it from wrapping at address 0.
            u64 last = (std::min(address + size, GuestAddressEnd) - 1) >> bs;
            if (const Arena* arena = space->Get(address >> bs, last)) {
                // A read of 0x100 bytes at 0x12345678 fetches 0x12300000 to 0x12380000. One that
                // crosses the window's end extends it: 0x200 bytes at 0x1237FF00 end at
                // 0x12380100. Clamping to the arena keeps the copy offsets inside its buffer.
                const u64 window = address & ~(DownloadWindowSize - 1);
                const u64 start = std::max(arena->base, window);
                const u64 end = std::min(arena->base + arena->size,
                                         std::max(start + DownloadWindowSize, address + size));
                DownloadMemory(arena->buffer, start, end - start);
            }
        }
        // Marks only the requested range, not the whole window, and only after the download has
        // put the GPU's bytes into guest memory.
        if (write && size > 0) {
            memory_tracker->MarkRegionAsCpuModified(address, size);
        }
    };
    if (inline_call || !liverpool) {
        command();
    } else {
        liverpool->SendCommand<true>(command);
    }
}

void BufferCache::DownloadMemory(const Buffer* arena, u64 address, u64 size) {
    // Held until the function returns, wait included: the ranges are subtracted before their bytes
    // reach guest memory, and no other holder of the lock may see that state.
    const auto lock = RangesLock();
    std::vector<vk::BufferCopy> copies;
    u64 total = 0;
    memory_tracker->ForEachDownloadRange(address, size, [&](u64 run, u64 bytes) {
        gpu_modified_ranges.ForEachIn(run, run + bytes, [&](u64 lo, u64 hi) {
            copies.push_back({lo - arena->CpuAddr(), total, hi - lo});
            // Each copy starts on a 64-byte step of the staging block: after 100 bytes the next
            // one begins at 128.
            total += (hi - lo + 63) & ~u64{63};
        });
        gpu_modified_ranges.Subtract(run, run + bytes);
    });
    if (copies.empty()) {
        return;
    }
    const Vulkan::StagingBufferRef ref = staging.Request(total, MemoryType::HostCached);
    for (vk::BufferCopy& copy : copies) {
        copy.dstOffset += ref.offset;
    }
    const auto* target = reinterpret_cast<const Buffer*>(ref.buffer);
    // Vulkan allows no buffer copy inside a render pass.
    scheduler.EndRendering();
    runtime.FlushBarriers();
    scheduler.Record([src = arena->Handle(), dst = ref.buffer->Handle(), list = copies](
                         vk::CommandBuffer cmdbuf) { cmdbuf.copyBuffer(src, dst, list); });
    for (const vk::BufferCopy& copy : copies) {
        runtime.AccessBuffer(arena, copy.srcOffset, copy.size, vk::PipelineStageFlagBits2::eCopy,
                             vk::AccessFlagBits2::eTransferRead);
        runtime.AccessBuffer(target, copy.dstOffset, copy.size, vk::PipelineStageFlagBits2::eCopy,
                             vk::AccessFlagBits2::eTransferWrite);
    }
    // The mapped bytes are valid only once the GPU has executed the copies.
    scheduler.Finish();
    // The staging pool's memory is host-coherent: nothing to invalidate.
    for (const vk::BufferCopy& copy : copies) {
        const u64 guest = arena->CpuAddr() + copy.srcOffset;
        // mapped_data already points at this request's block, so the offset added for the GPU copy
        // comes off again.
        const u8* source = ref.mapped_data + (copy.dstOffset - ref.offset);
        ZarnWriteLog::NoteDownload(guest, source, copy.size);
        memory->TryWriteBacking(guest, source, copy.size);
    }
    memory_tracker->UnmarkRegionAsGpuModified(address, size, false);
}

} // namespace VideoCore
