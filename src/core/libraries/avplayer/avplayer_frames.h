// Decoded frames into the shapes the guest receives: NV12 video and
// interleaved signed 16-bit audio, each described by its frame record.
#pragma once

#include <vector>

#include "core/libraries/avplayer/avplayer_common.h"
#include "core/libraries/avplayer/avplayer_types.h"

namespace Libraries::AvPlayer {

// An NV12 copy of a decoded picture with its timestamps, aspect ratio and
// crop; the scaler is made on first use and remade when the picture changes.
// Null, logged, on failure.
AVFramePtr ConvertVideoFrame(SWSContextPtr& scaler, const AVFrame& frame);
// A signed 16-bit interleaved copy with the same layout and rate; the
// resampler is made on first use. Null, logged, on failure.
AVFramePtr ConvertAudioFrame(SWRContextPtr& resampler, const AVFrame& frame);

// The best-effort, presentation or decoding timestamp in milliseconds; 0 for
// a missing or negative one or an unusable time base.
u64 TimestampMillis(const AVFrame& frame, AVRational time_base);

// Writes an NV12 picture into a guest buffer, tells the memory relay which
// bytes changed and fills its record. False, with nothing written, when the
// picture does not fit the buffer.
bool PrepareVideoFrame(const AVFrame& nv12, u8* buffer, u64 buffer_size, AVRational time_base,
                       AvPlayerFrameInfoEx& info);

// A run of samples per channel that goes into one buffer.
struct AudioPiece {
    u32 first;
    u32 count;
};
// The pieces, in order, a signed 16-bit frame of `samples` samples per
// channel is handed out in when each must fit a buffer of `buffer_size`
// bytes; none when not one sample fits.
std::vector<AudioPiece> AudioPieces(u32 channels, u32 samples, u64 buffer_size);
// Writes `count` samples per channel from `first` on into a guest buffer
// (which must hold them) and fills its record; the timestamp moves on by the
// samples before `first`.
void PrepareAudioFrame(const AVFrame& s16, u32 first, u32 count, u8* buffer, AVRational time_base,
                       AvPlayerFrameInfoEx& info);

} // namespace Libraries::AvPlayer
