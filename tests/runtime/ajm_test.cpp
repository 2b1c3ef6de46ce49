// The audio-codec job manager from the host side: contexts, modules and
// instances, the batch walk, job results and sideband records over
// hand-made MP3 frames, ATRAC9 through FFmpeg on open and error and through
// a stand-in decoder for framing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>
#include <vector>

#include "runtime/ajm_internal.h"
#include "runtime/fault.h"
#include "runtime/runtime_options.h"

namespace {

// Every job traced, so that each test can read its lines.
const bool trace_on = [] {
    // A namespace-scope initializer runs before main, so the options are in place before a test
    // creates a context. The ATRAC9 configuration test searches stdout for the resulting trace
    // lines.
    RuntimeOptions options;
    options.audio_trace = 2;
    runtime_set_options(options);
    return true;
}();

// The batch builders and job calls take addresses as 64-bit integers; a null pointer becomes 0,
// which is how start asks for no error record.
uint64_t addr(const void* p) {
    return reinterpret_cast<uint64_t>(p);
}

// A silent MPEG-1 Layer III frame: 128 kbit/s, 44.1 kHz, stereo, 417 bytes.
std::vector<uint8_t> silent_frames(int count, uint8_t mode = 0x00) {
    std::vector<uint8_t> v;
    for (int i = 0; i < count; ++i) {
        // 144 * 128000 / 44100 is 417.96, cut to 417 because the header asks for no padding byte.
        // The zeroed body is what makes the frame silent.
        std::vector<uint8_t> f(417, 0);
        f[0] = 0xFF;
        f[1] = 0xFB;
        f[2] = 0x90;
        f[3] = mode;
        v.insert(v.end(), f.begin(), f.end());
    }
    return v;
}

// The sideband buffer with every record of all_records present: an 8-byte result header, then
// stream (16), format (24), gapless (8) and multiple-frames (8). Records are packed, so the fields
// line up only when the flags leave out records from the end: job_stream alone is fine,
// job_gapless alone would land where used is.
struct sideband {
    int32_t result, internal;
    uint32_t used, written;
    uint64_t samples;
    uint32_t channels, mask, rate, format, bit_rate, zero;
    uint32_t remaining;
    uint16_t skip, dropped;
    uint32_t frames, zero2;
};
// Proves that the compiler put no padding between the records; a gap would shift the fields after
// it.
static_assert(sizeof(sideband) == 8 + 16 + 24 + 8 + 8);
constexpr uint64_t all_records = job_stream | job_format | job_gapless | job_multiple_frames;

// Gives each test a context with the MP3 and ATRAC9 modules registered, and helpers that build a
// batch of one job, start it, wait for it and return its sideband.
class Ajm : public ::testing::Test {
  protected:
    uint32_t context = 0;
    void SetUp() override {
        ajm_atrac9 = &atrac9_ffmpeg;
        ASSERT_EQ(ajm_initialize(0, &context), 0);
        ASSERT_EQ(ajm_module_register(context, ajm_mp3, 0), 0);
        ASSERT_EQ(ajm_module_register(context, ajm_at9, 0), 0);
    }
    void TearDown() override {
        // Contexts are limited to eight, so one left behind by each test would soon make
        // ajm_initialize fail.
        ajm_finalize(context);
        ajm_atrac9 = &atrac9_ffmpeg;
    }
    // Failure is reported but does not stop the test; the handle returned is then 0, which the
    // manager refuses as an instance.
    uint32_t instance(uint32_t codec, uint64_t flags = 1) {
        uint32_t h = 0;
        EXPECT_EQ(ajm_instance_create(context, codec, flags, &h), 0);
        return h;
    }
    // Runs one batch; its start result.
    int32_t start(const std::vector<uint8_t>& batch, uint64_t size, uint8_t* error = nullptr) {
        uint32_t id = 0;
        const int32_t r = ajm_batch_start(context, addr(batch.data()), size, 0, addr(error), &id);
        // Only a started batch has an id to wait for. The wait also gives the batch slot back, so
        // helpers can be called many times in a test.
        if (r == 0) {
            EXPECT_EQ(ajm_batch_wait(context, id, 0, 0), 0);
        }
        return r;
    }
    sideband run(uint32_t h, uint64_t flags, const void* in, size_t in_size, void* out,
                 size_t out_size) {
        std::vector<uint8_t> batch(256);
        sideband sb;
        // Fields the job does not write keep 0xCD bytes, so an expectation on a missing record
        // fails and does not pass on a lucky zero.
        memset(&sb, 0xCD, sizeof sb);
        // The builder returns the address after the last chunk; the difference from the start is
        // the batch size.
        const uint64_t end = job_run(addr(batch.data()), h, flags, addr(in), in_size, addr(out),
                                     out_size, addr(&sb), sizeof sb, 0);
        EXPECT_EQ(start(batch, end - addr(batch.data())), 0);
        return sb;
    }
    // Like run, but for a control job with a sideband of 8 bytes: only result and internal are
    // filled, the other fields keep 0xCD.
    sideband control(uint32_t h, uint64_t flags, const void* in, size_t in_size) {
        std::vector<uint8_t> batch(256);
        sideband sb;
        memset(&sb, 0xCD, sizeof sb);
        const uint64_t end =
            job_control(addr(batch.data()), h, flags, addr(in), in_size, addr(&sb), 8, 0);
        EXPECT_EQ(start(batch, end - addr(batch.data())), 0);
        return sb;
    }
};

TEST_F(Ajm, ContextsModulesAndInstances) {
    uint32_t ids[8] = {context};
    EXPECT_EQ(ajm_initialize(1, &ids[1]), ajm_invalid_parameter);
    EXPECT_EQ(ajm_initialize(0, nullptr), ajm_invalid_parameter);
    // The fixture's context is one of the eight allowed, so seven more succeed and the ninth is
    // refused.
    for (int i = 1; i < 8; ++i)
        EXPECT_EQ(ajm_initialize(0, &ids[i]), 0);
    uint32_t ninth;
    EXPECT_EQ(ajm_initialize(0, &ninth), ajm_out_of_resources);
    // Frees the extra contexts before 7 serves below as the number of a context that does not
    // exist.
    for (int i = 1; i < 8; ++i)
        EXPECT_EQ(ajm_finalize(ids[i]), 0);
    EXPECT_EQ(ajm_finalize(9), ajm_invalid_context);

    EXPECT_EQ(ajm_module_register(context, 0, 0), ajm_codec_registered);
    // A codec number out of range (24) is an invalid parameter; one in range but without a module
    // (5, below) gives its own error.
    EXPECT_EQ(ajm_module_register(context, 24, 0), ajm_invalid_parameter);
    EXPECT_EQ(ajm_module_register(context, 3, 1), ajm_invalid_parameter);
    EXPECT_EQ(ajm_module_register(7, 3, 0), ajm_invalid_context);
    EXPECT_EQ(ajm_module_unregister(context, 24), ajm_invalid_parameter);
    EXPECT_EQ(ajm_module_unregister(context, 5), ajm_codec_not_registered);
    EXPECT_EQ(ajm_module_unregister(7, 5), ajm_invalid_context);

    uint32_t h = 0;
    EXPECT_EQ(ajm_instance_create(context, 24, 1, &h), ajm_invalid_parameter);
    EXPECT_EQ(ajm_instance_create(context, 0, 1, nullptr), ajm_invalid_parameter);
    EXPECT_EQ(ajm_instance_create(context, 0, 0x78, &h), ajm_wrong_flags);
    EXPECT_EQ(ajm_instance_create(7, 0, 1, &h), ajm_invalid_context);
    // The sample format sits from bit 7 up. The tests use 0 for s16, 1 for s32 and 2 for float; 3
    // is refused.
    EXPECT_EQ(ajm_instance_create(context, 0, 1 | 3 << 7, &h), ajm_invalid_parameter);
    EXPECT_EQ(ajm_instance_create(context, 0, 1, &h), 0);
    EXPECT_EQ(h, 1u);
    EXPECT_EQ(ajm_instance_create(context, 1, 1, &h), 0);
    // The handle encodes the codec and a slot counted across codecs: the first instance, of codec
    // 0, got 1, and the second, of codec 1, gets ajm_slots + 2. ajm_instance_codec needs nothing
    // but the handle.
    EXPECT_EQ(h, ajm_slots + 2u);
    EXPECT_EQ(ajm_instance_codec(h), 1u);
    EXPECT_EQ(ajm_instance_destroy(context, h), 0);
    EXPECT_EQ(ajm_instance_destroy(context, h), ajm_invalid_instance);
    EXPECT_EQ(ajm_instance_destroy(context, 0), ajm_invalid_instance);
    // Done after the instance of codec 1 is gone; from here on creating one fails for want of the
    // module.
    EXPECT_EQ(ajm_module_unregister(context, 1), 0);
    EXPECT_EQ(ajm_instance_create(context, 1, 1, &h), ajm_codec_not_registered);
    EXPECT_EQ(ajm_memory_register(context), 0);
    EXPECT_EQ(ajm_memory_register(9), ajm_invalid_context);
}

TEST_F(Ajm, AacStopsTheProcess) {
    uint32_t h;
    // EXPECT_EXIT runs the call in a child process, so the stop does not end the test run. The
    // text is a regular expression matched against stderr, hence the escaped brackets.
    EXPECT_EXIT(ajm_instance_create(context, 2, 1, &h), testing::ExitedWithCode(21),
                "STOP: Ajm codec 2 \\(2=AAC\\) is not implemented");
}

TEST_F(Ajm, BatchSlotsAndTheStatisticsInstance) {
    std::vector<uint8_t> batch(64);
    uint32_t id = 0;
    // A batch of size 0 is valid: it has no jobs but takes a slot like another.
    EXPECT_EQ(ajm_batch_start(context, addr(batch.data()), 0, 0, 0, &id), 0);
    EXPECT_EQ(id, 1u);
    // Cancelling does not free the slot. The first wait afterwards still succeeds and frees it,
    // and only then do wait and cancel report an invalid batch.
    EXPECT_EQ(ajm_batch_cancel(context, id), 0);
    EXPECT_EQ(ajm_batch_wait(context, id, 0, 0), 0);
    EXPECT_EQ(ajm_batch_wait(context, id, 0, 0), ajm_invalid_batch);
    EXPECT_EQ(ajm_batch_cancel(context, id), ajm_invalid_batch);
    EXPECT_EQ(ajm_batch_wait(context, 257, 0, 0), ajm_invalid_batch);
    EXPECT_EQ(ajm_batch_start(context, addr(batch.data()), 12, 0, 0, &id), ajm_malformed_batch);
    EXPECT_EQ(ajm_batch_start(9, addr(batch.data()), 0, 0, 0, &id), ajm_invalid_context);

    uint8_t stats[40];
    memset(stats, 0xEE, sizeof stats);
    // Every flag bit is passed in; the two words checked below show that job_control keeps only
    // some of them.
    const uint64_t end = job_control(addr(batch.data()), ajm_statistics_handle, ~0ull, 0, 0,
                                     addr(stats), 32, addr(&id));
    uint32_t flags_chunk[2];
    // 8 bytes of job header, 16 of return chunk and 16 of control chunk put the flags chunk at
    // offset 40.
    memcpy(flags_chunk, batch.data() + 8 + 16 + 16, 8); // after the return and control chunks
    EXPECT_EQ(flags_chunk[0], 3u);
    EXPECT_EQ(flags_chunk[1], 0xC0018007u);
    ASSERT_EQ(ajm_batch_start(context, addr(batch.data()), end - addr(batch.data()), 0, 0, &id), 0);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(stats[i], 0) << i;
    // The sideband was declared as 32 bytes, so the byte after it must be untouched.
    EXPECT_EQ(stats[32], 0xEE);

    std::vector<uint32_t> ids;
    // The statistics batch has not been waited for and still holds a slot, so 255 more fill the
    // table of 256 and the next start fails.
    for (int i = 0; i < 255; ++i) {
        ASSERT_EQ(ajm_batch_start(context, addr(batch.data()), 0, 0, 0, &id), 0);
        ids.push_back(id);
    }
    EXPECT_EQ(ajm_batch_start(context, addr(batch.data()), 0, 0, 0, &id), ajm_out_of_resources);
    for (uint32_t i : ids)
        ajm_batch_wait(context, i, 0, 0);
    // Frees the statistics batch. The loop overwrote its id, but it was started with the slots
    // free and so got id 1.
    ajm_batch_wait(context, 1, 0, 0);
}

// A malformed chunk stops the walk with the error record; the jobs before it
// have run.
TEST_F(Ajm, MalformedBatchesStopWithTheErrorRecord) {
    const uint32_t h = instance(ajm_mp3);
    const std::vector<uint8_t> frames = silent_frames(1);
    std::vector<float> out(4096);
    struct {
        const char* name;
        // Damages the second job of a sound two-job batch and may change the batch size; second is
        // that job's offset in the batch.
        void (*spoil)(std::vector<uint8_t>& b, uint64_t& size, uint64_t second);
        uint64_t bad; // offset of the chunk named, from the second job
    } cases[] = {
        {"job past the end",
         [](std::vector<uint8_t>& b, uint64_t& size, uint64_t s) {
             uint32_t big = 4096;
             // Overwrites the size in the job header. 4096 is more than the whole 1024-byte batch,
             // so the error names the job itself, offset 0.
             memcpy(b.data() + s + 4, &big, 4);
             (void)size;
         },
         0},
        {"17 inputs",
         [](std::vector<uint8_t>& b, uint64_t& size, uint64_t s) {
             uint8_t* job = b.data() + s;
             const uint32_t input[4] = {1, 0, 0, 0};
             // Seventeen 16-byte input chunks from offset 8, then an 8-byte flags chunk. The error
             // names offset 8 + 16 * 16 = 264, the seventeenth, so sixteen inputs are accepted.
             for (int i = 0; i < 17; ++i)
                 memcpy(job + 8 + i * 16, input, 16);
             const uint32_t flags[2] = {4, 0};
             memcpy(job + 8 + 17 * 16, flags, 8);
             const uint32_t header[2] = {0, 17 * 16 + 8};
             memcpy(job, header, 8);
             size = s + 8 + 17 * 16 + 8;
         },
         8 + 16 * 16},
        {"no flags",
         [](std::vector<uint8_t>& b, uint64_t& size, uint64_t s) {
             // Cuts the job to its first 16-byte chunk and ends the batch there, so the sizes
             // agree and the missing flags chunk is the only fault.
             const uint32_t header[2] = {0, 16};
             memcpy(b.data() + s, header, 8);
             size = s + 8 + 16;
         },
         0},
        {"unknown kind", [](std::vector<uint8_t>& b, uint64_t&, uint64_t s) { b[s + 8] = 5; }, 8},
        {"empty job",
         [](std::vector<uint8_t>& b, uint64_t& size, uint64_t s) {
             // A header that announces no chunks, with the batch ending right after it.
             const uint32_t header[2] = {0, 0};
             memcpy(b.data() + s, header, 8);
             size = s + 8;
         },
         0},
        {"not a job", [](std::vector<uint8_t>& b, uint64_t&, uint64_t s) { b[s] = 17; }, 0},
        {"chunk past the job's end",
         [](std::vector<uint8_t>& b, uint64_t& size, uint64_t s) {
             // The input chunk's address lies after the job, still in the batch.
             const uint32_t words[6] = {0, 16, 4, 0, 1, 417};
             // The job's 16 bytes cover offsets 8 to 24: a flags chunk at 8 and the first half of
             // an input chunk at 16. The chunk needs 16 bytes and would run to 32, so the check
             // has to be made against the job's end and not the batch's.
             memcpy(b.data() + s, words, sizeof words);
             size = s + sizeof words + 8;
         },
         16},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> batch(1024, 0);
        // Both sidebands start as 0xCD, so afterwards they tell which of the two jobs ran.
        sideband first, second;
        memset(&first, 0xCD, sizeof first);
        memset(&second, 0xCD, sizeof second);
        uint64_t at =
            job_run(addr(batch.data()), h, job_reset | all_records, addr(frames.data()),
                    frames.size(), addr(out.data()), out.size() * 4, addr(&first), sizeof first, 0);
        // Kept as an offset because both the error record's address and its offset field are
        // checked against it.
        const uint64_t second_at = at - addr(batch.data());
        at = job_run(at, h, all_records, addr(frames.data()), frames.size(), addr(out.data()),
                     out.size() * 4, addr(&second), sizeof second, 0);
        uint64_t size = at - addr(batch.data());
        c.spoil(batch, size, second_at);
        uint8_t error[32];
        memset(error, 0xAB, sizeof error);
        uint32_t id = 0;
        // No wait follows: a refused start leaves no batch to wait for.
        EXPECT_EQ(ajm_batch_start(context, addr(batch.data()), size, 0, addr(error), &id),
                  ajm_malformed_batch);
        int32_t code;
        uint64_t chunk, zero;
        uint32_t offset;
        // Error record: the code at 0, the chunk's address at 8, its offset in the batch at 16 and
        // a zero at 24. Bytes 4 and 20 belong to gaps that must stay unwritten.
        memcpy(&code, error, 4);
        memcpy(&chunk, error + 8, 8);
        memcpy(&offset, error + 16, 4);
        memcpy(&zero, error + 24, 8);
        EXPECT_EQ(code, ajm_malformed_batch);
        EXPECT_EQ(chunk, addr(batch.data()) + second_at + c.bad);
        EXPECT_EQ(offset, second_at + c.bad);
        EXPECT_EQ(zero, 0u);
        EXPECT_EQ(error[4], 0xAB);
        EXPECT_EQ(error[20], 0xAB);
        EXPECT_EQ(first.used, 417u) << "the first job ran";
        EXPECT_EQ(second.result, static_cast<int32_t>(0xCDCDCDCD)) << "the second did not";
    }
}

TEST_F(Ajm, OneFrameWithoutTheMultipleFramesBit) {
    const uint32_t h = instance(ajm_mp3, 1 | 2 << 7); // float
    const std::vector<uint8_t> frames = silent_frames(3);
    std::vector<float> out(1152 * 2 * 3);
    // Three frames are offered, but without job_multiple_frames the job stops after one and
    // reports 417 bytes used.
    sideband sb =
        run(h, job_reset | job_stream, frames.data(), frames.size(), out.data(), out.size() * 4);
    EXPECT_EQ(sb.result, 0);
    EXPECT_EQ(sb.used, 417u);
    EXPECT_EQ(sb.written, 1152u * 2 * 4);
    EXPECT_EQ(sb.samples, 1152u);
    // No reset, so the sample count goes on from the first job: 1152 + 3 * 1152. Three frames also
    // fill the output exactly; with input and output used up together, the result is partial
    // input.
    sb = run(h, all_records, frames.data(), frames.size(), out.data(), out.size() * 4);
    EXPECT_EQ(sb.result, static_cast<int32_t>(ajm_partial_input)) << "ran out of input";
    EXPECT_EQ(sb.used, 3 * 417u);
    EXPECT_EQ(sb.frames, 3u);
    EXPECT_EQ(sb.samples, 4 * 1152u);
    EXPECT_EQ(sb.channels, 2u);
    EXPECT_EQ(sb.mask, 3u);
    EXPECT_EQ(sb.rate, 44100u);
    EXPECT_EQ(sb.format, 2u);
    EXPECT_EQ(sb.bit_rate, 128000u);
}

TEST_F(Ajm, OutputRoomAndSidebandSizes) {
    const uint32_t h = instance(ajm_mp3);                       // s16
    const std::vector<uint8_t> frames = silent_frames(4, 0xC0); // mono
    // Room for two mono frames of 1152 samples and 1162 more, over one frame.
    std::vector<int16_t> out(1152 * 2 + 10);
    sideband sb =
        run(h, job_reset | all_records, frames.data(), frames.size(), out.data(), out.size() * 2);
    EXPECT_EQ(sb.result, static_cast<int32_t>(ajm_output_full));
    // Frames written must match what the job reports, 1152 * 2 samples of two bytes.
    EXPECT_EQ(sb.frames, 2u);
    EXPECT_EQ(sb.written, 1152u * 2 * 2);
    EXPECT_EQ(sb.mask, 4u);

    // Fewer than 8 bytes: no header, and no record fits either.
    std::vector<uint8_t> batch(128);
    // Eight bytes are reserved but the job is told 7, so the last one also shows a write past the
    // declared size.
    uint8_t tiny[8];
    memset(tiny, 0xEE, sizeof tiny);
    const uint64_t end = job_run(addr(batch.data()), h, all_records, addr(frames.data()),
                                 frames.size(), addr(out.data()), out.size() * 2, addr(tiny), 7, 0);
    EXPECT_EQ(start(batch, end - addr(batch.data())), 0);
    for (uint8_t b : tiny)
        EXPECT_EQ(b, 0xEE);
}

TEST_F(Ajm, GaplessRecordsFromTheControlInput) {
    const uint32_t h = instance(ajm_mp3, 1 | 2 << 7);
    const std::vector<uint8_t> frames = silent_frames(4);
    std::vector<float> out(1152 * 2 * 4);
    // Total samples to write, then samples to skip first.
    const uint32_t record[2] = {3000, 1200};
    // Reset and range arrive in one job, and the range must outlast the reset; otherwise the run
    // would write all 4 * 1152 samples.
    control(h, job_gapless | job_reset, record, sizeof record);
    sideband sb = run(h, all_records, frames.data(), frames.size(), out.data(), out.size() * 4);
    // 1200 skipped, 3000 written: 2 frames and a part of the third.
    EXPECT_EQ(sb.samples, 3000u);
    EXPECT_EQ(sb.written, 3000u * 2 * 4);
    EXPECT_EQ(sb.remaining, 0u);
    EXPECT_EQ(sb.skip, 0u);
    // Dropped counts both ends: 4608 decoded less 3000 written is 1608, of which 1200 were skipped
    // at the start and 408 fell after the end.
    EXPECT_EQ(sb.dropped, static_cast<uint16_t>(4 * 1152 - 3000));

    // A total below what was consumed is refused and changes nothing.
    const uint32_t smaller[2] = {2000, 0};
    // 3000 samples are already out, so a total of 2000 cannot be met. The run after it still finds
    // nothing remaining and writes nothing.
    sb = control(h, job_gapless, smaller, sizeof smaller);
    EXPECT_EQ(sb.result, static_cast<int32_t>(ajm_gapless_refused));
    sb = run(h, all_records, frames.data(), 417, out.data(), out.size() * 4);
    EXPECT_EQ(sb.remaining, 0u);
    EXPECT_EQ(sb.written, 0u);
    // A larger total continues from there.
    const uint32_t larger[2] = {4000, 0};
    sb = control(h, job_gapless, larger, sizeof larger);
    EXPECT_EQ(sb.result, 0);
    sb = run(h, all_records, frames.data(), 417, out.data(), out.size() * 4);
    // 4000 less the 3000 already written leaves 1000, so one frame of 1152 is enough and its tail
    // is cut.
    EXPECT_EQ(sb.written, 1000u * 2 * 4);
}

// Guest buffers that are not guest memory fail the job, not the runtime.
TEST_F(Ajm, UnmappedBuffersFailTheJob) {
    runtime_fault_install();
    const uint32_t h = instance(ajm_mp3);
    const std::vector<uint8_t> frames = silent_frames(2);
    std::vector<int16_t> out(1152 * 4);
    // Each case spoils one side only, the input in the first two and the output in the last two,
    // with one very low and one high address.
    struct {
        uint64_t in, out;
    } cases[] = {
        {0x10, addr(out.data())},
        {0x2000000000, addr(out.data())},
        {addr(frames.data()), 0x10},
        {addr(frames.data()), 0x2000000000},
    };
    for (auto& c : cases) {
        std::vector<uint8_t> batch(128);
        sideband sb;
        const uint64_t end = job_run(addr(batch.data()), h, all_records | job_reset, c.in,
                                     frames.size(), c.out, out.size() * 2, addr(&sb), sizeof sb, 0);
        // The batch itself starts and finishes normally; the failure shows only in the job's
        // sideband.
        EXPECT_EQ(start(batch, end - addr(batch.data())), 0);
        EXPECT_EQ(static_cast<uint32_t>(sb.result), ajm_decode_failed) << std::hex << c.in;
    }
    // Several inputs are joined into one copy first.
    std::vector<uint8_t> batch(256);
    // Descriptors as job_run_split reads them: address, size and four unused bytes, 16 in total.
    // The first input is readable, so the failure has to come from joining the second.
    const struct {
        uint64_t address;
        uint32_t size, unused;
    } inputs[2] = {{addr(frames.data()), 417, 0}, {0x10, 417, 0}};
    const struct {
        uint64_t address;
        uint32_t size, unused;
    } outputs[1] = {{addr(out.data()), static_cast<uint32_t>(out.size() * 2), 0}};
    sideband sb;
    const uint64_t end = job_run_split(addr(batch.data()), h, all_records, addr(inputs), 2,
                                       addr(outputs), 1, addr(&sb), sizeof sb, 0);
    EXPECT_EQ(start(batch, end - addr(batch.data())), 0);
    EXPECT_EQ(static_cast<uint32_t>(sb.result), ajm_decode_failed);
    // So does a control input the guest cannot read.
    for (uint64_t control : {uint64_t{0x10}, uint64_t{0x2000000000}}) {
        sideband csb;
        // Sixteen bytes cover the two 8-byte records that these flags ask for.
        const uint64_t cend = job_control(addr(batch.data()), h, job_gapless | job_initialize,
                                          control, 16, addr(&csb), sizeof csb, 0);
        EXPECT_EQ(start(batch, cend - addr(batch.data())), 0);
        EXPECT_EQ(static_cast<uint32_t>(csb.result), ajm_decode_failed) << std::hex << control;
    }
}

// Decoded frames live in the instance: a job runs on a guest thread with a
// small stack. 24 KiB is enough for the decoder's own frames, not for one
// decoded frame (9 KiB) on top of them.
TEST_F(Ajm, JobOnASmallStack) {
    // pthread_create takes a plain function, so its lambda cannot capture; statics make the data
    // reachable. The handle, context and size are assigned separately because a static's
    // initializer would run only once if the test were repeated in one process.
    static uint32_t h;
    h = instance(ajm_mp3, 1 | 2 << 7);
    static const std::vector<uint8_t> frames = silent_frames(4);
    static std::vector<float> out(1152 * 2 * 4);
    static sideband sb;
    static std::vector<uint8_t> batch(256);
    static uint32_t ctx;
    ctx = context;
    const uint64_t end =
        job_run(addr(batch.data()), h, all_records | job_reset, addr(frames.data()), frames.size(),
                addr(out.data()), out.size() * 4, addr(&sb), sizeof sb, 0);
    static uint64_t size;
    size = end - addr(batch.data());
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 24 * 1024);
    pthread_t t;
    ASSERT_EQ(pthread_create(
                  &t, &attr,
                  [](void*) -> void* {
                      uint32_t id;
                      ajm_batch_start(ctx, addr(batch.data()), size, 0, 0, &id);
                      ajm_batch_wait(ctx, id, 0, 0);
                      return nullptr;
                  },
                  nullptr),
              0);
    // The join orders the worker's writes before sb is read here.
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(sb.frames, 4u);
}

