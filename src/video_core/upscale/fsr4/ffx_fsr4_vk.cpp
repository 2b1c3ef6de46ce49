// SPDX-License-Identifier: GPL-2.0-or-later

#include <cstdlib>
#include <cstring>

#include "video_core/upscale/fsr4/ffx_fsr4_vk_context.h"

namespace {

constexpr const char* kDerivativesExtension = "VK_KHR_compute_shader_derivatives";
constexpr const char* kExecutablePropertiesExtension = "VK_KHR_pipeline_executable_properties";
// The KHR extension shares the structure and its type value with the NV one.
constexpr VkStructureType kDerivativesFeaturesType =
    VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_COMPUTE_SHADER_DERIVATIVES_FEATURES_NV;

// Filled by ListExtensions from what the physical device offers, which does not mean that the
// logical device has enabled it.
struct Extensions {
    bool derivatives;
    bool executableProperties;
};

// Uses the usual two calls, one for the count and one for the records. The flags stay false unless
// the second call delivers a list, and the temporary array is freed on both outcomes.
VkResult ListExtensions(VkPhysicalDevice physical, Extensions* out) {
    *out = {};
    uint32_t count = 0;
    VkResult result = vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, nullptr);
    if (result != VK_SUCCESS) {
        return result;
    }
    // At least one record is requested because calloc may return null for zero bytes, which would
    // look like a lack of memory on a device without extensions.
    auto* props = static_cast<VkExtensionProperties*>(
        calloc(count ? count : 1, sizeof(VkExtensionProperties)));
    if (!props) {
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    result = vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, props);
    // VK_INCOMPLETE means the list grew between the two calls. The records that were written are
    // still valid and count holds their number, so they are searched and the result becomes
    // success.
    if (result == VK_SUCCESS || result == VK_INCOMPLETE) {
        result = VK_SUCCESS;
        for (uint32_t i = 0; i < count; ++i) {
            out->derivatives |= strcmp(props[i].extensionName, kDerivativesExtension) == 0;
            out->executableProperties |=
                strcmp(props[i].extensionName, kExecutablePropertiesExtension) == 0;
        }
    }
    free(props);
    return result;
}

// Asks the physical device what it supports and stores four of the answers in deviceFeatures even
// when the verdict is negative. The waiver replaces only the linear derivative groups; every other
// feature in the test remains mandatory.
VkResult CheckFeatures(FfxFsr4VkContext* ctx, bool derivatives, bool waive) {
    VkPhysicalDeviceComputeShaderDerivativesFeaturesNV derivative_features{};
    derivative_features.sType = kDerivativesFeaturesType;
    VkPhysicalDeviceVulkan12Features features12{};
    features12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
    // The derivatives structure is linked in only when its extension is listed. Otherwise it stays
    // zeroed and the derivatives flag below is 0.
    features12.pNext = derivatives ? &derivative_features : nullptr;
    VkPhysicalDeviceVulkan13Features features13{};
    features13.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
    features13.pNext = &features12;
    VkPhysicalDeviceFeatures2 features{};
    features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    features.pNext = &features13;
    vkGetPhysicalDeviceFeatures2(ctx->physicalDevice, &features);

    ctx->deviceFeatures[0] = features12.shaderFloat16;
    ctx->deviceFeatures[1] = features12.shaderInt8;
    ctx->deviceFeatures[2] = features13.shaderIntegerDotProduct;
    ctx->deviceFeatures[3] = derivatives && derivative_features.computeDerivativeGroupLinear;
    const bool linear_groups = ctx->deviceFeatures[3] != 0 || waive;
    const bool present = features12.shaderFloat16 && features12.shaderInt8 &&
                         features13.shaderIntegerDotProduct && features13.synchronization2 &&
                         linear_groups && features.features.shaderInt16 &&
                         features.features.shaderStorageImageExtendedFormats &&
                         features.features.shaderStorageImageWriteWithoutFormat;
    return present ? VK_SUCCESS : VK_ERROR_FEATURE_NOT_PRESENT;
}

// Each format has to be both sampled and linearly filtered with optimal tiling, because the
// context's one sampler filters linearly. The comparison with the whole mask rejects a format that
// has just one of the two bits.
VkResult CheckFormats(VkPhysicalDevice physical) {
    constexpr VkFormat kFormats[] = {VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_R8G8B8A8_UNORM,
                                     VK_FORMAT_R32_SFLOAT};
    constexpr VkFormatFeatureFlags kNeeded =
        VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT;
    for (const VkFormat format : kFormats) {
        VkFormatProperties props{};
        vkGetPhysicalDeviceFormatProperties(physical, format, &props);
        if ((props.optimalTilingFeatures & kNeeded) != kNeeded) {
            return VK_ERROR_FORMAT_NOT_SUPPORTED;
        }
    }
    return VK_SUCCESS;
}

