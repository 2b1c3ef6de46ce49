/*
 * Reads MPEG audio frame headers by hand and decodes whole frames through FFmpeg; the two halves
 * share no state. For parsing, parse fills the record from the four header bytes and, on request,
 * has search_delay look inside the frame for the encoder's delay and length. search_delay may call
 * parse once more, for the frame after a VBRI record. Decoding needs a decoder from
 * runtime_mp3_open, which then takes one frame per runtime_mp3_decode call and may keep the
 * resulting samples in its own planes.
 */
#include "runtime/mp3.h"

#include <cstring>
#include <xmmintrin.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// Indexed by the header's version field: 0 MPEG-2.5, 1 reserved, 2 MPEG-2,
// 3 MPEG-1.
constexpr uint32_t sample_rates[4][4] = {
    {11025, 12000, 8000, 0}, {0, 0, 0, 0}, {22050, 24000, 16000, 0}, {44100, 48000, 32000, 0}};
// Kilobits per second, by version and the header's four-bit index. A 0 here or in sample_rates
// makes parse refuse the header.
constexpr uint32_t bitrates[4][16] = {
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 0, 0, 0, 0, 0, 0, 0},
    {0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}};

uint32_t be16(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 8 | p[1];
}
uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Twelve bits from bit `pos` of data (most significant first); bits at or
// past `size` bytes read as 0.
uint32_t bits12(const uint8_t* data, size_t size, size_t pos) {
    uint32_t window = 0; // the three bytes from pos / 8, past the end as 0
    for (size_t i = 0; i < 3; ++i) {
        const size_t byte = pos / 8 + i;
        window = window << 8 | (byte < size ? data[byte] : 0);
    }
    // Three bytes are enough: at worst pos % 8 is 7, and 7 + 12 bits fit in 24. For pos 18 the
    // window starts at byte 2 and the shift is 10, which drops the two leading bits through the
    // mask.
    return (window >> (12 - pos % 8)) & 0xFFF;
}

// CRC-8 over the complemented bytes: start 0xFF, polynomial 0x45, most
// significant bit first, no final inversion.
uint8_t marker_crc(const uint8_t* p, size_t n) {
    uint8_t crc = 0xFF;
    for (size_t i = 0; i < n; ++i)
        for (int b = 7; b >= 0; --b) {
            const bool data_bit = (p[i] >> b) & 1;
            const bool top = crc & 0x80;
            crc = static_cast<uint8_t>(crc << 1);
            // Equal bits mean that the complemented data bit differs from the outgoing top bit, so
            // the complement needs no step of its own.
            if (data_bit == top) crc ^= 0x45;
        }
    return crc;
}

int parse(const uint8_t* data, size_t length, bool search, bool layer3, bool follow_vbri,
          mp3_frame_info* out);

