// Shared by the two video decoders: the decoder over FFmpeg's H.264 decoder,
// the table of live decoders the guest may name, picture geometry and the
// NV12 writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

struct video_decoder {
    AVCodecContext* context;
    AVPacket* packet;
    AVFrame* frame;
    AVFrame* converted;
    SwsContext* scaler;
    // The newer library's frames taken out while the decoder was full.
    AVFrame* aside[8];
    uint32_t aside_count;
    bool newer;
    // Held by the call using the decoder: one call at a time.
    std::mutex call_lock;
};

// A decoder with its codec opened (attached data passes with its
// picture); null on any failure, with everything made released.
// Returns the guest's handle: an id never handed out before, so that a
// handle kept past its decoder's deletion names no other decoder; 0 on
// failure.
uint64_t video_open(bool newer);

// A live decoder held for one call: it is neither freed nor used by another
// call until the hold ends.
class video_hold {
  public:
    video_decoder* get() const { return ref.get(); }
    explicit operator bool() const { return ref != nullptr; }

  private:
    friend video_hold video_use(uint64_t handle, bool newer);
    std::shared_ptr<video_decoder> ref;
    std::unique_lock<std::mutex> lock;
};

// The decoder of that library the guest's handle names, held; empty when
// the handle names none.
video_hold video_use(uint64_t handle, bool newer);
// Takes the decoder out of the table: it is freed once the last hold on it
// ends. False when the handle names no decoder of that library.
bool video_close(uint64_t handle, bool newer);

// One access unit sent (null data: the end of the stream); 0, or the
// library's failure code.
struct access_unit {
    const uint8_t* data;
    uint64_t size;
    int64_t pts, dts;
    uint64_t attached;
};
int32_t video_send(video_decoder* d, const access_unit* unit, int32_t failure);
// The next picture: 1 with *frame set, 0 when none is ready, or the
// failure code.
int32_t video_receive(video_decoder* d, AVFrame** frame, int32_t failure);
// The picture as NV12 (converted when needed): the frame itself, the
// decoder's conversion frame, or null.
AVFrame* video_nv12(video_decoder* d, AVFrame* frame);
void video_flush(video_decoder* d);

struct picture_geometry {
    uint32_t width, height, pitch, rounded_height, rounded_width;
    uint64_t frame_size;
};
picture_geometry video_geometry(uint32_t width, uint32_t height);
// Largest frame size for a configuration, its width rounded up to `align`.
uint64_t video_largest_frame(uint32_t level, int32_t width, int32_t height, uint32_t align);

// Writes an NV12 or planar 4:2:0 picture into dst in the guest layout:
// luma rows of `pitch` bytes, then the interleaved chroma rows, each plane
// to its rounded height with its last row repeated. Bytes between the width
// and the pitch are not written.
void nv12_write(uint8_t* dst, const picture_geometry& g, const AVFrame* frame);
// The same into guest memory, checked: false when the range is not
// writable guest memory.
bool nv12_write_guest(uint64_t dst, const picture_geometry& g, const AVFrame* frame);
