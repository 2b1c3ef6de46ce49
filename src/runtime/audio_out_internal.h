// What audio output needs of the host, as a table a test can replace, and
// the guest functions behind the module's exports.
#pragma once

#include <cstddef>
#include <cstdint>

struct host_audio_stream;

struct audio_host_ops {
    const char* (*start)(); // driver name, or null without SDL audio
    int (*device_channels)();
    host_audio_stream* (*open)(bool float_samples, int channels);
    const char* (*error)();
    void (*close)(host_audio_stream* stream);
    void (*put)(host_audio_stream* stream, const void* data, size_t bytes);
    size_t (*queued)(host_audio_stream* stream); // bytes in the stream's format
    uint64_t (*now_ns)();                        // monotonic
    void (*sleep_ns)(uint64_t ns);
};

// The host's own answers: SDL through host_audio, the monotonic clock and
// compat_sleep_ns.
extern const audio_host_ops audio_host_default;

// Closes every port, forgets the initialisation and the sink decision, and
// uses ops from now on. Tests only, with no port in use on another thread.
void audio_out_reset(const audio_host_ops* ops);

inline constexpr int32_t audio_not_open = static_cast<int32_t>(0x80260001);
inline constexpr int32_t audio_bad_handle = static_cast<int32_t>(0x80260003);
inline constexpr int32_t audio_null_pointer = static_cast<int32_t>(0x80260004);
inline constexpr int32_t audio_no_slot = static_cast<int32_t>(0x80260005);
inline constexpr int32_t audio_bad_frames = static_cast<int32_t>(0x80260006);
inline constexpr int32_t audio_bad_format = static_cast<int32_t>(0x80260007);
inline constexpr int32_t audio_bad_rate = static_cast<int32_t>(0x80260008);
inline constexpr int32_t audio_bad_volume = static_cast<int32_t>(0x80260009);
inline constexpr int32_t audio_bad_type = static_cast<int32_t>(0x8026000A);
inline constexpr int32_t audio_already_initialized = static_cast<int32_t>(0x8026000E);
inline constexpr int32_t audio_not_initialized = static_cast<int32_t>(0x8026000F);

// One entry of sceAudioOutOutputs.
struct audio_output_entry {
    uint32_t handle;
    uint32_t padding;
    uint64_t data;
};
static_assert(sizeof(audio_output_entry) == 16);

int32_t audio_init();
int32_t audio_open(int32_t user, int32_t type, int32_t index, uint32_t frames, uint32_t rate,
                   uint32_t format);
int32_t audio_close(int32_t handle);
int32_t audio_output(int32_t handle, const void* data);
int32_t audio_outputs(const audio_output_entry* entries, uint32_t count);
int32_t audio_volume(int32_t handle, uint32_t flags, const int32_t* volumes);
int32_t audio_state(int32_t handle, void* state);
int32_t audio_last_time(int32_t handle, uint64_t* time);