void search_delay(const uint8_t* data, size_t length, bool follow_vbri, mp3_frame_info* out) {
    // Nothing past the frame or past the readable bytes counts as part of the record.
    const size_t end = out->frame_size < length ? out->frame_size : length;
    if (end <= 4) return;
    const uint32_t version = (data[1] >> 3) & 3;
    const bool mpeg1 = version == 3;
    const bool mono = (data[3] >> 6) == 3;
    const bool crc = !(data[1] & 1);
    // Bit position, counted from the end of the four-byte header, of the first granule's block in
    // the side information. A checksum after the header moves it by 16 bits.
    size_t pos = mpeg1 ? (mono ? 18 : 20) : (mono ? 9 : 10);
    if (crc) pos += 16;
    const int granules = mpeg1 ? 2 : 1, channels = mono ? 1 : 2;
    size_t lengths = 0;
    for (int g = 0; g < granules; ++g)
        for (int c = 0; c < channels; ++c) {
            // Each block of side information opens with the 12-bit length, in bits, of its main
            // data. The sum tells where the audio data ends and a record may start.
            lengths += bits12(data + 4, end - 4, pos);
            pos += mpeg1 ? 59 : 63;
        }
    // For MPEG-1 stereo without a checksum and with all lengths 0, pos ends at 20 + 4 * 59 = 256
    // bits, so the record is looked for at byte 4 + 32 = 36.
    size_t at = 4 + (pos + lengths + 7) / 8;
    // Damaged lengths can point past the frame; without the clamp the unsigned `end - at` below
    // would wrap.
    if (at > end) at = end;

    const uint8_t* p = data + at;
    if (end - at >= 8 && (memcmp(p, "Xing", 4) == 0 || memcmp(p, "Info", 4) == 0)) {
        // The flags are a big-endian word, and the four bits used here are in its last byte. Each
        // set bit means one more optional field, in this order, before the LAME part.
        const uint32_t flags = p[7];
        size_t q = at + 8;
        bool have_frames = false;
        if (flags & 1) {
            if (end - q < 4) return;
            out->frame_count = be32(data + q);
            have_frames = true;
            q += 4;
        }
        if (flags & 2) q += 4;
        if (flags & 4) q += 100;
        if (flags & 8) q += 4;
        // The skips above are unchecked, so q may lie past the end; q <= end must be tested before
        // the subtraction.
        if (q <= end && end - q >= 24 && memcmp(data + q, "LAME", 4) == 0) {
            const uint8_t* lame = data + q;
            // Delay and padding are 12 bits each, packed into three bytes: 0x24 0x04 0x50 gives
            // delay 576 and padding 1104.
            const uint32_t delay = static_cast<uint32_t>(lame[21]) << 4 | lame[22] >> 4;
            const uint32_t padding = (lame[22] & 0xFu) * 256 + lame[23];
            out->encoder_delay = out->samples_per_frame + delay + 529;
            // With 100 frames of 1152 samples and the values above this is 115200 - 1104 - 576 =
            // 113520. Without a frame count the total stays 0.
            if (have_frames)
                out->total_samples = out->frame_count * out->samples_per_frame - padding - delay;
            out->delay_kind = mp3_delay_lame;
        }
        // Without a LAME part only the frame count is kept and delay_kind stays mp3_delay_none.
        return;
    }
    if (end - at >= 26 && memcmp(p, "VBRI", 4) == 0) {
        out->encoder_delay = be16(p + 6);
        out->delay_kind = mp3_delay_vbri;
        // One level only: the next frame's own VBRI record is not followed.
        if (follow_vbri && length > out->frame_size) {
            mp3_frame_info next;
            if (parse(data + out->frame_size, length - out->frame_size, true, false, false,
                      &next) == 0 &&
                next.delay_kind == mp3_delay_marker) {
                // The two delays add up, while the length comes from the marker alone. Any other
                // outcome in the next frame leaves the plain VBRI result.
                out->encoder_delay += next.encoder_delay;
                out->total_samples = next.total_samples;
                out->delay_kind = mp3_delay_vbri_marker;
            }
        }
        return;
    }
    if (end - at >= 10) {
        // The first 0xB4 byte with nine more bytes before the frame's end.
        const void* hit = memchr(data + at, 0xB4, end - at - 9);
        if (!hit) return;
        const size_t i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
        // Only the first hit is tried. The checksum covers the tag, the delay, the total and two
        // bytes not used here, and is itself the tenth byte.
        if (marker_crc(data + i, 9) == data[i + 9]) {
            out->encoder_delay = be16(data + i + 1);
            out->total_samples = be32(data + i + 3);
            out->delay_kind = mp3_delay_marker;
        }
    }
}