// The caller owns the copy and releases it with free. The callers in this file never pass a size
// of 0, for which malloc could return null without having failed.
void* CopyBytes(const void* data, uint64_t size) {
    void* copy = malloc(size);
    if (copy) {
        memcpy(copy, data, size);
    }
    return copy;
}

// Takes private copies, so the description's shader memory need not outlive context creation. Each
// copy is stored in the context as soon as it exists, which lets ffxFsr4VkDestroyContext free it
// when a later step or pass fails.
VkResult CopyShaders(FfxFsr4VkContext* ctx, const FfxFsr4VkContextDescription* desc) {
    for (uint32_t pass = 0; pass < FFX_FSR4_VK_PASS_COUNT; ++pass) {
        const FfxFsr4VkShader& shader = desc->shaders[pass];
        // A pass may be left out by giving null code and size 0; null code with any other size is
        // refused.
        if (!shader.code) {
            if (shader.size != 0) {
                return VK_ERROR_INVALID_SHADER_NV;
            }
            continue;
        }
        // SPIR-V is a stream of 32-bit words, so an empty module or one with a partial last word
        // is refused before anything is copied.
        if (shader.size == 0 || shader.size % 4 != 0) {
            return VK_ERROR_INVALID_SHADER_NV;
        }
        FfxFsr4VkShaderCopy& copy = ctx->shaders[pass];
        copy.code = static_cast<uint32_t*>(CopyBytes(shader.code, shader.size));
        if (!copy.code) {
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        }
        copy.size = shader.size;
        if (shader.entryPoint) {
            copy.entryPoint =
                static_cast<char*>(CopyBytes(shader.entryPoint, strlen(shader.entryPoint) + 1));
            if (!copy.entryPoint) {
                return VK_ERROR_OUT_OF_HOST_MEMORY;
            }
        }
        const FfxFsr4VkShaderCode code{copy.code, copy.size};
        // Run here for its result alone, so that a shader whose layout cannot be reflected fails
        // context creation and not a later pipeline creation.
        const VkResult result = ffxFsr4VkReflectShaderLayout(&code, pass, nullptr);
        if (result != VK_SUCCESS) {
            return result;
        }
    }
    return VK_SUCCESS;
}

