// SPDX-License-Identifier: GPL-2.0-or-later

#include "video_core/renderer_vulkan/fsr4/ffx_fsr4_vk_context.h"

// The size covers one whole context object, so it follows any change to that type.
size_t ffxFsr4VkGetScratchMemorySize() {
    return sizeof(FfxFsr4VkContext);
}

// The first form of the library answers every call as unavailable; the
// context, frames and jobs follow.
VkResult ffxFsr4VkCreateContext(const FfxFsr4VkContextDescription*, FfxInterface* outInterface) {
    // A caller that ignores the error still finds a value-initialised interface rather than
    // leftover memory. A null pointer is accepted and skipped.
    if (outInterface) {
        *outInterface = FfxInterface{};
    }
    return VK_ERROR_INITIALIZATION_FAILED;
}
void ffxFsr4VkDestroyContext(void*) {}
VkResult ffxFsr4VkBeginFrame(FfxInterface*, uint64_t) {
    return VK_ERROR_INITIALIZATION_FAILED;
}
VkResult ffxFsr4VkRetireFrame(FfxInterface*, uint64_t) {
    return VK_ERROR_INITIALIZATION_FAILED;
}
VkResult ffxFsr4VkSetExternalImageState(FfxInterface*, const FfxFsr4VkExternalImageState*) {
    return VK_ERROR_INITIALIZATION_FAILED;
}
VkImage ffxFsr4VkGetImage(FfxInterface*, uint32_t) {
    return VK_NULL_HANDLE;
}
uint32_t ffxFsr4VkGetWidth(FfxInterface*, uint32_t) {
    return 0;
}
uint32_t ffxFsr4VkGetHeight(FfxInterface*, uint32_t) {
    return 0;
}
// No image is ever handed out here, so there is none to transition.
bool ffxFsr4VkNeedsInitialTransition(FfxInterface*, uint32_t) {
    return false;
}
void ffxFsr4VkMarkImageInitialized(FfxInterface*, uint32_t) {}
// The null result is paired with a size of zero, so a copy driven by the size moves nothing. The
// size pointer may be null.
const void* ffxFsr4VkGetModelInitializer(FfxInterface*, uint64_t* outSize) {
    if (outSize) {
        *outSize = 0;
    }
    return nullptr;
}
const void* ffxFsr4VkGetPrePassWeights(FfxInterface*, uint64_t* outSize) {
    if (outSize) {
        *outSize = 0;
    }
    return nullptr;
}
// Unlike the other failing calls, this one reports an invalid shader.
VkResult ffxFsr4VkValidateShaderLayout(const FfxFsr4VkShaderCode*, uint32_t) {
    return VK_ERROR_INVALID_SHADER_NV;
}
