// The NV12 writer of the video decoders over small hand-made pictures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/memory.h"
#include "runtime/import_names.h"
#include "runtime/memory.h"
#include "runtime/services.h"
#include "runtime/videodec.h"
#include "runtime/videodec_internal.h"
#include "runtime/runtime_options.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace {

// A source frame whose bytes encode their own position: each is plane * 100 + y * 10 + x, cut to 8
// bits, so the tests can compute what the writer should have copied. The third byte of the second
// row of plane 1 is 112. The frame is freed with the struct, so it must outlive any use of
// p.frame.
struct picture {
    AVFrame* frame = av_frame_alloc();
    picture(int format, int width, int height) {
        frame->format = format;
        frame->width = width;
        frame->height = height;
        // Format and size must be set first, since the buffer is laid out from them. EXPECT is
        // used because the ASSERT macros return, which a constructor does not allow.
        EXPECT_EQ(av_frame_get_buffer(frame, 0), 0);
        // NV12 has two planes, so the null third pointer ends the loop early. The fill runs over
        // the whole linesize, padding included, so a writer that copies past the width leaves
        // visible values in the output.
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
    // 5 by 3 becomes a pitch of 64 and 16 rows, 1536 bytes with the chroma.
    ASSERT_EQ(g.pitch, 64u);
    ASSERT_EQ(g.rounded_height, 16u);
    ASSERT_EQ(g.frame_size, 64u * 16 * 3 / 2);
    // 0xEE (238) marks untouched bytes; the largest picture value expected here is 211, so the two
    // cannot be confused.
    std::vector<uint8_t> out(g.frame_size, 0xEE);
    nv12_write(out.data(), g, p.frame);
    for (uint32_t y = 0; y < 16; ++y) {
        // Rows 3 to 15 lie below the picture and must repeat its last row, while columns from 5 on
        // stay unwritten.
        const uint32_t from = y < 3 ? y : 2;
        for (uint32_t x = 0; x < 64; ++x)
            EXPECT_EQ(out[y * 64 + x], x < 5 ? from * 10 + x : 0xEE) << y << " " << x;
    }
    // Chroma starts after the rounded luma height, at byte 1024, not after the picture's three
    // rows.
    const uint8_t* chroma = out.data() + 64 * 16;
    for (uint32_t y = 0; y < 8; ++y) {
        // Three luma rows have (3 + 1) / 2 = 2 chroma rows, so rows 2 to 7 repeat row 1.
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
        // 18 luma rows give 9 chroma rows; output rows 9 to 15 repeat row 8, whose last byte is
        // 100 + 80 + 5 = 185.
        const uint32_t from = y < 9 ? y : 8;
        for (uint32_t x = 0; x < 8; ++x)
            EXPECT_EQ(chroma[y * 64 + x], x < 6 ? static_cast<uint8_t>(100 + from * 10 + x) : 0xEE)
                << y << " " << x;
    }
    const picture_geometry hd = video_geometry(1920, 1080);
    EXPECT_EQ(hd.pitch, 1920u);
    EXPECT_EQ(hd.rounded_height, 1088u);
    EXPECT_EQ(hd.frame_size, 3133440u);
    // The largest frame is the geometry's 3133440 bytes plus 16384.
    EXPECT_EQ(video_largest_frame(0, 1920, 1080, 64), 3149824u);
    // Without a usable size the result is that of 1920 by 1080, here with the pitch rounded to
    // 256: 2048 * 1088 * 3 / 2 + 16384.
    EXPECT_EQ(video_largest_frame(0, 0, -1, 256), 3358720u);
    EXPECT_EQ(video_largest_frame(150, 0, 0, 64), 3840ull * 2160 * 3 / 2 + 16384);
    // Sizes past 32 bits stay exact.
    EXPECT_EQ(video_geometry(0x10000, 0x10000).frame_size, 0x10000ull * 0x10000 * 3 / 2);
    // 0x10000 * 0x10000 is 2^32, which would wrap to 0 in 32 bits.
    EXPECT_EQ(video_largest_frame(0, 0x10000, 0x10000, 64), 0x10000ull * 0x10000 * 3 / 2 + 16384);
}

// Address and length of each reported range. It lives outside the test because the hook that fills
// it is a lambda without captures.
std::vector<std::pair<uint64_t, uint64_t>> changed;

// Looks a function up by its import name, as a guest import would be; the caller must cast the
// result to the matching signature.
void* videodec2(const char* symbol) {
    char name[import_name_size];
    make_import_name("libSceVideodec2", symbol, name);
    return runtime_videodec2_resolve(name);
}

// With ZARN_VIDEO_INVALIDATE=1 the newer library reports each picture's
// frame and the picture information after it as changed guest memory.
TEST(Videodec2, PicturesReportTheirRangeAsChanged) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/videodec-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/one.h264";
    ASSERT_EQ(system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x48:rate=30 "
                      "-frames:v 1 -c:v libx264 -f h264 " +
                      path)
                         .c_str()),
              0);
    std::vector<uint8_t> unit(1 << 16);
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Shrinks the buffer to the bytes read, as its size is later passed as the input length.
    unit.resize(fread(unit.data(), 1, unit.size(), f));
    fclose(f);
    remove(path.c_str());
    // The directory can only be removed once the file in it is gone.
    remove(dir);

    RuntimeOptions options;
    options.video_invalidate = true;
    runtime_set_options(options);
    runtime_memory_reserve();
    auto ignore = [](uint64_t, uint64_t) {};
    runtime_memory_set_gpu_hooks(ignore, ignore, [](uint64_t a, uint64_t l) {
        changed.push_back({a, l});
    });
    void* frame_memory = nullptr;
    ASSERT_EQ(
        sceKernelMapFlexibleMemory(&frame_memory, 0x4000, guest_cpu_read | guest_cpu_write, 0), 0);

    using create_fn = int32_t (*)(const void*, const void*, void**);
    using decode_fn = int32_t (*)(void*, const void*, void*, void*);
    using flush_fn = int32_t (*)(void*, void*, void*);
    using delete_fn = int32_t (*)(void*);
    auto create = reinterpret_cast<create_fn>(videodec2("sceVideodec2CreateDecoder"));
    auto decode = reinterpret_cast<decode_fn>(videodec2("sceVideodec2Decode"));
    auto flush = reinterpret_cast<flush_fn>(videodec2("sceVideodec2Flush"));
    auto destroy = reinterpret_cast<delete_fn>(videodec2("sceVideodec2DeleteDecoder"));
    // Each structure starts with its own size in bytes: nine 8-byte words are 72.
    uint64_t config[9] = {72}, memory[9] = {72};
    reinterpret_cast<uint32_t*>(config)[3] = 1;
    void* decoder = nullptr;
    ASSERT_EQ(create(config, memory, &decoder), 0);
    // 64 by 48 needs no rounding: 4608 bytes of frame and 120 after it make 4728, within the
    // 0x4000 mapped.
    const uint64_t frame_bytes = 64 * 48 * 3 / 2 + 120;
    uint64_t input[6] = {48, reinterpret_cast<uint64_t>(unit.data()), unit.size()};
    uint64_t frame[4] = {32, reinterpret_cast<uint64_t>(frame_memory), frame_bytes, 0};
    uint64_t output[7] = {56};
    // A reference to the byte after the output's size word, so it shows what decode, and later
    // flush, wrote there.
    const uint8_t& valid = reinterpret_cast<uint8_t*>(output)[8];
    EXPECT_EQ(decode(decoder, input, frame, output), 0);
    // A decoder may hold its first picture back; flushing then delivers it into the same frame
    // memory.
    if (!valid) {
        EXPECT_EQ(flush(decoder, frame, output), 0);
    }
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(destroy(decoder), 0);
    // Hooks go before the unmapping, so nothing more can be recorded.
    runtime_memory_set_gpu_hooks(nullptr, nullptr, nullptr);
    sceKernelMunmap(frame_memory, 0x4000);
    const std::vector<std::pair<uint64_t, uint64_t>> want = {
        {reinterpret_cast<uint64_t>(frame_memory), frame_bytes}};
    // Exact equality: a range reported twice or in pieces fails too.
    EXPECT_EQ(changed, want);
}

