// Building blocks shared by the player's threads: a locked queue, an event
// that waits with a stop token, and owners for the FFmpeg objects.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "common/types.h"

namespace Libraries::AvPlayer {

// Elements are destroyed when popped by the caller or cleared, so queued
// guest buffers go back to the guest and packets are freed.
template <typename T> class AvPlayerQueue {
  public:
    size_t Size() const {
        std::lock_guard lock(mutex);
        return queue.size();
    }
    void Push(T&& value) {
        std::lock_guard lock(mutex);
        queue.push_back(std::move(value));
    }
    std::optional<T> Pop() {
        std::lock_guard lock(mutex);
        if (queue.empty()) return std::nullopt;
        T value = std::move(queue.front());
        queue.pop_front();
        return value;
    }
    // Calls f with the oldest element under the lock; false when empty.
    template <typename F> bool Peek(F&& f) const {
        std::lock_guard lock(mutex);
        if (queue.empty()) return false;
        f(queue.front());
        return true;
    }
    void Clear() {
        std::deque<T> old;
        {
            std::lock_guard lock(mutex);
            old.swap(queue);
        }
    }

  private:
    mutable std::mutex mutex;
    std::deque<T> queue;
};

// Waiters test their condition under the event's mutex and notifiers take it
// before waking them, so a change made before Notify is never missed.
class EventCV {
  public:
    template <typename Pred> bool Wait(std::stop_token stop, Pred pred) {
        std::unique_lock lock(mutex);
        return cv.wait(lock, stop, pred);
    }
    void Notify() {
        std::lock_guard lock(mutex);
        cv.notify_all();
    }

  private:
    std::mutex mutex;
    std::condition_variable_any cv;
};

struct ReleaseAVFormatContext {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct ReleaseAVCodecContext {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct ReleaseSWRContext {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
struct ReleaseSWSContext {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
struct ReleaseAVPacket {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ReleaseAVFrame {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

using AVFormatContextPtr = std::unique_ptr<AVFormatContext, ReleaseAVFormatContext>;
using AVCodecContextPtr = std::unique_ptr<AVCodecContext, ReleaseAVCodecContext>;
using SWRContextPtr = std::unique_ptr<SwrContext, ReleaseSWRContext>;
using SWSContextPtr = std::unique_ptr<SwsContext, ReleaseSWSContext>;
using AVPacketPtr = std::unique_ptr<AVPacket, ReleaseAVPacket>;
using AVFramePtr = std::unique_ptr<AVFrame, ReleaseAVFrame>;

constexpr u32 Align(u32 value, u32 alignment) {
    return (value + alignment - 1) & ~(alignment - 1);
}

} // namespace Libraries::AvPlayer
