// The NV12 writer of the video decoders over small hand-made pictures.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/videodec_internal.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace {

struct picture {
    AVFrame* frame = av_frame_alloc();
    picture(int format, int width, int height) {
        frame->format = format;
        frame->width = width;
        frame->height = height;
        EXPECT_EQ(av_frame_get_buffer(frame, 0), 0);
        for (int plane = 0; plane < 3 && frame->data[plane]; ++plane)
            for (int y = 0; y < (plane ? (height + 1) / 2 : height); ++y)
                for (int x = 0; x < frame->linesize[plane]; ++x)
                    frame->data[plane][y * frame->linesize[plane] + x] =
                        static_cast<uint8_t>(plane * 100 + y * 10 + x);
    }
    ~picture() { av_frame_free(&frame); }
};

TEST(Nv12Writer, OddWidthPlanarPicture) {
    picture p(AV_PIX_FMT_YUV420P, 5, 3);
    const picture_geometry g = video_geometry(5, 3);
    ASSERT_EQ(g.pitch, 64u);
    ASSERT_EQ(g.rounded_height, 16u);
    ASSERT_EQ(g.frame_size, 64u * 16 * 3 / 2);
    std::vector<uint8_t> out(g.frame_size, 0xEE);
    nv12_write(out.data(), g, p.frame);
    for (uint32_t y = 0; y < 16; ++y) {
        const uint32_t from = y < 3 ? y : 2;
        for (uint32_t x = 0; x < 64; ++x)
            EXPECT_EQ(out[y * 64 + x], x < 5 ? from * 10 + x : 0xEE) << y << " " << x;
    }
    const uint8_t* chroma = out.data() + 64 * 16;
    for (uint32_t y = 0; y < 8; ++y) {
        const uint32_t from = y < 2 ? y : 1;
        // Cb Cr Cb Cr, then the odd column's Cb alone.
        const uint8_t want[5] = {
            static_cast<uint8_t>(100 + from * 10), static_cast<uint8_t>(200 + from * 10),
            static_cast<uint8_t>(101 + from * 10), static_cast<uint8_t>(201 + from * 10),
            static_cast<uint8_t>(102 + from * 10)};
        for (uint32_t x = 0; x < 64; ++x)
            EXPECT_EQ(chroma[y * 64 + x], x < 5 ? want[x] : 0xEE) << y << " " << x;
    }
}

TEST(Nv12Writer, Nv12PictureAndGeometry) {
    picture p(AV_PIX_FMT_NV12, 6, 18);
    const picture_geometry g = video_geometry(6, 18);
    EXPECT_EQ(g.rounded_height, 32u);
    EXPECT_EQ(g.rounded_width, 16u);
    std::vector<uint8_t> out(g.frame_size, 0xEE);
    nv12_write(out.data(), g, p.frame);
    const uint8_t* chroma = out.data() + 64 * 32;
    for (uint32_t y = 0; y < 16; ++y) {
        const uint32_t from = y < 9 ? y : 8;
        for (uint32_t x = 0; x < 8; ++x)
            EXPECT_EQ(chroma[y * 64 + x], x < 6 ? static_cast<uint8_t>(100 + from * 10 + x) : 0xEE)
                << y << " " << x;
    }
    const picture_geometry hd = video_geometry(1920, 1080);
    EXPECT_EQ(hd.pitch, 1920u);
    EXPECT_EQ(hd.rounded_height, 1088u);
    EXPECT_EQ(hd.frame_size, 3133440u);
    EXPECT_EQ(video_largest_frame(0, 1920, 1080, 64), 3149824u);
    EXPECT_EQ(video_largest_frame(0, 0, -1, 256), 3358720u);
    EXPECT_EQ(video_largest_frame(150, 0, 0, 64), 3840ull * 2160 * 3 / 2 + 16384);
    // Sizes past 32 bits stay exact.
    EXPECT_EQ(video_geometry(0x10000, 0x10000).frame_size, 0x10000ull * 0x10000 * 3 / 2);
    EXPECT_EQ(video_largest_frame(0, 0x10000, 0x10000, 64), 0x10000ull * 0x10000 * 3 / 2 + 16384);
}

} // namespace
