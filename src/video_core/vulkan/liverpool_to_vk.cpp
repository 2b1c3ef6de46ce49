/*
 * Turns raw guest register and descriptor codes into Vulkan enums. Surface formats come from a
 * dense table built once during static initialization and only read afterwards; depth formats come
 * from a scan of a short row list. Sampler, depth-stencil and raster fields go through switches,
 * or through a range check and a cast where the guest and Vulkan numbering agree. The functions
 * keep no state between calls, so their order does not matter, and codes they cannot convert still
 * yield a usable value.
 */
#include "video_core/vulkan/liverpool_to_vk.h"

#include <array>

#include "common/log.h"
#include "video_core/vulkan/liverpool_to_vk_formats.h"

namespace Vulkan::LiverpoolToVK {

namespace {

using AmdGpu::CompSwizzle;

// Every (data, number) pair a descriptor can hold, dense: both fields are
// taken whole, so no guest value indexes past it.
const std::array<std::array<vk::Format, 16>, 64> surface_format_table = [] {
    // Value initialization sets each entry to eUndefined, whose value is 0, so pairs without a row
    // need no special marking.
    std::array<std::array<vk::Format, 16>, 64> table{};
    for (const SurfaceFormatInfo& row : SurfaceFormats()) {
        // Rows with data format 0 are skipped, which leaves that whole line of the table
        // eUndefined. The row fields index the table unmasked, so they must stay below 64 and 16;
        // if a pair appears twice, the later row wins.
        if (row.data_format != 0) {
            table[row.data_format][row.number_format] = row.vk_format;
        }
    }
    return table;
}();

} // namespace

// The masks match the table's 64 by 16 size. A data format of 64 would wrap to 0 and give
// eUndefined instead of reading past the end.
vk::Format TrySurfaceFormat(AmdGpu::DataFormat data_format, AmdGpu::NumberFormat num_format) {
    return surface_format_table[static_cast<u32>(data_format) & 63]
                               [static_cast<u32>(num_format) & 15];
}

vk::Format SurfaceFormat(AmdGpu::DataFormat data_format, AmdGpu::NumberFormat num_format) {
    const vk::Format format = TrySurfaceFormat(data_format, num_format);
    // FormatInvalid is left out of the report because having no host format is its expected
    // result.
    if (format == vk::Format::eUndefined && data_format != AmdGpu::DataFormat::FormatInvalid) {
        LOG_ERROR(Render_Vulkan, "Unknown data_format={} and num_format={}", data_format,
                  num_format);
    }
    return format;
}

vk::Format DepthFormat(u32 z_format, u32 stencil_format) {
    for (const DepthFormatInfo& row : DepthFormats()) {
        if (row.z_format == z_format && row.stencil_format == stencil_format) {
            return row.vk_format;
        }
    }
    LOG_ERROR(Render_Vulkan, "Unknown z_format={} and stencil_format={}", z_format, stencil_format);
    return vk::Format::eUndefined;
}

vk::Format PromoteFormatToDepth(vk::Format format) {
    switch (format) {
    case vk::Format::eR16Unorm:
        return vk::Format::eD16Unorm;
    // Both 32-bit formats end at eD32Sfloat, so the colour format cannot be recovered from the
    // result.
    case vk::Format::eR32Uint:
    case vk::Format::eR32Sfloat:
        return vk::Format::eD32Sfloat;
    default:
        LOG_ERROR(Render_Vulkan, "Unexpected depth format {}", vk::to_string(format));
        return vk::Format::eUndefined;
    }
}

// The switch has no default, so a raw code that matches no enumerator, such as 2, falls out of it
// to the log line below.
vk::ComponentSwizzle ComponentSwizzle(CompSwizzle swizzle) {
    switch (swizzle) {
    case CompSwizzle::Zero:
        return vk::ComponentSwizzle::eZero;
    case CompSwizzle::One:
        return vk::ComponentSwizzle::eOne;
    case CompSwizzle::Red:
        return vk::ComponentSwizzle::eR;
    case CompSwizzle::Green:
        return vk::ComponentSwizzle::eG;
    case CompSwizzle::Blue:
        return vk::ComponentSwizzle::eB;
    case CompSwizzle::Alpha:
        return vk::ComponentSwizzle::eA;
    }
    LOG_ERROR(Render_Vulkan, "Unknown component swizzle {}", static_cast<u32>(swizzle));
    return vk::ComponentSwizzle::eZero;
}

vk::ComponentMapping ComponentMapping(const AmdGpu::CompMapping& mapping) {
    return {ComponentSwizzle(mapping.r), ComponentSwizzle(mapping.g), ComponentSwizzle(mapping.b),
            ComponentSwizzle(mapping.a)};
}

vk::SamplerAddressMode ClampMode(u32 mode) {
    switch (mode) {
    case 0:
        return vk::SamplerAddressMode::eRepeat;
    case 1:
        return vk::SamplerAddressMode::eMirroredRepeat;
    case 2:
        return vk::SamplerAddressMode::eClampToEdge;
    // Vulkan allows eMirrorClampToEdge only with the samplerMirrorClampToEdge feature enabled; the
    // approximations for modes 5 and 7 depend on it too.
    case 3:
        return vk::SamplerAddressMode::eMirrorClampToEdge;
    case 4:
        LOG_WARNING(Render_Vulkan, "Unimplemented clamp mode {}, using closest equivalent.", mode);
        return vk::SamplerAddressMode::eClampToBorder;
    case 5:
    case 7:
        LOG_WARNING(Render_Vulkan, "Unimplemented clamp mode {}, using closest equivalent.", mode);
        return vk::SamplerAddressMode::eMirrorClampToEdge;
    case 6:
        return vk::SamplerAddressMode::eClampToBorder;
    default:
        LOG_ERROR(Render_Vulkan, "Unknown clamp mode {}", mode);
        return vk::SamplerAddressMode::eRepeat;
    }
}

vk::Filter Filter(u32 filter) {
    // Only the low bit decides: 2 behaves as 0 and 3 as 1. A caller that needs the upper bit must
    // read the raw field.
    switch (filter) {
    case 0:
    case 2:
        return vk::Filter::eNearest;
    case 1:
    case 3:
        return vk::Filter::eLinear;
    default:
        LOG_ERROR(Render_Vulkan, "Unknown filter {}", filter);
        return vk::Filter::eNearest;
    }
}

vk::SamplerReductionMode FilterMode(u32 mode) {
    switch (mode) {
    case 0:
        return vk::SamplerReductionMode::eWeightedAverage;
    case 1:
        return vk::SamplerReductionMode::eMin;
    case 2:
        return vk::SamplerReductionMode::eMax;
    default:
        LOG_ERROR(Render_Vulkan, "Unknown filter mode {}", mode);
        return vk::SamplerReductionMode::eWeightedAverage;
    }
}

vk::SamplerMipmapMode MipFilter(u32 filter) {
    switch (filter) {
    // Codes 0 and 1 give the same result, so a caller that must tell them apart needs the raw
    // value.
    case 0:
    case 1:
        return vk::SamplerMipmapMode::eNearest;
    case 2:
        return vk::SamplerMipmapMode::eLinear;
    default:
        LOG_ERROR(Render_Vulkan, "Unknown mip filter {}", filter);
        return vk::SamplerMipmapMode::eNearest;
    }
}

vk::BorderColor BorderColor(u32 color) {
    switch (color) {
    case 0:
        return vk::BorderColor::eFloatTransparentBlack;
    case 1:
        return vk::BorderColor::eFloatOpaqueBlack;
    case 2:
        return vk::BorderColor::eFloatOpaqueWhite;
    // A sampler with this value also needs a VkSamplerCustomBorderColorCreateInfoEXT that carries
    // the actual colour.
    case 3:
        return vk::BorderColor::eFloatCustomEXT;
    default:
        LOG_ERROR(Render_Vulkan, "Unknown border colour {}", color);
        return vk::BorderColor::eFloatTransparentBlack;
    }
}

vk::CompareOp CompareOp(u32 func) {
    if (func > 7) {
        LOG_ERROR(Render_Vulkan, "Unknown compare function {}", func);
        return vk::CompareOp::eNever;
    }
    // Guest codes 0 to 7 follow VkCompareOp's numbering, so 3 becomes eLessOrEqual. The check
    // above keeps the cast inside the enum.
    return static_cast<vk::CompareOp>(func);
}

vk::CompareOp DepthCompare(u32 func) {
    return CompareOp(func);
}

vk::StencilOp StencilOp(u32 op) {
    using S = vk::StencilOp;
    switch (op) {
    case 0:
        return S::eKeep;
    case 1:
        return S::eZero;
    case 2:
        LOG_WARNING(Render_Vulkan, "Unsupported stencil op {}, using Replace.", op);
        return S::eReplace;
    case 3:
    case 4:
        return S::eReplace;
    case 5:
        return S::eIncrementAndClamp;
    case 6:
        return S::eDecrementAndClamp;
    case 7:
        return S::eInvert;
    case 8:
        return S::eIncrementAndWrap;
    case 9:
        return S::eDecrementAndWrap;
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
        LOG_WARNING(Render_Vulkan, "Unsupported bitwise stencil op {}, using Keep.", op);
        return S::eKeep;
    default:
        LOG_ERROR(Render_Vulkan, "Unknown stencil op {}", op);
        return S::eKeep;
    }
}

// Codes are listed on both sides so that one in neither list, such as 7, reaches the log.
// Answering false for it keeps its faces from being dropped.
bool IsPrimitiveCulled(u32 prim_type) {
    switch (prim_type) {
    case 4:
    case 5:
    case 6:
    case 9:
    case 12:
    case 13:
    case 19:
    case 20:
    case 21:
        return true;
    case 0:
    case 1:
    case 2:
    case 3:
    case 10:
    case 11:
    case 17:
    case 18:
        return false;
    default:
        LOG_ERROR(Render_Vulkan, "Unknown primitive type {}", prim_type);
        return false;
    }
}

vk::CullModeFlags CullMode(u32 mode) {
    if (mode > 3) {
        LOG_ERROR(Render_Vulkan, "Unknown cull mode {}", mode);
        return vk::CullModeFlagBits::eNone;
    }
    // The two bits line up with Vulkan's: 1 is front, 2 is back and 3 is both.
    return static_cast<vk::CullModeFlagBits>(mode);
}

vk::FrontFace FrontFace(u32 face) {
    if (face > 1) {
        LOG_ERROR(Render_Vulkan, "Unknown front face {}", face);
        return vk::FrontFace::eCounterClockwise;
    }
    return face == 0 ? vk::FrontFace::eCounterClockwise : vk::FrontFace::eClockwise;
}

} // namespace Vulkan::LiverpoolToVK
