// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// The back end's one state record, placed in the caller's scratch memory, and
// the helpers its units share. Only the back end's own units include this.

#include "video_core/upscale/fsr4/ffx_fsr4_vk.h"

inline constexpr uint32_t FFX_FSR4_VK_FRAME_SLOTS = 3;
inline constexpr uint32_t FFX_FSR4_VK_MAX_RESOURCES = 192;
inline constexpr uint32_t FFX_FSR4_VK_MAX_IMAGES = 8;
inline constexpr uint32_t FFX_FSR4_VK_MAX_PIPELINES = 32;
inline constexpr uint32_t FFX_FSR4_VK_MAX_JOBS = 96;
inline constexpr uint32_t FFX_FSR4_VK_MAX_UPLOADS = 32;
inline constexpr uint32_t FFX_FSR4_VK_BINDINGS = 44;
inline constexpr uint32_t FFX_FSR4_VK_SLOT_RING_BYTES = 0x80000;
inline constexpr uint32_t FFX_FSR4_VK_RING_BYTES = FFX_FSR4_VK_SLOT_RING_BYTES * 3;
inline constexpr uint32_t FFX_FSR4_VK_RING_ALIGNMENT = 256;
inline constexpr uint32_t FFX_FSR4_VK_QUERIES_PER_SLOT = 33;
inline constexpr uint32_t FFX_FSR4_VK_PROFILE_FRAMES = 300;
// Entries a queued job keeps: the most that execution reads of a full pass
// (texture inputs, outputs) or a model pass (buffers). A job with larger
// counts is refused when it executes, before any entry is read.
inline constexpr uint32_t FFX_FSR4_VK_JOB_TEXTURE_INPUTS = 21;
inline constexpr uint32_t FFX_FSR4_VK_JOB_TEXTURE_OUTPUTS = 13;
inline constexpr uint32_t FFX_FSR4_VK_JOB_BUFFERS = 2;
// Descriptor sets a frame slot's pool holds: one per compute job of a frame.
inline constexpr uint32_t FFX_FSR4_VK_SETS_PER_SLOT = 64;

inline constexpr uint32_t FFX_FSR4_VK_RESOURCE_EMPTY = 0;
inline constexpr uint32_t FFX_FSR4_VK_RESOURCE_BUFFER = 1;
inline constexpr uint32_t FFX_FSR4_VK_RESOURCE_TEXTURE = 2;

struct FfxFsr4VkFrameSlot {
    uint64_t frameValue;
    uint32_t ringBytesUsed;
    uint32_t inUse;
};

struct FfxFsr4VkResource {
    uint32_t kind;
    VkBuffer buffer;
    VkDeviceMemory memory;
    uint64_t bufferSize;
    VkImage image;
    VkImageView view;
    VkFormat format;
    uint32_t width;
    uint32_t height;
    uint64_t allocationSize; // 0 for registered resources
    uint32_t registered;     // caller-owned: handles never destroyed here
    uint32_t needsInitialTransition;
    uint32_t interfaceState;
    uint32_t currentLayout;
    uint32_t currentStageMask;
    uint32_t currentAccessMask;
    uint32_t finalLayout;
    uint32_t finalStageMask;
    uint32_t finalAccessMask;
    uint32_t stateKnown;
    uint32_t restorePending;
};

struct FfxFsr4VkUpload {
    VkBuffer stagingBuffer;
    VkDeviceMemory stagingMemory;
    uint32_t destination;
    uint64_t size;
    uint64_t stagingAllocationSize;
    uint32_t copied;
    uint64_t frameValue;
};

struct FfxFsr4VkPipeline {
    VkPipeline pipeline;
    VkPipelineLayout layout;
    VkDescriptorSetLayout setLayout;
    uint32_t fullPass;
    uint32_t usedBindings[FFX_FSR4_VK_BINDINGS];
    // The first pass whose set layout is defined the same: a set bound for
    // one stays valid for the other's pipeline.
    uint32_t layoutClass;
    // The layout's bindings in binding order, for that comparison.
    VkDescriptorSetLayoutBinding layoutBindings[FFX_FSR4_VK_BINDINGS];
    uint32_t layoutBindingCount;
};

// A queued job: the parts of the job description that execution reads.
struct FfxFsr4VkJob {
    uint32_t type;
    float color[4];
    int32_t target;
    uint32_t copySrc, copySrcOffset, copyDst, copyDstOffset, copySize;
    uint32_t pipeline; // pass + 1
    uint32_t dimensions[3];
    uint32_t srvTextureCount, uavTextureCount, srvBufferCount, uavBufferCount, constCount;
    uint32_t firstBufferOutputIdentifier;
    int32_t srvTextures[FFX_FSR4_VK_JOB_TEXTURE_INPUTS];
    int32_t uavTextures[FFX_FSR4_VK_JOB_TEXTURE_OUTPUTS];
    int32_t srvBuffers[FFX_FSR4_VK_JOB_BUFFERS];
    int32_t uavBuffers[FFX_FSR4_VK_JOB_BUFFERS];
    FfxConstantAllocation cbs[FFX_MAX_JOB_CONSTANT_BUFFERS];
};

