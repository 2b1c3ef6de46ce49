// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// The backend interface table between the FSR 4 model provider and the Vulkan
// back end, with the records both sides fill. Plain records and function
// pointers: every record is read exactly as laid out here by both sides.
// Resources are named by their index in the back end's resource table.

#include <cstddef>
#include <cstdint>

using FfxErrorCode = int32_t;

inline constexpr FfxErrorCode FFX_OK = 0;
// A null interface, null context or null out-argument.
inline constexpr FfxErrorCode FFX_ERROR_INVALID_POINTER = static_cast<FfxErrorCode>(0x80000000u);
// A size of zero or out of bounds.
inline constexpr FfxErrorCode FFX_ERROR_INVALID_SIZE = static_cast<FfxErrorCode>(0x80000002u);
// An unknown resource or job type.
inline constexpr FfxErrorCode FFX_ERROR_INVALID_ENUM = static_cast<FfxErrorCode>(0x80000009u);
// Any other bad argument.
inline constexpr FfxErrorCode FFX_ERROR_INVALID_ARGUMENT = static_cast<FfxErrorCode>(0x8000000au);
// A full table or an index past its end.
inline constexpr FfxErrorCode FFX_ERROR_OUT_OF_RANGE = static_cast<FfxErrorCode>(0x8000000bu);
// A failed Vulkan call or a missing pass pipeline.
inline constexpr FfxErrorCode FFX_ERROR_BACKEND_API_ERROR = static_cast<FfxErrorCode>(0x8000000du);

// Interface version 2.0.0, as cbGetSDKVersion returns it.
inline constexpr uint32_t FFX_SDK_VERSION = 0x800000u;
// The only effect the back end builds pipelines for.
inline constexpr uint32_t FFX_EFFECT_FSR4_UPSCALER = 22;

// Resource types of creation and handle records.
inline constexpr uint32_t FFX_RESOURCE_TYPE_BUFFER = 0;
inline constexpr uint32_t FFX_RESOURCE_TYPE_TEXTURE1D = 1;
inline constexpr uint32_t FFX_RESOURCE_TYPE_TEXTURE2D = 2;

// Surface formats the back end knows.
inline constexpr uint32_t FFX_SURFACE_FORMAT_R32G32B32A32_FLOAT = 3;
inline constexpr uint32_t FFX_SURFACE_FORMAT_R16G16B16A16_FLOAT = 4;
inline constexpr uint32_t FFX_SURFACE_FORMAT_R8_UINT = 7;
inline constexpr uint32_t FFX_SURFACE_FORMAT_R32_UINT = 8;
inline constexpr uint32_t FFX_SURFACE_FORMAT_R8G8B8A8_UNORM = 10;
inline constexpr uint32_t FFX_SURFACE_FORMAT_R11G11B10_FLOAT = 16;
inline constexpr uint32_t FFX_SURFACE_FORMAT_R16G16_FLOAT = 18;
inline constexpr uint32_t FFX_SURFACE_FORMAT_R16G16_UINT = 19;
inline constexpr uint32_t FFX_SURFACE_FORMAT_R16_FLOAT = 21;
inline constexpr uint32_t FFX_SURFACE_FORMAT_R8_UNORM = 25;
inline constexpr uint32_t FFX_SURFACE_FORMAT_R32_FLOAT = 28;

// Resource-state flags of a registered resource.
inline constexpr uint32_t FFX_RESOURCE_STATE_UNORDERED_ACCESS = 0x2;
inline constexpr uint32_t FFX_RESOURCE_STATE_COMPUTE_READ = 0x4;

// GPU job types.
inline constexpr uint32_t FFX_GPU_JOB_CLEAR_FLOAT = 0;
inline constexpr uint32_t FFX_GPU_JOB_COPY = 1;
inline constexpr uint32_t FFX_GPU_JOB_COMPUTE = 2;

// The resource identifier that marks the network's scratch buffer as the one
// buffer output of a full pass.
inline constexpr uint32_t FFX_FSR4_RESOURCE_IDENTIFIER_SCRATCH = 11;

inline constexpr uint32_t FFX_MAX_JOB_TEXTURES = 64;
inline constexpr uint32_t FFX_MAX_JOB_BUFFERS = 64;
inline constexpr uint32_t FFX_MAX_JOB_CONSTANT_BUFFERS = 3;
inline constexpr uint32_t FFX_MAX_TEXTURE_INPUT_BINDINGS = 32;
inline constexpr uint32_t FFX_MAX_TEXTURE_OUTPUT_BINDINGS = 16;
inline constexpr uint32_t FFX_MAX_BUFFER_BINDINGS = 4;
inline constexpr uint32_t FFX_NAME_LENGTH = 64;

// An index into the back end's resource table; -1 means unbound.
struct FfxResourceInternal {
    int32_t internalIndex;
};

struct FfxResourceDescription {
    uint32_t type;
    uint32_t format;
    uint32_t width; // element count or byte size for buffers
    uint32_t height;
    uint32_t depth;
    uint32_t mipCount;
    uint32_t flags;
    uint32_t usage;
};