TEST_F(Ajm, SplitBuffersAndInlineData) {
    const uint32_t h = instance(ajm_mp3, 1 | 1 << 7); // s32
    const std::vector<uint8_t> frames = silent_frames(2);
    std::vector<int32_t> out_a(1000), out_b(1152 * 4);
    // The first frame's 417 bytes are split after 100, and its 1152 * 2 * 4 = 9216 output bytes
    // are split after 4000, so both sides cross a buffer edge inside a frame.
    const struct {
        uint64_t address;
        uint32_t size, unused;
    } inputs[2] = {{addr(frames.data()), 100, 0}, {addr(frames.data() + 100), 734, 0}},
      outputs[2] = {{addr(out_a.data()), 4000, 0}, {addr(out_b.data()), 1152 * 16, 0}};
    std::vector<uint8_t> batch(512);
    sideband sb;
    uint64_t copy = 0;
    const char text[] = "hello";
    // The text with its terminator is 6 bytes, padded to 8 after an 8-byte header: the copy is at
    // 8 and the next chunk at 16. The run job is built there, so the walk has to step over the
    // inline data to reach it.
    uint64_t at = job_inline(addr(batch.data()), addr(text), sizeof text, &copy);
    EXPECT_EQ(copy, addr(batch.data()) + 8);
    EXPECT_EQ(at, addr(batch.data()) + 16);
    EXPECT_STREQ(reinterpret_cast<const char*>(batch.data() + 8), "hello");
    at = job_run_split(at, h, all_records | job_reset, addr(inputs), 2, addr(outputs), 2, addr(&sb),
                       sizeof sb, 0);
    EXPECT_EQ(start(batch, at - addr(batch.data())), 0);
    EXPECT_EQ(sb.frames, 2u);
    EXPECT_EQ(sb.used, 834u);
    EXPECT_EQ(sb.written, 2u * 1152 * 2 * 4);
    EXPECT_EQ(sb.format, 1u);
}

