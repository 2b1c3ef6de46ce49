// The pieces of one job that the codecs share: its input read from guest
// memory, its run of output buffers, and the conversion and gapless limits
// of decoded samples.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/ajm_internal.h"

// The job's input: one guest buffer read where it lies, or several joined in
// one heap copy for the job.
struct job_input {
    uint64_t guest = 0;
    uint8_t* joined = nullptr;
    uint64_t size = 0;
    uint64_t at = 0; // bytes used
    bool failed = false;

    uint64_t left() const { return size - at; }
    // n bytes from the current position, copied into window unless joined;
    // null when they are not readable (failed is then set).
    const uint8_t* view(uint64_t n, uint8_t* window);
};

struct job_output {
    const ajm_job* job = nullptr;
    uint64_t size = 0;
    uint64_t written = 0;
    bool failed = false;

    uint64_t room() const { return size - written; }
    // Writes across the run of buffers; false when a buffer is not writable.
    bool write(const void* data, uint64_t n);
    // Where n bytes fit in one buffer from the current position: its guest
    // address, or 0 when they would span two.
    uint64_t contiguous(uint64_t n) const;
};

struct job_state {
    ajm_instance& instance;
    const ajm_job& job;
    job_input input;
    job_output output;
    uint32_t result = 0;
    int32_t internal = 0;
    uint32_t frames = 0;
    bool end_rules = false;
    const uint8_t* frame = nullptr; // the MP3 frame whose header was parsed

    uint32_t sample_size() const { return instance.format == 0 ? 2 : 4; }
    bool gapless_on() const { return instance.total != 0; }
};

// Skips and limits `decoded` samples per channel, as the gapless state and
// the output room allow; the samples to write, and *skipped.
uint32_t take_samples(job_state& s, uint32_t decoded, uint32_t channels, uint32_t* skipped);
// Book-keeping after a frame wrote `count` of `decoded` samples.
void account_samples(job_state& s, uint32_t decoded, uint32_t count);

// The ATRAC9 steps of the frame loop (ajm_at9.cpp).
void at9_riff(job_state& s);
void at9_frame(job_state& s);
