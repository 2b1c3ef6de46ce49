// The movie player's guest records, result codes and enumerations. Every
// record is read from or written to guest memory as laid out here; every
// callback is a guest function (System V).
#pragma once

#include <cstddef>

#include "common/enum_names.h"
#include "common/types.h"

namespace Libraries::AvPlayer {

// The casts wrap values above the s32 range to negative numbers: 0x806A0001 becomes -2140536831,
// so these three results test as below zero.
constexpr s32 ORBIS_AVPLAYER_ERROR_INVALID_PARAMS = static_cast<s32>(0x806A0001);
constexpr s32 ORBIS_AVPLAYER_ERROR_OPERATION_FAILED = static_cast<s32>(0x806A0002);
constexpr s32 ORBIS_AVPLAYER_ERROR_NOT_SUPPORTED = static_cast<s32>(0x806A0004);
// Sent as a warning when a looping source starts over.
constexpr u32 ORBIS_AVPLAYER_ERROR_WAR_LOOPING_BACK = 0x806A00A1;

using AvPlayerAllocate = void* (*)(void* object, u32 alignment, u32 size);
using AvPlayerDeallocate = void (*)(void* object, void* memory);
using AvPlayerOpenFile = s32 (*)(void* object, const char* path);
using AvPlayerCloseFile = s32 (*)(void* object);
using AvPlayerReadOffsetFile = s32 (*)(void* object, u8* buffer, u64 position, u32 length);
using AvPlayerSizeFile = u64 (*)(void* object);
using AvPlayerEventCallback = void (*)(void* object, s32 event, s32 source_id, void* event_data);

// object is the first argument of each callback, so it has to travel with the function pointers
// when the record is copied. Five 8-byte pointers make 40 bytes, which is where file_replacement
// starts in AvPlayerInitData.
struct AvPlayerMemAllocator {
    void* object;
    AvPlayerAllocate allocate;
    AvPlayerDeallocate deallocate;
    AvPlayerAllocate allocate_texture;
    AvPlayerDeallocate deallocate_texture;
};

// Only open takes a path. The other callbacks get object and no file handle, so object alone has
// to tell the guest which file to close, read or measure.
struct AvPlayerFileReplacement {
    void* object;
    AvPlayerOpenFile open;
    AvPlayerCloseFile close;
    AvPlayerReadOffsetFile read_offset;
    AvPlayerSizeFile size;
};

struct AvPlayerEventReplacement {
    void* object;
    AvPlayerEventCallback event_callback;
};

struct AvPlayerInitData {
    AvPlayerMemAllocator memory_replacement;
    AvPlayerFileReplacement file_replacement;
    AvPlayerEventReplacement event_replacement;
    u32 debug_level;
    u32 base_priority;
    s32 num_output_video_framebuffers;
    u8 auto_start;
    // Fills bytes 109 to 111, so that the pointer after it lands on its 8-byte boundary at 112.
    u8 reserved[3];
    const char* default_language;
};
static_assert(sizeof(AvPlayerInitData) == 120);
static_assert(offsetof(AvPlayerInitData, file_replacement) == 40);
static_assert(offsetof(AvPlayerInitData, event_replacement) == 80);
static_assert(offsetof(AvPlayerInitData, num_output_video_framebuffers) == 104);
static_assert(offsetof(AvPlayerInitData, auto_start) == 108);
static_assert(offsetof(AvPlayerInitData, default_language) == 112);

// Only the fields named here are read.
struct AvPlayerInitDataEx {
    // These eight bytes move the three replacement records 8 bytes further along than in
    // AvPlayerInitData, so a pointer to one record cannot be used as the other.
    u64 this_size;
    AvPlayerMemAllocator memory_replacement;
    AvPlayerFileReplacement file_replacement;
    AvPlayerEventReplacement event_replacement;
    const char* default_language;
    // Spans bytes 112 to 163 and so holds num_output_video_framebuffers at 164; a field named out
    // of this range must shrink the array by its own size.
    u8 unread[52];
    u32 num_output_video_framebuffers;
    u8 auto_start;
};
static_assert(offsetof(AvPlayerInitDataEx, memory_replacement) == 8);
static_assert(offsetof(AvPlayerInitDataEx, file_replacement) == 48);
static_assert(offsetof(AvPlayerInitDataEx, event_replacement) == 88);
static_assert(offsetof(AvPlayerInitDataEx, default_language) == 104);
static_assert(offsetof(AvPlayerInitDataEx, num_output_video_framebuffers) == 164);
static_assert(offsetof(AvPlayerInitDataEx, auto_start) == 168);

enum class AvPlayerSourceType : u32 {
    Unknown = 0,
    FileMp4 = 1,
    Hls = 8,
};

enum class AvPlayerUriType : u32 {
    Source = 0,
};

// Only the fields named here are read.
struct AvPlayerSourceDetails {
    const char* path;
    u32 length;
    // length ends at byte 12, and 68 more bytes reach source_type at 80.
    u8 unread[68];
    AvPlayerSourceType source_type;
};
static_assert(offsetof(AvPlayerSourceDetails, length) == 8);
static_assert(offsetof(AvPlayerSourceDetails, source_type) == 80);

// Opaque bytes with an alignment of 1, so the record can be copied whole but holds no field that
// can be read by name.
struct AvPlayerPostInitData {
    u8 bytes[132];
};

enum class AvPlayerAvSyncMode : u32 {
    Default = 0, // video waits for the playback clock
    None = 1,
};

enum class AvPlayerStreamType : u32 {
    Video = 0,
    Audio = 1,
    TimedText = 2,
    Unknown = 3,
};

struct AvPlayerAudio {
    u16 channel_count;
    u16 reserved;
    u32 sample_rate;
    u32 size;
    u8 language_code[4];
};

struct AvPlayerVideo {
    u32 width;
    u32 height;
    f32 aspect_ratio;
    u8 language_code[4];
};

struct AvPlayerTextPosition {
    u16 top;
    u16 left;
    u16 bottom;
    u16 right;
};

struct AvPlayerTimedText {
    u8 language_code[4];
    u16 text_size;
    u16 font_size;
    AvPlayerTextPosition position;
};

// The union has no tag of its own; the type stored beside it in AvPlayerStreamInfo has to tell
// which member applies. Each of the three members is exactly 16 bytes, so writing one in full
// leaves no old bytes of another.
union AvPlayerStreamDetails {
    AvPlayerAudio audio;
    AvPlayerVideo video;
    AvPlayerTimedText subs;
};
static_assert(sizeof(AvPlayerStreamDetails) == 16);

struct AvPlayerStreamInfo {
    AvPlayerStreamType type;
    // Keeps details at offset 8; with its 16 bytes, duration then falls on 24 without padding.
    u32 reserved;
    AvPlayerStreamDetails details;
    u64 duration;
    u64 start_time;
};
static_assert(sizeof(AvPlayerStreamInfo) == 40);

// The first 16 bytes match AvPlayerVideo. Six more u32 fields reach byte 40, the two bit depths
// reach 42, and 38 reserved bytes bring the record to 80.
struct AvPlayerVideoEx {
    u32 width;
    u32 height;
    f32 aspect_ratio;
    u8 language_code[4];
    u32 framerate;
    u32 crop_left_offset;
    u32 crop_right_offset;
    u32 crop_top_offset;
    u32 crop_bottom_offset;
    u32 pitch;
    u8 luma_bit_depth;
    u8 chroma_bit_depth;
    u8 reserved[38];
};

// The video member sets the size of 80. Audio covers only the first 16 bytes, so the other 64 keep
// their old contents unless the writer clears them.
union AvPlayerStreamDetailsEx {
    AvPlayerAudio audio;
    AvPlayerVideoEx video;
};
static_assert(sizeof(AvPlayerStreamDetailsEx) == 80);

union AvPlayerStreamDetailsShort {
    AvPlayerAudio audio;
    AvPlayerVideo video;
};

// Three 8-byte slots come before the 16 bytes of details, which gives 40. The Ex record keeps data
// and timestamp at the same offsets, 0 and 16.
struct AvPlayerFrameInfo {
    u8* data;
    u8 reserved[8];
    u64 timestamp;
    AvPlayerStreamDetailsShort details;
};
static_assert(sizeof(AvPlayerFrameInfo) == 40);

struct AvPlayerFrameInfoEx {
    u8* data;
    u8 reserved[4];
    u8 padding[4];
    u64 timestamp;
    AvPlayerStreamDetailsEx details;
};
static_assert(sizeof(AvPlayerFrameInfoEx) == 104);
static_assert(offsetof(AvPlayerFrameInfoEx, details) == 24);

// These numbers are what the guest's callback receives. They are separate from the kinds in the
// player's own queue: a warning is 32 here but 22 in AvEventType, so one must be mapped to the
// other and not cast.
#define ZARN_AVPLAYER_EVENTS(X)                                                                    \
    X(StateStop, 1)                                                                                \
    X(StateReady, 2)                                                                               \
    X(StatePlay, 3)                                                                                \
    X(StatePause, 4)                                                                               \
    X(StateBuffering, 5)                                                                           \
    X(TimedTextDelivery, 16)                                                                       \
    X(WarningId, 32)                                                                               \
    X(Encryption, 48)                                                                              \
    X(DrmError, 64)
ZARN_DEFINE_ENUM(AvPlayerEvents, s32, ZARN_AVPLAYER_EVENTS)

} // namespace Libraries::AvPlayer
