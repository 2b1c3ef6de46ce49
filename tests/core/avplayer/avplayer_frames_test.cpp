/*
 * Checks how decoded frames are turned into player output: the NV12 copy and its size rule, the
 * info records for video and audio, timestamp conversion and the splitting of audio by buffer
 * size. The picture tests build synthetic frames over memory they own, size the destination with
 * NV12Size, then compare bytes or record fields. The audio test fills an FFmpeg-allocated frame
 * with known samples, so a piece shows by its first value where it was cut.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/libraries/avplayer/avplayer_frames.h"
#include "core/libraries/videodec/videodec.h"

namespace {

using namespace Libraries::AvPlayer;
using Libraries::Videodec::CopyNV12Data;
using Libraries::Videodec::NV12Size;

// An NV12 picture whose source rows may be padded past the width, with
// varied bytes in every position.
struct Picture {
    AVFramePtr frame{av_frame_alloc()};
    Picture(int width, int height, int padding) {
        frame->format = AV_PIX_FMT_NV12;
        frame->width = width;
        frame->height = height;
        // Both planes share one stride, since an interleaved chroma row holds as many bytes as a
        // luma row, rounded up to even.
        frame->linesize[0] = frame->linesize[1] = width + padding;
        storage.resize(static_cast<size_t>((width + padding) * height * 2));
        // The frame only points into storage and holds no buffer reference, so it is usable only
        // while this Picture lives.
        frame->data[0] = storage.data();
        frame->data[1] = storage.data() + (width + padding) * height;
        // i * 7 alone repeats every 256 bytes, which would make all rows of a 256-byte stride
        // equal; the i / 251 term tells them apart, so a copy from the wrong row shows.
        for (size_t i = 0; i < storage.size(); ++i)
            storage[i] = static_cast<u8>(i * 7 + i / 251);
    }
    std::vector<u8> storage;
};

TEST(AvPlayerFrames, NV12CopyLaysOutRowsAndRepeatsTheLast) {
    // 64-multiple widths go in blocks when the source rows are not padded.
    for (const auto& [width, height, padding] :
         {std::tuple{256, 120, 0}, std::tuple{256, 120, 32}, std::tuple{200, 120, 0},
          std::tuple{201, 121, 8}}) {
        Picture picture(width, height, padding);
        const AVFrame& f = *picture.frame;
        // The pitch rounds up to 64 and the height to 16: 201x121 gives 256 and 128.
        const u32 pitch = (width + 63) & ~63, rounded = (height + 15) & ~15;
        // The 0xEE fill reveals any write into the padding right of the picture.
        std::vector<u8> dst(NV12Size(width, height), 0xEE);
        ASSERT_EQ(dst.size(), size_t{pitch} * rounded * 3 / 2);
        ASSERT_TRUE(CopyNV12Data(dst.data(), dst.size(), f));
        const u8* chroma = dst.data() + size_t{pitch} * rounded;
        // Chroma is stored as byte pairs at half height, so odd sizes round up: 201x121 has 202
        // bytes in each of 61 rows.
        const int chroma_width = (width + 1) & ~1, chroma_rows = (height + 1) / 2;
        for (u32 y = 0; y < rounded; ++y) {
            // Rows below the picture repeat its last one: for height 121, rows 121 to 127 equal
            // row 120.
            const int from = std::min<int>(y, height - 1);
            ASSERT_EQ(std::memcmp(dst.data() + y * pitch, f.data[0] + from * f.linesize[0], width),
                      0)
                << width << " luma row " << y;
            for (u32 x = width; x < pitch; ++x)
                ASSERT_EQ(dst[y * pitch + x], 0xEE) << width << " luma row " << y;
        }
        for (u32 y = 0; y < rounded / 2; ++y) {
            const int from = std::min<int>(y, chroma_rows - 1);
            ASSERT_EQ(
                std::memcmp(chroma + y * pitch, f.data[1] + from * f.linesize[1], chroma_width), 0)
                << width << " chroma row " << y;
            for (u32 x = chroma_width; x < pitch; ++x)
                ASSERT_EQ(chroma[y * pitch + x], 0xEE) << width << " chroma row " << y;
        }
    }
}

TEST(AvPlayerFrames, NV12SizesAndTooSmallBuffers) {
    EXPECT_EQ(NV12Size(1920, 1080), 3133440u);
    EXPECT_EQ(NV12Size(200, 120), 49152u);
    EXPECT_EQ(NV12Size(320, 240), 115200u);
    Picture picture(200, 120, 0);
    // One byte less than the 256 * 128 * 3 / 2 = 49152 needed; the copy must refuse before writing
    // anything.
    std::vector<u8> dst(49151, 0xEE);
    EXPECT_FALSE(CopyNV12Data(dst.data(), dst.size(), *picture.frame));
    EXPECT_EQ(dst, std::vector<u8>(49151, 0xEE));
}

TEST(AvPlayerFrames, VideoRecordsDescribeTheBufferLayout) {
    Picture picture(1920, 1080, 0);
    // 90 ticks of 1/30 s are 3 s, hence the 3000 ms below.
    picture.frame->best_effort_timestamp = 90;
    picture.frame->sample_aspect_ratio = {4, 3};
    std::vector<u8> buffer(NV12Size(1920, 1080));
    AvPlayerFrameInfoEx info;
    ASSERT_TRUE(PrepareVideoFrame(*picture.frame, buffer.data(), buffer.size(), {1, 30}, info));
    const AvPlayerVideoEx& v = info.details.video;
    EXPECT_EQ(info.data, buffer.data());
    EXPECT_EQ(info.timestamp, 3000u);
    EXPECT_EQ(v.width, 1920u);
    EXPECT_EQ(v.height, 1088u);
    EXPECT_EQ(v.pitch, 1920u);
    EXPECT_EQ(v.crop_right_offset, 0u);
    // The reported height is the rounded one, so the crop is 1088 - 1080 = 8.
    EXPECT_EQ(v.crop_bottom_offset, 8u);
    EXPECT_FLOAT_EQ(v.aspect_ratio, 4.0f / 3.0f);
    EXPECT_EQ(v.luma_bit_depth, 8);
    EXPECT_EQ(v.chroma_bit_depth, 8);

    Picture small(200, 120, 0);
    std::vector<u8> room(NV12Size(200, 120));
    ASSERT_TRUE(PrepareVideoFrame(*small.frame, room.data(), room.size(), {1, 30}, info));
    EXPECT_EQ(info.details.video.width, 208u);
    EXPECT_EQ(info.details.video.pitch, 256u);
    // The right crop counts from the pitch, not from the reported width of 208: 256 - 200 = 56.
    EXPECT_EQ(info.details.video.crop_right_offset, 56u);
    EXPECT_EQ(info.details.video.crop_bottom_offset, 8u);
    // Too small a buffer: nothing written, no record.
    EXPECT_FALSE(PrepareVideoFrame(*picture.frame, room.data(), room.size(), {1, 30}, info));
}

TEST(AvPlayerFrames, TimestampsInMilliseconds) {
    AVFramePtr frame{av_frame_alloc()};
    // With no best-effort timestamp, pts is used, and pkt_dts once pts is unset too.
    frame->best_effort_timestamp = AV_NOPTS_VALUE;
    frame->pts = 48000;
    EXPECT_EQ(TimestampMillis(*frame, {1, 48000}), 1000u);
    frame->pts = AV_NOPTS_VALUE;
    frame->pkt_dts = 30;
    EXPECT_EQ(TimestampMillis(*frame, {1, 30}), 1000u);
    // A negative time clamps to 0 instead of wrapping in the unsigned result.
    frame->pkt_dts = -1024;
    EXPECT_EQ(TimestampMillis(*frame, {1, 48000}), 0u);
    frame->pkt_dts = 30;
    // The tick value is positive again, so this 0 comes from the zero denominator.
    EXPECT_EQ(TimestampMillis(*frame, {1, 0}), 0u);
}

TEST(AvPlayerFrames, AudioLargerThanABufferGoesInPieces) {
    const auto pieces = [](u32 channels, u32 samples) {
        std::vector<std::pair<u32, u32>> result;
        for (const AudioPiece& piece : AudioPieces(channels, samples, 32768))
            result.emplace_back(piece.first, piece.count);
        return result;
    };
    using Pieces = std::vector<std::pair<u32, u32>>;
    EXPECT_EQ(pieces(2, 1024), (Pieces{{0, 1024}}));
    // HE-AAC: 2,048 samples of 8 channels fill a 32 KiB buffer exactly.
    EXPECT_EQ(pieces(8, 2048), (Pieces{{0, 2048}}));
    // A 6-channel sample of 16 bits takes 12 bytes, so 32768 / 12 gives 2730 whole samples and
    // leaves 1366 for the second piece.
    EXPECT_EQ(pieces(6, 4096), (Pieces{{0, 2730}, {2730, 1366}}));
    EXPECT_EQ(pieces(0, 1024), Pieces{});
    EXPECT_EQ(pieces(2, 0), Pieces{});

    AVFramePtr frame{av_frame_alloc()};
    frame->format = AV_SAMPLE_FMT_S16;
    frame->sample_rate = 48000;
    frame->nb_samples = 4096;
    frame->pts = 48000;
    av_channel_layout_default(&frame->ch_layout, 6);
    // Format, sample count and channel layout must be set first, as FFmpeg sizes the buffer from
    // them.
    ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    for (int i = 0; i < 4096 * 6; ++i)
        reinterpret_cast<s16*>(frame->data[0])[i] = static_cast<s16>(i);

    std::vector<u8> second(32768);
    AvPlayerFrameInfoEx info;
    PrepareAudioFrame(*frame, 2730, 4096 - 2730, second.data(), {1, 48000}, info);
    // The piece starts 2730 samples in, which adds 56 whole milliseconds: 1056.
    EXPECT_EQ(info.timestamp, 1000u + 2730 * 1000 / 48000);
    EXPECT_EQ(info.details.audio.channel_count, 6);
    EXPECT_EQ(info.details.audio.sample_rate, 48000u);
    EXPECT_EQ(info.details.audio.size, (4096u - 2730) * 12);
    // Samples are interleaved and hold their own index, so the piece must open with 2730 * 6 =
    // 16380.
    EXPECT_EQ(reinterpret_cast<s16*>(second.data())[0], static_cast<s16>(2730 * 6));
}

} // namespace
