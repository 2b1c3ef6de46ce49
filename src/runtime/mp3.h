// MPEG audio frames for the audio-codec jobs: a parser of one frame header
// that also finds the encoder-delay and length records encoders put into a
// stream's first frame, and one-frame decoding over FFmpeg's MP3 decoder.
#pragma once

#include <cstddef>
#include <cstdint>

// The guest-visible parse record (40 bytes).
struct mp3_frame_info {
    uint32_t frame_size;
    uint32_t zero;
    uint32_t channels;
    uint32_t samples_per_frame;
    uint32_t bit_rate;
    uint32_t sample_rate;
    uint32_t encoder_delay; // samples to skip at the start
    uint32_t frame_count;   // from a Xing or Info record
    uint32_t total_samples;
    uint32_t delay_kind; // mp3_delay_*
};
static_assert(sizeof(mp3_frame_info) == 40);

enum : uint32_t {
    mp3_delay_none = 0,
    mp3_delay_lame = 1, // Xing or Info with a LAME extension
    mp3_delay_vbri = 2,
    mp3_delay_marker = 3, // a delay-marker block
    mp3_delay_vbri_marker = 4,
};

// Parses the frame at data (length bytes readable); the record is zeroed
// first. 0, or -1 for short input, a broken sync word, another layer than
// III when layer3 is set, a reserved sample rate or a free or invalid bit
// rate. The delay search reads only inside the frame (and, after a VBRI
// record, inside the next one) and never fails a valid header.
int runtime_mp3_parse(const uint8_t* data, size_t length, bool search_delay, bool layer3,
                      mp3_frame_info* out);

struct mp3_decoder;

mp3_decoder* runtime_mp3_open();
void runtime_mp3_close(mp3_decoder* decoder); // null is ignored
void runtime_mp3_reset(mp3_decoder* decoder); // flushes; null is ignored
// Where one decoding's samples lie, valid until the decoder's next call.
struct mp3_samples {
    const float* left;  // the first channel's plane, or all channels interleaved
    const float* right; // the second channel's plane; null when interleaved
};

// Decodes one frame (at most max_samples per channel); the samples per
// channel, or -1. *channels receives the frame's channel count when samples
// come out. A single two-channel planar frame stays in the decoder; other
// output is interleaved into out. *where says which.
int runtime_mp3_decode(mp3_decoder* decoder, const uint8_t* data, size_t size, float* out,
                       int max_samples, int* channels, mp3_samples* where);
