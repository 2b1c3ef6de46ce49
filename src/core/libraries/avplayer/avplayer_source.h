// One movie file turned into decoded frames for the guest: opened with FFmpeg
// through the guest's file callbacks or from the host path, its H.264 and AAC
// streams listed, and once started demuxed and decoded on three threads into
// buffers the guest's allocators gave. Video is held back until the playback
// clock reaches its timestamp.
//
// Callers serialise the source's life against its use (the state machine's
// shared lock); start and stop serialise on their own.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/libraries/avplayer/avplayer_common.h"
#include "core/libraries/avplayer/avplayer_types.h"
#include "core/libraries/avplayer/thread.h"

namespace Libraries::AvPlayer {

class IDataStreamer;

// How the source reports to the state machine; called on the source's own
// threads.
class AvPlayerStateCallback {
  public:
    virtual ~AvPlayerStateCallback() = default;
    virtual AvPlayerAvSyncMode GetSyncMode() = 0;
    virtual void OnWarning(u32 id) = 0;
    virtual void OnError() = 0;
    virtual void OnEOF() = 0;
};

// Memory from a guest allocator, handed back through the matching
// deallocator when destroyed.
class GuestBuffer {
  public:
    GuestBuffer(const AvPlayerMemAllocator& memory, void* address, u64 size, bool is_texture);
    GuestBuffer(GuestBuffer&& other) noexcept;
    GuestBuffer& operator=(GuestBuffer&& other) noexcept;
    GuestBuffer(const GuestBuffer&) = delete;
    GuestBuffer& operator=(const GuestBuffer&) = delete;
    ~GuestBuffer();

    u8* Data() const { return static_cast<u8*>(address); }
    u64 Size() const { return size; }

  private:
    void Release();

    const AvPlayerMemAllocator* memory;
    void* address;
    u64 size;
    bool is_texture;
};

struct Frame {
    GuestBuffer buffer;
    AvPlayerFrameInfoEx info;
};

class AvPlayerSource {
  public:
    explicit AvPlayerSource(AvPlayerStateCallback& state);
    ~AvPlayerSource();
    AvPlayerSource(const AvPlayerSource&) = delete;
    AvPlayerSource& operator=(const AvPlayerSource&) = delete;

    bool Init(const AvPlayerInitData& init_data, std::string_view path);
    bool FindStreams();
    s32 GetStreamCount() const;
    bool GetStreamInfo(u32 index, AvPlayerStreamInfo& info) const;
    bool EnableStream(u32 index);
    void SetLooping(bool is_looping);
    // True when more than num_frames video packets wait or the file has
    // been read to its end.
    std::optional<bool> HasFrames(u32 num_frames) const;
    bool Start();
    bool Stop();
    void Pause();
    void Resume();
    bool GetVideoData(AvPlayerFrameInfo& video_info);
    bool GetVideoData(AvPlayerFrameInfoEx& video_info);
    bool GetAudioData(AvPlayerFrameInfo& audio_info);
    bool IsActive() const;
    u64 CurrentTime();
    // True while a pipeline thread has not finished.
    bool HasRunningThreads() const;

  private:
    using Clock = std::chrono::steady_clock;

    struct StreamRecord {
        u32 stream_index;
        AvPlayerStreamInfo info;
    };

    struct DecodedFrames {
        mutable std::mutex mutex;
        std::deque<Frame> frames;
    };

    enum class Receive { Again, End, Failed, Stopped };

    AvPlayerStreamInfo CreateStreamInfo(u32 index) const;
    u64 StreamDurationMillis(u32 index) const;
    u64 DurationMillis() const;
    bool AllQueuesEmpty() const;
    AVCodecContextPtr OpenDecoder(u32 index, bool video) const;
    bool AllocateBuffers(AvPlayerQueue<GuestBuffer>& queue, u32 count, u32 alignment, u64 size,
                         bool texture);
    bool SeekToStart();
    void ReleaseEverything();
    std::optional<Frame> TakeVideoFrame(bool wait_for_clock);
    void SetDecoderDone(std::atomic<bool>& done);

    void DemuxerThread(std::stop_token stop);
    void VideoDecoderThread(std::stop_token stop);
    void AudioDecoderThread(std::stop_token stop);
    Receive ReceiveVideoFrames(std::stop_token stop);
    Receive ReceiveAudioFrames(std::stop_token stop);
    // One stream's decoder: packets in, frames out through receive.
    struct DecoderStream {
        const char* title;
        const char* name;
        AVCodecContext* codec;
        AvPlayerQueue<AVPacketPtr>& packets;
        EventCV& packet_cv;
        std::atomic<bool>& done;
        Receive (AvPlayerSource::*receive)(std::stop_token);
    };
    void RunDecoder(std::stop_token stop, const DecoderStream& stream);
    bool QueueVideoFrame(const AVFrame& frame, GuestBuffer&& buffer);
    bool QueueAudioFrame(std::stop_token stop, const AVFrame& frame, GuestBuffer&& first);
    bool Rewind();

    AvPlayerStateCallback& state;
    std::vector<StreamRecord> streams;
    AvPlayerMemAllocator memory_replacement{};
    u32 num_output_video_framebuffers = 2;

    std::atomic<bool> is_looping{false};
    std::atomic<bool> is_paused{false};
    std::atomic<bool> is_eof{false};

    std::unique_ptr<IDataStreamer> up_data_streamer;

    AvPlayerQueue<GuestBuffer> audio_buffers;
    AvPlayerQueue<GuestBuffer> video_buffers;
    AvPlayerQueue<AVPacketPtr> audio_packets;
    AvPlayerQueue<AVPacketPtr> video_packets;
    DecodedFrames audio_frames;
    DecodedFrames video_frames;

    // The frames the guest holds until its next call, each with the lock
    // that also serialises its hand-out.
    std::mutex video_delivery_mutex;
    std::optional<Frame> current_video_frame;
    std::mutex audio_delivery_mutex;
    std::optional<Frame> current_audio_frame;

    std::optional<u32> video_stream_index;
    std::optional<u32> audio_stream_index;

    EventCV audio_packet_cv;
    EventCV audio_frame_cv;
    EventCV audio_buffer_cv;
    EventCV video_packet_cv;
    EventCV video_frame_cv;
    EventCV video_buffer_cv;
    // The demuxer waits on it for both decoders before it reports the end.
    EventCV decoder_done_cv;
    std::atomic<bool> video_decoder_done{true};
    std::atomic<bool> audio_decoder_done{true};
    bool video_oversize_warned = false;

    std::mutex control_mutex;

    AVFormatContextPtr avformat_context;
    AVCodecContextPtr video_codec_context;
    AVCodecContextPtr audio_codec_context;
    SWRContextPtr swr_context;
    SWSContextPtr sws_context;

    // Declared after everything the threads use, so they stop first.
    Kernel::Thread demuxer_thread;
    Kernel::Thread video_decoder_thread;
    Kernel::Thread audio_decoder_thread;

    std::mutex clock_mutex;
    std::optional<u64> last_audio_ts;
    std::optional<Clock::time_point> audio_handout_time;
    std::optional<Clock::time_point> start_time;
    Clock::time_point pause_time{};
    Clock::duration pause_duration{};
};

} // namespace Libraries::AvPlayer
