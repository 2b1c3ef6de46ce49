// The roles an image is bound in (texture, storage, colour and depth
// target), the metadata surfaces they record, stencil links, samplers and
// render targets whose draws were skipped.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "common/xxhash.h"

#include "amdgpu/resource.h"
#include "video_core/texture_cache/guest_texture_cache.h"
#include "video_core/texture_cache/sampler.h"

namespace VideoCore {

namespace {

// Guards skipped_targets, which holds the guest addresses of targets whose draws were skipped.
std::mutex skipped_mutex;
std::unordered_set<u64> skipped_targets;
// Lets CheckSkippedTarget return without the lock until a first address is noted. It is never set
// back, even when the set becomes empty again.
std::atomic<bool> any_skipped_targets{false};

// Both R8 formats count as stencil too, as they have the same one byte per pixel as S8.
bool IsStencilFormat(vk::Format format) {
    return format == vk::Format::eR8Unorm || format == vk::Format::eR8Uint ||
           format == vk::Format::eS8Uint;
}

// Folds one more value into a running key. The result depends on the order of the calls, so
// changing that order changes the keys. From h 0 and value 1 it gives 0x9e3779ba.
u64 MixKey(u64 h, u64 value) {
    return h ^ ((h << 12) + (h >> 4) + 0x9e3779b9ull + value);
}

} // namespace

void NoteSkippedTarget(u64 address) {
    std::scoped_lock lock{skipped_mutex};
    if (skipped_targets.insert(address).second) {
        any_skipped_targets = true;
    }
}

// Reports a target that is sampled although nothing was drawn into it. The first bind after the
// note settles the matter: the address is erased whether or not a line was printed, so a binding
// that writes silently ends the watch.
void CheckSkippedTarget(const Image& image, bool written) {
    if (!any_skipped_targets.load()) {
        return;
    }
    std::scoped_lock lock{skipped_mutex};
    const auto it = skipped_targets.find(image.info.guest_address);
    if (it == skipped_targets.end()) {
        return;
    }
    if (!written && (image.flags.load() & GpuModified) == 0) {
        std::printf("fhmox: image %#llx %ux%u fmt %d sampled but never written (its draw was "
                    "skipped while shaders compiled)\n",
                    static_cast<unsigned long long>(image.info.guest_address),
                    image.info.size.width, image.info.size.height,
                    static_cast<int>(image.info.pixel_format));
        std::fflush(stdout);
    }
    skipped_targets.erase(it);
}

// Adds or renews the metadata entry at an address. When type and owner are unchanged, just the
// image id and sample count are renewed and the other stored fields, the mask among them, keep
// their values. A different type or owner replaces the whole entry.
void GuestTextureCache::RegisterMeta(u64 address, const MetaDataInfo& meta) {
    std::scoped_lock lock{meta_mutex};
    const auto it = surface_metas.find(address);
    if (it == surface_metas.end()) {
        surface_metas.emplace(address, meta);
    } else if (it->second.type == meta.type && it->second.image_uid == meta.image_uid) {
        it->second.image = meta.image;
        it->second.num_samples = meta.num_samples;
    } else {
        it->second = meta;
    }
}

void GuestTextureCache::UnregisterMeta(u64 address, u64 image_uid) {
    std::scoped_lock lock{meta_mutex};
    const auto it = surface_metas.find(address);
    // Another image may have registered the same address since, so an entry is removed by its
    // owner alone.
    if (it != surface_metas.end() && it->second.image_uid == image_uid) {
        surface_metas.erase(it);
    }
}

// Moves an image's metadata from current to address, where current refers to the field in the
// image's own info. Going from 0x5000 to 0x9000 drops the entry at 0x5000, stores 0x9000 in the
// image and registers it. Address 0 means no surface, so the old entry is dropped and none is
// added. An unchanged address is still registered again to renew its entry.
void GuestTextureCache::UpdateMeta(ImageId image_id, u64& current, u64 address,
                                   MetaDataInfo::Type type) {
    Image& image = slot_images[Common::SlotId{image_id}];
    if (address != current) {
        UnregisterMeta(current, image.uid);
        current = address;
    }
    if (address != 0) {
        const u32 mask = type == MetaDataInfo::Type::HTile ? image.info.htile_clear_mask : ~0u;
        RegisterMeta(address,
                     MetaDataInfo{type, image_id, image.uid, image.info.num_samples, mask});
    }
}

// Puts a GPU-written image into at most one of two sets per call; DeleteImage removes it from
// both. With readback_linear on, a tiled image 8 texels wide joins readback_images, while a tiled
// one 1920 wide is left to the TinyReadback test. Textures also need a nonzero address for the
// first set.
void GuestTextureCache::RegisterReadback(ImageId image_id, bool texture) {
    const Image& image = slot_images[Common::SlotId{image_id}];
    std::scoped_lock lock{readback_set_mutex};
    if (options.readback_linear && (!image.info.props.is_tiled || image.info.size.width <= 8) &&
        (!texture || image.info.guest_address != 0)) {
        readback_images.insert(image_id);
    } else if (TinyReadback(image.info)) {
        tiny_readback_images.insert(image_id);
    }
}

// Binds an image as a sampled or storage texture and returns its view. The memo lets a repeated
// bind skip the view search. It does not record view_info, so a memo must be reused with the same
// view description only.
ImageView& GuestTextureCache::FindTexture(ImageId image_id, const ImageDesc& desc, ViewMemo* memo,
                                          bool update) {
    Image& image = slot_images[Common::SlotId{image_id}];
    const bool storage = desc.type == BindingType::Storage;
    CheckSkippedTarget(image, storage);
    if (storage) {
        // Set before UpdateImage, so a refresh caused by this very bind already compares the
        // levels by hash.
        image.flags.fetch_or(GpuModified);
        RegisterReadback(image_id, true);
    }
    if (update) {
        UpdateImage(image_id);
    }
    if (storage) {
        // Follows UpdateImage, which synchronizes the alias group first; the write is announced
        // once this image is current.
        PublishAliasWrite(image_id);
    }
    std::scoped_lock lock{mutex};
    // Each test covers one way for the memo to go stale: the uid a reused slot, the backing a
    // switched one, and the occupancy an erased view. Bit 33 of disabled_optimizations forces the
    // full search.
    if (memo != nullptr && (options.disabled_optimizations & (1ull << 33)) == 0 &&
        memo->image == image_id && memo->image_uid == image.uid && memo->backing == image.backing &&
        memo->view != Common::SlotId{} && slot_image_views.IsOccupied(memo->view)) {
        return slot_image_views[memo->view];
    }
    ImageView& view = image.FindView(desc.view_info, true);
    if (memo != nullptr) {
        memo->image = image_id;
        memo->image_uid = image.uid;
        memo->backing = image.backing;
        // FindView returns a reference, so its slot id is found by comparing addresses. If no id
        // matches, the memo keeps an empty view and the next call searches again.
        memo->view = {};
        if (image.backing != nullptr) {
            for (const Common::SlotId id : image.backing->view_ids) {
                if (&slot_image_views[id] == &view) {
                    memo->view = id;
                }
            }
        }
    }
    return view;
}

// Prepares an image as a colour target. The write flag and readback registration come before the
// update, and the alias write after it. The metadata addresses are taken from the description of
// this bind, since they can differ from those the image was created with.
ImageView& GuestTextureCache::FindRenderTarget(ImageId image_id, const ImageDesc& desc) {
    Image& image = slot_images[Common::SlotId{image_id}];
    WatchLog(options.watch_address, "render target", image);
    CheckSkippedTarget(image, true);
    image.flags.fetch_or(GpuModified);
    RegisterReadback(image_id, false);
    image.usage |= 0x4;
    UpdateImage(image_id);
    PublishAliasWrite(image_id);
    std::scoped_lock lock{mutex};
    UpdateMeta(image_id, image.info.cmask_addr, desc.info.cmask_addr, MetaDataInfo::Type::CMask);
    UpdateMeta(image_id, image.info.fmask_addr, desc.info.fmask_addr, MetaDataInfo::Type::FMask);
    return image.FindView(desc.view_info, false);
}

// Prepares an image as a depth target, records its HTile address and links the stencil image that
// goes with it.
ImageView& GuestTextureCache::FindDepthTarget(ImageId image_id, const ImageDesc& desc) {
    Image& image = slot_images[Common::SlotId{image_id}];
    image.flags.fetch_or(GpuModified);
    image.usage |= 0x8;
    UpdateImage(image_id);
    std::scoped_lock lock{mutex};
    UpdateMeta(image_id, image.info.htile_addr, desc.info.htile_addr, MetaDataInfo::Type::HTile);
    AssociateStencil(image_id, desc.info);
    return image.FindView(desc.view_info, false);
}

// Finds or creates the image at the stencil address and points it at the depth image, so that
// GetAssociatedDepth can lead from stencil to depth. FindDepthTarget already holds the mutex here,
// so it must allow the same thread to lock it again.
void GuestTextureCache::AssociateStencil(ImageId depth_id, const ImageInfo& depth_info) {
    if (depth_info.stencil_addr == 0) {
        return;
    }
    std::scoped_lock lock{mutex};
    Common::SlotId stencil{};
    for (const Common::SlotId id : Overlapping(depth_info.stencil_addr, depth_info.stencil_size)) {
        const ImageInfo& info = slot_images[id].info;
        // The address must match exactly; an overlap is not enough. An image without a format is
        // accepted as well, and the last match wins.
        if (info.guest_address == depth_info.stencil_addr &&
            (info.pixel_format == vk::Format::eUndefined || IsStencilFormat(info.pixel_format))) {
            stencil = id;
        }
    }
    if (!stencil) {
        // The new image has one level and one layer, and takes its extent from the depth image.
        ImageInfo info{};
        info.htile_clear_mask = ~0u;
        info.resources = {1, 1};
        info.size.width = depth_info.size.width;
        info.size.height = depth_info.size.height;
        info.size.depth = depth_info.size.depth;
        info.guest_address = depth_info.stencil_addr;
        info.guest_size = depth_info.stencil_size;
        stencil = Common::SlotId{CreateImage(info)};
    }
    // Looked up after CreateImage, which may add to slot_images.
    Image& image = slot_images[stencil];
    TouchImage(image);
    image.associated_depth = Common::SlotId{depth_id};
    // The uid is stored next to the slot id so that a later image in the same slot is not taken
    // for this depth image.
    image.associated_depth_uid = slot_images[Common::SlotId{depth_id}].uid;
}

// Returns the linked depth image while it is still the one that was linked. The index is checked
// against the capacity before the slot is looked at. A stale link is cleared, so later calls end
// at the first test, whereas a refusal because of the view format keeps the link.
std::optional<ImageId> GuestTextureCache::GetAssociatedDepth(Image& stencil,
                                                             vk::Format view_format) {
    if (!stencil.associated_depth) {
        return std::nullopt;
    }
    if (options.stencil_depth_only && !IsStencilFormat(view_format)) {
        return std::nullopt;
    }
    const Common::SlotId id = stencil.associated_depth;
    if (id.index < slot_images.Capacity() && slot_images.IsOccupied(id) &&
        slot_images[id].uid == stencil.associated_depth_uid &&
        (slot_images[id].flags.load() & Registered) != 0) {
        return id.index;
    }
    stencil.associated_depth = {};
    stencil.associated_depth_uid = 0;
    return std::nullopt;
}

// Returns a cached sampler or creates one. A hit compares nothing but the key, so each input that
// shapes the sampler has to be mixed into it.
vk::Sampler GuestTextureCache::GetSampler(const AmdGpu::Sampler& sampler,
                                          const AmdGpu::BorderColorBuffer& border_color,
                                          bool compare, float bias) {
    u64 h = XXH3_64bits(sampler.raw.data(), sizeof(sampler.raw));
    h = MixKey(h, compare ? 1 : 0);
    u32 bias_bits = 0;
    // The bias enters by its bit pattern, so 0.0 and -0.0 yield two keys.
    std::memcpy(&bias_bits, &bias, sizeof(bias_bits));
    h = MixKey(h, bias_bits);
    // A table border colour is read through the buffer: two buffers are two
    // samplers.
    if (sampler.BorderColorType() == 3) {
        h = MixKey(h, border_color.base);
    }
    std::scoped_lock lock{sampler_mutex};
    const auto it = samplers.find(h);
    if (it != samplers.end()) {
        sampler_lru_cache.Touch(it->second.lru_id, gc_tick);
        return it->second.sampler->Handle();
    }
    CachedSampler entry;
    entry.sampler = std::make_unique<Sampler>(instance, sampler, border_color, compare, bias);
    entry.lru_id = sampler_lru_cache.Insert(h, gc_tick);
    // Read before the move below, which leaves entry.sampler null.
    const vk::Sampler handle = entry.sampler->Handle();
    samplers.emplace(h, std::move(entry));
    return handle;
}

} // namespace VideoCore
