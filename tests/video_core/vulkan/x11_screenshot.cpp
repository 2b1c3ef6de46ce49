// Saves the X screen (DISPLAY) as a PNG file: x11_screenshot OUT.png.
// The image data goes in stored deflate blocks, so no compressor is needed.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "x11_capture.h"

namespace {

// The inversions on entry and exit cancel between calls, so passing an earlier result as crc
// continues the same checksum over further bytes.
std::uint32_t Crc(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
        // polynomial is applied without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Most significant byte first, as PNG and the zlib trailer require: 258 becomes 00 00 01 02.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// type must supply at least four characters. The length field counts only data, while the CRC
// covers type and data, hence the joined body.
void Chunk(std::vector<std::uint8_t>& out, const char* type,
           const std::vector<std::uint8_t>& data) {
    Put32(out, static_cast<std::uint32_t>(data.size()));
    std::vector<std::uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    Put32(out, Crc(body.data(), body.size()));
}

std::vector<std::uint8_t> Png(const X11Capture::Image& image) {
    std::vector<std::uint8_t> raw;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        raw.push_back(0); // no filter
        // Widening y first keeps the offset product from wrapping at 32 bits on large images.
        const std::uint8_t* row = &image.rgba[std::size_t{y} * image.width * 4];
        raw.insert(raw.end(), row, row + std::size_t{image.width} * 4);
    }
    std::vector<std::uint8_t> z{0x78, 0x01};
    std::uint32_t a = 1, b = 0;
    for (const std::uint8_t byte : raw) {
        // Adler-32: reducing both sums at each byte keeps them below 65521, so b fits the upper
        // half of the trailer.
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    // A stored block holds at most 65535 bytes because its length field has 16 bits. 70000 raw
    // bytes give blocks of 65535 and 4465, and only the second has the final flag. Testing at == 0
    // still emits one final block for empty input.
    for (std::size_t at = 0; at < raw.size() || at == 0; at += 65535) {
        const std::size_t length = std::min<std::size_t>(65535, raw.size() - at);
        z.push_back(at + length >= raw.size() ? 1 : 0);
        z.push_back(static_cast<std::uint8_t>(length));
        z.push_back(static_cast<std::uint8_t>(length >> 8));
        // The complement of the length follows it, low byte first: 4465 is written 71 11 8E EE.
        z.push_back(static_cast<std::uint8_t>(~length));
        z.push_back(static_cast<std::uint8_t>(~length >> 8));
        z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                 raw.begin() + static_cast<std::ptrdiff_t>(at + length));
        if (raw.empty()) break;
    }
    // The checksum covers the unpacked rows, including filter bytes, not the block headers.
    Put32(z, (b << 16) | a);

    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    Put32(header, image.width);
    Put32(header, image.height);
    header.insert(header.end(), {8, 6, 0, 0, 0}); // 8-bit RGBA
    Chunk(png, "IHDR", header);
    Chunk(png, "IDAT", z);
    Chunk(png, "IEND", {});
    return png;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
        return 2;
    }
    const auto image = X11Capture::CaptureScreen();
    if (!image) {
        std::fprintf(stderr, "x11_screenshot: cannot read the X screen\n");
        return 1;
    }
    const std::vector<std::uint8_t> png = Png(*image);
    std::FILE* file = std::fopen(argv[1], "wb");
    // fclose is checked too, since buffered bytes may fail to reach the disk only when flushed
    // there.
    if (!file || std::fwrite(png.data(), 1, png.size(), file) != png.size() ||
        std::fclose(file) != 0) {
        std::fprintf(stderr, "x11_screenshot: cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("Screenshot: %ux%u saved to %s\n", image->width, image->height, argv[1]);
    return 0;
}
