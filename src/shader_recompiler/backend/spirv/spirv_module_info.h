// What the module records about an id: the state of a label, or the kind
// and width of a scalar type (for constants of it).
#pragma once

#include "common/types.h"

namespace Sirit::Info {

constexpr u8 LabelDeclared = 0x01;
constexpr u8 LabelPlaced = 0x02;
constexpr u8 UInt = 0x10;
constexpr u8 SInt = 0x20;
constexpr u8 Float = 0x30;
constexpr u8 KindMask = 0xF0;
constexpr u8 WidthBytesMask = 0x0F;

constexpr u8 Scalar(u8 kind, u32 width) {
    return static_cast<u8>(kind | (width / 8));
}

} // namespace Sirit::Info
