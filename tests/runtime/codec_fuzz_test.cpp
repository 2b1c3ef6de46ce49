// Fuzzed MP3 frames, job batches, RIFF headers and video decoder records
// under AddressSanitizer. Guest memory is a set of exactly sized heap
// buffers: a range outside them is not guest memory, and any read or write
// past one of them is a sanitizer report.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "runtime/ajm_internal.h"
#include "runtime/exports.h"
#include "runtime/guest_copy.h"
#include "runtime/videodec.h"
#include "runtime/videodec_internal.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

namespace {

struct region {
    uint64_t start, size;
};
std::vector<region> guest;

bool inside(uint64_t address, uint64_t length) {
    for (const region& r : guest)
        if (address >= r.start && length <= r.size && address - r.start <= r.size - length)
            return true;
    return false;
}

// A guest buffer of exactly n bytes.
struct buffer {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size;
    explicit buffer(size_t n) : bytes(new uint8_t[n ? n : 1]), size(n) {
        memset(bytes.get(), 0, n);
        guest.push_back({reinterpret_cast<uint64_t>(bytes.get()), n});
    }
    ~buffer() {
        for (size_t i = 0; i < guest.size(); ++i)
            if (guest[i].start == reinterpret_cast<uint64_t>(bytes.get())) {
                guest.erase(guest.begin() + static_cast<long>(i));
                break;
            }
    }
    uint8_t* data() { return bytes.get(); }
    uint64_t address() const { return reinterpret_cast<uint64_t>(bytes.get()); }
};

} // namespace

// The stand-ins of what these units need of the runtime.
bool guest_access(uint64_t address, uint64_t length, bool, void (*fn)(void*), void* ctx) {
    if (length == 0) return true;
    if (!inside(address, length)) return false;
    fn(ctx);
    return true;
}
bool guest_read(void* host, uint64_t address, uint64_t length) {
    if (length == 0) return true;
    if (!inside(address, length)) return false;
    memcpy(host, reinterpret_cast<const void*>(address), length);
    return true;
}
bool guest_write(uint64_t address, const void* host, uint64_t length) {
    if (length == 0) return true;
    if (!inside(address, length)) return false;
    memcpy(reinterpret_cast<void*>(address), host, length);
    return true;
}
bool guest_fill(uint64_t address, int byte, uint64_t length) {
    if (length == 0) return true;
    if (!inside(address, length)) return false;
    memset(reinterpret_cast<void*>(address), byte, length);
    return true;
}
void runtime_stop(const char*, ...) {
    abort();
}
void runtime_memory_invalidate(uint64_t, uint64_t) {}
// Looks exports up by their symbol name alone.
void* runtime_lookup(runtime_export_table& table, const char* symbol) {
    for (size_t i = 0; i < table.count; ++i)
        if (strcmp(table.entries[i].symbol, symbol) == 0) return table.entries[i].function;
    return nullptr;
}

