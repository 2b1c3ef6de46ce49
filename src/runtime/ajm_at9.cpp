/*
 * Decodes the ATRAC9 side of a job and moves the instance through its superframes. at9_riff can
 * take the configuration, the gapless range and the bounds of the stream from a header; at9_frame
 * then decodes one frame, converts it and writes it out. bytes_left and frame_index hold the place
 * inside the current superframe between calls, so a later job can go on in the middle of one.
 * Decoding relies on a successful at9_reset, which fills the sizes in info.
 */
#include <cstdio>
#include <cstring>

#include "runtime/ajm_job.h"
#include "runtime/guest_copy.h"

namespace {

uint32_t le32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

void write_sample(const ajm_instance& in, int16_t v, uint8_t* to) {
    if (in.format == 0) {
        memcpy(to, &v, 2);
    } else if (in.format == 1) {
        const int32_t x =
            static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(v)) << 16);
        memcpy(to, &x, 4);
    } else {
        const float x = static_cast<float>(v) * (1.0f / 32768.0f);
        memcpy(to, &x, 4);
    }
}

// Decodes one frame; false with the job's result set on failure.
bool decode_one(job_state& s, int* used) {
    ajm_instance& in = s.instance;
    const uint8_t* data = s.input.view(
        in.bytes_left < sizeof in.work->window ? in.bytes_left : sizeof in.work->window,
        in.work->window);
    // Without data, used stays unset, so the error is tested before it below.
    const int error = data ? ajm_atrac9->decode(in.at9, data, in.work->at9, used) : -1;
    if (error != 0 || *used < 0 || static_cast<uint32_t>(*used) > in.bytes_left) {
        s.result |= ajm_decode_failed;
        s.internal = error != 0 ? error : -1;
        return false;
    }
    ++ajm_frames_decoded;
    in.bytes_left -= static_cast<uint32_t>(*used);
    s.input.at += static_cast<uint64_t>(*used);
    return true;
}

void end_superframe(job_state& s) {
    ajm_instance& in = s.instance;
    // Bytes that the frames left unused are skipped too, so that the next superframe starts in
    // place; the minimum keeps the position inside the input.
    const uint64_t rest = in.bytes_left < s.input.left() ? in.bytes_left : s.input.left();
    s.input.at += rest;
    in.bytes_left = static_cast<uint32_t>(in.info[at9_superframe_bytes]);
    in.frame_index = 0;
}

} // namespace

void at9_reset(ajm_instance& in) {
    if (in.at9) ajm_atrac9->release_handle(in.at9);
    in.at9 = ajm_atrac9->get_handle();
    uint8_t config[4];
    memcpy(config, &in.at9_config, 4);
    // A failed init leaves ready at 0, and frame_loop then ends the job with ajm_not_ready.
    in.ready = in.at9 && ajm_atrac9->init_decoder(in.at9, config) == 0;
    if (in.ready) ajm_atrac9->get_codec_info(in.at9, in.info);
    in.frame_index = 0;
    in.bytes_left = static_cast<uint32_t>(in.info[at9_superframe_bytes]);
    if (ajm_trace_left()) {
        printf("Audio trace: ATRAC9 init %s: %d ch, %d Hz, frame %d samples, %d frames/superframe, "
               "superframe %d bytes, format %d, flags %#x\n",
               in.ready ? "ok" : "FAILED", in.info[at9_channels], in.info[at9_sample_rate],
               in.info[at9_frame_samples], in.info[at9_frames_per_superframe],
               in.info[at9_superframe_bytes], in.format, in.codec_flags);
        ajm_trace_used();
    }
}