int parse(const uint8_t* data, size_t length, bool search, bool layer3, bool follow_vbri,
          mp3_frame_info* out) {
    if (!data || !out || length <= 3) return -1;
    // Eleven set bits make the sync word: all of byte 0 and the top three of byte 1.
    if (data[0] != 0xFF || data[1] < 0xE0) return -1;
    if (layer3 && ((data[1] >> 1) & 3) != 1) return -1;
    // The record is untouched if a check above fails, but zeroed if the rates below are refused.
    memset(out, 0, sizeof *out);
    const uint32_t version = (data[1] >> 3) & 3;
    const uint32_t rate = sample_rates[version][(data[2] >> 2) & 3];
    const uint32_t bit_rate = bitrates[version][data[2] >> 4] * 1000;
    if (rate == 0 || bit_rate == 0) return -1;
    out->channels = (data[3] >> 6) == 3 ? 1 : 2;
    out->samples_per_frame = version == 3 ? 1152 : 576;
    out->bit_rate = bit_rate;
    out->sample_rate = rate;
    // At 128000 bit/s and 44100 Hz, MPEG-1 gives 128000 * 144 / 44100 = 417 bytes, or 418 with the
    // padding bit set.
    out->frame_size = bit_rate * (version == 3 ? 144 : 72) / rate + ((data[2] >> 1) & 1);
    if (search) search_delay(data, length, follow_vbri, out);
    return 0;
}

} // namespace

int runtime_mp3_parse(const uint8_t* data, size_t length, bool search_delay_header, bool layer3,
                      mp3_frame_info* out) {
    return parse(data, length, search_delay_header, layer3, true, out);
}

struct mp3_decoder {
    AVCodecContext* context;
    AVPacket* packet;
    AVFrame* frame; // the planes last handed out stay referenced here
    // Receives further frames while `frame` still holds the first.
    AVFrame* next;
};

namespace {

// One frame's samples interleaved at o.
void interleave(const AVFrame* f, float* o) {
    const int ch = f->ch_layout.nb_channels;
    const int n = f->nb_samples;
    const size_t values = static_cast<size_t>(n) * ch;
    switch (f->format) {
    case AV_SAMPLE_FMT_FLT:
        memcpy(o, f->data[0], values * sizeof(float));
        break;
    case AV_SAMPLE_FMT_S16: {
        const auto* in = reinterpret_cast<const int16_t*>(f->data[0]);
        // Scales to -1 up to just below 1: -32768 becomes -1.0 and 16384 becomes 0.5.
        for (size_t i = 0; i < values; ++i)
            o[i] = in[i] * (1.0f / 32768.0f);
        break;
    }
    case AV_SAMPLE_FMT_FLTP:
        if (ch == 2) {
            const auto* l = reinterpret_cast<const float*>(f->extended_data[0]);
            const auto* right = reinterpret_cast<const float*>(f->extended_data[1]);
            int i = 0;
            for (; i + 4 <= n; i += 4) {
                const __m128 a = _mm_loadu_ps(l + i), b = _mm_loadu_ps(right + i);
                // The low halves give l0 r0 l1 r1 and the high halves l2 r2 l3 r3. The loop after
                // this one takes the last n % 4 samples.
                _mm_storeu_ps(o + 2 * i, _mm_unpacklo_ps(a, b));
                _mm_storeu_ps(o + 2 * i + 4, _mm_unpackhi_ps(a, b));
            }
            for (; i < n; ++i) {
                o[2 * i] = l[i];
                o[2 * i + 1] = right[i];
            }
            break;
        }
        for (int c = 0; c < ch; ++c) {
            const auto* in = reinterpret_cast<const float*>(f->extended_data[c]);
            for (int i = 0; i < n; ++i)
                o[i * ch + c] = in[i];
        }
        break;
    // runtime_mp3_decode lets only four formats through, so this is planar 16-bit.
    default:
        for (int c = 0; c < ch; ++c) {
            const auto* in = reinterpret_cast<const int16_t*>(f->extended_data[c]);
            for (int i = 0; i < n; ++i)
                o[i * ch + c] = in[i] * (1.0f / 32768.0f);
        }
        break;
    }
}

} // namespace

