// Shared between the job manager's units: the instance record, a job as the
// batch walk delivers it, the process-wide counters and switches, and the
// guest functions behind the module's exports. Everything here runs under
// the module's lock unless a comment says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/atrac9.h"
#include "runtime/mp3.h"

inline constexpr int32_t ajm_invalid_context = static_cast<int32_t>(0x80930002);
inline constexpr int32_t ajm_invalid_instance = static_cast<int32_t>(0x80930003);
inline constexpr int32_t ajm_invalid_batch = static_cast<int32_t>(0x80930004);
inline constexpr int32_t ajm_invalid_parameter = static_cast<int32_t>(0x80930005);
inline constexpr int32_t ajm_out_of_resources = static_cast<int32_t>(0x80930007);
inline constexpr int32_t ajm_codec_registered = static_cast<int32_t>(0x80930009);
inline constexpr int32_t ajm_codec_not_registered = static_cast<int32_t>(0x8093000A);
inline constexpr int32_t ajm_wrong_flags = static_cast<int32_t>(0x8093000B);
inline constexpr int32_t ajm_malformed_batch = static_cast<int32_t>(0x80930011);

inline constexpr uint32_t ajm_statistics_handle = 0x80000;
inline constexpr int ajm_slots = 16384;

enum : uint32_t { ajm_mp3 = 0, ajm_at9 = 1 };

// Job result bits.
enum : uint32_t {
    ajm_not_ready = 0x1,
    ajm_gapless_refused = 0x4,
    ajm_partial_input = 0x8,
    ajm_output_full = 0x10,
    ajm_decode_failed = 0xC0000000,
    ajm_no_instance = 0x80000004,
};

// Job flag bits.
enum : uint64_t {
    job_codec_info = 1ull << 11,
    job_multiple_frames = 1ull << 12,
    job_reset = 1ull << 13,
    job_initialize = 1ull << 14,
    job_control_record = 1ull << 15,
    job_gapless = 1ull << 45,
    job_format = 1ull << 46,
    job_stream = 1ull << 47,
};

// Scratch of one instance, made with it: decoded frames never live on the
// guest's stack.
struct ajm_work {
    float mp3[1152 * 2];
    int16_t at9[2048];
    uint8_t converted[1152 * 2 * 4];
    uint8_t window[8192]; // input read from guest memory
};

struct ajm_instance {
    uint32_t in_use;
    uint32_t codec;
    uint32_t format; // 0 s16, 1 s32, 2 float
    uint32_t channel_field;
    uint32_t gapless_loop;
    uint32_t codec_flags;
    void* at9;
    uint32_t at9_config;
    uint32_t ready;
    int32_t info[at9_info_words];
    uint32_t bytes_left;
    uint32_t frame_index;
    uint32_t total;
    uint16_t skip;
    uint32_t remaining;
    uint16_t skip_remaining;
    uint16_t dropped;
    uint64_t written;
    mp3_decoder* mp3;
    uint32_t mp3_header;
    uint32_t mp3_bit_rate;
    ajm_work* work;
};

struct ajm_buffer {
    uint64_t address;
    uint64_t size;
};

struct ajm_job {
    uint64_t flags;
    ajm_buffer inputs[16];
    int input_count;
    ajm_buffer outputs[16];
    int output_count;
    ajm_buffer control;
    ajm_buffer sideband;
    uint32_t handle;
};

// Counters of the report.
extern size_t ajm_batches_run, ajm_jobs_run, ajm_frames_decoded;
// The ATRAC9 decoder's calls; a test may put a stand-in here.
extern const atrac9_api* ajm_atrac9;

// True while trace lines are left; reads ZARN_AUDIO_TRACE on first use.
bool ajm_trace_left();
bool ajm_trace_all();
// Counts one printed trace line.
void ajm_trace_used();

// Runs one job on an instance in use and writes its sideband output.
void run_job(ajm_instance& instance, const ajm_job& job);
// (Re-)initialises the instance's ATRAC9 decoder from its configuration.
void at9_reset(ajm_instance& instance);
// Releases an instance's decoders and scratch and zeroes the record.
void ajm_instance_release(ajm_instance& instance);

// ---- the guest's functions (System V, the module's result codes) ----

int32_t ajm_initialize(uint64_t reserved, uint32_t* context);
int32_t ajm_finalize(uint32_t context);
int32_t ajm_module_register(uint32_t context, uint32_t codec, uint64_t reserved);
int32_t ajm_module_unregister(uint32_t context, uint32_t codec);
int32_t ajm_instance_create(uint32_t context, uint32_t codec, uint64_t flags, uint32_t* handle);
int32_t ajm_instance_destroy(uint32_t context, uint32_t handle);
uint32_t ajm_instance_codec(uint32_t handle);
uint64_t job_control(uint64_t buffer, uint32_t handle, uint64_t flags, uint64_t control,
                     uint64_t control_size, uint64_t sideband, uint64_t sideband_size,
                     uint64_t return_address);
uint64_t job_run(uint64_t buffer, uint32_t handle, uint64_t flags, uint64_t input,
                 uint64_t input_size, uint64_t output, uint64_t output_size, uint64_t sideband,
                 uint64_t sideband_size, uint64_t return_address);
uint64_t job_run_split(uint64_t buffer, uint32_t handle, uint64_t flags, uint64_t inputs,
                       uint64_t input_count, uint64_t outputs, uint64_t output_count,
                       uint64_t sideband, uint64_t sideband_size, uint64_t return_address);
uint64_t job_inline(uint64_t buffer, uint64_t data, uint64_t size, uint64_t* copy);
int32_t ajm_batch_start(uint32_t context, uint64_t batch, uint64_t size, int32_t priority,
                        uint64_t error, uint32_t* id);
int32_t ajm_batch_wait(uint32_t context, uint32_t id, uint32_t timeout, uint64_t error);
int32_t ajm_batch_cancel(uint32_t context, uint32_t id);
int32_t ajm_error_dump();
int32_t ajm_memory_register(uint32_t context);
int32_t ajm_mp3_parse_frame(uint64_t stream, uint64_t size, int32_t search, mp3_frame_info* out);