struct FfxFsr4VkShaderCopy {
    uint32_t* code;
    uint64_t size;
    char* entryPoint; // null means "main"
};

// What one binding of a cached set was last written with: a view, or a
// buffer with its range.
struct FfxFsr4VkBound {
    uint64_t handle;
    uint64_t offset;
    uint64_t range;
};

// The descriptor set of one compute job of a frame slot, kept from frame to
// frame: a frame rewrites only the bindings whose resource changed, and every
// binding of a caller-owned image (its handle may name a new view once the
// old one was destroyed). The slot is not in flight while its sets change.
struct FfxFsr4VkCachedSet {
    VkDescriptorSet set;
    uint32_t pipeline;   // pass + 1 the set was allocated for; 0: none
    uint32_t generation; // the context's resource generation it was written at
    FfxFsr4VkBound bound[FFX_FSR4_VK_BINDINGS];
};

struct FfxFsr4VkBlob {
    void* data;
    uint64_t size;
};

struct FfxFsr4VkContext {
    VkDevice device;
    VkPhysicalDevice physicalDevice;
    const VkAllocationCallbacks* allocationCallbacks;
    VkDescriptorPool descriptorPools[FFX_FSR4_VK_FRAME_SLOTS];
    VkSampler sampler;
    VkBuffer ringBuffer;
    VkDeviceMemory ringMemory;
    uint8_t* ringMapping;
    FfxFsr4VkFrameSlot slots[FFX_FSR4_VK_FRAME_SLOTS];
    int32_t currentSlot;
    uint64_t ringAllocationSize;
    FfxFsr4VkResource resources[FFX_FSR4_VK_MAX_RESOURCES];
    uint32_t resourceCount;
    FfxFsr4VkExternalImageState images[FFX_FSR4_VK_MAX_IMAGES];
    uint32_t imageCount;
    FfxFsr4VkPipeline pipelines[FFX_FSR4_VK_MAX_PIPELINES];
    FfxFsr4VkJob jobs[FFX_FSR4_VK_MAX_JOBS];
    uint32_t jobCount;
    FfxFsr4VkUpload uploads[FFX_FSR4_VK_MAX_UPLOADS];
    uint32_t uploadCount;
    FfxFsr4VkShaderCopy shaders[FFX_FSR4_VK_PASS_COUNT];
    FfxFsr4VkBlob modelInitializer;
    FfxFsr4VkBlob prePassWeights;
    // shaderFloat16, shaderInt8, shaderIntegerDotProduct, compute-derivative
    // linear groups.
    uint32_t deviceFeatures[4];
    VkQueryPool queryPool;
    float timestampPeriod;
    uint32_t timestampsWritten[FFX_FSR4_VK_FRAME_SLOTS];
    uint32_t timestampPasses[FFX_FSR4_VK_FRAME_SLOTS][32];
    double passTimeSums[32];
    uint32_t passSampleCounts[32];
    uint64_t profiledFrames;
    // Device limits the descriptor writes must respect.
    uint64_t maxStorageBufferRange;
    uint64_t maxUniformBufferRange;
    uint32_t pipelineStatistics; // the device offers executable statistics
    uint32_t printStatistics;    // the statistics are asked for
    // Grows whenever a resource of the context is made or destroyed: a
    // handle may then stand for another object, so cached sets rewrite
    // every binding.
    uint32_t resourceGeneration;
    FfxFsr4VkCachedSet cachedSets[FFX_FSR4_VK_FRAME_SLOTS][FFX_FSR4_VK_SETS_PER_SLOT];
};

// The reflected layout of one pass shader, bindings in declaration order.
struct FfxFsr4VkShaderLayout {
    VkDescriptorSetLayoutBinding bindings[FFX_FSR4_VK_BINDINGS];
    uint32_t usedBindings[FFX_FSR4_VK_BINDINGS];
    uint32_t count;
};

// The descriptor type binding takes in pass, or VK_DESCRIPTOR_TYPE_MAX_ENUM
// where the pass has none.
VkDescriptorType ffxFsr4VkExpectedDescriptorType(uint32_t pass, uint32_t binding);
// Checks a shader against its pass's binding contract and, with outLayout,
// reports its bindings.
VkResult ffxFsr4VkReflectShaderLayout(const FfxFsr4VkShaderCode* shader, uint32_t pass,
                                      FfxFsr4VkShaderLayout* outLayout);

// A buffer bound to the first memory type that allows it and has all of
// properties; nothing is left behind on failure.
VkResult ffxFsr4VkMakeBuffer(FfxFsr4VkContext* ctx, uint64_t size, VkBufferUsageFlags usage,
                             VkMemoryPropertyFlags properties, VkBuffer* outBuffer,
                             VkDeviceMemory* outMemory, uint64_t* outAllocationSize);
