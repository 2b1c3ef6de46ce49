// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// The FSR 4 Vulkan back end: implements FfxInterface for the v07 model
// provider on the caller's device. All state lives in the caller's scratch
// memory (ffxFsr4VkGetScratchMemorySize bytes); no threads, no locks, every
// call on the caller's recording thread. The caller destroys the provider
// first, then the back end, after the GPU has finished its work. The device
// has synchronization2 enabled (core in Vulkan 1.3): barriers use it.
//
// Per frame: ffxFsr4VkBeginFrame, ffxFsr4VkSetExternalImageState for each
// image whose state changed, the provider's dispatch (registrations,
// constants, jobs, cbExecuteJobs and cbUnregisterRes into one command
// buffer), submission, and later ffxFsr4VkRetireFrame with a frame value
// whose commands the GPU has finished. Frame values grow with every frame.

#include <cstddef>
#include <cstdint>

#include <vulkan/vulkan.h>

#include "video_core/upscale/fsr4/ffx_interface.h"

// Passes of the network: 0 pre, 1 to 12 model, 13 post, 14 sharpening,
// 15 auto-exposure. Shaders 14 and 15 may be absent.
inline constexpr uint32_t FFX_FSR4_VK_PASS_COUNT = 16;

struct FfxFsr4VkShader {
    const uint32_t* code;   // null with size 0 for an absent shader
    uint64_t size;          // bytes
    const char* entryPoint; // null means "main"
};

struct FfxFsr4VkContextDescription {
    VkDevice device;
    VkPhysicalDevice physicalDevice;
    const VkAllocationCallbacks* allocationCallbacks;
    FfxFsr4VkShader shaders[FFX_FSR4_VK_PASS_COUNT];
    const void* modelInitializer; // both set or both empty
    uint64_t modelInitializerSize;
    const void* prePassWeights; // both set or both empty
    uint64_t prePassWeightsSize;
    void* scratch;
    uint64_t scratchSize;
    // Tests only: 1 waives the device capabilities a software device lacks
    // (compute-derivative groups). The executable always leaves it 0.
    uint32_t waiveCapabilityGates;
    // 1: per-pass timestamps and a profile line every 300 frames.
    uint32_t profile;
    // 1: the pipelines capture their executable statistics and print them,
    // where the device offers them.
    uint32_t pipelineStatistics;
};

// The state of one caller-owned image. "current" is the state the image is in
// when the back end's commands begin; "final" the state it must be left in.
struct FfxFsr4VkExternalImageState {
    uint32_t size; // sizeof(FfxFsr4VkExternalImageState), 48
    VkImage image;
    VkImageView view; // the key by which registration finds the image
    uint32_t currentLayout;
    uint32_t currentStageMask;
    uint32_t currentAccessMask;
    uint32_t finalLayout;
    uint32_t finalStageMask;
    uint32_t finalAccessMask;
};
static_assert(sizeof(FfxFsr4VkExternalImageState) == 48);

struct FfxFsr4VkShaderCode {
    const uint32_t* code;
    uint64_t size; // bytes
};

size_t ffxFsr4VkGetScratchMemorySize();

// Fills the interface on success; leaves it cleared on every failure, with
// nothing left behind. VK_ERROR_INITIALIZATION_FAILED for a null record,
// interface or scratch, scratch too small, or no device;
// VK_ERROR_FEATURE_NOT_PRESENT, VK_ERROR_FORMAT_NOT_SUPPORTED,
// VK_ERROR_INVALID_SHADER_NV for a shader off the binding contract.
VkResult ffxFsr4VkCreateContext(const FfxFsr4VkContextDescription* description,
                                FfxInterface* outInterface);
// Destroys every object of the context in scratch; does not wait for the
// device. Null is ignored.
void ffxFsr4VkDestroyContext(void* scratch);

// VK_SUCCESS, VK_NOT_READY (three frames in flight),
// VK_ERROR_VALIDATION_FAILED_EXT (a frame is open).
VkResult ffxFsr4VkBeginFrame(FfxInterface* backend, uint64_t frameValue);
// Frees every slot whose frame value is at most completedFrameValue, and the
// uploads copied in those frames.
VkResult ffxFsr4VkRetireFrame(FfxInterface* backend, uint64_t completedFrameValue);
// Declares or updates one image (at most 8; declarations persist).
VkResult ffxFsr4VkSetExternalImageState(FfxInterface* backend,
                                        const FfxFsr4VkExternalImageState* state);

VkImage ffxFsr4VkGetImage(FfxInterface* backend, uint32_t resource);
uint32_t ffxFsr4VkGetWidth(FfxInterface* backend, uint32_t resource);
uint32_t ffxFsr4VkGetHeight(FfxInterface* backend, uint32_t resource);
bool ffxFsr4VkNeedsInitialTransition(FfxInterface* backend, uint32_t resource);
void ffxFsr4VkMarkImageInitialized(FfxInterface* backend, uint32_t resource);

// The back end's copies; null with size 0 when absent.
const void* ffxFsr4VkGetModelInitializer(FfxInterface* backend, uint64_t* outSize);
const void* ffxFsr4VkGetPrePassWeights(FfxInterface* backend, uint64_t* outSize);

// Checks one pass shader against the binding contract: VK_SUCCESS,
// VK_ERROR_INVALID_SHADER_NV or VK_ERROR_OUT_OF_HOST_MEMORY. Any bytes are
// safe to pass.
VkResult ffxFsr4VkValidateShaderLayout(const FfxFsr4VkShaderCode* shader, uint32_t pass);
