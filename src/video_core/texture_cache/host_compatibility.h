// Which host formats may alias the same image memory: every format the
// system creates, with the compatibility classes it belongs to.
#pragma once

#include <span>
#include <unordered_map>
#include <utility>

#include "common/types.h"
#include "video_core/vulkan/common.h"

namespace VideoCore {

enum class CompatibilityClass : u32 {
    None = 0,
    Bit128 = 0x1,
    Bit16 = 0x2,
    Bit192 = 0x4,
    Bit24 = 0x8,
    Bit256 = 0x10,
    Bit32 = 0x20,
    Bit48 = 0x40,
    Bit64 = 0x80,
    Bit8 = 0x100,
    Bit96 = 0x200,
    Bc1Rgb = 0x400,
    Bc1Rgba = 0x800,
    Bc2 = 0x1000,
    Bc3 = 0x2000,
    Bc4 = 0x4000,
    Bc5 = 0x8000,
    Bc6h = 0x10000,
    Bc7 = 0x20000,
    D16 = 0x40000,
    D16S8 = 0x80000,
    D24 = 0x100000,
    D24S8 = 0x200000,
    D32 = 0x400000,
    D32S8 = 0x800000,
    S8 = 0x1000000,
};

constexpr CompatibilityClass operator|(CompatibilityClass a, CompatibilityClass b) {
    return static_cast<CompatibilityClass>(static_cast<u32>(a) | static_cast<u32>(b));
}

extern const std::unordered_map<vk::Format, CompatibilityClass> FORMAT_TABLE;

// The (format, class) pairs the table is built from, in table order.
std::span<const std::pair<vk::Format, CompatibilityClass>> FormatClassList();

// True when view may be used on memory of base: equal formats, or every class
// of view is also a class of base. A format outside the table is
// compatible with nothing but itself.
bool IsVulkanFormatCompatible(vk::Format base, vk::Format view);

} // namespace VideoCore
