// Image readbacks: GPU-written images queued by their roles are downloaded
// at the draw path's readback points and written into guest memory past its
// page protection; immediate mode waits for each here.
#include <algorithm>
#include <atomic>
#include <vector>

#include "common/log.h"
#include "core/memory.h"
#include "gpu/zarn/zarn_write_log.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/texture_cache/guest_texture_cache.h"

namespace VideoCore {

// Bytes of the first mip over all layers in linear layout. The leading u64 keeps the product from
// overflowing 32 bits. With a height of 1080, a pitch of 2048, 32 bits and one layer it gives
// 8,847,360. Below 8 bits per texel it gives 0, which RecordImageDownload turns away.
u64 ReadbackBytes(const ImageInfo& info) {
    return u64{info.size.height} * std::max(info.pitch, info.size.width) * info.size.depth *
           (info.num_bits / 8) * info.resources.layers;
}

// Only records the copy into a new staging buffer. The bytes are there once the GPU has run it, so
// callers must finish the scheduler or defer before they land the result. No value means nothing
// was recorded.
std::optional<GuestTextureCache::PendingDownload>
GuestTextureCache::RecordImageDownload(ImageId image_id) {
    Image& image = slot_images[Common::SlotId{image_id}];
    const ImageInfo& info = image.info;
    if ((image.flags.load() & GpuModified) == 0 || !image.GetImage() || info.guest_size == 0 ||
        info.num_samples > 1) {
        return std::nullopt;
    }
    // The region covers the whole first mip; only what the guest range holds
    // lands.
    const u64 bytes = info.props.is_tiled ? info.guest_size : ReadbackBytes(info);
    if (bytes == 0) {
        return std::nullopt;
    }
    auto staging = Buffer::TryMake(instance, 0, bytes, MemoryType::HostCached);
    if (!staging) {
        // The guest's memory keeps its own bytes of the image.
        static std::atomic<u32> reported{0};
        if (reported.fetch_add(1, std::memory_order_relaxed) < 16) {
            LOG_ERROR(Render_Vulkan,
                      "Readback of the image at {:#x} ({:#x} bytes) skipped: device memory holds "
                      "no staging for it",
                      info.guest_address, bytes);
        }
        return std::nullopt;
    }
    vk::BufferImageCopy region{};
    // Vulkan needs a non-zero row length to be at least the image width, so a smaller pitch is
    // raised to it.
    region.bufferRowLength = std::max(info.pitch, info.size.width);
    region.bufferImageHeight = info.size.height;
    // Takes mip 0 of all layers. For depth images only the depth aspect is read, not stencil.
    region.imageSubresource = vk::ImageSubresourceLayers{
        info.props.is_depth ? vk::ImageAspectFlagBits::eDepth : vk::ImageAspectFlagBits::eColor, 0,
        0, info.resources.layers};
    region.imageExtent = vk::Extent3D{info.size.width, info.size.height, info.size.depth};
    if (info.props.is_tiled) {
        // Tiled images land in their guest layout.
        region.bufferRowLength = info.mips_layout[0].pitch;
        region.bufferImageHeight = info.mips_layout[0].height;
        tile_manager.TileImage(image, {&region, 1}, *staging, 0);
    } else {
        runtime.DownloadImage(&image, staging.get(), {&region, 1});
    }
    runtime.FlushBarriers();
    // The staging buffer may hold more than the guest range. The smaller size keeps the landing
    // from writing over memory behind the image.
    return PendingDownload{info.guest_address, std::min<u64>(bytes, info.guest_size),
                           std::move(staging)};
}

// Accepts images of at most 16 texels, and tiled ones only at 1x1. A linear 4x4 passes, a linear
// 8x4 and a tiled 2x2 do not.
bool GuestTextureCache::TinyReadback(const ImageInfo& info) const {
    return options.tiny_readback && info.guest_address != 0 && info.size.depth == 1 &&
           info.size.width * info.size.height <= 16 &&
           (!info.props.is_tiled || (info.size.width == 1 && info.size.height == 1));
}

// Downloads one image, either waiting for the GPU or leaving the landing to a deferred callback.
// True means the bytes have landed or will be handed to that callback; false means there was
// nothing to download.
bool GuestTextureCache::DownloadImageMemory(ImageId image_id, bool wait) {
    std::scoped_lock lock{mutex};
    const ImageInfo& info = slot_images[Common::SlotId{image_id}].info;
    // Pending readbacks over the same range are resolved first, so that an older one can't land
    // after this download.
    ResolveReadbacks(info.guest_address, info.guest_size, true, ReadbackSource::ImageDownload);
    std::optional<PendingDownload> download = RecordImageDownload(image_id);
    if (!download) {
        return false;
    }
    if (wait) {
        // The staging buffer is not filled until the recorded work has completed, so this wait has
        // to come before LandReadback.
        scheduler.Finish();
        LandReadback(download->address, download->size, *download->staging, 4);
        return true;
    }
    // The log entry goes by the address of the staging memory. The callback must use that same
    // address if it drops the entry.
    ZarnWriteLog::ClobberSnap(download->staging->Mapped().data(), download->address,
                              download->size);
    // Lands on the scheduler's priority thread once the GPU has passed the
    // download.
    scheduler.DeferPriorityOperation([this, alive_flag = alive,
                                      pending =
                                          std::make_shared<PendingDownload>(std::move(*download))] {
        // The callback can run after the cache is gone, so the flag is tested before any member is
        // used. The shared pointer keeps the staging buffer alive until then.
        if (alive_flag->load()) {
            LandReadback(pending->address, pending->size, *pending->staging, 5, "image download");
        } else {
            ZarnWriteLog::ClobberDrop(pending->staging->Mapped().data());
        }
    });
    return true;
}

void GuestTextureCache::ProcessDownloadImages() {
    std::unordered_set<ImageId> tiny;
    {
        std::scoped_lock lock{readback_set_mutex};
        // The set is swapped out under its lock and walked afterwards, so that readback_set_mutex
        // isn't held while DownloadImageMemory takes the main mutex.
        tiny.swap(tiny_readback_images);
    }
    for (const ImageId id : tiny) {
        DownloadImageMemory(id, false);
    }
    if (options.deferred_readback) {
        ProcessDeferredDownloads();
        return;
    }
    // Immediate mode: every queued image in one submission, one wait.
    std::scoped_lock lock{mutex};
    std::vector<PendingDownload> downloads;
    {
        // The order here is the main mutex first, then the set's. Code that holds the set's lock
        // must not wait for the main one, or the two could deadlock.
        std::scoped_lock set_lock{readback_set_mutex};
        for (const ImageId id : readback_images) {
            if (std::optional<PendingDownload> download = RecordImageDownload(id)) {
                downloads.push_back(std::move(*download));
            }
        }
        readback_images.clear();
    }
    // Without recorded downloads the costly wait for the GPU is avoided.
    if (downloads.empty()) {
        return;
    }
    scheduler.Finish();
    for (PendingDownload& download : downloads) {
        LandReadback(download.address, download.size, *download.staging, 3);
    }
}

// Pulls queued images that touch the range out of both sets and downloads them with a wait. The
// count returned is of the images taken from the queues, including any for which
// RecordImageDownload had nothing to record.
u64 GuestTextureCache::DownloadQueuedImagesNow(u64 address, u64 size) {
    std::vector<ImageId> ids;
    {
        std::scoped_lock lock{readback_set_mutex};
        for (std::unordered_set<ImageId>* set : {&readback_images, &tiny_readback_images}) {
            for (auto it = set->begin(); it != set->end();) {
                const ImageInfo& info = slot_images[Common::SlotId{*it}].info;
                // Both ranges exclude their end: an image at 0x1000 with size 0x1000 doesn't touch
                // a range that starts at 0x2000.
                if (info.guest_address < address + size &&
                    address < info.guest_address + info.guest_size) {
                    // An image may be queued in both sets. It is erased from each but downloaded
                    // once.
                    if (std::find(ids.begin(), ids.end(), *it) == ids.end()) {
                        ids.push_back(*it);
                    }
                    it = set->erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
    // Runs after the set's lock is released, because DownloadImageMemory takes the main mutex.
    for (const ImageId id : ids) {
        DownloadImageMemory(id, true);
    }
    return ids.size();
}

} // namespace VideoCore
