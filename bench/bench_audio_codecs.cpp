// Audio output and the codecs against their bare references, side by side:
// the 8-channel float conversion and downmix of 1024 frames against memcpy
// of the input; MP3 decoding through audio-codec batches against a bare
// send/receive loop over the same frames; the newer video decoder at 1080p
// against bare decoding plus av_image_copy; and, with ZARN_AUDIO=none, the
// mean period of 1,000 paced 1024-frame outputs against 21.333 ms.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "runtime/ajm_internal.h"
#include "runtime/audio_out_internal.h"
#include "runtime/import_names.h"
#include "runtime/videodec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
}

namespace {

using bench::best_in_turns;
using bench::best_of;

// Ends the program when the file cannot be opened, so callers use the result without a check.
std::vector<uint8_t> read_file(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        fprintf(stderr, "cannot read %s\n", path.c_str());
        exit(1);
    }
    std::vector<uint8_t> data;
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        data.insert(data.end(), chunk, chunk + n);
    fclose(f);
    return data;
}

// The command goes through the shell, and any nonzero status ends the program, so the code after a
// call can count on the file that ffmpeg was asked to write.
void run(const std::string& command) {
    if (system(command.c_str()) != 0) {
        fprintf(stderr, "failed: %s\n", command.c_str());
        exit(1);
    }
}

// ---- conversion and downmix ----

uint64_t fake_now = 0;
// The address of fake_now serves as a stream handle that is not null; no callback here reads
// through it. The clock moves a full second per call, while 1024 frames at 48 kHz last 21.3 ms, so
// 8 durations are only about 171 ms.
const audio_host_ops unpaced = {
    [] { return "bench"; },
    [] { return 2; },
    [](bool, int) { return reinterpret_cast<host_audio_stream*>(&fake_now); },
    [] { return ""; },
    [](host_audio_stream*) {},
    [](host_audio_stream*, const void*, size_t) {},
    [](host_audio_stream*) { return size_t{3} * 8192; },
    // Every call lands more than 8 durations late: pacing never waits.
    [] { return fake_now += 1000000000ull; },
    [](uint64_t) {},
};

// The host table must be swapped before audio_init and the port's opening, so that nothing reaches
// a real device. The default table is put back at the end for the parts that run afterwards.
void conversion() {
    audio_out_reset(&unpaced);
    audio_init();
    // The last argument goes with the sample layout: 5 here with 8 floats a frame, 1 in
    // timer_period with two 16-bit samples a frame.
    const int32_t port = audio_open(0, 0, 0, 1024, 48000, 5);
    std::vector<float> in(1024 * 8), copy(1024 * 8);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = std::sin(static_cast<float>(i) * 0.01f) * 0.5f;
    const int n = 20000;
    const double ours = best_of(5, [&] {
        for (int i = 0; i < n; ++i)
            audio_output(port, in.data());
    });
    const double reference = best_of(5, [&] {
        for (int i = 0; i < n; ++i) {
            memcpy(copy.data(), in.data(), in.size() * 4);
            // Tells the compiler that the copied bytes may be read, so it cannot drop a memcpy
            // whose result is otherwise unused. One round copies 1024 * 8 * 4 = 32,768 bytes.
            asm volatile("" : : "r"(copy.data()) : "memory");
        }
    });
    printf("audio downmix: 8-channel float 1024 frames %.2f us, memcpy %.2f us, ratio %.2f "
           "(goal within 4)\n",
           ours / n * 1e6, reference / n * 1e6, ours / reference);
    audio_out_reset(&audio_host_default);
}

// ---- MP3 ----