// A caller-owned resource: the handle is a VkBuffer for a buffer and a
// VkImageView (declared to the back end beforehand) for a texture.
struct FfxResource {
    void* resource;
    FfxResourceDescription description;
    uint32_t state;
    wchar_t name[FFX_NAME_LENGTH];
};

// For a buffer the byte size is initDataSize when non-zero, else 4 x width
// (4 bytes when width is 0). Initial data is copied at the first job execution.
struct FfxCreateResourceDescription {
    FfxResourceDescription resourceDescription;
    const void* initData;
    uint64_t initDataSize;
    const wchar_t* name;
};

// A range of the back end's constant ring.
struct FfxConstantAllocation {
    uint64_t offset;
    uint32_t reserved; // always 0
    uint32_t size;
};

struct FfxResourceBinding {
    uint32_t slotIndex;
    uint32_t resourceIdentifier;
    uint32_t bindCount;
    wchar_t name[FFX_NAME_LENGTH];
};

// pipeline holds pass + 1 (1 to 16); 0 means none.
struct FfxPipelineState {
    void* rootSignature;
    void* cmdSignature;
    uintptr_t pipeline;
    uint32_t uavTextureCount;
    uint32_t srvTextureCount;
    uint32_t srvBufferCount;
    uint32_t uavBufferCount;
    uint32_t staticTextureSrvCount;
    uint32_t staticBufferSrvCount;
    uint32_t staticTextureUavCount;
    uint32_t staticBufferUavCount;
    uint32_t constCount;
    FfxResourceBinding uavTextureBindings[FFX_MAX_TEXTURE_OUTPUT_BINDINGS];
    FfxResourceBinding srvTextureBindings[FFX_MAX_TEXTURE_INPUT_BINDINGS];
    FfxResourceBinding srvBufferBindings[FFX_MAX_BUFFER_BINDINGS];
    FfxResourceBinding uavBufferBindings[FFX_MAX_BUFFER_BINDINGS];
    FfxResourceBinding constantBufferBindings[FFX_MAX_JOB_CONSTANT_BUFFERS];
    wchar_t name[FFX_NAME_LENGTH];
};

// The counts record of cbCreatePipeline.
struct FfxPipelineDescription {
    uint32_t reserved[3];
    uint32_t constantBufferCount;
    uint32_t srvTextureCount;
    uint32_t uavTextureCount;
    uint32_t srvBufferCount;
    uint32_t uavBufferCount;
};

// The pass request of cbCreatePipeline. A name containing "PRE", "POST",
// "RCAS" or "SPD", or ending in decimal digits, chooses the pass before the
// number does. name may be null.
struct FfxPassDescription {
    uint32_t reserved;
    uint32_t pass;
    const wchar_t* name;
};

struct FfxClearFloatJobDescription {
    float color[4];
    FfxResourceInternal target;
};

struct FfxCopyJobDescription {
    FfxResourceInternal src;
    uint32_t srcOffset;
    FfxResourceInternal dst;
    uint32_t dstOffset;
    uint32_t size;
};

struct FfxComputeJobDescription {
    FfxPipelineState pipeline;
    uint32_t dimensions[3];
    FfxResourceInternal cmdArgument; // ignored
    uint32_t cmdArgumentOffset;      // ignored
    FfxResourceInternal srvTextures[FFX_MAX_JOB_TEXTURES];
    FfxResourceInternal srvBuffers[FFX_MAX_JOB_BUFFERS];
    FfxResourceInternal uavTextures[FFX_MAX_JOB_TEXTURES];
    FfxResourceInternal uavBuffers[FFX_MAX_JOB_BUFFERS];
    FfxConstantAllocation cbs[FFX_MAX_JOB_CONSTANT_BUFFERS];
};

struct FfxGpuJobDescription {
    uint32_t jobType;
    wchar_t jobLabel[FFX_NAME_LENGTH]; // ignored
    union {
        FfxClearFloatJobDescription clearJobDescriptor;
        FfxCopyJobDescription copyJobDescriptor;
        FfxComputeJobDescription computeJobDescriptor;
    };
};

struct FfxDeviceCapabilities {
    uint32_t maximumSupportedShaderModel; // 100
    uint32_t reserved0;                   // 0
    uint8_t fp16Supported;
    uint8_t dotProductInt8Supported; // shaderInt8 and shaderIntegerDotProduct
    uint8_t reserved1[6];
    uint32_t reserved2[4];
};

struct FfxEffectMemoryUsage {
    uint64_t totalUsageInBytes;
    uint64_t aliasableUsageInBytes; // always 0
};

// A VkCommandBuffer.
using FfxCommandList = void*;

struct FfxInterface;

