// The MPEG audio frame parser over hand-made first frames, and the decoder's
// sample limit.
#include <gtest/gtest.h>

#include <cstring>
#include <pthread.h>
#include <vector>

#include "runtime/mp3.h"

namespace {

// An MPEG-1 Layer III frame, 128 kbit/s at 44.1 kHz (417 bytes), stereo;
// protection bit as given (0: a CRC follows the header).
std::vector<uint8_t> frame(bool crc = false, uint8_t mode = 0x00) {
    std::vector<uint8_t> f(417, 0);
    f[0] = 0xFF;
    f[1] = crc ? 0xFA : 0xFB;
    f[2] = 0x90;
    f[3] = mode;
    return f;
}

void put_be32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    v[at] = x >> 24;
    v[at + 1] = x >> 16;
    v[at + 2] = x >> 8;
    v[at + 3] = x;
}

// A standard MSB-first CRC-8 (polynomial 0x45, start 0xFF) of the
// complemented bytes.
uint8_t crc_of_complement(const uint8_t* p, size_t n) {
    uint8_t crc = 0xFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= static_cast<uint8_t>(~p[i]);
        for (int b = 0; b < 8; ++b)
            crc = static_cast<uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x45 : crc << 1);
    }
    return crc;
}

void put_marker(std::vector<uint8_t>& f, size_t at, uint16_t delay, uint32_t total, bool valid) {
    f[at] = 0xB4;
    f[at + 1] = delay >> 8;
    f[at + 2] = delay & 0xFF;
    put_be32(f, at + 3, total);
    f[at + 7] = 0x12;
    f[at + 8] = 0x34;
    f[at + 9] = static_cast<uint8_t>(crc_of_complement(&f[at], 9) ^ (valid ? 0 : 1));
}

mp3_frame_info parse(const std::vector<uint8_t>& data, bool search = true) {
    mp3_frame_info info;
    memset(&info, 0xEE, sizeof info);
    EXPECT_EQ(runtime_mp3_parse(data.data(), data.size(), search, true, &info), 0);
    return info;
}

TEST(Mp3Parse, HeaderFieldsAndRefusals) {
    struct {
        uint8_t b1, b2, b3;
        int result;
        uint32_t size, channels, samples, bit_rate, rate;
    } cases[] = {
        {0xFB, 0x90, 0x00, 0, 417, 2, 1152, 128000, 44100},
        {0xFB, 0x92, 0xC0, 0, 418, 1, 1152, 128000, 44100}, // padding, mono
        {0xF3, 0x80, 0xC0, 0, 208, 1, 576, 64000, 22050},   // MPEG-2
        {0xE3, 0x88, 0x00, 0, 576, 2, 576, 64000, 8000},    // MPEG-2.5, field 8
        {0xE3, 0x98, 0x00, -1},                             // MPEG-2.5, field 9
        {0xFB, 0xF0, 0x00, -1},                             // bit-rate field 15
        {0xFB, 0x00, 0x00, -1},                             // free format
        {0xFB, 0x9C, 0x00, -1},                             // reserved sample rate
        {0xEB, 0x90, 0x00, -1},                             // reserved version
        {0xFD, 0x90, 0x00, -1},                             // Layer II
        {0xDB, 0x90, 0x00, -1},                             // broken sync
    };
    for (auto& c : cases) {
        const uint8_t data[4] = {0xFF, c.b1, c.b2, c.b3};
        mp3_frame_info info;
        ASSERT_EQ(runtime_mp3_parse(data, 4, false, true, &info), c.result) << std::hex << +c.b1;
        if (c.result) continue;
        EXPECT_EQ(info.frame_size, c.size);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.samples_per_frame, c.samples);
        EXPECT_EQ(info.bit_rate, c.bit_rate);
        EXPECT_EQ(info.sample_rate, c.rate);
        EXPECT_EQ(info.delay_kind, 0u);
    }
    const uint8_t layer2[4] = {0xFF, 0xFD, 0x90, 0x00};
    mp3_frame_info info;
    EXPECT_EQ(runtime_mp3_parse(layer2, 4, false, false, &info), 0);
    EXPECT_EQ(runtime_mp3_parse(layer2, 3, false, false, &info), -1);
    EXPECT_EQ(runtime_mp3_parse(nullptr, 4, false, false, &info), -1);
}

TEST(Mp3Parse, XingWithAndWithoutLame) {
    std::vector<uint8_t> f = frame();
    memcpy(&f[36], "Info", 4);
    put_be32(f, 40, 0x3); // frames and bytes
    put_be32(f, 44, 100);
    mp3_frame_info info = parse(f);
    EXPECT_EQ(info.frame_count, 100u);
    EXPECT_EQ(info.encoder_delay, 0u);
    EXPECT_EQ(info.total_samples, 0u);
    EXPECT_EQ(info.delay_kind, 0u);

    const size_t lame = 36 + 8 + 4 + 4;
    memcpy(&f[lame], "LAME3.100", 9);
    f[lame + 21] = 0x24; // delay 0x240 = 576, padding 0x5A0 = 1440
    f[lame + 22] = 0x05;
    f[lame + 23] = 0xA0;
    info = parse(f);
    EXPECT_EQ(info.encoder_delay, 1152u + 576 + 529);
    EXPECT_EQ(info.total_samples, 100u * 1152 - 1440 - 576);
    EXPECT_EQ(info.delay_kind, 1u);
    // Without the search the record holds the header alone.
    info = parse(f, false);
    EXPECT_EQ(info.frame_count, 0u);
    // The tag must fit inside the frame the length allows.
    mp3_frame_info cut;
    ASSERT_EQ(runtime_mp3_parse(f.data(), lame + 20, true, true, &cut), 0);
    EXPECT_EQ(cut.frame_count, 100u);
    EXPECT_EQ(cut.delay_kind, 0u);
}

