// A display buffer's attributes as the guest registers them with video out.
#pragma once

#include "common/types.h"

namespace Libraries::VideoOut {

enum class PixelFormat : u32 {
    A8R8G8B8Srgb = 0x80000000,
    A8B8G8R8Srgb = 0x80002200,
    A2R10G10B10Srgb = 0x88000000,
    A2R10G10B10 = 0x88060000,
    A2R10G10B10Bt2020Pq = 0x88740000,
};

struct BufferAttribute {
    PixelFormat pixel_format;
    u32 tiling_mode;
    u32 aspect_ratio;
    u32 width;
    u32 height;
    u32 pitch_in_pixel;
    u32 option;
    u32 reserved0;
    u64 reserved1;
};
static_assert(sizeof(BufferAttribute) == 40);

struct BufferAttributeGroup {
    bool is_occupied;
    BufferAttribute attrib;
};

} // namespace Libraries::VideoOut
