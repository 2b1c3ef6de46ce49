/*
 * Runs one job from start to end: an optional reset, the control records, the input, decoding
 * frame by frame, then the sideband report. run_job builds a job_state that the steps share, and
 * frame_loop checks input and output needs before mp3_frame or at9_frame decodes. take_samples
 * before the output and account_samples after it apply the gapless range for both codecs. A
 * nonzero result stops decoding, but the sideband is still written. The instance carries its
 * gapless counters and decoder state over to the next job.
 */
#include "runtime/ajm_job.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <emmintrin.h>
#include <new>

#include "runtime/guest_copy.h"
#include "runtime/runtime_options.h"

// Gives at most n bytes at the current position without moving it. Joined input is returned in
// place; otherwise the bytes are copied into window, which must have room for them. Null means the
// guest read failed, and run_job turns the failed mark into a result.
const uint8_t* job_input::view(uint64_t n, uint8_t* window) {
    if (n > left()) n = left();
    if (joined) return joined + at;
    if (!guest_read(window, guest + at, n)) {
        failed = true;
        return nullptr;
    }
    return window;
}

// Treats the output buffers as one run and goes on at written. With buffers of 100 and 200 bytes
// and 150 written, writing starts at byte 50 of the second. False can follow a partial write, with
// written counting the parts that went through.
bool job_output::write(const void* data, uint64_t n) {
    auto* bytes = static_cast<const uint8_t*>(data);
    uint64_t skip = written;
    for (int i = 0; i < job->output_count && n > 0; ++i) {
        const ajm_buffer& b = job->outputs[i];
        if (skip >= b.size) {
            skip -= b.size;
            continue;
        }
        const uint64_t part = b.size - skip < n ? b.size - skip : n;
        if (!guest_write(b.address + skip, bytes, part)) {
            failed = true;
            return false;
        }
        bytes += part;
        n -= part;
        written += part;
        skip = 0;
    }
    return n == 0;
}

// The guest address for the next n bytes if they fit in the buffer that holds the current
// position, else 0. Later buffers are not tried, as using one would leave a gap.
uint64_t job_output::contiguous(uint64_t n) const {
    uint64_t skip = written;
    for (int i = 0; i < job->output_count; ++i) {
        const ajm_buffer& b = job->outputs[i];
        if (skip >= b.size) {
            skip -= b.size;
            continue;
        }
        return b.size - skip >= n ? b.address + skip : 0;
    }
    return 0;
}

// Takes the leading skip off first, then cuts the count to the gapless range and to the output
// room. With 1152 decoded and 1105 left to skip, 47 go out. Counts are per channel, and channels
// must not be zero. Only skip_remaining changes here; account_samples does the rest after the
// output is written.
uint32_t take_samples(job_state& s, uint32_t decoded, uint32_t channels, uint32_t* skipped) {
    ajm_instance& in = s.instance;
    const uint32_t skip = in.skip_remaining < decoded ? in.skip_remaining : decoded;
    uint32_t count = decoded - skip;
    if (s.gapless_on() && count > in.remaining) count = in.remaining;
    const uint64_t room = s.output.room() / (static_cast<uint64_t>(channels) * s.sample_size());
    if (count > room) count = static_cast<uint32_t>(room);
    in.skip_remaining = static_cast<uint16_t>(in.skip_remaining - skip);
    *skipped = skip;
    return count;
}

// Whatever did not go out counts as dropped, the leading skip included: 1152 decoded and 47
// written add 1105. Taking count from remaining cannot wrap because take_samples held it to that
// limit.
void account_samples(job_state& s, uint32_t decoded, uint32_t count) {
    ajm_instance& in = s.instance;
    in.dropped = static_cast<uint16_t>(in.dropped + (decoded - count));
    if (s.gapless_on()) in.remaining -= count;
    in.written += count;
}

