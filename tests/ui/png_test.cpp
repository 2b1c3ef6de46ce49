// Pictures are written with libpng here, so each case shows the exact bytes
// the loader must produce for one PNG layout.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <png.h>

#include "ui/zarn_png.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<u8>;

// One fixture, filled by position in the tests, so the order of the fields matters. Nothing checks
// that rows fits width, height, depth and colour type: a 3-pixel row at 2 bits takes one byte, a
// 1-pixel row of 16-bit RGB takes six.
struct PngLayout {
    u32 width;
    u32 height;
    int bit_depth;
    int color_type;
    Bytes rows; // packed rows as PNG stores them
    std::vector<png_color> palette;
    Bytes trns;              // palette alphas
    png_color_16 trns_key{}; // grey or RGB key colour
    // A separate flag is needed because a key of all zeros is itself a valid colour.
    bool has_trns_key = false;
    bool interlaced = false;
};

// libpng hands over the encoded file in pieces, in file order, so each call adds to the end. The
// target is the pointer given to png_set_write_fn.
void Append(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Runs the libpng write sequence into memory. The height must not be zero, because the row stride
// is found by dividing by it.
Bytes Encode(const PngLayout& layout) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back to this point, where the call then yields non-zero.
    // The test is marked as failed and the caller gets empty bytes.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the fixture";
        return {};
    }
    png_set_write_fn(png, &out, Append, nullptr);
    // Lifts libpng's own limits on the sides, so that the size of a fixture is not bounded by the
    // writer.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    // Level 1 favours speed, which counts for the 4096 x 4096 picture.
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, layout.width, layout.height, layout.bit_depth, layout.color_type,
                 layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!layout.palette.empty()) {
        png_set_PLTE(png, info, layout.palette.data(), static_cast<int>(layout.palette.size()));
    }
    // The alpha list may be shorter than the palette; PNG treats the entries past its end as
    // opaque. It goes in after the palette it refers to.
    if (!layout.trns.empty()) {
        png_set_tRNS(png, info, layout.trns.data(), static_cast<int>(layout.trns.size()), nullptr);
    }
    if (layout.has_trns_key) {
        png_set_tRNS(png, info, nullptr, 0, &layout.trns_key);
    }
    // Writes the chunks that come before the pixels, so the header, palette and transparency must
    // all be set by now.
    png_write_info(png, info);
    // Rows are equally long, padding bits included: the palette case has 2 bytes for 2 rows, so a
    // stride of 1.
    const std::size_t stride = layout.rows.size() / layout.height;
    std::vector<png_bytep> rows(layout.height);
    for (u32 y = 0; y < layout.height; ++y) {
        rows[y] = const_cast<png_bytep>(layout.rows.data() + y * stride);
    }
    // Takes whole rows from top to bottom even for an interlaced picture; libpng splits them into
    // the Adam7 passes itself.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A picture of one colour, w x h, in 8-bit grey: cheap to make at any size.
Bytes Grey(u32 width, u32 height) {
    // The product is widened first so that it cannot wrap in 32 bits. The grey value 7 is what
    // SideLimits looks for in the last pixel.
    return Encode({width, height, 8, PNG_COLOR_TYPE_GRAY, Bytes(std::size_t{width} * height, 7)});
}

