// Making images current from guest memory, CPU-write invalidation,
// unmapping and freeing.
#include <algorithm>
#include <chrono>

#include "common/xxhash.h"

#include "common/assert.h"
#include "common/small_vector.h"
#include "common/stats.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/texture_cache/guest_texture_cache.h"
#include "video_core/texture_cache/texture_cache_trace.h"

namespace VideoCore {

namespace {

// Granularity of write tracking in bytes. InvalidateMemory rounds with masks built from it, so it
// has to stay a power of two.
constexpr u64 TrackPage = 4096;
// Tested as one group in which Registered alone may be set: a dirty, unregistered or aliased image
// fails the test and takes the locked path of UpdateImage.
constexpr u32 FlagsUpToDateMask = Dirty | Registered | Aliased;

// Guest addresses are used as host pointers without translation, so the range must be mapped and
// readable whenever a refresh hashes it.
const void* GuestBytes(u64 address) {
    return reinterpret_cast<const void*>(address);
}

} // namespace

// Lock-free test for the fast path of UpdateImage. Besides the flags, the tracked range must match
// the whole image, so one whose head or tail was untracked fails. The access tick must equal
// gc_tick too, which sends the first use after gc_tick moves on through the slow path, where
// TouchImage is called.
bool GuestTextureCache::IsUpToDate(ImageId image_id) const {
    const Image& image = slot_images[Common::SlotId{image_id}];
    return (image.flags.load(std::memory_order_acquire) & FlagsUpToDateMask) == Registered &&
           image.track_addr.load(std::memory_order_acquire) == image.image_begin &&
           image.track_addr_end.load(std::memory_order_acquire) == image.image_end &&
           image.tick_accessed_last.load(std::memory_order_acquire) == gc_tick;
}

void GuestTextureCache::UpdateImage(ImageId image_id) {
    // Bit 30 of disabled_optimizations turns the early return off, so each call then takes the
    // lock.
    if ((options.disabled_optimizations & (1ull << 30)) == 0 && IsUpToDate(image_id)) {
        return;
    }
    std::scoped_lock lock{mutex};
    if (image_id == null_image) {
        return;
    }
    // Tracking comes before the refresh reads guest memory: a CPU write that lands during the copy
    // can then still mark the image dirty instead of going unnoticed.
    TrackImage(image_id);
    Image& image = slot_images[Common::SlotId{image_id}];
    TouchImage(image);
    RefreshImage(image);
    SynchronizeAlias(image_id);
}

// Uploads the guest bytes of a dirty image, or clears its dirty bits when nothing has to be
// copied. Two filters avoid needless uploads: a hash over the whole range for an image that is
// merely suspected dirty, and a hash per level for one the GPU has written. UpdateImage calls it
// with the mutex held.
void GuestTextureCache::RefreshImage(Image& image) {
    const u32 flags = image.flags.load();
    if ((flags & Dirty) == 0 || image.info.num_samples > 1) {
        return;
    }
    const ImageInfo& info = image.info;
    if (info.IsInert() || info.guest_size == 0 || !image.GetImage()) {
        image.flags.fetch_and(~u32{Dirty});
        return;
    }
    WatchLog(options.watch_address, "refresh from guest memory", image);
    // Pending readbacks of the range are resolved before guest memory is hashed or copied, since
    // both steps depend on the bytes found there.
    ResolveReadbacks(info.guest_address, info.guest_size, true, ReadbackSource::ImageRefresh);
    const auto start = std::chrono::steady_clock::now();

    // MaybeCpuDirty without CpuDirty means a write touched a page of the image but none of its
    // bytes. An equal hash then ends the refresh with no upload; small_strict skips this shortcut.
    if (!options.small_strict && (flags & MaybeCpuDirty) != 0 && (flags & CpuDirty) == 0) {
        const u64 hash = XXH3_64bits(GuestBytes(info.guest_address), info.guest_size);
        if (hash == image.hash) {
            image.flags.fetch_and(~u32{MaybeCpuDirty | CpuDirty});
            return;
        }
        image.hash = hash;
    }
    ZarnStats::image_upload_bytes.fetch_add(info.guest_size, std::memory_order_relaxed);

    Common::SmallVector<vk::BufferImageCopy, 14> regions;
    const u32 levels = std::min<u32>(info.resources.levels, 16);
    // For an image the GPU has modified, guest memory may be older than the image, so a level is
    // uploaded when its guest bytes changed since the last hash. GpuDirty turns this off, because
    // a GPU buffer write has replaced the contents.
    const bool hash_mips = (flags & GpuModified) != 0 && (flags & GpuDirty) == 0;
    // A buffer to image copy may name a single aspect, so stencil is dropped from a depth-stencil
    // image.
    const vk::ImageAspectFlags aspect = image.aspect_mask & ~vk::ImageAspectFlagBits::eStencil;
    for (u32 m = 0; m < levels; ++m) {
        const MipInfo& mip = info.mips_layout[m];
        // Mip layouts come from the guest's description: none may reach past
        // the guest range.
        if (mip.offset > info.guest_size || mip.size > info.guest_size - mip.offset) {
            continue;
        }
        if (hash_mips && m < image.mip_hashes.size()) {
            const u64 hash = XXH3_64bits(GuestBytes(info.guest_address + mip.offset), mip.size);
            if (hash == image.mip_hashes[m]) {
                continue;
            }
            image.mip_hashes[m] = hash;
            if (m == 0) {
                TraceFlash(options, image);
            }
        }
        u32 w = std::max(info.size.width >> m, 1u);
        u32 h = std::max(info.size.height >> m, 1u);
        const u32 d = info.props.is_volume ? std::max(info.size.depth >> m, 1u) : 1u;
        // Vulkan requires a nonzero row length to be at least the copied width, and likewise for
        // the height. Width 1920 at level 3 gives 240, which a pitch of 128 cuts to 128. Zero
        // means tightly packed rows and needs no limit.
        if (mip.pitch != 0) {
            w = std::min<u32>(w, mip.pitch);
        }
        if (mip.height != 0) {
            h = std::min<u32>(h, mip.height);
        }
        vk::BufferImageCopy region{};
        region.bufferOffset = mip.offset;
        region.bufferRowLength = mip.pitch;
        region.bufferImageHeight = mip.height;
        region.imageSubresource = vk::ImageSubresourceLayers{aspect, m, 0, info.resources.layers};
        region.imageExtent = vk::Extent3D{w, h, d};
        regions.push_back(region);
    }
    if (regions.empty()) {
        image.flags.fetch_and(~u32{Dirty});
        return;
    }
    last_upload_regions = static_cast<u32>(regions.size());
    // Copies are not allowed inside a rendering scope, so it is closed first. The returns above
    // come earlier and leave the current rendering undisturbed.
    scheduler.EndRendering();
    const auto [buffer, offset] =
        buffer_cache.ObtainBufferForImage(info.guest_address, info.guest_size);
    const auto [source, source_offset] = tile_manager.DetileImage(*buffer, offset, info);
    if (!source) {
        // Logged by the tile manager; the image keeps what it holds.
        image.flags.fetch_and(~u32{Dirty});
        return;
    }
    // The offsets so far count from the start of the image. With source_offset 0x10000, a level at
    // 0x4000 is read from 0x14000.
    for (vk::BufferImageCopy& region : regions) {
        region.bufferOffset += source_offset;
    }
    const std::span<const vk::BufferImageCopy> copies{regions.data(), regions.size()};
    // The same handle means the data still sits in the buffer cache's own buffer.
    if (source == buffer->Handle()) {
        runtime.UploadImage(&image, buffer, copies);
    } else {
        // The detiled bytes are in staging the runtime knows no buffer object
        // of: wait for the tiling programs here and upload through a view.
        scheduler.Record([](vk::CommandBuffer cmdbuf) {
            const vk::MemoryBarrier2 barrier{
                vk::PipelineStageFlagBits2::eComputeShader, vk::AccessFlagBits2::eShaderWrite,
                vk::PipelineStageFlagBits2::eAllTransfer, vk::AccessFlagBits2::eTransferRead};
            cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, barrier});
        });
        // The view reaches from the start of the handle to the end of the image, because the
        // region offsets now count from the start of the handle.
        const Buffer view{instance,
                          0,
                          source_offset + info.guest_size,
                          MemoryType::DeviceLocal,
                          source,
                          0,
                          {},
                          "detiled image",
                          false};
        runtime.UploadImage(&image, &view, copies);
    }
    image.flags.fetch_and(~u32{Dirty});
    if (ZarnStats::enabled) {
        ZarnStats::t_refresh.fetch_add(
            static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count()),
            std::memory_order_relaxed);
    }
}