namespace {

std::mt19937_64 rng(20240607);

// The decoders' complaints about fuzzed input are not this test's output.
const bool quiet = [] {
    av_log_set_level(AV_LOG_QUIET);
    return true;
}();

uint64_t pick(std::initializer_list<uint64_t> values) {
    auto it = values.begin();
    std::advance(it, static_cast<long>(rng() % values.size()));
    return *it;
}

TEST(CodecFuzz, Mp3FramesOfEveryLength) {
    std::vector<uint8_t> seed(1500);
    for (int round = 0; round < 4000; ++round) {
        for (auto& b : seed)
            b = static_cast<uint8_t>(rng());
        seed[0] = 0xFF;
        seed[1] = static_cast<uint8_t>(0xE0 | (rng() & 0x1F));
        const size_t at = pick({9, 17, 21, 36, 38, 40});
        const char* tags[] = {"Xing", "Info", "VBRI", "LAME"};
        if (rng() % 2) memcpy(&seed[at], tags[rng() % 4], 4);
        if (rng() % 2) seed[at + rng() % 64] = 0xB4;
        const size_t n = rng() % seed.size();
        std::vector<uint8_t> exact(seed.begin(), seed.begin() + static_cast<long>(n));
        mp3_frame_info info;
        runtime_mp3_parse(exact.data(), exact.size(), true, rng() % 2, &info);
    }
}

uint32_t context = 0;
uint32_t mp3_instance = 0, at9_instance = 0;

void setup_context() {
    if (context) return;
    static buffer out(4);
    auto* value = reinterpret_cast<uint32_t*>(out.data());
    ASSERT_EQ(ajm_initialize(0, value), 0);
    context = *value;
    ajm_module_register(context, 0, 0);
    ajm_module_register(context, 1, 0);
    ASSERT_EQ(ajm_instance_create(context, 0, 1 | 2 << 7 | 1ull << 10, value), 0);
    mp3_instance = *value;
    ASSERT_EQ(ajm_instance_create(context, 1, 1 | 1ull << 32, value), 0);
    at9_instance = *value;
}

TEST(CodecFuzz, Batches) {
    setup_context();
    buffer frames(2000), output(4096), sideband(64), control(32);
    for (size_t i = 0; i < frames.size; ++i)
        frames.data()[i] = static_cast<uint8_t>(rng());
    frames.data()[0] = 0xFF;
    frames.data()[1] = 0xFB;
    frames.data()[2] = 0x90;
    const size_t jobs_before = ajm_jobs_run;
    for (int round = 0; round < 5000; ++round) {
        // Well-formed jobs of random chunks, then a few words spoiled.
        std::vector<uint32_t> w;
        const int jobs = 1 + static_cast<int>(rng() % 3);
        for (int j = 0; j < jobs; ++j) {
            if (rng() % 4 == 0) {
                const uint32_t n = static_cast<uint32_t>(rng() % 3) * 8;
                w.insert(w.end(), {7, n});
                w.insert(w.end(), n / 4, 0);
            }
            const size_t header = w.size();
            const uint32_t handle =
                static_cast<uint32_t>(pick({mp3_instance, at9_instance, 0x80000, 0, 77}));
            w.insert(w.end(), {handle << 6, 0});
            const int chunks = 1 + static_cast<int>(rng() % 6);
            for (int c = 0; c < chunks; ++c) {
                const uint32_t kind = static_cast<uint32_t>(pick({1, 2, 3, 4, 6, 17, 18}));
                const uint64_t flags = rng() & 0xE0000000FFFFull;
                if (kind == 3 || kind == 4) {
                    w.insert(w.end(), {kind | static_cast<uint32_t>(flags >> 32) << 6,
                                       static_cast<uint32_t>(flags)});
                    continue;
                }
                const uint64_t address =
                    pick({frames.address(), output.address(), sideband.address(), control.address(),
                          0x10, frames.address() + 1990});
                const uint32_t size =
                    static_cast<uint32_t>(pick({0, 7, 8, 64, 417, 2000, 4096, rng() % 65536}));
                w.insert(w.end(), {kind, size, static_cast<uint32_t>(address),
                                   static_cast<uint32_t>(address >> 32)});
            }
            w.insert(w.end(), {4, static_cast<uint32_t>(job_multiple_frames | job_reset)});
            w[header + 1] = static_cast<uint32_t>((w.size() - header - 2) * 4);
        }
        const int spoil = static_cast<int>(rng() % 3);
        for (int i = 0; i < spoil; ++i)
            w[rng() % w.size()] = static_cast<uint32_t>(pick({0, 5, 0xFFFFFFFF, rng()}));
        buffer batch(w.size() * 4);
        memcpy(batch.data(), w.data(), w.size() * 4);
        buffer error(32), id_out(4);
        auto* id = reinterpret_cast<uint32_t*>(id_out.data());
        const uint64_t size = pick({batch.size, batch.size, batch.size - 8, 0});
        if (ajm_batch_start(context, batch.address(), size, 0, error.address(), id) == 0)
            ajm_batch_wait(context, *id, 0, 0);
    }
    // Deep enough that jobs run, not only the first chunk's refusal.
    EXPECT_GT(ajm_jobs_run - jobs_before, 300u);
}

int stand_in_handle;
const atrac9_api stand_in = {
    [] { return static_cast<void*>(&stand_in_handle); },
    [](void*, const uint8_t* config) { return config[0] == 0xFE ? 0 : -1; },
    [](void*, int32_t* info) {
        const int32_t v[8] = {2, 1, 48000, 512, 2, 256, 16, 0};
        memcpy(info, v, sizeof v);
    },
    [](void*, const uint8_t* input, int16_t* out, int* used) {
        for (int i = 0; i < 512; ++i)
            out[i] = input[i % 8];
        *used = 200;
        return 0;
    },
    [](void*) {},
};

TEST(CodecFuzz, RiffHeadersOverJoinedInputs) {
    setup_context();
    // Handles are released by the decoder that made them.
    ajm_instance_destroy(context, at9_instance);
    ajm_atrac9 = &stand_in;
    buffer out_handle(4);
    ASSERT_EQ(ajm_instance_create(context, 1, 1 | 1ull << 32,
                                  reinterpret_cast<uint32_t*>(out_handle.data())),
              0);
    memcpy(&at9_instance, out_handle.data(), 4);
    buffer output(8192), sideband(64);
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
        const int chunks = static_cast<int>(rng() % 5);
        for (int c = 0; c < chunks; ++c) {
            const char* ids[] = {"fmt ", "fact", "data", "junk"};
            const char* id = ids[rng() % 4];
            file.insert(file.end(), id, id + 4);
            const uint32_t length = static_cast<uint32_t>(pick({0, 8, 12, 51, 52, 600, rng()}));
            file.insert(file.end(), reinterpret_cast<const uint8_t*>(&length),
                        reinterpret_cast<const uint8_t*>(&length) + 4);
            const size_t body = rng() % 80;
            for (size_t i = 0; i < body; ++i)
                file.push_back(static_cast<uint8_t>(i == 44 ? 0xFE : rng()));
        }
        const size_t cut = rng() % (file.size() + 1);
        buffer a(cut), b(file.size() - cut);
        memcpy(a.data(), file.data(), cut);
        memcpy(b.data(), file.data() + cut, file.size() - cut);
        buffer list(32), outputs(16), batch(256);
        const uint64_t in[4] = {a.address(), a.size, b.address(), b.size};
        memcpy(list.data(), in, 32);
        const uint64_t out[2] = {output.address(), output.size};
        memcpy(outputs.data(), out, 16);
        const uint64_t end = job_run_split(
            batch.address(), at9_instance, job_multiple_frames | job_reset | job_stream,
            list.address(), 2, outputs.address(), 1, sideband.address(), sideband.size, 0);
        buffer id_out(4);
        auto* id = reinterpret_cast<uint32_t*>(id_out.data());
        ASSERT_EQ(ajm_batch_start(context, batch.address(), end - batch.address(), 0, 0, id), 0);
        ajm_batch_wait(context, *id, 0, 0);
    }
    ajm_instance_destroy(context, at9_instance);
    ajm_atrac9 = &atrac9_ffmpeg;
}

