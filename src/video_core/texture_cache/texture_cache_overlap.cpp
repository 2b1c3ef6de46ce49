// Overlap resolution: what a lookup without an exact match does with each
// cached image over the request's pages.
#include <algorithm>
#include <cstdlib>

#include "common/log.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/texture_cache/guest_texture_cache.h"
#include "video_core/texture_cache/host_compatibility.h"
#include "video_core/texture_cache/texture_cache_trace.h"

namespace VideoCore {

namespace {

// Block-compressed formats store 4x4 texels per block, so a shift by 2 turns texels into blocks. A
// pitch of 256 texels becomes 64, which can be compared with the 64-texel pitch of an uncompressed
// image over the same bytes.
u32 BlockShift(const ImageInfo& info) {
    return info.props.is_block ? 2 : 0;
}

// Levels are compared first and layers only when the levels are equal: 3 levels with 1 layer count
// as more than 2 levels with 6 layers.
bool MoreResources(const SubresourceExtent& a, const SubresourceExtent& b) {
    return a.levels > b.levels || (a.levels == b.levels && a.layers > b.layers);
}

} // namespace

// An image last used at tick 100 is recent up to tick 132 and no longer at 133. ResolveOverlap
// asks this before it frees an image that merely shares memory with the request.
bool GuestTextureCache::RecentlyUsed(const Image& image) const {
    return scheduler.CurrentTick() - image.last_use_tick.load(std::memory_order_relaxed) < 33;
}

// Texel extents must agree for the copy; block-compressed mips are matched
// in blocks, so a guest can describe a mip whose texels do not.
bool GuestTextureCache::CopyMipChecked(Image& src, Image& dst, s32 mip, s32 slice) {
    // A mip halves each side per level but never goes below one texel: at mip 7 a 256x64 image is
    // 2x1. Without the lower bound the 64 would shift to 0 and the narrow last mips could not
    // match.
    const u32 w = std::max(dst.info.size.width >> mip, 1u);
    const u32 h = std::max(dst.info.size.height >> mip, 1u);
    if (w != src.info.size.width || h != src.info.size.height || !src.GetImage() ||
        !dst.GetImage() || mip >= dst.info.resources.levels || slice >= dst.info.resources.layers) {
        // Nothing has been recorded at this point. The callers react by marking the destination
        // CpuDirty.
        return false;
    }
    runtime.CopyMip(&src, &dst, static_cast<u32>(mip), static_cast<u32>(slice), options.mip_fix);
    return true;
}

// Replaces a cached image with one made from the request and carries its contents over. The
// candidate is freed before the return, so callers must go on with the returned id only.
ImageId GuestTextureCache::ExpandImage(const ImageInfo& request, ImageId candidate_id,
                                       std::source_location where) {
    const ImageId new_id = CreateImage(request);
    Image& candidate = slot_images[Common::SlotId{candidate_id}];
    Image& grown = slot_images[Common::SlotId{new_id}];
    const bool fresh = options.expand_fresh;
    const bool gpu = (candidate.flags.load() & GpuModified) != 0;
    // Taken before the refreshes, so that the trace can tell from a changed counter whether they
    // uploaded anything.
    const u64 uploaded = ZarnStats::image_upload_bytes.load();
    // The candidate is about to be the source of a copy, so it is brought up to date first.
    if (fresh && gpu) {
        RefreshImage(candidate);
    }
    RefreshImage(grown);
    // With expand_fresh, a candidate the GPU never wrote has nothing that guest memory lacks, so
    // refreshing the new image is enough. GPU-written contents exist only in the candidate and
    // must be copied, after the refresh so that they end up on top.
    const bool copied = !fresh || gpu;
    if (copied && candidate.GetImage() && grown.GetImage()) {
        runtime.CopyImage(&candidate, &grown);
    }
    TraceExpand(options, where.line(), candidate, grown.info,
                ZarnStats::image_upload_bytes.load() != uploaded, copied);
    if ((candidate.binding & 0x3) != 0) {
        candidate.binding |= 0x4;
    }
    // Comes after the copy, which still reads the candidate.
    FreeImage(candidate_id, where);
    TrackImage(new_id);
    return new_id;
}

// Handles overlaps where the request or the cached image is depth. It returns the candidate if the
// binding can use it as it is, a replacement that takes over its contents if not, and NullImageId
// when neither side is depth, so that ResolveOverlap continues with its colour rules.
ImageId GuestTextureCache::ResolveDepthOverlap(const ImageInfo& request, BindingType binding,
                                               ImageId candidate_id) {
    Image& candidate = slot_images[Common::SlotId{candidate_id}];
    const ImageInfo& info = candidate.info;
    if (!request.props.is_depth && !info.props.is_depth) {
        return NullImageId;
    }
    // A candidate with too few levels or layers can't be reused under any binding.
    const bool larger = MoreResources(request.resources, info.resources);
    bool reuse = false;
    switch (binding) {
    case BindingType::Texture:
        // A colour request may sample a depth image, but a depth request can't be served by a
        // colour image.
        reuse = !larger && !(request.props.is_depth && !info.props.is_depth);
        break;
    case BindingType::Storage:
    case BindingType::RenderTarget:
        reuse = !info.props.is_depth && !larger;
        break;
    case BindingType::DepthTarget:
        // A depth target is written in its own format, so stencil presence and bit count have to
        // agree as well.
        reuse = info.props.is_depth && !larger &&
                request.props.has_stencil == info.props.has_stencil &&
                request.num_bits == info.num_bits;
        break;
    default:
        reuse = !larger;
        break;
    }
    if (reuse) {
        return candidate_id;
    }

    const bool fresh = options.expand_fresh;
    ImageInfo recreated = request;
    // With expand_fresh both counts are raised separately; otherwise the larger pair is taken
    // whole. For a request of 1 level and 6 layers over an image of 4 levels and 1 layer, the
    // first way gives 4 and 6, the second 4 and 1.
    if (fresh) {
        recreated.resources.levels = std::max(request.resources.levels, info.resources.levels);
        recreated.resources.layers = std::max(request.resources.layers, info.resources.layers);
    } else {
        recreated.resources =
            MoreResources(info.resources, request.resources) ? info.resources : request.resources;
    }
    // The counts may differ from the request's now, so this has to run before CreateImage uses the
    // info.
    recreated.UpdateSize();
    const ImageId new_id = CreateImage(recreated);
    Image& image = slot_images[Common::SlotId{new_id}];
    image.usage = candidate.usage;
    const bool gpu = (candidate.flags.load() & GpuModified) != 0;
    const u64 uploaded = ZarnStats::image_upload_bytes.load();
    if (fresh && gpu) {
        RefreshImage(candidate);
    }
    // The copy below can't fill levels or layers that the candidate lacks, so a larger image is
    // refreshed first. Multisampled images are left out of this refresh.
    if (image.info.num_samples == 1 &&
        ((fresh && !gpu) || info.resources.layers < image.info.resources.layers ||
         info.resources.levels < image.info.resources.levels)) {
        RefreshImage(image);
    }
    image.flags.fetch_and(~u32{Dirty});
    image.info.htile_clear_mask = 0;

    bool found = false;
    u32 mask = 0;
    if (info.htile_addr != 0) {
        std::scoped_lock lock{meta_mutex};
        const auto it = surface_metas.find(info.htile_addr);
        // The address alone isn't enough: the entry may belong to another image by now, so its uid
        // must be the candidate's. The mask is copied out while the lock is held.
        if (it != surface_metas.end() && it->second.type == MetaDataInfo::Type::HTile &&
            it->second.image_uid == candidate.uid) {
            found = true;
            mask = it->second.clear_mask;
        }
    }
    const bool keep = found && options.depth_keep_clear;
    if (keep) {
        image.info.htile_addr = info.htile_addr;
        image.info.htile_clear_mask = mask;
    }
    const bool copied = !fresh || gpu;
    if (copied && candidate.GetImage() && image.GetImage()) {
        runtime.CopyColorAndDepth(&candidate, &image);
    }
    TraceRecreate(options, candidate, image.info, ZarnStats::image_upload_bytes.load() != uploaded,
                  copied, found, mask, keep);
    // info refers into the candidate, which FreeImage is about to drop, so the address is saved
    // first.
    const u64 htile = info.htile_addr;
    FreeImage(candidate_id);
    if (keep) {
        // Registered after the free, under the new id and uid. The uid check above can then find
        // the entry again if this image is itself replaced later.
        RegisterMeta(htile, MetaDataInfo{MetaDataInfo::Type::HTile, new_id, image.uid,
                                         image.info.num_samples, mask});
    }
    return new_id;
}

// Decides what one cached image means for the request, by whether it starts at, below or above the
// request's address. The result names the image to continue with and the request's place in it;
// returning merged leaves the caller's image as it was. The candidate may have been freed on
// return.
GuestTextureCache::Overlap GuestTextureCache::ResolveOverlap(const ImageInfo& request,
                                                             BindingType binding,
                                                             ImageId candidate_id,
                                                             ImageId merged_id) {
    Image& candidate = slot_images[Common::SlotId{candidate_id}];
    const ImageInfo& info = candidate.info;
    const Overlap merged{merged_id, -1, -1};

    if (info.guest_address == request.guest_address) {
        // Pitch and height are compared in blocks, so a compressed image and an uncompressed one
        // over the same blocks can agree.
        const u32 rs = BlockShift(request);
        const u32 is = BlockShift(info);
        const u32 request_height = request.size.height;
        const u32 info_height = info.size.height;
        // Another tiling of the same bytes is another image.
        if (request.tile_mode != info.tile_mode || (request.pitch >> rs) != (info.pitch >> is) ||
            (request_height >> rs) != (info_height >> is) ||
            request.num_samples * request.num_bits != info.num_samples * info.num_bits) {
            // An image used lately stays cached beside the request's own image, so that two
            // tilings used in turn don't destroy each other at every lookup.
            if (!RecentlyUsed(candidate)) {
                FreeImage(candidate_id);
            }
            return merged;
        }
        if (const ImageId depth = ResolveDepthOverlap(request, binding, candidate_id);
            depth != NullImageId) {
            return {depth, -1, -1};
        }
        if (request.props.is_block && !info.props.is_block) {
            return {ExpandImage(request, candidate_id), -1, -1};
        }
        if (request.guest_size == info.guest_size && (request.type == AmdGpu::ImageType::Color3D ||
                                                      info.type == AmdGpu::ImageType::Color3D)) {
            return {ExpandImage(request, candidate_id), -1, -1};
        }
        // True when two single-level, single-layer images agree in extent, pitch and tiling and
        // differ in is_pow2. Such a pair can share an image even if the request has the larger
        // guest size.
        const bool pow2_only =
            request.props.is_pow2 != info.props.is_pow2 && request.tile_mode == info.tile_mode &&
            request.size.width == info.size.width && request.size.height == info.size.height &&
            request.size.depth == info.size.depth && request.pitch == info.pitch &&
            request.resources.levels == 1 && info.resources.levels == 1 &&
            request.resources.layers == 1 && info.resources.layers == 1;
        if (info.guest_size >= request.guest_size || request.pixel_format != info.pixel_format ||
            pow2_only) {
            // An image merged by an earlier step is preferred to this candidate. If its format
            // can't be viewed as the requested one, no image is returned and the caller keeps what
            // it had.
            const ImageId p = merged_id != NullImageId ? merged_id : candidate_id;
            if (IsVulkanFormatCompatible(slot_images[Common::SlotId{p}].info.pixel_format,
                                         request.pixel_format)) {
                return {p, -1, -1};
            }
            return {NullImageId, -1, -1};
        }
        // Reached with a cached image that is smaller in guest bytes and has the same format, so
        // more levels or layers explain the difference and the image is grown.
        if (request.type == info.type && MoreResources(request.resources, info.resources)) {
            return {ExpandImage(request, candidate_id), -1, -1};
        }
        if (request.tile_mode == info.tile_mode) {
            LOG_ERROR(Render_Vulkan,
                      "Unresolvable image overlap with equal memory address: cached {:#x} size "
                      "{:#x} {}x{} levels {} layers {}, requested size {:#x} {}x{} levels {} "
                      "layers {}",
                      info.guest_address, info.guest_size, info.size.width, info.size.height,
                      info.resources.levels, info.resources.layers, request.guest_size,
                      request.size.width, request.size.height, request.resources.levels,
                      request.resources.layers);
            return merged;
        }
        if (!RecentlyUsed(candidate)) {
            FreeImage(candidate_id);
        }
        return merged;
    }

    if (info.guest_address < request.guest_address) {
        // The candidate starts below the request, so the request may be one of its mips. If so,
        // the candidate itself is returned with the position, and nothing is copied.
        const s32 mip = request.MipOf(info, options.mip_fix);
        if (mip >= 0) {
            const s32 slice = request.SliceOf(info, mip, options.mip_fix);
            if (slice >= 0) {
                return {candidate_id, mip, slice};
            }
        }
        TraceMipInside(options, request, info, false);
        if (!RecentlyUsed(candidate)) {
            FreeImage(candidate_id);
        }
        return {NullImageId, -1, -1};
    }

    // The roles are swapped here: the candidate starts above the request's address, so it may be a
    // mip of the image being looked up.
    const s32 mip = info.MipOf(request, options.mip_fix);
    if (mip < 0) {
        TraceMipInside(options, info, request, true);
        return merged;
    }
    const s32 slice = info.SliceOf(request, mip, options.mip_fix);
    if (slice < 0) {
        return merged;
    }
    if ((candidate.binding & 0x2) != 0) {
        TraceMipFixDropped(options, candidate, mip);
        candidate.binding |= 0x4;
        if (merged_id != NullImageId) {
            Image& into = slot_images[Common::SlotId{merged_id}];
            TouchImage(into);
            into.binding |= 0x2;
        }
        FreeImage(candidate_id);
        return merged;
    }
    // There is no image yet to copy the mip into, so the candidate stays cached as it is.
    if (merged_id == NullImageId) {
        return {NullImageId, -1, -1};
    }
    Image& into = slot_images[Common::SlotId{merged_id}];
    // The mip is saved into the merged image before the candidate is freed. If the extents don't
    // allow the copy, the merged image is marked CpuDirty.
    if (!CopyMipChecked(candidate, into, mip, slice)) {
        into.flags.fetch_or(CpuDirty);
    }
    FreeImage(candidate_id);
    return merged;
}

} // namespace VideoCore