namespace {

bool end_rules_on() {
    return runtime_options().ajm_end_rules;
}

uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void reset(ajm_instance& in) {
    in.written = 0;
    in.remaining = in.total;
    in.skip_remaining = in.skip;
    in.dropped = 0;
    runtime_mp3_reset(in.mp3);
    if (in.codec == ajm_at9 && in.ready) at9_reset(in);
}

// A new gapless record; false (and nothing changed) when it would undo
// samples already consumed.
bool apply_gapless(ajm_instance& in, uint32_t total, uint16_t skip) {
    // A zero field means no change when the other is nonzero; two zeros clear both. Both tests
    // come before the first change, so a refused record is never half applied.
    const bool take_total = total != 0 || skip == 0;
    const bool take_skip = !(total != 0 && skip == 0);
    if (take_total && total < in.total - in.remaining) return false;
    if (take_skip && skip < in.skip - in.skip_remaining) return false;
    if (take_total) {
        // Unsigned wrap makes a smaller total work: with total 1000 and 400 remaining, a new total
        // of 800 leaves 200, while 500 is refused above because 600 are already consumed.
        in.remaining += total - in.total;
        in.total = total;
    }
    if (take_skip) {
        in.skip_remaining = static_cast<uint16_t>(in.skip_remaining + (skip - in.skip));
        in.skip = skip;
    }
    return true;
}

// The control input's records, each read when its flag is set and it fits;
// one the guest cannot read fails the job.
void read_control(job_state& s) {
    const ajm_buffer& c = s.job.control;
    uint64_t at = 0;
    auto fits = [&](uint64_t n) { return c.size >= at + n; };
    auto read = [&](void* to, uint64_t n) {
        if (guest_read(to, c.address + at, n)) return true;
        s.result |= ajm_decode_failed;
        return false;
    };
    // The flags fix where a record lies, even when an earlier one is not read. With format,
    // gapless and initialize set, the gapless record is at 24 and the configuration at 32.
    if (s.job.flags & job_format) at += 24;
    if (s.job.flags & job_gapless) {
        uint32_t record[2];
        if (fits(8) && read(record, 8) &&
            !apply_gapless(s.instance, record[0], static_cast<uint16_t>(record[1])))
            s.result |= ajm_gapless_refused;
        at += 8;
    }
    if (s.result & ajm_decode_failed) return;
    if (s.job.flags & job_control_record) at += 8;
    if (s.job.flags & job_initialize) {
        uint32_t config;
        if (fits(8) && read(&config, 4) && s.instance.codec == ajm_at9) {
            s.instance.at9_config = config;
            at9_reset(s.instance);
        }
    }
}

bool read_input(job_state& s) {
    const ajm_job& job = s.job;
    // A single input stays in guest memory and is read piece by piece through view; several are
    // joined so that a frame may cross from one to the next.
    if (job.input_count == 1) {
        s.input.guest = job.inputs[0].address;
        s.input.size = job.inputs[0].size;
        return true;
    }
    uint64_t total = 0;
    for (int i = 0; i < job.input_count; ++i)
        total += job.inputs[i].size;
    if (total == 0) return true;
    s.input.joined = new (std::nothrow) uint8_t[total];
    if (!s.input.joined) return false;
    s.input.size = total;
    uint64_t at = 0;
    for (int i = 0; i < job.input_count; ++i) {
        if (!guest_read(s.input.joined + at, job.inputs[i].address, job.inputs[i].size))
            return false;
        at += job.inputs[i].size;
    }
    return true;
}

// Two of the largest frames: a VBRI record's next frame included.
constexpr uint64_t mp3_window = 2 * 1441 + 4;

void mp3_header(job_state& s) {
    ajm_instance& in = s.instance;
    if (s.input.left() < 4) {
        s.result |= ajm_partial_input;
        return;
    }
    const uint64_t n = s.input.left() < mp3_window ? s.input.left() : mp3_window;
    const uint8_t* data = s.input.view(n, in.work->window);
    mp3_frame_info info;
    if (!data || runtime_mp3_parse(data, n, !(in.codec_flags & 1), true, &info) != 0) {
        s.result |= ajm_decode_failed;
        return;
    }
    // The frame's bytes stay in the window for its decoding.
    s.frame = data;
    // MP3 fills the ATRAC9 info slots as a superframe of one frame, so that frame_loop and
    // write_sideband can use them for both codecs.
    in.info[at9_channels] = static_cast<int32_t>(info.channels);
    in.info[at9_sample_rate] = static_cast<int32_t>(info.sample_rate);
    in.info[at9_frame_samples] = static_cast<int32_t>(info.samples_per_frame);
    in.info[at9_superframe_bytes] = static_cast<int32_t>(info.frame_size);
    in.info[at9_frames_per_superframe] = 1;
    in.bytes_left = info.frame_size;
    in.mp3_header = be32(data);
    in.mp3_bit_rate = info.bit_rate;
    // Only a frame that carries a delay or a total sets the range; others leave it running.
    if (info.encoder_delay != 0 || info.total_samples != 0) {
        in.total = in.remaining = info.total_samples;
        in.skip = in.skip_remaining = static_cast<uint16_t>(info.encoder_delay);
        in.dropped = 0;
    }
}

// Samples are clamped to -1..1; the integer forms scale in double
// precision and truncate. Groups of four go through the vector form and a
// lone pair through the scalar one, wherever the samples come from, so
// that both converters give the same bytes for every value, NaN included.
inline void store4(uint32_t format, __m128 v, uint8_t* to) {
    // With the operands in this order NaN becomes 1.0, as min gives its second operand then.
    v = _mm_max_ps(_mm_min_ps(v, _mm_set1_ps(1.0f)), _mm_set1_ps(-1.0f));
    if (format == 2) {
        _mm_storeu_ps(reinterpret_cast<float*>(to), v);
        return;
    }
    // Single precision would round 2147483647 up to 2147483648, and a full-scale sample would
    // overflow.
    const __m128d scale = _mm_set1_pd(format == 0 ? 32767.0 : 2147483647.0);
    const __m128i a = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtps_pd(v), scale));
    const __m128i b = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), scale));
    const __m128i words = _mm_unpacklo_epi64(a, b);
    if (format == 1)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), words);
    else
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_packs_epi32(words, words));
}