// ---- ATRAC9 through FFmpeg ----

// Configuration words: 0xFE, sample rate 48 kHz (7), stereo (1), frame
// bytes, superframe index.
uint32_t at9_config(int rate, int channels_config, int frame_bytes, int superframe_index) {
    // The frame size less one is spread over two bytes: the upper eight bits, then the lower three
    // on top of the next byte. For (7, 1, 256, 2), 255 gives 0x1F and 0xE0, and the bytes are FE
    // 72 1F F0.
    const uint8_t b[4] = {
        0xFE, static_cast<uint8_t>(rate << 4 | channels_config << 1),
        static_cast<uint8_t>((frame_bytes - 1) >> 3),
        static_cast<uint8_t>(((frame_bytes - 1) & 7) << 5 | superframe_index << 3)};
    uint32_t v;
    // Keeps the byte order in memory, so on a little-endian machine 0xFE is the word's low byte;
    // one case below clears it to make the configuration invalid.
    memcpy(&v, b, 4);
    return v;
}

TEST_F(Ajm, Atrac9ConfigurationsThroughFfmpeg) {
    struct {
        uint32_t config;
        bool ready;
        // In the decoder's order: channels at 0, rate at 2, superframe bytes at 3, frames per
        // superframe at 4 and samples per frame at 5. Entries 1 and 6 are not compared.
        int32_t info[7];
        const char* line;
    } cases[] = {
        {at9_config(7, 1, 256, 2),
         true,
         {2, 1, 48000, 1024, 4, 256, 16},
         "Audio trace: ATRAC9 init ok: 2 ch, 48000 Hz, frame 256 samples, 4 frames/superframe, "
         "superframe 1024 bytes, format 0, flags 0x1\n"},
        {at9_config(5, 0, 100, 0), true, {1, 0, 32000, 100, 1, 256, 16}, nullptr},
        {at9_config(7, 1, 256, 1),
         false,
         {},
         "Audio trace: ATRAC9 init FAILED: 0 ch, 0 Hz, "
         "frame 0 samples, 0 frames/superframe, superframe 0 "
         "bytes, format 0, flags 0x1\n"},
        {at9_config(7, 6, 256, 0), false, {}, nullptr},
        {at9_config(7, 1, 256, 0) & ~0xFFu, false, {}, nullptr},
    };
    for (auto& c : cases) {
        const uint32_t h = instance(ajm_at9, 1 | 1ull << 32);
        // Captures the control job alone, so the line found comes from the initialization and not
        // from the runs below.
        testing::internal::CaptureStdout();
        const uint32_t record[2] = {c.config, 0};
        sideband sb = control(h, job_initialize, record, sizeof record);
        const std::string out = testing::internal::GetCapturedStdout();
        if (c.line) {
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
        }
        // A refused configuration does not fail the control job. It shows as zeros in the codec
        // information and as ajm_not_ready on the next run.
        EXPECT_EQ(sb.result, 0);
        // The codec information record tells the decoder's view.
        std::vector<uint8_t> batch(128);
        uint8_t info[8 + 16];
        const uint64_t end =
            job_run(addr(batch.data()), h, job_codec_info, 0, 0, 0, 0, addr(info), sizeof info, 0);
        start(batch, end - addr(batch.data()));
        uint32_t words[4];
        // Only the codec information record was asked for, so it follows the 8-byte result header
        // directly.
        memcpy(words, info + 8, 16);
        EXPECT_EQ(words[0], static_cast<uint32_t>(c.info[3])) << std::hex << c.config;
        EXPECT_EQ(words[1], static_cast<uint32_t>(c.info[4]));
        EXPECT_EQ(words[3], static_cast<uint32_t>(c.info[5]));
        // A run on an instance that is not ready reports it.
        std::vector<uint8_t> data(4096, 0);
        std::vector<int16_t> out16(8192);
        sb = run(h, job_stream | job_format, data.data(), data.size(), out16.data(),
                 out16.size() * 2);
        if (!c.ready) {
            EXPECT_EQ(sb.result, static_cast<int32_t>(ajm_not_ready));
        } else {
            // Only the format is checked here; whether a superframe of zeros decodes is left open.
            EXPECT_EQ(sb.channels, static_cast<uint32_t>(c.info[0]));
            EXPECT_EQ(sb.rate, static_cast<uint32_t>(c.info[2]));
        }
        ajm_instance_destroy(context, h);
    }
}