void mp3(const std::string& work) {
    const std::string path = work + "/bench.mp3";
    // Leaving out the Xing frame and the ID3v2 tag makes the file begin directly with an audio
    // frame, which the walk below needs, as it starts parsing at offset 0.
    run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=60 -ac 2 "
        "-c:a libmp3lame -b:a 192k -write_xing 0 -id3v2_version 0 " +
        path);
    const std::vector<uint8_t> stream = read_file(path);
    std::vector<std::pair<size_t, size_t>> frames;
    // Records each frame's offset and size by hopping from header to header: a 626-byte frame at 0
    // puts the next parse at 626. Fewer than 4 bytes left, or a failed parse, ends the walk.
    for (size_t at = 0; at + 4 <= stream.size();) {
        mp3_frame_info info;
        if (runtime_mp3_parse(stream.data() + at, stream.size() - at, false, true, &info) != 0)
            break;
        frames.push_back({at, info.frame_size});
        at += info.frame_size;
    }
    std::vector<float> out(1152 * 2 * 64);

    const AVCodec* codec = avcodec_find_decoder_by_name("mp3float");
    // Opens and frees a decoder in every run, as ours_run creates and destroys an instance, so
    // both figures include the setup.
    auto bare_run = [&] {
        AVCodecContext* c = avcodec_alloc_context3(codec);
        avcodec_open2(c, codec, nullptr);
        AVPacket* p = av_packet_alloc();
        AVFrame* f = av_frame_alloc();
        for (auto [at, size] : frames) {
            // The packet only borrows these bytes. Its buf stays null, so av_packet_free leaves
            // the memory to `stream`.
            p->data = const_cast<uint8_t*>(stream.data() + at);
            p->size = static_cast<int>(size);
            avcodec_send_packet(c, p);
            while (avcodec_receive_frame(c, f) == 0)
                av_frame_unref(f);
        }
        av_frame_free(&f);
        av_packet_free(&p);
        avcodec_free_context(&c);
    };

    uint32_t context = 0, instance = 0;
    ajm_initialize(0, &context);
    ajm_module_register(context, 0, 0);
    auto ours_run = [&] {
        // The shift binds tighter than the or, so the flags are 1 | 256 = 257.
        ajm_instance_create(context, 0, 1 | 2 << 7, &instance);
        std::vector<uint8_t> batch(256);
        struct {
            int32_t result, internal;
            uint32_t used, written;
            uint64_t samples;
        } sb;
        // Each batch is offered all the rest of the stream, and sb.used says how far it got; the
        // next batch starts there.
        for (size_t at = 0; at < stream.size();) {
            // job_run returns the address where the job it wrote into `batch` ends; that address
            // less the start of `batch` is the size given to ajm_batch_start.
            const uint64_t end = job_run(
                reinterpret_cast<uint64_t>(batch.data()), instance,
                job_multiple_frames | job_stream, reinterpret_cast<uint64_t>(stream.data() + at),
                stream.size() - at, reinterpret_cast<uint64_t>(out.data()), out.size() * 4,
                reinterpret_cast<uint64_t>(&sb), sizeof sb, 0);
            uint32_t id;
            ajm_batch_start(context, reinterpret_cast<uint64_t>(batch.data()),
                            end - reinterpret_cast<uint64_t>(batch.data()), 0, 0, &id);
            // The job writes to `out` and `sb`, so sb.used may be read only after this wait.
            ajm_batch_wait(context, id, 0, 0);
            // A batch that consumes nothing would leave `at` unchanged and the loop would never
            // end.
            if (sb.used == 0) break;
            at += sb.used;
        }
        ajm_instance_destroy(context, instance);
    };
    const auto [ours, bare] = best_in_turns(7, ours_run, bare_run);
    printf("mp3: %zu frames through batches %.1f ms, bare send/receive %.1f ms, ratio %.3f "
           "(goal within 1.1)\n",
           frames.size(), ours * 1e3, bare * 1e3, ours / bare);
    // The context is shared by all the runs, so it is finalized only after the last of them has
    // destroyed its instance.
    ajm_finalize(context);
}

// ---- video ----

void* videodec2(const char* symbol) {
    char name[import_name_size];
    // The lookup goes by an import name built from library and symbol. It yields a plain void*, so
    // the function types cast to in video() are the only statement of the signatures.
    make_import_name("libSceVideodec2", symbol, name);
    return runtime_videodec2_resolve(name);
}