// A RIFF header ahead of the stream: its "fmt " chunk holds the
// configuration, "fact" the gapless range, and "data" the stream itself.
void at9_riff(job_state& s) {
    ajm_instance& in = s.instance;
    uint8_t head[12];
    if (s.input.left() < 12) return;
    const uint8_t* p = s.input.view(12, head);
    if (!p || memcmp(p, "RIFF", 4) != 0) return;
    const uint64_t start = s.input.at;
    uint64_t at = 12;
    const uint64_t size = s.input.left();
    bool found = false;
    while (size - at >= 8) {
        s.input.at = start + at;
        uint8_t chunk[8 + 52];
        const uint64_t body_left = size - at - 8;
        // Eight header bytes and at most 52 of the body, enough for the configuration at body
        // offset 44. The length tests below keep each field inside the view, as length is no more
        // than body_left by then.
        const uint64_t n = body_left < 52 ? 8 + body_left : 60;
        const uint8_t* c = s.input.view(n, chunk);
        if (!c) break;
        const uint32_t length = le32(c + 4);
        if (memcmp(c, "data", 4) == 0) {
            s.input.at = start + at + 8;
            // Ending the input with this chunk keeps chunks after it from being decoded as audio.
            if (length < body_left) s.input.size = s.input.at + length;
            found = true;
            break;
        }
        // Checked against the input left, so the position cannot wrap.
        if (length > body_left) break;
        if (memcmp(c, "fmt ", 4) == 0 && length > 51) {
            in.at9_config = le32(c + 8 + 44);
            at9_reset(in);
        } else if (memcmp(c, "fact", 4) == 0 && length > 11) {
            in.total = in.remaining = le32(c + 8);
            in.skip = in.skip_remaining = static_cast<uint16_t>(le32(c + 12));
            in.dropped = 0;
        }
        at += 8 + length;
    }
    if (!found) s.input.at = start + size; // no stream in it: nothing to decode
    in.written = 0;
}

void at9_frame(job_state& s) {
    ajm_instance& in = s.instance;
    const uint32_t channels = static_cast<uint32_t>(in.info[at9_channels]);
    const uint32_t samples = static_cast<uint32_t>(in.info[at9_frame_samples]);
    // work->at9 holds 2048 samples over all channels, 1024 per channel in stereo; a larger frame
    // would overrun it.
    if (static_cast<uint64_t>(samples) * channels > 2048 || channels == 0) {
        s.result |= ajm_decode_failed;
        return;
    }
    int used;
    if (!decode_one(s, &used)) return;
    uint32_t skipped;
    const uint32_t count = take_samples(s, samples, channels, &skipped);
    const size_t size = s.sample_size();
    uint8_t* out = in.work->converted;
    const int16_t* decoded = in.work->at9;
    for (uint32_t i = 0; i < count; ++i)
        for (uint32_t c = 0; c < channels; ++c) {
            // With flag 0x100 each channel's samples lie together: for 256 stereo samples, channel
            // 1 starts at slot 256 instead of slot 1.
            const size_t slot = (in.codec_flags & 0x100) ? c * count + i : i * channels + c;
            write_sample(in, decoded[(skipped + i) * channels + c], out + slot * size);
        }
    if (!s.output.write(out, static_cast<uint64_t>(count) * channels * size)) {
        s.result |= ajm_decode_failed;
        return;
    }
    account_samples(s, samples, count);
    // account_samples has just lowered remaining, so this must come after it. The count test
    // leaves out frames that gave no samples because the range had ended before them.
    const bool ended_range = s.gapless_on() && in.remaining == 0 && count > 0;
    const uint32_t per = static_cast<uint32_t>(in.info[at9_frames_per_superframe]);
    if (++in.frame_index >= per) {
        end_superframe(s);
        return;
    }
    if (!ended_range) return;
    // The range ended inside a superframe: its other frames are decoded and
    // dropped, and the superframe's rest skipped.
    while (in.frame_index < per) {
        // frame_loop has checked that the input holds all of bytes_left, so these frames need no
        // new check. With four frames per superframe and the range ending in the second, two are
        // decoded here.
        if (!decode_one(s, &used)) return;
        in.dropped = static_cast<uint16_t>(in.dropped + samples);
        ++in.frame_index;
    }
    end_superframe(s);
}
