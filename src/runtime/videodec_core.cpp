/*
 * Runs H.264 decoding through FFmpeg for both decoder libraries and writes the pictures in the
 * guest's layout. A handle is looked up in a locked table and gives a hold, which keeps the
 * decoder alive and excludes other calls on it. Under the hold, a caller sends a unit, receives a
 * frame, has it converted if needed and writes it to guest memory. The frames handed out belong to
 * the decoder and stay valid only until a later call reuses them.
 */
#include <algorithm>
#include <emmintrin.h>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "runtime/guest_copy.h"
#include "runtime/videodec_internal.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

// The decoders by the handle the guest holds: only these are ever used.
std::mutex live_lock;
std::unordered_map<uint64_t, std::shared_ptr<video_decoder>> live;
// Changed only under live_lock. The first handle is 0x10, which leaves 0 free to mean failure.
uint64_t last_handle = 0;

// Also cleans up a half-made decoder: members that were never created are null, which the FFmpeg
// free functions accept.
void video_free(video_decoder* d) {
    for (uint32_t i = 0; i < d->aside_count; ++i)
        av_frame_free(&d->aside[i]);
    sws_freeContext(d->scaler);
    av_frame_free(&d->converted);
    av_frame_free(&d->frame);
    av_packet_free(&d->packet);
    avcodec_free_context(&d->context);
    delete d;
}

// Rounds up to a multiple of a, which must not be 0: 1080 with 16 gives 1095 / 16 = 68, times 16 =
// 1088.
uint32_t round_up(uint32_t v, uint32_t a) {
    return (v + a - 1) / a * a;
}

bool is_nv12_or_planar(int format) {
    return format == AV_PIX_FMT_NV12 || format == AV_PIX_FMT_YUV420P ||
           format == AV_PIX_FMT_YUVJ420P;
}

} // namespace

uint64_t video_open(bool newer) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) return 0;
    auto* d = new video_decoder{};
    d->newer = newer;
    d->context = avcodec_alloc_context3(codec);
    d->packet = av_packet_alloc();
    d->frame = av_frame_alloc();
    d->converted = av_frame_alloc();
    if (!d->context || !d->packet || !d->frame || !d->converted ||
        avcodec_open2(d->context, codec, nullptr) < 0) {
        video_free(d);
        return 0;
    }
    std::lock_guard<std::mutex> guard(live_lock);
    // Aligned like an address, as handles the guest keeps usually are.
    last_handle += 0x10;
    live.emplace(last_handle, std::shared_ptr<video_decoder>(d, video_free));
    return last_handle;
}

// Asking with the wrong library's flag gives an empty hold, just like an unknown handle.
video_hold video_use(uint64_t handle, bool newer) {
    video_hold hold;
    {
        std::lock_guard<std::mutex> guard(live_lock);
        const auto it = live.find(handle);
        if (it == live.end() || it->second->newer != newer) return hold;
        hold.ref = it->second;
    }
    // Taken after live_lock is released, so waiting for a long decode does not block calls on
    // other decoders. The reference taken above keeps the decoder alive if it is closed during the
    // wait.
    hold.lock = std::unique_lock<std::mutex>(hold.ref->call_lock);
    return hold;
}

bool video_close(uint64_t handle, bool newer) {
    std::shared_ptr<video_decoder> gone;
    std::lock_guard<std::mutex> guard(live_lock);
    const auto it = live.find(handle);
    if (it == live.end() || it->second->newer != newer) return false;
    // Freed by the last hold, after this lock is released.
    gone = std::move(it->second);
    live.erase(it);
    return true;
}

// Frames set aside come from before the flush too, so they must go together with FFmpeg's own.
void video_flush(video_decoder* d) {
    for (uint32_t i = 0; i < d->aside_count; ++i)
        av_frame_free(&d->aside[i]);
    d->aside_count = 0;
    avcodec_flush_buffers(d->context);
}