// A directory that lives as long as the object. Process id and test name keep tests that run side
// by side apart. It has to be created inside a running test, since the name comes from the current
// test info.
class TempDir {
  public:
    TempDir()
        : dir{fs::temp_directory_path() /
              ("zarn-png-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())} {
        fs::create_directories(dir);
    }
    ~TempDir() { fs::remove_all(dir); }
    // The stream is a temporary that closes at the end of its statement, so the file is complete
    // when the path is returned. A second call with the same name replaces the file.
    std::string Write(const std::string& name, const Bytes& bytes) const {
        const fs::path path = dir / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

  private:
    fs::path dir;
};

TEST(PngLoader, LayoutsBecomeExactRgba) {
    struct Case {
        const char* what;
        PngLayout layout;
        Bytes rgba;
    };
    // Samples narrower than a byte are packed from the high bit down: 0b10100000 at 1 bit gives 1,
    // 0, 1 and so 255, 0, 255. The palette row 0b00011000 at 2 bits gives 0, 1, 2 and two unused
    // bits. For 16-bit samples the high byte stays: 0x1234 becomes 0x12.
    const Case cases[] = {
        {"rgba 8-bit",
         {2, 1, 8, PNG_COLOR_TYPE_RGBA, {1, 2, 3, 4, 250, 251, 252, 0}},
         {1, 2, 3, 4, 250, 251, 252, 0}},
        {"rgb 8-bit is opaque",
         {2, 1, 8, PNG_COLOR_TYPE_RGB, {10, 20, 30, 40, 50, 60}},
         {10, 20, 30, 255, 40, 50, 60, 255}},
        {"grey 8-bit",
         {2, 1, 8, PNG_COLOR_TYPE_GRAY, {0, 200}},
         {0, 0, 0, 255, 200, 200, 200, 255}},
        {"grey and alpha", {1, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, {90, 33}}, {90, 90, 90, 33}},
        {"grey 1-bit expands to full range",
         {3, 1, 1, PNG_COLOR_TYPE_GRAY, {0b10100000}},
         {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255}},
        {"rgb 16-bit keeps the high byte",
         {1, 1, 16, PNG_COLOR_TYPE_RGB, {0x12, 0x34, 0xab, 0xcd, 0xff, 0x01}},
         {0x12, 0xab, 0xff, 255}},
        {"rgba 16-bit",
         {1, 1, 16, PNG_COLOR_TYPE_RGBA, {1, 0, 2, 0, 3, 0, 0x80, 0x7f}},
         {1, 2, 3, 0x80}},
        {"palette with transparency",
         {3,
          2,
          2,
          PNG_COLOR_TYPE_PALETTE,
          {0b00011000, 0b10010000},
          {{9, 8, 7}, {100, 110, 120}, {255, 0, 0}},
          {0, 128}},
         // indices 0 1 2 / 2 1 0; the third entry has no alpha: opaque
         {9,   8, 7, 0,   100, 110, 120, 128, 255, 0, 0, 255,
          255, 0, 0, 255, 100, 110, 120, 128, 9,   8, 7, 0}},
        {"rgb with a transparent key colour",
         [] {
             // The first pixel equals the key and must come out with alpha 0 but its colour
             // intact; the second differs and stays opaque.
             PngLayout s{2, 1, 8, PNG_COLOR_TYPE_RGB, {5, 6, 7, 8, 9, 10}};
             s.trns_key.red = 5;
             s.trns_key.green = 6;
             s.trns_key.blue = 7;
             s.has_trns_key = true;
             return s;
         }(),
         {5, 6, 7, 0, 8, 9, 10, 255}},
        {"interlaced rows come out in order",
         [] {
             PngLayout s{3, 3, 8, PNG_COLOR_TYPE_GRAY, {1, 2, 3, 4, 5, 6, 7, 8, 9}};
             s.interlaced = true;
             return s;
         }(),
         {1, 1,   1, 255, 2, 2,   2, 255, 3, 3,   3, 255, 4, 4,   4, 255, 5, 5,
          5, 255, 6, 6,   6, 255, 7, 7,   7, 255, 8, 8,   8, 255, 9, 9,   9, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes png = Encode(c.layout);
        ZarnPng::Image image;
        // Stops the test at the first failed decode, as the comparisons below need a decoded
        // picture.
        ASSERT_TRUE(ZarnPng::DecodeRgba(png.data(), png.size(), image));
        EXPECT_EQ(image.width, static_cast<s32>(c.layout.width));
        EXPECT_EQ(image.height, static_cast<s32>(c.layout.height));
        EXPECT_EQ(image.rgba, c.rgba);
    }
}

TEST(PngLoader, SideLimits) {
    struct Case {
        u32 width;
        u32 height;
        bool ok;
    };
    // 4096 is the last side allowed. The refused pictures are one pixel thin, which shows that the
    // limit is on each side and not on the area.
    for (const Case c : {Case{4096, 4096, true}, Case{4097, 1, false}, Case{1, 4097, false}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const Bytes png = Grey(c.width, c.height);
        ZarnPng::Image image;
        image.width = 5; // reset by the call
        EXPECT_EQ(ZarnPng::DecodeRgba(png.data(), png.size(), image), c.ok);
        if (c.ok) {
            EXPECT_EQ(image.width, 4096);
            EXPECT_EQ(image.rgba.size(), 4096u * 4096 * 4);
            // The red byte of the last pixel, at offset 67108860, shows that the picture was
            // filled to its end.
            EXPECT_EQ(image.rgba[4 * (4096 * 4096 - 1)], 7);
        } else {
            EXPECT_EQ(image.width, 0);
            EXPECT_EQ(image.height, 0);
            EXPECT_TRUE(image.rgba.empty());
        }
    }
}

TEST(PngLoader, RefusedInputsLeaveAnEmptyImage) {
    TempDir dir;
    const Bytes good = Grey(2, 2);
    // The end chunk takes 12 bytes, so cutting 20 also removes the checksum and the last bytes of
    // the chunk before it.
    Bytes truncated(good.begin(), good.end() - 20);
    Bytes corrupt = good;
    corrupt[corrupt.size() / 2] ^= 0xff; // breaks a chunk checksum
    const Bytes text = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g', '\n'};
    struct Case {
        const char* what;
        std::string path;
    };
    const Case cases[] = {
        {"empty file", dir.Write("empty.png", {})},
        {"not a png", dir.Write("text.png", text)},
        {"truncated", dir.Write("truncated.png", truncated)},
        {"corrupt", dir.Write("corrupt.png", corrupt)},
        {"missing file", dir.Write("x", {}) + ".missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as a filled 3 x 3 picture, 3 * 3 * 4 = 36 bytes, so that a loader which returned
        // early without clearing it would be noticed.
        ZarnPng::Image image{3, 3, Bytes(36, 1)};
        EXPECT_FALSE(ZarnPng::LoadRgba(c.path.c_str(), image));
        EXPECT_EQ(image.width, 0);
        EXPECT_EQ(image.height, 0);
        EXPECT_TRUE(image.rgba.empty());
    }
    ZarnPng::Image image;
    EXPECT_FALSE(ZarnPng::LoadRgba(nullptr, image));
    EXPECT_FALSE(ZarnPng::DecodeRgba(nullptr, 10, image));
    EXPECT_FALSE(ZarnPng::DecodeRgba(good.data(), 0, image));
    // The same image object loads normally after the refusals: 2 x 2 pixels of 4 bytes make 16.
    ASSERT_TRUE(ZarnPng::LoadRgba(dir.Write("good.png", good).c_str(), image));
    EXPECT_EQ(image.rgba.size(), 16u);
}

// libpng stops at the end chunk, so padding after it shows where the byte
// limit falls: 64 MiB loads, one byte more is refused.
TEST(PngLoader, FileSizeLimit) {
    TempDir dir;
    // Both entry points must agree on the limit, so each size goes through a file and through
    // memory.
    for (const u64 size : {ZarnPng::MaxBytes, ZarnPng::MaxBytes + 1}) {
        Bytes file = Grey(1, 1);
        file.resize(size, 0);
        ZarnPng::Image image;
        EXPECT_EQ(ZarnPng::LoadRgba(dir.Write("padded.png", file).c_str(), image),
                  size == ZarnPng::MaxBytes)
            << size;
        EXPECT_EQ(ZarnPng::DecodeRgba(file.data(), file.size(), image), size == ZarnPng::MaxBytes)
            << size;
    }
}

} // namespace