inline void store1(uint32_t format, float x, uint8_t* to) {
    const float v = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
    if (format == 0) {
        const int16_t w = static_cast<int16_t>(static_cast<double>(v) * 32767.0);
        memcpy(to, &w, 2);
    } else if (format == 1) {
        const int32_t w = static_cast<int32_t>(static_cast<double>(v) * 2147483647.0);
        memcpy(to, &w, 4);
    } else {
        memcpy(to, &v, 4);
    }
}

// Interleaved samples in the instance's format.
void convert_floats(const ajm_instance& in, const float* from, size_t count, uint8_t* to) {
    const uint32_t format = in.format;
    const size_t size = format == 0 ? 2 : 4;
    size_t i = 0;
    for (; i + 4 <= count; i += 4)
        store4(format, _mm_loadu_ps(from + i), to + i * size);
    for (; i < count; ++i)
        store1(format, from[i], to + i * size);
}

// Two channel planes, interleaved as they convert: the same bytes as
// convert_floats over their interleaved copy.
void convert_planes(const ajm_instance& in, const float* left, const float* right, size_t frames,
                    uint8_t* to) {
    const uint32_t format = in.format;
    const size_t size = format == 0 ? 2 : 4;
    size_t i = 0;
    for (; i + 4 <= frames; i += 4) {
        const __m128 a = _mm_loadu_ps(left + i), b = _mm_loadu_ps(right + i);
        store4(format, _mm_unpacklo_ps(a, b), to + 2 * i * size);
        store4(format, _mm_unpackhi_ps(a, b), to + (2 * i + 4) * size);
    }
    // Two frames make one group of four samples, so they take the vector path just as in
    // convert_floats; the scalar path would keep a NaN in the float form. The half loads read only
    // two floats from each plane.
    for (; i + 2 <= frames; i += 2) {
        const __m128 a =
            _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(left + i)));
        const __m128 b =
            _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(right + i)));
        store4(format, _mm_unpacklo_ps(a, b), to + 2 * i * size);
    }
    if (i < frames) {
        store1(format, left[i], to + 2 * i * size);
        store1(format, right[i], to + (2 * i + 1) * size);
    }
}

struct convert_job {
    const ajm_instance* in;
    mp3_samples from;
    uint32_t skipped, count, channels;
    uint8_t* to;
};

void run_convert(void* p) {
    auto* c = static_cast<convert_job*>(p);
    // A right plane means two separate planes, indexed by frame; without one, left holds
    // interleaved samples and the skip is multiplied by the channels.
    if (c->from.right)
        convert_planes(*c->in, c->from.left + c->skipped, c->from.right + c->skipped, c->count,
                       c->to);
    else
        convert_floats(*c->in, c->from.left + static_cast<size_t>(c->skipped) * c->channels,
                       static_cast<size_t>(c->count) * c->channels, c->to);
}