// Null data with size 0 means the blob is absent and leaves the zeroed record as it is. Having
// just one of the two is an error. The size is stored only after the copy succeeded, so a nonzero
// size always comes with data.
VkResult CopyBlob(FfxFsr4VkBlob* blob, const void* data, uint64_t size) {
    if (!data && size == 0) {
        return VK_SUCCESS;
    }
    if (!data || size == 0) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    blob->data = CopyBytes(data, size);
    if (!blob->data) {
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    blob->size = size;
    return VK_SUCCESS;
}

VkResult CreateSampler(FfxFsr4VkContext* ctx) {
    VkSamplerCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    info.magFilter = VK_FILTER_LINEAR;
    info.minFilter = VK_FILTER_LINEAR;
    info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
    info.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    info.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    // High enough that the sampler never limits the mip level; the view's own mip range does.
    // Clamping to the edge keeps linear filtering from mixing in texels of the opposite border.
    info.maxLod = 1000.0f;
    return vkCreateSampler(ctx->device, &info, ctx->allocationCallbacks, &ctx->sampler);
}

// Timing is optional: when the pool cannot be created the handle is left null and context creation
// goes on. timestampPeriod is the number of nanoseconds per timestamp tick.
void CreateQueryPool(FfxFsr4VkContext* ctx, const VkPhysicalDeviceLimits& limits) {
    ctx->timestampPeriod = limits.timestampPeriod;
    VkQueryPoolCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
    info.queryType = VK_QUERY_TYPE_TIMESTAMP;
    info.queryCount = FFX_FSR4_VK_FRAME_SLOTS * FFX_FSR4_VK_QUERIES_PER_SLOT;
    if (vkCreateQueryPool(ctx->device, &info, ctx->allocationCallbacks, &ctx->queryPool) !=
        VK_SUCCESS) {
        ctx->queryPool = VK_NULL_HANDLE;
    }
}

// Host-coherent memory makes CPU writes visible without explicit flushes, and the mapping is kept
// until the context is destroyed. If mapping fails, the buffer and its memory are already in the
// context, so the common teardown releases them.
VkResult CreateRing(FfxFsr4VkContext* ctx) {
    VkResult result = ffxFsr4VkMakeBuffer(
        ctx, FFX_FSR4_VK_RING_BYTES,
        VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
        &ctx->ringBuffer, &ctx->ringMemory, &ctx->ringAllocationSize);
    if (result != VK_SUCCESS) {
        return result;
    }
    void* mapping = nullptr;
    result = vkMapMemory(ctx->device, ctx->ringMemory, 0, VK_WHOLE_SIZE, 0, &mapping);
    ctx->ringMapping = static_cast<uint8_t*>(mapping);
    return result;
}

VkResult CreatePools(FfxFsr4VkContext* ctx) {
    // Shared among the pool's 64 sets, these totals average 16 storage buffers, 1 uniform buffer,
    // 21 sampled images, 1 sampler and 13 storage images per set. Raising maxSets means scaling
    // them too.
    const VkDescriptorPoolSize sizes[] = {
        {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1024}, {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 64},
        {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1344},  {VK_DESCRIPTOR_TYPE_SAMPLER, 64},
        {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 832},
    };
    VkDescriptorPoolCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    // Without this flag sets could only be released by resetting the whole pool, not one at a
    // time.
    info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    info.maxSets = 64;
    info.poolSizeCount = static_cast<uint32_t>(sizeof(sizes) / sizeof(sizes[0]));
    info.pPoolSizes = sizes;
    for (VkDescriptorPool& pool : ctx->descriptorPools) {
        const VkResult result =
            vkCreateDescriptorPool(ctx->device, &info, ctx->allocationCallbacks, &pool);
        if (result != VK_SUCCESS) {
            return result;
        }
    }
    return VK_SUCCESS;
}

// Runs only after every object exists, so a caller never receives callbacks onto a half-built
// context. The swap chain and constant buffer allocator entries are stubs that do nothing.
void FillInterface(FfxInterface* out, const FfxFsr4VkContextDescription* desc,
                   FfxFsr4VkContext* ctx) {
    out->fpGetSDKVersion = ffxFsr4VkCbGetSDKVersion;
    out->fpGetEffectGpuMemoryUsage = ffxFsr4VkCbGetEffectGpuMemUsage;
    out->fpCreateBackendContext = ffxFsr4VkCbCreateBackendCtx;
    out->fpGetDeviceCapabilities = ffxFsr4VkCbGetDeviceCaps;
    out->fpDestroyBackendContext = ffxFsr4VkCbDestroyBackendCtx;
    out->fpCreateResource = ffxFsr4VkCbCreateRes;
    out->fpRegisterResource = ffxFsr4VkCbRegisterRes;
    out->fpGetResource = ffxFsr4VkCbGetRes;
    out->fpUnregisterResources = ffxFsr4VkCbUnregisterRes;
    out->fpRegisterStaticResource = ffxFsr4VkCbRegStaticRes;
    out->fpGetResourceDescription = ffxFsr4VkCbGetResDesc;
    out->fpDestroyResource = ffxFsr4VkCbDestroyRes;
    out->fpMapResource = ffxFsr4VkCbMapRes;
    out->fpUnmapResource = ffxFsr4VkCbUnmapRes;
    out->fpStageConstantBufferDataFunc = ffxFsr4VkCbStageCbuf;
    out->fpCreatePipeline = ffxFsr4VkCbCreatePipeline;
    out->fpDestroyPipeline = ffxFsr4VkCbDestroyPipeline;
    out->fpScheduleGpuJob = ffxFsr4VkCbScheduleJob;
    out->fpExecuteGpuJobs = ffxFsr4VkCbExecuteJobs;
    out->fpSwapChain = [](FfxInterface*, void*, void*) { return FFX_OK; };
    out->fpRegisterConstantBufferAllocator = [](FfxInterface*, void*) {};
    // scratchBuffer and device hold the same address, because the context is placed at the start
    // of the caller's scratch memory.
    out->scratchBuffer = desc->scratch;
    out->scratchBufferSize = static_cast<size_t>(desc->scratchSize);
    out->device = ctx;
}

// Checks the device before it allocates anything for the context, then copies the caller's data,
// then creates the Vulkan objects. It stops at the first failure and leaves what was built in the
// context; the caller does the cleanup.
VkResult CreateObjects(FfxFsr4VkContext* ctx, const FfxFsr4VkContextDescription* desc) {
    Extensions extensions{};
    VkResult result = ListExtensions(ctx->physicalDevice, &extensions);
    if (result != VK_SUCCESS) {
        return result;
    }
    result = CheckFeatures(ctx, extensions.derivatives, desc->waiveCapabilityGates != 0);
    if (result != VK_SUCCESS) {
        return result;
    }
    result = CheckFormats(ctx->physicalDevice);
    if (result != VK_SUCCESS) {
        return result;
    }
    result = CopyShaders(ctx, desc);
    if (result != VK_SUCCESS) {
        return result;
    }
    result = CopyBlob(&ctx->modelInitializer, desc->modelInitializer, desc->modelInitializerSize);
    if (result != VK_SUCCESS) {
        return result;
    }
    result = CopyBlob(&ctx->prePassWeights, desc->prePassWeights, desc->prePassWeightsSize);
    if (result != VK_SUCCESS) {
        return result;
    }
    result = CreateSampler(ctx);
    if (result != VK_SUCCESS) {
        return result;
    }
    VkPhysicalDeviceProperties props{};
    vkGetPhysicalDeviceProperties(ctx->physicalDevice, &props);
    ctx->maxStorageBufferRange = props.limits.maxStorageBufferRange;
    ctx->maxUniformBufferRange = props.limits.maxUniformBufferRange;
    // The capture flag is only valid where the device enabled the extension,
    // which its entry point tells.
    ctx->printStatistics = desc->pipelineStatistics != 0;
    ctx->pipelineStatistics =
        extensions.executableProperties &&
        vkGetDeviceProcAddr(ctx->device, "vkGetPipelineExecutableStatisticsKHR") != nullptr;
    if (desc->profile != 0) {
        CreateQueryPool(ctx, props.limits);
    }
    result = CreateRing(ctx);
    if (result != VK_SUCCESS) {
        return result;
    }
    return CreatePools(ctx);
}

} // namespace

