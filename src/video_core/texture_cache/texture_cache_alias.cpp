// Alias groups: images at one guest address that copy into each other are
// kept consistent by GPU copies from the member with the newest contents.
#include "video_core/texture_cache/guest_texture_cache.h"
#include "video_core/texture_cache/host_compatibility.h"
#include "video_core/texture_cache/runtime.h"

namespace VideoCore {

// Works out which part of one image can be copied into another at the same guest address, and uses
// this to keep groups of such images in step. Registration forms a group and picks a writer, the
// member with the newest contents. A published write either makes its image the writer or, if it
// cannot cover the writer, leaves it pending. Synchronizing folds the pending image into the
// writer, then copies the writer into the asking image if newer. Sequence numbers decide what is
// newer.
std::optional<AliasExtent> GetAliasCopyExtent(const ImageInfo& s, const ImageInfo& d) {
    if (s.guest_address != d.guest_address || s.num_bits != d.num_bits ||
        s.num_samples != d.num_samples || s.props.is_depth || d.props.is_depth ||
        s.props.is_pow2 != d.props.is_pow2 || s.props.is_block != d.props.is_block ||
        s.type != d.type || s.pitch != d.pitch || s.tile_mode != d.tile_mode ||
        s.array_mode != d.array_mode || s.bank_swizzle != d.bank_swizzle ||
        s.alt_tile != d.alt_tile) {
        return std::nullopt;
    }
    if (s.pixel_format == d.pixel_format && s.resources.levels == 1 && d.resources.levels == 1 &&
        s.resources.layers >= d.resources.layers && s.size.width >= d.size.width &&
        s.size.height >= d.size.height && s.size.depth >= d.size.depth) {
        return AliasExtent{d.size.width, d.size.height, d.size.depth};
    }
    // This case also takes a source shorter than the destination and copies the rows both have:
    // 1920x1080 into 1920x1088 gives 1920x1080. Callers compare the result with the full size to
    // see whether anything stayed uncovered.
    if (!s.props.is_block && s.resources.levels == 1 && d.resources.levels == 1 &&
        s.resources.layers == 1 && d.resources.layers == 1 && s.size.depth == 1 &&
        d.size.depth == 1 && s.size.width == d.size.width &&
        IsVulkanFormatCompatible(s.pixel_format, d.pixel_format)) {
        return AliasExtent{s.size.width, std::min(s.size.height, d.size.height), 1};
    }
    return std::nullopt;
}

namespace {

AliasExtent FullSize(const ImageInfo& info) {
    return {info.size.width, info.size.height, info.size.depth};
}

void Reset(GuestTextureCache::AliasState& state) {
    state.writer_uid = 0;
    state.pending_uid = 0;
    state.writer = NullImageId;
    state.pending = NullImageId;
}

} // namespace

// Slots are reused, so an id alone may name a newer image; the uid tells them apart. The capacity
// test has to come before the slot is looked at.
bool GuestTextureCache::Live(ImageId id, u64 uid) const {
    const Common::SlotId slot{id};
    return id != NullImageId && id < slot_images.Capacity() && slot_images.IsOccupied(slot) &&
           slot_images[slot].uid == uid;
}

// Unlike Live, a uid of 0 accepts whatever image now occupies the slot.
Image* GuestTextureCache::FindLiveImage(ImageId id, u64 uid) {
    const Common::SlotId slot{id};
    if (id == NullImageId || id >= slot_images.Capacity() || !slot_images.IsOccupied(slot)) {
        return nullptr;
    }
    Image& image = slot_images[slot];
    return uid == 0 || image.uid == uid ? &image : nullptr;
}

void GuestTextureCache::NoteAliasOnRegister(ImageId image_id) {
    Image& image = slot_images[Common::SlotId{image_id}];
    const PageEntryIds* entry = Entry(image.info.guest_address >> PageBits);
    if (entry == nullptr) {
        return;
    }
    u32 found = 0;
    AliasState* state = nullptr;
    bool created = false;
    for (const Common::SlotId id : *entry) {
        Image& other = slot_images[id];
        if (id.index == image_id || other.info.guest_address != image.info.guest_address) {
            continue;
        }
        if (!GetAliasCopyExtent(other.info, image.info) &&
            !GetAliasCopyExtent(image.info, other.info)) {
            continue;
        }
        if (state == nullptr) {
            const auto [it, inserted] = aliases.try_emplace(image.info.guest_address);
            state = &it->second;
            created = inserted;
        }
        other.flags.fetch_or(Aliased);
        ++found;
        // Ends with the highest sequence number among the other members; a tie keeps the current
        // writer. The image being registered is never chosen here.
        const bool keep =
            Live(state->writer, state->writer_uid) &&
            slot_images[Common::SlotId{state->writer}].alias_write_seq >= other.alias_write_seq;
        if (!keep) {
            state->writer = id.index;
            state->writer_uid = other.uid;
        }
    }
    if (found != 0) {
        image.flags.fetch_or(Aliased);
        // A new group counts the images found plus this one: one partner gives 2. An existing
        // group just grows by one, to 3 and so on.
        state->members = created ? found + 1 : state->members + 1;
    }
}

void GuestTextureCache::PublishAliasWrite(ImageId image_id) {
    Image& image = slot_images[Common::SlotId{image_id}];
    // Numbered even outside a group, because NoteAliasOnRegister compares these numbers when a
    // partner turns up later.
    image.alias_write_seq = alias_write_seq.fetch_add(1) + 1;
    if ((image.flags.load() & Aliased) == 0) {
        return;
    }
    std::scoped_lock lock{mutex};
    AliasState& state = aliases[image.info.guest_address];
    if (Live(state.writer, state.writer_uid)) {
        const ImageInfo& writer = slot_images[Common::SlotId{state.writer}].info;
        if (!GetAliasCopyExtent(image.info, writer) && !GetAliasCopyExtent(writer, image.info)) {
            Reset(state);
        }
    }
    if (state.members < 3) {
        state.members = 2;
    }
    if (state.pending == image_id && state.pending_uid == image.uid) {
        return;
    }
    if (!Live(state.writer, state.writer_uid)) {
        state.writer = image_id;
        state.writer_uid = image.uid;
        return;
    }
    const ImageInfo& writer = slot_images[Common::SlotId{state.writer}].info;
    const auto extent = GetAliasCopyExtent(image.info, writer);
    // Only an image that covers the whole writer may replace it. With a 1920x1088 writer, a write
    // to a 1920x1080 image becomes pending, since the writer's last 8 rows would otherwise be lost
    // to the group.
    if (extent && *extent == FullSize(writer)) {
        state.writer = image_id;
        state.writer_uid = image.uid;
    } else {
        state.pending = image_id;
        state.pending_uid = image.uid;
    }
}

void GuestTextureCache::CopyAlias(ImageId source, ImageId destination, const AliasExtent& e) {
    Image& src = slot_images[Common::SlotId{source}];
    Image& dst = slot_images[Common::SlotId{destination}];
    if (src.GetImage() && dst.GetImage()) {
        runtime.CopyAliasImage(&src, &dst, vk::Extent3D{e.width, e.height, e.depth});
    }
    dst.flags.fetch_and(~u32{Dirty | GpuModified});
    dst.flags.fetch_or(GpuModified);
}

// Copies the pending image into the writer so that the writer alone holds the newest contents.
// False means the two cannot be merged, and the caller then resets the state.
bool GuestTextureCache::CommitAliasWriter(AliasState& state) {
    if (state.pending == NullImageId) {
        return true;
    }
    if (!Live(state.pending, state.pending_uid) || !Live(state.writer, state.writer_uid)) {
        return false;
    }
    Image& pending = slot_images[Common::SlotId{state.pending}];
    Image& writer = slot_images[Common::SlotId{state.writer}];
    // A pending write older than the writer's is dropped without a copy: with pending at 5 and
    // writer at 7, copying would bring back old contents.
    if (state.pending != state.writer && pending.alias_write_seq > writer.alias_write_seq) {
        const auto e = GetAliasCopyExtent(pending.info, writer.info);
        if (!e) {
            return false;
        }
        CopyAlias(state.pending, state.writer, *e);
        writer.alias_write_seq = pending.alias_write_seq;
    }
    state.pending = NullImageId;
    state.pending_uid = 0;
    return true;
}

void GuestTextureCache::SynchronizeAlias(ImageId image_id) {
    Image& image = slot_images[Common::SlotId{image_id}];
    if ((image.flags.load() & Aliased) == 0) {
        return;
    }
    const auto it = aliases.find(image.info.guest_address);
    if (it == aliases.end()) {
        return;
    }
    AliasState& state = it->second;
    if (Live(state.writer, state.writer_uid)) {
        if (state.pending == image_id && state.pending_uid == image.uid) {
            return;
        }
    } else if (!Live(state.pending, state.pending_uid)) {
        Reset(state);
        return;
    } else {
        state.writer = state.pending;
        state.writer_uid = state.pending_uid;
        state.pending = NullImageId;
        state.pending_uid = 0;
    }
    // Merging comes before the test for the writer itself, because the writer too may lack the
    // pending image's contents.
    if (!CommitAliasWriter(state)) {
        Reset(state);
        return;
    }
    if (state.writer == image_id) {
        return;
    }
    Image& writer = slot_images[Common::SlotId{state.writer}];
    const auto e = GetAliasCopyExtent(writer.info, image.info);
    if (writer.alias_write_seq <= image.alias_write_seq || !e) {
        return;
    }
    CopyAlias(state.writer, image_id, *e);
    // Taking over the writer's number keeps the next call from copying the same contents again.
    image.alias_write_seq = writer.alias_write_seq;
    const auto back = GetAliasCopyExtent(image.info, writer.info);
    // When the image is the larger of the two, it now holds all of the writer plus an area of its
    // own, and so becomes the writer: 1920x1080 copied into 1920x1088 hands the role to the
    // latter.
    if (back && *back == FullSize(writer.info) && *e != FullSize(image.info)) {
        state.writer = image_id;
        state.writer_uid = image.uid;
    }
}

void GuestTextureCache::InvalidateAlias(Image& image) {
    // With number 0 the image no longer outranks members with a published write. Resetting the
    // state stops copies in the group until a write or a registration names a writer again.
    image.alias_write_seq = 0;
    if ((image.flags.load() & Aliased) == 0) {
        return;
    }
    const auto it = aliases.find(image.info.guest_address);
    if (it != aliases.end()) {
        Reset(it->second);
    }
}

void GuestTextureCache::LeaveAliasGroup(ImageId image_id) {
    Image& image = slot_images[Common::SlotId{image_id}];
    const auto it = aliases.find(image.info.guest_address);
    if (it == aliases.end()) {
        return;
    }
    AliasState& state = it->second;
    if ((state.pending == image_id && state.pending_uid == image.uid) ||
        (state.writer == image_id && state.writer_uid == image.uid)) {
        Reset(state);
    }
    if (state.members > 2) {
        --state.members;
        return;
    }
    // At most two members were left, so the group ends here: the partner loses Aliased and from
    // then on skips the alias work.
    if (const PageEntryIds* entry = Entry(image.info.guest_address >> PageBits)) {
        for (const Common::SlotId id : *entry) {
            Image& other = slot_images[id];
            if (id.index == image_id || other.info.guest_address != image.info.guest_address) {
                continue;
            }
            if (GetAliasCopyExtent(other.info, image.info) ||
                GetAliasCopyExtent(image.info, other.info)) {
                other.flags.fetch_and(~u32{Aliased});
            }
        }
    }
    aliases.erase(it);
}

} // namespace VideoCore
