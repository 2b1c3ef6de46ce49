// The one door between guest memory and the caches: the runtime's map,
// unmap and invalidate callbacks, the page manager's faults, the command
// processor's DMA fills and copies and its GDS reads.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <shared_mutex>
#include <vector>

#include "common/log.h"
#include "common/stats.h"
#include "amdgpu/srt_bookkeeping.h"
#include "video_core/draw/rasterizer.h"
#include "video_core/texture_cache/runtime.h"

namespace Vulkan {

namespace {

// CPU fills and copies go through a bounded host buffer.
constexpr u64 RelayChunk = 1 << 20;

// The guest's global data share, as the buffer cache sizes it.
bool GdsRange(const VideoCore::Buffer& gds, u64 offset, u64 size) {
    // Subtracting avoids a sum that could wrap: in a 0x10000-byte buffer, 0x20 bytes at offset
    // 0xFFF0 are compared with the 0x10 left and refused. The first test has to hold before the
    // subtraction means anything.
    return offset <= gds.SizeBytes() && size <= gds.SizeBytes() - offset;
}

// What of the range the buffer holds from the offset on.
u32 HeldBytes(const VideoCore::Buffer& buffer, u64 offset, u32 size) {
    // An offset at or past the end yields 0 instead of a wrapped difference. Otherwise the request
    // is cut at the end: 0x300 bytes at offset 0xF00 of a 0x1000-byte buffer give 0x100.
    if (offset >= buffer.SizeBytes()) return 0;
    return static_cast<u32>(std::min<u64>(size, buffer.SizeBytes() - offset));
}

} // namespace

void Rasterizer::RegisterMemory(u64 address, u64 size) {
    page_manager.OnGpuMap(address, size);
}

void Rasterizer::MapMemory(u64 address, u64 size) {
    // An empty range, or one whose end wraps past 2^64, is dropped, since a right-open interval
    // cannot express it. An end of exactly 2^64 wraps to 0 and is dropped as well.
    if (size == 0 || address + size < address) return;
    std::scoped_lock lock{mapped_lock};
    mapped_ranges.add(boost::icl::interval<u64>::right_open(address, address + size));
}

// The caches let go of the range while it still counts as mapped. mapped_lock is taken after the
// cache calls, so one that came back to IsMapped would not wait on a lock its own thread holds
// exclusively.
void Rasterizer::UnmapMemory(u64 address, u64 size) {
    DrainDrawPipe(AmdGpu::DrainReason::Rasterizer, __LINE__, "UnmapMemory");
    if (size == 0 || address + size < address) return;
    buffer_cache.InvalidateMemory(address, size, false, false);
    texture_cache.UnmapMemory(address, size);
    std::scoped_lock lock{mapped_lock};
    mapped_ranges.subtract(boost::icl::interval<u64>::right_open(address, address + size));
}

bool Rasterizer::IsMapped(u64 address, u64 size) const {
    if (size == 0 || address + size < address) return false;
    // Readers never wait for a writer that only waits, so a thread that
    // already reads may read again.
    std::shared_lock lock{mapped_lock};
    // The interval that holds the first byte must also reach the end, so a range that runs from a
    // mapping into a gap counts as unmapped. The end is exclusive: [0x1000, 0x3000) covers address
    // 0x2000 with size 0x1000.
    const auto it = mapped_ranges.find(address);
    return it != mapped_ranges.end() && it->upper() >= address + size;
}

// Tells both caches of a write to guest memory; false means the range is not wholly mapped and
// neither cache was told. Image read-backs are resolved first, before the invalidations change
// what the caches hold for the range.
bool Rasterizer::InvalidateMemory(u64 address, u64 size, bool gpu_side, bool fault) {
    DrainDrawPipe(AmdGpu::DrainReason::Rasterizer, __LINE__, "InvalidateMemory");
    if (!IsMapped(address, size)) return false;
    texture_cache.ResolveReadbacks(address, size, gpu_side, VideoCore::ReadbackSource::CpuWrite);
    buffer_cache.InvalidateMemory(address, size, gpu_side, fault);
    texture_cache.InvalidateMemory(address, size);
    return true;
}

// False tells the caller that the address is not in mapped memory. At 0x1FFD the window is 0x1000
// - 0xFFD = 3 bytes; at 0x1000 it is the full 8.
bool Rasterizer::OnWriteFault(u64 address, bool gpu_side) {
    DrainDrawPipe(AmdGpu::DrainReason::Rasterizer, __LINE__, "OnWriteFault");
    // The 8 bytes at the address, kept inside its page: mappings end on a
    // page, and a store at a mapping's last bytes must still be served.
    const u64 size = std::min<u64>(8, 0x1000 - (address & 0xFFF));
    if (!IsMapped(address, size)) return false;
    // Widened first, so that one protection change covers the window.
    buffer_cache.ExtendWriteFault(address);
    return InvalidateMemory(address, size, gpu_side, true);
}

bool Rasterizer::ReadMemory(u64 address, u64 size, bool gpu_side) {
    DrainDrawPipe(AmdGpu::DrainReason::Rasterizer, __LINE__, "ReadMemory");
    if (!IsMapped(address, size)) return false;
    const bool resolved =
        texture_cache.ResolveReadbacks(address, size, gpu_side, VideoCore::ReadbackSource::CpuRead);
    // The buffer cache is read when the texture cache did not resolve the range, or when the GPU
    // has modified it; otherwise that step is skipped. The return value says that the range is
    // mapped, not that something was read back.
    if (!resolved || buffer_cache.IsRegionGpuModified(address, size)) {
        buffer_cache.ReadMemory(address, size, false, gpu_side, true);
    }
    return true;
}

bool Rasterizer::HasImageReadbackBytes(u64 address, u64 size) const {
    return texture_cache.HasPendingReadbackBytes(address, size);
}

std::optional<u32> Rasterizer::PendingMetaClear(u64 address) const {
    const auto it = render_targets.pending_meta_clears.find(address);
    if (it == render_targets.pending_meta_clears.end()) return std::nullopt;
    return it->second;
}

void Rasterizer::SetPendingMetaClear(u64 address, u32 mask) {
    render_targets.pending_meta_clears[address] = mask;
}

u32* Rasterizer::PendingMetaClearSlot(u64 address) {
    const auto it = render_targets.pending_meta_clears.find(address);
    return it == render_targets.pending_meta_clears.end() ? nullptr : &it->second;
}

void Rasterizer::FillBuffer(u64 address, u32 size, u32 value, bool gds) {
    DrainDrawPipe(AmdGpu::DrainReason::Rasterizer, __LINE__, "FillBuffer");
    if (size == 0) return;
    if (gds) {
        VideoCore::Buffer& gds_buffer = buffer_cache.GetGdsBuffer();
        if (!GdsRange(gds_buffer, address, size)) {
            LOG_WARNING(Render_Vulkan, "GDS fill {:#x} +{:#x} past the GDS; skipped", address,
                        size);
            return;
        }
        runtime.FillBuffer(&gds_buffer, address, size, value);
        return;
    }
    if (!IsMapped(address, size)) {
        LOG_WARNING(Render_Vulkan, "DMA fill {:#x} +{:#x} outside mapped memory; skipped", address,
                    size);
        return;
    }
    // A fill of a metadata surface leaves every slice fast-clear pending.
    if (PendingMetaClearSlot(address) != nullptr || texture_cache.FindSurfaceMeta(address)) {
        SetPendingMetaClear(address, 0xFFFFFFFF);
    }
    const bool gpu = buffer_cache.IsRegionGpuModified(address, size);
    if (ZarnStats::d4_diag) {
        (gpu ? ZarnStats::fill_gpu : ZarnStats::fill_cpu).fetch_add(1, std::memory_order_relaxed);
        if (gpu) {
            static std::atomic<u32> lines{0};
            const auto ranges_lock = buffer_cache.RangesLock();
            const bool own = buffer_cache.InGpuModifiedRanges(address, size);
            if (own) ZarnStats::fill_gpu_own_bytes.fetch_add(1, std::memory_order_relaxed);
            if (lines.fetch_add(1, std::memory_order_relaxed) < 12) {
                std::printf("fh3 D4 fill on GPU: %010llx +%u value %08x, own bytes %s\n",
                            static_cast<unsigned long long>(address), size, value,
                            own ? "GPU" : "clean");
            }
        }
    }
    if (!gpu) {
        // Through the backing, whatever the guest's protection; the caches
        // then hear of the write as of any CPU write.
        // In pieces: a guest fill may be gigabytes long.
        const std::vector<u32> words(RelayChunk / 4, value);
        // One value buffer serves all pieces because RelayChunk is a multiple of 4, so each piece
        // starts at the same phase of the value. A fill of 0x250000 bytes goes out as 0x100000,
        // 0x100000 and 0x50000.
        for (u64 done = 0; done < size; done += RelayChunk) {
            const u64 part = std::min<u64>(RelayChunk, size - done);
            memory->TryWriteBacking(address + done, words.data(), part);
        }
        InvalidateMemory(address, size, IsGpuSideThread(), false);
        return;
    }
    const auto [buffer, offset] = buffer_cache.ObtainBuffer(address, size, true, false);
    const u32 held = HeldBytes(*buffer, offset, size);
    if (held != 0) runtime.FillBuffer(buffer, offset, held, value);
}

// Chooses between a host copy through guest memory and a GPU copy between buffers. The host copy
// needs both sides in guest memory, neither marked GPU-modified, and no image found over the
// source; other copies that pass the range checks go to the GPU. dst and src are byte offsets
// where their GDS flag is set.
void Rasterizer::CopyBuffer(u64 dst, u64 src, u32 size, bool dst_gds, bool src_gds) {
    const u64 watch = options.traces.watch_address;
    if (watch != 0 && !dst_gds && RangesMeet(dst, size, watch, WatchBytes)) {
        std::printf("fhmox: watch dma copy dst %#llx src %#llx bytes %#x src_gds %d\n",
                    static_cast<unsigned long long>(dst), static_cast<unsigned long long>(src),
                    size, src_gds ? 1 : 0);
        std::fflush(stdout);
    }
    DrainDrawPipe(AmdGpu::DrainReason::Rasterizer, __LINE__, "CopyBuffer");
    if (size == 0) return;
    VideoCore::Buffer& gds_buffer = buffer_cache.GetGdsBuffer();
    const bool dst_ok = dst_gds ? GdsRange(gds_buffer, dst, size) : IsMapped(dst, size);
    const bool src_ok = src_gds ? GdsRange(gds_buffer, src, size) : IsMapped(src, size);
    if (!dst_ok || !src_ok) {
        LOG_WARNING(Render_Vulkan, "DMA copy {:#x} -> {:#x} +{:#x} outside {}; skipped", src, dst,
                    size, !src_ok ? "its source" : "its destination");
        return;
    }

    VideoCore::Buffer* src_buffer = nullptr;
    u64 src_offset = 0;
    const auto obtain_source = [&] {
        const auto [buffer, offset] = buffer_cache.ObtainBuffer(src, size, false, true);
        src_buffer = buffer;
        src_offset = offset;
    };
    // The destination's current contents are in a GPU buffer, so the copy is made there. The
    // texture cache follows guest addresses, so it is told unless the destination is the GDS.
    if (dst_gds || buffer_cache.IsRegionGpuModified(dst, size)) {
        if (!dst_gds) texture_cache.InvalidateMemoryFromGPU(dst, size);
        if (src_gds) {
            src_buffer = &gds_buffer;
            src_offset = src;
        } else {
            obtain_source();
        }
    } else if (src_gds) {
        texture_cache.InvalidateMemoryFromGPU(dst, size);
        src_buffer = &gds_buffer;
        src_offset = src;
    } else if (!buffer_cache.IsRegionGpuModified(src, size) &&
               texture_cache.FindImageFromRange(src, size, true) == VideoCore::NullImageId) {
        NoteGuestWrite(dst, size);
        // In pieces, in the direction that never reads what it just wrote
        // when the two ranges overlap.
        std::vector<u8> bytes(std::min<u64>(RelayChunk, size));
        // Copying in pieces must not overwrite source bytes still to be read. With dst = src +
        // 0x1000 and size 0x180000, the pieces run at 0x80000 (0x100000 bytes) and then at 0
        // (0x80000 bytes). Overlap within a piece does no harm, as its bytes are read in full
        // before they are written.
        const bool backwards = dst > src && dst < src + size;
        for (u64 done = 0; done < size; done += RelayChunk) {
            const u64 part = std::min<u64>(RelayChunk, size - done);
            const u64 at = backwards ? size - done - part : done;
            memory->CopySparseMemory(src + at, bytes.data(), part);
            memory->TryWriteBacking(dst + at, bytes.data(), part);
        }
        InvalidateMemory(dst, size, IsGpuSideThread(), false);
        srt_book->NoteWrite(dst, size, 6);
        return;
    } else {
        texture_cache.InvalidateMemoryFromGPU(dst, size);
        obtain_source();
    }

    VideoCore::Buffer* dst_buffer = &gds_buffer;
    u64 dst_offset = dst;
    if (!dst_gds) {
        const auto [buffer, offset] = buffer_cache.ObtainBuffer(dst, size, true, true);
        dst_buffer = buffer;
        dst_offset = offset;
    }
    // The copy is cut to what both buffers hold, so the region stays inside each of them, as
    // Vulkan requires.
    const u32 bytes = std::min(HeldBytes(*src_buffer, src_offset, size),
                               HeldBytes(*dst_buffer, dst_offset, size));
    if (bytes == 0) return;
    const vk::BufferCopy region{src_offset, dst_offset, bytes};
    runtime.CopyBuffer(src_buffer, dst_buffer, {&region, 1});
}

u32 Rasterizer::ReadDataFromGds(u32 offset) {
    DrainDrawPipe(AmdGpu::DrainReason::Rasterizer, __LINE__, "ReadDataFromGds");
    VideoCore::Buffer& gds_buffer = buffer_cache.GetGdsBuffer();
    const std::span<u8> bytes = gds_buffer.Mapped();
    // The size is tested first because bytes.size() - 4 would wrap for a mapping under 4 bytes. An
    // offset with fewer than 4 bytes after it reads as 0. The offset is in bytes and may be
    // unaligned, hence the memcpy.
    if (bytes.size() < 4 || offset > bytes.size() - 4) return 0;
    u32 value;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

} // namespace Vulkan
