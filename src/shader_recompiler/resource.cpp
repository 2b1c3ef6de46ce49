/*
 * Builds hardware descriptors from a shader's buffer, image and sampler records. GetSharp turns
 * away records without a readable source, then passes ReadSharp as a callback to
 * info.ReadSharpSource, which supplies the span of dwords to read. ReadSharp gathers the raw
 * dwords through ReadDwords, applies the record's one sharp_patch in place, and for buffers and
 * images checks the result. The order matters, since the checks judge the patched descriptor and
 * not the guest's words. A failed read or check yields a null or default descriptor, so callers
 * get a value in every case.
 */
#include "shader_recompiler/resource.h"

#include <cstring>
#include <span>

#include "common/log.h"
#include "shader_recompiler/info.h"

namespace Shader {

namespace {

// The descriptor's dwords by the record's source, written in place; false
// when an index lies outside the user data, which a corrupt shader or walker
// can produce.
template <std::size_t N>
bool ReadDwords(std::array<u32, N>& dwords, std::span<const u32> user_data, SourceKind kind,
                const std::array<u16, N>& ud_indices, u8 ud_mask,
                const std::array<u32, N>& inline_dwords, std::size_t count = N) {
    // Cleared first because a count below N leaves the tail unwritten: a short image fills four of
    // its eight dwords and the rest stay zero.
    dwords = {};
    if (kind == SourceKind::UserData) {
        // Only the first index counts here; the mask and the inline dwords are ignored. With first
        // 12 and count 8, the source must hold at least 20 dwords.
        const std::size_t first = ud_indices[0];
        if (first + count > user_data.size()) {
            LOG_ERROR(Render_Recompiler, "Descriptor at user data {} past its {} dwords", first,
                      user_data.size());
            return false;
        }
        // Copied whole where the size is known here: dword by dword, the
        // wide reads of the result would wait for each narrow store.
        if (count == N) {
            std::memcpy(dwords.data(), user_data.data() + first, N * sizeof(u32));
        } else {
            std::memcpy(dwords.data(), user_data.data() + first, count * sizeof(u32));
        }
        return true;
    }
    for (std::size_t i = 0; i < count; ++i) {
        // Bit i of the mask picks the origin of dword i: a mask of 0b0101 takes dwords 0 and 2
        // from user data and 1 and 3 from the inline values.
        if (!((ud_mask >> i) & 1)) {
            dwords[i] = inline_dwords[i];
            continue;
        }
        if (ud_indices[i] >= user_data.size()) {
            LOG_ERROR(Render_Recompiler, "Descriptor dword at user data {} past its {} dwords",
                      ud_indices[i], user_data.size());
            return false;
        }
        dwords[i] = user_data[ud_indices[i]];
    }
    return true;
}

// Which values of a format field have a name, by the whole field: a look-up
// where the names would be searched.
template <typename Format, std::size_t N> constexpr std::array<bool, N> NamedFormats() {
    std::array<bool, N> named{};
    for (std::size_t i = 0; i < N; ++i) {
        named[i] = !AmdGpu::NameOf(static_cast<Format>(i)).empty();
    }
    return named;
}
// ImageResource::ReadSharp indexes these tables with no range check, so their sizes must cover
// each value the raw format fields can return.
constexpr std::array<bool, 64> NamedDataFormats = NamedFormats<AmdGpu::DataFormat, 64>();
constexpr std::array<bool, 16> NamedNumberFormats = NamedFormats<AmdGpu::NumberFormat, 16>();

// Whether the T#'s four destination selectors each name a component, zero
// or one. Read from the raw fields: the per-format remapping only moves
// selectors or turns alpha into red, so it keeps each one's validity.
bool SelectorsValid(const AmdGpu::Image& image) {
    for (u32 i = 0; i < 4; ++i) {
        if (!AmdGpu::IsValid(AmdGpu::CompSwizzle{static_cast<u8>(image.DstSel(i))})) return false;
    }
    return true;
}

} // namespace

AmdGpu::Buffer BufferResource::GetSharp(const Info& info) const {
    if (source_kind != SourceKind::UserData && source_kind != SourceKind::Mixed) {
        return AmdGpu::Buffer::Null();
    }
    return info.ReadSharpSource(
        [&](std::span<const u32> source) { return ReadSharp(info, source); });
}

// Repeats GetSharp's source check because callers may come here directly with a span they already
// hold. The info serves only the address bias.
AmdGpu::Buffer BufferResource::ReadSharp(const Info& info, std::span<const u32> source) const {
    if (source_kind != SourceKind::UserData && source_kind != SourceKind::Mixed) {
        return AmdGpu::Buffer::Null();
    }
    AmdGpu::Buffer buffer;
    if (!ReadDwords(buffer.raw, source, source_kind, ud_indices, ud_mask, inline_dwords)) {
        return AmdGpu::Buffer::Null();
    }
    switch (sharp_patch) {
    case SharpPatch::StridePatch:
        // ORed in, so the patch can set bits of dword 1 but never clear those the descriptor
        // already has.
        buffer.raw[1] |= stride_patch;
        break;
    case SharpPatch::InlineCbuf: {
        // Only the 40-bit base takes the bias; the rest of dword 1 stays.
        const u64 base = buffer.BaseAddress() + info.AddressBias();
        // The sum is made in 64 bits so that a carry reaches the upper byte: base 0x12FFFFFFF0
        // plus a bias of 0x20 gives 0x1300000010, stored as 0x00000010 and 0x13.
        buffer.raw[0] = static_cast<u32>(base);
        buffer.raw[1] = (buffer.raw[1] & ~0xFFu) | (static_cast<u32>(base >> 32) & 0xFF);
        break;
    }
    case SharpPatch::ClearStrideAndPatchRecords:
        // Clears bits 16 to 29 and keeps the two above them.
        buffer.raw[1] &= 0xC000FFFFu;
        // Shifting a 32-bit value by 32 or more is undefined in C++, so such shifts give zero
        // records. A shift of 4 turns 3 records into 48.
        buffer.raw[2] = records_shift < 32 ? buffer.raw[2] << records_shift : 0;
        break;
    default:
        break;
    }
    if (buffer.Type() != 0) {
        return AmdGpu::Buffer::Null();
    }
    return buffer;
}

AmdGpu::Image ImageResource::GetSharp(const Info& info) const {
    if (source_kind != SourceKind::UserData && source_kind != SourceKind::Mixed) {
        return is_depth ? AmdGpu::Image::NullDepth() : AmdGpu::Image::Null();
    }
    return info.ReadSharpSource([&](std::span<const u32> source) { return ReadSharp(source); });
}

AmdGpu::Image ImageResource::ReadSharp(std::span<const u32> source) const {
    const AmdGpu::Image null = is_depth ? AmdGpu::Image::NullDepth() : AmdGpu::Image::Null();
    if (source_kind != SourceKind::UserData && source_kind != SourceKind::Mixed) {
        return null;
    }
    AmdGpu::Image image;
    if (!ReadDwords(image.raw, source, source_kind, ud_indices, ud_mask, inline_dwords,
                    is_short ? 4 : 8)) {
        return null;
    }
    if (is_short) {
        // A short descriptor has no dword 4, so the low 14 bits of dword 2 are copied to its bits
        // 13 to 26: 0x77F becomes 0x00EFE000. This must precede the cube patch, which reads dword
        // 4.
        image.raw[4] = (image.raw[2] << 13) & 0x07FFE000u;
        image.raw[5] = image.raw[6] = image.raw[7] = 0;
    }
    if (sharp_patch == SharpPatch::CubeTo2DArray) {
        // Overwrites the type in the top four bits, which is why this branch needs no IsImage
        // check.
        image.raw[3] = (image.raw[3] & 0x0FFFFFFFu) | (13u << 28);
        const u32 depth = image.raw[4] & 0x1FFF;
        // The field holds the last index, not a count, so d becomes (d + 1) * 6 - 1. Two cubes,
        // stored as 1, become 11, the last of twelve layers. The mask keeps the result within 13
        // bits.
        image.raw[4] = (image.raw[4] & ~0x1FFFu) | ((depth * 6 + 5) & 0x1FFF);
    } else if (!image.IsImage()) {
        return null;
    }
    // A depth record accepts just these two data formats; others give the depth null without a log
    // line.
    if (is_depth && image.RawDataFormat() != AmdGpu::DataFormat::Format16 &&
        image.RawDataFormat() != AmdGpu::DataFormat::Format32) {
        return AmdGpu::Image::NullDepth();
    }
    // Values no reader has a meaning for: the image is not bound.
    if (!AmdGpu::IsValidTileMode(image.TilingIndex()) ||
        !NamedDataFormats[static_cast<u32>(image.RawDataFormat())] ||
        !NamedNumberFormats[static_cast<u32>(image.RawNumberFormat())] || !SelectorsValid(image)) {
        LOG_ERROR(Render_Recompiler,
                  "Image descriptor with tile mode {}, formats {}/{}, swizzle {:#x} is not usable",
                  image.TilingIndex(), image.RawDataFormat(), image.RawNumberFormat(),
                  image.DstSelect().Word());
        return null;
    }
    return image;
}

AmdGpu::Sampler SamplerResource::GetSharp(const Info& info) const {
    if (source_kind != SourceKind::UserData && source_kind != SourceKind::Mixed) {
        return AmdGpu::Sampler{};
    }
    return info.ReadSharpSource(
        [&](std::span<const u32> user_data) { return ReadSharp(user_data); });
}

AmdGpu::Sampler SamplerResource::ReadSharp(std::span<const u32> user_data) const {
    if (source_kind != SourceKind::UserData && source_kind != SourceKind::Mixed) {
        return AmdGpu::Sampler{};
    }
    AmdGpu::Sampler sampler;
    if (!ReadDwords(sampler.raw, user_data, source_kind, ud_indices, ud_mask, inline_dwords)) {
        return AmdGpu::Sampler{};
    }
    switch (sharp_patch) {
    case SharpPatch::DisableAnisoLod0:
        // This index is separate from ud_indices and was not covered by ReadDwords, so it needs
        // its own bounds check.
        if (aniso_index >= user_data.size()) {
            LOG_ERROR(Render_Recompiler, "Anisotropy dword at user data {} past its {} dwords",
                      aniso_index, user_data.size());
            return AmdGpu::Sampler{};
        }
        // Tests bits 12 to 19 of the dword at aniso_index. Where they are zero, bits 9 to 11 of
        // the sampler's first dword are cleared; a dword of 0x1000 has the field at 1 and leaves
        // the sampler as it was.
        if (((user_data[aniso_index] >> 12) & 0xFF) == 0) {
            sampler.raw[0] &= ~(7u << 9);
        }
        break;
    case SharpPatch::ForceClampToWrap:
        // The low nine bits are three clamp fields of three bits, and zero in each means wrap.
        sampler.raw[0] &= ~0x1FFu;
        break;
    case SharpPatch::ForceClampToLastTexel:
        // 0x12 is 000 010 010 in binary: the two lower clamp fields become 2 and the third becomes
        // 0.
        sampler.raw[0] = (sampler.raw[0] & ~0x1FFu) | 0x12u;
        break;
    case SharpPatch::ClearAnisoRatioAndThreshold:
        // The mask clears bits 9 to 11 and 16 to 18 and leaves the clamp fields alone.
        sampler.raw[0] &= 0xFFF8F1FFu;
        break;
    default:
        break;
    }
    return sampler;
}

} // namespace Shader
