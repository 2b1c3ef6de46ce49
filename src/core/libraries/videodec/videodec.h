// Video-decoding helpers shared by the movie player and the video decoders.
#pragma once

#include "common/types.h"

struct AVFrame;

namespace Libraries::Videodec {

// The NV12 layout written into guest buffers: the luma plane, then the
// interleaved chroma plane, both of pitch-byte rows (the width rounded up to
// 64) and of the height rounded up to 16 (half of it for chroma).
u32 NV12Pitch(u32 width);
u64 NV12Size(u32 width, u32 height);

// Copies an NV12 frame into dst in that layout; the rows between the height
// and the rounded height repeat the plane's last row, and the bytes between
// the width and the pitch are left as they were. False, with nothing
// written, when size is below NV12Size of the frame.
bool CopyNV12Data(u8* dst, u64 size, const AVFrame& frame);

} // namespace Libraries::Videodec
