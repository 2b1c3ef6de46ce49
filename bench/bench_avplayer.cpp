// The movie player's whole pipeline (demux, decode, NV12 copy into buffers
// from guest-style allocators, frames handed out without waiting for the
// clock) against a bare libavcodec decode of the same file, and the NV12
// copy against memcpy of the same bytes.
//
//     bench_avplayer MOVIE.mp4
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "bench_timing.h"
#include "core/libraries/avplayer/avplayer.h"
#include "core/libraries/videodec/videodec.h"
#include "runtime/file.h"

namespace {

using namespace Libraries::AvPlayer;

// aligned_alloc wants a size that is a multiple of the alignment, hence the rounding up: 1000
// bytes at alignment 256 become 4 * 256 = 1024. The alignment must not be zero. Blocks from here
// can go to plain free, which Deallocate relies on.
void* Allocate(void*, u32 alignment, u32 size) {
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

void Deallocate(void*, void* memory) {
    std::free(memory);
}

// Set before the source is added, cleared when it is ready, set again at
// the end.
std::atomic<bool> stopped{false};

// PlayerFps polls the flag written here, both to learn that the source is ready and to end its
// frame loop, so the flag is atomic. Other events leave it alone.
void OnEvent(void*, s32 event, s32, void*) {
    if (event == static_cast<s32>(AvPlayerEvents::StateStop)) stopped = true;
    if (event == static_cast<s32>(AvPlayerEvents::StateReady)) stopped = false;
}

// Video frames per second handed out by the player, audio taken as it comes.
double PlayerFps() {
    AvPlayerInitData init{};
    // Both allocator pairs use the same two functions, so a block can be released through either.
    init.memory_replacement = {nullptr, &Allocate, &Deallocate, &Allocate, &Deallocate};
    init.event_replacement = {nullptr, &OnEvent};
    init.num_output_video_framebuffers = 4;
    AvPlayer* player = sceAvPlayerInit(&init);
    sceAvPlayerSetAvSyncMode(player, AvPlayerAvSyncMode::None);
    // Must come before the source is added: the ready event may arrive at any moment after that,
    // and a later store would overwrite it and leave the wait below spinning forever.
    stopped = true;
    sceAvPlayerAddSource(player, "/app0/movie.mp4");
    while (stopped)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sceAvPlayerEnableStream(player, 0);
    sceAvPlayerEnableStream(player, 1);
    // The clock starts once the source is ready and its streams are enabled, so opening the file
    // is not counted; BareFps likewise starts after its decoder is open.
    const auto start = bench::clock_type::now();
    sceAvPlayerStart(player);
    int frames = 0;
    // Each pass takes at most one video frame, then all the audio on offer, so that untaken audio
    // does not pile up. The thread yields only when neither came. The stop event ends the loop.
    while (!stopped) {
        AvPlayerFrameInfoEx video;
        AvPlayerFrameInfo audio;
        bool any = sceAvPlayerGetVideoDataEx(player, &video);
        frames += any;
        while (sceAvPlayerGetAudioData(player, &audio))
            any = true;
        if (!any) std::this_thread::yield();
    }
    const double seconds = bench::seconds_since(start);
    sceAvPlayerClose(player);
    return frames / seconds;
}

// Video frames per second of a plain read-and-decode loop, with libavcodec's
// default threads as the player uses them.
double BareFps(const std::string& path) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return 0;
    avformat_find_stream_info(format, nullptr);
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodecParameters* parameters = format->streams[index]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(context, parameters);
    avcodec_open2(context, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int frames = 0;
    const auto start = bench::clock_type::now();
    const auto drain = [&] {
        while (avcodec_receive_frame(context, frame) == 0)
            ++frames;
    };
    while (av_read_frame(format, packet) >= 0) {
        // Only packets of the video stream are decoded. Draining after every accepted packet keeps
        // the decoder ready to take the next one.
        if (packet->stream_index == index && avcodec_send_packet(context, packet) == 0) drain();
        // Needed for skipped packets too, since av_read_frame gives each packet a reference that
        // the caller must drop.
        av_packet_unref(packet);
    }
    // Decoder threads and reordering hold frames back; the null packet releases them, so the last
    // ones count within the timed span.
    avcodec_send_packet(context, nullptr);
    drain();
    const double seconds = bench::seconds_since(start);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&format);
    return frames / seconds;
}

// CopyNV12Data time over memcpy time of the frame's own bytes.
double CopyRatio(int width, int height) {
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_NV12;
    frame->width = width;
    frame->height = height;
    av_frame_get_buffer(frame, 0);
    // Filling both planes touches their pages before timing starts. Whole rows of linesize bytes
    // are written, padding included; the interleaved chroma plane has half as many rows.
    std::memset(frame->data[0], 0x40, static_cast<size_t>(frame->linesize[0]) * height);
    std::memset(frame->data[1], 0x80, static_cast<size_t>(frame->linesize[1]) * height / 2);
    const u64 size = Libraries::Videodec::NV12Size(width, height);
    // The reference copies width * height * 3 / 2 bytes, 1,382,400 at 1280x720, without any row
    // padding.
    std::vector<u8> dst(size), plain(size), src(static_cast<size_t>(width) * height * 3 / 2, 1);
    const int rounds = 200;
    const double copy = bench::best_of(5, [&] {
        for (int i = 0; i < rounds; ++i)
            Libraries::Videodec::CopyNV12Data(dst.data(), size, *frame);
    });
    const double reference = bench::best_of(5, [&] {
        for (int i = 0; i < rounds; ++i) {
            std::memcpy(plain.data(), src.data(), src.size());
            asm volatile("" ::"r"(plain.data()) : "memory");
        }
    });
    av_frame_free(&frame);
    // Memcpy time over copy time gives the copy's speed relative to memcpy: 2 ms against 4 ms is
    // 0.50x, and higher is better.
    return reference / copy;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_avplayer MOVIE.mp4\n");
        return 2;
    }
    const std::string movie = std::filesystem::absolute(argv[1]).string();
    // The player opens the movie by this guest path, so the mount must precede PlayerFps; BareFps
    // reads the host path directly.
    runtime_file_mount("/app0/movie.mp4", movie.c_str());
    double player = 0, bare = 0;
    // The two take turns, and each keeps its highest rate, so a passing slowdown of the machine
    // weighs less on the ratio.
    for (int i = 0; i < 3; ++i) {
        bare = std::max(bare, BareFps(movie));
        player = std::max(player, PlayerFps());
    }
    std::printf(
        "avplayer: whole pipeline %.0f frames/s, %.2fx a bare decode loop (%.0f frames/s)\n",
        player, player / bare, bare);
    std::printf("avplayer: NV12 copy at 1280x720 %.2fx memcpy of the same bytes, at 1279x720 "
                "(rows) %.2fx\n",
                CopyRatio(1280, 720), CopyRatio(1279, 720));
}
