/*
 * Answers whether an image of one Vulkan format can be viewed as another by comparing bit masks. A
 * constexpr array pairs each listed format with its classes. At static initialization the array is
 * copied into a hash map, which serves lookups by format, while the array itself is handed out as
 * a span for callers that need to walk formats in a fixed order. The compatibility check reads the
 * map alone and changes nothing, so the tables stay constant once they are built.
 */
#include "video_core/texture_cache/host_compatibility.h"

#include <array>

namespace VideoCore {

namespace {

using F = vk::Format;
using C = CompatibilityClass;

// A colour format carries one size class. A block-compressed format carries two: its own family
// and the size of one block, so eBc1RgbUnormBlock is 0x400 | 0x80 = 0x480. Depth and stencil
// formats have classes of their own and no size bit, which keeps eD16Unorm apart from eR16Unorm
// although both hold 16 bits. The array length is written out, so adding a row means raising 153
// as well. Row order matters too, because Image::Create tries substitutes in this order.
constexpr std::array<std::pair<vk::Format, CompatibilityClass>, 153> FormatClasses{{
    {F::eUndefined, C::None},
    {F::eR4G4UnormPack8, C::Bit8},
    {F::eR8Unorm, C::Bit8},
    {F::eR8Snorm, C::Bit8},
    {F::eR8Uscaled, C::Bit8},
    {F::eR8Sscaled, C::Bit8},
    {F::eR8Uint, C::Bit8},
    {F::eR8Sint, C::Bit8},
    {F::eR8Srgb, C::Bit8},
    {F::eR4G4B4A4UnormPack16, C::Bit16},
    {F::eB4G4R4A4UnormPack16, C::Bit16},
    {F::eR5G6B5UnormPack16, C::Bit16},
    {F::eB5G6R5UnormPack16, C::Bit16},
    {F::eR5G5B5A1UnormPack16, C::Bit16},
    {F::eB5G5R5A1UnormPack16, C::Bit16},
    {F::eA1R5G5B5UnormPack16, C::Bit16},
    {F::eR8G8Unorm, C::Bit16},
    {F::eR8G8Snorm, C::Bit16},
    {F::eR8G8Uscaled, C::Bit16},
    {F::eR8G8Sscaled, C::Bit16},
    {F::eR8G8Uint, C::Bit16},
    {F::eR8G8Sint, C::Bit16},
    {F::eR8G8Srgb, C::Bit16},
    {F::eR16Unorm, C::Bit16},
    {F::eR16Snorm, C::Bit16},
    {F::eR16Uscaled, C::Bit16},
    {F::eR16Sscaled, C::Bit16},
    {F::eR16Uint, C::Bit16},
    {F::eR16Sint, C::Bit16},
    {F::eR16Sfloat, C::Bit16},
    {F::eR10X6UnormPack16, C::Bit16},
    {F::eR12X4UnormPack16, C::Bit16},
    {F::eA4R4G4B4UnormPack16, C::Bit16},
    {F::eA4B4G4R4UnormPack16, C::Bit16},
    {F::eR8G8B8Unorm, C::Bit24},
    {F::eR8G8B8Snorm, C::Bit24},
    {F::eR8G8B8Uscaled, C::Bit24},
    {F::eR8G8B8Sscaled, C::Bit24},
    {F::eR8G8B8Uint, C::Bit24},
    {F::eR8G8B8Sint, C::Bit24},
    {F::eR8G8B8Srgb, C::Bit24},
    {F::eB8G8R8Unorm, C::Bit24},
    {F::eB8G8R8Snorm, C::Bit24},
    {F::eB8G8R8Uscaled, C::Bit24},
    {F::eB8G8R8Sscaled, C::Bit24},
    {F::eB8G8R8Uint, C::Bit24},
    {F::eB8G8R8Sint, C::Bit24},
    {F::eB8G8R8Srgb, C::Bit24},
    {F::eR8G8B8A8Unorm, C::Bit32},
    {F::eR8G8B8A8Snorm, C::Bit32},
    {F::eR8G8B8A8Uscaled, C::Bit32},
    {F::eR8G8B8A8Sscaled, C::Bit32},
    {F::eR8G8B8A8Uint, C::Bit32},
    {F::eR8G8B8A8Sint, C::Bit32},
    {F::eR8G8B8A8Srgb, C::Bit32},
    {F::eB8G8R8A8Unorm, C::Bit32},
    {F::eB8G8R8A8Snorm, C::Bit32},
    {F::eB8G8R8A8Uscaled, C::Bit32},
    {F::eB8G8R8A8Sscaled, C::Bit32},
    {F::eB8G8R8A8Uint, C::Bit32},
    {F::eB8G8R8A8Sint, C::Bit32},
    {F::eB8G8R8A8Srgb, C::Bit32},
    {F::eA8B8G8R8UnormPack32, C::Bit32},
    {F::eA8B8G8R8SnormPack32, C::Bit32},
    {F::eA8B8G8R8UscaledPack32, C::Bit32},
    {F::eA8B8G8R8SscaledPack32, C::Bit32},
    {F::eA8B8G8R8UintPack32, C::Bit32},
    {F::eA8B8G8R8SintPack32, C::Bit32},
    {F::eA8B8G8R8SrgbPack32, C::Bit32},
    {F::eA2R10G10B10UnormPack32, C::Bit32},
    {F::eA2R10G10B10SnormPack32, C::Bit32},
    {F::eA2R10G10B10UscaledPack32, C::Bit32},
    {F::eA2R10G10B10SscaledPack32, C::Bit32},
    {F::eA2R10G10B10UintPack32, C::Bit32},
    {F::eA2R10G10B10SintPack32, C::Bit32},
    {F::eA2B10G10R10UnormPack32, C::Bit32},
    {F::eA2B10G10R10SnormPack32, C::Bit32},
    {F::eA2B10G10R10UscaledPack32, C::Bit32},
    {F::eA2B10G10R10SscaledPack32, C::Bit32},
    {F::eA2B10G10R10UintPack32, C::Bit32},
    {F::eA2B10G10R10SintPack32, C::Bit32},
    {F::eR16G16Unorm, C::Bit32},
    {F::eR16G16Snorm, C::Bit32},
    {F::eR16G16Uscaled, C::Bit32},
    {F::eR16G16Sscaled, C::Bit32},
    {F::eR16G16Uint, C::Bit32},
    {F::eR16G16Sint, C::Bit32},
    {F::eR16G16Sfloat, C::Bit32},
    {F::eR32Uint, C::Bit32},
    {F::eR32Sint, C::Bit32},
    {F::eR32Sfloat, C::Bit32},
    {F::eB10G11R11UfloatPack32, C::Bit32},
    {F::eE5B9G9R9UfloatPack32, C::Bit32},
    {F::eR10X6G10X6Unorm2Pack16, C::Bit32},
    {F::eR12X4G12X4Unorm2Pack16, C::Bit32},
    {F::eR16G16B16Unorm, C::Bit48},
    {F::eR16G16B16Snorm, C::Bit48},
    {F::eR16G16B16Uscaled, C::Bit48},
    {F::eR16G16B16Sscaled, C::Bit48},
    {F::eR16G16B16Uint, C::Bit48},
    {F::eR16G16B16Sint, C::Bit48},
    {F::eR16G16B16Sfloat, C::Bit48},
    {F::eR16G16B16A16Unorm, C::Bit64},
    {F::eR16G16B16A16Snorm, C::Bit64},
    {F::eR16G16B16A16Uscaled, C::Bit64},
    {F::eR16G16B16A16Sscaled, C::Bit64},
    {F::eR16G16B16A16Uint, C::Bit64},
    {F::eR16G16B16A16Sint, C::Bit64},
    {F::eR16G16B16A16Sfloat, C::Bit64},
    {F::eR32G32Uint, C::Bit64},
    {F::eR32G32Sint, C::Bit64},
    {F::eR32G32Sfloat, C::Bit64},
    {F::eR64Uint, C::Bit64},
    {F::eR64Sint, C::Bit64},
    {F::eR64Sfloat, C::Bit64},
    {F::eR32G32B32Uint, C::Bit96},
    {F::eR32G32B32Sint, C::Bit96},
    {F::eR32G32B32Sfloat, C::Bit96},
    {F::eR32G32B32A32Uint, C::Bit128},
    {F::eR32G32B32A32Sint, C::Bit128},
    {F::eR32G32B32A32Sfloat, C::Bit128},
    {F::eR64G64Uint, C::Bit128},
    {F::eR64G64Sint, C::Bit128},
    {F::eR64G64Sfloat, C::Bit128},
    {F::eR64G64B64Uint, C::Bit192},
    {F::eR64G64B64Sint, C::Bit192},
    {F::eR64G64B64Sfloat, C::Bit192},
    {F::eR64G64B64A64Uint, C::Bit256},
    {F::eR64G64B64A64Sint, C::Bit256},
    {F::eR64G64B64A64Sfloat, C::Bit256},
    {F::eBc1RgbUnormBlock, C::Bc1Rgb | C::Bit64},
    {F::eBc1RgbSrgbBlock, C::Bc1Rgb | C::Bit64},
    {F::eBc1RgbaUnormBlock, C::Bc1Rgba | C::Bit64},
    {F::eBc1RgbaSrgbBlock, C::Bc1Rgba | C::Bit64},
    {F::eBc2UnormBlock, C::Bc2 | C::Bit128},
    {F::eBc2SrgbBlock, C::Bc2 | C::Bit128},
    {F::eBc3UnormBlock, C::Bc3 | C::Bit128},
    {F::eBc3SrgbBlock, C::Bc3 | C::Bit128},
    {F::eBc4UnormBlock, C::Bc4 | C::Bit64},
    {F::eBc4SnormBlock, C::Bc4 | C::Bit64},
    {F::eBc5UnormBlock, C::Bc5 | C::Bit128},
    {F::eBc5SnormBlock, C::Bc5 | C::Bit128},
    {F::eBc6HUfloatBlock, C::Bc6h | C::Bit128},
    {F::eBc6HSfloatBlock, C::Bc6h | C::Bit128},
    {F::eBc7UnormBlock, C::Bc7 | C::Bit128},
    {F::eBc7SrgbBlock, C::Bc7 | C::Bit128},
    {F::eD16Unorm, C::D16},
    {F::eD16UnormS8Uint, C::D16S8},
    {F::eX8D24UnormPack32, C::D24},
    {F::eD24UnormS8Uint, C::D24S8},
    {F::eD32Sfloat, C::D32},
    {F::eD32SfloatS8Uint, C::D32S8},
    {F::eS8Uint, C::S8},
}};

} // namespace

// The header's extern declaration gives this const object external linkage; without it, a
// namespace-scope const would be private to this source. The map is filled at run time before
// main, so the static initializers of other sources can't count on it being ready.
const std::unordered_map<vk::Format, CompatibilityClass> FORMAT_TABLE = [] {
    std::unordered_map<vk::Format, CompatibilityClass> table;
    table.max_load_factor(1.0f);
    for (const auto& [format, compatibility] : FormatClasses) {
        // emplace keeps the first entry for a key, so if a format were listed twice the later row
        // would have no effect here, though it would still show up in FormatClassList.
        table.emplace(format, compatibility);
    }
    return table;
}();

std::span<const std::pair<vk::Format, CompatibilityClass>> FormatClassList() {
    // The span refers to a constexpr array with static storage, so it stays valid for the whole
    // run and, unlike FORMAT_TABLE, needs no run-time initialization.
    return FormatClasses;
}

bool IsVulkanFormatCompatible(vk::Format base, vk::Format view) {
    if (base == view) {
        return true;
    }
    // Equal formats have already returned, so from here on both formats must be in the table to
    // have classes to compare.
    const auto base_it = FORMAT_TABLE.find(base);
    const auto view_it = FORMAT_TABLE.find(view);
    if (base_it == FORMAT_TABLE.end() || view_it == FORMAT_TABLE.end()) {
        return false;
    }
    const u32 base_class = static_cast<u32>(base_it->second);
    const u32 view_class = static_cast<u32>(view_it->second);
    // This is a subset test and so is not symmetric. With a eBc1RgbUnormBlock base (0x480) and a
    // eR32G32Uint view (0x80), 0x80 & 0x480 is 0x80 and the view passes. Swapped, 0x480 & 0x80 is
    // 0x80, not 0x480, and it fails. Two block families of equal block size also fail, since their
    // family bits differ. eUndefined has class 0, so as a view it passes on any listed base, and
    // as a base it accepts just itself.
    return (view_class & base_class) == view_class;
}

} // namespace VideoCore
