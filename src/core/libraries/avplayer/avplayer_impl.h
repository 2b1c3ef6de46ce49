// One guest movie player; its address is the guest's handle. It owns the
// state machine for its whole life and stands between the guest's callbacks
// and the host: the state machine and the source call the guest's memory and
// file callbacks through its adapters.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/libraries/avplayer/avplayer_state.h"
#include "core/libraries/avplayer/avplayer_types.h"

namespace Libraries::AvPlayer {

class AvPlayer {
  public:
    // The init data must hold all four memory callbacks.
    explicit AvPlayer(const AvPlayerInitData& data);
    ~AvPlayer();
    AvPlayer(const AvPlayer&) = delete;
    AvPlayer& operator=(const AvPlayer&) = delete;

    s32 AddSource(std::string_view path);
    s32 AddSourceEx(std::string_view path, AvPlayerSourceType source_type);
    s32 GetStreamCount();
    s32 GetStreamInfo(u32 stream_index, AvPlayerStreamInfo& info);
    s32 EnableStream(u32 stream_index);
    s32 Start();
    s32 Pause();
    s32 Resume();
    s32 Stop();
    s32 SetAvSyncMode(AvPlayerAvSyncMode sync_mode);
    s32 SetLooping(bool is_looping);
    bool GetVideoData(AvPlayerFrameInfo& video_info);
    bool GetVideoData(AvPlayerFrameInfoEx& video_info);
    bool GetAudioData(AvPlayerFrameInfo& audio_info);
    bool IsActive();
    u64 CurrentTime();
    s32 PostInit(const AvPlayerPostInitData& data);

    // Destroys the player, at once or, when called from inside one of its
    // callbacks, as soon as that callback has returned: on a thread of the
    // player once the thread has ended, on a guest thread when its outermost
    // call into the player returns. A second close does nothing.
    static void Close(AvPlayer* player);

    // Marks a guest call into the player on the calling thread.
    class CallScope {
      public:
        explicit CallScope(AvPlayer* player);
        ~CallScope();
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;

      private:
        AvPlayer* player;
    };

  private:
    static void* Allocate(void* handle, u32 alignment, u32 size);
    static void Deallocate(void* handle, void* memory);
    static void* AllocateTexture(void* handle, u32 alignment, u32 size);
    static void DeallocateTexture(void* handle, void* memory);
    static s32 OpenFile(void* handle, const char* filename);
    static s32 CloseFile(void* handle);
    static s32 ReadOffsetFile(void* handle, u8* buffer, u64 position, u32 length);
    static u64 SizeFile(void* handle);

    AvPlayerInitData StubInitData(const AvPlayerInitData& data);

    AvPlayerInitData init_data{};
    AvPlayerInitData init_data_original{};
    std::mutex file_io_mutex;
    std::atomic<bool> closing{false};
    bool close_after_call = false;
    std::unique_ptr<AvPlayerState> state;
};

// The source type of a movie path by its extension (after a "://" scheme
// without its query or fragment): MP4 files, HTTP live streams, or Unknown.
AvPlayerSourceType GetSourceType(std::string_view path);

} // namespace Libraries::AvPlayer
