#include "core/libraries/videodec/videodec.h"

#include <cstring>

extern "C" {
#include <libavutil/frame.h>
}

namespace Libraries::Videodec {

namespace {

u32 RoundedHeight(u32 height) {
    return (height + 15) & ~15u;
}

// Rows of one plane; rows from `rows` to `rounded_rows` repeat the last one.
void CopyPlane(u8* dst, u32 pitch, const u8* src, int src_pitch, u32 row_bytes, u32 rows,
               u32 rounded_rows) {
    if (rows == 0) return;
    if (row_bytes == pitch && src_pitch == static_cast<int>(pitch)) {
        std::memcpy(dst, src, static_cast<u64>(pitch) * rows);
    } else {
        for (u32 y = 0; y < rows; ++y)
            std::memcpy(dst + static_cast<u64>(y) * pitch, src + static_cast<s64>(y) * src_pitch,
                        row_bytes);
    }
    const u8* last = dst + static_cast<u64>(rows - 1) * pitch;
    for (u32 y = rows; y < rounded_rows; ++y)
        std::memcpy(dst + static_cast<u64>(y) * pitch, last, row_bytes);
}

} // namespace

u32 NV12Pitch(u32 width) {
    return (width + 63) & ~63u;
}

u64 NV12Size(u32 width, u32 height) {
    return static_cast<u64>(NV12Pitch(width)) * RoundedHeight(height) * 3 / 2;
}

bool CopyNV12Data(u8* dst, u64 size, const AVFrame& frame) {
    if (frame.width <= 0 || frame.height <= 0) return false;
    const u32 width = static_cast<u32>(frame.width);
    const u32 height = static_cast<u32>(frame.height);
    if (size < NV12Size(width, height)) return false;
    const u32 pitch = NV12Pitch(width);
    const u32 rounded = RoundedHeight(height);
    CopyPlane(dst, pitch, frame.data[0], frame.linesize[0], width, height, rounded);
    // A chroma row holds a U and V byte for every two pixels, the last pair
    // included when the width is odd.
    CopyPlane(dst + static_cast<u64>(pitch) * rounded, pitch, frame.data[1], frame.linesize[1],
              (width + 1) & ~1u, (height + 1) / 2, rounded / 2);
    return true;
}

} // namespace Libraries::Videodec