TEST(CodecFuzz, Atrac9ConfigurationsAndSuperframes) {
    for (int round = 0; round < 300; ++round) {
        void* h = atrac9_ffmpeg.get_handle();
        uint8_t config[4] = {static_cast<uint8_t>(rng() % 4 ? 0xFE : rng()),
                             static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                             static_cast<uint8_t>(rng())};
        if (atrac9_ffmpeg.init_decoder(h, config) == 0) {
            int32_t info[8];
            atrac9_ffmpeg.get_codec_info(h, info);
            ASSERT_GT(info[at9_superframe_bytes], 0);
            std::vector<uint8_t> superframe(static_cast<size_t>(info[at9_superframe_bytes]));
            for (auto& v : superframe)
                v = static_cast<uint8_t>(rng());
            std::vector<int16_t> out(static_cast<size_t>(info[at9_frame_samples]) *
                                     static_cast<size_t>(info[at9_channels]));
            int used = 0;
            for (int f = 0; f < info[at9_frames_per_superframe]; ++f)
                if (atrac9_ffmpeg.decode(h, superframe.data(), out.data(), &used) != 0) break;
        }
        atrac9_ffmpeg.release_handle(h);
    }
}

TEST(CodecFuzz, VideoDecoderRecordsAndUnits) {
    const uint64_t handle = video_open(true);
    ASSERT_NE(handle, 0u);
    video_hold hold = video_use(handle, true);
    ASSERT_TRUE(hold);
    video_decoder* d = hold.get();
    for (int round = 0; round < 300; ++round) {
        const size_t n = 1 + rng() % 4000;
        buffer unit(n);
        for (size_t i = 0; i < n; ++i)
            unit.data()[i] = static_cast<uint8_t>(rng());
        if (rng() % 2) {
            const uint8_t nal[5] = {0, 0, 0, 1,
                                    static_cast<uint8_t>(pick({0x67, 0x68, 0x65, 0x41, 0x09}))};
            memcpy(unit.data(), nal, n < 5 ? n : 5);
        }
        const access_unit au{unit.data(), pick({n, n + 1, 0x7FFFFFFF}), 0, 0, 0};
        video_send(d, &au, -1);
        AVFrame* frame = nullptr;
        if (video_receive(d, &frame, -1) == 1) {
            AVFrame* nv12 = video_nv12(d, frame);
            if (nv12) {
                const picture_geometry g = video_geometry(static_cast<uint32_t>(nv12->width),
                                                          static_cast<uint32_t>(nv12->height));
                buffer out(g.frame_size);
                ASSERT_TRUE(nv12_write_guest(out.address(), g, nv12));
                buffer small(g.frame_size - 1);
                ASSERT_FALSE(nv12_write_guest(small.address(), g, nv12));
            }
        }
    }
    hold = {};
    EXPECT_TRUE(video_close(handle, true));
}

