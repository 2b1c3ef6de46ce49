// The number-format rule of colour targets and vertex buffers in the
// pipeline key, and the shader-side conversion a target's formats need.
#pragma once

#include "common/types.h"

namespace Vulkan {

// Three component orders the host has no format for are read as their
// mirror: 11_11_10 as 10_11_11, 10_10_10_2 as 2_10_10_10, 5_5_5_1 as 1_5_5_5.
[[nodiscard]] constexpr u32 FoldDataFormat(u32 data_format) {
    switch (data_format) {
    case 7:
        return 6;
    case 8:
        return 9;
    case 18:
        return 17;
    default:
        return data_format;
    }
}

[[nodiscard]] constexpr bool IsWide32(u32 data_format) {
    return data_format == 4 || data_format == 11 || data_format == 13 || data_format == 14;
}

// UNORM of 32-bit components and USCALED read as UINT, SSCALED (and a
// vertex buffer's SNORM_NZ) as SINT, FLOAT of 8-bit components as UINT.
[[nodiscard]] constexpr u32 KeyNumberFormat(u32 number_format, u32 data_format, bool vertex) {
    switch (number_format) {
    case 0:
        return IsWide32(data_format) ? 4 : 0;
    case 2:
        return 4;
    case 3:
        return 5;
    case 6:
        return vertex ? 5 : 6;
    case 7:
        return data_format == 1 ? 4 : 7;
    default:
        return number_format;
    }
}

// 1 for USCALED, 2 for SSCALED, 6 for UNORM of 32-bit components.
[[nodiscard]] constexpr u32 KeyNumberConversion(u32 number_format, u32 data_format) {
    switch (number_format) {
    case 0:
        return IsWide32(data_format) ? 6 : 0;
    case 2:
        return 1;
    case 3:
        return 2;
    default:
        return 0;
    }
}

} // namespace Vulkan