// Handles a CPU write in whole pages. A write of 0x10 bytes at 0x1100 covers page 0x1000 to
// 0x2000, and images that share the page without being hit are treated more mildly than those
// whose bytes changed.
void GuestTextureCache::InvalidateMemory(u64 address, u64 size) {
    std::scoped_lock lock{mutex};
    const u64 page_begin = address & ~(TrackPage - 1);
    const u64 page_end = (address + size + TrackPage - 1) & ~(TrackPage - 1);
    for (const Common::SlotId id : Overlapping(page_begin, page_end - page_begin)) {
        Image& image = slot_images[id];
        const u64 begin = image.info.guest_address;
        const u64 end = begin + image.info.guest_size;
        if (begin < address + size && address < end) {
            WatchLog(options.watch_address, "cpu write", image);
            InvalidateAlias(image);
            image.flags.fetch_or(CpuDirty);
            UntrackImage(id.index);
        } else if (end > page_end) {
            UntrackImageHead(id.index);
        } else if (begin < page_begin) {
            UntrackImageTail(id.index);
        } else {
            MarkAsMaybeDirty(id.index);
        }
    }
}

void GuestTextureCache::InvalidateMemoryFromGPU(u64 address, u64 size) {
    ResolveReadbacks(address, size, true, ReadbackSource::GpuPartialWrite);
    std::scoped_lock lock{mutex};
    for (const Common::SlotId id : Overlapping(address, size)) {
        Image& image = slot_images[id];
        WatchLog(options.watch_address, "gpu buffer write", image);
        // Only a write from the image's first byte replaces its contents.
        if (image.info.guest_address == address) {
            InvalidateAlias(image);
            // GpuDirty makes the next refresh upload all levels without comparing their hashes.
            image.flags.fetch_or(GpuDirty);
        }
    }
}