// Bit i of allowedTypes permits memory type i: a mask of 6 (binary 110) skips type 0 and tests 1
// and 2. The first permitted type with all requested properties wins, extra properties do no harm,
// and UINT32_MAX means that none fits.
uint32_t ffxFsr4VkFindMemoryType(FfxFsr4VkContext* ctx, uint32_t allowedTypes,
                                 VkMemoryPropertyFlags properties) {
    VkPhysicalDeviceMemoryProperties memory{};
    vkGetPhysicalDeviceMemoryProperties(ctx->physicalDevice, &memory);
    for (uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
        if ((allowedTypes & (1u << i)) &&
            (memory.memoryTypes[i].propertyFlags & properties) == properties) {
            return i;
        }
    }
    return UINT32_MAX;
}

// The outputs are nulled first and written only once the buffer is bound to its memory, so after a
// failure the caller holds nothing to release. outAllocationSize gets the size the driver
// requires, which can be larger than the requested one.
VkResult ffxFsr4VkMakeBuffer(FfxFsr4VkContext* ctx, uint64_t size, VkBufferUsageFlags usage,
                             VkMemoryPropertyFlags properties, VkBuffer* outBuffer,
                             VkDeviceMemory* outMemory, uint64_t* outAllocationSize) {
    *outBuffer = VK_NULL_HANDLE;
    *outMemory = VK_NULL_HANDLE;
    *outAllocationSize = 0;
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = size;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkResult result = vkCreateBuffer(ctx->device, &info, ctx->allocationCallbacks, &buffer);
    if (result != VK_SUCCESS) {
        return result;
    }
    VkMemoryRequirements req{};
    vkGetBufferMemoryRequirements(ctx->device, buffer, &req);
    const uint32_t type = ffxFsr4VkFindMemoryType(ctx, req.memoryTypeBits, properties);
    if (type == UINT32_MAX) {
        vkDestroyBuffer(ctx->device, buffer, ctx->allocationCallbacks);
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = type;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    result = vkAllocateMemory(ctx->device, &alloc, ctx->allocationCallbacks, &memory);
    if (result == VK_SUCCESS) {
        result = vkBindBufferMemory(ctx->device, buffer, memory, 0);
    }
    // Covers a failed allocation and a failed bind alike: in the first case memory is still null,
    // which vkFreeMemory ignores.
    if (result != VK_SUCCESS) {
        vkFreeMemory(ctx->device, memory, ctx->allocationCallbacks);
        vkDestroyBuffer(ctx->device, buffer, ctx->allocationCallbacks);
        return result;
    }
    *outBuffer = buffer;
    *outMemory = memory;
    *outAllocationSize = req.size;
    return VK_SUCCESS;
}

// The smallest scratchSize that ffxFsr4VkCreateContext accepts; the size is known before any
// device exists.
size_t ffxFsr4VkGetScratchMemorySize() {
    return sizeof(FfxFsr4VkContext);
}

// Builds the context inside the caller's scratch memory, which therefore has to stay in place as
// long as the interface is used. Missing pointers in the first check leave *outInterface
// untouched; every later failure leaves it zeroed.
VkResult ffxFsr4VkCreateContext(const FfxFsr4VkContextDescription* description,
                                FfxInterface* outInterface) {
    if (!description || !outInterface || !description->scratch) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    *outInterface = FfxInterface{};
    if (description->scratchSize < sizeof(FfxFsr4VkContext) || !description->device ||
        !description->physicalDevice) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    auto* ctx = static_cast<FfxFsr4VkContext*>(description->scratch);
    // The teardown depends on this: handles and pointers that CreateObjects has not reached are
    // null, so they can be passed to the destroy and free calls after a failure at any step.
    memset(static_cast<void*>(ctx), 0, sizeof(*ctx));
    ctx->device = description->device;
    ctx->physicalDevice = description->physicalDevice;
    ctx->allocationCallbacks = description->allocationCallbacks;
    // Slot indices start at 0, so -1 stands for no current frame slot.
    ctx->currentSlot = -1;
    const VkResult result = CreateObjects(ctx, description);
    if (result != VK_SUCCESS) {
        // Takes back whatever part of the context was built, and works because the device and the
        // allocation callbacks were stored before CreateObjects ran.
        ffxFsr4VkDestroyContext(ctx);
        *outInterface = FfxInterface{};
        return result;
    }
    FillInterface(outInterface, description, ctx);
    return VK_SUCCESS;
}

// Serves both normal shutdown and a failed creation. Vulkan requires that no submitted work still
// uses these objects, so the caller has to wait for the GPU first. The scratch memory has to have
// been set up by ffxFsr4VkCreateContext, since its contents are taken as handles; it is not freed
// and stays the caller's.
void ffxFsr4VkDestroyContext(void* scratch) {
    auto* ctx = static_cast<FfxFsr4VkContext*>(scratch);
    if (!ctx) {
        return;
    }
    ctx->jobCount = 0;
    ffxFsr4VkDestroyPipelines(ctx);
    for (FfxFsr4VkShaderCopy& shader : ctx->shaders) {
        free(shader.code);
        free(shader.entryPoint);
        shader = {};
    }
    free(ctx->modelInitializer.data);
    free(ctx->prePassWeights.data);
    ctx->modelInitializer = {};
    ctx->prePassWeights = {};
    ffxFsr4VkDestroyAllResources(ctx);
    // ringMapping is null when mapping failed or was never reached, and memory that is not mapped
    // must not be unmapped.
    if (ctx->ringMapping) {
        vkUnmapMemory(ctx->device, ctx->ringMemory);
        ctx->ringMapping = nullptr;
    }
    vkDestroyBuffer(ctx->device, ctx->ringBuffer, ctx->allocationCallbacks);
    vkFreeMemory(ctx->device, ctx->ringMemory, ctx->allocationCallbacks);
    ctx->ringBuffer = VK_NULL_HANDLE;
    ctx->ringMemory = VK_NULL_HANDLE;
    ctx->ringAllocationSize = 0;
    for (VkDescriptorPool& pool : ctx->descriptorPools) {
        vkDestroyDescriptorPool(ctx->device, pool, ctx->allocationCallbacks);
        pool = VK_NULL_HANDLE;
    }
    // Destroying a pool frees the descriptor sets allocated from it, so any handles still cached
    // would dangle.
    ffxFsr4VkForgetCachedSets(ctx);
    vkDestroyQueryPool(ctx->device, ctx->queryPool, ctx->allocationCallbacks);
    ctx->queryPool = VK_NULL_HANDLE;
    vkDestroySampler(ctx->device, ctx->sampler, ctx->allocationCallbacks);
    ctx->sampler = VK_NULL_HANDLE;
    for (FfxFsr4VkFrameSlot& slot : ctx->slots) {
        slot = {};
    }
    ctx->currentSlot = -1;
}

// Keeps one record per image view, copied into the context. Setting a view again overwrites its
// record, and since the search comes before the capacity check this still works when the table is
// full; only a new view can then fail.
VkResult ffxFsr4VkSetExternalImageState(FfxInterface* backend,
                                        const FfxFsr4VkExternalImageState* state) {
    FfxFsr4VkContext* ctx = ffxFsr4VkContextOf(backend);
    if (!ctx) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    // The size field has to match exactly, which catches a caller built with another layout of the
    // structure. The two refused final layouts are ones Vulkan does not allow as the target of a
    // transition.
    if (!state || state->size != sizeof(FfxFsr4VkExternalImageState) || !state->image ||
        !state->view || state->currentStageMask == 0 || state->finalStageMask == 0 ||
        state->finalLayout == VK_IMAGE_LAYOUT_UNDEFINED ||
        state->finalLayout == VK_IMAGE_LAYOUT_PREINITIALIZED) {
        return VK_ERROR_VALIDATION_FAILED_EXT;
    }
    for (uint32_t i = 0; i < ctx->imageCount; ++i) {
        if (ctx->images[i].view == state->view) {
            ctx->images[i] = *state;
            return VK_SUCCESS;
        }
    }
    if (ctx->imageCount == FFX_FSR4_VK_MAX_IMAGES) {
        return VK_ERROR_OUT_OF_POOL_MEMORY;
    }
    ctx->images[ctx->imageCount++] = *state;
    return VK_SUCCESS;
}

namespace {

// Common gate of the image accessors below. A missing context, an index past the table or a
// resource that is no texture gives null, which they turn into a null handle, 0 or false.
const FfxFsr4VkResource* TextureAt(FfxInterface* backend, uint32_t resource) {
    const FfxFsr4VkContext* ctx = ffxFsr4VkContextOf(backend);
    if (!ctx || resource >= ctx->resourceCount ||
        ctx->resources[resource].kind != FFX_FSR4_VK_RESOURCE_TEXTURE) {
        return nullptr;
    }
    return &ctx->resources[resource];
}

// The returned pointer still belongs to the context and is valid until ffxFsr4VkDestroyContext. An
// absent blob and a missing context look the same to the caller: null with size 0.
const void* BlobOf(const FfxFsr4VkBlob* blob, uint64_t* outSize) {
    if (outSize) {
        *outSize = blob ? blob->size : 0;
    }
    return blob ? blob->data : nullptr;
}

} // namespace

VkImage ffxFsr4VkGetImage(FfxInterface* backend, uint32_t resource) {
    const FfxFsr4VkResource* texture = TextureAt(backend, resource);
    return texture ? texture->image : VK_NULL_HANDLE;
}

uint32_t ffxFsr4VkGetWidth(FfxInterface* backend, uint32_t resource) {
    const FfxFsr4VkResource* texture = TextureAt(backend, resource);
    return texture ? texture->width : 0;
}

uint32_t ffxFsr4VkGetHeight(FfxInterface* backend, uint32_t resource) {
    const FfxFsr4VkResource* texture = TextureAt(backend, resource);
    return texture ? texture->height : 0;
}

// False also covers an index that is not a texture, so it does not prove that the image is ready
// for use.
bool ffxFsr4VkNeedsInitialTransition(FfxInterface* backend, uint32_t resource) {
    const FfxFsr4VkResource* texture = TextureAt(backend, resource);
    return texture && texture->needsInitialTransition != 0;
}

// Clears the flag that ffxFsr4VkNeedsInitialTransition reports. It records no barrier itself, so
// it belongs after the caller's own transition; an index that is not a texture is ignored.
void ffxFsr4VkMarkImageInitialized(FfxInterface* backend, uint32_t resource) {
    if (TextureAt(backend, resource)) {
        // TextureAt returns a const pointer, so the entry is looked up again through the context
        // for writing, with the index already checked.
        ffxFsr4VkContextOf(backend)->resources[resource].needsInitialTransition = 0;
    }
}

// Gives access to the copy made at creation, not to the memory the description pointed to. outSize
// may be null.
const void* ffxFsr4VkGetModelInitializer(FfxInterface* backend, uint64_t* outSize) {
    FfxFsr4VkContext* ctx = ffxFsr4VkContextOf(backend);
    return BlobOf(ctx ? &ctx->modelInitializer : nullptr, outSize);
}

const void* ffxFsr4VkGetPrePassWeights(FfxInterface* backend, uint64_t* outSize) {
    FfxFsr4VkContext* ctx = ffxFsr4VkContextOf(backend);
    return BlobOf(ctx ? &ctx->prePassWeights : nullptr, outSize);
}