void mp3_frame(job_state& s) {
    ajm_instance& in = s.instance;
    const uint8_t* data = s.frame;
    int channels = in.info[at9_channels];
    mp3_samples samples{};
    const int decoded = data ? runtime_mp3_decode(in.mp3, data, in.bytes_left, in.work->mp3, 1152,
                                                  &channels, &samples)
                             : -1;
    // The output room was worked out from the header's channel count, so a decoder that reports
    // another one fails the job.
    if (decoded < 0 || channels != in.info[at9_channels]) {
        s.result |= ajm_decode_failed;
        s.internal = -1;
        return;
    }
    ++ajm_frames_decoded;
    uint32_t skipped;
    const uint32_t ch = static_cast<uint32_t>(channels);
    const uint32_t count = take_samples(s, static_cast<uint32_t>(decoded), ch, &skipped);
    const size_t bytes = static_cast<size_t>(count) * ch * s.sample_size();
    // Straight into the guest's buffer when the frame fits in one.
    convert_job job{&in, samples, skipped, count, ch, nullptr};
    if (const uint64_t to = s.output.contiguous(bytes)) {
        job.to = reinterpret_cast<uint8_t*>(to);
        if (!guest_access(to, bytes, true, run_convert, &job)) {
            s.output.failed = true;
            s.result |= ajm_decode_failed;
            return;
        }
        // The conversion went past job_output::write, so the position is moved here.
        s.output.written += bytes;
    } else {
        job.to = in.work->converted;
        run_convert(&job);
        if (!s.output.write(in.work->converted, bytes)) {
            s.result |= ajm_decode_failed;
            return;
        }
    }
    account_samples(s, static_cast<uint32_t>(decoded), count);
    s.input.at += in.bytes_left;
    in.bytes_left = 0;
}

// Decodes one frame, or with job_multiple_frames goes on until a result bit or an end rule stops
// it. The header steps come first because the checks need the sizes they put in info. The checks
// come before decoding, so a frame that does not fit stays in the input for another job.
void frame_loop(job_state& s) {
    ajm_instance& in = s.instance;
    for (;;) {
        if (in.gapless_loop && in.total != 0 && in.remaining == 0) {
            in.remaining = in.total;
            in.skip_remaining = in.skip;
            in.dropped = 0;
            in.written = 0;
        }
        // The frames test lets a job that begins with a finished range still take one frame.
        if (s.end_rules && in.total != 0 && in.remaining == 0 && s.frames > 0) return;
        if (in.codec == ajm_at9 && (in.codec_flags & 1)) at9_riff(s);
        if (in.codec == ajm_mp3) mp3_header(s);
        if (s.result) return;
        if (!in.ready) {
            s.result |= ajm_not_ready;
            return;
        }
        if (!(s.gapless_on() && in.remaining == 0)) {
            // For 1152 samples with 1105 to skip, want is 47, or 188 bytes in 16-bit stereo.
            int64_t want = static_cast<int64_t>(in.info[at9_frame_samples]) - in.skip_remaining;
            if (want < 0) want = 0;
            if (s.gapless_on() && want > in.remaining) want = in.remaining;
            const uint64_t need = static_cast<uint64_t>(want) *
                                  static_cast<uint32_t>(in.info[at9_channels]) * s.sample_size();
            if (s.output.room() < need) {
                // Under the end rules a full output after at least one frame is a normal end;
                // otherwise the job gets ajm_output_full.
                if (s.end_rules && s.frames > 0) return;
                s.result |= ajm_output_full;
            }
        }
        // For ATRAC9 this asks for the whole rest of the superframe, not just the next frame. It
        // can be set together with ajm_output_full.
        if (in.bytes_left > s.input.left()) s.result |= ajm_partial_input;
        if (s.result) return;
        if (in.codec == ajm_mp3)
            mp3_frame(s);
        else
            at9_frame(s);
        if (s.result) return;
        ++s.frames;
        if (!(s.job.flags & job_multiple_frames)) return;
    }
}

// Indexed by channel count less one; counts 3, 5 and 7 report 0, as do counts outside 1 to 8.
constexpr uint32_t channel_masks[8] = {4, 3, 0, 0x33, 0, 0x60F, 0, 0x63F};

