// The Farhollow logging hooks' own parts: the functions guest code reaches
// through them, their shared time base, and the frame-time scan's counters.
#pragma once

#include <cstddef>
#include <cstdint>

// Seconds since the first use of any of the logging tools.
double log_seconds();
// Copies a NUL-terminated guest text into text (size bytes, always ended),
// reading only what is mapped; false when its first byte cannot be read.
bool guest_text(uint64_t address, char* text, size_t size);

extern "C" void sound_log(const char* text, int level);
extern "C" void sound_report(const char* text);
extern "C" void script_trace(int count, const uint64_t* arguments, int native);
extern "C" __attribute__((ms_abi)) void runtime_call98_seen(uint64_t rdi, uint64_t rsi,
                                                            uint64_t site, uint64_t target);

// The frame-time scan over one round of samples of the writable data: each
// 4-byte slot read as a float and each 8-byte slot as a double, counted in
// range (0.004 to 0.05) and changed from the sample before.
struct dt_candidate {
    uint64_t offset; // byte offset in the scanned bytes
    bool is_double;
    uint32_t changes;
    double mean;
};
struct dt_counters {
    size_t bytes = 0; // a multiple of 8
    uint8_t* float_in = nullptr;
    uint8_t* float_changed = nullptr;
    float* float_sum = nullptr;
    float* float_last = nullptr;
    uint8_t* double_in = nullptr;
    uint8_t* double_changed = nullptr;
    double* double_sum = nullptr;
    double* double_last = nullptr;
    int samples = 0;

    // Allocates for bytes (rounded down to 8); false when memory is short.
    bool allocate(size_t scanned_bytes);
    void release();
    void clear();
    // One sample of bytes [offset, offset + n) of the scanned data; a round
    // takes every piece of one sample, then next_sample.
    void add(size_t offset, const uint8_t* data, size_t n);
    void next_sample();
    // At most 16: in range in all 50 samples and changed at least 10 times,
    // by changes (highest first), floats before doubles and lower offsets
    // first among equals.
    int candidates(dt_candidate* out) const;
};
// Bytes of counters per 8 scanned bytes.
inline constexpr size_t dt_counter_bytes_per_8 = 38;
