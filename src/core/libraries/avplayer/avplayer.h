// The movie-player library the guest imports (libSceAvPlayer): 26 functions
// over the player objects, registered in the table of HLE symbols.
#pragma once

#include "core/libraries/avplayer/avplayer_types.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::AvPlayer {

class AvPlayer;

// The AvPlayer* the guest holds is an opaque handle: an id of the library's
// table of open players, never the player's address, and never dereferenced.

s32 sceAvPlayerAddSource(AvPlayer* handle, const char* filename);
s32 sceAvPlayerAddSourceEx(AvPlayer* handle, AvPlayerUriType uri_type,
                           const AvPlayerSourceDetails* source_details);
s32 sceAvPlayerChangeStream();
s32 sceAvPlayerClose(AvPlayer* handle);
u64 sceAvPlayerCurrentTime(AvPlayer* handle);
s32 sceAvPlayerDisableStream(AvPlayer* handle, u32 stream_id);
s32 sceAvPlayerEnableStream(AvPlayer* handle, u32 stream_id);
bool sceAvPlayerGetAudioData(AvPlayer* handle, AvPlayerFrameInfo* audio_info);
s32 sceAvPlayerGetStreamInfo(AvPlayer* handle, u32 stream_id, AvPlayerStreamInfo* info);
bool sceAvPlayerGetVideoData(AvPlayer* handle, AvPlayerFrameInfo* video_info);
bool sceAvPlayerGetVideoDataEx(AvPlayer* handle, AvPlayerFrameInfoEx* video_info);
AvPlayer* sceAvPlayerInit(const AvPlayerInitData* data);
s32 sceAvPlayerInitEx(const AvPlayerInitDataEx* data, AvPlayer** out_handle);
bool sceAvPlayerIsActive(AvPlayer* handle);
s32 sceAvPlayerJumpToTime(AvPlayer* handle, u64 time);
s32 sceAvPlayerPause(AvPlayer* handle);
s32 sceAvPlayerPostInit(AvPlayer* handle, const AvPlayerPostInitData* data);
s32 sceAvPlayerPrintf(const char* format, ...);
s32 sceAvPlayerResume(AvPlayer* handle);
s32 sceAvPlayerSetAvSyncMode(AvPlayer* handle, AvPlayerAvSyncMode sync_type);
s32 sceAvPlayerSetLogCallback(void* log_callback, void* user_data);
s32 sceAvPlayerSetLooping(AvPlayer* handle, bool loop_flag);
s32 sceAvPlayerSetTrickSpeed(AvPlayer* handle, s32 trick_speed);
s32 sceAvPlayerStart(AvPlayer* handle);
s32 sceAvPlayerStop(AvPlayer* handle);
s32 sceAvPlayerStreamCount(AvPlayer* handle);
s32 sceAvPlayerVprintf(const char* format, void* arguments);

void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::AvPlayer
