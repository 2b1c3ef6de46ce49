// Guest bytes into the GPU: uploads of CPU-modified pages into arenas, the
// copy jobs that move guest bytes into mapped memory off the calling thread,
// image-backed buffer ranges, and image upload sources.
#include <cstdio>
#include <memory>
#include <vector>

#include "common/assert.h"
#include "common/log.h"
#include "core/memory.h"
#include "gpu/zarn/zarn_copy.h"
#include "gpu/zarn/zarn_threads.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/page_manager.h"
#include "video_core/vulkan/instance.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/texture_cache/image.h"
#include "video_core/texture_cache/texture_cache.h"
#include "video_core/texture_cache/tile_manager.h"

namespace VideoCore {

namespace {

// Bits of the runtime's mask of switched-off optimisations read here.
constexpr u32 SmallCopiesToPool = 4;
constexpr u32 SynchronousCopies = 8;
constexpr u32 ImageMissCache = 10;
constexpr u32 SmallCopiesToPoolToo = 19;

// This is both the upload total from which copies go to the pool in batches and the largest piece
// a batch entry holds.
constexpr u64 AsyncThreshold = 1024 * 1024;
// The test against it is "greater than", so a batch is submitted as soon as it holds 1 MiB or
// more.
constexpr u64 BatchBytes = 0xFFFFF;
constexpr u64 ParallelThreshold = 0x200000;
constexpr u64 ImageChunk = 0x100000;

bool Disabled(u32 bit) {
    return ZarnRuntime::OptimizationDisabled(bit);
}

// One piece of an asynchronous batch: guest bytes at address go to destination, which points into
// mapped staging memory.
struct HostCopy {
    u64 address;
    u8* destination;
    u64 size;
};

// The word that stands for the metadata when a buffer range over it is filled. HTile ignores the
// sample count; otherwise the count decides, so 2 samples give 0xDDDDDDDD and an unlisted count
// gives 0.
u32 MetadataValue(const MetaDataInfo& meta) {
    if (meta.type == MetaDataInfo::Type::HTile) {
        return 0x0000000F;
    }
    switch (meta.num_samples) {
    case 1:
    case 8:
        return 0xFFFFFFFF;
    case 2:
        return 0xDDDDDDDD;
    case 4:
        return 0xEEEEEEEE;
    default:
        return 0;
    }
}

const char* MetadataName(MetaDataInfo::Type type) {
    switch (type) {
    case MetaDataInfo::Type::CMask:
        return "CMask";
    case MetaDataInfo::Type::FMask:
        return "FMask";
    case MetaDataInfo::Type::HTile:
        return "HTile";
    }
    return "?";
}

} // namespace

// The routine carried by copy items, which may run on another thread and so finds its cache
// through item.owner. The pending count goes down last, once the guest bytes have been read.
void BufferCache::RunGuestCopy(const ZarnCopy::Item& item) {
    Core::MemoryManager::Instance().CopySparseMemory(
        item.guest_addr, static_cast<u8*>(item.host_dst), item.byte_count);
    // The flush offset is the destination's distance from the start of the buffer's mapping. Items
    // built in this namespace's upload paths pass null and skip the flush.
    if (Buffer* buffer = item.dst_buffer) {
        buffer->Flush(static_cast<u8*>(item.host_dst) - buffer->Mapped().data(), item.byte_count);
    }
    static_cast<BufferCache*>(item.owner)
        ->NotePendingHostRead(item.guest_addr, item.byte_count, -1);
}

// Raises the pending count on the calling thread before the job can start; RunGuestCopy lowers it
// with the same address and size. Both must cover the same range, or a window's counter would
// never return to zero.
void BufferCache::SmallGuestCopy(const ZarnCopy::Item& item) {
    NotePendingHostRead(item.guest_addr, item.byte_count, +1);
    // Either switch sends the copy to the pool, as does a scheduler without a recorder or in
    // direct mode. Otherwise the recorder carries it out, with the item captured by value because
    // the caller's is a temporary.
    if (!scheduler.UsesRecorder() || scheduler.IsDirect() || Disabled(SmallCopiesToPool) ||
        Disabled(SmallCopiesToPoolToo)) {
        ZarnCopy::QueueCopy(item);
        return;
    }
    scheduler.RecordHostCopy([item](vk::CommandBuffer) { item.routine(item); });
}

// Returns true only when an image or surface metadata supplied the bytes; an upload of guest bytes
// alone returns false. The upload comes first, so that image contents land on top of it.
bool BufferCache::SynchronizeMemory(const Buffer* arena, u64 address, u32 size, bool is_written,
                                    bool is_texel_buffer) {
    // A range bound again unchanged, the common case, costs the walk's
    // lock-free early exit alone.
    if (memory_tracker->NeedsUpload(address, size, is_written)) {
        UploadRegions(arena, address, size, is_written);
    }
    if (!is_written && is_texel_buffer) {
        return SynchronizeMemoryFromImage(arena, address, size);
    }
    return false;
}

void BufferCache::UploadRegions(const Buffer* arena, u64 address, u32 size, bool is_written) {
    // Region by region: a region's copies start while the next is being
    // protected, which for large ranges costs as much as the copies.
    Common::SmallVector<vk::BufferCopy, 4> copies;
    memory_tracker->ForEachRegion(
        address, size, true, [&](RegionManager& manager, u64 offset, u64 piece) {
            copies.clear();
            u64 total = 0;
            // Runs are packed without gaps in staging: runs of 0x1000 and 0x2000 bytes get
            // srcOffset 0 and 0x1000, with a total of 0x3000. For now dstOffset holds the guest
            // address, which UploadCopies later turns into an arena offset.
            manager.ForEachUploadRange(offset, piece, is_written, [&](u64 run, u64 bytes) {
                copies.push_back({total, run, bytes});
                total += bytes;
                NoteArenaWrite(run, bytes);
            });
            if (const auto ref = UploadCopies(arena, copies, total)) {
                CopyFromStaging(*ref, *arena, copies);
            }
        });
}

// Gets staging memory for the runs, starts or performs the guest copies into it, and rewrites the
// copies for the GPU. On the asynchronous routes the guest bytes may still be on their way when
// this returns.
std::optional<Vulkan::StagingBufferRef>
BufferCache::UploadCopies(const Buffer* arena, std::span<vk::BufferCopy> copies, u64 total) {
    if (copies.empty()) {
        return std::nullopt;
    }
    // This has to precede the guest copies below, which would otherwise read the memory before its
    // readbacks are resolved.
    for (const vk::BufferCopy& copy : copies) {
        texture_cache.ResolveReadbacks(copy.dstOffset, copy.size, true,
                                       ReadbackSource::BufferUpload);
    }
    ZarnStats::buffer_upload_bytes.fetch_add(total, std::memory_order_relaxed);
    // A guest range may want more staging than device memory has next to
    // the guest's images: once the GPU is idle the pool's blocks are free
    // again.
    Vulkan::StagingBufferRef ref = staging.TryRequest(total, MemoryType::HostUncached);
    if (!ref.buffer) {
        scheduler.Finish();
        ref = staging.TryRequest(total, MemoryType::HostUncached);
    }
    if (!ref.buffer) {
        LOG_ERROR(Render, "No staging memory for {:#x} bytes of buffer uploads; not uploaded",
                  total);
        return std::nullopt;
    }
    u8* const mapped = ref.mapped_data;
    const bool synchronous = Disabled(SynchronousCopies);
    // Asynchronous uploads of 1 MiB or more are batched, and smaller ones queue one item per run.
    // With asynchronous copies switched off, a single run or a total below 2 MiB is copied here,
    // and the rest is spread by ParallelFor.
    if (!synchronous && total >= AsyncThreshold) {
        auto batch = std::make_shared<std::vector<HostCopy>>();
        u64 batch_bytes = 0;
        const auto submit = [this](std::shared_ptr<std::vector<HostCopy>> entries) {
            ZarnCopy::Async([this, entries = std::move(entries)] {
                // Streamed: a dirty upload's copies run beside the protection
                // of the next region, and through the caches they would
                // evict the page tables that protection walks.
                for (const HostCopy& entry : *entries) {
                    Core::MemoryManager::Instance().CopySparseMemoryStreaming(
                        entry.address, entry.destination, entry.size);
                }
                // The staging pool's memory is host-coherent: nothing to flush.
                for (const HostCopy& entry : *entries) {
                    NotePendingHostRead(entry.address, entry.size, -1);
                }
            });
        };
        for (const vk::BufferCopy& copy : copies) {
            // A long run is cut into pieces: one job would copy it alone, as
            // the pool runs the copies a job nests inline.
            for (u64 at = 0; at < copy.size; at += AsyncThreshold) {
                const u64 piece = std::min(AsyncThreshold, copy.size - at);
                // Counted per piece, just as the job uncounts it. Where two pieces share a 64 KiB
                // window, its counter rises twice and falls twice.
                NotePendingHostRead(copy.dstOffset + at, piece, +1);
                batch->push_back({copy.dstOffset + at, mapped + copy.srcOffset + at, piece});
                batch_bytes += piece;
                if (batch_bytes > BatchBytes) {
                    submit(std::move(batch));
                    // The submit moved the pointer away, leaving batch null, so the next piece
                    // needs a new vector.
                    batch = std::make_shared<std::vector<HostCopy>>();
                    batch_bytes = 0;
                }
            }
        }
        if (!batch->empty()) {
            submit(std::move(batch));
        }
    } else if (synchronous && (total < ParallelThreshold || copies.size() == 1)) {
        // No pending reads are noted here, as the guest bytes are read before the method returns.
        for (const vk::BufferCopy& copy : copies) {
            memory->CopySparseMemory(copy.dstOffset, mapped + copy.srcOffset, copy.size);
        }
    } else if (synchronous) {
        ZarnCopy::ParallelFor(copies.size(), [&](u64 i) {
            memory->CopySparseMemory(copies[i].dstOffset, mapped + copies[i].srcOffset,
                                     copies[i].size);
        });
    } else {
        for (const vk::BufferCopy& copy : copies) {
            SmallGuestCopy({&BufferCache::RunGuestCopy, this, copy.dstOffset,
                            mapped + copy.srcOffset, copy.size, nullptr});
        }
    }
    // Only now may the offsets change: the copies above needed the guest address and the offset
    // within the staging reference. Jobs hold their own addresses and are not affected. With an
    // arena at 0x10000000, a guest address of 0x10003000 becomes 0x3000.
    for (vk::BufferCopy& copy : copies) {
        copy.srcOffset += ref.offset;
        copy.dstOffset -= arena->CpuAddr();
    }
    return ref;
}

// Metadata is tried first, then the cache of recent misses, then the image search. The result
// tells whether GPU work was recorded that writes the arena; false leaves it as the guest upload
// made it.
bool BufferCache::SynchronizeMemoryFromImage(const Buffer* arena, u64 address, u32 size) {
    if (const std::optional<MetaDataInfo> meta = texture_cache.FindSurfaceMeta(address)) {
        if (meta->type == MetaDataInfo::Type::FMask) {
            LOG_WARNING(Render_Vulkan, "Unhandled metadata type {}", MetadataName(meta->type));
        } else {
            runtime.FillBuffer(arena, address - arena->CpuAddr(), size, MetadataValue(*meta));
            NoteArenaWrite(address, size);
            return true;
        }
    }
    // Read before the search, so that if the registry changes meanwhile, a miss is stored under
    // the old version and does not match later.
    const u64 version = texture_cache.RegistryVersion();
    // One of 256 slots: address 0x10000 with size 0x40 gives 0x400 ^ 0x2C40 = 0x2840, hence slot
    // 0x40. Colliding ranges replace each other, which costs only another search because address,
    // size and version are all compared.
    const u64 index = ((address >> 6) ^ (u64{size} * 0xB1)) & 0xFF;
    {
        // The lock covers the cache entry alone and is released before the image search.
        std::scoped_lock lock{miss_mutex};
        const MissEntry& entry = image_miss_cache[index];
        if (entry.address == address && entry.size == size && entry.generation == version &&
            !Disabled(ImageMissCache)) {
            return false;
        }
    }
    const ImageId id = texture_cache.FindImageFromRange(address, size, true);
    if (id == NullImageId) {
        std::scoped_lock lock{miss_mutex};
        image_miss_cache[index] = {address, size, version};
        return false;
    }
    Image& image = texture_cache.GetImage(id);
    texture_cache.TouchImage(image);
    // The mip offsets are applied from the start of the range, so the image must begin exactly
    // there.
    ASSERT_MSG(image.info.guest_address == address,
               "Texel buffer aliases image subresources {:x} : {:x}", address,
               image.info.guest_address);
    std::vector<vk::BufferImageCopy> copies;
    const ImageInfo& info = image.info;
    const u32 levels = std::clamp<u32>(info.resources.levels, 1, 16);
    for (u32 m = 0; m < levels; ++m) {
        const MipInfo& mip = info.mips_layout[m];
        // The first mip that would pass the arena's end stops the list, and later ones are dropped
        // too. In an arena of 0x100000 bytes with the image at 0xF0000, a mip ending at 0xC000
        // fits, but one ending at 0x11000 does not.
        if (arena->SizeBytes() < address + mip.offset + mip.size - arena->CpuAddr()) {
            break;
        }
        // Offsets are relative to the image, as TileImage receives its place in the arena
        // separately. Extents halve per level but stay at least 1: 256x64 at level 7 is 2x1.
        copies.push_back({mip.offset,
                          mip.pitch,
                          mip.height,
                          {image.aspect_mask, m, 0, info.resources.layers},
                          {0, 0, 0},
                          {std::max(1u, info.size.width >> m), std::max(1u, info.size.height >> m),
                           std::max(1u, info.size.depth >> m)}});
    }
    if (copies.empty()) {
        return false;
    }
    TileManager* tile_manager = texture_cache.GetTileManager();
    ASSERT_MSG(tile_manager != nullptr, "A texture cache with images has a tile manager");
    tile_manager->TileImage(image, copies, *arena, address - arena->CpuAddr());
    NoteArenaWrite(address, size);
    return true;
}

// The search comes first so that no arena is obtained for a range without an image.
bool BufferCache::SyncImageToBuffer(u64 address, u32 size) {
    if (texture_cache.FindImageFromRange(address, size, true) == NullImageId) {
        return false;
    }
    const auto [arena, offset] = ObtainBuffer(address, size, true, false);
    return SynchronizeMemoryFromImage(arena, address, size);
}

// Picks the source of an image upload: the arena when the GPU has modified part of the range,
// otherwise a staging copy of guest memory that may still be filling on return.
std::pair<Buffer*, u64> BufferCache::ObtainBufferForImage(u64 address, u32 size) {
    texture_cache.ResolveReadbacks(address, size, true, ReadbackSource::BufferForImage);
    const bool gpu = size > 0 && memory_tracker->IsRegionGpuModified(address, size);
    // The comparison with address comes before the subtraction, which would wrap for a lower watch
    // address. For 0x1000 + 0x100, 0x10FF matches and 0x1100 does not; zero turns the watch off.
    if (options.watch_address != 0 && options.watch_address >= address &&
        options.watch_address - address < size) {
        std::printf("fhmox: watch image upload %#llx size %#x from %s\n",
                    static_cast<unsigned long long>(address), size,
                    gpu ? "GPU buffer (region GPU-modified)" : "guest memory");
        std::fflush(stdout);
    }
    if (gpu) {
        return ObtainBuffer(address, size, false, false);
    }
    // With this alignment the returned offset can be bound as a storage buffer.
    const u64 alignment = instance.GetProperties().limits.minStorageBufferOffsetAlignment;
    const Vulkan::StagingBufferRef ref =
        staging.TryRequest(size, MemoryType::HostUncached, alignment);
    if (!ref.buffer) {
        // The zeroed stand-in holds less than the image: its upload is
        // refused.
        LOG_ERROR(Render, "No staging memory for the image upload of {:#x} + {:#x}", address, size);
        return {null_range_buffer.get(), 0};
    }
    if (Disabled(SynchronousCopies)) {
        memory->CopySparseMemory(address, ref.mapped_data, size);
    } else {
        // A size of 0x280000 makes three jobs, the last of 0x80000 bytes. Below 1 MiB the loop
        // runs once and takes the small route.
        for (u64 at = 0; at < size; at += ImageChunk) {
            const ZarnCopy::Item item{
                &BufferCache::RunGuestCopy,           this,   address + at, ref.mapped_data + at,
                std::min<u64>(ImageChunk, size - at), nullptr};
            if (size < ImageChunk) {
                SmallGuestCopy(item);
            } else {
                // SmallGuestCopy counts for itself; here the count must be raised by hand before
                // the job starts.
                NotePendingHostRead(item.guest_addr, item.byte_count, +1);
                ZarnCopy::Async([item] { item.routine(item); });
            }
        }
    }
    return {StagingView(ref), ref.offset};
}

Buffer* BufferCache::StagingView(const Vulkan::StagingBufferRef& ref) {
    std::scoped_lock lock{view_mutex};
    Buffer*& view = staging_views[ref.buffer];
    // The pool may free a block and make another at the same address.
    if (!view || view->Handle() != ref.buffer->Handle()) {
        u8* const mapped = ref.buffer->Mapped();
        // The map keeps raw pointers into view_store, so that container must not move its elements
        // as it grows. A replaced view stays in the store, and earlier callers may still hold it.
        view = &view_store.emplace_back(
            instance, 0, ref.buffer->Size(), ref.memory_type, ref.buffer->Handle(), 0,
            mapped ? std::span<u8>{mapped, static_cast<std::size_t>(ref.buffer->Size())}
                   : std::span<u8>{},
            "", false, true);
    }
    return view;
}

// Brings every arena over the backed guest space up to date. The ranges count as read and not as
// texel buffers, so only guest bytes are uploaded and the image path is skipped.
void BufferCache::SynchronizeDmaBuffers() {
    fault_check_pending.store(true, std::memory_order_release);
    const u32 bs = geometry.block_shift;
    const u32 slot_shift = geometry.ArenaBlockShift();
    for (const Backing& backing : space->Backings()) {
        for (u64 begin = backing.begin; begin < backing.end;) {
            // Cuts at arena boundaries, so each piece lies in one arena. With a slot shift of 4,
            // blocks 5 to 40 split into 5-16, 16-32 and 32-40. An arena's size in bytes must fit
            // the 32-bit size passed below.
            const u64 end = std::min(backing.end, ((begin >> slot_shift) + 1) << slot_shift);
            if (const Arena* arena = space->ArenaOfBlock(begin)) {
                SynchronizeMemory(arena->buffer, begin << bs, static_cast<u32>((end - begin) << bs),
                                  false, false);
            }
            begin = end;
        }
    }
}

} // namespace VideoCore
