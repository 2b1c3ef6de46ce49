// Image lookup: the find memo, the candidates of the page table, the exact
// match, the mip-fix parent, and creation.
#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "common/assert.h"
#include "common/log.h"
#include "video_core/vulkan/instance.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/texture_cache/guest_texture_cache.h"
#include "video_core/texture_cache/host_compatibility.h"
#include "video_core/texture_cache/texture_cache_trace.h"

namespace VideoCore {

namespace {

// The 64-bit finalizer of MurmurHash3. Each xor-shift and each odd multiply can be undone, so two
// different keys stay different in all 64 bits, and the high bits are mixed into the low ones that
// the modulo in MemoSlot depends on.
u64 Fmix64(u64 k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ull;
    k ^= k >> 33;
    return k;
}

// Memo entries are read by hits that hold no lock.
template <typename T> T LoadRelaxed(const T& field) {
    // The cast only satisfies std::atomic_ref, which is built here over a non-const object. The
    // entry is loaded and not written, so const callers keep their promise.
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

template <typename T> void StoreRelaxed(T& field, T value) {
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

// Turns a position inside a found image into the level and layer of the caller's view. A value of
// -1 means no position, and 0 is skipped as well, so the caller's own level or layer then stays as
// it was. A null view_base comes from the const FindImage, whose caller gets no position.
void SetViewBase(SubresourceBase* view_base, s32 view_mip, s32 view_slice) {
    if (view_base == nullptr) {
        return;
    }
    if (view_mip > 0) {
        view_base->level = static_cast<u16>(view_mip);
    }
    if (view_slice > 0) {
        view_base->layer = static_cast<u16>(view_slice);
    }
}

} // namespace

// Builds the request half of an entry; LookupMiss adds the registry version, the image and the
// view position. A field added here must also go into SameMemoKey and StoreMemo, or two requests
// that differ only in that field would share one result.
GuestTextureCache::MemoEntry GuestTextureCache::MemoKey(const ImageDesc& desc, bool exact_format) {
    const ImageInfo& info = desc.info;
    MemoEntry key;
    key.guest_address = info.guest_address;
    key.guest_size = info.guest_size;
    key.width = info.size.width;
    key.height = info.size.height;
    key.depth = info.size.depth;
    key.pixel_format = static_cast<u32>(info.pixel_format);
    key.type = static_cast<u64>(info.type);
    key.exact_format = exact_format;
    key.binding = static_cast<u32>(desc.type);
    key.levels = info.resources.levels;
    key.layers = info.resources.layers;
    key.tile_mode = static_cast<u32>(info.tile_mode);
    key.pitch = info.pitch;
    key.num_samples = info.num_samples;
    return key;
}

// Picks the single slot a request can live in. Depth, levels, layers, tile mode, pitch, samples
// and image type are left out of the hash, so requests that differ only there land in the same
// slot and replace each other; SameMemoKey tells them apart.
inline u32 GuestTextureCache::MemoSlot(const ImageDesc& desc, bool exact_format) {
    const ImageInfo& info = desc.info;
    // The fields are shifted apart so that they overlap little before mixing. The cast to u32
    // keeps just the low 15 bits of the size, at bits 17 to 31: a size of 0x4000 sets bit 31,
    // while 0x8000 is shifted to bit 32 and adds nothing.
    const u64 k = info.guest_address ^ info.size.height ^ (u64{info.size.width} << 24) ^
                  u64 { static_cast<u32>(u64{info.guest_size} << 17) } ^
                  (static_cast<u64>(info.pixel_format) << 40) ^
                  (static_cast<u64>(desc.type) << 58) ^ (u64{exact_format} << 63);
    return static_cast<u32>(Fmix64(k) % MemoEntries);
}

inline bool GuestTextureCache::SameMemoKey(const MemoEntry& memo, const ImageDesc& desc,
                                           bool exact_format) {
    // Each xor is zero only for equal fields, so the or of them all is zero only when the whole
    // key agrees. Without the lock the fields may come from two different writes, so the answer
    // counts only after the caller has checked the sequence number again.
    const ImageInfo& info = desc.info;
    // One combined test: a hit compares every field anyway.
    return ((LoadRelaxed(memo.guest_address) ^ info.guest_address) |
            (LoadRelaxed(memo.guest_size) ^ info.guest_size) |
            (LoadRelaxed(memo.width) ^ info.size.width) |
            (LoadRelaxed(memo.height) ^ info.size.height) |
            (LoadRelaxed(memo.depth) ^ info.size.depth) |
            (LoadRelaxed(memo.pixel_format) ^ static_cast<u32>(info.pixel_format)) |
            (LoadRelaxed(memo.type) ^ static_cast<u64>(info.type)) |
            u64{LoadRelaxed(memo.exact_format) != exact_format} |
            (LoadRelaxed(memo.binding) ^ static_cast<u32>(desc.type)) |
            (LoadRelaxed(memo.levels) ^ info.resources.levels) |
            (LoadRelaxed(memo.layers) ^ info.resources.layers) |
            (LoadRelaxed(memo.tile_mode) ^ static_cast<u32>(info.tile_mode)) |
            (LoadRelaxed(memo.pitch) ^ info.pitch) |
            (LoadRelaxed(memo.num_samples) ^ info.num_samples)) == 0;
}

// The writer half of a sequence lock; the reader half is at the top of Lookup. The number goes
// from even to odd before the fields change and to the next even value afterwards, for example 6,
// 7, 8. A reader that started at 6 and then sees 7 or 8 throws its copy away.
void GuestTextureCache::StoreMemo(MemoEntry& memo, const MemoEntry& value) {
    // Only lock holders write, so the sequence number read here is current.
    const u32 seq = memo.seq;
    StoreRelaxed(memo.seq, seq + 1);
    // Orders the odd number before the field stores. Without it a reader could pick up a new
    // field, still see the old even number at its second check, and accept a mixed entry.
    std::atomic_thread_fence(std::memory_order_release);
    StoreRelaxed(memo.guest_address, value.guest_address);
    StoreRelaxed(memo.guest_size, value.guest_size);
    StoreRelaxed(memo.width, value.width);
    StoreRelaxed(memo.height, value.height);
    StoreRelaxed(memo.depth, value.depth);
    StoreRelaxed(memo.pixel_format, value.pixel_format);
    StoreRelaxed(memo.type, value.type);
    StoreRelaxed(memo.exact_format, value.exact_format);
    StoreRelaxed(memo.binding, value.binding);
    StoreRelaxed(memo.levels, value.levels);
    StoreRelaxed(memo.layers, value.layers);
    StoreRelaxed(memo.tile_mode, value.tile_mode);
    StoreRelaxed(memo.pitch, value.pitch);
    StoreRelaxed(memo.num_samples, value.num_samples);
    StoreRelaxed(memo.registry_version, value.registry_version);
    StoreRelaxed(memo.image, value.image);
    StoreRelaxed(memo.view_mip, value.view_mip);
    StoreRelaxed(memo.view_slice, value.view_slice);
    // The release order publishes the fields together with the even number: a reader whose acquire
    // load sees this value also sees every store above it.
    std::atomic_ref<u32>(memo.seq).store(seq + 2, std::memory_order_release);
}

// Decides whether a cached image can serve the request without any overlap work. Levels and layers
// are not compared, so a match may still hold too few of them; the fit check in LookupMiss handles
// that.
bool GuestTextureCache::ExactMatch(const Image& image, const ImageDesc& desc,
                                   bool exact_format) const {
    const ImageInfo& have = image.info;
    const ImageInfo& want = desc.info;
    if (have.guest_address != want.guest_address || have.guest_size != want.guest_size ||
        have.size.width != want.size.width || have.size.height != want.size.height ||
        have.size.depth != want.size.depth) {
        return false;
    }
    // Two tilings or sample counts of one extent are different images.
    if (have.tile_mode != want.tile_mode || have.pitch != want.pitch ||
        have.num_samples != want.num_samples) {
        return false;
    }
    // Formats that differ but are compatible pass here, since a view can reinterpret them. A
    // caller that asks for exact_format has them refused by the last test.
    if (!IsVulkanFormatCompatible(have.pixel_format, want.pixel_format)) {
        return false;
    }
    // For a single texel the image type makes no difference to the contents, so a 1x1x1 request
    // accepts a cached image of another type.
    const bool one_texel = want.size.width == 1 && want.size.height == 1 && want.size.depth == 1;
    if (!one_texel && have.type != want.type) {
        return false;
    }
    return !exact_format || have.pixel_format == want.pixel_format;
}

// Makes and registers an image for the given info and returns its slot index. If memory ran out
// and ReclaimMemory reports false, the first placeholder is kept without a second attempt.
ImageId GuestTextureCache::CreateImage(const ImageInfo& info) {
    Common::SlotId id = slot_images.Insert(instance, &runtime, &slot_image_views, info);
    if (slot_images[id].out_of_memory && ReclaimMemory(info.guest_size)) {
        // Once, after the least recently used images went; a second refusal
        // leaves the placeholder.
        slot_images.Erase(id);
        id = slot_images.Insert(instance, &runtime, &slot_image_views, info);
    }
    slot_images[id].clamp_views = options.view_clamp;
    RegisterImage(id.index);
    return id.index;
}

// For callers with a const description: the image returned may be a larger one that holds the
// request at some level and layer, and this overload does not report where.
ImageId GuestTextureCache::FindImage(const ImageDesc& desc, bool exact_format) {
    return Lookup(desc, exact_format, nullptr);
}

// Also writes the level and layer at which the request sits inside the returned image into the
// view range of desc.
ImageId GuestTextureCache::FindImage(ImageDesc& desc, bool exact_format) {
    return Lookup(desc, exact_format, &desc.view_info.range.base);
}

// Tries the cheapest answer first: the memo without the lock, then the memo under the lock, then
// the full search in LookupMiss. Each stage falls through to the next when it can't prove its
// result.
ImageId GuestTextureCache::Lookup(const ImageDesc& desc, bool exact_format,
                                  SubresourceBase* view_base) {
    // The address is tested before the size, so the subtraction can't wrap, as adding address and
    // size could. At AddressSpace - 0x1000 a size of 0x1000 is accepted and 0x2000 is refused.
    const ImageInfo& info = desc.info;
    // The page table covers 2^40 bytes; a T# reaches 2^46.
    if (info.guest_address == 0 || info.guest_address >= AddressSpace ||
        info.guest_size > AddressSpace - info.guest_address) {
        static std::atomic<bool> logged{false};
        // The exchange lets one thread through, so the warning appears once per run however many
        // such requests come.
        if (!logged.exchange(true)) {
            LOG_WARNING(Render_Vulkan, "Image at {:#x} size {:#x} is outside guest memory",
                        info.guest_address, info.guest_size);
        }
        return null_image;
    }

    const u32 slot = MemoSlot(desc, exact_format);
    MemoEntry& memo = find_memo[slot];
    // Setting bit 7 of disabled_optimizations stops both memo reads below. LookupMiss goes on
    // writing entries, but they are then not used.
    const bool memo_on = (options.disabled_optimizations & (1ull << 7)) == 0;
    if (memo_on) {
        // Without the lock, only what the locked hit below would return and
        // leave as it is: an entry read whole between two equal even
        // sequence numbers, written at the registry version now, whose image
        // the collector and the scheduler have already seen at their ticks.
        // The mutex is most of a locked hit.
        const u32 seq = std::atomic_ref<u32>(memo.seq).load(std::memory_order_acquire);
        const Common::SlotId image = LoadRelaxed(memo.image);
        const u64 version = LoadRelaxed(memo.registry_version);
        const s32 view_mip = LoadRelaxed(memo.view_mip);
        const s32 view_slice = LoadRelaxed(memo.view_slice);
        // An odd number means a writer is in the middle of the entry, and an empty image means the
        // slot was not filled yet. Both go to the locked path.
        const bool same = (seq & 1) == 0 && image && SameMemoKey(memo, desc, exact_format);
        // Keeps the field loads above from moving past the second read of the sequence number,
        // which must come last to prove that no writer came in between.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (same && LoadRelaxed(memo.seq) == seq &&
            version == registry_version.load(std::memory_order_acquire)) {
            // The slot is indexed only after the version check: an entry from an older version may
            // name a slot that has since been freed. The locked path below has IsOccupied for the
            // same purpose.
            const Image& cached = slot_images[image];
            // The locked hit would store last_use_tick and call TouchImage. If either tick is
            // behind, that work is still due, so the first hit in a new scheduler tick takes the
            // lock and repeats within the tick can return here.
            if (cached.tick_accessed_last.load(std::memory_order_acquire) == gc_tick &&
                cached.last_use_tick.load(std::memory_order_relaxed) == scheduler.CurrentTick()) {
                SetViewBase(view_base, view_mip, view_slice);
                // A locked add would cost the hit more than the rest of it.
                memo_hits.store(memo_hits.load(std::memory_order_relaxed) + 1,
                                std::memory_order_relaxed);
                return image.index;
            }
        }
    }

    // Held until the return, so it covers LookupMiss as well. That call relies on it for the image
    // slots, the page table and the single writer of StoreMemo.
    std::scoped_lock lock{mutex};
    // The key is compared in place: a copy of it built on the stack first
    // cost a hit more than the compare itself.
    if (memo_on && memo.image && SameMemoKey(memo, desc, exact_format) &&
        slot_images.IsOccupied(memo.image)) {
        Image& cached = slot_images[memo.image];
        // A moved version leaves usable only an entry without a view
        // position whose image kept its registration and shape.
        const bool usable =
            memo.registry_version == registry_version.load() ||
            (memo.view_mip < 0 && memo.view_slice < 0 && (cached.flags.load() & Registered) != 0 &&
             cached.info.guest_address == info.guest_address &&
             cached.info.guest_size == info.guest_size &&
             cached.info.size.width == info.size.width &&
             cached.info.size.height == info.size.height &&
             cached.info.size.depth == info.size.depth &&
             cached.info.pixel_format == info.pixel_format);
        // An entry accepted by its shape keeps its old version, so later hits on it come through
        // the lock again. An entry that is refused isn't cleared, because LookupMiss overwrites
        // it.
        if (usable) {
            cached.last_use_tick.store(scheduler.CurrentTick(), std::memory_order_relaxed);
            TouchImage(cached);
            SetViewBase(view_base, memo.view_mip, memo.view_slice);
            memo_hits.fetch_add(1, std::memory_order_relaxed);
            return memo.image.index;
        }
    }
    return LookupMiss(desc, exact_format, view_base, memo);
}

// The full search, run with the mutex held by Lookup. An exact match comes first, then a parent
// that contains it as a mip, then the merging of overlapping images, and creation if nothing fits.
// The result is stored in the memo entry passed in.
ImageId GuestTextureCache::LookupMiss(const ImageDesc& desc, bool exact_format,
                                      SubresourceBase* view_base, MemoEntry& memo) {
    const ImageInfo& info = desc.info;
    const auto candidates = Overlapping(info.guest_address, info.guest_size);
    Common::SlotId found{};
    // The loop doesn't stop at the first match, so with several the last one in candidate order is
    // used.
    for (const Common::SlotId id : candidates) {
        if (ExactMatch(slot_images[id], desc, exact_format)) {
            found = id;
        }
    }
    // A value of -1 means the request starts at the base of the found image, not at some mip or
    // slice of it.
    s32 view_mip = -1;
    s32 view_slice = -1;
    // A single-level image may also exist as one mip of a larger cached image. Keeping both would
    // leave two copies of the same guest bytes, so the child is folded into the first parent that
    // contains it.
    if (found && info.resources.levels == 1 && options.mip_fix) {
        for (const Common::SlotId id : candidates) {
            Image& parent = slot_images[id];
            if (id == found || parent.info.resources.levels < 2 ||
                parent.info.guest_address > info.guest_address) {
                continue;
            }
            const s32 mip = info.MipOf(parent.info, options.mip_fix);
            // A slice is only looked for at a valid mip, and a failure of either one moves on to
            // the next candidate.
            const s32 slice = mip >= 0 ? info.SliceOf(parent.info, mip, options.mip_fix) : -1;
            if (mip < 0 || slice < 0) {
                continue;
            }
            Image& child = slot_images[found];
            TraceMipFixParent(
                options, parent,
                instance.GetSupportedFormat(parent.info.pixel_format, parent.format_features),
                child, mip, slice);
            // The child's contents must reach the parent before FreeImage drops the child. When
            // the copy is refused, the parent is marked CpuDirty instead, so that it isn't taken
            // as up to date.
            if (!CopyMipChecked(child, parent, mip, slice)) {
                parent.flags.fetch_or(CpuDirty);
            }
            if ((child.binding & 0x3) != 0) {
                child.binding |= 0x4;
            }
            FreeImage(found.index);
            // The parent takes the child's place and the request becomes a view at this mip and
            // slice. The child is gone by now, so the search has to end here.
            found = id;
            view_mip = mip;
            view_slice = slice;
            break;
        }
    }

    if (!found) {
        // Folds the candidates one by one into a running result. Once a step has produced an
        // image, its info replaces the request as the basis, so later candidates are compared with
        // the grown image.
        ImageId merged = NullImageId;
        for (const Common::SlotId id : candidates) {
            // Earlier steps may have freed later candidates.
            if (!slot_images.IsOccupied(id) || (slot_images[id].flags.load() & Registered) == 0 ||
                id.index == merged) {
                continue;
            }
            const ImageInfo& basis =
                merged == NullImageId ? info : slot_images[Common::SlotId{merged}].info;
            const Overlap step = ResolveOverlap(basis, desc.type, id.index, merged);
            if (step.image != NullImageId) {
                // Decides whether a step without a position may erase one found earlier. If the
                // first step gave mip 2, slice 0 and the next returns the same image with -1 and
                // -1, the option keeps 2 and 0; without it the view goes back to the base.
                const bool keep_view = options.overlap_keep_view && merged != NullImageId &&
                                       step.image == merged && step.view_mip < 0 &&
                                       step.view_slice < 0;
                merged = step.image;
                if (!keep_view) {
                    view_mip = step.view_mip;
                    view_slice = step.view_slice;
                }
            } else if (!(options.overlap_keep_view && merged != NullImageId && step.view_mip < 0 &&
                         step.view_slice < 0)) {
                view_mip = -1;
                view_slice = -1;
            }
        }
        if (merged != NullImageId) {
            found = Common::SlotId{merged};
        }
    }
    if (found) {
        const Image& image = slot_images[found];
        const auto& have = image.info.resources;
        const auto& want = info.resources;
        // The same order as MoreResources: levels decide and layers count only on a tie. An image
        // with 5 levels and 1 layer fits a request for 3 levels and 6 layers, but not one for 5
        // levels and 6 layers.
        const bool fits = (have.levels != want.levels && have.levels >= want.levels) ||
                          (have.levels == want.levels && have.layers >= want.layers);
        if (exact_format && image.info.pixel_format != info.pixel_format) {
            // The image is only passed over, not freed: it stays cached in its own format, and a
            // new image is created next to it over the same guest range.
            found = {};
        } else if (!fits) {
            FreeImage(found.index);
            LOG_WARNING(Render_Vulkan, "Image overlap resolve failed");
            found = {};
        }
    }
    if (!found) {
        // The new image is made from the request itself, so any position left by the steps above
        // no longer applies.
        found = Common::SlotId{CreateImage(info)};
        view_mip = -1;
        view_slice = -1;
    }

    Image& image = slot_images[found];
    image.last_use_tick.store(scheduler.CurrentTick(), std::memory_order_relaxed);
    TouchImage(image);
    SetViewBase(view_base, view_mip, view_slice);
    TraceLookup(options, info, static_cast<u32>(desc.type), image.info, view_mip);
    TraceUndefinedMips(options, image, view_mip, info.resources.levels,
                       static_cast<u32>(desc.type));
    MemoEntry entry = MemoKey(desc, exact_format);
    // Read at the end, after the creations and frees above, so that a version change caused by
    // this miss doesn't outdate its own entry.
    entry.registry_version = registry_version.load();
    entry.image = found;
    entry.view_mip = view_mip;
    entry.view_slice = view_slice;
    StoreMemo(memo, entry);
    return found.index;
}

// Finds an image that starts exactly at address. A single one is returned whatever its size; among
// several the size decides. With cached sizes 0x1000 and 0x4000, a request for 0x4000 gets the
// second and one for 0x2000 gets NullImageId.
ImageId GuestTextureCache::FindImageFromRange(u64 address, u64 size, bool ensure_valid) {
    // Registration on another thread reallocates the page entries.
    std::scoped_lock lock{mutex};
    Common::SmallVector<Common::SlotId, 16> kept;
    for (const Common::SlotId id : Overlapping(address, size)) {
        const Image& image = slot_images[id];
        const u32 flags = image.flags.load();
        if (image.info.guest_address != address) {
            continue;
        }
        // With ensure_valid only images the GPU has written and that carry no Dirty bit count,
        // since others may not hold the current contents.
        if (ensure_valid && ((flags & GpuModified) == 0 || (flags & Dirty) != 0)) {
            continue;
        }
        kept.push_back(id);
    }
    if (kept.empty()) {
        return NullImageId;
    }
    if (kept.size() == 1) {
        return kept[0].index;
    }
    for (const Common::SlotId id : kept) {
        if (slot_images[id].info.guest_size == size) {
            return id.index;
        }
    }
    LOG_WARNING(Render_Vulkan, "Failed to find exact image match for copy addr={:#x}, size={:#x}",
                address, size);
    return NullImageId;
}

} // namespace VideoCore
