/*
 * Builds the description of a guest surface from display buffer attributes, color or depth target
 * registers, or a shader's image resource, and relates finished descriptions to each other. Target
 * constructors take their byte size from the registers' slice size or pitch and rows, while
 * display buffers and sampled images go through UpdateSize. Input that cannot be used ends in
 * MakeInert, after which the constructor returns with an undefined format and a guest size of
 * zero. MipOf and SliceOf compare addresses, pitches and extents against a parent's mips_layout,
 * so they depend on the layout left here.
 */
#include "video_core/texture_cache/image_info.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

#include "common/log.h"
#include "core/libraries/videoout/buffer.h"
#include "shader_recompiler/resource.h"
#include "amdgpu/color_buffer.h"
#include "amdgpu/regs_depth.h"
#include "amdgpu/resource.h"
#include "video_core/vulkan/liverpool_to_vk.h"
#include "video_core/texture_cache/host_compatibility.h"

namespace VideoCore {

namespace {

using AmdGpu::ArrayMode;
using AmdGpu::ImageType;
using AmdGpu::TileMode;

// The kernel answers the console's enhanced mode as off, so the alternate
// tiling configuration is never in force.
constexpr bool NeoMode = false;

// Precomputes complete mip chains of square block-compressed surfaces. Entry n covers an extent of
// 1 << n with n + 1 levels, so entry 3 is 8x8 with 4 levels and entry 11 is 2048x2048 with 12.
std::array<Pow2BcnEntry, 12> BuildPow2BcnTable(u32 bpp) {
    std::array<Pow2BcnEntry, 12> table{};
    for (u32 log2 = 0; log2 < table.size(); ++log2) {
        const u32 extent = 1u << log2;
        u32 fallback = 0;
        // These arguments must stay in step with the conditions of the shortcut in UpdateSize,
        // which returns an entry in place of this calculation.
        ComputeImageSize(extent, extent, 1, log2 + 1, 1, bpp, 1, true, true, false,
                         TileMode::Thin1DThin, ArrayMode::Array1DTiledThin1, table[log2].total_size,
                         fallback, table[log2].mips.data());
    }
    return table;
}

bool IsBlockFormat(AmdGpu::DataFormat format) {
    return AmdGpu::IsBlockCompressed(format);
}

// Works for alignments that are not powers of two, but the alignment must not be zero. For
// example, 1366 rounded to 128 gives 1408.
u64 RoundUp(u64 value, u64 alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// Bytes of a linear target: rows padded so that a slice starts on the
// alignment the guest uses.
u64 LinearTargetSize(u64 pitch, u64 rows, u32 num_bits, u32 layers) {
    // Element size in whole bytes. A num_bits of zero would make the divisions below divide by
    // zero, so the caller rejects it first.
    const u64 e = (num_bits + 7) / 8;
    // Row alignment in elements: 64 bytes' worth, but at least 8 elements. Four-byte elements give
    // 16, sixteen-byte elements give 8.
    const u64 pa = 64 / e < 9 ? 8 : 64 / e;
    const u64 sa = 256 / e < 65 ? 64 : 256 / e;
    u64 p = RoundUp(pitch, pa);
    // Widens the row until the whole slice is a multiple of sa. With pitch 100, 10 rows and 32
    // bits, p starts at 112; 1120 is no multiple of 64, so p becomes 128 and a layer takes 5120
    // bytes.
    while ((p * rows) % sa != 0) {
        p += pa;
    }
    return layers * ((p * rows * num_bits + 7) / 8);
}

} // namespace

const std::array<Pow2BcnEntry, 12> Pow2Bcn64ImageTable = BuildPow2BcnTable(64);
const std::array<Pow2BcnEntry, 12> Pow2Bcn128ImageTable = BuildPow2BcnTable(128);

// Logs before clearing, since the message reads the level count that is reset here. Address,
// extent and pitch survive. Callers must return right afterwards, or later assignments would give
// the description a size again.
void ImageInfo::MakeInert(const char* why) {
    LOG_ERROR(Render, "Guest surface at {:#x} ({}x{}x{}, {} levels) is not usable: {}",
              guest_address, size.width, size.height, size.depth, resources.levels, why);
    pixel_format = vk::Format::eUndefined;
    resources = {};
    guest_size = 0;
    macro_fallback_mips = 0;
    mips_layout = {};
    stencil_size = 0;
}

ImageInfo::ImageInfo(const Libraries::VideoOut::BufferAttributeGroup& group, u64 cpu_address) {
    const auto& attrib = group.attrib;
    const bool tiled = attrib.tiling_mode == 0;
    props.is_tiled = tiled;
    tile_mode = tiled ? TileMode::Display2DThin : TileMode::DisplayLinearAligned;
    array_mode = AmdGpu::GetArrayMode(tile_mode);
    num_samples = 1;
    type = ImageType::Color2D;
    size.width = attrib.width;
    size.height = attrib.height;
    size.depth = 1;
    // Only tiling mode 1 uses the width as it is; other modes pad it to 128. The clamp matters for
    // widths near the 32-bit limit, where the rounded value would otherwise wrap to a tiny pitch
    // in the cast.
    pitch = attrib.tiling_mode == 1
                ? attrib.width
                : static_cast<u32>(std::min<u64>(RoundUp(attrib.width, 128), 0xFFFFFFFFull));
    // Both host formats chosen below take four bytes per pixel, so one value serves every accepted
    // code.
    num_bits = 32;
    guest_address = cpu_address;
    switch (static_cast<u32>(attrib.pixel_format)) {
    case 0x80000000:
    case 0x80002200:
        pixel_format = vk::Format::eR8G8B8A8Srgb;
        break;
    case 0x88000000:
    case 0x88740000:
    case 0x88060000:
        pixel_format = vk::Format::eA2B10G10R10UnormPack32;
        break;
    default:
        LOG_ERROR(Render, "Unknown format={:#x}", static_cast<u32>(attrib.pixel_format));
        MakeInert("unknown display pixel format");
        return;
    }
    UpdateSize();
}

ImageInfo::ImageInfo(const AmdGpu::ColorBuffer& buffer, AmdGpu::CbDbExtent hint) {
    // The linear-general flag takes precedence over the tile index. The result is checked before
    // it is cast to TileMode and used to look up the array mode.
    const u32 mode = buffer.IsLinearGeneral() ? 31 : buffer.TileModeIndex();
    guest_address = buffer.Address();
    if (!AmdGpu::IsValidTileMode(mode)) {
        MakeInert("unknown tile mode");
        return;
    }
    tile_mode = static_cast<TileMode>(mode);
    props.is_tiled =
        tile_mode != TileMode::DisplayLinearAligned && tile_mode != TileMode::DisplayLinearGeneral;
    array_mode = AmdGpu::GetArrayMode(tile_mode);
    const AmdGpu::DataFormat data_format = buffer.GetDataFmt();
    pixel_format = Vulkan::LiverpoolToVK::SurfaceFormat(data_format, buffer.GetNumberFmt());
    num_samples = buffer.NumSamples();
    num_bits = AmdGpu::NumBitsPerBlock(data_format);
    type = ImageType::Color2D;

    // The registers hold counts of 8x8 tiles minus one. A pitch field of 239 means 1920 pixels,
    // and a slice field of 32639 means 2088960 pixels, which gives 1088 rows.
    const u32 register_pitch = (buffer.PitchTileMax() + 1) * 8;
    const u64 slice_pixels = u64{buffer.SliceTileMax() + 1} * 64;
    // The hint supplies the extent in use, such as 1920x1080 inside a 1920x1088 surface. Without
    // it the padded extent is taken; pitch stays the register's in both cases.
    if (hint.Valid()) {
        size.width = hint.Width();
        size.height = hint.Height();
    } else {
        size.width = register_pitch;
        size.height = static_cast<u32>(slice_pixels / register_pitch);
    }
    size.depth = 1;
    pitch = register_pitch;
    const u32 layers = buffer.SliceMax() + 1;
    resources = {1, static_cast<u16>(layers)};
    // An address of zero marks the metadata as not in use, even if the register still holds one.
    cmask_addr = buffer.FastClear() ? buffer.CmaskAddress() : 0;
    fmask_addr = buffer.Compression() ? buffer.FmaskAddress() : 0;
    alt_tile = buffer.AltTileMode() && NeoMode;
    if (pixel_format == vk::Format::eUndefined) {
        MakeInert("no host format");
        return;
    }
    // Must come before the size calculation, because LinearTargetSize divides by the element size.
    if (num_bits == 0 || num_bits > 128) {
        MakeInert("no element size");
        return;
    }

    u64 bytes = 0;
    u64 rows = 0;
    // A tiled slice is counted in tiles: 32640 tiles at 32 bits take 256 bytes each, 8355840 in
    // all, doubled for each step of the fragment log2. A linear one is derived from pitch and
    // height, with samples counted as extra rows.
    if (props.is_tiled) {
        const u64 slice_bytes = (u64{buffer.SliceTileMax() + 1} * (num_bits * 64 / 8))
                                << buffer.NumFragmentsLog2();
        bytes = slice_bytes * layers;
        rows = slice_pixels / register_pitch;
    } else {
        bytes = LinearTargetSize(pitch, u64{size.height} * num_samples, num_bits, layers);
        rows = size.height;
    }
    // guest_size has 32 bits and the pitch and rows of MipInfo have 16, so this has to precede the
    // casts below, which would silently truncate.
    if (bytes > 0xFFFFFFFFull || rows > 0xFFFF || register_pitch > 0xFFFF) {
        MakeInert("size does not fit");
        return;
    }
    guest_size = static_cast<u32>(bytes);
    // The single level spans all layers. MipOf and SliceOf rely on that when they divide a level's
    // size by the layer count.
    mips_layout[0] =
        MipInfo{guest_size, static_cast<u16>(register_pitch), static_cast<u16>(rows), 0};
}

// The layer count comes from the caller, and write_buffer selects which of the buffer's addresses
// are used for both depth and stencil.
ImageInfo::ImageInfo(const AmdGpu::DepthBuffer& buffer, u32 num_slices, u64 htile_address,
                     AmdGpu::CbDbExtent hint, bool write_buffer) {
    tile_mode = static_cast<TileMode>(buffer.TileModeIndex());
    array_mode = AmdGpu::GetArrayMode(tile_mode);
    pixel_format = Vulkan::LiverpoolToVK::DepthFormat(buffer.ZFormatRaw(),
                                                      static_cast<u32>(buffer.GetStencilFormat()));
    type = ImageType::Color2D;
    props.is_tiled = true;
    props.is_depth = true;
    props.has_stencil = buffer.GetStencilFormat() != AmdGpu::DepthBuffer::StencilFormat::Invalid;
    num_samples = buffer.NumSamples();
    // Formats other than Z32Float are sized as 16 bits; one without a depth plane is turned away
    // further down.
    const bool z32 = buffer.GetZFormat() == AmdGpu::DepthBuffer::ZFormat::Z32Float;
    num_bits = z32 ? 32 : 16;
    const u32 register_pitch = (buffer.PitchTileMax() + 1) * 8;
    const u32 register_height = (buffer.HeightTileMax() + 1) * 8;
    size.width = hint.Valid() ? hint.Width() : register_pitch;
    size.height = hint.Valid() ? hint.Height() : register_height;
    size.depth = 1;
    pitch = register_pitch;
    htile_addr = buffer.TileSurfaceEnable() ? htile_address : 0;
    guest_address = buffer.DepthAddress(write_buffer);
    stencil_addr = buffer.StencilAddress(write_buffer);
    // Checked before the narrowing cast, where 0x10000 layers would become zero.
    if (num_slices == 0 || num_slices > 0xFFFF) {
        MakeInert("no layers");
        return;
    }
    resources = {1, static_cast<u16>(num_slices)};
    // A target without a depth plane has no slice size.
    if (buffer.ZFormatRaw() == 0 || pixel_format == vk::Format::eUndefined) {
        MakeInert("no depth format");
        return;
    }
    // Tiles times 64 pixels, times bytes per depth value, times samples. The 64-bit arithmetic
    // lets the limit check below see the true total.
    const u64 slice_bytes = u64{buffer.SliceTileMax() + 1} * 64 * (z32 ? 4 : 2) * num_samples;
    const u64 bytes = slice_bytes * num_slices;
    if (bytes > 0xFFFFFFFFull) {
        MakeInert("size does not fit");
        return;
    }
    guest_size = static_cast<u32>(bytes);
    mips_layout[0] =
        MipInfo{guest_size, static_cast<u16>(register_pitch), static_cast<u16>(register_height), 0};
    // Stencil takes one byte per depth value, so the depth size is divided by the bytes of one:
    // 8355840 bytes of 32-bit depth give 2088960 bytes of stencil.
    stencil_size = guest_size / (num_bits / 8);
}

// Address, extent and pitch are filled in before the first check, so that the message of MakeInert
// can identify the surface.
ImageInfo::ImageInfo(const AmdGpu::Image& image, const Shader::ImageResource& desc) {
    guest_address = image.BaseAddress();
    size.width = image.Width();
    size.height = image.Height();
    const ImageType guest_type = image.GetType();
    size.depth = guest_type == ImageType::Color3D ? image.Depth() : 1;
    pitch = image.Pitch();
    if (!AmdGpu::IsValidTileMode(image.TilingIndex())) {
        MakeInert("unknown tile mode");
        return;
    }
    if (!image.IsImage()) {
        MakeInert("not an image");
        return;
    }
    tile_mode = image.GetTileMode();
    array_mode = AmdGpu::GetArrayMode(tile_mode);
    const AmdGpu::DataFormat data_format = image.GetDataFmt();
    pixel_format = Vulkan::LiverpoolToVK::SurfaceFormat(data_format, image.GetNumberFmt());
    // An undefined format is not promoted; it has to reach the host format check below unchanged.
    if (desc.is_depth && pixel_format != vk::Format::eUndefined) {
        pixel_format = Vulkan::LiverpoolToVK::PromoteFormatToDepth(pixel_format);
    }
    // Cubes, arrays and multisampled images collapse into their plain type, with layers and
    // samples kept in separate fields. This lets MipOf and SliceOf, which compare types, match a
    // cube against a 2D target.
    switch (guest_type) {
    case ImageType::Cube:
    case ImageType::Color2DArray:
    case ImageType::Color2DMsaa:
    case ImageType::Color2DMsaaArray:
        type = ImageType::Color2D;
        break;
    case ImageType::Color1DArray:
        type = ImageType::Color1D;
        break;
    default:
        type = guest_type;
        break;
    }
    props.is_volume = guest_type == ImageType::Color3D;
    props.is_tiled =
        tile_mode != TileMode::DisplayLinearAligned && tile_mode != TileMode::DisplayLinearGeneral;
    props.is_pow2 = image.Pow2Pad();
    props.is_block = IsBlockFormat(data_format);
    props.is_depth = desc.is_depth;
    // For a multisampled image the last-level field holds the log2 of the sample count: a value of
    // 2 means 4 samples and a single level, not 3 levels.
    const bool msaa = image.IsMsaa();
    const u32 levels = msaa ? 1 : image.LastLevel() + 1;
    num_samples = msaa ? 1u << image.LastLevel() : 1;
    const u32 layers = image.NumLayers();
    num_bits = AmdGpu::NumBitsPerBlock(data_format);
    if (image.AltTileMode()) {
        bank_swizzle = static_cast<u8>(image.GetBankSwizzle());
        alt_tile = NeoMode;
    }
    // Clamped so that 65536 layers do not wrap to zero here; the unclamped count is tested below.
    resources = {static_cast<u16>(levels), static_cast<u16>(std::min<u32>(layers, 0xFFFF))};
    if (pixel_format == vk::Format::eUndefined) {
        MakeInert("no host format");
        return;
    }
    if (layers > 0xFFFF) {
        MakeInert("too many layers");
        return;
    }
    if (num_samples > 16) {
        MakeInert("too many samples");
        return;
    }
    // Each level halves the extent until it reaches 1, so the largest side bounds the chain: 256
    // allows 9 levels.
    const u32 largest = std::max({size.width, size.height, size.depth});
    if (levels > static_cast<u32>(std::bit_width(largest))) {
        MakeInert("more levels than the extent has");
        return;
    }
    UpdateSize();
}

// Needs pitch, extent, resources, sample count, element size, props and both tiling modes to be
// set beforehand. It may leave the description inert, so nothing that depends on a valid layout
// should follow unchecked.
void ImageInfo::UpdateSize() {
    if (array_mode == ArrayMode::ArrayLinearGeneral) {
        MakeInert("Unhandled array mode: ArrayLinearGeneral");
        return;
    }
    const u32 levels = resources.levels;
    // The tables hold only complete chains of single-layer squares, hence the exact level count. A
    // power of two up to 4095 is at most 2048, the last entry, and a pitch of zero fails the
    // single-bit test. A pitch of 256 needs 9 levels and picks entry 8.
    if (std::has_single_bit(pitch) && pitch <= 4095 && size.height == pitch && size.depth == 1 &&
        resources.layers == 1 && num_samples == 1 &&
        levels == static_cast<u32>(std::bit_width(pitch)) && props.is_block && props.is_pow2 &&
        !alt_tile && tile_mode == TileMode::Thin1DThin && (num_bits == 64 || num_bits == 128)) {
        const Pow2BcnEntry& entry =
            (num_bits == 64 ? Pow2Bcn64ImageTable : Pow2Bcn128ImageTable)[std::countr_zero(pitch)];
        guest_size = entry.total_size;
        macro_fallback_mips = 0;
        std::copy_n(entry.mips.begin(), levels, mips_layout.begin());
        return;
    }
    if (!ComputeImageSize(pitch, size.height, size.depth, levels, resources.layers, num_bits,
                          num_samples, props.is_block, props.is_pow2, alt_tile, tile_mode,
                          array_mode, guest_size, macro_fallback_mips, mips_layout.data())) {
        MakeInert("no layout for its size and tiling");
    }
}

// Formats are tried in both directions, so swapping the two images does not change the answer.
bool ImageInfo::IsCompatible(const ImageInfo& other) const {
    return (IsVulkanFormatCompatible(pixel_format, other.pixel_format) ||
            IsVulkanFormatCompatible(other.pixel_format, pixel_format)) &&
           num_samples == other.num_samples && num_bits == other.num_bits;
}

// Returns the parent's level this single-level image occupies, or -1. The level is found by
// address and pitch first; extent and type are then verified for that level alone.
s32 ImageInfo::MipOf(const ImageInfo& parent, bool mip_fix) const {
    const bool formats = IsVulkanFormatCompatible(parent.pixel_format, pixel_format) ||
                         IsVulkanFormatCompatible(pixel_format, parent.pixel_format);
    if (!formats || num_samples != parent.num_samples || num_bits != parent.num_bits ||
        array_mode != parent.array_mode || resources.levels != 1 || parent.resources.levels < 1) {
        return -1;
    }
    // Shifting by 2 turns texels into 4x4 blocks, so a compressed image 256 wide compares equal to
    // an uncompressed one 64 wide.
    const u32 s = props.is_block ? 2 : 0;
    const u32 sp = parent.props.is_block ? 2 : 0;
    const u32 parent_layers = std::max<u32>(parent.resources.layers, 1);
    const u32 parent_levels = std::min<u32>(parent.resources.levels, 16);
    s32 match = -1;
    for (u32 i = 0; i < parent_levels; ++i) {
        const MipInfo& mip = parent.mips_layout[i];
        const u64 start = parent.guest_address + mip.offset;
        if (guest_address < start || guest_address >= start + mip.size) {
            continue;
        }
        // The address may point at any layer of the level but must sit on a layer boundary. The
        // zero test guards the modulo.
        const u64 slice_size = mip.size / parent_layers;
        const bool on_slice = slice_size != 0 && (guest_address - start) % slice_size == 0;
        const bool same_pitch = (pitch >> s) == (u32{mip.pitch} >> sp);
        // With mip_fix, a pitch larger than the level's is tolerated, but only at the exact start
        // of the level.
        const bool fixed_pitch =
            mip_fix && guest_address == start && (pitch >> s) >= (u32{mip.pitch} >> sp);
        if (on_slice && (same_pitch || fixed_pitch)) {
            match = static_cast<s32>(i);
            break;
        }
    }
    if (match < 0) {
        return -1;
    }
    const u32 i = static_cast<u32>(match);
    // Example: an uncompressed parent 256 wide at level 2 gives 64, which matches a compressed
    // image 256 wide. Sides stop at 1, as in the tail of a chain.
    if (std::max(1u, parent.size.width >> (sp + i)) != std::max(1u, size.width >> s) ||
        std::max(1u, parent.size.height >> (sp + i)) != std::max(1u, size.height >> s)) {
        return -1;
    }
    // A 2D array may stand for one level of a volume if its layers equal the depth there: depth 16
    // at level 2 needs 4 layers.
    if (parent.type == ImageType::Color3D && type == ImageType::Color2D) {
        if (std::max(1u, parent.size.depth >> i) != resources.layers) {
            return -1;
        }
    } else if (parent.type != type) {
        return -1;
    }
    return match;
}

// Returns the position of this image within the given level of the parent, or -1. Unlike MipOf it
// demands equal types, so a 2D image never matches a volume here.
s32 ImageInfo::SliceOf(const ImageInfo& parent, s32 mip, bool mip_fix) const {
    const bool formats = IsVulkanFormatCompatible(parent.pixel_format, pixel_format) ||
                         IsVulkanFormatCompatible(pixel_format, parent.pixel_format);
    if (!formats || num_samples != parent.num_samples || num_bits != parent.num_bits ||
        type != parent.type || mip < 0 || mip >= 16) {
        return -1;
    }
    const u32 level = static_cast<u32>(mip);
    const MipInfo& m = parent.mips_layout[level];
    const u32 s = props.is_block ? 2 : 0;
    const u32 sp = parent.props.is_block ? 2 : 0;
    const u64 mip_start = parent.guest_address + m.offset;
    const u32 own_pitch = std::max(1u, pitch >> s);
    const u32 mip_pitch = u32{m.pitch} >> sp;
    if (own_pitch != std::max(1u, mip_pitch)) {
        if (!(mip_fix && mip_pitch <= own_pitch && guest_address == mip_start)) {
            return -1;
        }
    }
    if (std::max(1u, parent.size.width >> (level + sp)) != std::max(1u, size.width >> s) ||
        std::max(1u, parent.size.height >> (level + sp)) != std::max(1u, size.height >> s)) {
        return -1;
    }
    // At the start of the level the answer is 0 whatever the sizes are, because a tolerated wider
    // pitch can make guest_size differ from the slice size.
    if (mip_fix && guest_address == mip_start) {
        return 0;
    }
    const u64 slice_size = m.size / std::max<u32>(parent.resources.layers, 1);
    // This image must cover whole slices. The address test also keeps the unsigned subtraction
    // below from wrapping.
    if (slice_size == 0 || guest_size % slice_size != 0 || guest_size == 0 ||
        guest_address < mip_start) {
        return -1;
    }
    const u64 distance = guest_address - mip_start;
    if (distance % guest_size != 0) {
        return -1;
    }
    // Counted in units of this image's own size: 0x30000 bytes into the level with a guest_size of
    // 0x10000 gives 3.
    return static_cast<s32>(distance / guest_size);
}

} // namespace VideoCore
