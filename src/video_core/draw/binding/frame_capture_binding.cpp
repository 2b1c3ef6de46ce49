// Guest memory is read through the relay's backing view: a buffer address
// from the guest may point anywhere, and an unbacked or protected page must
// read as zeros rather than fault on the recording thread.
#include "video_core/draw/binding/frame_capture_binding.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "core/memory.h"
#include "shader_recompiler/info.h"
#include "amdgpu/resource.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/draw/constant_ring.h"
#include "video_core/diagnostics/frame_capture.h"
#include "video_core/texture_cache/image_info.h"
#include "video_core/texture_cache/image_view.h"

namespace Vulkan::FrameCapture {

namespace {

// Cap on the bytes copied from one buffer, and the size of both thread_local scratch arrays below,
// so a larger copy would overrun them.
constexpr u64 CopyBytes = 4096;
// Must stay a power of two: GuestAddressEnd - 1 serves as the mask of the low 40 address bits.
constexpr u64 GuestAddressEnd = u64{1} << 40;

void ReadGuest(u64 address, u8* destination, u64 size) {
    // The first test keeps the subtraction from wrapping, and the subtraction avoids an
    // overflowing address + size. A range that crosses the end is zeroed whole: 32 bytes at 2^40 -
    // 16 yield 32 zeros, not 16 bytes of memory and 16 zeros.
    if (address >= GuestAddressEnd || size > GuestAddressEnd - address) {
        std::memset(destination, 0, size);
        return;
    }
    Core::MemoryManager::Instance().CopySparseMemoryBacking(address, destination, size);
}

const LeafFilter& Leaves() {
    return ConfiguredOptions().leaves;
}

} // namespace

void CaptureGuestBuffer(u64 shader_hash, u32 slot, u64 address, u64 size) {
    const u64 guest = address & (GuestAddressEnd - 1);
    // Tests the unmasked address, as the masked one is always in range. 2^40 + 0x1000 is reported
    // as 0x1000 with an empty span but its full size.
    if (address >= GuestAddressEnd) {
        Buffer(shader_hash, slot, guest, {}, size);
        return;
    }
    thread_local std::array<u8, CopyBytes> copy;
    const u64 bytes = std::min(size, CopyBytes);
    ReadGuest(address, copy.data(), bytes);
    // The span holds at most CopyBytes while size stays the real one: a 10000-byte buffer passes
    // 4096 bytes and size 10000. The next capture on this thread overwrites the array.
    Buffer(shader_hash, slot, guest, {copy.data(), bytes}, size);
}

void CaptureGuestBuffer(u64 shader_hash, u32 slot, const AmdGpu::Buffer& sharp) {
    // A stride of 0 counts as 1, which makes the record count a byte count. Widening before the
    // multiplication keeps large products from wrapping at 32 bits.
    const u64 size = u64{std::max<u32>(sharp.Stride(), 1)} * sharp.NumRecords();
    if (sharp.BaseAddress() == 0 || size == 0) return;
    CaptureGuestBuffer(shader_hash, slot, sharp.BaseAddress(), size);
}

void CaptureRingFlat(const Shader::Info& info, u32 slot, const RingBinding& binding,
                     std::span<const RingTableEntry> table, std::span<const u8> ring,
                     const VideoCore::BufferCache& buffers) {
    // Also keeps ring.size() - ring_offset below from wrapping.
    if (binding.ring_offset >= ring.size()) return;
    const u64 bytes = std::min<u64>({binding.length, CopyBytes, ring.size() - binding.ring_offset});
    thread_local std::array<u8, CopyBytes> copy;
    std::memcpy(copy.data(), ring.data() + binding.ring_offset, bytes);
    std::vector<LeafList> lists;
    for (const RingTableEntry& entry : table) {
        if (entry.leaf_count == 0) continue;
        // Collected before the window checks, so LeafText also gets leaves that lie outside the
        // copied bytes.
        lists.push_back({entry.leaves, entry.leaf_count});
        for (u32 i = 0; i < entry.leaf_count; ++i) {
            const LeafCopy& leaf = entry.leaves[i];
            if (leaf.destination < binding.ring_offset) continue;
            const u64 at = leaf.destination - binding.ring_offset;
            // Testing at > bytes first keeps bytes - at from wrapping, and the whole word must
            // fit: with 4096 bytes, offset 4092 is patched and 4093 is not. A leaf with an address
            // past the limit keeps the ring's bytes instead of becoming zeros.
            if (at > bytes || bytes - at < 4 || leaf.address >= GuestAddressEnd) continue;
            ReadGuest(leaf.address, copy.data() + at, 4);
        }
    }
    const std::span<const u8> data{copy.data(), bytes};
    Buffer(info.pgm_hash, slot, 0, data, binding.length);
    if (!Leaves().on) return;
    const LeafSources sources{
        lists, ring, ReadGuest, [&buffers](u64 address, u64 size) -> const char* {
            return buffers.InGpuModifiedRanges(address, size) ? "GPU-written buffer range"
                                                              : nullptr;
        }};
    std::string text = LeafText(Leaves(), info.pgm_hash, binding, data, sources);
    if (!text.empty()) BufferText(std::move(text));
}

void CaptureSampled(const VideoCore::ImageInfo& image, bool writes, const AmdGpu::Image& sharp,
                    const VideoCore::ImageViewInfo& view) {
    // Levels are inclusive, so base 2 and last 5 give 4 mips. A last level below the base would
    // wrap the unsigned subtraction and is reported as 1.
    const u32 sharp_mips = sharp.IsMsaa() || sharp.LastLevel() < sharp.BaseLevel()
                               ? 1
                               : sharp.LastLevel() - sharp.BaseLevel() + 1;
    Sampled(image, writes,
            fmt::format("image mips {} layers {}, T# mips {} layers {}, view mip {}+{} layer {}+{} "
                        "min_lod {}",
                        image.resources.levels, image.resources.layers, sharp_mips,
                        sharp.NumLayers(), view.range.base.level, view.range.extent.levels,
                        view.range.base.layer, view.range.extent.layers, view.min_lod));
}

} // namespace Vulkan::FrameCapture
