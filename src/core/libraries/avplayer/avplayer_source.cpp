/*
 * Opens a movie with FFmpeg, lists its streams and runs playback between Start and Stop. Guest
 * buffers circulate: Start puts them in a pool, a decoder fills one and queues it as a frame,
 * GetVideoData or GetAudioData hands it to the guest, and the next frame handed out sends it back
 * to the pool. Init, FindStreams, EnableStream and Start follow in that order. The control mutex
 * keeps Start and Stop apart, the delivery mutexes guard the frame the guest holds, and the clock
 * mutex guards the times behind CurrentTime.
 */
#include "core/libraries/avplayer/avplayer_source.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
}

#include "common/assert.h"
#include "common/log.h"
#include "core/libraries/avplayer/avplayer_file_streamer.h"
#include "core/libraries/videodec/videodec.h"
#include "runtime/services.h"

namespace Libraries::AvPlayer {

namespace {

constexpr u32 audio_buffer_size = 32768;
constexpr u32 audio_buffer_alignment = 16;
constexpr u32 video_buffer_alignment = 256;
constexpr size_t host_path_size = 1024;

// Requests below 3, zero and negative ones included, give 2 buffers, and larger ones are capped at
// 16: 1 gives 2, 5 gives 5, 20 gives 16. With at least two, the decoder can fill one while the
// guest holds the other.
u32 VideoBufferCount(s32 requested) {
    if (requested < 3) return 2;
    return static_cast<u32>(std::min(requested, 16));
}

bool IsAcceptedCodec(AVCodecID id) {
    // 172 is accepted beside H.264 and AAC by number.
    return id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_AAC || static_cast<int>(id) == 172;
}

// Converts a count of time base units to milliseconds: 180000 units of 1/90000 s are 2000.
u64 ToMillis(s64 value, AVRational time_base) {
    return static_cast<u64>(av_rescale_q(value, time_base, AVRational{1, 1000}));
}

} // namespace

// Keeps a pointer to the allocator, not a copy, so the allocator must outlive the buffer. The
// source passes its own member and empties its queues before it goes.
GuestBuffer::GuestBuffer(const AvPlayerMemAllocator& memory_, void* address_, u64 size_,
                         bool is_texture_)
    : memory(&memory_), address(address_), size(size_), is_texture(is_texture_) {}

// The source of the move loses its address, so each allocation is freed by exactly one buffer.
GuestBuffer::GuestBuffer(GuestBuffer&& other) noexcept
    : memory(other.memory), address(std::exchange(other.address, nullptr)), size(other.size),
      is_texture(other.is_texture) {}

GuestBuffer& GuestBuffer::operator=(GuestBuffer&& other) noexcept {
    if (this != &other) {
        // The memory held so far is freed through its own allocator before the new values
        // overwrite the fields. The check for self-assignment keeps a buffer from freeing itself
        // here.
        Release();
        memory = other.memory;
        address = std::exchange(other.address, nullptr);
        size = other.size;
        is_texture = other.is_texture;
    }
    return *this;
}

GuestBuffer::~GuestBuffer() {
    Release();
}

// A null address marks a buffer that was moved from or already released, which makes a repeated
// call harmless. Texture memory has its own guest callback and must go back through it.
void GuestBuffer::Release() {
    if (!address) return;
    if (is_texture)
        memory->deallocate_texture(memory->object, address);
    else
        memory->deallocate(memory->object, address);
    address = nullptr;
}

AvPlayerSource::AvPlayerSource(AvPlayerStateCallback& state_) : state(state_) {}

AvPlayerSource::~AvPlayerSource() {
    // Threads that still run need a stop request before they can be joined. The joins below then
    // cover a run that ended by itself, for which Stop is not called.
    if (HasRunningThreads()) Stop();
    video_decoder_thread.Join();
    audio_decoder_thread.Join();
    demuxer_thread.Join();
    // The threads are joined; what remains goes back to the guest.
    ReleaseEverything();
    sws_context.reset();
    swr_context.reset();
    audio_codec_context.reset();
    video_codec_context.reset();
    // The container goes before the file streamer because its I/O context belongs to the streamer.
    avformat_context.reset();
    up_data_streamer.reset();
}

// Opens the container but does not look for streams yet. Before avformat_open_input has been
// called the context must be freed by hand on failure; after that FFmpeg frees it.
bool AvPlayerSource::Init(const AvPlayerInitData& init_data, std::string_view path) {
    // Copied into a member because the guest buffers refer to it for as long as they live.
    memory_replacement = init_data.memory_replacement;
    num_output_video_framebuffers = VideoBufferCount(init_data.num_output_video_framebuffers);
    const std::string text(path);

    AVFormatContext* context = avformat_alloc_context();
    if (!context) {
        LOG_ERROR(Lib_AvPlayer, "Could not allocate AVFormatContext for {}", text);
        return false;
    }
    int result;
    // The player fills this in only when the guest supplied all four file callbacks, so testing
    // one of them is enough.
    if (init_data.file_replacement.open) {
        LOG_INFO(Lib_AvPlayer, "Opening {} through the game-provided file replacement", text);
        auto streamer = std::make_unique<AvPlayerFileStreamer>(init_data.file_replacement);
        if (!streamer->Init(path)) {
            avformat_free_context(context);
            return false;
        }
        up_data_streamer = std::move(streamer);
        // The I/O context must be in place before the open, which then needs no path. The flag
        // tells FFmpeg that the context is the caller's, so it will not close it.
        context->pb = up_data_streamer->GetContext();
        context->flags |= AVFMT_FLAG_CUSTOM_IO;
        result = avformat_open_input(&context, nullptr, nullptr, nullptr);
    } else {
        char host_path[host_path_size];
        if (runtime_file_translate(text.c_str(), host_path, sizeof host_path) != 0) {
            LOG_ERROR(Lib_AvPlayer, "Cannot translate guest path {}", text);
            avformat_free_context(context);
            return false;
        }
        LOG_INFO(Lib_AvPlayer, "Opening {} from host path {}", text, host_path);
        result = avformat_open_input(&context, host_path, nullptr, nullptr);
    }
    // A failed open has freed the context.
    if (result < 0) return false;
    avformat_context.reset(context);
    return true;
}

// Builds the list whose positions are the stream numbers the guest uses. Skipped codecs leave no
// gap, so each record also keeps the container's index: with H.264 at 0, a subtitle at 1 and AAC
// at 2, the guest's stream 1 is the container's stream 2.
bool AvPlayerSource::FindStreams() {
    if (!avformat_context) return false;
    if (avformat_find_stream_info(avformat_context.get(), nullptr) < 0) return false;
    const u32 count = avformat_context->nb_streams;
    for (u32 i = 0; i < count; ++i) {
        if (!IsAcceptedCodec(avformat_context->streams[i]->codecpar->codec_id)) continue;
        streams.push_back({i, CreateStreamInfo(i)});
    }
    LOG_INFO(Lib_AvPlayer, "Stream Count: {}", streams.size());
    // A movie without any accepted stream counts as a failure.
    return !streams.empty();
}

// Prefers the stream's own duration. An unset one is negative in FFmpeg and fails the test, and
// the checks of the time base keep a zero denominator out of the conversion.
u64 AvPlayerSource::StreamDurationMillis(u32 index) const {
    const AVStream* stream = avformat_context->streams[index];
    if (stream->duration > 0 && stream->time_base.num > 0 && stream->time_base.den > 0) {
        const u64 millis = ToMillis(stream->duration, stream->time_base);
        // A duration that rounds to 0 ms counts as unknown and falls through to the container's.
        if (millis >= 1) return millis;
    }
    // The container's duration is in microseconds, so 2500000 gives 2500 ms; an unknown one gives
    // 0.
    return avformat_context->duration > 0 ? static_cast<u64>(avformat_context->duration) / 1000 : 0;
}

AvPlayerStreamInfo AvPlayerSource::CreateStreamInfo(u32 index) const {
    const AVStream* stream = avformat_context->streams[index];
    const AVCodecParameters* parameters = stream->codecpar;
    AvPlayerStreamInfo info{};
    switch (parameters->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        info.type = AvPlayerStreamType::Video;
        break;
    case AVMEDIA_TYPE_AUDIO:
        info.type = AvPlayerStreamType::Audio;
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        info.type = AvPlayerStreamType::TimedText;
        break;
    default:
        // The file's own value: listed as unknown, never a stop.
        LOG_ERROR(Lib_AvPlayer, "Unexpected AVMediaType {}, codec id {}",
                  static_cast<int>(parameters->codec_type), static_cast<int>(parameters->codec_id));
        info.type = AvPlayerStreamType::Unknown;
        break;
    }
    info.duration = StreamDurationMillis(index);

    u8 language[4] = {};
    if (const AVDictionaryEntry* entry = av_dict_get(stream->metadata, "language", nullptr, 0)) {
        // At most three characters are copied into four zeroed bytes, so the code stays
        // terminated: "engl" becomes "eng". A missing entry leaves all four bytes zero.
        std::strncpy(reinterpret_cast<char*>(language), entry->value, 3);
        LOG_INFO(Lib_AvPlayer, "Stream {} language = {}", index, reinterpret_cast<char*>(language));
    } else {
        LOG_WARNING(Lib_AvPlayer, "Stream {} language is unknown", index);
    }
    switch (info.type) {
    case AvPlayerStreamType::Video: {
        LOG_INFO(Lib_AvPlayer, "Stream {} is a video stream.", index);
        AvPlayerVideo& video = info.details.video;
        // The reported size is rounded up to a multiple of 16, so a height of 1080 becomes 1088. A
        // negative size from the file is taken as 0 before the conversion to unsigned.
        video.width = Align(static_cast<u32>(std::max(parameters->width, 0)), 16);
        video.height = Align(static_cast<u32>(std::max(parameters->height, 0)), 16);
        // Uses the real size, not the rounded one, so 1920x1080 stays at about 1.78. A height of 0
        // gives 0 instead of a division by zero.
        video.aspect_ratio = parameters->height > 0 ? static_cast<f32>(parameters->width) /
                                                          static_cast<f32>(parameters->height)
                                                    : 0;
        std::memcpy(video.language_code, language, 4);
        break;
    }
    case AvPlayerStreamType::Audio: {
        LOG_INFO(Lib_AvPlayer, "Stream {} is an audio stream.", index);
        AvPlayerAudio& audio = info.details.audio;
        audio.channel_count = static_cast<u16>(parameters->ch_layout.nb_channels);
        audio.sample_rate = static_cast<u32>(parameters->sample_rate);
        audio.size = 0;
        std::memcpy(audio.language_code, language, 4);
        break;
    }
    default:
        // Timed text and streams of unknown type share this layout.
        std::memcpy(info.details.subs.language_code, language, 4);
        info.details.subs.text_size = 12;
        info.details.subs.font_size = 12;
        break;
    }
    return info;
}

// The longest of the enabled streams, in milliseconds. If that is unknown, the longest of all the
// container's streams is taken, including those the guest cannot see; 0 means that none is known.
u64 AvPlayerSource::DurationMillis() const {
    if (!avformat_context) return 0;
    u64 duration = 0;
    if (video_stream_index) duration = StreamDurationMillis(*video_stream_index);
    if (audio_stream_index)
        duration = std::max(duration, StreamDurationMillis(*audio_stream_index));
    if (duration != 0) return duration;
    for (u32 i = 0; i < avformat_context->nb_streams; ++i)
        duration = std::max(duration, StreamDurationMillis(i));
    return duration;
}

s32 AvPlayerSource::GetStreamCount() const {
    return static_cast<s32>(streams.size());
}

bool AvPlayerSource::GetStreamInfo(u32 index, AvPlayerStreamInfo& info) const {
    if (index >= streams.size()) {
        LOG_ERROR(Lib_AvPlayer, "Could not get stream {} info.", index);
        return false;
    }
    info = streams[index].info;
    return true;
}

// Takes the guest's stream number and stores the container's index. One stream of each kind can be
// enabled, so a second video stream replaces the first. Other types enable nothing but still count
// as success.
bool AvPlayerSource::EnableStream(u32 index) {
    if (index >= streams.size()) return false;
    const StreamRecord& record = streams[index];
    switch (record.info.type) {
    case AvPlayerStreamType::Video:
        video_stream_index = record.stream_index;
        LOG_INFO(Lib_AvPlayer, "Video stream {} enabled", record.stream_index);
        break;
    case AvPlayerStreamType::Audio:
        audio_stream_index = record.stream_index;
        LOG_INFO(Lib_AvPlayer, "Audio stream {} enabled", record.stream_index);
        break;
    default:
        LOG_WARNING(Lib_AvPlayer, "Unknown stream type {} for stream {}",
                    static_cast<u32>(record.info.type), record.stream_index);
        break;
    }
    return true;
}

void AvPlayerSource::SetLooping(bool looping) {
    is_looping.store(looping);
}

std::optional<bool> AvPlayerSource::HasFrames(u32 num_frames) const {
    // Counts packets waiting to be decoded, and more than num_frames are required: for 3 it takes
    // 4. The end of the file also counts, since a short movie may never queue that many.
    return video_packets.Size() > num_frames || is_eof.load();
}

bool AvPlayerSource::SeekToStart() {
    // The whole container: a seek of one stream to timestamp 0 would skip
    // the audio's priming packet, which lies before 0, and the first audio
    // frame would be decoded without it.
    const s64 start =
        avformat_context->start_time != AV_NOPTS_VALUE ? avformat_context->start_time : 0;
    // Stream -1 means the container's own time scale, in which start_time is given too. The upper
    // bound equals the target, so the seek lands at the start or before it, never after.
    if (avformat_seek_file(avformat_context.get(), -1, INT64_MIN, start, start, 0) < 0) {
        LOG_ERROR(Lib_AvPlayer, "Could not seek to the start of the movie.");
        return false;
    }
    return true;
}

// Returns an opened decoder or null. The smart pointer owns the context from its allocation on, so
// the early returns free it.
AVCodecContextPtr AvPlayerSource::OpenDecoder(u32 index, bool video) const {
    const AVCodecParameters* parameters = avformat_context->streams[index]->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
    // An unknown codec and a failed allocation both end as a null context and share one message.
    AVCodecContextPtr context{decoder ? avcodec_alloc_context3(decoder) : nullptr};
    if (!context) {
        LOG_ERROR(Lib_AvPlayer, "Could not find a decoder for stream {}.", index);
        return nullptr;
    }
    if (avcodec_parameters_to_context(context.get(), parameters) < 0) {
        LOG_ERROR(Lib_AvPlayer, "Could not copy stream {} avcodec parameters to context.", index);
        return nullptr;
    }
    if (avcodec_open2(context.get(), decoder, nullptr) < 0) {
        if (video)
            LOG_ERROR(Lib_AvPlayer, "Could not open avcodec for video stream {}.", index);
        else
            LOG_ERROR(Lib_AvPlayer, "Could not open avcodec for audio stream {}.", index);
        return nullptr;
    }
    return context;
}

// Fills a pool with count guest buffers. On failure the buffers already allocated stay in the
// queue; Start's failure path releases them.
bool AvPlayerSource::AllocateBuffers(AvPlayerQueue<GuestBuffer>& queue, u32 count, u32 alignment,
                                     u64 size, bool texture) {
    const AvPlayerAllocate allocate =
        texture ? memory_replacement.allocate_texture : memory_replacement.allocate;
    for (u32 i = 0; i < count; ++i) {
        void* address = allocate(memory_replacement.object, alignment, static_cast<u32>(size));
        // The guest's allocator is out of memory: playback cannot start, and
        // what was allocated goes back.
        if (!address) {
            LOG_ERROR(Lib_AvPlayer, "Could not allocate frame buffer.");
            return false;
        }
        // The texture flag travels with the buffer so that it is later freed through the callback
        // matching the allocation above. The allocator passed is the member, which outlives the
        // buffer.
        queue.Push(GuestBuffer(memory_replacement, address, size, texture));
    }
    return true;
}

// Prepares everything the threads use before the first of them runs: position, decoders, buffers
// and flags. It fails without side effects when no container is open or a run is still going on.
bool AvPlayerSource::Start() {
    std::lock_guard lock(control_mutex);
    if (!avformat_context || HasRunningThreads()) return false;
    // What a run that ended by itself left behind goes back first.
    video_decoder_thread.Join();
    audio_decoder_thread.Join();
    demuxer_thread.Join();
    ReleaseEverything();
    // No thread runs yet when this is called, so buffers and decoders can be dropped without a
    // stop.
    const auto fail = [this] {
        ReleaseEverything();
        video_codec_context.reset();
        audio_codec_context.reset();
        return false;
    };
    // A new run begins at the start of the movie, wherever the last one ended. The seek must come
    // before the demuxer thread, which reads the same container.
    if ((video_stream_index || audio_stream_index) && !SeekToStart()) return fail();
    if (video_stream_index) {
        const u32 index = *video_stream_index;
        video_codec_context = OpenDecoder(index, true);
        if (!video_codec_context) return fail();
        // The size comes from the codec's dimensions at this moment; QueueVideoFrame drops later
        // frames that do not fit.
        const u64 size =
            Videodec::NV12Size(static_cast<u32>(std::max(video_codec_context->width, 0)),
                               static_cast<u32>(std::max(video_codec_context->height, 0)));
        if (!AllocateBuffers(video_buffers, num_output_video_framebuffers, video_buffer_alignment,
                             size, true))
            return fail();
    }
    if (!video_stream_index && !audio_stream_index) {
        LOG_ERROR(Lib_AvPlayer, "Could not start playback. No streams.");
        // Neither stream is enabled, so no decoder was opened and no buffer allocated: there is
        // nothing to undo.
        return false;
    }
    if (audio_stream_index) {
        const u32 index = *audio_stream_index;
        audio_codec_context = OpenDecoder(index, false);
        if (!audio_codec_context) return fail();
        // Twice as many audio buffers as video ones: with 4 video buffers there are 8, or 262144
        // bytes.
        if (!AllocateBuffers(audio_buffers, num_output_video_framebuffers * 2,
                             audio_buffer_alignment, audio_buffer_size, false))
            return fail();
    }
    video_oversize_warned = false;
    is_eof = false;
    is_paused = false;
    // A stream that is not enabled counts as finished from the start, because no thread will ever
    // report it and the demuxer waits for both.
    video_decoder_done = !video_stream_index.has_value();
    audio_decoder_done = !audio_stream_index.has_value();
    // AvPlayer::Close compares this address with the current thread's owner to notice that it runs
    // on one of these threads. It has to be the address of the callback interface, as used there.
    const void* owner = &state;
    demuxer_thread.Run([this](std::stop_token stop) { DemuxerThread(stop); }, owner);
    if (video_stream_index)
        video_decoder_thread.Run([this](std::stop_token stop) { VideoDecoderThread(stop); }, owner);
    if (audio_stream_index)
        audio_decoder_thread.Run([this](std::stop_token stop) { AudioDecoderThread(stop); }, owner);
    // The clock starts last. Until then CurrentTime gives 0, which holds back synchronized video
    // frames with a later timestamp.
    std::lock_guard clock(clock_mutex);
    start_time = Clock::now();
    return true;
}

bool AvPlayerSource::HasRunningThreads() const {
    return !demuxer_thread.Finished() || !video_decoder_thread.Finished() ||
           !audio_decoder_thread.Finished();
}

// Ends the run and gives the guest its buffers back. It joins the three threads, so none of them
// may call it.
bool AvPlayerSource::Stop() {
    std::lock_guard lock(control_mutex);
    if (!HasRunningThreads()) {
        LOG_WARNING(Lib_AvPlayer, "Could not stop playback: already stopped.");
        return false;
    }
    // All three are asked to stop before the first join, so that they wind down side by side and
    // none waits for another that has not been told.
    video_decoder_thread.RequestStop();
    audio_decoder_thread.RequestStop();
    demuxer_thread.RequestStop();
    video_decoder_thread.Join();
    audio_decoder_thread.Join();
    demuxer_thread.Join();
    // The demuxer reads through the streamer, so it is reset only after that thread has been
    // joined.
    if (up_data_streamer) up_data_streamer->Reset();
    ReleaseEverything();
    video_codec_context.reset();
    audio_codec_context.reset();
    is_paused = false;
    is_eof = false;
    return true;
}

// Empties the pools, the queues and the clock, and takes back the frame the guest holds, whose
// data pointer is invalid afterwards. The three threads must be joined or not yet started, since
// they use these buffers without expecting them to vanish.
void AvPlayerSource::ReleaseEverything() {
    {
        // A guest thread may be fetching a frame at this moment; the delivery mutex makes the
        // release wait for it.
        std::lock_guard video(video_delivery_mutex);
        current_video_frame.reset();
    }
    {
        std::lock_guard audio(audio_delivery_mutex);
        current_audio_frame.reset();
    }
    video_buffers.Clear();
    audio_buffers.Clear();
    video_packets.Clear();
    audio_packets.Clear();
    for (DecodedFrames* decoded : {&video_frames, &audio_frames}) {
        // Declared before the lock and therefore destroyed after it: the frames' buffers call the
        // guest's deallocator when the mutex is already free.
        std::deque<Frame> old;
        std::lock_guard frames(decoded->mutex);
        old.swap(decoded->frames);
    }
    std::lock_guard clock(clock_mutex);
    // Without a start time CurrentTime reports 0, as before the first start.
    last_audio_ts.reset();
    audio_handout_time.reset();
    start_time.reset();
    pause_time = {};
    pause_duration = {};
}

void AvPlayerSource::Pause() {
    std::lock_guard clock(clock_mutex);
    // While paused, CurrentTime uses this moment in place of the present one, so the position
    // stands still.
    pause_time = Clock::now();
    is_paused = true;
}

void AvPlayerSource::Resume() {
    std::lock_guard clock(clock_mutex);
    // Pauses add up: one from second 10 to 13 adds 3 seconds, which CurrentTime takes off again.
    pause_duration += Clock::now() - pause_time;
    is_paused = false;
}

// Looks at the packets and the decoded frames, but not at the frame the guest holds. Each queue is
// locked by itself, so the answer is not one common snapshot while threads run.
bool AvPlayerSource::AllQueuesEmpty() const {
    if (audio_packets.Size() != 0 || video_packets.Size() != 0) return false;
    for (const DecodedFrames* decoded : {&video_frames, &audio_frames}) {
        std::lock_guard frames(decoded->mutex);
        if (!decoded->frames.empty()) return false;
    }
    return true;
}

bool AvPlayerSource::IsActive() const {
    // Reaching the end of the file is not enough: playback lasts until the guest has taken the
    // remaining frames.
    return !is_eof.load() || !AllQueuesEmpty();
}

// The position in milliseconds. With an audio stream it follows the audio handed to the guest,
// otherwise the time since Start without pauses. After the last frame has been taken it is the
// full duration.
u64 AvPlayerSource::CurrentTime() {
    // The queues are checked before the clock mutex is taken, so their locks are not nested inside
    // it.
    if (is_eof && AllQueuesEmpty()) {
        std::lock_guard clock(clock_mutex);
        return start_time ? DurationMillis() : 0;
    }
    std::lock_guard clock(clock_mutex);
    if (!start_time) return 0;
    const Clock::time_point now = is_paused ? pause_time : Clock::now();
    if (audio_stream_index) {
        // Before the first audio frame is handed out no time counts as passed, so the position
        // stays at 0.
        const Clock::duration since =
            audio_handout_time ? now - *audio_handout_time : Clock::duration{};
        const s64 played =
            std::chrono::duration_cast<std::chrono::milliseconds>(since - pause_duration).count();
        // A frame of timestamp 5000 handed out 3040 ms ago with a 3000 ms pause since gives 5040.
        // A pause before the first audio frame makes the difference negative, and the clamp keeps
        // it from wrapping as unsigned.
        return last_audio_ts.value_or(0) + static_cast<u64>(std::max<s64>(played, 0));
    }
    // Shifting the start by the pauses takes them out: started at 0, paused for 3 s, at 10 s the
    // position is 7000.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - (*start_time + pause_duration));
    if (elapsed.count() < 1) return 0;
    const u64 millis = static_cast<u64>(elapsed.count());
    const u64 duration = DurationMillis();
    // The wall clock runs on past the end of the movie, so it is capped by the duration when that
    // is known.
    return duration != 0 ? std::min(millis, duration) : millis;
}

// Takes the oldest decoded frame, or nothing when paused, when none is ready, or when its time has
// not come. A frame refused for the clock stays at the front.
std::optional<Frame> AvPlayerSource::TakeVideoFrame(bool wait_for_clock) {
    if (is_paused) return std::nullopt;
    std::optional<u64> oldest;
    {
        std::lock_guard frames(video_frames.mutex);
        if (video_frames.frames.empty()) return std::nullopt;
        oldest = video_frames.frames.front().info.timestamp;
    }
    // The frame mutex must be free here, because CurrentTime may lock it again through
    // AllQueuesEmpty. That is why the timestamp is read in a block of its own.
    if (wait_for_clock && CurrentTime() < *oldest) return std::nullopt;
    std::lock_guard frames(video_frames.mutex);
    // The queue was unlocked in between and may have been emptied by a release, so it is checked
    // again.
    if (video_frames.frames.empty()) return std::nullopt;
    Frame frame = std::move(video_frames.frames.front());
    video_frames.frames.pop_front();
    return frame;
}

bool AvPlayerSource::GetVideoData(AvPlayerFrameInfoEx& video_info) {
    if (is_eof && AllQueuesEmpty()) return false;
    std::lock_guard delivery(video_delivery_mutex);
    // In the default mode a frame waits until the clock reaches its timestamp; in other modes it
    // is handed out as soon as it is decoded.
    std::optional<Frame> frame = TakeVideoFrame(state.GetSyncMode() == AvPlayerAvSyncMode::Default);
    if (!frame) return false;
    // The frame handed out last is recycled only now that a new one is certain. The guest's
    // pointer therefore stays valid across calls that return false, until the next success or a
    // release.
    if (current_video_frame) {
        video_buffers.Push(std::move(current_video_frame->buffer));
        current_video_frame.reset();
        video_buffer_cv.Notify();
    }
    video_info = frame->info;
    // Kept as the owner of the memory the guest now reads; without it the buffer would be freed on
    // return.
    current_video_frame = std::move(frame);
    return true;
}

bool AvPlayerSource::GetVideoData(AvPlayerFrameInfo& video_info) {
    // Fetches through the extended form and copies what the short one has room for; the remaining
    // fields are zero.
    AvPlayerFrameInfoEx info{};
    if (!GetVideoData(info)) return false;
    video_info = {};
    video_info.data = info.data;
    video_info.timestamp = info.timestamp;
    video_info.details.video.width = info.details.video.width;
    video_info.details.video.height = info.details.video.height;
    video_info.details.video.aspect_ratio = info.details.video.aspect_ratio;
    return true;
}

// Unlike video, audio is not held back by the clock: handing out a frame is what sets the clock.
bool AvPlayerSource::GetAudioData(AvPlayerFrameInfo& audio_info) {
    if (is_eof && AllQueuesEmpty()) return false;
    if (is_paused) return false;
    std::lock_guard delivery(audio_delivery_mutex);
    std::optional<Frame> frame;
    {
        std::lock_guard frames(audio_frames.mutex);
        if (audio_frames.frames.empty()) return false;
        frame = std::move(audio_frames.frames.front());
        audio_frames.frames.pop_front();
    }
    // The previous buffer returns to the pool, and the audio decoder, which may be waiting for
    // one, is woken.
    if (current_audio_frame) {
        audio_buffers.Push(std::move(current_audio_frame->buffer));
        current_audio_frame.reset();
        audio_buffer_cv.Notify();
    }
    {
        std::lock_guard clock(clock_mutex);
        // Timestamp and handout time are set together under the lock, so CurrentTime never
        // combines an old one with a new one. Earlier pauses are cleared because time is now
        // counted from this frame.
        last_audio_ts = frame->info.timestamp;
        audio_handout_time = Clock::now();
        pause_duration = {};
    }
    audio_info = {};
    audio_info.data = frame->info.data;
    audio_info.timestamp = frame->info.timestamp;
    audio_info.details.audio = frame->info.details.audio;
    // Frames carry no language; the guest reads it from the stream info.
    std::memset(audio_info.details.audio.language_code, 0, 4);
    current_audio_frame = std::move(frame);
    return true;
}

} // namespace Libraries::AvPlayer