// Guest records of both libraries: random sizes and contents, pointers into
// guest buffers, to their last bytes, or nowhere.
TEST(CodecFuzz, VideoDecoderGuestRecords) {
    using call4 = int32_t (*)(uint64_t, uint64_t, uint64_t, uint64_t);
    using call3 = int32_t (*)(uint64_t, uint64_t, uint64_t);
    using call2 = int32_t (*)(uint64_t, uint64_t);
    using call1 = int32_t (*)(uint64_t);
    auto v2 = [](const char* name) { return runtime_videodec2_resolve(name); };
    auto v1 = [](const char* name) { return runtime_videodec_resolve(name); };
    auto decode2 = reinterpret_cast<call4>(v2("sceVideodec2Decode"));
    auto flush2 = reinterpret_cast<call3>(v2("sceVideodec2Flush"));
    auto info2 = reinterpret_cast<call2>(v2("sceVideodec2GetPictureInfo"));
    auto memory2 = reinterpret_cast<call2>(v2("sceVideodec2QueryDecoderMemoryInfo"));
    auto queue2 = reinterpret_cast<call3>(v2("sceVideodec2AllocateComputeQueue"));
    auto create2 = reinterpret_cast<call3>(v2("sceVideodec2CreateDecoder"));
    auto delete2 = reinterpret_cast<call1>(v2("sceVideodec2DeleteDecoder"));
    auto query1 = reinterpret_cast<call2>(v1("sceVideodecQueryResourceInfo"));
    auto create1 = reinterpret_cast<call3>(v1("sceVideodecCreateDecoder"));
    auto decode1 = reinterpret_cast<call4>(v1("sceVideodecDecode"));
    auto delete1 = reinterpret_cast<call1>(v1("sceVideodecDeleteDecoder"));
    ASSERT_TRUE(decode2 && flush2 && info2 && memory2 && queue2 && create2 && delete2 && query1 &&
                create1 && decode1 && delete1);

    buffer config2(72), memory(72), config1(40), resources(56), control(24);
    memcpy(config2.data(), "\x48\0\0\0\0\0\0\0", 8);
    config2.data()[0x0C] = 1;
    memcpy(memory.data(), "\x48\0\0\0\0\0\0\0", 8);
    memcpy(config1.data(), "\x28\0\0\0\0\0\0\0", 8);
    memcpy(resources.data(), "\x38\0\0\0\0\0\0\0", 8);
    buffer handle(8);
    ASSERT_EQ(create2(config2.address(), memory.address(), handle.address()), 0);
    uint64_t decoder;
    memcpy(&decoder, handle.data(), 8);
    ASSERT_EQ(create1(config1.address(), resources.address(), control.address()), 0);
    buffer frames(64 * 16 * 3 / 2 + 120);

    for (int round = 0; round < 3000; ++round) {
        std::vector<std::unique_ptr<buffer>> records;
        auto record = [&](size_t natural) {
            const size_t n = pick({natural, natural, 9, 47, 48, 56, 120, 130, 0});
            records.push_back(std::make_unique<buffer>(n));
            buffer& b = *records.back();
            for (size_t i = 0; i < n; ++i)
                b.data()[i] = static_cast<uint8_t>(rng());
            if (n >= 8 && rng() % 4) {
                const uint64_t size = pick({natural, n, 24, 32, 48, 56, 112});
                memcpy(b.data(), &size, 8);
            }
            if (n >= 24 && rng() % 2) {
                const uint64_t address =
                    pick({frames.address(), 0, 0x10, frames.address() + frames.size - 1});
                memcpy(b.data() + 8, &address, 8);
                const uint64_t size = pick({frames.size, 100, 1ull << 40});
                memcpy(b.data() + 16, &size, 8);
            }
            return pick({b.address(), b.address(), 0, 0x10});
        };
        const uint64_t target = pick({decoder, decoder, frames.address(), 0});
        switch (rng() % 7) {
        case 0:
            decode2(target, record(48), record(32), record(56));
            break;
        case 1:
            flush2(target, record(32), record(48));
            break;
        case 2:
            info2(record(56), record(120));
            break;
        case 3:
            memory2(record(72), record(72));
            break;
        case 4:
            queue2(record(16), record(24), record(8));
            break;
        case 5:
            query1(record(40), record(56));
            break;
        default:
            decode1(pick({control.address(), record(24)}), record(48), record(24), record(112));
            break;
        }
    }
    EXPECT_EQ(delete2(decoder), 0);
    EXPECT_EQ(delete1(control.address()), 0);
}

} // namespace
