// The guest records and result codes of the video-out library, laid out as
// the console's library defines them.
#pragma once

#include "common/types.h"

namespace Libraries::VideoOut {

inline constexpr s32 ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE = static_cast<s32>(0x80290001);
inline constexpr s32 ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS = static_cast<s32>(0x80290002);
inline constexpr s32 ORBIS_VIDEO_OUT_ERROR_INVALID_PITCH = static_cast<s32>(0x80290004);
inline constexpr s32 ORBIS_VIDEO_OUT_ERROR_INVALID_TILING_MODE = static_cast<s32>(0x80290007);
inline constexpr s32 ORBIS_VIDEO_OUT_ERROR_INVALID_ASPECT_RATIO = static_cast<s32>(0x80290008);
inline constexpr s32 ORBIS_VIDEO_OUT_ERROR_RESOURCE_BUSY = static_cast<s32>(0x80290009);
inline constexpr s32 ORBIS_VIDEO_OUT_ERROR_INVALID_INDEX = static_cast<s32>(0x8029000A);
inline constexpr s32 ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE = static_cast<s32>(0x8029000B);
inline constexpr s32 ORBIS_VIDEO_OUT_ERROR_INVALID_EVENT_QUEUE = static_cast<s32>(0x8029000C);
inline constexpr s32 ORBIS_VIDEO_OUT_ERROR_INVALID_EVENT = static_cast<s32>(0x8029000D);
inline constexpr s32 ORBIS_VIDEO_OUT_ERROR_NO_EMPTY_SLOT = static_cast<s32>(0x8029000F);
inline constexpr s32 ORBIS_VIDEO_OUT_ERROR_SLOT_OCCUPIED = static_cast<s32>(0x80290010);
inline constexpr s32 ORBIS_VIDEO_OUT_ERROR_FLIP_QUEUE_FULL = static_cast<s32>(0x80290012);

// Event identifiers of filter -13.
inline constexpr u64 EventFlip = 6;
inline constexpr u64 EventVblank = 7;

struct FlipStatus {
    u64 count = 0;
    u64 processTime = 0;
    u64 tsc = 0;
    s64 flipArg = -1;
    u64 submitTsc = 0;
    u64 reserved0 = 0;
    s32 gcQueueNum = 0;
    s32 flipPendingNum = 0;
    s32 currentBuffer = -1;
    u32 reserved1 = 0;
};
static_assert(sizeof(FlipStatus) == 64);

struct SceVideoOutVblankStatus {
    u64 count = 0;
    u64 processTime = 0;
    u64 tsc = 0;
    u64 reserved = 0;
    u8 flags = 0;
    u8 pad[7] = {};
};
static_assert(sizeof(SceVideoOutVblankStatus) == 40);

#pragma pack(push, 4)
struct SceVideoOutResolutionStatus {
    s32 fullWidth = 1280;
    s32 fullHeight = 720;
    s32 paneWidth = 1280;
    s32 paneHeight = 720;
    u64 refreshRate = 3;
    float screenSizeInInch = 50.0f;
    u16 flags = 0;
    u16 reserved0 = 0;
    u32 reserved1[3] = {};
};
#pragma pack(pop)
static_assert(sizeof(SceVideoOutResolutionStatus) == 44);

struct SceVideoOutDeviceCapabilityInfo {
    u64 capability;
};

// Only gamma is read or written.
struct SceVideoOutColorSettings {
    float gamma;
};

// Only the size and the colour-space byte are read.
struct SceVideoOutMode {
    u32 size;
    u8 signal_encoding;
    u8 signal_range;
    u8 color_space;
};

inline constexpr u64 CapabilityHdr = 0x80;
inline constexpr u32 AttributeHdrAllowed = 0x20000000;

// The log name of a pixel format, or null for a code that is none.
const char* PixelFormatName(u32 format);
// The same for a format already checked; an unknown code is an
// unreachable-code stop.
const char* GetPixelFormatString(u32 format);

} // namespace Libraries::VideoOut
