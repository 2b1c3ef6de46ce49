// The image operations of the transfer runtime: transitions, uploads,
// downloads, clears, image-to-image copies, resolves and backings with
// another sample count.
#include <algorithm>
#include <atomic>

#include <fmt/format.h>
#include <vulkan/vulkan_format_traits.hpp>

#include "common/assert.h"
#include "common/log.h"
#include "video_core/vulkan/liverpool_to_vk.h"
#include "video_core/vulkan/gpu_profiler.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/platform.h"
#include "video_core/vulkan/record_pieces.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/texture_cache/blit_helper.h"
#include "video_core/texture_cache/image.h"

namespace Vulkan {

namespace {

using Stage = vk::PipelineStageFlagBits2;
using Access = vk::AccessFlagBits2;
using Layout = vk::ImageLayout;

// Each operation passes one of these stages to its barrier, and it must be the stage its command
// runs in. A barrier naming the copy stage would not hold back a clear or a resolve.
constexpr vk::PipelineStageFlags2 CopyStage = Stage::eCopy;
constexpr vk::PipelineStageFlags2 ClearStage = Stage::eClear;
constexpr vk::PipelineStageFlags2 ResolveStage = Stage::eResolve;
// Vulkan lets a copy between a buffer and an image name just one aspect. Masking with this leaves
// depth alone for a depth-stencil image and changes nothing for a colour image.
constexpr vk::ImageAspectFlags NoStencil = ~vk::ImageAspectFlags{vk::ImageAspectFlagBits::eStencil};

bool Is3D(const VideoCore::ImageInfo& info) {
    return VideoCore::ConvertImageType(info.type) == vk::ImageType::e3D;
}

vk::Format BackingFormat(const VideoCore::Image& image) {
    return image.backing->CreateInfo().format;
}

// For a copy that makes `dst` repeat `src`. `dst` gains GpuModified if `src` has it, but a
// GpuModified that `dst` already carries stays set even when `src` lacks it.
void MarkClean(const VideoCore::Image& src, VideoCore::Image& dst) {
    dst.flags.fetch_and(~u32{VideoCore::Dirty});
    dst.flags.fetch_or(src.flags.load() & VideoCore::GpuModified);
}

// For operations whose result counts as new GPU content whatever the source's flags say.
// GpuModified is set unconditionally here, where MarkClean takes it over from the source.
void MarkWritten(VideoCore::Image& image) {
    image.flags.fetch_and(~u32{VideoCore::Dirty});
    image.flags.fetch_or(VideoCore::GpuModified);
}

// Until the flush nothing touches an image with a barrier queued, so a later
// transition of the same subresources continues the queued one: the queue
// holds one barrier per subresource range however often it is transitioned.
void MergeQueuedBarriers(Common::SmallVector<vk::ImageMemoryBarrier2, 32>& image_barriers,
                         std::size_t first_new) {
    std::size_t kept = first_new;
    for (std::size_t i = first_new; i < image_barriers.size(); ++i) {
        const vk::ImageMemoryBarrier2& next = image_barriers[i];
        vk::ImageMemoryBarrier2* queued = nullptr;
        for (std::size_t j = 0; j < first_new; ++j) {
            vk::ImageMemoryBarrier2& candidate = image_barriers[j];
            // Just an exact match of the range is merged. A new barrier for one level does not
            // join a queued one for the whole image and stays as its own entry.
            if (candidate.image == next.image &&
                candidate.subresourceRange == next.subresourceRange) {
                queued = &candidate;
                break;
            }
        }
        if (queued == nullptr) {
            // `kept` never passes `i`, so this write cannot overwrite an entry that is still to be
            // read.
            image_barriers[kept++] = next;
            continue;
        }
        // The source stage, source access and old layout stay those of the queued barrier, as the
        // GPU has not run it yet. GENERAL to TRANSFER_SRC followed by TRANSFER_SRC to TRANSFER_DST
        // thus becomes GENERAL to TRANSFER_DST, and the destination masks cover both uses.
        queued->dstStageMask |= next.dstStageMask;
        queued->dstAccessMask |= next.dstAccessMask;
        queued->newLayout = next.newLayout;
    }
    while (image_barriers.size() > kept) {
        image_barriers.pop_back();
    }
}

} // namespace

// Works in texel blocks and counts the last row at its real width, since the copy does not touch
// the padding behind it. A 100x50 copy of a 4-byte format with a row length of 128 spans 4 * (100
// + 128 * 49) = 25488 bytes, not 4 * 128 * 50 = 25600.
u32 BufferImageCopySize(const vk::BufferImageCopy& copy, vk::Format format) {
    u32 block_size = 0;
    u32 block_width = 1;
    u32 block_height = 1;
    // An undefined format leaves the block size at 0, which makes the whole product 0. Callers
    // that allocate by this size must allow for that.
    if (format != vk::Format::eUndefined) {
        block_size = vk::blockSize(format);
        const auto extent = vk::blockExtent(format);
        block_width = extent[0];
        block_height = extent[1];
    }
    const u32 w = copy.imageExtent.width;
    const u32 h = copy.imageExtent.height;
    const u32 d = copy.imageExtent.depth;
    const u32 layers = copy.imageSubresource.layerCount;
    // Vulkan reads a zero row length or image height as tightly packed, so the copy's own extent
    // takes its place.
    const u32 row_length = copy.bufferRowLength != 0 ? copy.bufferRowLength : w;
    const u32 image_height = copy.bufferImageHeight != 0 ? copy.bufferImageHeight : h;
    // Rounded up, because a partly covered block is still stored whole: a height of 6 with 4-texel
    // blocks gives 2 rows.
    const u32 rows = (h + block_height - 1) / block_height;
    const u32 last_row = (w + block_width - 1) / block_width;
    // Each slice before the last adds a full image height of rows, the last one just the rows it
    // uses. With two layers the 100x50 example becomes 4 * (100 + 128 * (50 + 50 - 1)) = 51088
    // bytes. `layers * d` must be at least 1, or the unsigned subtraction wraps.
    return block_size *
           (last_row + (row_length / block_width) *
                           (rows + (image_height / block_height) * (layers * d - 1) - 1));
}

std::pair<u32, u32> SanitizeCopyLayers(const VideoCore::ImageInfo& src,
                                       const VideoCore::ImageInfo& dst, u32 depth) {
    const bool src_3d = Is3D(src);
    const bool dst_3d = Is3D(dst);
    u32 sl = src.resources.layers;
    u32 dl = dst.resources.layers;
    if (src_3d && sl != 1) {
        LOG_WARNING(Render_Vulkan, "Coercing copy 3D source layers {} to 1.", sl);
        sl = 1;
    }
    if (dst_3d && dl != 1) {
        LOG_WARNING(Render_Vulkan, "Coercing copy 3D destination layers {} to 1.", dl);
        dl = 1;
    }
    // Images of the same kind copy the layers they share: 1 and 6 layers give {1, 1}. Two 3D
    // images have both been brought to 1 above, so their slices must travel in the extent's depth
    // instead.
    if (src_3d == dst_3d) {
        if (sl != dl) {
            LOG_WARNING(Render_Vulkan,
                        "Coercing copy source layers {} and destination layers {} to minimum.", sl,
                        dl);
            sl = dl = std::min(sl, dl);
        }
        return {sl, dl};
    }
    // In a mixed pair each array layer of the 2D side stands for one slice of the 3D side. The
    // slice count passed in therefore decides the result, and the 2D image's own layer count is
    // just compared with it for the log.
    if (!src_3d) {
        if (sl != depth) {
            LOG_WARNING(Render_Vulkan,
                        "Coercing copy 2D source layers {} to 3D destination depth {}", sl, depth);
        }
        return {depth, dl};
    }
    if (dl != depth) {
        LOG_WARNING(Render_Vulkan, "Coercing copy 2D destination layers {} to 3D source depth {}",
                    dl, depth);
    }
    return {sl, depth};
}

Common::SmallVector<vk::ImageCopy, 8> MakeImageCopyRegions(const VideoCore::ImageInfo& src,
                                                           const VideoCore::ImageInfo& dst,
                                                           vk::ImageAspectFlags src_aspect,
                                                           vk::ImageAspectFlags dst_aspect) {
    const bool src_3d = Is3D(src);
    const bool dst_3d = Is3D(dst);
    const u32 w0 = src.size.width;
    const u32 h0 = src.size.height;
    // The depth comes from the 3D side of a mixed pair. Between two 2D images it has no effect on
    // the region.
    const u32 d0 = dst_3d ? dst.size.depth : src.size.depth;
    const u32 levels = std::min(src.resources.levels, dst.resources.levels);
    Common::SmallVector<vk::ImageCopy, 8> regions;
    for (u32 i = 0; i < levels; ++i) {
        // Sizes halve per level and stop at 1: a 256x4 image is 32x1 at level 3, where 4 >> 3
        // alone would give 0.
        const u32 w = std::max(1u, w0 >> i);
        const u32 h = std::max(1u, h0 >> i);
        const u32 d = std::max(1u, d0 >> i);
        const auto [sl, dl] = SanitizeCopyLayers(src, dst, d);
        // Vulkan wants a layer count of 1 on a 3D side and, in a mixed copy, an extent depth equal
        // to the layer count of the 2D side. For a 2D source and a 3D destination of depth 8,
        // level 0 gets 8 source layers and depth 8, level 1 gets 4 and 4.
        u32 src_count = 1;
        u32 dst_count = 1;
        u32 depth = 1;
        if (!src_3d && !dst_3d) {
            src_count = dst_count = std::min(sl, dl);
        } else if (src_3d && dst_3d) {
            depth = d;
        } else if (src_3d) {
            dst_count = dl;
            depth = dl;
        } else {
            src_count = sl;
            depth = sl;
        }
        regions.push_back(vk::ImageCopy{vk::ImageSubresourceLayers{src_aspect, i, 0, src_count},
                                        {},
                                        vk::ImageSubresourceLayers{dst_aspect, i, 0, dst_count},
                                        {},
                                        vk::Extent3D{w, h, depth}});
    }
    return regions;
}

// ---- transfer marks ----

u64 Runtime::TransferMark::LabelId(const char* kind, vk::Format format, u32 width, u32 height) {
    const u64 text = reinterpret_cast<std::uintptr_t>(kind);
    return ((text << 20) | 0x7A5F) ^ (static_cast<u64>(format) << 40) ^
           (static_cast<u64>(width) << 16) ^ static_cast<u64>(height);
}

Runtime::TransferMark::TransferMark(const Runtime& runtime, const char* kind,
                                    const VideoCore::Image& image) {
    GpuProfiler* const active = GpuProfiler::instance_ptr;
    // Leaving here keeps `profiler` null, and that is what tells the destructor to write nothing.
    if (active == nullptr || active->scheduler != &runtime.scheduler) {
        return;
    }
    profiler = active;
    // Read before this mark writes its own timestamp, so that the destructor can return to the
    // label that was in force.
    previous_id = active->current_label_id;
    const vk::Format format = image.info.pixel_format;
    const u32 width = image.info.size.width;
    const u32 height = image.info.size.height;
    const u64 id = LabelId(kind, format, width, height);
    // The name is handed over as a callable, which leaves it to the profiler when to pay for the
    // formatting.
    active->NameLabel(
        id, [&] { return fmt::format("{} {} {}x{}", kind, vk::to_string(format), width, height); });
    active->WriteTimestamp(id);
}

// Writing the earlier label again ends this mark's span and resumes the interrupted one. The mark
// must therefore live until the transfer has been recorded. An earlier id of 0 means there was no
// label to go back to.
Runtime::TransferMark::~TransferMark() {
    if (profiler != nullptr && previous_id != 0) {
        profiler->WriteTimestamp(previous_id);
    }
}

// ---- transitions ----

bool Runtime::PrepareImage(VideoCore::Image* image, vk::ImageLayout layout,
                           vk::PipelineStageFlags2 stage, vk::AccessFlags2 access,
                           const VideoCore::SubresourceRange* range) {
    // Runs before the lock is taken: the helper it joins queues transitions under the same mutex,
    // and waiting for it with the mutex held could deadlock.
    if (pre_barrier_hook != nullptr) {
        pre_barrier_hook(pre_barrier_arg);
    }
    if (scene_targets != nullptr) {
        // Must come before GetBarriers, as it may record commands on the image and flush, and the
        // transition has to start from the state this leaves behind. It also stays outside the
        // lock, because a flush runs the hook again.
        scene_targets->NativeAccess(image, access);
    }
    {
        // The image's own layout state changes with the batch.
        std::scoped_lock lock{barrier_mutex};
        // GetBarriers appends to the shared batch, so a changed size is the sign that the image
        // needed a transition. The entries from `before` on are the ones to merge.
        const auto before = image_barriers.size();
        image->GetBarriers(image_barriers, layout, access, stage,
                           range != nullptr ? std::optional{*range} : std::nullopt);
        if (image_barriers.size() == before) {
            return false;
        }
        // The result is true even if every new barrier was folded into an older one and the size
        // is back at `before`: the batch has changed and must still be flushed before the image is
        // used.
        MergeQueuedBarriers(image_barriers, before);
        // Relaxed order is enough, as the number guards no other data. The barriers themselves are
        // read and changed under the mutex.
        queued_image_barriers.store(image_barriers.size(), std::memory_order_relaxed);
    }
    ZarnStats::fh3_transits.fetch_add(1, std::memory_order_relaxed);
    // Both sides must reach the limit: 1920x1080 counts, 3840x1000 does not. The counters go up
    // once per call that queued something, not once per barrier.
    if (image->info.size.width >= 1920 && image->info.size.height >= 1080) {
        ZarnStats::fh3_transits_big.fetch_add(1, std::memory_order_relaxed);
    }
    return true;
}

// Unlike the image operations below, this neither ends rendering nor flushes. The caller has to
// flush before recording a command that relies on the new layout.
bool Runtime::Transit(VideoCore::Image* image, vk::ImageLayout layout,
                      vk::PipelineStageFlags2 stage, vk::AccessFlags2 access,
                      const VideoCore::SubresourceRange* range) {
    return PrepareImage(image, layout, stage, access, range);
}

bool Runtime::PrepareCopy(VideoCore::Image* src, VideoCore::Image* dst,
                          vk::PipelineStageFlags2 stage) {
    // Vulkan allows neither copies nor resolves inside a render pass, so an open one is closed
    // before anything is prepared.
    scheduler.EndRendering();
    // Both results are stored before they are combined. Putting the calls straight into the `||`
    // would skip the destination whenever the source had queued something.
    const bool src_queued =
        PrepareImage(src, Layout::eTransferSrcOptimal, stage, Access::eTransferRead);
    const bool dst_queued =
        PrepareImage(dst, Layout::eTransferDstOptimal, stage, Access::eTransferWrite);
    return src_queued || dst_queued;
}

// ---- uploads, downloads and clears ----

void Runtime::UploadImage(VideoCore::Image* image, const VideoCore::Buffer* buffer,
                          std::span<const vk::BufferImageCopy> copies) {
    // The backing is settled first, because the format and handle used below belong to the current
    // one. `false` switches without drawing the old texels over, as the data comes from the
    // buffer.
    SetBackingSamples(image, image->info.num_samples, false);
    scheduler.EndRendering();
    const TransferMark mark{*this, "image upload", *image};
    bool flush =
        PrepareImage(image, Layout::eTransferDstOptimal, CopyStage, Access::eTransferWrite);
    // The buffer bytes follow the format the image was really created with.
    const vk::Format format = BackingFormat(*image);
    for (const vk::BufferImageCopy& copy : copies) {
        // The buffer is a source here, so the question is asked as a read. A flush is needed if a
        // range conflicts with the batch, even when the image itself was already in the right
        // layout.
        flush |=
            IsBufferAccessed(buffer, copy.bufferOffset, BufferImageCopySize(copy, format), false);
    }
    if (flush) {
        FlushBarriers();
    }
    // The pieces are recorded one after another with no barrier between them. The lambda takes
    // handles and the kept array by value, since the caller's span may be gone by the time the
    // command is replayed.
    ForEachRecordPiece(copies, [&](std::span<const vk::BufferImageCopy> piece) {
        const vk::BufferImageCopy* regions = KeepForRecording(piece);
        const u32 count = static_cast<u32>(piece.size());
        scheduler.Record([src = RuntimeBufferHandle(*buffer), dst = image->GetImage(), count,
                          regions](vk::CommandBuffer cmdbuf) {
            cmdbuf.copyBufferToImage(src, dst, Layout::eTransferDstOptimal, count, regions);
        });
    });
    // Noted after the flush, not before: the notes describe accesses since the last barrier, so an
    // earlier note would be dropped by this operation's own flush and a later write to these bytes
    // would not see the read.
    for (const vk::BufferImageCopy& copy : copies) {
        AccessBuffer(buffer, copy.bufferOffset, BufferImageCopySize(copy, format), CopyStage,
                     Access::eTransferRead);
    }
    // Just Dirty goes. GpuModified stays as it was, because the texels came from a buffer and not
    // from rendering.
    image->flags.fetch_and(~u32{VideoCore::Dirty});
}

void Runtime::DownloadImage(VideoCore::Image* image, const VideoCore::Buffer* buffer,
                            std::span<const vk::BufferImageCopy> copies) {
    // Here the old backing's texels are the data wanted, so a switch of sample count has to draw
    // them into the new backing first.
    SetBackingSamples(image, image->info.num_samples, true);
    scheduler.EndRendering();
    const TransferMark mark{*this, "image download", *image};
    bool flush = PrepareImage(image, Layout::eTransferSrcOptimal, CopyStage, Access::eTransferRead);
    const vk::Format format = BackingFormat(*image);
    for (const vk::BufferImageCopy& copy : copies) {
        // Asked as a write, since the copy overwrites these bytes. They are noted as written
        // further down, so that a later reader gets a barrier.
        flush |=
            IsBufferAccessed(buffer, copy.bufferOffset, BufferImageCopySize(copy, format), true);
    }
    if (flush) {
        FlushBarriers();
    }
    ForEachRecordPiece(copies, [&](std::span<const vk::BufferImageCopy> piece) {
        const vk::BufferImageCopy* regions = KeepForRecording(piece);
        const u32 count = static_cast<u32>(piece.size());
        scheduler.Record([src = image->GetImage(), dst = RuntimeBufferHandle(*buffer), count,
                          regions](vk::CommandBuffer cmdbuf) {
            cmdbuf.copyImageToBuffer(src, Layout::eTransferSrcOptimal, dst, count, regions);
        });
    });
    for (const vk::BufferImageCopy& copy : copies) {
        AccessBuffer(buffer, copy.bufferOffset, BufferImageCopySize(copy, format), CopyStage,
                     Access::eTransferWrite);
    }
}

void Runtime::ClearImage(VideoCore::Image* image, const VideoCore::SubresourceRange& range,
                         const vk::ClearValue& value) {
    // A surface the device could not create has nothing to clear.
    if (!image->GetImage()) {
        return;
    }
    scheduler.EndRendering();
    // Just the range to be cleared is transitioned. Other levels and layers keep the layout they
    // are in.
    if (PrepareImage(image, Layout::eTransferDstOptimal, ClearStage, Access::eTransferWrite,
                     &range)) {
        FlushBarriers();
    }
    const vk::ImageSubresourceRange vk_range{vk::ImageAspectFlagBits::eColor, range.base.level,
                                             range.extent.levels, range.base.layer,
                                             range.extent.layers};
    scheduler.Record(
        [handle = image->GetImage(), color = value.color, vk_range](vk::CommandBuffer cmdbuf) {
            cmdbuf.clearColorImage(handle, Layout::eTransferDstOptimal, color, vk_range);
        });
    MarkWritten(*image);
}

// ---- image-to-image copies ----

void Runtime::CopyImage(VideoCore::Image* src, VideoCore::Image* dst) {
    if (src->info.pixel_format != dst->info.pixel_format) {
        LOG_DEBUG(Render_Vulkan,
                  "Copy between different formats: src={}, dst={}. Result may be undefined.",
                  vk::to_string(src->info.pixel_format), vk::to_string(dst->info.pixel_format));
    }
    // The destination is about to be overwritten and may switch backings without its texels, while
    // the source must carry its own along. Both switches come before the handles are read, or the
    // copy could name a backing no longer in use.
    SetBackingSamples(dst, dst->info.num_samples, false);
    SetBackingSamples(src, src->info.num_samples, true);
    auto regions = MakeImageCopyRegions(src->info, dst->info, src->aspect_mask & NoStencil,
                                        dst->aspect_mask & NoStencil);
    if (PrepareCopy(src, dst, CopyStage)) {
        FlushBarriers();
    }
    // The region list moves into the command itself, which then owns it until replay. This does
    // the job KeepForRecording does for the uploads.
    scheduler.Record([src_image = src->GetImage(), dst_image = dst->GetImage(),
                      regions = std::move(regions)](vk::CommandBuffer cmdbuf) {
        cmdbuf.copyImage(src_image, Layout::eTransferSrcOptimal, dst_image,
                         Layout::eTransferDstOptimal, static_cast<u32>(regions.size()),
                         regions.data());
    });
    MarkClean(*src, *dst);
}

void Runtime::CopyImageWithBuffer(VideoCore::Image* src, VideoCore::Image* dst,
                                  const StagingBuffer& buffer, u64 offset) {
    // The regions below name level 0 alone, so a further shared level would be left out without
    // notice.
    ASSERT(std::min(src->info.resources.levels, dst->info.resources.levels) == 1);
    SetBackingSamples(dst, dst->info.num_samples, false);
    SetBackingSamples(src, src->info.num_samples, true);
    const u32 layers = std::min(src->info.resources.layers, dst->info.resources.layers);
    // Zero row length and image height pack the texels tightly. Both regions share offset and
    // extent, so the second copy reads the bytes in the order in which the first wrote them, and
    // just the aspect differs.
    const vk::BufferImageCopy src_region{
        offset, 0,
        0,      vk::ImageSubresourceLayers{src->aspect_mask & NoStencil, 0, 0, layers},
        {},     vk::Extent3D{src->info.size.width, src->info.size.height, src->info.size.depth}};
    vk::BufferImageCopy dst_region = src_region;
    dst_region.imageSubresource.aspectMask = dst->aspect_mask & NoStencil;
    const u32 size = BufferImageCopySize(src_region, BackingFormat(*src));
    // The scratch buffer is tracked by its address like any other buffer.
    const auto* key = reinterpret_cast<const VideoCore::Buffer*>(&buffer);
    bool flush = PrepareCopy(src, dst, CopyStage);
    flush |= IsBufferAccessed(key, offset, size, false);
    if (flush) {
        FlushBarriers();
    }
    scheduler.Record([src_image = src->GetImage(), dst_image = dst->GetImage(),
                      handle = buffer.Handle(), src_region, dst_region](vk::CommandBuffer cmdbuf) {
        cmdbuf.copyImageToBuffer(src_image, Layout::eTransferSrcOptimal, handle, src_region);
        // Both copies sit in one command, out of reach of the runtime's own batch, so the barrier
        // between them is recorded by hand. Without it the second copy could read the scratch
        // bytes before the first has written them. The image layouts were settled before.
        const vk::MemoryBarrier2 between{CopyStage, Access::eTransferWrite, CopyStage,
                                         Access::eTransferRead};
        cmdbuf.pipelineBarrier2(
            vk::DependencyInfo{vk::DependencyFlagBits::eByRegion, between, {}, {}});
        cmdbuf.copyBufferToImage(handle, dst_image, Layout::eTransferDstOptimal, dst_region);
    });
    MarkClean(*src, *dst);
}

void Runtime::CopyMip(VideoCore::Image* src, VideoCore::Image* dst, u32 mip, u32 slice,
                      bool wider_source) {
    const VideoCore::ImageInfo& si = src->info;
    const VideoCore::ImageInfo& di = dst->info;
    // Shifting by 2 turns texels into 4x4 blocks, which lets a compressed image be matched with an
    // uncompressed one that holds a block per texel. For mip 2 of a 256 wide compressed
    // destination and a 16 wide uncompressed source, 256 >> (2 + 2) = 16 equals 16 >> 0.
    const u32 sb = si.props.is_block ? 2 : 0;
    const u32 db = di.props.is_block ? 2 : 0;
    ASSERT(std::max(1u, di.size.width >> (mip + db)) == si.size.width >> sb);
    ASSERT(std::max(1u, di.size.height >> (mip + db)) == si.size.height >> sb);
    const u32 dst_pitch = std::max(1u, u32{di.mips_layout[mip].pitch} >> db);
    const u32 src_pitch = si.pitch >> sb;
    // Pitches are compared in the same units as the sizes. A source pitch of 80 against 64 passes
    // just with `wider_source`, and a narrower source never does.
    ASSERT(dst_pitch == src_pitch || (wider_source && src_pitch >= dst_pitch));
    const auto [sl, dl] = SanitizeCopyLayers(si, di, si.size.depth);
    // The copy replaces one mip from one slice on, so the destination's remaining texels are worth
    // keeping too, unlike in CopyImage.
    SetBackingSamples(dst, di.num_samples, true);
    SetBackingSamples(src, si.num_samples, true);
    if (PrepareCopy(src, dst, CopyStage)) {
        FlushBarriers();
    }
    // Level 0 of the source lands in level `mip` of the destination. Vulkan counts the extent in
    // source texels: 16x16 texels of an uncompressed source fill 16x16 blocks, which is a 64x64
    // mip of a compressed destination.
    const vk::ImageCopy region{vk::ImageSubresourceLayers{src->aspect_mask, 0, 0, sl},
                               {},
                               vk::ImageSubresourceLayers{src->aspect_mask, mip, slice, dl},
                               {},
                               vk::Extent3D{si.size.width, si.size.height, si.size.depth}};
    scheduler.Record([src_image = src->GetImage(), dst_image = dst->GetImage(),
                      region](vk::CommandBuffer cmdbuf) {
        cmdbuf.copyImage(src_image, Layout::eTransferSrcOptimal, dst_image,
                         Layout::eTransferDstOptimal, region);
    });
    MarkClean(*src, *dst);
}

void Runtime::CopyColorAndDepth(VideoCore::Image* src, VideoCore::Image* dst) {
    const bool src_single = src->info.num_samples == 1;
    const bool dst_single = dst->info.num_samples == 1;
    // Two single-sampled images can be copied by transfer commands. A multisampled depth
    // destination is drawn instead, further down, because a copy cannot change the sample count.
    if (src_single && dst_single) {
        const bool one_depth = src->info.props.is_depth != dst->info.props.is_depth;
        // Different aspect masks lead through the buffer whatever the device supports, for example
        // depth with stencil against depth alone. Matching masks go straight to CopyImage.
        if ((!instance.SupportsMaintenance8() && one_depth) ||
            src->aspect_mask != dst->aspect_mask) {
            // Scratch of the copy's own size: a fixed large block per copy
            // would pile up dedicated buffers until the GPU passes the
            // submission, and a bigger copy would run past its end. Buffer
            // offsets of image copies must be multiples of the texel block
            // (and of 4 for depth); 16 covers every format.
            const vk::BufferImageCopy region{
                0,
                0,
                0,
                vk::ImageSubresourceLayers{
                    src->aspect_mask & NoStencil, 0, 0,
                    std::min(src->info.resources.layers, dst->info.resources.layers)},
                {},
                vk::Extent3D{src->info.size.width, src->info.size.height, src->info.size.depth}};
            const u64 size = BufferImageCopySize(region, BackingFormat(*src));
            // The size follows the guest's images: when device memory cannot
            // hold the scratch even once the GPU is idle, the copy is
            // skipped with a line and the target keeps what it holds.
            const u64 bytes = std::max<u64>(size, 4);
            StagingBufferRef scratch =
                staging_pool.TryRequest(bytes, VideoCore::MemoryType::DeviceLocal, 16);
            if (!scratch.buffer) {
                scheduler.Finish();
                scratch = staging_pool.TryRequest(bytes, VideoCore::MemoryType::DeviceLocal, 16);
            }
            if (!scratch.buffer) {
                static std::atomic<u32> reported{0};
                // fetch_add returns the value before the increment, so the first 16 failures are
                // logged and later ones are silent. The counter is static and thus shared by every
                // runtime.
                if (reported.fetch_add(1, std::memory_order_relaxed) < 16) {
                    LOG_ERROR(Render_Vulkan,
                              "Copy between colour and depth images skipped: device memory "
                              "holds no {:#x} bytes of scratch for it",
                              bytes);
                }
                // Returning before CopyImageWithBuffer leaves the destination's flags alone, so it
                // is not marked as holding the source's contents.
                return;
            }
            CopyImageWithBuffer(src, dst, *scratch.buffer, scratch.offset);
        } else {
            CopyImage(src, dst);
        }
        return;
    }
    if (src_single && dst->info.props.is_depth) {
        scheduler.EndRendering();
        // The source is sampled by a fragment shader and the destination is bound as a depth
        // attachment, hence layouts other than those of PrepareCopy. Depth may be written in the
        // early or the late tests, so the barrier has to cover both stages.
        const bool src_queued = PrepareImage(src, Layout::eShaderReadOnlyOptimal,
                                             Stage::eFragmentShader, Access::eShaderRead);
        const bool dst_queued = PrepareImage(dst, Layout::eDepthStencilAttachmentOptimal,
                                             Stage::eEarlyFragmentTests | Stage::eLateFragmentTests,
                                             Access::eDepthStencilAttachmentWrite);
        if (src_queued || dst_queued) {
            FlushBarriers();
        }
        blit_helper->ReinterpretColorAsMsDepth(
            dst->info.size.width, dst->info.size.height, dst->info.num_samples,
            src->info.pixel_format, dst->info.pixel_format, src->GetImage(), dst->GetImage());
        return;
    }
    LOG_WARNING(Render_Vulkan, "Unimplemented depth overlap copy");
}

void Runtime::CopyAliasImage(VideoCore::Image* src, VideoCore::Image* dst, vk::Extent3D extent) {
    SetBackingSamples(src, src->info.num_samples, true);
    SetBackingSamples(dst, dst->info.num_samples, true);
    // PrepareCopy would end rendering as well, but the mark writes its first timestamp before that
    // and should lie outside the render pass.
    scheduler.EndRendering();
    const TransferMark mark{*this, "image alias copy", *dst};
    if (PrepareCopy(src, dst, CopyStage)) {
        FlushBarriers();
    }
    // Copies the layers both images have, at level 0. The extent is the caller's, and neither
    // image's flags change here.
    const u32 layers = std::min(src->info.resources.layers, dst->info.resources.layers);
    const vk::ImageSubresourceLayers subresource{vk::ImageAspectFlagBits::eColor, 0, 0, layers};
    const vk::ImageCopy region{subresource, {}, subresource, {}, extent};
    scheduler.Record([src_image = src->GetImage(), dst_image = dst->GetImage(),
                      region](vk::CommandBuffer cmdbuf) {
        cmdbuf.copyImage(src_image, Layout::eTransferSrcOptimal, dst_image,
                         Layout::eTransferDstOptimal, region);
    });
}

void Runtime::ResolveImage(VideoCore::Image* src, VideoCore::Image* dst,
                           const VideoCore::SubresourceRange& src_range,
                           const VideoCore::SubresourceRange& dst_range) {
    // The resolve overwrites the destination, so its old texels are not drawn over. The source
    // keeps its current backing, whose samples are the input.
    SetBackingSamples(dst, 1, false);
    // The Vulkan image decides: a backing asked for with more samples than
    // its format supports may hold a single-sampled image, which cannot be
    // resolved.
    const bool single = src->backing->VkSamples() == vk::SampleCountFlagBits::e1;
    // The stage has to follow the command chosen below: a barrier for the resolve stage would not
    // make the plain copy wait.
    if (PrepareCopy(src, dst, single ? CopyStage : ResolveStage)) {
        FlushBarriers();
    }
    const auto [sl, dl] = SanitizeCopyLayers(src->info, dst->info, 1);
    const vk::ImageSubresourceLayers src_layers{vk::ImageAspectFlagBits::eColor, 0,
                                                src_range.base.layer, sl};
    const vk::ImageSubresourceLayers dst_layers{vk::ImageAspectFlagBits::eColor, 0,
                                                dst_range.base.layer, dl};
    const vk::Extent3D extent{src->info.size.width, src->info.size.height, 1};
    if (single) {
        const vk::ImageCopy region{src_layers, {}, dst_layers, {}, extent};
        scheduler.Record([src_image = src->GetImage(), dst_image = dst->GetImage(),
                          region](vk::CommandBuffer cmdbuf) {
            cmdbuf.copyImage(src_image, Layout::eTransferSrcOptimal, dst_image,
                             Layout::eTransferDstOptimal, region);
        });
    } else {
        const vk::ImageResolve region{src_layers, {}, dst_layers, {}, extent};
        scheduler.Record([src_image = src->GetImage(), dst_image = dst->GetImage(),
                          region](vk::CommandBuffer cmdbuf) {
            cmdbuf.resolveImage(src_image, Layout::eTransferSrcOptimal, dst_image,
                                Layout::eTransferDstOptimal, region);
        });
    }
    MarkWritten(*dst);
}

void Runtime::CopyDepthStencil(VideoCore::Image* src, VideoCore::Image* dst,
                               const VideoCore::SubresourceRange& range) {
    // No SetBackingSamples here, as switching sample counts is for colour images and asserts on
    // depth.
    if (PrepareCopy(src, dst, CopyStage)) {
        FlushBarriers();
    }
    // Just the aspects both images have are copied: depth with stencil into depth alone copies
    // depth. Stencil is not masked out as it is in CopyImage.
    const vk::ImageSubresourceLayers layers{src->aspect_mask & dst->aspect_mask, 0,
                                            range.base.layer, range.extent.layers};
    const vk::ImageCopy region{
        layers, {}, layers, {}, vk::Extent3D{dst->info.size.width, dst->info.size.height, 1}};
    scheduler.Record([src_image = src->GetImage(), dst_image = dst->GetImage(),
                      region](vk::CommandBuffer cmdbuf) {
        cmdbuf.copyImage(src_image, Layout::eTransferSrcOptimal, dst_image,
                         Layout::eTransferDstOptimal, region);
    });
    MarkWritten(*dst);
}

// ---- backings ----

void Runtime::SetBackingSamples(VideoCore::Image* image, u32 num_samples, bool copy) {
    // The join comes before `image->backing` is read, and so also in the common case where nothing
    // has to change.
    if (pre_barrier_hook != nullptr) {
        pre_barrier_hook(pre_barrier_arg);
    }
    VideoCore::Image::BackingImage* const old = image->backing;
    if (old == nullptr || old->num_samples == num_samples) {
        return;
    }
    ASSERT_MSG(!image->info.props.is_depth, "Swapping samples is only valid for color images");
    const VideoCore::ImageInfo& info = image->info;
    VideoCore::Image::BackingImage* chosen = nullptr;
    // A backing made for an earlier switch is used again, so going back and forth between two
    // counts creates each image once. `old` is still used after the list may have grown below, so
    // the list must keep its elements at their addresses.
    for (VideoCore::Image::BackingImage& candidate : image->backing_images) {
        if (candidate.num_samples == num_samples) {
            chosen = &candidate;
            break;
        }
    }
    if (chosen == nullptr) {
        // Everything but the sample count is taken over from the old backing, so format, size and
        // usage stay equal and the two can stand in for each other.
        vk::ImageCreateInfo image_ci = old->CreateInfo();
        image_ci.samples = LiverpoolToVK::NumSamples(num_samples, image->supported_samples);
        VideoCore::UniqueImage fresh{instance.GetDevice(), instance.GetAllocator()};
        // The guest's sizes may not fit twice: the image keeps the backing it
        // has.
        if (const vk::Result result = fresh.TryCreate(image_ci); result != vk::Result::eSuccess) {
            // The function returns nothing, so a caller cannot tell that the old count stayed.
            // Code that depends on the real count has to ask the backing, as ResolveImage does.
            LOG_ERROR(Render_Vulkan, "No {}-sample backing for the surface at {:#x}: {}",
                      num_samples, info.guest_address, ResultName(result));
            return;
        }
        chosen = &image->backing_images.emplace_back(std::move(fresh));
        // Stores the count asked for, not the one the device granted. If 8 were asked for and 4
        // granted, storing 4 would make the next request for 8 miss this backing and create
        // another.
        chosen->num_samples = num_samples;
        SetObjectName(instance.GetDevice(), chosen->image.Handle(),
                      "Image {}x{}x{} {} {} {:#x}:{:#x} L:{} M:{} S:{} (backing)", info.size.width,
                      info.size.height, info.size.depth, AmdGpu::NameOf(info.tile_mode),
                      vk::to_string(info.pixel_format), info.guest_address, info.guest_size,
                      info.resources.layers, info.resources.levels, num_samples);
    }
    if (copy) {
        scheduler.EndRendering();
        ASSERT(info.resources.levels == 1 && info.resources.layers == 1);
        // `image->backing` is still the old one, so this readies the old texels for sampling. The
        // result can be ignored because a flush follows in any case.
        PrepareImage(image, Layout::eShaderReadOnlyOptimal, Stage::eFragmentShader,
                     Access::eShaderRead);
        // The chosen backing's old contents are discarded.
        std::unique_lock lock{barrier_mutex};
        // The chosen backing is not the current one yet, so PrepareImage would not reach it and
        // its barrier is queued by hand. It may have been used in any way before, hence the wait
        // for all commands and all memory accesses.
        image_barriers.push_back(vk::ImageMemoryBarrier2{
            Stage::eAllCommands, Access::eMemoryRead | Access::eMemoryWrite,
            Stage::eColorAttachmentOutput,
            Access::eColorAttachmentRead | Access::eColorAttachmentWrite, Layout::eUndefined,
            Layout::eColorAttachmentOptimal, VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED,
            chosen->image.Handle(),
            vk::ImageSubresourceRange{image->aspect_mask, 0, 1, 0, info.resources.layers}});
        queued_image_barriers.store(image_barriers.size(), std::memory_order_relaxed);
        // FlushBarriers runs the pre-barrier hook, which must not be called with this mutex held.
        lock.unlock();
        FlushBarriers();
        // The draw needs the counts the Vulkan images really have.
        blit_helper->CopyBetweenMsImages(
            info.size.width, info.size.height, static_cast<u32>(chosen->VkSamples()),
            BackingFormat(*image), old->VkSamples() != vk::SampleCountFlagBits::e1,
            old->image.Handle(), chosen->image.Handle());
        // The barrier was written by hand, so the state has to be set by hand too. It must equal
        // the layout and access left by the draw, or the next transition would start from a wrong
        // layout. States kept per subresource from earlier use no longer hold and are dropped.
        chosen->last_state =
            VideoCore::Image::State{Stage::eColorAttachmentOutput,
                                    Access::eColorAttachmentRead | Access::eColorAttachmentWrite,
                                    Layout::eColorAttachmentOptimal};
        chosen->subresource_states.clear();
    }
    // Switched last: the steps above need the old backing as the current one, and a failed
    // creation returns without getting here.
    image->backing = chosen;
}

} // namespace Vulkan
