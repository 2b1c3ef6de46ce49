// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// The v07 INT8 model provider: runs the network for one output size through a
// back end's FfxInterface, with the model's asset names, scratch size, pass
// schedules and jitter sequence beside it. Description records are chained by
// their header's type and next pointer; the first record of the wanted type
// in a chain is the one read.
//
// Results of the API functions: FFX_FSR4_V07_OK, FFX_FSR4_V07_ERROR (no
// backend interface, no memory, a failing backend callback) or
// FFX_FSR4_V07_INVALID_PARAMETER. Every call runs on the caller's recording
// thread; nothing is printed.
//
// Order of use: ffxFsr4V07SetBackendInterface with the back end's filled
// interface around ffxFsr4V07CreateContext (the context keeps its own copy),
// ffxFsr4V07Dispatch once per frame inside a back-end frame, and
// ffxFsr4V07DestroyContext before the back end itself is destroyed.

#include <cstdint>

#include <vulkan/vulkan.h>

#include "video_core/upscale/fsr4/ffx_interface.h"

inline constexpr int32_t FFX_FSR4_V07_OK = 0;
inline constexpr int32_t FFX_FSR4_V07_ERROR = 1;
inline constexpr int32_t FFX_FSR4_V07_INVALID_PARAMETER = 6;

inline constexpr uint64_t FFX_FSR4_DESC_UPSCALE_CREATE = 0x10000;
inline constexpr uint64_t FFX_FSR4_DESC_UPSCALE_DISPATCH = 0x10001;
inline constexpr uint64_t FFX_FSR4_QUERY_JITTER_PHASE_COUNT = 0x10004;
inline constexpr uint64_t FFX_FSR4_QUERY_JITTER_OFFSET = 0x10005;

// Model presets; 5 is the dynamic-resolution model.
inline constexpr uint32_t FFX_FSR4_PRESET_NATIVE = 0;
inline constexpr uint32_t FFX_FSR4_PRESET_QUALITY = 1;
inline constexpr uint32_t FFX_FSR4_PRESET_BALANCED = 2;
inline constexpr uint32_t FFX_FSR4_PRESET_PERFORMANCE = 3;
inline constexpr uint32_t FFX_FSR4_PRESET_ULTRA_PERFORMANCE = 4;
inline constexpr uint32_t FFX_FSR4_PRESET_DRS = 5;

inline constexpr uint32_t FFX_FSR4_V07_MAX_OUTPUT_WIDTH = 7680;
inline constexpr uint32_t FFX_FSR4_V07_MAX_OUTPUT_HEIGHT = 4320;

// Entries of an asset set, in order.
inline constexpr uint32_t FFX_FSR4_V07_ASSET_PRE = 0;
// Model pass n (1 to 12) is entry n.
inline constexpr uint32_t FFX_FSR4_V07_ASSET_POST = 13;
inline constexpr uint32_t FFX_FSR4_V07_ASSET_INITIALIZER = 14;
inline constexpr uint32_t FFX_FSR4_V07_ASSET_PRE_WEIGHTS = 15;
inline constexpr uint32_t FFX_FSR4_V07_ASSET_RCAS = 16;
inline constexpr uint32_t FFX_FSR4_V07_ASSET_SPD = 17;
inline constexpr uint32_t FFX_FSR4_V07_ASSET_COUNT = 18;
inline constexpr uint32_t FFX_FSR4_V07_ASSET_NAME_LENGTH = 96;

// The sizes the model's blobs must have.
inline constexpr uint64_t FFX_FSR4_V07_INITIALIZER_BYTES = 89216;
inline constexpr uint64_t FFX_FSR4_V07_PRE_WEIGHTS_BYTES = 1024;

struct FfxFsr4V07AssetSet {
    uint32_t preset;
    char tier[5]; // "1080", "2160" or "4320"
    char names[FFX_FSR4_V07_ASSET_COUNT][FFX_FSR4_V07_ASSET_NAME_LENGTH];
};

