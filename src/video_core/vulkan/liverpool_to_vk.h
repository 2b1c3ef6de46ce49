// Conversions of guest GPU values into their Vulkan counterparts.
//
// A guest value without a Vulkan counterpart is reported in the log and a
// stated fallback is returned: guest registers and descriptors never stop
// the process here.
#pragma once

#include "common/assert.h"
#include "common/types.h"
#include "amdgpu/pixel_format.h"
#include "video_core/vulkan/common.h"

namespace AmdGpu {
struct ColorBuffer;
} // namespace AmdGpu

namespace Vulkan::LiverpoolToVK {

inline vk::SampleCountFlagBits RawNumSamples(u32 num_samples) {
    switch (num_samples) {
    case 1:
        return vk::SampleCountFlagBits::e1;
    case 2:
        return vk::SampleCountFlagBits::e2;
    case 4:
        return vk::SampleCountFlagBits::e4;
    case 8:
        return vk::SampleCountFlagBits::e8;
    case 16:
        return vk::SampleCountFlagBits::e16;
    default:
        UNREACHABLE_MSG("Unsupported sample count {}", num_samples);
    }
}

// The largest count the device supports that is not above the request; one
// sample is returned even when the set does not list it.
inline vk::SampleCountFlagBits NumSamples(u32 num_samples, vk::SampleCountFlags supported) {
    u32 count = static_cast<u32>(RawNumSamples(num_samples));
    while (count > 1 && !(supported & static_cast<vk::SampleCountFlagBits>(count))) {
        count >>= 1;
    }
    return static_cast<vk::SampleCountFlagBits>(count);
}

// Undefined for FormatInvalid; a pair without a host format is reported and
// gives Undefined too.
vk::Format SurfaceFormat(AmdGpu::DataFormat data_format, AmdGpu::NumberFormat num_format);
// The same lookup, silent.
vk::Format TrySurfaceFormat(AmdGpu::DataFormat data_format, AmdGpu::NumberFormat num_format);
// Z format 0, 1 or 3 and stencil format 0 or 1; anything else is reported
// and gives Undefined.
vk::Format DepthFormat(u32 z_format, u32 stencil_format);
// The depth format a colour format aliases; Undefined (reported) for a format
// with no depth twin.
vk::Format PromoteFormatToDepth(vk::Format format);

// Selectors 2, 3 and above 7 are reported and read as zero.
vk::ComponentSwizzle ComponentSwizzle(AmdGpu::CompSwizzle swizzle);
vk::ComponentMapping ComponentMapping(const AmdGpu::CompMapping& mapping);

// Sampler fields. Values past the field's codes are reported and give the
// first code's conversion.
vk::SamplerAddressMode ClampMode(u32 mode);
vk::Filter Filter(u32 filter);
vk::SamplerReductionMode FilterMode(u32 mode);
vk::SamplerMipmapMode MipFilter(u32 filter);
vk::BorderColor BorderColor(u32 color);
vk::CompareOp DepthCompare(u32 func);
vk::CompareOp CompareOp(u32 func);

// Depth-stencil and raster fields. Ones (2) and the bitwise ops (10-15) have
// no Vulkan op: they warn and give Replace and Keep; past 15 is reported and
// gives Keep.
vk::StencilOp StencilOp(u32 op);
// Whether faces of the primitive type are culled; an unknown type is
// reported and is not.
bool IsPrimitiveCulled(u32 prim_type);
// Values past the field are reported and give no culling and counter-clockwise.
vk::CullModeFlags CullMode(u32 mode);
vk::FrontFace FrontFace(u32 face);

// The clear colour a target's CB_COLOR_CLEAR_WORD0/1 hold, in the target's
// component order: four floats, or four integers for integer targets. A
// format or number type without a decoding logs an error and gives
// (0, 0, 0, 1).
vk::ClearColorValue ColorBufferClearValue(const AmdGpu::ColorBuffer& buffer);

} // namespace Vulkan::LiverpoolToVK
