// PNG pictures decoded to RGBA for the overlay's choice list (the guest's
// save-data pictures). No shared state: any thread may call these.
#pragma once

#include <cstdint>
#include <vector>

#include "common/types.h"

namespace ZarnPng {

struct Image {
    s32 width = 0;
    s32 height = 0;
    std::vector<u8> rgba; // width * height * 4 bytes, rows top-down, no padding
};

// Files and buffers of 1 byte to 64 MiB; pictures of 1 to 4096 pixels a side.
inline constexpr u64 MaxBytes = 64ull << 20;
inline constexpr s32 MaxSide = 4096;

// Both reset the image first and leave it empty on failure; nothing is
// printed.
bool LoadRgba(const char* path, Image& image);
bool DecodeRgba(const u8* data, u64 size, Image& image);

} // namespace ZarnPng
