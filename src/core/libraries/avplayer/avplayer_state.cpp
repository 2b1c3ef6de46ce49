/*
 * Drives one player: guest calls act on the source and the playback state, while a controller
 * thread handles queued events and polls for buffering and the end of the file. Adding a source
 * queues an event; the controller then lists the streams, sets Ready and either tells the guest or
 * starts playback itself. source_mutex guards the source's life, and state_mutex makes each check
 * and change of the current and previous state one step. State events go out after source_mutex is
 * released, because a callback may call back into the player and take it again.
 */
#include "core/libraries/avplayer/avplayer_state.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "common/log.h"
#include "common/thread.h"
#include "runtime/services.h"

namespace Libraries::AvPlayer {

namespace {

constexpr auto controller_idle = std::chrono::milliseconds(5);
// Leaving Buffering takes more than this many waiting video packets, so at least 11, while
// entering it takes none. The gap keeps playback from flipping between the two states on every
// packet.
constexpr u32 buffering_packets = 10;

// States without an event of their own, such as Starting, EndOfFile and Error, give nullopt, and
// OnPlaybackStateChanged then sends nothing.
std::optional<AvPlayerEvents> EventOf(AvState state) {
    switch (state) {
    case AvState::Ready:
        return AvPlayerEvents::StateReady;
    case AvState::Play:
        return AvPlayerEvents::StatePlay;
    case AvState::Stop:
        return AvPlayerEvents::StateStop;
    case AvState::Pause:
        return AvPlayerEvents::StatePause;
    case AvState::Buffering:
        return AvPlayerEvents::StateBuffering;
    default:
        return std::nullopt;
    }
}

// Bounded at four bytes, so a code that fills its field without a terminator is not read past its
// end.
size_t LanguageLength(const u8* language) {
    return strnlen(reinterpret_cast<const char*>(language), 4);
}

} // namespace

// Tells whether SetState may go from one state to the other. Stop to Play is refused, for example,
// which is why Start passes through Starting with ForceState before it asks for Play.
bool IsStateTransitionValid(AvState from, AvState to) {
    // States numbered above Error may go anywhere; the lists below are not consulted for them.
    if (static_cast<u32>(from) > static_cast<u32>(AvState::Error)) return true;
    const auto refused = [from](std::initializer_list<AvState> states) {
        for (AvState state : states)
            if (state == from) return true;
        return false;
    };
    using enum AvState;
    switch (to) {
    case Play:
        return !refused({Stop, EndOfFile, Error});
    case Pause:
        return !refused({Stop, EndOfFile, Starting, Error});
    case Jump:
        return !refused({Stop, EndOfFile, TrickMode, Starting, Error});
    case TrickMode:
        return !refused({Stop, EndOfFile, Jump, Starting, Error});
    case Buffering:
        return !refused({Stop, EndOfFile, Pause, Starting, Error});
    // Targets without a list, among them Ready, Stop and EndOfFile, can be reached from every
    // state.
    default:
        return true;
    }
}

// Keeps the guest's callback aside and puts the player's own in its place in init_data, the copy
// that EmitEvent uses and the source is opened with. Playback starts by itself when the guest gave
// no callback or set auto_start to 1. The controller thread starts last, since it uses the members
// set before it.
AvPlayerState::AvPlayerState(const AvPlayerInitData& data) : init_data(data) {
    event_object = data.event_replacement.object;
    event_callback = data.event_replacement.event_callback;
    auto_start = !event_callback || data.auto_start == 1;
    init_data.event_replacement = {this,
                                   auto_start ? &AutoPlayEventCallback : &DefaultEventCallback};
    if (data.default_language)
        std::memcpy(default_language, data.default_language, strnlen(data.default_language, 3));
    StartControllerThread();
}

// The source goes first, while the state it reports to is still whole. The controller may make
// another pass before it is joined; it then finds no source, which its handlers allow for.
AvPlayerState::~AvPlayerState() {
    {
        std::unique_lock lock(source_mutex);
        up_source.reset();
    }
    controller_thread.RequestStop();
    controller_thread.Join();
    event_queue.Clear();
}

// Hands an event on to the guest with the guest's own object in place of the player. Without a
// guest callback the event is dropped.
void AvPlayerState::DefaultEventCallback(void* handle, s32 event_id, s32 source_id,
                                         void* event_data) {
    auto* self = static_cast<AvPlayerState*>(handle);
    if (self->event_callback)
        self->event_callback(self->event_object, event_id, source_id, event_data);
}

// Turns Ready into the start of playback and keeps that event from the guest; the others pass
// through unchanged.
void AvPlayerState::AutoPlayEventCallback(void* handle, s32 event_id, s32 source_id,
                                          void* event_data) {
    auto* self = static_cast<AvPlayerState*>(handle);
    if (event_id == static_cast<s32>(AvPlayerEvents::StateReady)) {
        self->AutoPlay();
        return;
    }
    DefaultEventCallback(handle, event_id, source_id, event_data);
}

// Runs on the controller thread once the state is Ready, which EnableStream requires. It must be
// entered without source_mutex, as each call it makes takes that lock itself.
void AvPlayerState::AutoPlay() {
    const s32 count = GetStreamCount();
    if (count <= 0) {
        Stop();
        return;
    }
    // One slot per stream type, 0 to 2, so at most one stream of each type is enabled.
    std::optional<u32> chosen[3];
    const size_t language_length = LanguageLength(default_language);
    for (u32 index = 0; index < static_cast<u32>(count); ++index) {
        AvPlayerStreamInfo info{};
        if (!GetStreamInfo(index, info)) {
            Stop();
            return;
        }
        const u32 type = static_cast<u32>(info.type);
        if (type > 2) continue;
        const u8* language = info.type == AvPlayerStreamType::TimedText
                                 ? info.details.subs.language_code
                                 : info.details.video.language_code;
        const bool preferred = language_length != 0 &&
                               LanguageLength(language) == language_length &&
                               std::memcmp(language, default_language, language_length) == 0;
        // The first stream of a type is kept until one in the preferred language replaces it. With
        // audio streams 1 (eng) and 2 (fra) and the default "fra", slot audio takes 1 and then 2;
        // with no match it stays at 1. Of several matches the last wins.
        if (!chosen[type] || preferred) chosen[type] = index;
    }
    for (const std::optional<u32>& index : chosen)
        if (index) EnableStream(*index);
    Start();
}

void AvPlayerState::EmitEvent(AvPlayerEvents event, void* event_data) {
    LOG_INFO(Lib_AvPlayer, "Sending event to the game: id = {}", event);
    const AvPlayerEventReplacement& replacement = init_data.event_replacement;
    replacement.event_callback(replacement.object, static_cast<s32>(event), 0, event_data);
}

void AvPlayerState::OnPlaybackStateChanged(AvState state) {
    if (const std::optional<AvPlayerEvents> event = EventOf(state)) EmitEvent(*event);
}

// Sends events in the order they were collected. Call it with source_mutex released.
void AvPlayerState::SendEvents(const Events& events) {
    for (AvPlayerEvents event : events)
        EmitEvent(event);
}

bool AvPlayerState::AddSource(std::string_view path, AvPlayerSourceType) {
    if (path.empty()) {
        LOG_ERROR(Lib_AvPlayer, "File path is empty.");
        return false;
    }
    {
        std::unique_lock lock(source_mutex);
        if (up_source) {
            LOG_ERROR(Lib_AvPlayer, "Only one source is supported.");
            return false;
        }
        // The source becomes a member only once Init succeeded, so after a failure up_source is
        // still empty and another path can be added.
        auto source = std::make_unique<AvPlayerSource>(*this);
        if (!source->Init(init_data, path)) {
            ForceState(AvState::Error);
            return false;
        }
        up_source = std::move(source);
    }
    AddSourceEvent();
    return true;
}

void AvPlayerState::AddSourceEvent() {
    // The state is set before the push: the controller may take the event at once, and its Ready
    // would otherwise be overwritten by AddingSource.
    ForceState(AvState::AddingSource);
    event_queue.Push({AvEventType::AddSource, 0});
}

s32 AvPlayerState::GetStreamCount() {
    std::shared_lock lock(source_mutex);
    if (!up_source) {
        LOG_ERROR(Lib_AvPlayer, "Could not get stream count. No source.");
        return -1;
    }
    return up_source->GetStreamCount();
}

bool AvPlayerState::GetStreamInfo(u32 stream_index, AvPlayerStreamInfo& info) {
    std::shared_lock lock(source_mutex);
    if (!up_source) {
        LOG_ERROR(Lib_AvPlayer, "Could not get stream {} info. No source.", stream_index);
        return false;
    }
    return up_source->GetStreamInfo(stream_index, info);
}

bool AvPlayerState::EnableStream(u32 stream_index) {
    // The demuxer and the decoders read the stream choice while they run:
    // it changes only while nothing plays, with the source to itself.
    std::unique_lock lock(source_mutex);
    const AvState state = current_state;
    if (state != AvState::Ready && state != AvState::Stop) {
        LOG_ERROR(Lib_AvPlayer,
                  "Stream {} not enabled: streams change only before playback "
                  "or once it stopped (state {})",
                  stream_index, state);
        return false;
    }
    return up_source && up_source->EnableStream(stream_index);
}

// Starts from Ready or Stop directly; from another state it stops the source first. A start during
// Play thus sends StateStop and then StatePlay, both after the lock is released.
bool AvPlayerState::Start() {
    Events events;
    bool started = false;
    {
        std::unique_lock lock(source_mutex);
        const AvState state = current_state;
        if (state != AvState::Ready && state != AvState::Stop && !StopLocked(events)) {
            LOG_ERROR(Lib_AvPlayer, "Could not start playback.");
        } else if (up_source) {
            // Rearmed for each start, so that the end of the file can send its stop event again.
            stop_event_sent = 0;
            ForceState(AvState::Starting);
            if (!up_source->Start()) {
                LOG_ERROR(Lib_AvPlayer, "Could not start playback.");
                ForceState(AvState::Error);
            } else {
                started = true;
                // The source's threads already run and may have reached the end of the file. Play
                // is then refused, EndOfFile stands and no play event is sent, yet the start
                // counts as done.
                if (SetState(AvState::Play)) events.push_back(AvPlayerEvents::StatePlay);
            }
        }
    }
    SendEvents(events);
    return started;
}

// Needs source_mutex held by the caller, who also sends the collected events after releasing it.
// Setting stop_event_sent keeps the controller from reporting the same stop a second time.
bool AvPlayerState::StopLocked(Events& events) {
    if (!up_source || current_state == AvState::Stop) return false;
    if (!up_source->Stop()) return false;
    SetState(AvState::Stop);
    stop_event_sent = 1;
    events.push_back(AvPlayerEvents::StateStop);
    return true;
}

bool AvPlayerState::Stop() {
    Events events;
    bool stopped;
    {
        std::shared_lock lock(source_mutex);
        stopped = StopLocked(events);
    }
    SendEvents(events);
    return stopped;
}

bool AvPlayerState::Pause() {
    Events events;
    bool paused = false;
    {
        std::unique_lock lock(source_mutex);
        const AvState state = current_state;
        // At the end of the file a pause counts as done but changes nothing and sends no event.
        if (state == AvState::EndOfFile) return true;
        if (up_source && state != AvState::Pause && state != AvState::Ready &&
            state != AvState::Initial && state != AvState::Unknown &&
            state != AvState::AddingSource) {
            // The state first: the end of the file reached meanwhile keeps
            // its state, and the source is then not paused under it.
            if (SetState(AvState::Pause)) {
                up_source->Pause();
                events.push_back(AvPlayerEvents::StatePause);
                paused = true;
            }
        } else {
            LOG_ERROR(Lib_AvPlayer, "Could not pause playback.");
        }
    }
    SendEvents(events);
    return paused;
}

bool AvPlayerState::Resume() {
    std::optional<AvState> resumed;
    {
        std::unique_lock lock(source_mutex);
        if (!up_source || current_state != AvState::Pause) {
            LOG_ERROR(Lib_AvPlayer, "Could not resume playback.");
            return false;
        }
        up_source->Resume();
        // Read at resume rather than remembered from the pause, since OnEOF may have changed it to
        // EndOfFile meanwhile. That state has no event, so the guest is told nothing in that case.
        const AvState previous = previous_state;
        if (SetState(previous)) resumed = previous;
    }
    if (resumed) OnPlaybackStateChanged(*resumed);
    return true;
}

void AvPlayerState::SetAvSyncMode(AvPlayerAvSyncMode mode) {
    sync_mode = mode;
}

bool AvPlayerState::SetLooping(bool is_looping) {
    std::shared_lock lock(source_mutex);
    if (!up_source) {
        LOG_ERROR(Lib_AvPlayer, "Could not set loop flag. No source.");
        return false;
    }
    up_source->SetLooping(is_looping);
    return true;
}

bool AvPlayerState::GetAudioData(AvPlayerFrameInfo& audio_info) {
    std::shared_lock lock(source_mutex);
    return up_source && up_source->GetAudioData(audio_info);
}

bool AvPlayerState::GetVideoData(AvPlayerFrameInfo& video_info) {
    std::shared_lock lock(source_mutex);
    return up_source && up_source->GetVideoData(video_info);
}

bool AvPlayerState::GetVideoData(AvPlayerFrameInfoEx& video_info) {
    std::shared_lock lock(source_mutex);
    return up_source && up_source->GetVideoData(video_info);
}

bool AvPlayerState::IsActive() {
    std::shared_lock lock(source_mutex);
    const AvState state = current_state;
    // EndOfFile is not listed here: decoded frames may still be waiting then, so the source itself
    // answers.
    if (!up_source || state == AvState::Stop || state == AvState::Error) return false;
    return up_source->IsActive();
}

u64 AvPlayerState::CurrentTime() {
    std::shared_lock lock(source_mutex);
    if (!up_source) {
        LOG_ERROR(Lib_AvPlayer, "Could not get current time. No source.");
        return 0;
    }
    return up_source->CurrentTime();
}

void AvPlayerState::PostInit(const AvPlayerPostInitData& data) {
    post_init_data = data;
}

// Gives nullopt without a source, which the callers must keep apart from a source that has too few
// packets.
std::optional<bool> AvPlayerState::OnBufferingCheckEvent(u32 num_frames) {
    std::shared_lock lock(source_mutex);
    if (!up_source) return std::nullopt;
    return up_source->HasFrames(num_frames);
}

// Called on the source's threads, so it just queues the warning and the controller sends it. Like
// OnError and OnEOF it must not take source_mutex, which is held while the source is stopped or
// destroyed and its threads end.
void AvPlayerState::OnWarning(u32 id) {
    WarningEvent(id);
}

void AvPlayerState::WarningEvent(u32 id) {
    event_queue.Push({AvEventType::WarningId, id});
}

void AvPlayerState::OnError() {
    ForceState(AvState::Error);
}

void AvPlayerState::OnEOF() {
    std::lock_guard lock(state_mutex);
    // Reached while paused: the pause holds, and the resume returns to the
    // end of the file, whose frames then drain and stop the player.
    if (current_state == AvState::Pause) {
        previous_state.exchange(AvState::EndOfFile);
        return;
    }
    previous_state.exchange(current_state.load());
    current_state.exchange(AvState::EndOfFile);
}

// Checks and changes under one lock, so a change made by another thread cannot slip in between. A
// refused change leaves both states as they were, and callers send an event only on true.
bool AvPlayerState::SetState(AvState state) {
    std::lock_guard lock(state_mutex);
    const AvState current = current_state;
    if (!IsStateTransitionValid(current, state)) {
        LOG_ERROR(Lib_AvPlayer, "Invalid state transition: {} -> {}", current, state);
        return false;
    }
    previous_state.exchange(current);
    current_state.exchange(state);
    return true;
}

// Skips the transition check, for changes that must happen from whatever state holds, such as
// errors and the steps of adding or starting a source.
void AvPlayerState::ForceState(AvState state) {
    std::lock_guard lock(state_mutex);
    previous_state.exchange(current_state.load());
    current_state.exchange(state);
}

// The function is stored before the flag is released, so the controller, which reads the flag with
// acquire, sees it complete. The controller then leaves its loop and hands the destruction on.
void AvPlayerState::RequestDestruction(std::function<void()> destroy_player) {
    destroy = std::move(destroy_player);
    destruction_requested.store(true, std::memory_order_release);
}

void AvPlayerState::StartControllerThread() {
    controller_thread.Run([this](std::stop_token stop) { AvControllerThread(stop); },
                          static_cast<AvPlayerStateCallback*>(this));
}

void AvPlayerState::AvControllerThread(std::stop_token stop) {
    Common::SetCurrentThreadName("Ostrane:AvController");
    while (!stop.stop_requested() && !destruction_requested.load(std::memory_order_acquire)) {
        // Waiting events are handled one after another without sleeping. Once the queue is empty,
        // or while a jump holds events back, the loop sleeps 5 ms between looks at the state.
        if (event_queue.Size() != 0 && current_state != AvState::Jump) {
            ProcessEvent();
            continue;
        }
        std::this_thread::sleep_for(controller_idle);
        UpdateBufferingState();
    }
    if (!destruction_requested.load(std::memory_order_acquire)) return;
    // The player is destroyed from a thread of its own, once this one has
    // ended: nothing of the player may run under the destruction.
    std::thread([this] {
        runtime_thread_attach_host("zarn:hle");
        Common::SetCurrentThreadName("Ostrane:AvCloser");
        controller_thread.Join();
        // Moved into a local first: the call destroys the player and with it the member, which
        // must not happen to a function while it runs. Nothing may touch the player after the
        // call.
        std::function<void()> destroy_player = std::move(destroy);
        destroy_player();
    }).detach();
}

void AvPlayerState::ProcessEvent() {
    std::lock_guard lock(event_processing_mutex);
    std::optional<AvPlayerEvent> event = event_queue.Pop();
    if (!event) return;
    switch (event->event) {
    case AvEventType::WarningId:
        // The payload pointer refers to the local event, so it is valid only during the callback.
        EmitEvent(AvPlayerEvents::WarningId, &event->payload);
        break;
    case AvEventType::RevertState:
        // SetState swaps the two states, so the state left here becomes the previous one.
        SetState(previous_state);
        break;
    case AvEventType::AddSource: {
        bool found;
        {
            // Held just for the stream search. It must be free before the Ready event, whose
            // handler may enable streams and start playback under the same lock.
            std::unique_lock source_lock(source_mutex);
            found = up_source && up_source->FindStreams();
        }
        if (found) {
            if (SetState(AvState::Ready)) OnPlaybackStateChanged(AvState::Ready);
        } else {
            // Only queued here, so the guest gets the warning on a later pass, when the state is
            // already Error.
            OnWarning(static_cast<u32>(ORBIS_AVPLAYER_ERROR_NOT_SUPPORTED));
            ForceState(AvState::Error);
        }
        break;
    }
    case AvEventType::Error:
        OnWarning(event->payload);
        ForceState(AvState::Error);
        break;
    default:
        break;
    }
}

// Polled by the controller when it has no event to handle. It moves between Play and Buffering as
// packets run out and return, and watches for the last frames after the end of the file.
void AvPlayerState::UpdateBufferingState() {
    switch (current_state.load()) {
    case AvState::EndOfFile:
        UpdateEndOfFileState();
        break;
    case AvState::Buffering: {
        std::optional<bool> has_frames = OnBufferingCheckEvent(buffering_packets);
        if (!has_frames.value_or(false)) break;
        const AvState previous = previous_state;
        // Previous states numbered below C0x0B are not returned to; playback goes on in Play
        // instead.
        const AvState back = static_cast<u32>(previous) >= static_cast<u32>(AvState::C0x0B)
                                 ? previous
                                 : AvState::Play;
        if (SetState(back)) OnPlaybackStateChanged(back);
        break;
    }
    case AvState::Play: {
        // Asks for more than 0 packets, so a single waiting one keeps Play. A file read to its end
        // also answers true, so its last frames do not lead into Buffering.
        std::optional<bool> has_frames = OnBufferingCheckEvent(0);
        if (!has_frames || *has_frames) break;
        if (SetState(AvState::Buffering)) OnPlaybackStateChanged(AvState::Buffering);
        break;
    }
    default:
        break;
    }
}

void AvPlayerState::UpdateEndOfFileState() {
    {
        std::shared_lock lock(source_mutex);
        if (!up_source || up_source->IsActive()) return;
    }
    // The controller comes here on each pass while the state stays EndOfFile; the exchange lets
    // just the first pass after the source has drained send the stop event.
    if (stop_event_sent.exchange(1) == 0) OnPlaybackStateChanged(AvState::Stop);
}

} // namespace Libraries::AvPlayer
