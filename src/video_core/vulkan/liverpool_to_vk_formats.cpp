/*
 * Holds two fixed lookup tables that translate guest surface and depth format numbers into Vulkan
 * formats, together with the features each mapping asks for. The surface rows are written as
 * constants with plain C enum values and copied once into a table of the public record type, while
 * the depth table is written directly in its public form. Both leave through the two functions at
 * the end as read-only views, so callers share one copy. A pair of numbers with no row has no
 * mapping here.
 */
#include "video_core/vulkan/liverpool_to_vk_formats.h"

#include <array>

namespace Vulkan::LiverpoolToVK {

namespace {

using F = vk::FormatFeatureFlagBits2;

// The widest set: besides sampling and transfers it asks for vertex fetch, colour attachment and
// storage access, including storage reads and writes from shaders that name no format.
constexpr vk::FormatFeatureFlags2 A = F::eSampledImage | F::eStorageImage | F::eVertexBuffer |
                                      F::eColorAttachment | F::eTransferSrc | F::eTransferDst |
                                      F::eStorageReadWithoutFormat | F::eStorageWriteWithoutFormat;
// Asks for neither rendering nor storage, as for the three-component 32-bit formats of data format
// 13.
constexpr vk::FormatFeatureFlags2 B =
    F::eSampledImage | F::eVertexBuffer | F::eTransferSrc | F::eTransferDst;
// Used by the sRGB rows of data formats 1, 3 and 10, which are sampled and rendered to but not
// asked to work as storage or vertex data.
constexpr vk::FormatFeatureFlags2 C =
    F::eSampledImage | F::eColorAttachment | F::eTransferSrc | F::eTransferDst;
// For shaders these rows are sample-only: the block-compressed formats and the shared-exponent one
// get their contents by transfer.
constexpr vk::FormatFeatureFlags2 D = F::eSampledImage | F::eTransferSrc | F::eTransferDst;
// The set A without vertex fetch, used by the 16-bit packed colour rows 16 to 19.
constexpr vk::FormatFeatureFlags2 E = F::eSampledImage | F::eStorageImage | F::eColorAttachment |
                                      F::eTransferSrc | F::eTransferDst |
                                      F::eStorageReadWithoutFormat | F::eStorageWriteWithoutFormat;

// The row count is repeated in the sizes of SurfaceRows and SurfaceTable, so change both with the
// rows. A row too many fails to compile, but a missing one leaves a zeroed entry at the end that
// reads as the pair 0, 0.
struct Row {
    u32 data_format;
    u32 number_format;
    VkFormat format;
    vk::FormatFeatureFlags2 flags;
};

// By guest data format, then number format.
constexpr std::array<Row, 80> SurfaceRows{{
    {0, 0, VK_FORMAT_UNDEFINED, A},
    {0, 1, VK_FORMAT_UNDEFINED, A},
    {0, 2, VK_FORMAT_UNDEFINED, B},
    {0, 3, VK_FORMAT_UNDEFINED, B},
    {0, 4, VK_FORMAT_UNDEFINED, A},
    {0, 5, VK_FORMAT_UNDEFINED, A},
    {0, 6, VK_FORMAT_UNDEFINED, B},
    {0, 7, VK_FORMAT_UNDEFINED, A},
    {0, 9, VK_FORMAT_UNDEFINED, C},
    {0, 10, VK_FORMAT_UNDEFINED, D},
    {0, 11, VK_FORMAT_UNDEFINED, D},
    {0, 12, VK_FORMAT_UNDEFINED, D},
    {0, 13, VK_FORMAT_UNDEFINED, D},
    {1, 0, VK_FORMAT_R8_UNORM, A},
    {1, 1, VK_FORMAT_R8_SNORM, A},
    {1, 4, VK_FORMAT_R8_UINT, A},
    {1, 5, VK_FORMAT_R8_SINT, A},
    {1, 9, VK_FORMAT_R8_SRGB, C},
    {2, 0, VK_FORMAT_R16_UNORM, A},
    {2, 1, VK_FORMAT_R16_SNORM, A},
    {2, 4, VK_FORMAT_R16_UINT, A},
    {2, 5, VK_FORMAT_R16_SINT, A},
    {2, 7, VK_FORMAT_R16_SFLOAT, A},
    {3, 0, VK_FORMAT_R8G8_UNORM, A},
    {3, 1, VK_FORMAT_R8G8_SNORM, A},
    {3, 4, VK_FORMAT_R8G8_UINT, A},
    {3, 5, VK_FORMAT_R8G8_SINT, A},
    {3, 9, VK_FORMAT_R8G8_SRGB, C},
    {4, 4, VK_FORMAT_R32_UINT, A},
    {4, 5, VK_FORMAT_R32_SINT, A},
    {4, 7, VK_FORMAT_R32_SFLOAT, A},
    {5, 0, VK_FORMAT_R16G16_UNORM, A},
    {5, 1, VK_FORMAT_R16G16_SNORM, A},
    {5, 4, VK_FORMAT_R16G16_UINT, A},
    {5, 5, VK_FORMAT_R16G16_SINT, A},
    {5, 7, VK_FORMAT_R16G16_SFLOAT, A},
    {6, 7, VK_FORMAT_B10G11R11_UFLOAT_PACK32, A},
    {9, 0, VK_FORMAT_A2B10G10R10_UNORM_PACK32, A},
    {9, 1, VK_FORMAT_A2B10G10R10_SNORM_PACK32, A},
    {9, 4, VK_FORMAT_A2B10G10R10_UINT_PACK32, A},
    {9, 5, VK_FORMAT_A2B10G10R10_SINT_PACK32, A},
    {10, 0, VK_FORMAT_R8G8B8A8_UNORM, A},
    {10, 1, VK_FORMAT_R8G8B8A8_SNORM, A},
    {10, 4, VK_FORMAT_R8G8B8A8_UINT, A},
    {10, 5, VK_FORMAT_R8G8B8A8_SINT, A},
    {10, 9, VK_FORMAT_R8G8B8A8_SRGB, C},
    {11, 4, VK_FORMAT_R32G32_UINT, A},
    {11, 5, VK_FORMAT_R32G32_SINT, A},
    {11, 7, VK_FORMAT_R32G32_SFLOAT, A},
    {12, 0, VK_FORMAT_R16G16B16A16_UNORM, A},
    {12, 1, VK_FORMAT_R16G16B16A16_SNORM, A},
    {12, 4, VK_FORMAT_R16G16B16A16_UINT, A},
    {12, 5, VK_FORMAT_R16G16B16A16_SINT, A},
    {12, 6, VK_FORMAT_R16G16B16A16_SNORM, B},
    {12, 7, VK_FORMAT_R16G16B16A16_SFLOAT, A},
    {13, 4, VK_FORMAT_R32G32B32_UINT, B},
    {13, 5, VK_FORMAT_R32G32B32_SINT, B},
    {13, 7, VK_FORMAT_R32G32B32_SFLOAT, B},
    {14, 4, VK_FORMAT_R32G32B32A32_UINT, A},
    {14, 5, VK_FORMAT_R32G32B32A32_SINT, A},
    {14, 7, VK_FORMAT_R32G32B32A32_SFLOAT, A},
    {16, 0, VK_FORMAT_R5G6B5_UNORM_PACK16, E},
    {17, 0, VK_FORMAT_A1R5G5B5_UNORM_PACK16, E},
    {18, 0, VK_FORMAT_R5G5B5A1_UNORM_PACK16, E},
    {19, 0, VK_FORMAT_B4G4R4A4_UNORM_PACK16, E},
    {34, 7, VK_FORMAT_E5B9G9R9_UFLOAT_PACK32, D},
    {35, 0, VK_FORMAT_BC1_RGBA_UNORM_BLOCK, D},
    {35, 9, VK_FORMAT_BC1_RGBA_SRGB_BLOCK, D},
    {36, 0, VK_FORMAT_BC2_UNORM_BLOCK, D},
    {36, 9, VK_FORMAT_BC2_SRGB_BLOCK, D},
    {37, 0, VK_FORMAT_BC3_UNORM_BLOCK, D},
    {37, 9, VK_FORMAT_BC3_SRGB_BLOCK, D},
    {38, 0, VK_FORMAT_BC4_UNORM_BLOCK, D},
    {38, 1, VK_FORMAT_BC4_SNORM_BLOCK, D},
    {39, 0, VK_FORMAT_BC5_UNORM_BLOCK, D},
    {39, 1, VK_FORMAT_BC5_SNORM_BLOCK, D},
    {40, 0, VK_FORMAT_BC6H_UFLOAT_BLOCK, D},
    {40, 1, VK_FORMAT_BC6H_SFLOAT_BLOCK, D},
    {41, 0, VK_FORMAT_BC7_UNORM_BLOCK, D},
    {41, 9, VK_FORMAT_BC7_SRGB_BLOCK, D},
}};

// Different guest pairs can share a Vulkan format: 12, 1 and 12, 6 both give the four-component
// 16-bit SNORM format, with different features. Going back from a Vulkan format to a guest pair is
// therefore ambiguous.
const std::array<SurfaceFormatInfo, 80> SurfaceTable = [] {
    std::array<SurfaceFormatInfo, 80> table{};
    for (std::size_t i = 0; i < SurfaceRows.size(); ++i) {
        const Row& row = SurfaceRows[i];
        table[i] = {row.data_format, row.number_format, static_cast<vk::Format>(row.format),
                    row.flags};
    }
    return table;
}();

// The pair 0, 1 has stencil without depth, yet its format carries a 32-bit float depth aspect, the
// same as 3, 1; the Vulkan format alone does not tell the two apart.
const std::array<DepthFormatInfo, 6> DepthTable{{
    {0, 0, vk::Format::eUndefined, F::eDepthStencilAttachment},
    {0, 1, vk::Format::eD32SfloatS8Uint, F::eDepthStencilAttachment},
    {1, 0, vk::Format::eD16Unorm, F::eDepthStencilAttachment},
    {1, 1, vk::Format::eD16UnormS8Uint, F::eDepthStencilAttachment},
    {3, 0, vk::Format::eD32Sfloat, F::eDepthStencilAttachment},
    {3, 1, vk::Format::eD32SfloatS8Uint, F::eDepthStencilAttachment},
}};

} // namespace

// The view points into static storage and is not owned by the caller. Its first 13 entries, data
// format 0, carry an undefined Vulkan format.
std::span<const SurfaceFormatInfo> SurfaceFormats() {
    return SurfaceTable;
}

std::span<const DepthFormatInfo> DepthFormats() {
    return DepthTable;
}

} // namespace Vulkan::LiverpoolToVK