void GuestTextureCache::UnmapMemory(u64 address, u64 size) {
    std::scoped_lock lock{mutex};
    // The pages are going away: their queued readbacks must not land.
    CancelReadbacks(address, size);
    for (const Common::SlotId id : Overlapping(address, size)) {
        FreeImage(id.index);
    }
}

// The order matters: DeleteImage asserts that the image is already untracked and unregistered. The
// caller's source line is kept for the trace.
void GuestTextureCache::FreeImage(ImageId image_id, std::source_location where) {
    Image& image = slot_images[Common::SlotId{image_id}];
    TraceFree(options, image, where.line(), scheduler.CurrentTick());
    ResolveReadbacks(image.info.guest_address, image.info.guest_size, true,
                     ReadbackSource::ImageFree);
    UntrackImage(image_id);
    UnregisterImage(image_id);
    DeleteImage(image_id);
}

void GuestTextureCache::DeleteImage(ImageId image_id) {
    Image& image = slot_images[Common::SlotId{image_id}];
    WatchLog(options.watch_address, "delete", image);
    ASSERT_MSG(image.track_addr == 0 || image.track_addr_end == 0, "Image was not untracked");
    ASSERT_MSG((image.flags.load() & Registered) == 0, "Image was not unregistered");
    if ((image.flags.load() & Aliased) != 0) {
        LeaveAliasGroup(image_id);
    }
    {
        std::scoped_lock lock{meta_mutex};
        for (const u64 meta :
             {image.info.cmask_addr, image.info.fmask_addr, image.info.htile_addr}) {
            const auto it = meta != 0 ? surface_metas.find(meta) : surface_metas.end();
            // The address may since have been taken over by another image, whose entry must
            // survive. The uid is compared because slot ids are reused.
            if (it != surface_metas.end() && it->second.image_uid == image.uid) {
                surface_metas.erase(it);
            }
        }
    }
    {
        std::scoped_lock lock{readback_set_mutex};
        readback_images.erase(image_id);
        tiny_readback_images.erase(image_id);
    }
    // The GPU may still read the image: destroy it once the current tick
    // has passed.
    scheduler.DeferOperation([this, image_id, alive_flag = alive] {
        if (!alive_flag->load()) {
            return;
        }
        std::scoped_lock lock{mutex};
        Image& dead = slot_images[Common::SlotId{image_id}];
        // Views go first: their ids are stored in the image and would be lost with it.
        for (Image::BackingImage& backing : dead.backing_images) {
            for (const Common::SlotId view : backing.view_ids) {
                slot_image_views.Erase(view);
            }
        }
        slot_images.Erase(Common::SlotId{image_id});
    });
}

} // namespace VideoCore