mp3_decoder* runtime_mp3_open() {
    // The float decoder: its samples are what the guest receives.
    const AVCodec* codec = avcodec_find_decoder_by_name("mp3float");
    // Another MP3 decoder may put out 16-bit samples, which interleave converts to float.
    if (!codec) codec = avcodec_find_decoder(AV_CODEC_ID_MP3);
    if (!codec) return nullptr;
    auto* d = new mp3_decoder{avcodec_alloc_context3(codec), av_packet_alloc(), av_frame_alloc(),
                              av_frame_alloc()};
    if (!d->context || !d->packet || !d->frame || !d->next ||
        avcodec_open2(d->context, codec, nullptr) < 0) {
        // Also right for a half-built decoder, since FFmpeg's free functions accept null pointers.
        runtime_mp3_close(d);
        return nullptr;
    }
    return d;
}

void runtime_mp3_close(mp3_decoder* d) {
    if (!d) return;
    av_frame_free(&d->next);
    av_frame_free(&d->frame);
    av_packet_free(&d->packet);
    avcodec_free_context(&d->context);
    delete d;
}

void runtime_mp3_reset(mp3_decoder* d) {
    if (!d) return;
    // The planes handed out by the last decode end here.
    av_frame_unref(d->frame);
    avcodec_flush_buffers(d->context);
}

int runtime_mp3_decode(mp3_decoder* d, const uint8_t* data, size_t size, float* out,
                       int max_samples, int* channels, mp3_samples* where) {
    *where = {out, nullptr};
    if (!d || size > INT32_MAX) return -1;
    // Releases the planes that the previous call may have handed out.
    av_frame_unref(d->frame);
    // Not reference-counted: the decoder takes its own padded copy.
    d->packet->data = const_cast<uint8_t*>(data);
    d->packet->size = static_cast<int>(size);
    const int sent = avcodec_send_packet(d->context, d->packet);
    // The packet is reused, so it must not keep pointing at the caller's buffer.
    d->packet->data = nullptr;
    d->packet->size = 0;
    if (sent < 0) return -1;
    int total = 0;
    // The first frame, when two-channel planar, is kept whole in d->frame
    // until a second one shows it must be interleaved: the caller converts
    // from the planes without an interleaved copy in between.
    bool held = false;
    for (;;) {
        AVFrame* f = held ? d->next : d->frame;
        const int r = avcodec_receive_frame(d->context, f);
        // The normal end: the decoder wants more input. The total may be 0, and then *channels was
        // not written.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) {
            if (held)
                *where = {reinterpret_cast<const float*>(d->frame->extended_data[0]),
                          reinterpret_cast<const float*>(d->frame->extended_data[1])};
            return total;
        }
        if (r < 0) return -1;
        const int ch = f->ch_layout.nb_channels;
        const int n = f->nb_samples;
        const int format = f->format;
        const bool known = format == AV_SAMPLE_FMT_S16 || format == AV_SAMPLE_FMT_FLT ||
                           format == AV_SAMPLE_FMT_S16P || format == AV_SAMPLE_FMT_FLTP;
        // Comparing with the space left, not with total + n, cannot overflow.
        if (ch < 1 || ch > 2 || n < 0 || n > max_samples - total || !known) {
            av_frame_unref(f);
            return -1;
        }
        *channels = ch;
        if (total == 0 && !held && format == AV_SAMPLE_FMT_FLTP && ch == 2) {
            held = true;
            total = n;
            continue;
        }
        if (held) {
            // A second frame came, so the held one goes to the start of out and *where keeps its
            // interleaved setting.
            interleave(d->frame, out);
            av_frame_unref(d->frame);
            held = false;
        }
        // total already counts a held frame: after 1152 stereo samples this writes from out +
        // 2304.
        interleave(f, out + static_cast<size_t>(total) * ch);
        av_frame_unref(f);
        total += n;
    }
}