TEST_F(Ajm, CorruptSuperframeFailsTheJob) {
    const uint32_t h = instance(ajm_at9);
    const uint32_t record[2] = {at9_config(7, 1, 256, 2), 0};
    control(h, job_initialize, record, sizeof record);
    // Exactly one superframe for this configuration, 4 * 256 bytes, so the failure comes from the
    // contents and not from missing input.
    std::vector<uint8_t> garbage(1024);
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<uint8_t>(i * 37 + 11);
    std::vector<int16_t> out(8192);
    const sideband sb =
        run(h, job_stream, garbage.data(), garbage.size(), out.data(), out.size() * 2);
    EXPECT_EQ(static_cast<uint32_t>(sb.result), ajm_decode_failed);
    // The internal field carries a nonzero code beside the general result.
    EXPECT_NE(sb.internal, 0);
}

// ---- ATRAC9 framing through a stand-in decoder ----

// Frames of `samples` per channel, `frames` to a superframe of `bytes`;
// each frame's samples count up from 1000 * the frame's number, per
// channel offset by the channel.
struct stand_in {
    int channels = 2, samples = 256, frames = 4, bytes = 1024;
    int decoded = 0;
    std::vector<int> inputs; // the first byte each decode call was given
};
// One global, because the table's functions are lambdas without captures. Instances share it, so a
// test that compares counts or samples has to reset it first.
stand_in fake;

