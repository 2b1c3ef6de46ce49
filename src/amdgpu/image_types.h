// Guest image types and tile modes as the image descriptors encode them.
#pragma once

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "common/types.h"

namespace AmdGpu {

// Turns the raw type and tiling numbers of an image descriptor into enums and printable names. The
// enumerators carry the encoded values, so a field can be cast straight to its enum, even when it
// holds a number that no enumerator names. Both NameOf overloads therefore take any value and
// answer from fixed tables with views of string literals. The formatter sends an ImageType through
// NameOf, so that fmt prints the name.
enum class ImageType : u64 {
    Invalid = 0,
    Color1D = 8,
    Color2D = 9,
    Color3D = 10,
    Cube = 11,
    Color1DArray = 12,
    Color2DArray = 13,
    Color2DMsaa = 14,
    Color2DMsaaArray = 15,
};

// The values run from 0 to 26 without a gap, then jump to 31. NameOf indexes its table by them, so
// the order there must match.
enum class TileMode : u32 {
    Depth2DThin64 = 0,
    Depth2DThin128 = 1,
    Depth2DThin256 = 2,
    Depth2DThin512 = 3,
    Depth2DThin1K = 4,
    Depth1DThin = 5,
    Depth2DThinPrt256 = 6,
    Depth2DThinPrt1K = 7,
    DisplayLinearAligned = 8,
    Display1DThin = 9,
    Display2DThin = 10,
    DisplayThinPrt = 11,
    Display2DThinPrt = 12,
    Thin1DThin = 13,
    Thin2DThin = 14,
    Thin3DThin = 15,
    ThinThinPrt = 16,
    Thin2DThinPrt = 17,
    Thin3DThinPrt = 18,
    Thick1DThick = 19,
    Thick2DThick = 20,
    Thick3DThick = 21,
    ThickThickPrt = 22,
    Thick2DThickPrt = 23,
    Thick3DThickPrt = 24,
    Thick2DXThick = 25,
    Thick3DXThick = 26,
    DisplayLinearGeneral = 31,
};

// "Invalid" for 0, the name for 8 to 15, "Unknown" otherwise.
constexpr std::string_view NameOf(ImageType type) {
    // Entry 0 belongs to value 8: type 13 reads names[5], "Color2DArray".
    constexpr std::array<std::string_view, 8> names{
        "Color1D",      "Color2D",      "Color3D",     "Cube",
        "Color1DArray", "Color2DArray", "Color2DMsaa", "Color2DMsaaArray"};
    const u64 value = static_cast<u64>(type);
    if (value == 0) {
        return "Invalid";
    }
    // The range is tested before the subtraction is used: for value 5, value - 8 would wrap to a
    // huge index.
    return value >= 8 && value <= 15 ? names[value - 8] : "Unknown";
}

// Only 0 to 26 and 31 are tile modes; a descriptor's 5-bit field may hold
// any value.
constexpr bool IsValidTileMode(u32 value) {
    return value <= 26 || value == 31;
}

// Empty for the invalid modes 27 to 30 and anything above 31.
constexpr std::string_view NameOf(TileMode mode) {
    constexpr std::array<std::string_view, 27> names{
        "Depth2DThin64",        "Depth2DThin128", "Depth2DThin256",    "Depth2DThin512",
        "Depth2DThin1K",        "Depth1DThin",    "Depth2DThinPrt256", "Depth2DThinPrt1K",
        "DisplayLinearAligned", "Display1DThin",  "Display2DThin",     "DisplayThinPrt",
        "Display2DThinPrt",     "Thin1DThin",     "Thin2DThin",        "Thin3DThin",
        "ThinThinPrt",          "Thin2DThinPrt",  "Thin3DThinPrt",     "Thick1DThick",
        "Thick2DThick",         "Thick3DThick",   "ThickThickPrt",     "Thick2DThickPrt",
        "Thick3DThickPrt",      "Thick2DXThick",  "Thick3DXThick"};
    const u32 value = static_cast<u32>(mode);
    if (value < names.size()) {
        return names[value];
    }
    return value == 31 ? "DisplayLinearGeneral" : "";
}

} // namespace AmdGpu

// Parsing is inherited from the string_view formatter, so its width and alignment work here too:
// {:>8} prints Cube behind four spaces.
template <>
struct fmt::formatter<AmdGpu::ImageType, char> : fmt::formatter<std::string_view, char> {
    template <typename Context> auto format(AmdGpu::ImageType type, Context& ctx) const {
        return fmt::formatter<std::string_view, char>::format(AmdGpu::NameOf(type), ctx);
    }
};