// A deleted decoder's handle names no decoder, not even the next one made,
// which may take the old one's memory: calls with it are refused.
TEST(Videodec2, DeletedHandlesNameNoDecoder) {
    using create_fn = int32_t (*)(const void*, const void*, void**);
    using handle_fn = int32_t (*)(void*);
    auto create = reinterpret_cast<create_fn>(videodec2("sceVideodec2CreateDecoder"));
    auto reset = reinterpret_cast<handle_fn>(videodec2("sceVideodec2Reset"));
    auto destroy = reinterpret_cast<handle_fn>(videodec2("sceVideodec2DeleteDecoder"));
    constexpr int32_t bad_decoder = static_cast<int32_t>(0x811D0103);
    uint64_t config[9] = {72}, memory[9] = {72};
    reinterpret_cast<uint32_t*>(config)[3] = 1;
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(create(config, memory, &first), 0);
    EXPECT_EQ(destroy(first), 0);
    ASSERT_EQ(create(config, memory, &second), 0);
    EXPECT_NE(second, first);
    EXPECT_EQ(reset(first), bad_decoder);
    EXPECT_EQ(destroy(first), bad_decoder);
    // The refused calls with the old handle must have left the second decoder usable.
    EXPECT_EQ(reset(second), 0);
    EXPECT_EQ(destroy(second), 0);
    EXPECT_EQ(destroy(second), bad_decoder);
}

} // namespace