void video(const std::string& work) {
    const std::string path = work + "/bench.h264";
    // aud=1 puts an access unit delimiter before each picture, which is what the stream is cut at
    // below. With B-frames the decoders hold pictures back, so both loops must drain at the end.
    run("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v 60 -c:v "
        "libx264 -preset veryfast -x264-params aud=1:bframes=2 -pix_fmt yuv420p -f h264 " +
        path);
    const std::vector<uint8_t> stream = read_file(path);
    std::vector<size_t> starts;
    // Looks for the start code 00 00 01 followed by NAL type 9, the delimiter. A zero just before
    // belongs to a four-byte start code: with 00 00 00 01 09 at offset 100 the match is at 101 and
    // 100 is stored.
    for (size_t i = 0; i + 3 < stream.size(); ++i)
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 &&
            (stream[i + 3] & 0x1F) == 9)
            starts.push_back(i > 0 && stream[i - 1] == 0 ? i - 1 : i);
    // The end of the stream closes the last unit, so unit i is always starts[i] up to starts[i +
    // 1]; 60 delimiters give 61 entries and 60 units.
    starts.push_back(stream.size());
    const size_t units = starts.size() - 1;
    // 1080 rows rounded up to a multiple of 16 are 1088, and 4:2:0 takes 3/2 bytes a pixel:
    // 3,133,440 bytes, plus 120.
    const uint64_t frame_bytes = 1920ull * 1088 * 3 / 2 + 120;
    std::vector<uint8_t> target(frame_bytes);

    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    int bare_pictures = 0;
    auto bare_run = [&] {
        bare_pictures = 0;
        AVCodecContext* c = avcodec_alloc_context3(codec);
        avcodec_open2(c, codec, nullptr);
        AVPacket* p = av_packet_alloc();
        AVFrame* f = av_frame_alloc();
        auto take = [&] {
            while (avcodec_receive_frame(c, f) == 0) {
                uint8_t* planes[4];
                int pitches[4];
                // Rows aligned to 64 bytes need no padding here, as 1920 and 960 are both
                // multiples of 64, so the picture's 3,110,400 bytes fit in `target`.
                av_image_fill_arrays(planes, pitches, target.data(), AV_PIX_FMT_YUV420P, f->width,
                                     f->height, 64);
                av_image_copy(planes, pitches, const_cast<const uint8_t**>(f->data), f->linesize,
                              static_cast<AVPixelFormat>(f->format), f->width, f->height);
                ++bare_pictures;
                av_frame_unref(f);
            }
        };
        for (size_t i = 0; i < units; ++i) {
            p->data = const_cast<uint8_t*>(stream.data() + starts[i]);
            p->size = static_cast<int>(starts[i + 1] - starts[i]);
            avcodec_send_packet(c, p);
            take();
        }
        // A null packet puts the decoder into draining, and the last take() then collects the
        // pictures it still held.
        avcodec_send_packet(c, nullptr);
        take();
        av_frame_free(&f);
        av_packet_free(&p);
        avcodec_free_context(&c);
    };

    using create_fn = int32_t (*)(const void*, const void*, void**);
    using decode_fn = int32_t (*)(void*, const void*, void*, void*);
    using flush_fn = int32_t (*)(void*, void*, void*);
    using delete_fn = int32_t (*)(void*);
    auto create = reinterpret_cast<create_fn>(videodec2("sceVideodec2CreateDecoder"));
    auto decode = reinterpret_cast<decode_fn>(videodec2("sceVideodec2Decode"));
    auto flush = reinterpret_cast<flush_fn>(videodec2("sceVideodec2Flush"));
    auto remove = reinterpret_cast<delete_fn>(videodec2("sceVideodec2DeleteDecoder"));
    int pictures = 0;
    auto ours_run = [&] {
        pictures = 0;
        // The first word of each of these blocks is its own size in bytes: 9 * 8 = 72 here, then
        // 48, 32 and 56 for input, frame and output. The remaining words start at zero unless set.
        uint64_t config[9] = {72}, memory[9] = {72};
        reinterpret_cast<uint32_t*>(config)[3] = 1;
        void* decoder = nullptr;
        create(config, memory, &decoder);
        uint64_t input[6] = {48},
                 frame[4] = {32, reinterpret_cast<uint64_t>(target.data()), frame_bytes, 0};
        uint64_t output[7] = {56};
        for (size_t i = 0; i < units; ++i) {
            input[1] = reinterpret_cast<uint64_t>(stream.data() + starts[i]);
            input[2] = starts[i + 1] - starts[i];
            decode(decoder, input, frame, output);
            // Byte 8 of the output block tells whether this call produced a picture; it is added
            // directly to the count.
            pictures += reinterpret_cast<uint8_t*>(output)[8];
        }
        // Flushing hands out the held pictures one per call, until byte 8 comes back zero.
        for (;;) {
            flush(decoder, frame, output);
            if (!reinterpret_cast<uint8_t*>(output)[8]) break;
            ++pictures;
        }
        remove(decoder);
    };
    const auto [ours, bare] = best_in_turns(4, ours_run, bare_run);
    printf("videodec2 1080p: %d pictures %.1f ms, bare decoding and copy %.1f ms (%d), ratio %.3f "
           "(goal within 1.15)\n",
           pictures, ours * 1e3, bare * 1e3, bare_pictures, ours / bare);
}

// ---- the timer sink's period ----

void timer_period() {
    // Set before the output is reset and initialized, so the choice is in place when the default
    // host comes up.
    setenv("ZARN_AUDIO", "none", 1);
    audio_out_reset(&audio_host_default);
    audio_init();
    const int32_t port = audio_open(0, 0, 0, 1024, 48000, 1);
    std::vector<int16_t> silence(2048);
    // This call stays outside the measurement, so the 1,000 timed ones all run against a clock
    // already started. They take about 21.3 s.
    audio_output(port, silence.data()); // starts the clock
    const auto start = bench::clock_type::now();
    const int n = 1000;
    for (int i = 0; i < n; ++i)
        audio_output(port, silence.data());
    const double period = bench::seconds_since(start) / n;
    printf("timer sink: mean period of %d outputs %.4f ms against 21.3333 ms, ratio %.5f (goal "
           "within 1%%)\n",
           n, period * 1e3, period / (1024.0 / 48000.0));
}

} // namespace

int main(int argc, char** argv) {
    // bench_audio_codecs [work directory [part: downmix, mp3, video or timer]]
    const std::string work = argc > 1 ? argv[1] : "build/bench";
    const std::string only = argc > 2 ? argv[2] : "";
    run("mkdir -p " + work);
    // Without a second argument every part runs; a name that matches no part runs nothing.
    if (only.empty() || only == "downmix") conversion();
    if (only.empty() || only == "mp3") mp3(work);
    if (only.empty() || only == "video") video(work);
    if (only.empty() || only == "timer") timer_period();
    return 0;
}