uint32_t ffxFsr4VkFindMemoryType(FfxFsr4VkContext* ctx, uint32_t allowedTypes,
                                 VkMemoryPropertyFlags properties);
VkFormat ffxFsr4VkSurfaceFormat(uint32_t surfaceFormat);
// Whether the environment variable begins with '1'.

// Destruction pieces shared by context teardown and cbDestroyBackendCtx.
void ffxFsr4VkDestroyPipelines(FfxFsr4VkContext* ctx);
void ffxFsr4VkDestroyResource(FfxFsr4VkContext* ctx, FfxFsr4VkResource* resource);
void ffxFsr4VkDestroyUpload(FfxFsr4VkContext* ctx, FfxFsr4VkUpload* upload);
void ffxFsr4VkDestroyAllResources(FfxFsr4VkContext* ctx);
// One image barrier of one mip and layer of colour, queue families ignored,
// and one call that records several.
VkImageMemoryBarrier2
ffxFsr4VkImageBarrier(VkImage image, VkImageLayout old_layout, VkImageLayout new_layout,
                      VkPipelineStageFlags2 src_stage, VkAccessFlags2 src_access,
                      VkPipelineStageFlags2 dst_stage, VkAccessFlags2 dst_access);
void ffxFsr4VkImageBarriers(VkCommandBuffer cmd, const VkImageMemoryBarrier2* barriers,
                            uint32_t count);
// Forgets every cached descriptor set (the pools are reset by the caller or
// destroyed).
void ffxFsr4VkForgetCachedSets(FfxFsr4VkContext* ctx);

// The interface callbacks, in slot order.
uint32_t ffxFsr4VkCbGetSDKVersion(FfxInterface* backend);
FfxErrorCode ffxFsr4VkCbGetEffectGpuMemUsage(FfxInterface* backend, uint32_t effectContextId,
                                             FfxEffectMemoryUsage* outUsage);
FfxErrorCode ffxFsr4VkCbCreateBackendCtx(FfxInterface* backend, uint32_t effect, void* reserved,
                                         uint32_t* outEffectContextId);
FfxErrorCode ffxFsr4VkCbGetDeviceCaps(FfxInterface* backend, FfxDeviceCapabilities* outCaps);
FfxErrorCode ffxFsr4VkCbDestroyBackendCtx(FfxInterface* backend, uint32_t effectContextId);
FfxErrorCode ffxFsr4VkCbCreateRes(FfxInterface* backend,
                                  const FfxCreateResourceDescription* description,
                                  uint32_t effectContextId, FfxResourceInternal* outResource);
FfxErrorCode ffxFsr4VkCbRegisterRes(FfxInterface* backend, const FfxResource* resource,
                                    uint32_t effectContextId, FfxResourceInternal* outResource);
FfxErrorCode ffxFsr4VkCbGetRes(FfxInterface* backend, FfxResource* outResource,
                               FfxResourceInternal resource);
FfxErrorCode ffxFsr4VkCbUnregisterRes(FfxInterface* backend, FfxCommandList commandList,
                                      uint32_t effectContextId);
FfxErrorCode ffxFsr4VkCbRegStaticRes(FfxInterface* backend, const void* description,
                                     uint32_t effectContextId);
FfxErrorCode ffxFsr4VkCbGetResDesc(FfxInterface* backend, FfxResourceDescription* outDescription,
                                   FfxResourceInternal resource);
FfxErrorCode ffxFsr4VkCbDestroyRes(FfxInterface* backend, FfxResourceInternal resource,
                                   uint32_t effectContextId);
FfxErrorCode ffxFsr4VkCbMapRes(FfxInterface* backend, FfxResourceInternal resource,
                               void** outPointer);
FfxErrorCode ffxFsr4VkCbUnmapRes(FfxInterface* backend, FfxResourceInternal resource);
FfxErrorCode ffxFsr4VkCbStageCbuf(FfxInterface* backend, const void* data, uint32_t size,
                                  FfxConstantAllocation* outAllocation);
FfxErrorCode ffxFsr4VkCbCreatePipeline(FfxInterface* backend, const FfxPipelineDescription* counts,
                                       const FfxPassDescription* pass, uint32_t effectContextId,
                                       FfxPipelineState* outPipeline);
FfxErrorCode ffxFsr4VkCbDestroyPipeline(FfxInterface* backend, uint32_t effectContextId,
                                        FfxPipelineState* pipeline);
FfxErrorCode ffxFsr4VkCbScheduleJob(FfxInterface* backend, const FfxGpuJobDescription* job);
FfxErrorCode ffxFsr4VkCbExecuteJobs(FfxInterface* backend, FfxCommandList commandList,
                                    uint32_t effectContextId);

// The context behind an interface, or null.
inline FfxFsr4VkContext* ffxFsr4VkContextOf(FfxInterface* backend) {
    return backend ? static_cast<FfxFsr4VkContext*>(backend->device) : nullptr;
}