// Copies the unit out of guest memory and feeds it to FFmpeg. The caller must hold the decoder.
int32_t video_send(video_decoder* d, const access_unit* unit, int32_t failure) {
    AVPacket* p = nullptr;
    if (unit) {
        p = d->packet;
        // A call that failed while setting frames aside returns with the packet still filled; this
        // drops that data.
        av_packet_unref(p);
        if (unit->size > INT32_MAX || av_new_packet(p, static_cast<int>(unit->size)) < 0)
            return failure;
        if (!guest_read(p->data, reinterpret_cast<uint64_t>(unit->data), unit->size)) {
            av_packet_unref(p);
            return failure;
        }
        p->pts = unit->pts;
        p->dts = unit->dts;
        // FFmpeg 5.1 carries a caller's value to the frame decoded from a
        // packet in reordered_opaque.
        d->context->reordered_opaque = static_cast<int64_t>(unit->attached);
    }
    int r = avcodec_send_packet(d->context, p);
    // FFmpeg refuses input while its output is full. For the newer library, finished frames are
    // moved to aside, up to its eight slots, and the same packet is sent again. The older one gets
    // the failure code instead.
    if (r == AVERROR(EAGAIN) && d->newer) {
        while (d->aside_count < 8) {
            AVFrame* f = av_frame_alloc();
            if (!f) return failure;
            const int got = avcodec_receive_frame(d->context, f);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) {
                av_frame_free(&f);
                break;
            }
            if (got < 0) {
                av_frame_free(&f);
                return failure;
            }
            d->aside[d->aside_count++] = f;
        }
        r = avcodec_send_packet(d->context, p);
    }
    // A flush after the end of the stream keeps the pictures still to come.
    if (r == AVERROR_EOF && !p) return 0;
    if (r == AVERROR_EOF) {
        // The decoder was drained by an earlier end of stream, and a new unit arrives. FFmpeg
        // takes input again only after its buffers are flushed.
        avcodec_flush_buffers(d->context);
        r = avcodec_send_packet(d->context, p);
    }
    if (p) av_packet_unref(p);
    return r < 0 ? failure : 0;
}

// The frame returned is d->frame, which the next call clears, so it must be used before then.
int32_t video_receive(video_decoder* d, AVFrame** frame, int32_t failure) {
    av_frame_unref(d->frame);
    // Frames set aside left the codec earlier than whatever it still holds, so they go first to
    // keep display order.
    if (d->aside_count > 0) {
        av_frame_move_ref(d->frame, d->aside[0]);
        av_frame_free(&d->aside[0]);
        // Closes the gap left by the first entry and clears the unused last slot. With three
        // frames aside, entries 1 and 2 move to 0 and 1.
        std::move(d->aside + 1, d->aside + d->aside_count, d->aside);
        d->aside[--d->aside_count] = nullptr;
        *frame = d->frame;
        return 1;
    }
    const int r = avcodec_receive_frame(d->context, d->frame);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
    if (r < 0) return failure;
    *frame = d->frame;
    return 1;
}