// The entries go by position: create, initialize, information, decode, destroy.
const atrac9_api stand_in_api = {
    [] { return static_cast<void*>(&fake); },
    [](void*, const uint8_t* config) { return config[0] == 0xFE ? 0 : -1; },
    [](void*, int32_t* info) {
        // Same order as the information rows in the FFmpeg test above, with a zero at the end.
        const int32_t v[8] = {fake.channels, 1,  48000, fake.bytes, fake.frames,
                              fake.samples,  16, 0};
        memcpy(info, v, sizeof v);
    },
    [](void*, const uint8_t* input, int16_t* out, int* used) {
        // Records where in the input the manager pointed the decoder, which is what the framing
        // tests compare.
        fake.inputs.push_back(input[0]);
        // Each sample names its origin: frame 5, sample 0, channel 1 holds 5 * 1000 + 0 + 1 =
        // 5001.
        for (int i = 0; i < fake.samples; ++i)
            for (int c = 0; c < fake.channels; ++c)
                out[i * fake.channels + c] = static_cast<int16_t>(fake.decoded * 1000 + i * 2 + c);
        ++fake.decoded;
        *used = fake.bytes / fake.frames / 2; // less than its share: the rest is skipped
        return 0;
    },
    [](void*) {},
};

class AjmFraming : public Ajm {
  protected:
    void SetUp() override {
        Ajm::SetUp();
        fake = stand_in{};
        ajm_atrac9 = &stand_in_api;
    }
    uint32_t ready_instance(uint64_t flags) {
        const uint32_t h = instance(ajm_at9, flags);
        const uint32_t record[2] = {0xFE, 0};
        control(h, job_initialize, record, sizeof record);
        return h;
    }
};

