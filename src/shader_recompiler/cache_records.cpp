// The shader's records in the shader cache's meta records. Blobs come from
// disk: every count, size and flag byte is checked before it is used.
#include <array>
#include <cstring>
#include <string>

#include "common/log.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/specialization.h"
#include "shader_recompiler/srt_walker.h"

namespace Shader {

namespace {

using Serialization::Archive;
using Serialization::Reader;
using Serialization::Writer;

// Saves and restores a shader's resource info, its walker code and its stage specialization as
// cache records. Each Serialize writes fields in the exact order in which the matching Deserialize
// reads them, so the two must change together. Info packs its lists and scalars into one raw byte
// image and adds the flattened buffer and the walker record after it. On loading, bad data sets
// the archive's corrupt flag through Corrupt, which logs only the first time and returns false so
// that callers can return it directly. A false result means that the record must not be used.
bool Corrupt(Archive& archive) {
    if (!archive.corrupt) {
        LOG_WARNING(Render, "Invalid or corrupted deserialization container/shader cache");
    }
    archive.corrupt = true;
    return false;
}

// Writes at the current position and grows the container only when the data passes its end, so
// bytes already there are overwritten, not shifted.
void WriteRaw(Archive& archive, const void* data, std::size_t size) {
    const std::size_t end = std::size_t{archive.position} + size;
    if (end > archive.container.size()) archive.container.resize(end);
    std::memcpy(archive.container.data() + archive.position, data, size);
    archive.position = static_cast<u32>(end);
}

// Returns a pointer into the archive's own storage, not a copy, so it holds only while the
// container is not resized. On null the position has not moved.
const u8* ReadRaw(Archive& archive, u64 size) {
    if (archive.corrupt || size > archive.Remaining()) {
        Corrupt(archive);
        return nullptr;
    }
    const u8* data = archive.container.data() + archive.position;
    archive.position += static_cast<u32>(size);
    return data;
}

// The persistent part's raw image: each fixed-capacity list is its element
// storage followed by a u64 count, then the scalars. Offsets are taken from
// a live record; unused storage is written as zeros.
using PersistentImage = std::array<u8, sizeof(InfoPersistent)>;

// member must be a reference into record itself; the address of a copy would give a meaningless
// offset.
template <typename Member>
std::size_t OffsetOf(const InfoPersistent& record, const Member& member) {
    return static_cast<std::size_t>(reinterpret_cast<const u8*>(&member) -
                                    reinterpret_cast<const u8*>(&record));
}

template <typename List> constexpr std::size_t CountOffset() {
    return sizeof(List) - sizeof(u64);
}

template <typename List> void PutList(PersistentImage& image, std::size_t at, const List& list) {
    // Proves that no padding follows the elements or the count, which CountOffset relies on. Three
    // 12-byte elements and a u64 would take 48 bytes instead of 44 and be rejected here.
    static_assert(sizeof(List) ==
                  List::static_capacity * sizeof(typename List::value_type) + sizeof(u64));
    std::memcpy(image.data() + at, list.data(), list.size() * sizeof(typename List::value_type));
    const u64 count = list.size();
    std::memcpy(image.data() + at + CountOffset<List>(), &count, sizeof(count));
}

template <typename List> u64 ListCount(const PersistentImage& image, std::size_t at) {
    u64 count = 0;
    std::memcpy(&count, image.data() + at + CountOffset<List>(), sizeof(count));
    return count;
}

// Does not check the count against the list's capacity; the caller must have done so. The bytes
// are copied because the image is a plain byte array with no alignment promised for T.
template <typename List> void TakeList(const PersistentImage& image, std::size_t at, List& list) {
    using T = typename List::value_type;
    const u64 count = ListCount<List>(image, at);
    list.clear();
    for (u64 i = 0; i < count; ++i) {
        T& element = list.emplace_back();
        std::memcpy(&element, image.data() + at + i * sizeof(T), sizeof(T));
    }
}

// Applies op(offset, member) to every scalar after the lists.
template <typename Record, typename Op> void ForEachScalar(Record& record, Op&& op) {
    // op gets only the member and works out the offset itself. Saving and loading both walk this
    // list, so a scalar missing from it is stored as zeros and not restored.
    op(record.fetch_shader_sgpr);
    op(record.wave64_shared_bytes);
    op(record.pgm_hash);
    op(record.tess_consts_dword);
    op(record.tess_consts_ptr_base);
    op(record.stage);
    op(record.l_stage);
    op(record.usage_flags0);
    op(record.has_fetch_shader);
    op(record.usage_flags2);
    op(record.usage_flags3);
}

// Bool members of an image record, whose bytes must be 0 or 1.
bool ImageFlagsValid(const PersistentImage& image, std::size_t at, u64 count) {
    constexpr std::size_t flags[] = {
        offsetof(ImageResource, is_depth),   offsetof(ImageResource, is_array),
        offsetof(ImageResource, is_written), offsetof(ImageResource, is_short),
        offsetof(ImageResource, is_atomic),  offsetof(ImageResource, is_unfiltered),
    };
    for (u64 i = 0; i < count; ++i) {
        for (const std::size_t flag : flags) {
            // Tested on the raw bytes, because reading a bool that holds another value is
            // undefined once it sits in a real record. count must already be within the list's
            // capacity.
            if (image[at + i * sizeof(ImageResource) + flag] > 1) return false;
        }
    }
    return true;
}

} // namespace

// Without a walker, both address and size are written as 0 and no code follows. The address has no
// meaning in a later process; the code bytes after the header are what allow the walker to be
// restored.
void PersistentSrtInfo::Serialize(Archive& archive) const {
    Writer writer{archive};
    const u64 size = walker != nullptr ? walker_size : 0;
    writer.Write(reinterpret_cast<u64>(walker));
    writer.Write(size);
    writer.Write(flat_dwords);
    writer.Write(reserved);
    if (size != 0) WriteRaw(archive, walker, size);
}

bool PersistentSrtInfo::Deserialize(Archive& archive) {
    Reader reader{archive};
    u64 stored = 0;
    u64 size = 0;
    u32 dwords = 0;
    u32 spare = 0;
    // Cleared before the first read, so a failure at any later point leaves no walker behind.
    walker = nullptr;
    walker_size = 0;
    if (!reader.Read(stored) || !reader.Read(size) || !reader.Read(dwords) || !reader.Read(spare)) {
        return false;
    }
    // A stored address without code would run whatever lives there now.
    if ((size == 0 && stored != 0) || size > MaxWalkerBytes || dwords < MaxUserData ||
        dwords > MaxFlatDwords) {
        return Corrupt(archive);
    }
    flat_dwords = dwords;
    reserved = spare;
    // Size 0 with address 0 is a valid record of a shader without a walker.
    if (size == 0) return true;
    const u8* code = ReadRaw(archive, size);
    if (code == nullptr) return false;
    const void* registered = RegisterWalkerCode(code, size);
    if (registered == nullptr) {
        LOG_ERROR(Render_Recompiler, "Cached walker code of {} bytes refused", size);
        return Corrupt(archive);
    }
    // The walker is the address that registration returned, neither the stored one nor the one
    // inside the archive.
    walker = registered;
    walker_size = size;
    return true;
}

void Info::Serialize(Archive& archive) const {
    const InfoPersistent& record = *this;
    PersistentImage image{};
    PutList(image, OffsetOf(record, record.buffers), record.buffers);
    PutList(image, OffsetOf(record, record.images), record.images);
    PutList(image, OffsetOf(record, record.samplers), record.samplers);
    PutList(image, OffsetOf(record, record.fmasks), record.fmasks);
    // The member must come by reference, since OffsetOf subtracts its address from the record's.
    ForEachScalar(record, [&](const auto& member) {
        std::memcpy(image.data() + OffsetOf(record, member), &member, sizeof(member));
    });
    Writer writer{archive};
    writer.Write(image);
    writer.Write(flattened_ud_buf);
    srt_info.Serialize(archive);
}

// Reads and checks everything into locals first, so a failure leaves this object as it was, though
// the archive has advanced. The walker record comes last, so no code is registered for a record
// whose image was refused.
bool Info::Deserialize(Archive& archive) {
    Reader reader{archive};
    PersistentImage image{};
    if (!reader.Read(image)) return false;
    InfoPersistent& record = *this;
    const std::size_t buffers_at = OffsetOf(record, record.buffers);
    const std::size_t images_at = OffsetOf(record, record.images);
    const std::size_t samplers_at = OffsetOf(record, record.samplers);
    const std::size_t fmasks_at = OffsetOf(record, record.fmasks);
    // decltype only names the list type here; the count comes from the image, not from the live
    // list.
    const u64 num_images = ListCount<decltype(images)>(image, images_at);
    u32 stage_value = 0;
    u32 l_stage_value = 0;
    u8 fetch_flag = 0;
    // The enums and the flag are fetched as plain integers so that they can be range-checked
    // before they reach the typed members.
    std::memcpy(&stage_value, image.data() + OffsetOf(record, record.stage), sizeof(u32));
    std::memcpy(&l_stage_value, image.data() + OffsetOf(record, record.l_stage), sizeof(u32));
    std::memcpy(&fetch_flag, image.data() + OffsetOf(record, record.has_fetch_shader), 1);
    // The order matters: || stops at the first failure, so ImageFlagsValid runs only with an image
    // count already within MaxImages and stays inside the image.
    if (ListCount<decltype(buffers)>(image, buffers_at) > MaxBuffers || num_images > MaxImages ||
        ListCount<decltype(samplers)>(image, samplers_at) > MaxSamplers ||
        ListCount<decltype(fmasks)>(image, fmasks_at) > MaxFMasks ||
        !ImageFlagsValid(image, images_at, num_images) || stage_value > 6 || l_stage_value > 5 ||
        fetch_flag > 1) {
        return Corrupt(archive);
    }
    std::vector<u32> flat;
    PersistentSrtInfo srt;
    if (!reader.Read(flat) || !srt.Deserialize(archive)) return false;

    TakeList(image, buffers_at, buffers);
    TakeList(image, images_at, images);
    TakeList(image, samplers_at, samplers);
    TakeList(image, fmasks_at, fmasks);
    ForEachScalar(record, [&](auto& member) {
        std::memcpy(&member, image.data() + OffsetOf(record, member), sizeof(member));
    });
    // Taken only after all parsing is done. Both assignments happen under it, so a holder of the
    // lock sees the buffer and the walker info from the same record.
    std::unique_lock lock{flat_mutex};
    flattened_ud_buf = std::move(flat);
    srt_info = srt;
    return true;
}

void StageSpecialization::Serialize(Archive& archive) const {
    Writer writer{archive};
    writer.Write(start);
    writer.Write(runtime_info);
    writer.Write(bitset.to_string());
    const bool has_fetch = fetch_shader_data.size != 0;
    // Serves as a flag for the reader: zero means that no fetch shader data follows.
    writer.Write(u64{has_fetch ? sizeof(Gcn::FetchShaderData) : 0});
    if (has_fetch) fetch_shader_data.Serialize(archive);
    writer.Write(vs_attribs);
    writer.Write(buffers);
    writer.Write(images);
    writer.Write(fmasks);
    writer.Write(samplers);
}

// Reads straight into the members, unlike Info::Deserialize, so after a false result the object
// may be partly filled and must be discarded.
bool StageSpecialization::Deserialize(Archive& archive) {
    Reader reader{archive};
    std::string slots;
    u64 marker = 0;
    if (!reader.Read(start) || !reader.Read(runtime_info) || !reader.Read(slots)) return false;
    const std::size_t used = std::min<std::size_t>(slots.size(), MaxBindingSlots);
    bitset.reset();
    for (std::size_t i = 0; i < used; ++i) {
        const char c = slots[i];
        // The string constructor of std::bitset would throw on such a character; here the record
        // is rejected instead.
        if (c != '0' && c != '1') return Corrupt(archive);
        // The text has the highest slot first: in "0110", i = 1 sets bit 2 and i = 2 sets bit 1. A
        // shorter text leaves the upper slots clear.
        if (c == '1') bitset.set(used - 1 - i);
    }
    if (!reader.Read(marker)) return false;
    fetch_shader_data = {};
    if (marker != 0 && !fetch_shader_data.Deserialize(archive)) return false;
    vs_attribs.clear();
    buffers.clear();
    images.clear();
    fmasks.clear();
    samplers.clear();
    if (!reader.Read(vs_attribs) || !reader.Read(buffers) || !reader.Read(images) ||
        !reader.Read(fmasks) || !reader.Read(samplers)) {
        return false;
    }
    // The lists are read whole, so the limits are tested on the resulting sizes; a list exactly at
    // its limit is accepted.
    if (vs_attribs.size() > Gcn::MaxFetchShaderBytes / 8 || buffers.size() > MaxBuffers ||
        images.size() > MaxImages || fmasks.size() > MaxFMasks || samplers.size() > MaxSamplers) {
        return Corrupt(archive);
    }
    return true;
}

} // namespace Shader
