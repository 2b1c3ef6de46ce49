/*
 * Plays the sum of all open streams on one SDL device. host_audio_start opens the device and must
 * succeed before host_audio_open gives a stream; callers then queue samples with host_audio_put,
 * and SDL's callback, mix, pulls them out already converted to the device's format. streams_lock
 * guards the list and each stream's own lock its SDL object; mix takes them in that order, the
 * other functions hold one at a time.
 */
#include "runtime/host_audio.h"

#include <SDL.h>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/runtime.h"

struct host_audio_stream {
    // SDL2 streams have no lock of their own.
    std::mutex lock;
    SDL_AudioStream* sdl = nullptr;
    size_t frame_bytes = 0; // of the stream's input
};

namespace {

std::mutex streams_lock; // the list, against the device's callback
std::vector<host_audio_stream*> streams;
// Holds one stream's samples during mix, under streams_lock.
std::vector<float> scratch;
SDL_AudioDeviceID device = 0;
int device_channels = 0;
std::string error_text = "no audio device";

void mix(void*, Uint8* out, int len) {
    float* o = reinterpret_cast<float*>(out);
    const size_t count = static_cast<size_t>(len) / sizeof(float);
    std::fill(o, o + count, 0.0f);
    std::lock_guard<std::mutex> list(streams_lock);
    if (scratch.size() < count) return; // the device grew its buffer: play silence
    for (host_audio_stream* s : streams) {
        int got;
        {
            std::lock_guard<std::mutex> guard(s->lock);
            // May give fewer bytes than asked, or -1 on an error; the missing part then adds
            // nothing, so a stream that runs dry is silent.
            got = SDL_AudioStreamGet(s->sdl, scratch.data(), len);
        }
        const size_t n = got > 0 ? static_cast<size_t>(got) / sizeof(float) : 0;
        for (size_t i = 0; i < n; ++i)
            o[i] += scratch[i];
    }
    // Clamped after the sum, not per stream: 0.8 and 0.7 add up to 1.5 and play as 1.0.
    for (size_t i = 0; i < count; ++i)
        o[i] = std::clamp(o[i], -1.0f, 1.0f);
}

} // namespace

const char* host_audio_start() {
    // SDL's signal handlers would turn SIGINT and SIGTERM into quit events
    // that no window answers.
    if (!gpu_enabled) SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return nullptr;
    SDL_AudioSpec info{};
    char* name = nullptr;
    int queried = 0;
    if (SDL_GetDefaultAudioInfo(&name, &info, 0) == 0) {
        queried = info.channels;
        SDL_free(name);
    }
    SDL_AudioSpec want{}, got{};
    want.freq = 48000;
    want.format = AUDIO_F32SYS;
    want.channels = static_cast<Uint8>(queried > 0 ? queried : 2);
    want.samples = 1024;
    want.callback = mix;
    // Only the channel count may differ from the request; SDL converts the rest itself, so mix can
    // rely on 48 kHz floats.
    device = SDL_OpenAudioDevice(nullptr, 0, &want, &got, SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    if (device == 0) {
        error_text = SDL_GetError();
    } else {
        device_channels = got.channels;
        scratch.assign(got.size / sizeof(float), 0.0f);
        // The device opens paused, so scratch has its size before the first callback.
        SDL_PauseAudioDevice(device, 0);
    }
    // A driver name comes back even when no device opened; host_audio_open then returns null.
    return SDL_GetCurrentAudioDriver();
}

int host_audio_device_channels() {
    return device_channels;
}

host_audio_stream* host_audio_open(bool float_samples, int channels) {
    if (device == 0) return nullptr;
    SDL_AudioStream* sdl = SDL_NewAudioStream(float_samples ? AUDIO_F32LSB : AUDIO_S16LSB,
                                              static_cast<Uint8>(channels), 48000, AUDIO_F32SYS,
                                              static_cast<Uint8>(device_channels), 48000);
    if (!sdl) {
        error_text = SDL_GetError();
        return nullptr;
    }
    auto* s = new host_audio_stream;
    s->sdl = sdl;
    s->frame_bytes = static_cast<size_t>(channels) * (float_samples ? 4 : 2);
    std::lock_guard<std::mutex> list(streams_lock);
    streams.push_back(s);
    return s;
}

const char* host_audio_error() {
    return error_text.c_str();
}

// mix holds streams_lock for its whole pass, so once the stream is erased under it no callback can
// still be using the stream, and it can be freed outside the lock. Null is ignored.
void host_audio_close(host_audio_stream* stream) {
    if (!stream) return;
    {
        std::lock_guard<std::mutex> list(streams_lock);
        streams.erase(std::remove(streams.begin(), streams.end(), stream), streams.end());
    }
    SDL_FreeAudioStream(stream->sdl);
    delete stream;
}

void host_audio_put(host_audio_stream* stream, const void* data, size_t bytes) {
    std::lock_guard<std::mutex> guard(stream->lock);
    SDL_AudioStreamPut(stream->sdl, data, static_cast<int>(bytes));
}

size_t host_audio_queued(host_audio_stream* stream) {
    int available;
    {
        std::lock_guard<std::mutex> guard(stream->lock);
        available = SDL_AudioStreamAvailable(stream->sdl);
    }
    // Available bytes are the device's: whole device frames, back in ours.
    const size_t device_frame = static_cast<size_t>(device_channels) * sizeof(float);
    // Both sides run at 48 kHz, so frames match one to one. With a stereo float device (8 bytes a
    // frame) and a stereo s16 stream (4 bytes), 800 bytes available are 100 frames, reported as
    // 400 bytes.
    return available > 0 ? static_cast<size_t>(available) / device_frame * stream->frame_bytes : 0;
}