// The side information's main-data lengths move the candidate; a CRC after
// the header moves it 16 bits further.
TEST(Mp3Parse, SideInformationWalk) {
    struct {
        bool crc;
        uint32_t first_length;
        size_t at;
    } cases[] = {{false, 0, 36}, {true, 0, 38}, {false, 80, 46}, {true, 80, 48}};
    for (auto& c : cases) {
        std::vector<uint8_t> f = frame(c.crc);
        // The first 12-bit length starts at bit 20 (+16 with the CRC).
        const size_t bit = 20 + (c.crc ? 16 : 0);
        for (int i = 0; i < 12; ++i)
            if (c.first_length >> (11 - i) & 1) f[4 + (bit + i) / 8] |= 0x80 >> ((bit + i) % 8);
        memcpy(&f[c.at], "Xing", 4);
        put_be32(f, c.at + 4, 1);
        put_be32(f, c.at + 8, 7);
        EXPECT_EQ(parse(f).frame_count, 7u) << c.crc << " " << c.first_length;
        // One byte off finds nothing.
        std::vector<uint8_t> g = frame(c.crc);
        memcpy(&g[c.at + 1], "Xing", 4);
        put_be32(g, c.at + 5, 1);
        put_be32(g, c.at + 9, 7);
        EXPECT_EQ(parse(g).frame_count, 0u) << c.crc << " " << c.first_length;
    }
}

TEST(Mp3Parse, DelayMarkerBlocks) {
    std::vector<uint8_t> f = frame();
    put_marker(f, 200, 1105, 441000, true);
    mp3_frame_info info = parse(f);
    EXPECT_EQ(info.delay_kind, 3u);
    EXPECT_EQ(info.encoder_delay, 1105u);
    EXPECT_EQ(info.total_samples, 441000u);

    // Only the first 0xB4 byte after the candidate is tried.
    std::vector<uint8_t> g = frame();
    put_marker(g, 100, 1, 2, false);
    put_marker(g, 200, 1105, 441000, true);
    info = parse(g);
    EXPECT_EQ(info.delay_kind, 0u);
    EXPECT_EQ(info.encoder_delay, 0u);
    // Nine more bytes must lie before the frame's end.
    std::vector<uint8_t> h = frame();
    put_marker(h, 407, 5, 6, true);
    EXPECT_EQ(parse(h).delay_kind, 3u);
    std::vector<uint8_t> k(h.begin(), h.begin() + 416);
    EXPECT_EQ(parse(k).delay_kind, 0u);
}

TEST(Mp3Parse, VbriAndTheFrameAfterIt) {
    std::vector<uint8_t> first = frame();
    memcpy(&first[36], "VBRI", 4);
    first[42] = 0x02;
    first[43] = 0x40;
    mp3_frame_info info = parse(first);
    EXPECT_EQ(info.delay_kind, 2u);
    EXPECT_EQ(info.encoder_delay, 576u);

    std::vector<uint8_t> second = frame();
    put_marker(second, 100, 1000, 88200, true);
    std::vector<uint8_t> stream = first;
    stream.insert(stream.end(), second.begin(), second.end());
    info = parse(stream);
    EXPECT_EQ(info.delay_kind, 4u);
    EXPECT_EQ(info.encoder_delay, 1576u);
    EXPECT_EQ(info.total_samples, 88200u);

    // A chain of VBRI frames is followed one level only.
    std::vector<uint8_t> chain;
    for (int i = 0; i < 64; ++i)
        chain.insert(chain.end(), first.begin(), first.end());
    chain.insert(chain.end(), second.begin(), second.end());
    info = parse(chain);
    EXPECT_EQ(info.delay_kind, 2u);
    EXPECT_EQ(info.encoder_delay, 576u);
}

// A long chain of VBRI frames parses in constant stack: on a thread with
// 64 KiB of it.
TEST(Mp3Parse, VbriChainOnASmallStack) {
    std::vector<uint8_t> first = frame();
    memcpy(&first[36], "VBRI", 4);
    static std::vector<uint8_t> chain;
    for (int i = 0; i < 4000; ++i)
        chain.insert(chain.end(), first.begin(), first.end());
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 64 * 1024);
    static mp3_frame_info info;
    pthread_t t;
    ASSERT_EQ(pthread_create(
                  &t, &attr,
                  [](void*) -> void* {
                      runtime_mp3_parse(chain.data(), chain.size(), true, true, &info);
                      return nullptr;
                  },
                  nullptr),
              0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(info.delay_kind, 2u);
}

TEST(Mp3Decode, SilentFramesAndTheSampleLimit) {
    mp3_decoder* d = runtime_mp3_open();
    ASSERT_NE(d, nullptr);
    std::vector<uint8_t> f = frame();
    std::vector<float> out(1152 * 2, 1.0f);
    int channels = 0;
    mp3_samples where;
    EXPECT_EQ(runtime_mp3_decode(d, f.data(), f.size(), out.data(), 1152, &channels, &where), 1152);
    EXPECT_EQ(channels, 2);
    ASSERT_NE(where.right, nullptr); // the decoder's two planes
    EXPECT_EQ(where.left[100], 0.0f);
    EXPECT_EQ(where.right[100], 0.0f);
    EXPECT_EQ(runtime_mp3_decode(d, f.data(), f.size(), out.data(), 1000, &channels, &where), -1);
    runtime_mp3_reset(d);
    runtime_mp3_close(d);
    runtime_mp3_close(nullptr);
    runtime_mp3_reset(nullptr);
}

} // namespace
