#include "ui/zarn_png.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <png.h>

namespace ZarnPng {

namespace {

constexpr std::size_t ReadBlock = 65536;

struct Reader {
    const u8* data;
    u64 size;
    u64 offset;
};

// Everything that changes after setjmp lives here, on the heap, so that a
// longjmp out of libpng leaves no indeterminate automatic object behind.
struct Decode {
    Reader reader{};
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<png_bytep> rows;
    std::vector<u8> pixels;
    png_uint_32 width = 0;
    png_uint_32 height = 0;

    ~Decode() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

void ReadData(png_structp png, png_bytep out, png_size_t length) {
    auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
    if (length > reader->size - reader->offset) {
        png_error(png, "truncated");
    }
    std::memcpy(out, reader->data + reader->offset, length);
    reader->offset += length;
}

void Quiet(png_structp, png_const_charp) {}

void Fail(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

bool Run(Decode& d) {
    if (setjmp(png_jmpbuf(d.png))) {
        return false;
    }
    png_set_read_fn(d.png, &d.reader, ReadData);
    png_read_info(d.png, d.info);
    d.width = png_get_image_width(d.png, d.info);
    d.height = png_get_image_height(d.png, d.info);
    // Refused before any pixel memory is taken.
    if (d.width < 1 || d.width > MaxSide || d.height < 1 || d.height > MaxSide) {
        return false;
    }
    const int color_type = png_get_color_type(d.png, d.info);
    // Every layout becomes 8-bit RGBA: palettes and low-depth grey are
    // expanded, a transparency chunk becomes alpha, 16-bit samples keep
    // their high byte, and pictures without alpha are opaque.
    png_set_expand(d.png);
    png_set_strip_16(d.png);
    if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
        png_set_gray_to_rgb(d.png);
    }
    png_set_add_alpha(d.png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(d.png);
    png_read_update_info(d.png, d.info);
    if (png_get_rowbytes(d.png, d.info) != static_cast<png_size_t>(d.width) * 4) {
        return false;
    }
    d.pixels.resize(static_cast<std::size_t>(d.width) * d.height * 4);
    d.rows.resize(d.height);
    for (png_uint_32 y = 0; y < d.height; ++y) {
        d.rows[y] = d.pixels.data() + static_cast<std::size_t>(y) * d.width * 4;
    }
    png_read_image(d.png, d.rows.data());
    png_read_end(d.png, nullptr);
    return true;
}

} // namespace

bool DecodeRgba(const u8* data, u64 size, Image& image) {
    image = Image{};
    if (data == nullptr || size < 1 || size > MaxBytes) {
        return false;
    }
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0) {
        return false;
    }
    auto d = std::make_unique<Decode>();
    d->reader = {data, size, 0};
    d->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Quiet);
    if (d->png == nullptr) {
        return false;
    }
    d->info = png_create_info_struct(d->png);
    if (d->info == nullptr) {
        return false;
    }
    // libpng's own limit (1,000,000) would refuse nothing ours allows, but
    // keep it in step so its checks agree with ours.
    png_set_user_limits(d->png, MaxSide, MaxSide);
    if (!Run(*d)) {
        return false;
    }
    image.width = static_cast<s32>(d->width);
    image.height = static_cast<s32>(d->height);
    image.rgba = std::move(d->pixels);
    return true;
}

bool LoadRgba(const char* path, Image& image) {
    image = Image{};
    if (path == nullptr) {
        return false;
    }
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return false;
    }
    std::vector<u8> bytes;
    u8 block[ReadBlock];
    while (bytes.size() <= MaxBytes) {
        const std::size_t got = std::fread(block, 1, sizeof(block), file);
        if (got == 0) {
            break;
        }
        bytes.insert(bytes.end(), block, block + got);
    }
    std::fclose(file);
    // A file over the limit is refused by the decoder.
    return DecodeRgba(bytes.data(), bytes.size(), image);
}

} // namespace ZarnPng