// The result header and the requested records, each where it fits.
void write_sideband(const job_state& s) {
    const ajm_instance& in = s.instance;
    const ajm_buffer& b = s.job.sideband;
    uint64_t at = 0;
    auto put = [&](const void* record, uint64_t n) {
        // A record that does not fit is left out whole and at stays, so a later, shorter one may
        // take its place.
        if (b.size < at + n) return;
        guest_write(b.address + at, record, n);
        at += n;
    };
    const int32_t header[2] = {static_cast<int32_t>(s.result), s.internal};
    put(header, 8);
    if (s.job.flags & job_stream) {
        uint8_t r[16];
        const uint32_t used = static_cast<uint32_t>(s.input.at);
        const uint32_t out = static_cast<uint32_t>(s.output.written);
        memcpy(r, &used, 4);
        memcpy(r + 4, &out, 4);
        memcpy(r + 8, &in.written, 8);
        put(r, 16);
    }
    if (s.job.flags & job_format) {
        const int32_t ch = in.info[at9_channels];
        uint32_t bit_rate = in.mp3_bit_rate;
        if (in.codec == ajm_at9) {
            const uint64_t per = static_cast<uint64_t>(in.info[at9_frame_samples]) *
                                 static_cast<uint32_t>(in.info[at9_frames_per_superframe]);
            // Superframe bits over superframe duration: 512 bytes at 48000 Hz with four frames of
            // 256 samples give 192000. The product is formed in 64 bits because it can pass 32.
            bit_rate = per ? static_cast<uint32_t>(
                                 static_cast<uint64_t>(in.info[at9_superframe_bytes]) *
                                 static_cast<uint32_t>(in.info[at9_sample_rate]) * 8 / per)
                           : 0;
        }
        const uint32_t r[6] = {static_cast<uint32_t>(ch),
                               ch >= 1 && ch <= 8 ? channel_masks[ch - 1] : 0,
                               static_cast<uint32_t>(in.info[at9_sample_rate]),
                               in.format,
                               bit_rate,
                               0};
        put(r, 24);
    }
    if (s.job.flags & job_gapless) {
        uint8_t r[8];
        memcpy(r, &in.remaining, 4);
        memcpy(r + 4, &in.skip_remaining, 2);
        memcpy(r + 6, &in.dropped, 2);
        put(r, 8);
    }
    if (s.job.flags & job_multiple_frames) {
        const uint32_t r[2] = {s.frames, 0};
        put(r, 8);
    }
    if (s.job.flags & job_codec_info) {
        uint8_t r[16] = {};
        if (in.codec == ajm_mp3) {
            const uint32_t h = in.mp3_header;
            const uint8_t b3 = h & 0xFF;
            memcpy(r, &h, 4);
            r[4] = (h >> 16 & 1) == 0;
            r[5] = b3 >> 6;
            r[6] = (b3 >> 4) & 3;
            r[7] = (b3 >> 3) & 1;
            r[8] = (b3 >> 2) & 1;
            r[9] = b3 & 3;
        } else {
            const uint32_t w[4] = {static_cast<uint32_t>(in.info[at9_superframe_bytes]),
                                   static_cast<uint32_t>(in.info[at9_frames_per_superframe]),
                                   in.bytes_left,
                                   static_cast<uint32_t>(in.info[at9_frame_samples])};
            memcpy(r, w, 16);
        }
        put(r, 16);
    }
}

} // namespace

void run_job(ajm_instance& instance, const ajm_job& job) {
    job_state s{instance, job};
    s.output.job = &job;
    for (int i = 0; i < job.output_count; ++i)
        s.output.size += job.outputs[i].size;
    s.end_rules = end_rules_on();
    // Reset goes before the control records so that a gapless record or configuration in the same
    // job acts on the fresh state.
    if (job.flags & job_reset) reset(instance);
    if (job.control.size) read_control(s);
    // A refused or unreadable control record skips decoding. Empty input is no error, so a job can
    // carry control records alone.
    if (!s.result) {
        if (!read_input(s))
            s.result |= ajm_decode_failed;
        else if (s.input.size > 0)
            frame_loop(s);
        // at9_riff sets no result bit on a failed view; the mark makes the job report it.
        if (s.input.failed || s.output.failed) s.result |= ajm_decode_failed;
    }
    if ((ajm_trace_all() || s.result != 0) && ajm_trace_left()) {
        printf("Audio trace: Ajm job instance %u flags %#llx -> result %#x internal %d; input "
               "%llu/%llu used, output %llu/%llu written, frames %u\n",
               job.handle, static_cast<unsigned long long>(job.flags), s.result, s.internal,
               static_cast<unsigned long long>(s.input.at),
               static_cast<unsigned long long>(s.input.size),
               static_cast<unsigned long long>(s.output.written),
               static_cast<unsigned long long>(s.output.size), s.frames);
        ajm_trace_used();
    }
    write_sideband(s);
    // Views may point into the joined input, so it is freed after the last use.
    delete[] s.input.joined;
}
