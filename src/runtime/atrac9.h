// The ATRAC9 decoder the audio-codec jobs call: five calls behind a table,
// so that a stand-in can take the decoder's place. The host's table decodes
// with FFmpeg's ATRAC9 decoder.
#pragma once

#include <cstdint>

// The codec information, in this order.
enum : int {
    at9_channels,
    at9_channel_config,
    at9_sample_rate,
    at9_superframe_bytes,
    at9_frames_per_superframe,
    at9_frame_samples,
    at9_word_length,
    at9_config_bytes,
    at9_info_words
};

struct atrac9_api {
    void* (*get_handle)();
    // 0 when the four configuration bytes describe a stream it can decode.
    int (*init_decoder)(void* handle, const uint8_t* config);
    void (*get_codec_info)(void* handle, int32_t* info);
    // Decodes the next frame from input (a whole superframe is readable at
    // its first frame) into interleaved s16 samples; 0 or an error code,
    // with the input bytes the frame used.
    int (*decode)(void* handle, const uint8_t* input, int16_t* output, int* bytes_used);
    void (*release_handle)(void* handle);
};

extern const atrac9_api atrac9_ffmpeg;
