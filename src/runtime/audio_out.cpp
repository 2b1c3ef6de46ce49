/*
 * Plays the guest's audio ports on the host. audio_open, which needs audio_init first, takes a
 * free slot from the range of the port's type and opens a host stream for it. Each output call
 * then converts the guest's buffer into the port's work buffer with volume, channel order and
 * downmix applied, waits for the port's due time and queues the result; a port without a stream
 * just keeps time. table_lock guards slot allocation and the choice of sink, and each port has its
 * own lock; where both are held, table_lock is taken first.
 */
#include "runtime/audio_out.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <xmmintrin.h>

#include "platform/precise_time.h"
#include "runtime/audio_out_internal.h"
#include "runtime/compat.h"
#include "runtime/exports.h"
#include "runtime/guest_copy.h"
#include "runtime/host_audio.h"
#include "runtime/runtime_options.h"

namespace {

constexpr int slot_count = 25;
constexpr size_t work_bytes = 65536; // 2048 frames of 8 float channels
// The volume that leaves samples unchanged; 16384 halves them.
constexpr uint32_t unity = 32768;
constexpr int32_t no_queue_yet = 0x40000000;
constexpr float downmix_side = 0.70710677f;
// Source channel i of an 8-channel port in guest order plays on remap[i].
constexpr int remap[8] = {0, 1, 2, 3, 6, 7, 4, 5};

struct type_range {
    int32_t type;
    int first, count;
};
// Type, first slot, slot count: type 3 owns slots 13 to 16. The ranges do not overlap and end at
// slot 24, so slot_count must grow with them.
constexpr type_range types[] = {{0, 0, 8},  {1, 8, 1},    {2, 9, 4},   {3, 13, 4},
                                {4, 17, 4}, {126, 21, 2}, {127, 23, 2}};

struct format_info {
    int channels;
    bool is_float;
    bool standard_order;
};
// Indexed by the low byte of the guest's format, which audio_open limits to 7.
constexpr format_info formats[8] = {{1, false, false}, {2, false, false}, {8, false, false},
                                    {1, true, false},  {2, true, false},  {8, true, false},
                                    {8, false, true},  {8, true, true}};

// audio_open zeroes everything before work, so a new field belongs above work, or it would keep
// its value from the slot's previous use.
struct port {
    int32_t in_use;
    int32_t type;
    int32_t channels;
    int32_t is_float;
    int32_t frames;
    int32_t bytes_per_sample;
    int32_t standard_order;
    // Set when eight source channels are mixed into two; the stream and the output size then count
    // two channels, the guest's buffer still eight.
    int32_t downmix;
    int32_t volume[8];
    // Null when the port runs on the timer alone.
    host_audio_stream* stream;
    // When the next paced buffer may go out, in ops->now_ns time; 0 before the first one.
    uint64_t next_due;
    // Nanoseconds added to next_due at each fed buffer, negative to run faster; feed picks it anew
    // every 32 buffers.
    int64_t adjust;
    int32_t group_min;
    int32_t group_count;
    uint64_t last_output_us;
    // -1 when there is no dump; 0 would be a valid descriptor, so audio_open sets this after its
    // zeroing.
    int dump_fd;
    bool warned_unreadable;
    int32_t stats;
    uint64_t window_start;
    uint64_t last_buffer;
    uint64_t max_gap;
    uint32_t starved;
    uint32_t window_buffers;
    int32_t window_min_queued;
    // Each port converts into its own buffer: ports run on their own threads.
    alignas(64) uint8_t work[work_bytes];
};

std::mutex table_lock;
std::mutex port_locks[slot_count];
port ports[slot_count];
const audio_host_ops* ops = &audio_host_default;
bool initialized = false;
// -1 until the first open decides, then 1 for a host backend or 0 for the silent timer.
int sdl_ready = -1;
int device_channels = 0;
size_t ports_opened = 0, buffers_out = 0;
const uint8_t silence[work_bytes] = {};

uint64_t host_now_ns() {
    return platform::monotonic_ns();
}

// Type 3 in slot 13 gives 0x2003000D.
int32_t handle_of(int32_t type, int slot) {
    return static_cast<int32_t>(0x20000000u | static_cast<uint32_t>(type) << 16 |
                                static_cast<uint32_t>(slot));
}

// Checks the 0x20 tag, ignoring the top two bits, and the slot range; the type bits play no part.
// Passing does not mean the port is open.
bool handle_valid(int32_t handle) {
    const uint32_t h = static_cast<uint32_t>(handle);
    return ((h >> 24) & 0x3F) == 0x20 && (h & 0xFF) < slot_count;
}

// The slot of an open port, or the error code (negative).
int open_slot(int32_t handle) {
    if (!handle_valid(handle)) return audio_bad_handle;
    const int slot = static_cast<int>(static_cast<uint32_t>(handle) & 0xFF);
    // The lock ends with this function, so the port can close before the caller takes its port
    // lock; output_port and audio_volume therefore test in_use again.
    std::lock_guard<std::mutex> table(table_lock);
    return ports[slot].in_use ? slot : audio_not_open;
}

// Channels a port reports for its type; 8-channel main ports follow the
// host's surround choice.
int reported_channels(const port& p) {
    if (p.channels < 3) return p.channels;
    switch (runtime_options().audio_surround) {
    case RuntimeOptions::Surround::eight:
        return 8;
    case RuntimeOptions::Surround::automatic:
        return device_channels >= 3 ? 8 : 2;
    case RuntimeOptions::Surround::stereo:
        break;
    }
    return 2;
}

// Runs under table_lock at the first open after start or reset. With the silent option the host
// backend is never started.
void decide_sink() {
    const char* driver = nullptr;
    if (!runtime_options().audio_silent) driver = ops->start();
    sdl_ready = driver ? 1 : 0;
    device_channels = driver ? ops->device_channels() : 0;
    printf("Runtime: audio backend %s\n", driver ? driver : "timer (silent)");
}

struct convert_job {
    port* p;
    const uint8_t* source;
};

// Gives the output position of source channel j: in guest order channels 4 and 5 trade places with
// 6 and 7.
inline int destination(const port& p, int j) {
    return (p.channels == 8 && !p.standard_order) ? remap[j] : j;
}

// Both comparisons are false for a NaN, which is returned as it is.
inline float clamp_unit(float v) {
    return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
}

// Expects channels already in output order. Channel 2 goes to both sides, 4 and 6 to the left, 5
// and 7 to the right, and channel 3 is left out. With c[0] = 0.5, c[2] = 0.2 and the rest 0, left
// is about 0.641.
void downmix_frame(const float* c, float* left, float* right) {
    *left = clamp_unit(c[0] + downmix_side * (c[2] + c[4] + c[6]));
    *right = clamp_unit(c[1] + downmix_side * (c[2] + c[5] + c[7]));
}

// Four frames at a time: the block of 4 by 8 samples turned into one vector
// a channel, then downmix_frame's operations in its order, lane by lane, so
// every output is the same float. GuestOrder says whether the channels
// come in the guest's order (remap) or the standard one.
template <bool GuestOrder>
int downmix_float4(const float* in, int frames, const float gain[8], float* out) {
    // The source channel that plays on each output channel.
    constexpr int src[8] = {
        0, 1, 2, 3, GuestOrder ? 6 : 4, GuestOrder ? 7 : 5, GuestOrder ? 4 : 6, GuestOrder ? 5 : 7};
    // remap is its own inverse, so the same numbers serve as source-to-output and
    // output-to-source; this stops the build if src and remap drift apart.
    static_assert(!GuestOrder || (remap[4] == 6 && remap[6] == 4 && remap[5] == 7 &&
                                  remap[7] == 5 && remap[0] == 0 && remap[3] == 3));
    // Written out, not looped: every index is a constant, so all of it stays
    // in registers.
    const __m128 g0 = _mm_set1_ps(gain[src[0]]), g1 = _mm_set1_ps(gain[src[1]]),
                 g2 = _mm_set1_ps(gain[src[2]]), g4 = _mm_set1_ps(gain[src[4]]),
                 g5 = _mm_set1_ps(gain[src[5]]), g6 = _mm_set1_ps(gain[src[6]]),
                 g7 = _mm_set1_ps(gain[src[7]]);
    const __m128 side = _mm_set1_ps(downmix_side);
    const __m128 one = _mm_set1_ps(1.0f), minus_one = _mm_set1_ps(-1.0f);
    // MINPS and MAXPS return their second operand when the first comparison
    // fails, so a NaN passes through as clamp_unit lets it.
    const auto clamp = [&](__m128 v) { return _mm_max_ps(minus_one, _mm_min_ps(one, v)); };
    int f = 0;
    for (; f + 4 <= frames; f += 4) {
        const float* b = in + f * 8;
        // The first four vectors hold channels 0 to 3 of the four frames, the last four channels 4
        // to 7. After the transposes ch[n] holds source channel n of all four frames.
        __m128 ch[8] = {_mm_loadu_ps(b),      _mm_loadu_ps(b + 8), _mm_loadu_ps(b + 16),
                        _mm_loadu_ps(b + 24), _mm_loadu_ps(b + 4), _mm_loadu_ps(b + 12),
                        _mm_loadu_ps(b + 20), _mm_loadu_ps(b + 28)};
        _MM_TRANSPOSE4_PS(ch[0], ch[1], ch[2], ch[3]);
        _MM_TRANSPOSE4_PS(ch[4], ch[5], ch[6], ch[7]);
        const __m128 c0 = _mm_mul_ps(ch[src[0]], g0), c1 = _mm_mul_ps(ch[src[1]], g1),
                     c2 = _mm_mul_ps(ch[src[2]], g2), c4 = _mm_mul_ps(ch[src[4]], g4),
                     c5 = _mm_mul_ps(ch[src[5]], g5), c6 = _mm_mul_ps(ch[src[6]], g6),
                     c7 = _mm_mul_ps(ch[src[7]], g7);
        const __m128 left =
            clamp(_mm_add_ps(c0, _mm_mul_ps(side, _mm_add_ps(_mm_add_ps(c2, c4), c6))));
        const __m128 right =
            clamp(_mm_add_ps(c1, _mm_mul_ps(side, _mm_add_ps(_mm_add_ps(c2, c5), c7))));
        // Interleaves the two sides: the low half stores L0 R0 L1 R1, the high half L2 R2 L3 R3.
        _mm_storeu_ps(out + f * 2, _mm_unpacklo_ps(left, right));
        _mm_storeu_ps(out + f * 2 + 4, _mm_unpackhi_ps(left, right));
    }
    // The number of frames done, a multiple of four; convert_float mixes what is left one by one.
    return f;
}

void convert_float(port& p, const float* in) {
    float gain[8];
    int dest[8];
    for (int j = 0; j < p.channels; ++j) {
        // Volumes belong to source channels, so the gain is looked up by j before the channel
        // moves to dest[j].
        gain[j] = static_cast<float>(p.volume[j]) / static_cast<float>(unity);
        dest[j] = destination(p, j);
    }
    float* out = reinterpret_cast<float*>(p.work);
    const int ch = p.channels;
    if (p.downmix) {
        const int done = p.standard_order ? downmix_float4<false>(in, p.frames, gain, out)
                                          : downmix_float4<true>(in, p.frames, gain, out);
        for (int f = done; f < p.frames; ++f) {
            float c[8];
            for (int j = 0; j < 8; ++j)
                c[dest[j]] = in[f * 8 + j] * gain[j];
            downmix_frame(c, &out[f * 2], &out[f * 2 + 1]);
        }
        return;
    }
    // No clamping is needed for the gain's sake: audio_volume keeps it within 0 and 1, so no
    // sample grows.
    for (int f = 0; f < p.frames; ++f)
        for (int j = 0; j < ch; ++j)
            out[f * ch + dest[j]] = in[f * ch + j] * gain[j];
}

// s16 samples times the volume, truncated toward zero: exact in integers.
inline int16_t scale_s16(int16_t sample, int32_t volume) {
    // With volumes from 0 to 32768 the product stays within 2^30 in magnitude and fits in 32 bits.
    // Example: -3 at volume 16384 gives -49152 / 32768 = -1, where a right shift would give -2.
    return static_cast<int16_t>(static_cast<int32_t>(sample) * volume /
                                static_cast<int32_t>(unity));
}

void convert_s16(port& p, const int16_t* in) {
    int dest[8];
    for (int j = 0; j < p.channels; ++j)
        dest[j] = destination(p, j);
    int16_t* out = reinterpret_cast<int16_t*>(p.work);
    const int ch = p.channels;
    if (p.downmix) {
        for (int f = 0; f < p.frames; ++f) {
            float c[8];
            for (int j = 0; j < 8; ++j)
                c[dest[j]] = static_cast<float>(scale_s16(in[f * 8 + j], p.volume[j])) / 32768.0f;
            float left, right;
            downmix_frame(c, &left, &right);
            // Scaling by 32767 keeps a clamped 1.0 inside the s16 range. A lone 16384 on channel 0
            // at full volume becomes 0.5, then 16383.5, cut to 16383.
            out[f * 2] = static_cast<int16_t>(left * 32767.0f);
            out[f * 2 + 1] = static_cast<int16_t>(right * 32767.0f);
        }
        return;
    }
    for (int f = 0; f < p.frames; ++f)
        for (int j = 0; j < ch; ++j)
            out[f * ch + dest[j]] = scale_s16(in[f * ch + j], p.volume[j]);
}

void convert(void* ctx) {
    auto* job = static_cast<convert_job*>(ctx);
    if (job->p->is_float)
        convert_float(*job->p, reinterpret_cast<const float*>(job->source));
    else
        convert_s16(*job->p, reinterpret_cast<const int16_t*>(job->source));
}

// Called before pacing and feeding, so the gaps are those between the guest's calls, and the queue
// is what was left before this buffer.
void account_statistics(port& p, int slot) {
    const uint64_t now = ops->now_ns();
    // The first buffer opens the window and has no earlier one to measure a gap from.
    if (p.window_start == 0) {
        p.window_start = now;
        p.window_min_queued = no_queue_yet;
    } else if (now - p.last_buffer > p.max_gap) {
        p.max_gap = now - p.last_buffer;
    }
    p.last_buffer = now;
    ++p.window_buffers;
    if (p.stream) {
        const size_t q = ops->queued(p.stream);
        const int32_t queued = q > INT32_MAX ? INT32_MAX : static_cast<int32_t>(q);
        if (queued < p.window_min_queued) p.window_min_queued = queued;
        if (queued == 0) ++p.starved;
    }
    // The expected count is five seconds of 48 kHz frames over the buffer length: 240000 / 256 =
    // 937.
    if (now - p.window_start >= 5000000000ull) {
        printf("Audio stats port %d: %u buffers/5s (expected %u), max gap %.2f ms, min queued %d "
               "bytes, starved %u\n",
               slot, p.window_buffers, 240000u / static_cast<uint32_t>(p.frames),
               static_cast<double>(p.max_gap) / 1e6, p.window_min_queued, p.starved);
        p.window_start = now;
        p.max_gap = 0;
        p.starved = 0;
        p.window_buffers = 0;
        p.window_min_queued = no_queue_yet;
    }
}

void pace(port& p, uint64_t duration) {
    uint64_t now = ops->now_ns();
    // The first buffer, or one more than eight durations late, starts a new schedule from now;
    // otherwise a long stall would be followed by a burst of buffers without waits. For 256 frames
    // the limit is about 42.7 ms.
    if (p.next_due == 0 || now > p.next_due + 8 * duration) {
        p.next_due = now + duration;
        return;
    }
    // Loops because a sleep may end early.
    while (now < p.next_due) {
        ops->sleep_ns(p.next_due - now);
        now = ops->now_ns();
    }
    // Counts from the due time, not from now, so small delays do not add up.
    p.next_due += duration;
}

void feed(port& p, size_t bytes, uint64_t duration) {
    size_t q = ops->queued(p.stream);
    // Less than one buffer is queued, so a buffer of silence goes in front as a cushion. The queue
    // then counts as two buffers, the lowest level that leaves the pace alone below.
    if (q < bytes) {
        ops->put(p.stream, silence, bytes);
        q = 2 * bytes;
    }
    const int32_t queued = q > INT32_MAX ? INT32_MAX : static_cast<int32_t>(q);
    // The group's smallest queue starts with its first buffer.
    if (p.group_count == 0 || queued < p.group_min) p.group_min = queued;
    // Every 32 buffers the group's smallest queue sets the pace: above four buffers the due times
    // move later by 1/32 of a duration per buffer, below two they move earlier, in between they
    // stay. For 512 frames the step is 10666666 / 32 = 333333 ns.
    if (++p.group_count == 32) {
        const int64_t step = static_cast<int64_t>(duration / 32);
        if (static_cast<size_t>(p.group_min) > 4 * bytes)
            p.adjust = step;
        else if (static_cast<size_t>(p.group_min) < 2 * bytes)
            p.adjust = -step;
        else
            p.adjust = 0;
        p.group_count = 0;
    }
    // A negative adjust wraps in the cast, and the unsigned addition then subtracts it.
    p.next_due += static_cast<uint64_t>(p.adjust);
    ops->put(p.stream, p.work, bytes);
    ++buffers_out;
}

int32_t output_port(int32_t handle, uint64_t data, bool pacing) {
    const int slot = open_slot(handle);
    if (slot < 0) return slot;
    port& p = ports[slot];
    // Held through conversion, the pacing sleep and the queueing, so audio_close cannot free the
    // stream in the middle.
    std::lock_guard<std::mutex> guard(port_locks[slot]);
    if (!p.in_use) return audio_not_open;
    const uint64_t duration = static_cast<uint64_t>(p.frames) * 1000000000ull / 48000;
    // A null buffer plays nothing: it records the time and returns 0 without waiting.
    if (data == 0) {
        p.last_output_us = ops->now_ns() / 1000;
        return 0;
    }
    const size_t in_bytes = static_cast<size_t>(p.frames) * p.channels * p.bytes_per_sample;
    convert_job job{&p, reinterpret_cast<const uint8_t*>(data)};
    if (guest_access(data, in_bytes, false, convert, &job)) {
        // The dump gets the guest's own samples, before volume, reordering and downmix. After a
        // failed write the port goes on without it.
        if (p.dump_fd >= 0 && write(p.dump_fd, job.source, in_bytes) < 0) {
            close(p.dump_fd);
            p.dump_fd = -1;
        }
    } else {
        if (!p.warned_unreadable)
            fprintf(stderr,
                    "Runtime: audio port %d: buffer %#llx is not readable; played as silence\n",
                    slot, static_cast<unsigned long long>(data));
        p.warned_unreadable = true;
        // Clears what an earlier buffer left in work. The silence is still paced and queued, so
        // the port keeps its timing; the warning comes once per open.
        memset(p.work, 0, work_bytes);
    }
    // Eight float channels of 256 frames come in as 8192 bytes and leave a downmix as 2048.
    const size_t bytes =
        static_cast<size_t>(p.frames) * (p.downmix ? 2 : p.channels) * p.bytes_per_sample;
    if (p.stats) account_statistics(p, slot);
    if (pacing) pace(p, duration);
    if (p.stream) feed(p, bytes, duration);
    p.last_output_us = ops->now_ns() / 1000;
    // Samples over all the guest's channels, whatever the downmix: 256 frames of 8 channels return
    // 2048.
    return p.frames * p.channels;
}

// Frees a slot; its port lock is held.
void release(port& p) {
    if (p.stream) ops->close(p.stream);
    if (p.dump_fd >= 0) close(p.dump_fd);
    p.stream = nullptr;
    p.dump_fd = -1;
    p.in_use = 0;
}

} // namespace