AVFrame* video_nv12(video_decoder* d, AVFrame* frame) {
    // For the newer library planar frames pass unconverted, since nv12_write() interleaves their
    // chroma itself. The older one gets true NV12.
    if (d->newer ? is_nv12_or_planar(frame->format) : frame->format == AV_PIX_FMT_NV12)
        return frame;
    AVFrame* c = d->converted;
    // The conversion buffer is kept while the picture size stays the same; a new size needs a new
    // buffer.
    const bool reuse =
        d->newer && c->data[0] && c->width == frame->width && c->height == frame->height;
    if (!reuse) {
        av_frame_unref(c);
        c->format = AV_PIX_FMT_NV12;
        c->width = frame->width;
        c->height = frame->height;
        if (av_frame_get_buffer(c, 0) < 0) return nullptr;
    }
    d->scaler = sws_getCachedContext(
        d->scaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
        frame->width, frame->height, AV_PIX_FMT_NV12, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    if (!d->scaler) return nullptr;
    if (sws_scale(d->scaler, frame->data, frame->linesize, 0, frame->height, c->data,
                  c->linesize) <= 0)
        return nullptr;
    return c;
}

// For 1280x720 the pitch is 1280, the rounded height 720 and the frame size 1382400. The pitch is
// a multiple of 64, while rounded_width is only a multiple of 16.
picture_geometry video_geometry(uint32_t width, uint32_t height) {
    picture_geometry g;
    g.width = width;
    g.height = height;
    g.pitch = round_up(width, 64);
    g.rounded_height = round_up(height, 16);
    g.rounded_width = round_up(width, 16);
    // Widened to 64 bits before multiplying, so large pictures do not overflow. The factor 3 / 2
    // is full luma plus half as many chroma bytes.
    g.frame_size = static_cast<uint64_t>(g.pitch) * g.rounded_height * 3 / 2;
    return g;
}

// Without a usable width and height, the level picks the size: 150 and up gives 3840x2160, or
// 12441600 + 16384 = 12457984 bytes. The added 16384 bytes leave room for data stored behind the
// frame.
uint64_t video_largest_frame(uint32_t level, int32_t width, int32_t height, uint32_t align) {
    if (width <= 0 || height <= 0) {
        width = level >= 150 ? 3840 : 1920;
        height = level >= 150 ? 2160 : 1080;
    }
    return static_cast<uint64_t>(round_up(static_cast<uint32_t>(width), align)) *
               round_up(static_cast<uint32_t>(height), 16) * 3 / 2 +
           16384;
}

void nv12_write(uint8_t* dst, const picture_geometry& g, const AVFrame* f) {
    // With no rows, height - 1 below would wrap to a huge row number.
    if (g.height == 0) return;
    for (uint32_t y = 0; y < g.rounded_height; ++y) {
        // Rows past the picture repeat its last one: at height 1080, rows 1080 to 1087 copy row
        // 1079.
        const uint32_t from = y < g.height ? y : g.height - 1;
        memcpy(dst + static_cast<size_t>(y) * g.pitch,
               f->data[0] + static_cast<ptrdiff_t>(from) * f->linesize[0], g.width);
    }
    uint8_t* chroma = dst + static_cast<size_t>(g.pitch) * g.rounded_height;
    const uint32_t rows = (g.height + 1) / 2;
    const bool planar = f->format != AV_PIX_FMT_NV12;
    for (uint32_t y = 0; y < g.rounded_height / 2; ++y) {
        const uint32_t from = y < rows ? y : rows - 1;
        uint8_t* row = chroma + static_cast<size_t>(y) * g.pitch;
        if (!planar) {
            // Rounded up to an even count, because an odd width still needs a full Cb/Cr pair for
            // its last column: width 5 copies 6 bytes.
            memcpy(row, f->data[1] + static_cast<ptrdiff_t>(from) * f->linesize[1],
                   (g.width + 1) & ~1u);
            continue;
        }
        const uint8_t* cb = f->data[1] + static_cast<ptrdiff_t>(from) * f->linesize[1];
        const uint8_t* cr = f->data[2] + static_cast<ptrdiff_t>(from) * f->linesize[2];
        const uint32_t pairs = g.width / 2;
        uint32_t i = 0;
        // Interleaves 16 Cb and 16 Cr bytes into 32 output bytes per step. Width 1920 has 960
        // pairs, which is 60 steps; the loop below handles what remains when the count is not a
        // multiple of 16.
        for (; i + 16 <= pairs; i += 16) {
            const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + i));
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 2 * i), _mm_unpacklo_epi8(u, v));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 2 * i + 16), _mm_unpackhi_epi8(u, v));
        }
        for (; i < pairs; ++i) {
            row[2 * i] = cb[i];
            row[2 * i + 1] = cr[i];
        }
        if (g.width & 1) row[2 * pairs] = cb[pairs];
    }
}

namespace {

// Carries the arguments through the single void pointer that guest_access() passes on. It lives on
// the caller's stack and only for that call.
struct write_job {
    uint8_t* dst;
    const picture_geometry* g;
    const AVFrame* frame;
};

void run_write(void* p) {
    auto* w = static_cast<write_job*>(p);
    nv12_write(w->dst, *w->g, w->frame);
}

} // namespace

bool nv12_write_guest(uint64_t dst, const picture_geometry& g, const AVFrame* frame) {
    write_job w{reinterpret_cast<uint8_t*>(dst), &g, frame};
    return guest_access(dst, g.frame_size, true, run_write, &w);
}
