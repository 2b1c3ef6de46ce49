/*
 * Puts FFmpeg's ATRAC9 decoder behind the atrac9_api table. FFmpeg turns a whole superframe into
 * one block of planar float samples; decode keeps that block and hands out one frame of it per
 * call as interleaved s16. The handle must go through a successful init_decoder before decode,
 * which otherwise returns -1. A repeated init_decoder drops the old codec and starts afresh.
 */
#include "runtime/atrac9.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// The configuration word: a 0xFE byte, then sample-rate index (4 bits),
// channel configuration (3), a zero bit, frame bytes - 1 (11) and the
// superframe index (2).
constexpr int32_t rates[16] = {11025, 12000, 16000, 22050, 24000, 32000,  44100,  48000,
                               44100, 48000, 64000, 88200, 96000, 128000, 176400, 192000};
// Base-2 logarithm of the samples per frame, by rate index: index 7 (48000 Hz) gives 1 << 8 = 256.
constexpr int frame_log2[16] = {6, 6, 7, 7, 7, 8, 8, 8, 6, 6, 7, 7, 7, 8, 8, 8};
// A zero marks a configuration that init_decoder refuses.
constexpr int config_channels[8] = {1, 2, 2, 6, 8, 4, 0, 0};

struct decoder {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int32_t info[at9_info_words] = {};
    int next_frame = 0; // of the decoded superframe; frames per superframe when used up
};

// The FFmpeg free calls accept null and null the pointer they are given, so this also works on a
// half-built or already closed decoder, and decode can test context.
void close_codec(decoder* d) {
    av_frame_free(&d->frame);
    av_packet_free(&d->packet);
    avcodec_free_context(&d->context);
}

void* get_handle() {
    return new decoder;
}

int init_decoder(void* handle, const uint8_t* config) {
    auto* d = static_cast<decoder*>(handle);
    close_codec(d);
    memset(d->info, 0, sizeof d->info);
    if (config[0] != 0xFE) return -1;
    const int rate_index = config[1] >> 4;
    const int channel_config = (config[1] >> 1) & 7;
    // Example: bytes FE 74 17 F0 give rate index 7, channel configuration 2, (0x17F0 >> 5) + 1 =
    // 192 frame bytes and superframe index 2, so four frames in 768 bytes.
    const int frame_bytes = (((config[2] << 8) | config[3]) >> 5) + 1;
    const int superframe_index = (config[3] >> 3) & 3;
    if (config[1] & 1 || config_channels[channel_config] == 0) return -1;

    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ATRAC9);
    if (!codec) return -1;
    d->context = avcodec_alloc_context3(codec);
    d->packet = av_packet_alloc();
    d->frame = av_frame_alloc();
    if (!d->context || !d->packet || !d->frame) {
        close_codec(d);
        return -1;
    }
    // Twelve bytes: a version word, then the configuration word.
    d->context->extradata = static_cast<uint8_t*>(av_mallocz(12 + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!d->context->extradata) {
        close_codec(d);
        return -1;
    }
    // av_mallocz also zeroed the padding that FFmpeg wants after the data; avcodec_free_context
    // frees the buffer.
    d->context->extradata_size = 12;
    memcpy(d->context->extradata + 4, config, 4);
    d->context->block_align = frame_bytes << superframe_index;
    // The decoder refuses odd superframe indexes, among others.
    if (avcodec_open2(d->context, codec, nullptr) < 0) {
        close_codec(d);
        return -1;
    }
    d->info[at9_channels] = config_channels[channel_config];
    d->info[at9_channel_config] = channel_config;
    d->info[at9_sample_rate] = rates[rate_index];
    d->info[at9_superframe_bytes] = frame_bytes << superframe_index;
    d->info[at9_frames_per_superframe] = 1 << superframe_index;
    d->info[at9_frame_samples] = 1 << frame_log2[rate_index];
    d->info[at9_word_length] = 16;
    memcpy(&d->info[at9_config_bytes], config, 4);
    // Starts as used up, so that the first decode sends a packet.
    d->next_frame = d->info[at9_frames_per_superframe];
    return 0;
}

void get_codec_info(void* handle, int32_t* info) {
    memcpy(info, static_cast<decoder*>(handle)->info, sizeof(int32_t) * at9_info_words);
}

// Rounds, then saturates: 1.0 scales to 32768 and becomes 32767.
int16_t to_s16(float v) {
    const float scaled = std::nearbyint(v * 32768.0f);
    return static_cast<int16_t>(scaled > 32767.0f ? 32767 : (scaled < -32768.0f ? -32768 : scaled));
}

// A packet is one superframe; its frames are handed out one per call.
int decode(void* handle, const uint8_t* input, int16_t* output, int* bytes_used) {
    auto* d = static_cast<decoder*>(handle);
    if (!d->context) return -1;
    const int frames = d->info[at9_frames_per_superframe];
    const int superframe = d->info[at9_superframe_bytes];
    if (d->next_frame >= frames) {
        d->packet->data = const_cast<uint8_t*>(input);
        d->packet->size = superframe;
        const int sent = avcodec_send_packet(d->context, d->packet);
        d->packet->data = nullptr;
        d->packet->size = 0;
        // On this and the next error next_frame stays used up, so the following call sends its
        // input as a new superframe.
        if (sent < 0) return sent;
        av_frame_unref(d->frame);
        const int got = avcodec_receive_frame(d->context, d->frame);
        if (got < 0) return got;
        const int samples = d->info[at9_frame_samples];
        // The copy below relies on these checks: float planes, one per channel, long enough for
        // each frame of the superframe.
        if (d->frame->format != AV_SAMPLE_FMT_FLTP || d->frame->nb_samples < samples * frames ||
            d->frame->ch_layout.nb_channels != d->info[at9_channels]) {
            av_frame_unref(d->frame);
            return AVERROR_INVALIDDATA;
        }
        d->next_frame = 0;
    }
    const int samples = d->info[at9_frame_samples];
    const int channels = d->info[at9_channels];
    const int first = d->next_frame * samples;
    for (int c = 0; c < channels; ++c) {
        const float* plane = reinterpret_cast<const float*>(d->frame->extended_data[c]) + first;
        for (int i = 0; i < samples; ++i)
            output[i * channels + c] = to_s16(plane[i]);
    }
    // Each frame reports an equal share of the superframe, 768 / 4 = 192 bytes, though the input
    // is read at the first frame alone.
    ++d->next_frame;
    *bytes_used = superframe / frames;
    return 0;
}

void release_handle(void* handle) {
    auto* d = static_cast<decoder*>(handle);
    if (!d) return;
    close_codec(d);
    delete d;
}

} // namespace

// The initializer is positional, so its order must follow atrac9_api.
const atrac9_api atrac9_ffmpeg = {get_handle, init_decoder, get_codec_info, decode, release_handle};