const audio_host_ops audio_host_default = {
    host_audio_start,  host_audio_device_channels,
    host_audio_open,   host_audio_error,
    host_audio_close,  host_audio_put,
    host_audio_queued, host_now_ns,
    compat_sleep_ns,
};

void audio_out_reset(const audio_host_ops* with) {
    std::lock_guard<std::mutex> table(table_lock);
    // Open ports are released before ops changes, so each stream is closed through the table that
    // opened it.
    for (int i = 0; i < slot_count; ++i) {
        std::lock_guard<std::mutex> guard(port_locks[i]);
        if (ports[i].in_use) release(ports[i]);
    }
    ops = with;
    initialized = false;
    sdl_ready = -1;
    device_channels = 0;
    ports_opened = buffers_out = 0;
}

int32_t audio_init() {
    std::lock_guard<std::mutex> table(table_lock);
    if (initialized) return audio_already_initialized;
    initialized = true;
    return 0;
}

int32_t audio_open(int32_t, int32_t type, int32_t, uint32_t frames, uint32_t rate,
                   uint32_t format) {
    std::unique_lock<std::mutex> table(table_lock);
    if (!initialized) return audio_not_initialized;
    // The upper limit also keeps the largest buffer within work_bytes.
    if (frames < 256 || frames > 2048 || frames % 256 != 0) return audio_bad_frames;
    if (rate != 48000) return audio_bad_rate;
    if ((format & 0xFF) > 7) return audio_bad_format;
    const type_range* range = nullptr;
    for (const type_range& t : types)
        if (t.type == type) range = &t;
    if (!range) return audio_bad_type;
    int slot = -1;
    // Takes the lowest free slot of the type's range; a ninth port of type 0 finds none, even if
    // other ranges have room.
    for (int i = range->first; i < range->first + range->count && slot < 0; ++i)
        if (!ports[i].in_use) slot = i;
    if (slot < 0) return audio_no_slot;

    // Needed besides table_lock, because output and volume calls work on a port with its port lock
    // alone.
    std::lock_guard<std::mutex> guard(port_locks[slot]);
    port& p = ports[slot];
    // Stops at work, which is rewritten before each buffer is played.
    memset(static_cast<void*>(&p), 0, offsetof(port, work));
    const format_info& f = formats[format & 0xFF];
    p.in_use = 1;
    p.type = type;
    p.channels = f.channels;
    p.is_float = f.is_float;
    p.frames = static_cast<int32_t>(frames);
    p.bytes_per_sample = f.is_float ? 4 : 2;
    p.standard_order = f.standard_order;
    p.dump_fd = -1;
    for (int32_t& v : p.volume)
        v = unity;
    if (sdl_ready < 0) decide_sink();
    if (sdl_ready == 1) {
        // Mixing down is for eight-channel ports on a two-channel device; other ports open a
        // stream with their own channel count.
        p.downmix = device_channels != 0 && p.channels == 8 && device_channels == 2;
        p.stream = ops->open(f.is_float, p.downmix ? 2 : p.channels);
        // Not an error for the guest: the open succeeds and output calls are paced without a
        // stream.
        if (!p.stream)
            fprintf(stderr, "Runtime: SDL audio stream failed (%s); port %d uses the timer sink\n",
                    ops->error(), slot);
    }
    p.stats = runtime_options().audio_stats;
    if (const std::optional<std::string>& dump = runtime_options().audio_dump) {
        char name[4096];
        // With prefix "out", an 8-channel float port in slot 0 dumps to "out.port0.8ch.f32".
        snprintf(name, sizeof name, "%s.port%d.%dch.%s", dump->c_str(), slot, p.channels,
                 f.is_float ? "f32" : "s16");
        p.dump_fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    ++ports_opened;
    const bool downmixed = p.downmix;
    table.unlock();
    printf(
        "Runtime: audio port %d opened (type %d, %d ch, %s, %u frames%s; Windows output %d ch)\n",
        slot, type, f.channels, f.is_float ? "float" : "s16", frames,
        downmixed ? ", downmixed to stereo" : "", device_channels);
    return handle_of(type, slot);
}

int32_t audio_close(int32_t handle) {
    if (!handle_valid(handle)) return audio_bad_handle;
    const int slot = static_cast<int>(static_cast<uint32_t>(handle) & 0xFF);
    // Both locks span the check and the release, so the slot can be neither closed twice nor
    // reopened in between.
    std::lock_guard<std::mutex> table(table_lock);
    std::lock_guard<std::mutex> guard(port_locks[slot]);
    if (!ports[slot].in_use) return audio_not_open;
    release(ports[slot]);
    return 0;
}

int32_t audio_output(int32_t handle, const void* data) {
    return output_port(handle, reinterpret_cast<uint64_t>(data), true);
}

int32_t audio_outputs(const audio_output_entry* entries, uint32_t count) {
    if (!entries) return audio_null_pointer;
    if (count < 1 || count > slot_count) return audio_no_slot;
    int32_t result = 0;
    for (uint32_t i = 0; i < count; ++i) {
        audio_output_entry e;
        if (!guest_load(reinterpret_cast<uint64_t>(entries + i), &e)) return audio_null_pointer;
        // Only the first entry waits, so the group takes one buffer's time and not one per port. A
        // failure ends the loop with the earlier entries already output; otherwise the last
        // entry's result is returned.
        result = output_port(static_cast<int32_t>(e.handle), e.data, i == 0);
        if (result < 0) return result;
    }
    return result;
}

int32_t audio_volume(int32_t handle, uint32_t flags, const int32_t* volumes) {
    const int slot = open_slot(handle);
    if (slot < 0) return slot;
    if (!volumes) return audio_null_pointer;
    port& p = ports[slot];
    std::lock_guard<std::mutex> guard(port_locks[slot]);
    if (!p.in_use) return audio_not_open;
    for (int i = 0; i < 8; ++i) {
        // Bit i selects volumes[i], and the array is not packed: flags 0x5 read entries 0 and 2.
        if (!(flags & (1u << i))) continue;
        int32_t v;
        if (!guest_load(reinterpret_cast<uint64_t>(volumes + i), &v)) return audio_null_pointer;
        // This limit is what keeps scale_s16 from overflowing. Channels set before a refused one
        // keep their new volume.
        if (v > static_cast<int32_t>(unity)) return audio_bad_volume;
        p.volume[i] = v < 0 ? 0 : v;
    }
    if (p.stats) {
        printf("Audio volume port %d flags %#x:", slot, flags);
        for (int32_t v : p.volume)
            printf(" %d", v);
        printf("\n");
    }
    return 0;
}

int32_t audio_state(int32_t handle, void* state) {
    const int slot = open_slot(handle);
    if (slot < 0) return slot;
    if (!state) return audio_null_pointer;
    // The fields filled below are a 16-bit output at 0, the channel count at 2 and a 16-bit value
    // at 4; the other bytes stay zero.
    uint8_t record[32] = {};
    const port& p = ports[slot];
    uint16_t output = 1, extra = 0;
    uint8_t channels;
    if (p.type == 2 || p.type == 3) {
        output = 0x40;
        channels = 1;
    } else if (p.type == 4) {
        output = 4;
        channels = 1;
        extra = 127;
    } else {
        channels = static_cast<uint8_t>(reported_channels(p));
    }
    memcpy(record, &output, 2);
    record[2] = channels;
    memcpy(record + 4, &extra, 2);
    return guest_write(reinterpret_cast<uint64_t>(state), record, sizeof record)
               ? 0
               : audio_null_pointer;
}

int32_t audio_last_time(int32_t handle, uint64_t* time) {
    const int slot = open_slot(handle);
    if (slot < 0) return slot;
    if (!time) return audio_null_pointer;
    uint64_t value;
    {
        // The port lock covers just the read and is dropped before the guest's memory is written.
        // The time is in microseconds, 0 until the port's first output call.
        std::lock_guard<std::mutex> guard(port_locks[slot]);
        value = ports[slot].last_output_us;
    }
    return guest_store(reinterpret_cast<uint64_t>(time), value) ? 0 : audio_null_pointer;
}

namespace {

runtime_export exports[] = {
    {"libSceAudioOut", "sceAudioOutInit", export_fn(audio_init)},
    {"libSceAudioOut", "sceAudioOutOpen", export_fn(audio_open)},
    {"libSceAudioOut", "sceAudioOutClose", export_fn(audio_close)},
    {"libSceAudioOut", "sceAudioOutOutput", export_fn(audio_output)},
    {"libSceAudioOut", "sceAudioOutOutputs", export_fn(audio_outputs)},
    {"libSceAudioOut", "sceAudioOutSetVolume", export_fn(audio_volume)},
    {"libSceAudioOut", "sceAudioOutGetPortState", export_fn(audio_state)},
    {"libSceAudioOut", "sceAudioOutGetLastOutputTime", export_fn(audio_last_time)},
};
runtime_export_table table{exports, sizeof exports / sizeof exports[0]};

} // namespace

void* runtime_audio_resolve(const char* import_name) {
    return runtime_lookup(table, import_name);
}

// Totals since start or the last audio_out_reset. Buffers count when feed queues them, so ports
// without a stream and null buffers add nothing.
void runtime_audio_report() {
    printf("Runtime: audio ports opened=%zu, buffers output=%zu\n", ports_opened, buffers_out);
}
