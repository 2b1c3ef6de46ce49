// The host's sound device for audio output: one playback device in callback
// mode (32-bit float, 48 kHz) that mixes one stream per guest port. Every SDL
// audio call of the runtime lives behind this seam.
#pragma once

#include <cstddef>

struct host_audio_stream;

// Starts SDL's audio subsystem and opens the playback device; the driver's
// name, or null when SDL audio cannot start. Call once.
const char* host_audio_start();
// Channels of the host's default playback device, the opened device's when
// SDL cannot say (its disk and dummy drivers); 0 without a device.
int host_audio_device_channels();
// A stream of 48 kHz little-endian samples (s16, or f32) of `channels`
// channels into the mix; null with host_audio_error() saying why.
host_audio_stream* host_audio_open(bool float_samples, int channels);
const char* host_audio_error();
void host_audio_close(host_audio_stream* stream);
void host_audio_put(host_audio_stream* stream, const void* data, size_t bytes);
// Bytes the device has not played yet, counted in the stream's own format.
size_t host_audio_queued(host_audio_stream* stream);