struct FfxFsr4DispatchSize {
    uint32_t x, y, z;
};

// Dispatch sizes of passes 0 to 14 for one output size.
struct FfxFsr4Dot4Schedule {
    uint32_t paddedWidth;
    uint32_t paddedHeight;
    FfxFsr4DispatchSize passes[15];
};

// The auto-exposure pass for one render size.
struct FfxFsr4SpdSchedule {
    FfxFsr4DispatchSize workGroups;
    uint32_t totalWorkGroups;
    uint32_t mipCount;
};

struct FfxFsr4DescriptionHeader {
    uint64_t type;
    FfxFsr4DescriptionHeader* next;
};

struct FfxFsr4UpscaleCreateDescription {
    FfxFsr4DescriptionHeader header; // FFX_FSR4_DESC_UPSCALE_CREATE
    uint32_t flags;                  // stored only
    uint32_t maxRenderSize[2];
    uint32_t maxUpscaleSize[2]; // 1..7680 x 1..4320
    void* fpMessage;            // ignored
};

// A caller resource as the dispatch description carries it; registered with
// the back end as it stands (a texture's handle is a declared image view).
struct FfxFsr4ApiResource {
    void* resource;
    FfxResourceDescription description;
    uint32_t state;
};

struct FfxFsr4UpscaleDispatchDescription {
    FfxFsr4DescriptionHeader header; // FFX_FSR4_DESC_UPSCALE_DISPATCH
    VkCommandBuffer commandList;
    FfxFsr4ApiResource color;
    FfxFsr4ApiResource depth;
    FfxFsr4ApiResource motionVectors;
    FfxFsr4ApiResource exposure;                   // ignored
    FfxFsr4ApiResource reactive;                   // ignored
    FfxFsr4ApiResource transparencyAndComposition; // ignored
    FfxFsr4ApiResource output;
    float jitterOffset[2];
    float motionVectorScale[2];
    uint32_t renderSize[2];
    uint32_t upscaleSize[2]; // a zero component means the maximum
    uint8_t enableSharpening;
    uint8_t enableAutoExposure;
    float sharpness;
    float frameTimeDelta; // ignored
    float preExposure;    // not above 0 means 1.0
    uint8_t reset;
    float cameraNear;              // ignored
    float cameraFar;               // ignored
    float cameraFovAngleVertical;  // ignored
    float viewSpaceToMetersFactor; // ignored
    uint32_t flags;                // ignored
};
static_assert(sizeof(FfxFsr4UpscaleDispatchDescription) == 432);

// phaseCount = 8 when renderWidth is 0, else ceil(8 (display/render)^2) in 1..256.
struct FfxFsr4QueryJitterPhaseCount {
    FfxFsr4DescriptionHeader header; // FFX_FSR4_QUERY_JITTER_PHASE_COUNT
    uint32_t displayWidth;
    uint32_t renderWidth;
    int32_t* pOutPhaseCount; // null skips the query
};

// Halton (2, 3) offsets in -0.5..0.5 for index mod phaseCount (a negative
// remainder gives -0.5, -0.5). A phaseCount of 0 is refused.
struct FfxFsr4QueryJitterOffset {
    FfxFsr4DescriptionHeader header; // FFX_FSR4_QUERY_JITTER_OFFSET
    int32_t index;
    int32_t phaseCount;
    float* pOutX; // either null skips the query
    float* pOutY;
};

