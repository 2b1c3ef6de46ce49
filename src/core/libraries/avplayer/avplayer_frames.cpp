/*
 * Converts decoded FFmpeg frames to NV12 pictures or 16-bit audio and writes them, with their
 * records, into guest buffers. The Convert functions make a new frame and keep their scaler or
 * resampler with the caller for the next one. The Prepare functions then copy that frame out and
 * fill a record from it. For audio, AudioPieces first splits the samples into runs that fit a
 * buffer, and PrepareAudioFrame is meant for one run at a time.
 */
#include "core/libraries/avplayer/avplayer_frames.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

#include "common/log.h"
#include "core/libraries/videodec/videodec.h"
#include "core/memory.h"

namespace Libraries::AvPlayer {

namespace {

std::string ErrorText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

s64 NonNegative(s64 timestamp) {
    return timestamp == AV_NOPTS_VALUE || timestamp < 0 ? 0 : timestamp;
}

} // namespace

AVFramePtr ConvertVideoFrame(SWSContextPtr& scaler, const AVFrame& frame) {
    AVFramePtr nv12{av_frame_alloc()};
    if (!nv12) return nullptr;
    // av_frame_get_buffer sizes the planes from format, width and height, so these must be set
    // before it is called.
    nv12->format = AV_PIX_FMT_NV12;
    nv12->width = frame.width;
    nv12->height = frame.height;
    nv12->best_effort_timestamp = frame.best_effort_timestamp;
    nv12->pts = frame.pts;
    nv12->pkt_dts = NonNegative(frame.pkt_dts);
    nv12->sample_aspect_ratio = frame.sample_aspect_ratio;
    nv12->crop_top = frame.crop_top;
    nv12->crop_bottom = frame.crop_bottom;
    nv12->crop_left = frame.crop_left;
    nv12->crop_right = frame.crop_right;
    int result = av_frame_get_buffer(nv12.get(), 0);
    if (result < 0) {
        LOG_ERROR(Lib_AvPlayer, "Could not convert to NV12: {}", ErrorText(result));
        return nullptr;
    }
    // sws_getCachedContext either returns the context it is given or frees it and makes another.
    // Ownership is released first, since the smart pointer would otherwise free it a second time.
    // After a failure scaler is empty, and the next frame starts afresh.
    SwsContext* context = sws_getCachedContext(
        scaler.release(), frame.width, frame.height, static_cast<AVPixelFormat>(frame.format),
        frame.width, frame.height, AV_PIX_FMT_NV12, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    scaler.reset(context);
    if (!context) {
        LOG_ERROR(Lib_AvPlayer, "Could not convert to NV12: {}", ErrorText(AVERROR(EINVAL)));
        return nullptr;
    }
    result =
        sws_scale(context, frame.data, frame.linesize, 0, frame.height, nv12->data, nv12->linesize);
    if (result < 0) {
        LOG_ERROR(Lib_AvPlayer, "Could not convert to NV12: {}", ErrorText(result));
        return nullptr;
    }
    return nv12;
}

AVFramePtr ConvertAudioFrame(SWRContextPtr& resampler, const AVFrame& frame) {
    AVFramePtr s16{av_frame_alloc()};
    if (!s16) return nullptr;
    s16->format = AV_SAMPLE_FMT_S16;
    s16->sample_rate = frame.sample_rate;
    s16->best_effort_timestamp = frame.best_effort_timestamp;
    s16->pts = frame.pts;
    s16->pkt_dts = NonNegative(frame.pkt_dts);
    int result = av_channel_layout_copy(&s16->ch_layout, &frame.ch_layout);
    // Input and output share layout and rate, so only the sample format changes and the number of
    // samples stays the same.
    if (result >= 0 && !resampler) {
        SwrContext* context = nullptr;
        // Only read, though this FFmpeg declares the layouts mutable.
        auto* layout = const_cast<AVChannelLayout*>(&frame.ch_layout);
        result = swr_alloc_set_opts2(&context, layout, AV_SAMPLE_FMT_S16, frame.sample_rate, layout,
                                     static_cast<AVSampleFormat>(frame.format), frame.sample_rate,
                                     0, nullptr);
        // Handed to the owner before the result is checked, so a context whose swr_init fails is
        // freed by the reset below and the next frame tries again.
        resampler.reset(context);
        if (result >= 0) result = swr_init(context);
        if (result < 0) resampler.reset();
    }
    // s16 has no buffer yet; swr_convert_frame allocates one to fit the converted samples.
    if (result >= 0) result = swr_convert_frame(resampler.get(), s16.get(), &frame);
    if (result < 0) {
        LOG_ERROR(Lib_AvPlayer, "Could not convert to NV12: {}", ErrorText(result));
        return nullptr;
    }
    return s16;
}

u64 TimestampMillis(const AVFrame& frame, AVRational time_base) {
    s64 timestamp = frame.best_effort_timestamp;
    if (timestamp == AV_NOPTS_VALUE) timestamp = frame.pts;
    if (timestamp == AV_NOPTS_VALUE) timestamp = frame.pkt_dts;
    if (timestamp == AV_NOPTS_VALUE || timestamp < 0 || time_base.den <= 0 || time_base.num < 0)
        return 0;
    // For example, timestamp 180000 in a time base of 1/90000 becomes 2000 ms.
    return static_cast<u64>(av_rescale_q(timestamp, time_base, AVRational{1, 1000}));
}

bool PrepareVideoFrame(const AVFrame& nv12, u8* buffer, u64 buffer_size, AVRational time_base,
                       AvPlayerFrameInfoEx& info) {
    // Comes first, because it checks the size: on false, info still holds its old content.
    if (!Videodec::CopyNV12Data(buffer, buffer_size, nv12)) return false;
    const u32 width = static_cast<u32>(nv12.width);
    const u32 height = static_cast<u32>(nv12.height);
    const u32 pitch = Videodec::NV12Pitch(width);
    const u32 rounded_height = Align(height, 16);
    // The whole frame as written, so the back end uploads every byte again.
    Core::MemoryManager::Instance().InvalidateMemory(reinterpret_cast<u64>(buffer),
                                                     Videodec::NV12Size(width, height));
    // Clears the whole record, so nothing from an earlier frame remains in fields not set below.
    info = {};
    info.data = buffer;
    info.timestamp = TimestampMillis(nv12, time_base);
    AvPlayerVideoEx& video = info.details.video;
    video.width = Align(width, 16);
    video.height = rounded_height;
    const AVRational sar = nv12.sample_aspect_ratio;
    // A zero denominator would divide by zero, so the ratio is then reported as 0.
    video.aspect_ratio = sar.den != 0 ? static_cast<f32>(sar.num) / static_cast<f32>(sar.den) : 0;
    video.crop_left_offset = static_cast<u32>(nv12.crop_left);
    // The reported crop adds the padding to the frame's own crop, so the guest can cut both away.
    // The subtraction is unsigned and relies on pitch being no less than width.
    video.crop_right_offset = pitch - width + static_cast<u32>(nv12.crop_right);
    video.crop_top_offset = static_cast<u32>(nv12.crop_top);
    // A 1080-line picture is reported as 1088 lines high, so the bottom crop is 8 plus the frame's
    // own.
    video.crop_bottom_offset = rounded_height - height + static_cast<u32>(nv12.crop_bottom);
    video.pitch = pitch;
    video.luma_bit_depth = 8;
    video.chroma_bit_depth = 8;
    return true;
}

std::vector<AudioPiece> AudioPieces(u32 channels, u32 samples, u64 buffer_size) {
    std::vector<AudioPiece> pieces;
    // Two bytes per sample, computed in 64 bits. Stereo with a 2048-byte buffer gives 512 samples
    // a piece, so 1200 samples become {0, 512}, {512, 512} and {1024, 176}.
    const u64 per_buffer = channels == 0 ? 0 : buffer_size / (u64{channels} * 2);
    // Also keeps the loop finite: with at least one sample per buffer, first moves on at each
    // turn.
    if (per_buffer == 0) return pieces;
    for (u32 first = 0; first < samples;) {
        const u32 count = static_cast<u32>(std::min<u64>(per_buffer, samples - first));
        pieces.push_back({first, count});
        first += count;
    }
    return pieces;
}

void PrepareAudioFrame(const AVFrame& s16, u32 first, u32 count, u8* buffer, AVRational time_base,
                       AvPlayerFrameInfoEx& info) {
    const u32 channels = static_cast<u32>(s16.ch_layout.nb_channels);
    const u64 sample_bytes = u64{channels} * 2;
    // Interleaved audio lies entirely in data[0], so a stereo piece starting at sample 512 begins
    // at byte 2048.
    std::memcpy(buffer, s16.data[0] + first * sample_bytes, count * sample_bytes);
    info = {};
    info.data = buffer;
    info.timestamp = TimestampMillis(s16, time_base);
    if (first != 0 && s16.sample_rate > 0)
        info.timestamp += u64{first} * 1000 / static_cast<u32>(s16.sample_rate);
    AvPlayerAudio& audio = info.details.audio;
    audio.channel_count = static_cast<u16>(channels);
    audio.sample_rate = static_cast<u32>(s16.sample_rate);
    audio.size = static_cast<u32>(count * sample_bytes);
}

} // namespace Libraries::AvPlayer