// Every callback receives the interface first; the effect context id is the
// one cbCreateBackendCtx returned (always 0).
using FfxGetSDKVersionFunc = uint32_t (*)(FfxInterface*);
using FfxGetEffectGpuMemoryUsageFunc = FfxErrorCode (*)(FfxInterface*, uint32_t effectContextId,
                                                        FfxEffectMemoryUsage* outUsage);
using FfxCreateBackendContextFunc = FfxErrorCode (*)(FfxInterface*, uint32_t effect, void* reserved,
                                                     uint32_t* outEffectContextId);
using FfxGetDeviceCapabilitiesFunc = FfxErrorCode (*)(FfxInterface*,
                                                      FfxDeviceCapabilities* outCapabilities);
using FfxDestroyBackendContextFunc = FfxErrorCode (*)(FfxInterface*, uint32_t effectContextId);
using FfxCreateResourceFunc = FfxErrorCode (*)(FfxInterface*, const FfxCreateResourceDescription*,
                                               uint32_t effectContextId,
                                               FfxResourceInternal* outResource);
using FfxRegisterResourceFunc = FfxErrorCode (*)(FfxInterface*, const FfxResource*,
                                                 uint32_t effectContextId,
                                                 FfxResourceInternal* outResource);
using FfxGetResourceFunc = FfxErrorCode (*)(FfxInterface*, FfxResource* outResource,
                                            FfxResourceInternal resource);
using FfxUnregisterResourcesFunc = FfxErrorCode (*)(FfxInterface*, FfxCommandList,
                                                    uint32_t effectContextId);
using FfxRegisterStaticResourceFunc = FfxErrorCode (*)(FfxInterface*, const void* description,
                                                       uint32_t effectContextId);
using FfxGetResourceDescriptionFunc = FfxErrorCode (*)(FfxInterface*,
                                                       FfxResourceDescription* outDescription,
                                                       FfxResourceInternal resource);
using FfxDestroyResourceFunc = FfxErrorCode (*)(FfxInterface*, FfxResourceInternal resource,
                                                uint32_t effectContextId);
using FfxMapResourceFunc = FfxErrorCode (*)(FfxInterface*, FfxResourceInternal resource,
                                            void** outPointer);
using FfxUnmapResourceFunc = FfxErrorCode (*)(FfxInterface*, FfxResourceInternal resource);
using FfxStageConstantBufferDataFunc = FfxErrorCode (*)(FfxInterface*, const void* data,
                                                        uint32_t size,
                                                        FfxConstantAllocation* outAllocation);
using FfxCreatePipelineFunc = FfxErrorCode (*)(FfxInterface*, const FfxPipelineDescription* counts,
                                               const FfxPassDescription* pass,
                                               uint32_t effectContextId,
                                               FfxPipelineState* outPipeline);
using FfxDestroyPipelineFunc = FfxErrorCode (*)(FfxInterface*, uint32_t effectContextId,
                                                FfxPipelineState* pipeline);
using FfxScheduleGpuJobFunc = FfxErrorCode (*)(FfxInterface*, const FfxGpuJobDescription*);
using FfxExecuteGpuJobsFunc = FfxErrorCode (*)(FfxInterface*, FfxCommandList,
                                               uint32_t effectContextId);
using FfxSwapChainFunc = FfxErrorCode (*)(FfxInterface*, void* reserved0, void* reserved1);
using FfxRegisterConstantBufferAllocatorFunc = void (*)(FfxInterface*, void* allocator);

// Filled by the back end's context creation, in slot order.
struct FfxInterface {
    FfxGetSDKVersionFunc fpGetSDKVersion;
    FfxGetEffectGpuMemoryUsageFunc fpGetEffectGpuMemoryUsage;
    FfxCreateBackendContextFunc fpCreateBackendContext;
    FfxGetDeviceCapabilitiesFunc fpGetDeviceCapabilities;
    FfxDestroyBackendContextFunc fpDestroyBackendContext;
    FfxCreateResourceFunc fpCreateResource;
    FfxRegisterResourceFunc fpRegisterResource;
    FfxGetResourceFunc fpGetResource;
    FfxUnregisterResourcesFunc fpUnregisterResources;
    FfxRegisterStaticResourceFunc fpRegisterStaticResource;
    FfxGetResourceDescriptionFunc fpGetResourceDescription;
    FfxDestroyResourceFunc fpDestroyResource;
    FfxMapResourceFunc fpMapResource;
    FfxUnmapResourceFunc fpUnmapResource;
    FfxStageConstantBufferDataFunc fpStageConstantBufferDataFunc;
    FfxCreatePipelineFunc fpCreatePipeline;
    FfxDestroyPipelineFunc fpDestroyPipeline;
    FfxScheduleGpuJobFunc fpScheduleGpuJob;
    FfxExecuteGpuJobsFunc fpExecuteGpuJobs;
    FfxSwapChainFunc fpSwapChain;
    FfxRegisterConstantBufferAllocatorFunc fpRegisterConstantBufferAllocator;
    void* scratchBuffer;
    size_t scratchBufferSize;
    // The back end's context.
    void* device;
};