// One provider context; callers hold a pointer to it as their handle and
// never write it. Resource fields are indices into the back end's table.
struct FfxFsr4V07Context {
    FfxInterface backend;
    uint32_t effectContextId;
    uint32_t maxRenderSize[2];
    uint32_t maxOutputSize[2];
    uint32_t flags;
    uint8_t created;
    FfxResourceInternal scratch;
    FfxResourceInternal initializer;
    FfxResourceInternal historyColor;
    FfxResourceInternal feedback[2];
    FfxResourceInternal prePassOutput;
    FfxResourceInternal sharpenInput;
    FfxResourceInternal exposure;
    FfxResourceInternal autoExposureCounter;
    FfxResourceInternal luminanceLevel;
    uint32_t feedbackIndex;
    float lastPreExposure;
    uint8_t lastAutoExposure;
    uint8_t ready;
    // The compute job every pass is described in, kept from frame to frame:
    // a pass sets only what it binds, entries past those stay unbound.
    FfxGpuJobDescription computeJob;
};

using FfxFsr4V07Handle = FfxFsr4V07Context*;

// Stores the pointer (null clears it); only context creation reads it.
void ffxFsr4V07SetBackendInterface(const FfxInterface* backend);

// Creates the back end's effect context and the network's resources for the
// chain's FFX_FSR4_DESC_UPSCALE_CREATE record. On failure *outContext is left
// as it was and nothing of the context remains in the back end.
int32_t ffxFsr4V07CreateContext(FfxFsr4V07Handle* outContext,
                                const FfxFsr4DescriptionHeader* description,
                                const void* allocationCallbacks);
// Releases the back end's effect context, frees the record, nulls *context.
int32_t ffxFsr4V07DestroyContext(FfxFsr4V07Handle* context, const void* allocationCallbacks);
// Records one frame of the network into the chain's dispatch record's command
// list: registrations, constants, jobs, execution and unregistration. A
// failure leaves nothing registered and the temporal state unchanged; what
// was recorded stays in the command buffer.
int32_t ffxFsr4V07Dispatch(FfxFsr4V07Handle* context, const FfxFsr4DescriptionHeader* description);
// Answers every jitter query in the chain; the context is not used.
// FFX_FSR4_V07_INVALID_PARAMETER for an empty chain or an offset query with
// no phases (the other queries are still answered).
int32_t ffxFsr4V07Query(FfxFsr4V07Handle* context, FfxFsr4DescriptionHeader* description);
int32_t ffxFsr4V07Configure();

inline constexpr uint32_t FFX_FSR4_DEBUG_HISTORY_COLOR = 0;
inline constexpr uint32_t FFX_FSR4_DEBUG_PRE_PASS_OUTPUT = 1;
// Fills *outResource for one internal texture; 1 when it has a handle and a
// size, else 0.
uint32_t ffxFsr4GetDebugResource(FfxFsr4V07Handle* context, uint32_t which,
                                 FfxResource* outResource);

// "1080", "2160", "4320", or null outside 1..7680 x 1..4320.
const char* ffxFsr4V07SelectAssetTier(uint32_t width, uint32_t height);
// False for a preset above 5, a size out of range or a name that does not fit.
bool ffxFsr4V07BuildAssetSet(uint32_t preset, uint32_t outputWidth, uint32_t outputHeight,
                             FfxFsr4V07AssetSet* outSet);
// Bytes of the network's scratch buffer by tier; 0 out of range.
uint64_t ffxFsr4GetDot4ScratchSize(uint32_t outputWidth, uint32_t outputHeight);
bool ffxFsr4BuildDot4Schedule(uint32_t outputWidth, uint32_t outputHeight,
                              FfxFsr4Dot4Schedule* outSchedule);
// False for a zero size or a work-group count past 32 bits.
bool ffxFsr4BuildSpdSchedule(uint32_t renderWidth, uint32_t renderHeight,
                             FfxFsr4SpdSchedule* outSchedule);
uint32_t ffxFsr4SelectModelPreset(uint32_t renderDimension, uint32_t outputDimension,
                                  uint8_t dynamicResolution);
// "native" ... "drs"; "unknown" above 5.
const char* ffxFsr4ModelPresetName(uint32_t preset);

// IEEE half of value, mantissa truncated; finite values above 65504 become
// infinity, NaN stays NaN, the sign is kept.
uint16_t float_to_half(float value);