TEST_F(AjmFraming, SuperframesAreSkippedToTheirEnd) {
    const uint32_t h = ready_instance(1);
    std::vector<uint8_t> data(3 * 1024);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i / 128);
    // Room for 13 frames against 12 in the input, so the job ends for lack of input and not of
    // output.
    std::vector<int16_t> out(256 * 2 * 13);
    sideband sb =
        run(h, all_records | job_reset, data.data(), data.size(), out.data(), out.size() * 2);
    EXPECT_EQ(sb.frames, 12u);
    EXPECT_EQ(sb.used, 3u * 1024);
    EXPECT_EQ(sb.result, static_cast<int32_t>(ajm_partial_input)) << "input used up";
    // Within a superframe the decoder moves on by what it used; the next
    // superframe starts at its boundary.
    EXPECT_EQ(fake.inputs, (std::vector<int>{0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19}));
    // Superframe bits over superframe time: 1024 * 8 * 48000 / 1024 samples is 384000.
    EXPECT_EQ(sb.bit_rate, 1024u * 48000 * 8 / (256 * 4));
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[256 * 2 * 5 + 1], 5001);
}

TEST_F(AjmFraming, PlanarOutputAndFormats) {
    struct {
        uint64_t flags;
        int size;
    } cases[] = {{1 | 1ull << 40, 2}, {1 | 1 << 7 | 1ull << 40, 4}, {1 | 2 << 7, 4}};
    for (auto& c : cases) {
        fake = stand_in{};
        // One frame per superframe of 128 bytes, so the 128 bytes of input are complete and each
        // case decodes frame 0.
        fake.frames = 1;
        fake.bytes = 128;
        const uint32_t h = ready_instance(c.flags);
        std::vector<uint8_t> data(128);
        // Sized for the 4-byte formats; the s16 case fills half of it.
        std::vector<uint8_t> out(256 * 2 * 4);
        sideband sb = run(h, job_stream, data.data(), data.size(), out.data(), out.size());
        ASSERT_EQ(sb.written, 256u * 2 * c.size);
        const bool planar = c.flags & (1ull << 40);
        for (int i = 0; i < 256; ++i)
            for (int ch = 0; ch < 2; ++ch) {
                // Sample 3 of channel 1 is at 256 + 3 = 259 in planar output and at 3 * 2 + 1 = 7
                // in interleaved output.
                const size_t slot = planar ? ch * 256 + i : i * 2 + ch;
                const int16_t v = static_cast<int16_t>(i * 2 + ch);
                if (c.size == 2) {
                    int16_t got;
                    memcpy(&got, out.data() + slot * 2, 2);
                    EXPECT_EQ(got, v);
                } else if (!(c.flags & (2 << 7))) {
                    int32_t got;
                    memcpy(&got, out.data() + slot * 4, 4);
                    // s32 output carries the 16-bit sample in its upper half: 3 becomes 196608.
                    EXPECT_EQ(got, v * 65536);
                } else {
                    float got;
                    memcpy(&got, out.data() + slot * 4, 4);
                    // Float output scales by 32768, a power of two, so the comparison can be
                    // exact.
                    EXPECT_EQ(got, v / 32768.0f);
                }
            }
        ajm_instance_destroy(context, h);
    }
}

