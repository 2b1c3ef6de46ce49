// The three threads of a started source: the demuxer fills the packet queues,
// the decoders turn packets into frames in free guest buffers. Only the
// source's start, stop and destruction join them; none detaches itself.
#include <chrono>
#include <thread>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include "common/log.h"
#include "common/thread.h"
#include "core/libraries/avplayer/avplayer_frames.h"
#include "core/libraries/avplayer/avplayer_source.h"
#include "core/libraries/videodec/videodec.h"

namespace Libraries::AvPlayer {

namespace {

// Thresholds for reading on, not hard limits: the demuxer continues while either enabled queue is
// below its own, so the other can grow past it.
constexpr size_t max_queued_video_packets = 31;
constexpr size_t max_queued_audio_packets = 9;
constexpr auto demuxer_idle = std::chrono::milliseconds(5);

} // namespace

// Moves the byte stream to its beginning before the container is asked to seek. It runs on the
// demuxer thread, which is the one reading the container during playback.
bool AvPlayerSource::Rewind() {
    if (avio_seek(avformat_context->pb, 0, SEEK_SET) < 0) return false;
    return SeekToStart();
}

void AvPlayerSource::DemuxerThread(std::stop_token stop) {
    Common::SetCurrentThreadName("Ostrane:AvDemuxer");
    LOG_INFO(Lib_AvPlayer, "Demuxer Thread started");
    if (!video_stream_index && !audio_stream_index) {
        LOG_WARNING(Lib_AvPlayer, "Could not start DEMUXER thread. No streams enabled.");
        return;
    }
    // A file that ends again before a packet was read since the last rewind
    // would loop without end.
    bool read_since_rewind = true;
    while (!stop.stop_requested()) {
        // Streams are interleaved, so the packets one decoder lacks may lie behind many of the
        // other stream. With 40 video packets and 3 audio packets queued, reading goes on for the
        // sake of the audio.
        const bool wanted = video_packets.Size() < max_queued_video_packets ||
                            (audio_stream_index && audio_packets.Size() < max_queued_audio_packets);
        if (!wanted) {
            // Both queues are full enough. The thread polls instead of waiting on an event, so a
            // stop request is seen after at most about one idle period.
            std::this_thread::sleep_for(demuxer_idle);
            continue;
        }
        AVPacketPtr packet{av_packet_alloc()};
        // A failed packet allocation is turned into an FFmpeg error code and takes the same path
        // as a read error.
        const int result =
            packet ? av_read_frame(avformat_context.get(), packet.get()) : AVERROR(ENOMEM);
        if (result == AVERROR_EOF) {
            if (is_looping && read_since_rewind) {
                LOG_INFO(Lib_AvPlayer, "EOF reached in demuxer. Looping the source...");
                state.OnWarning(ORBIS_AVPLAYER_ERROR_WAR_LOOPING_BACK);
                // The queues are not cleared, so packets of the finished pass are still decoded
                // before those of the new one. If the rewind fails, the break below treats this as
                // the ordinary end of the file.
                if (Rewind()) {
                    read_since_rewind = false;
                    continue;
                }
            } else {
                LOG_INFO(Lib_AvPlayer, "EOF reached in demuxer. Exiting.");
            }
            break;
        }
        if (result < 0) {
            LOG_ERROR(Lib_AvPlayer, "Could not read AV frame: error = {}", result);
            state.OnError();
            // Leaves without setting is_eof or reporting OnEOF: a read error is not the end of the
            // movie.
            return;
        }
        read_since_rewind = true;
        const u32 index = static_cast<u32>(packet->stream_index);
        // A packet of a stream that is not enabled is not moved into a queue and is freed at the
        // end of this pass.
        if (video_stream_index && index == *video_stream_index) {
            video_packets.Push(std::move(packet));
            video_packet_cv.Notify();
        } else if (audio_stream_index && index == *audio_stream_index) {
            audio_packets.Push(std::move(packet));
            audio_packet_cv.Notify();
        }
    }
    // A stop is not the end of the file.
    if (stop.stop_requested()) return;
    // Set before the events are notified, because a decoder waiting for packets checks this flag
    // when it wakes and would otherwise go back to sleep.
    is_eof = true;
    for (EventCV* event : {&audio_packet_cv, &audio_frame_cv, &audio_buffer_cv, &video_packet_cv,
                           &video_frame_cv, &video_buffer_cv})
        event->Notify();
    // The end is reported once both decoders have finished, so their last frames are queued by
    // then. Start marks the decoder of a stream that is not enabled as done, so it does not hold
    // this up.
    if (!decoder_done_cv.Wait(stop, [this] { return video_decoder_done && audio_decoder_done; }))
        return;
    state.OnEOF();
    LOG_INFO(Lib_AvPlayer, "Demuxer Thread exited normally");
}

// The flag is set before the notification so that the waiting demuxer finds it. A decoder calls
// this on failure and on stop too; otherwise the demuxer would wait for it until it is stopped
// itself.
void AvPlayerSource::SetDecoderDone(std::atomic<bool>& done) {
    done = true;
    decoder_done_cv.Notify();
}

void AvPlayerSource::VideoDecoderThread(std::stop_token stop) {
    Common::SetCurrentThreadName("Ostrane:AvVideoDecoder");
    RunDecoder(stop, {"Video", "video", video_codec_context.get(), video_packets, video_packet_cv,
                      video_decoder_done, &AvPlayerSource::ReceiveVideoFrames});
}

void AvPlayerSource::AudioDecoderThread(std::stop_token stop) {
    Common::SetCurrentThreadName("Ostrane:AvAudioDecoder");
    RunDecoder(stop, {"Audio", "audio", audio_codec_context.get(), audio_packets, audio_packet_cv,
                      audio_decoder_done, &AvPlayerSource::ReceiveAudioFrames});
}

// One loop serves both decoders; the stream record supplies the codec, the packet queue, the done
// flag and the method that collects the frames. Each packet sent is followed by taking out the
// frames the codec has ready, before the next packet is fetched.
void AvPlayerSource::RunDecoder(std::stop_token stop, const DecoderStream& stream) {
    LOG_INFO(Lib_AvPlayer, "{} Decoder Thread started", stream.title);
    bool draining = false;
    while (!stop.stop_requested()) {
        std::optional<AVPacketPtr> packet = stream.packets.Pop();
        if (!packet) {
            if (!is_eof) {
                // The end of the file is part of the condition because no further packet would
                // come to wake this thread.
                stream.packet_cv.Wait(stop, [&] { return stream.packets.Size() != 0 || is_eof; });
                continue;
            }
            // The end of the file: the frames the decoder still holds for
            // reordering come out, then it reports its end.
            if (draining) break;
            draining = true;
        }
        // A null packet tells FFmpeg to drain: the codec takes no more input and gives out what it
        // still holds until it reports AVERROR_EOF.
        const int sent = avcodec_send_packet(stream.codec, packet ? packet->get() : nullptr);
        if (sent == AVERROR(EAGAIN)) continue;
        if (sent < 0) {
            LOG_ERROR(Lib_AvPlayer, "Could not send packet to the {} codec. Error = {}",
                      stream.name, sent);
            state.OnError();
            return SetDecoderDone(stream.done);
        }
        // Again and Stopped both return to the loop head, where Again leads to the next packet and
        // Stopped ends the loop.
        const Receive received = (this->*stream.receive)(stop);
        if (received == Receive::Failed) return SetDecoderDone(stream.done);
        if (received == Receive::End) {
            LOG_INFO(Lib_AvPlayer, "EOF reached in {} decoder", stream.name);
            break;
        }
    }
    LOG_INFO(Lib_AvPlayer, "{} Decoder Thread exited normally", stream.title);
    SetDecoderDone(stream.done);
}

AvPlayerSource::Receive AvPlayerSource::ReceiveVideoFrames(std::stop_token stop) {
    while (true) {
        // A free buffer is awaited before the codec is asked, so a decoded frame has a place to
        // go. This is also the brake on the pipeline: while the guest takes no frames, the decoder
        // waits here, packets pile up and the demuxer idles.
        if (!video_buffer_cv.Wait(stop, [this] { return video_buffers.Size() != 0; }))
            return Receive::Stopped;
        AVFramePtr frame{av_frame_alloc()};
        const int result = avcodec_receive_frame(video_codec_context.get(), frame.get());
        // No buffer has been taken from the pool yet, so leaving here or at the end of the stream
        // costs none.
        if (result == AVERROR(EAGAIN)) return Receive::Again;
        if (result == AVERROR_EOF) return Receive::End;
        if (result < 0) {
            LOG_ERROR(Lib_AvPlayer, "Could not receive frame from the video codec. Error = {}",
                      result);
            state.OnError();
            return Receive::Failed;
        }
        // The queue cannot be empty here: during playback this thread is the one that takes from
        // it, and others just add.
        GuestBuffer buffer = std::move(*video_buffers.Pop());
        if (frame->format != AV_PIX_FMT_NV12) {
            AVFramePtr nv12 = ConvertVideoFrame(sws_context, *frame);
            // The buffer goes back to the guest: the pool is one smaller.
            if (!nv12) {
                state.OnError();
                return Receive::Failed;
            }
            frame = std::move(nv12);
        }
        // The result is not needed: a dropped frame has returned its buffer, and decoding goes on
        // with the next.
        QueueVideoFrame(*frame, std::move(buffer));
    }
}

// Takes ownership of the buffer and either queues it with the frame's picture or puts it back in
// the pool. The buffers were sized from the codec's dimensions at Start, so a stream that switches
// to a larger picture later may not fit.
bool AvPlayerSource::QueueVideoFrame(const AVFrame& frame, GuestBuffer&& buffer) {
    const AVRational time_base = avformat_context->streams[*video_stream_index]->time_base;
    Frame out{std::move(buffer), {}};
    if (!PrepareVideoFrame(frame, out.buffer.Data(), out.buffer.Size(), time_base, out.info)) {
        if (!video_oversize_warned) {
            // Warned once for each run, since every following frame of that size would repeat it;
            // Start clears the flag.
            video_oversize_warned = true;
            LOG_WARNING(Lib_AvPlayer,
                        "Dropping {}x{} video frames: they need {} bytes, the buffers hold {}",
                        frame.width, frame.height,
                        Videodec::NV12Size(static_cast<u32>(std::max(frame.width, 0)),
                                           static_cast<u32>(std::max(frame.height, 0))),
                        out.buffer.Size());
        }
        // No notification is needed: the thread that waits for video buffers is this one, and it
        // checks the pool before it waits.
        video_buffers.Push(std::move(out.buffer));
        return false;
    }
    {
        std::lock_guard lock(video_frames.mutex);
        video_frames.frames.push_back(std::move(out));
    }
    video_frame_cv.Notify();
    return true;
}

AvPlayerSource::Receive AvPlayerSource::ReceiveAudioFrames(std::stop_token stop) {
    while (true) {
        // As with video, the buffer is secured before the codec is asked for a frame.
        if (!audio_buffer_cv.Wait(stop, [this] { return audio_buffers.Size() != 0; }))
            return Receive::Stopped;
        AVFramePtr frame{av_frame_alloc()};
        const int result = avcodec_receive_frame(audio_codec_context.get(), frame.get());
        if (result == AVERROR(EAGAIN)) return Receive::Again;
        if (result == AVERROR_EOF) return Receive::End;
        if (result < 0) {
            LOG_ERROR(Lib_AvPlayer, "Could not receive frame from the audio codec. Error = {}",
                      result);
            state.OnError();
            return Receive::Failed;
        }
        GuestBuffer buffer = std::move(*audio_buffers.Pop());
        if (frame->format != AV_SAMPLE_FMT_S16) {
            AVFramePtr s16 = ConvertAudioFrame(swr_context, *frame);
            if (!s16) {
                state.OnError();
                return Receive::Failed;
            }
            frame = std::move(s16);
        }
        // False means a stop came while waiting for a further buffer. Pieces already queued stay
        // there until the source releases its queues.
        if (!QueueAudioFrame(stop, *frame, std::move(buffer))) return Receive::Stopped;
    }
}

bool AvPlayerSource::QueueAudioFrame(std::stop_token stop, const AVFrame& frame,
                                     GuestBuffer&& first) {
    // The size of the first buffer is used for the split, so it is read before the buffer is
    // moved. With 8 channels of 16-bit samples, 32768 bytes hold 2048 samples, so a frame of 4096
    // samples needs at least two pieces.
    const AVRational time_base = avformat_context->streams[*audio_stream_index]->time_base;
    // A frame larger than one buffer (many channels, long frames) is handed
    // out in pieces, each in a buffer of its own.
    const std::vector<AudioPiece> pieces =
        AudioPieces(static_cast<u32>(std::max(frame.ch_layout.nb_channels, 0)),
                    static_cast<u32>(std::max(frame.nb_samples, 0)), first.Size());
    GuestBuffer buffer = std::move(first);
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i != 0) {
            // The first piece uses the buffer passed in; each later one waits for the guest to
            // return one. The old buffer has been moved into a queued frame by then, so the
            // assignment below frees nothing.
            if (!audio_buffer_cv.Wait(stop, [this] { return audio_buffers.Size() != 0; }))
                return false;
            buffer = std::move(*audio_buffers.Pop());
        }
        Frame out{std::move(buffer), {}};
        PrepareAudioFrame(frame, pieces[i].first, pieces[i].count, out.buffer.Data(), time_base,
                          out.info);
        {
            // The lock ends with this block, before the notification, so a woken thread does not
            // run into it.
            std::lock_guard lock(audio_frames.mutex);
            audio_frames.frames.push_back(std::move(out));
        }
        audio_frame_cv.Notify();
    }
    // Nothing was handed out: the buffer goes back to the pool.
    if (pieces.empty()) audio_buffers.Push(std::move(buffer));
    return true;
}

} // namespace Libraries::AvPlayer
