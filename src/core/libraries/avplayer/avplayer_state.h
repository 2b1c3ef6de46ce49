// The heart of one guest movie player: its playback state, its source, the
// controller thread that processes queued player events and watches
// buffering and the end of the file, and the events it sends the guest.
//
// Events reach the guest's callback on the thread that caused them (the
// calling guest thread or the controller thread), never with a lock of the
// state machine held, so a callback may call back into the player.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "common/enum_names.h"
#include "core/libraries/avplayer/avplayer_common.h"
#include "core/libraries/avplayer/avplayer_source.h"
#include "core/libraries/avplayer/avplayer_types.h"
#include "core/libraries/avplayer/thread.h"

namespace Libraries::AvPlayer {

#define ZARN_AVPLAYER_STATES(X)                                                                    \
    X(Unknown, 0)                                                                                  \
    X(Initial, 1)                                                                                  \
    X(AddingSource, 2)                                                                             \
    X(Ready, 3)                                                                                    \
    X(Play, 4)                                                                                     \
    X(Stop, 5)                                                                                     \
    X(EndOfFile, 6)                                                                                \
    X(Pause, 7)                                                                                    \
    X(C0x08, 8)                                                                                    \
    X(Jump, 9)                                                                                     \
    X(TrickMode, 10)                                                                               \
    X(C0x0B, 11)                                                                                   \
    X(Buffering, 12)                                                                               \
    X(Starting, 13)                                                                                \
    X(Error, 14)
ZARN_DEFINE_ENUM(AvState, u32, ZARN_AVPLAYER_STATES)

// Kinds of the player's own queued events.
enum class AvEventType : s32 {
    WarningId = 22,
    RevertState = 30,
    AddSource = 40,
    Error = 255,
};

struct AvPlayerEvent {
    AvEventType event;
    u32 payload;
};

// Whether SetState may move from `from` to `to`.
bool IsStateTransitionValid(AvState from, AvState to);

class AvPlayerState : public AvPlayerStateCallback {
  public:
    // Starts the controller thread.
    explicit AvPlayerState(const AvPlayerInitData& init_data);
    // Destroys the source (its threads stop, its buffers go back), then stops
    // and joins the controller thread.
    ~AvPlayerState() override;

    bool AddSource(std::string_view path, AvPlayerSourceType source_type);
    s32 GetStreamCount();
    bool GetStreamInfo(u32 stream_index, AvPlayerStreamInfo& info);
    bool EnableStream(u32 stream_index);
    bool Start();
    bool Stop();
    bool Pause();
    bool Resume();
    void SetAvSyncMode(AvPlayerAvSyncMode sync_mode);
    bool SetLooping(bool is_looping);
    bool GetAudioData(AvPlayerFrameInfo& audio_info);
    bool GetVideoData(AvPlayerFrameInfo& video_info);
    bool GetVideoData(AvPlayerFrameInfoEx& video_info);
    bool IsActive();
    u64 CurrentTime();
    void PostInit(const AvPlayerPostInitData& post_init_data);
    std::optional<bool> OnBufferingCheckEvent(u32 num_frames);

    // Checked against the transition table; a refused change is logged and
    // leaves both states as they were.
    bool SetState(AvState state);
    AvState CurrentState() const { return current_state.load(); }
    AvState PreviousState() const { return previous_state.load(); }

    // For a close requested on one of the player's own threads: the
    // controller leaves its loop, and once it has ended a thread of its own
    // joins it and calls destroy.
    void RequestDestruction(std::function<void()> destroy);

    // AvPlayerStateCallback
    AvPlayerAvSyncMode GetSyncMode() override { return sync_mode.load(); }
    void OnWarning(u32 id) override;
    void OnError() override;
    void OnEOF() override;

    // Repeat steps of AddSource and OnWarning.
    void AddSourceEvent();
    void WarningEvent(u32 id);

  private:
    using Events = std::vector<AvPlayerEvents>;

    static void DefaultEventCallback(void* handle, s32 event_id, s32 source_id, void* event_data);
    static void AutoPlayEventCallback(void* handle, s32 event_id, s32 source_id, void* event_data);

    void ForceState(AvState state);
    void OnPlaybackStateChanged(AvState state);
    void EmitEvent(AvPlayerEvents event, void* event_data = nullptr);
    void SendEvents(const Events& events);
    bool StopLocked(Events& events);
    void StartControllerThread();
    void AvControllerThread(std::stop_token stop);
    void ProcessEvent();
    void UpdateBufferingState();
    void UpdateEndOfFileState();
    void AutoPlay();

    std::unique_ptr<AvPlayerSource> up_source;
    AvPlayerInitData init_data{};
    AvPlayerPostInitData post_init_data{};
    void* event_object = nullptr;
    AvPlayerEventCallback event_callback = nullptr;
    bool auto_start = false;
    u8 default_language[4] = {};
    std::atomic<AvPlayerAvSyncMode> sync_mode{AvPlayerAvSyncMode::Default};

    std::atomic<AvState> current_state{AvState::Initial};
    std::atomic<AvState> previous_state{AvState::Unknown};
    std::atomic<u32> stop_event_sent{0};

    std::shared_mutex source_mutex;
    std::mutex state_mutex;
    std::mutex event_processing_mutex;
    std::atomic<bool> destruction_requested{false};
    std::function<void()> destroy;

    Kernel::Thread controller_thread;
    AvPlayerQueue<AvPlayerEvent> event_queue;
};

} // namespace Libraries::AvPlayer