// A gapless range that ends inside a superframe decodes and drops the
// superframe's other frames; the next job starts at the next superframe.
TEST_F(AjmFraming, GaplessEndInsideASuperframe) {
    const uint32_t h = ready_instance(1);
    // Write 356 samples after skipping 50: the first frame gives 206 and the second 150.
    const uint32_t record[2] = {256 + 100, 50};
    control(h, job_gapless | job_reset, record, sizeof record);
    std::vector<uint8_t> data(1024);
    std::vector<int16_t> out(256 * 2 * 8);
    sideband sb = run(h, all_records, data.data(), data.size(), out.data(), out.size() * 2);
    EXPECT_EQ(sb.result, static_cast<int32_t>(ajm_partial_input));
    EXPECT_EQ(sb.samples, 356u);
    EXPECT_EQ(sb.frames, 2u) << "two frames wrote samples";
    EXPECT_EQ(fake.decoded, 4) << "the other two were decoded and dropped";
    EXPECT_EQ(sb.used, 1024u) << "up to the superframe's end";
    // 668 samples: 50 skipped at the start, 106 left of the second frame and 512 from the last
    // two.
    EXPECT_EQ(sb.dropped, static_cast<uint16_t>(4 * 256 - 356));
    EXPECT_EQ(out[0], 50 * 2) << "the first 50 samples were skipped";
}

