// SPDX-License-Identifier: GPL-2.0-or-later

#include <cstring>

#include "video_core/upscale/fsr4/ffx_fsr4_vk_context.h"

namespace {

// Keeps the table of textures and buffers behind the FFX backend callbacks, where a resource is
// named by its index in the context's array. Creating or registering a resource appends a record,
// and the query, map and destroy callbacks look it up by that index. Destroying one empties its
// record without moving the others, so indices stay stable until the whole table is torn down.
// Records are either owned, with Vulkan objects made here, or registered, with handles that belong
// to the caller and are never destroyed here. Initial buffer data goes to a staging buffer that is
// queued in the context.
constexpr VkBufferUsageFlags kResourceBufferUsage =
    VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
    VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;

bool IsTexture(uint32_t type) {
    return type == FFX_RESOURCE_TYPE_TEXTURE1D || type == FFX_RESOURCE_TYPE_TEXTURE2D;
}

bool TextureDescriptionValid(const FfxResourceDescription& desc) {
    // Height matters just for 2D textures; a 1D texture may leave it at 0, which is stored as 1
    // later.
    return ffxFsr4VkSurfaceFormat(desc.format) != VK_FORMAT_UNDEFINED && desc.width != 0 &&
           (desc.type != FFX_RESOURCE_TYPE_TEXTURE2D || desc.height != 0);
}

// Returns a pointer into the context's own array, or null for an index outside the used part,
// including the -1 that stands for no resource. A destroyed resource still gives a non-null,
// emptied record, so callers have to look at its fields too.
FfxFsr4VkResource* ResourceAt(FfxFsr4VkContext* ctx, FfxResourceInternal resource) {
    if (resource.internalIndex < 0 ||
        static_cast<uint32_t>(resource.internalIndex) >= ctx->resourceCount) {
        return nullptr;
    }
    return &ctx->resources[resource.internalIndex];
}

// Expects a zeroed record and fills in the descriptive fields last, once all Vulkan objects exist.
// On failure the record is empty again and nothing stays allocated. A 1D texture is made as a 2D
// image of height 1.
FfxErrorCode CreateTexture(FfxFsr4VkContext* ctx, const FfxResourceDescription& desc,
                           FfxFsr4VkResource* out) {
    if (!TextureDescriptionValid(desc)) {
        return FFX_ERROR_INVALID_ARGUMENT;
    }
    const VkFormat format = ffxFsr4VkSurfaceFormat(desc.format);
    const uint32_t height = desc.height ? desc.height : 1;
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {desc.width, height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                 VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (vkCreateImage(ctx->device, &info, ctx->allocationCallbacks, &out->image) != VK_SUCCESS) {
        *out = {};
        return FFX_ERROR_BACKEND_API_ERROR;
    }
    VkMemoryRequirements req{};
    vkGetImageMemoryRequirements(ctx->device, out->image, &req);
    const uint32_t type =
        ffxFsr4VkFindMemoryType(ctx, req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = type;
    // The short circuit matters: UINT32_MAX means no memory type fits, and it must not reach
    // vkAllocateMemory. Binding has to precede the view, because Vulkan needs the image to have
    // memory by then.
    bool ok = type != UINT32_MAX &&
              vkAllocateMemory(ctx->device, &alloc, ctx->allocationCallbacks, &out->memory) ==
                  VK_SUCCESS &&
              vkBindImageMemory(ctx->device, out->image, out->memory, 0) == VK_SUCCESS;
    if (ok) {
        VkImageViewCreateInfo view{};
        view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        view.image = out->image;
        view.viewType = VK_IMAGE_VIEW_TYPE_2D;
        view.format = format;
        view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        ok = vkCreateImageView(ctx->device, &view, ctx->allocationCallbacks, &out->view) ==
             VK_SUCCESS;
    }
    if (!ok) {
        // Works at any stage of the failure, because handles not yet created are null and Vulkan's
        // destroy calls ignore those.
        ffxFsr4VkDestroyResource(ctx, out);
        return FFX_ERROR_BACKEND_API_ERROR;
    }
    out->kind = FFX_FSR4_VK_RESOURCE_TEXTURE;
    out->format = format;
    out->width = desc.width;
    out->height = height;
    out->allocationSize = req.size;
    // The image is still in VK_IMAGE_LAYOUT_UNDEFINED, so it needs a layout transition before a
    // shader can use it.
    out->needsInitialTransition = 1;
    return FFX_OK;
}

// Creates the buffer at the slot the caller is about to claim; index is stored as the upload's
// destination, so the caller must publish the resource under that same number. With initial data,
// the buffer and its queued upload succeed or fail together.
FfxErrorCode CreateBuffer(FfxFsr4VkContext* ctx, const FfxCreateResourceDescription& desc,
                          uint32_t index, FfxFsr4VkResource* out) {
    const bool initial = desc.initData != nullptr;
    // Tested before anything is allocated, so a full upload queue needs no undoing.
    if (initial && ctx->uploadCount == FFX_FSR4_VK_MAX_UPLOADS) {
        return FFX_ERROR_OUT_OF_RANGE;
    }
    if (initial && desc.initDataSize == 0) {
        return FFX_ERROR_INVALID_SIZE;
    }
    const uint32_t width = desc.resourceDescription.width;
    // An explicit data size wins over the width, even when no data is given. Otherwise each unit
    // of width takes four bytes: width 256 gives 1024 bytes, and width 0 gives the minimum of 4,
    // as Vulkan forbids empty buffers. The 64-bit factor keeps a large width from wrapping.
    const uint64_t size = desc.initDataSize ? desc.initDataSize : (width ? 4ull * width : 4);
    // Every buffer is bound whole as a storage buffer; a range past the
    // device's limit would be an invalid descriptor.
    if (size > ctx->maxStorageBufferRange) {
        return FFX_ERROR_INVALID_SIZE;
    }
    if (ffxFsr4VkMakeBuffer(ctx, size, kResourceBufferUsage, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT,
                            &out->buffer, &out->memory, &out->allocationSize) != VK_SUCCESS) {
        *out = {};
        return FFX_ERROR_BACKEND_API_ERROR;
    }
    out->kind = FFX_FSR4_VK_RESOURCE_BUFFER;
    out->bufferSize = size;
    if (!initial) {
        return FFX_OK;
    }
    FfxFsr4VkUpload upload{};
    void* mapping = nullptr;
    // The buffer itself asks for device-local memory, so its data is written to a host-visible
    // staging buffer first. Coherent memory makes the write visible to the device without an
    // explicit flush.
    const bool ok =
        ffxFsr4VkMakeBuffer(ctx, size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                            VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                            &upload.stagingBuffer, &upload.stagingMemory,
                            &upload.stagingAllocationSize) == VK_SUCCESS &&
        vkMapMemory(ctx->device, upload.stagingMemory, 0, VK_WHOLE_SIZE, 0, &mapping) == VK_SUCCESS;
    if (!ok) {
        ffxFsr4VkDestroyUpload(ctx, &upload);
        ffxFsr4VkDestroyResource(ctx, out);
        return FFX_ERROR_BACKEND_API_ERROR;
    }
    // Copies exactly size bytes, which equals initDataSize here because a size of 0 was refused
    // above. The caller's data is not needed after this.
    memcpy(mapping, desc.initData, size);
    vkUnmapMemory(ctx->device, upload.stagingMemory);
    upload.destination = index;
    upload.size = size;
    // The queue entry takes over the staging buffer and its memory, so the local upload must not
    // be destroyed. No copy to the destination has been recorded yet.
    ctx->uploads[ctx->uploadCount++] = upload;
    return FFX_OK;
}

} // namespace

// VK_FORMAT_UNDEFINED is the answer for a format without a mapping, and the texture paths use it
// as their test for support.
VkFormat ffxFsr4VkSurfaceFormat(uint32_t surfaceFormat) {
    switch (surfaceFormat) {
    case FFX_SURFACE_FORMAT_R32G32B32A32_FLOAT:
        return VK_FORMAT_R32G32B32A32_SFLOAT;
    case FFX_SURFACE_FORMAT_R16G16B16A16_FLOAT:
        return VK_FORMAT_R16G16B16A16_SFLOAT;
    case FFX_SURFACE_FORMAT_R8_UINT:
        return VK_FORMAT_R8_UINT;
    case FFX_SURFACE_FORMAT_R32_UINT:
        return VK_FORMAT_R32_UINT;
    case FFX_SURFACE_FORMAT_R8G8B8A8_UNORM:
        return VK_FORMAT_R8G8B8A8_UNORM;
    case FFX_SURFACE_FORMAT_R11G11B10_FLOAT:
        // Same layout under another name: Vulkan lists packed components from the highest bit
        // down, so red is in the lowest bits in both.
        return VK_FORMAT_B10G11R11_UFLOAT_PACK32;
    case FFX_SURFACE_FORMAT_R16G16_FLOAT:
        return VK_FORMAT_R16G16_SFLOAT;
    case FFX_SURFACE_FORMAT_R16G16_UINT:
        return VK_FORMAT_R16G16_UINT;
    case FFX_SURFACE_FORMAT_R16_FLOAT:
        return VK_FORMAT_R16_SFLOAT;
    case FFX_SURFACE_FORMAT_R8_UNORM:
        return VK_FORMAT_R8_UNORM;
    case FFX_SURFACE_FORMAT_R32_FLOAT:
        return VK_FORMAT_R32_SFLOAT;
    default:
        return VK_FORMAT_UNDEFINED;
    }
}

// Handles partly built and already emptied records too, since null handles are ignored. Nothing
// here waits for the GPU, so work that uses an owned resource must have finished first.
void ffxFsr4VkDestroyResource(FfxFsr4VkContext* ctx, FfxFsr4VkResource* resource) {
    // A registered record is merely forgotten, as its image or buffer belongs to the caller. The
    // generation changes just when owned objects go away.
    if (!resource->registered) {
        ++ctx->resourceGeneration;
        // The view goes before its image, and the memory last, after the objects bound to it.
        vkDestroyImageView(ctx->device, resource->view, ctx->allocationCallbacks);
        vkDestroyImage(ctx->device, resource->image, ctx->allocationCallbacks);
        vkDestroyBuffer(ctx->device, resource->buffer, ctx->allocationCallbacks);
        vkFreeMemory(ctx->device, resource->memory, ctx->allocationCallbacks);
    }
    *resource = {};
}

// Resets the bookkeeping alone; no Vulkan call is made for the sets that were recorded.
void ffxFsr4VkForgetCachedSets(FfxFsr4VkContext* ctx) {
    for (auto& slot : ctx->cachedSets) {
        for (FfxFsr4VkCachedSet& entry : slot) {
            entry = {};
        }
    }
}

void ffxFsr4VkDestroyUpload(FfxFsr4VkContext* ctx, FfxFsr4VkUpload* upload) {
    vkDestroyBuffer(ctx->device, upload->stagingBuffer, ctx->allocationCallbacks);
    vkFreeMemory(ctx->device, upload->stagingMemory, ctx->allocationCallbacks);
    *upload = {};
}

// Setting the count to 0 makes slots available again, so all indices handed out earlier become
// invalid. Queued uploads are dropped as well, because their destinations are indices into the
// same table.
void ffxFsr4VkDestroyAllResources(FfxFsr4VkContext* ctx) {
    for (uint32_t i = 0; i < ctx->resourceCount; ++i) {
        ffxFsr4VkDestroyResource(ctx, &ctx->resources[i]);
    }
    ctx->resourceCount = 0;
    for (uint32_t i = 0; i < ctx->uploadCount; ++i) {
        ffxFsr4VkDestroyUpload(ctx, &ctx->uploads[i]);
    }
    ctx->uploadCount = 0;
}

uint32_t ffxFsr4VkCbGetSDKVersion(FfxInterface*) {
    return FFX_SDK_VERSION;
}

FfxErrorCode ffxFsr4VkCbGetEffectGpuMemUsage(FfxInterface* backend, uint32_t,
                                             FfxEffectMemoryUsage* outUsage) {
    FfxFsr4VkContext* ctx = ffxFsr4VkContextOf(backend);
    if (!ctx || !outUsage) {
        return FFX_ERROR_INVALID_POINTER;
    }
    // Sums what the backend itself has allocated: the ring, owned resources and staging buffers
    // still queued. With a ring of 4096 bytes, a texture of 65536 and a staging buffer of 1024 the
    // total is 70656. Registered resources are left out because their memory belongs to the
    // caller.
    uint64_t total = ctx->ringAllocationSize;
    for (uint32_t i = 0; i < ctx->resourceCount; ++i) {
        if (!ctx->resources[i].registered) {
            total += ctx->resources[i].allocationSize;
        }
    }
    for (uint32_t i = 0; i < ctx->uploadCount; ++i) {
        total += ctx->uploads[i].stagingAllocationSize;
    }
    *outUsage = {total, 0};
    return FFX_OK;
}

FfxErrorCode ffxFsr4VkCbGetDeviceCaps(FfxInterface* backend, FfxDeviceCapabilities* outCaps) {
    FfxFsr4VkContext* ctx = ffxFsr4VkContextOf(backend);
    if (!ctx || !outCaps) {
        return FFX_ERROR_INVALID_POINTER;
    }
    *outCaps = FfxDeviceCapabilities{};
    outCaps->maximumSupportedShaderModel = 100;
    outCaps->fp16Supported = ctx->deviceFeatures[0] ? 1 : 0;
    // Needs both feature entries; one alone reports no support.
    outCaps->dotProductInt8Supported = ctx->deviceFeatures[1] && ctx->deviceFeatures[2] ? 1 : 0;
    return FFX_OK;
}

// Builds the resource in the first unused slot and counts it just on success, so a failed attempt
// leaves the slot for the next one.
FfxErrorCode ffxFsr4VkCbCreateRes(FfxInterface* backend,
                                  const FfxCreateResourceDescription* description, uint32_t,
                                  FfxResourceInternal* outResource) {
    FfxFsr4VkContext* ctx = ffxFsr4VkContextOf(backend);
    if (!ctx || !description || !outResource) {
        return FFX_ERROR_INVALID_POINTER;
    }
    // The count doesn't drop when a single resource is destroyed, so this limits creations and
    // registrations since the last full teardown, not live resources.
    if (ctx->resourceCount == FFX_FSR4_VK_MAX_RESOURCES) {
        return FFX_ERROR_OUT_OF_RANGE;
    }
    const uint32_t index = ctx->resourceCount;
    FfxFsr4VkResource* record = &ctx->resources[index];
    *record = {};
    // From here on a failure leaves the caller with -1, which ResourceAt rejects, and not a stale
    // index.
    outResource->internalIndex = -1;
    const uint32_t type = description->resourceDescription.type;
    FfxErrorCode result;
    if (IsTexture(type)) {
        result = CreateTexture(ctx, description->resourceDescription, record);
    } else if (type == FFX_RESOURCE_TYPE_BUFFER) {
        result = CreateBuffer(ctx, *description, index, record);
    } else {
        result = FFX_ERROR_INVALID_ENUM;
    }
    if (result != FFX_OK) {
        return result;
    }
    ++ctx->resourceCount;
    ++ctx->resourceGeneration;
    outResource->internalIndex = static_cast<int32_t>(index);
    return FFX_OK;
}

// Adds a record for an object the caller owns. The record is built locally and stored at the end,
// so a refused resource leaves the table untouched. Registering the same object twice gives two
// independent indices.
FfxErrorCode ffxFsr4VkCbRegisterRes(FfxInterface* backend, const FfxResource* resource, uint32_t,
                                    FfxResourceInternal* outResource) {
    FfxFsr4VkContext* ctx = ffxFsr4VkContextOf(backend);
    if (!ctx || !outResource) {
        return FFX_ERROR_INVALID_POINTER;
    }
    outResource->internalIndex = -1;
    // A missing resource is not an error: it gets index -1, which the two query callbacks answer
    // with zeroed output.
    if (!resource || !resource->resource) {
        return FFX_OK;
    }
    if (ctx->resourceCount == FFX_FSR4_VK_MAX_RESOURCES) {
        return FFX_ERROR_OUT_OF_RANGE;
    }
    const FfxResourceDescription& desc = resource->description;
    FfxFsr4VkResource record{};
    record.registered = 1;
    if (desc.type == FFX_RESOURCE_TYPE_BUFFER) {
        if (desc.width == 0) {
            return FFX_ERROR_INVALID_SIZE;
        }
        record.kind = FFX_FSR4_VK_RESOURCE_BUFFER;
        record.buffer = static_cast<VkBuffer>(resource->resource);
        // The width is taken as the size unchanged. The memory handle stays null, which is why a
        // registered buffer can't be mapped.
        record.bufferSize = desc.width;
    } else if (IsTexture(desc.type)) {
        if (!TextureDescriptionValid(desc)) {
            return FFX_ERROR_INVALID_ARGUMENT;
        }
        // For textures the generic pointer carries an image view, not an image. The image and its
        // synchronisation state come from the matching entry in ctx->images, so that entry must be
        // there before registration. If a view is listed twice, the last entry wins.
        const auto view = static_cast<VkImageView>(resource->resource);
        const FfxFsr4VkExternalImageState* declared = nullptr;
        for (uint32_t i = 0; i < ctx->imageCount; ++i) {
            if (ctx->images[i].view == view) {
                declared = &ctx->images[i];
            }
        }
        if (!declared) {
            return FFX_ERROR_INVALID_ARGUMENT;
        }
        record.kind = FFX_FSR4_VK_RESOURCE_TEXTURE;
        record.view = view;
        record.image = declared->image;
        record.format = ffxFsr4VkSurfaceFormat(desc.format);
        record.width = desc.width;
        record.height = desc.height ? desc.height : 1;
        record.interfaceState = resource->state;
        // Current and final states are copied from the declaration, so later changes to
        // ctx->images don't reach this record.
        record.currentLayout = declared->currentLayout;
        record.currentStageMask = declared->currentStageMask;
        record.currentAccessMask = declared->currentAccessMask;
        record.finalLayout = declared->finalLayout;
        record.finalStageMask = declared->finalStageMask;
        record.finalAccessMask = declared->finalAccessMask;
        record.stateKnown = 1;
    } else {
        return FFX_ERROR_INVALID_ENUM;
    }
    const uint32_t index = ctx->resourceCount++;
    ctx->resources[index] = record;
    outResource->internalIndex = static_cast<int32_t>(index);
    return FFX_OK;
}

// Gives back the same kind of handle that registration accepts: the view for a texture, the buffer
// for a buffer. An unknown index is reported as FFX_OK with a zeroed result, so callers must test
// the handle and not the return code.
FfxErrorCode ffxFsr4VkCbGetRes(FfxInterface* backend, FfxResource* outResource,
                               FfxResourceInternal resource) {
    FfxFsr4VkContext* ctx = ffxFsr4VkContextOf(backend);
    if (!ctx || !outResource) {
        return FFX_ERROR_INVALID_POINTER;
    }
    memset(static_cast<void*>(outResource), 0, sizeof(*outResource));
    const FfxFsr4VkResource* record = ResourceAt(ctx, resource);
    if (!record) {
        return FFX_OK;
    }
    if (record->kind == FFX_FSR4_VK_RESOURCE_TEXTURE) {
        outResource->resource = record->view;
    } else if (record->kind == FFX_FSR4_VK_RESOURCE_BUFFER) {
        outResource->resource = record->buffer;
    }
    return FFX_OK;
}

FfxErrorCode ffxFsr4VkCbRegStaticRes(FfxInterface*, const void*, uint32_t) {
    return FFX_OK;
}

FfxErrorCode ffxFsr4VkCbGetResDesc(FfxInterface* backend, FfxResourceDescription* outDescription,
                                   FfxResourceInternal resource) {
    FfxFsr4VkContext* ctx = ffxFsr4VkContextOf(backend);
    if (!ctx || !outDescription) {
        return FFX_ERROR_INVALID_POINTER;
    }
    *outDescription = {};
    const FfxFsr4VkResource* record = ResourceAt(ctx, resource);
    if (!record) {
        return FFX_OK;
    }
    if (record->kind == FFX_FSR4_VK_RESOURCE_TEXTURE) {
        // Reported as 2D even for a texture created as 1D, because the record keeps no dimension
        // and its image is 2D.
        outDescription->type = FFX_RESOURCE_TYPE_TEXTURE2D;
        outDescription->width = record->width;
        outDescription->height = record->height;
    } else if (record->kind == FFX_FSR4_VK_RESOURCE_BUFFER) {
        outDescription->type = FFX_RESOURCE_TYPE_BUFFER;
        outDescription->width = static_cast<uint32_t>(record->bufferSize);
        outDescription->height = 1;
    }
    outDescription->depth = 1;
    outDescription->mipCount = 1;
    return FFX_OK;
}

// Empties the slot but doesn't free it for reuse, so other indices keep their meaning. Unlike the
// queries, this treats -1 as an error. A second call for the same index succeeds and finds just
// null handles.
FfxErrorCode ffxFsr4VkCbDestroyRes(FfxInterface* backend, FfxResourceInternal resource, uint32_t) {
    FfxFsr4VkContext* ctx = ffxFsr4VkContextOf(backend);
    if (!ctx) {
        return FFX_ERROR_INVALID_POINTER;
    }
    FfxFsr4VkResource* record = ResourceAt(ctx, resource);
    if (!record) {
        return FFX_ERROR_OUT_OF_RANGE;
    }
    ffxFsr4VkDestroyResource(ctx, record);
    return FFX_OK;
}

FfxErrorCode ffxFsr4VkCbMapRes(FfxInterface* backend, FfxResourceInternal resource,
                               void** outPointer) {
    FfxFsr4VkContext* ctx = ffxFsr4VkContextOf(backend);
    if (!ctx || !outPointer) {
        return FFX_ERROR_INVALID_POINTER;
    }
    *outPointer = nullptr;
    const FfxFsr4VkResource* record = ResourceAt(ctx, resource);
    // The memory test turns away registered buffers and destroyed slots, neither of which holds
    // memory of its own.
    if (!record || record->kind != FFX_FSR4_VK_RESOURCE_BUFFER || !record->memory) {
        return FFX_ERROR_INVALID_ARGUMENT;
    }
    // Maps the whole allocation. Vulkan doesn't allow mapping memory that is already mapped, so
    // each successful call needs an unmap before the next.
    return vkMapMemory(ctx->device, record->memory, 0, VK_WHOLE_SIZE, 0, outPointer) == VK_SUCCESS
               ? FFX_OK
               : FFX_ERROR_BACKEND_API_ERROR;
}

FfxErrorCode ffxFsr4VkCbUnmapRes(FfxInterface* backend, FfxResourceInternal resource) {
    FfxFsr4VkContext* ctx = ffxFsr4VkContextOf(backend);
    if (!ctx) {
        return FFX_ERROR_INVALID_POINTER;
    }
    const FfxFsr4VkResource* record = ResourceAt(ctx, resource);
    // Applies the same conditions as mapping, but can't tell whether the buffer is mapped at
    // present; the caller has to keep the calls paired.
    if (!record || record->kind != FFX_FSR4_VK_RESOURCE_BUFFER || !record->memory) {
        return FFX_ERROR_INVALID_ARGUMENT;
    }
    vkUnmapMemory(ctx->device, record->memory);
    return FFX_OK;
}