TEST_F(AjmFraming, FramesBeyondTheSampleLimitFail) {
    // Set before ready_instance, which passes the sizes on. The output has room for 8192 samples,
    // so the refusal is about the frame's size and not about space.
    fake.samples = 1024;
    fake.channels = 4; // 4096 samples
    const uint32_t h = ready_instance(1);
    std::vector<uint8_t> data(1024);
    std::vector<int16_t> out(8192);
    sideband sb = run(h, job_stream, data.data(), data.size(), out.data(), out.size() * 2);
    EXPECT_EQ(static_cast<uint32_t>(sb.result), ajm_decode_failed);
    // The frame was refused before the decoder was called, so it had no chance to write too much.
    EXPECT_EQ(fake.decoded, 0);
}

// Builds a WAVE file from (id, body) pairs: a four-letter id, a 32-bit size, then the body. The
// file's total size stays 0, which the reader accepts, and odd bodies get no padding byte, so
// callers pass even ones.
std::vector<uint8_t> riff(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& chunks) {
    std::vector<uint8_t> v = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    for (auto& [id, body] : chunks) {
        v.insert(v.end(), id.begin(), id.end());
        const uint32_t n = static_cast<uint32_t>(body.size());
        v.insert(v.end(), reinterpret_cast<const uint8_t*>(&n),
                 reinterpret_cast<const uint8_t*>(&n) + 4);
        v.insert(v.end(), body.begin(), body.end());
    }
    return v;
}

TEST_F(AjmFraming, RiffHeaderGivesConfigurationRangeAndStream) {
    // No initialize job follows, so the configuration can come only from the header in the stream.
    const uint32_t h = instance(ajm_at9, 1 | 1ull << 32);
    std::vector<uint8_t> fmt(52, 0);
    // The configuration starts at byte 44 of the fmt body.
    fmt[44] = 0xFE;
    std::vector<uint8_t> fact(12, 0);
    const uint32_t total = 300, skip = 20;
    // The fact body starts with the total and then the samples to skip, the same pair as in a
    // gapless control record.
    memcpy(fact.data(), &total, 4);
    memcpy(fact.data() + 4, &skip, 4);
    std::vector<uint8_t> stream(1024, 0);
    std::vector<uint8_t> file = riff({{"fmt ", fmt}, {"fact", fact}, {"data", stream}});
    std::vector<int16_t> out(256 * 2 * 8);
    sideband sb =
        run(h, all_records | job_reset, file.data(), file.size(), out.data(), out.size() * 2);
    EXPECT_EQ(sb.samples, 300u);
    // 20 samples skipped, at two per step: 20 * 2 = 40.
    EXPECT_EQ(out[0], 40);
    // Header chunks count as used input as well as the 1024 stream bytes.
    EXPECT_EQ(sb.used, file.size());

    // A chunk longer than the input left ends the walk: nothing decodes.
    fake = stand_in{};
    std::vector<uint8_t> bad = riff({{"fmt ", fmt}});
    const uint32_t huge = 0xFFFFFFF0;
    // Offset 16 is the fmt chunk's size: 12 bytes of file header and 4 of id. In 32 bits the size
    // plus those 20 bytes would wrap to 4, so the length has to be compared without that sum
    // overflowing.
    memcpy(bad.data() + 16, &huge, 4);
    // Puts input behind the chunk, so a walk that went on in spite of the size would find bytes to
    // read.
    bad.insert(bad.end(), 64, 0);
    sb = run(h, all_records, bad.data(), bad.size(), out.data(), out.size() * 2);
    EXPECT_EQ(fake.decoded, 0);
    EXPECT_EQ(sb.written, 0u);
}

} // namespace
