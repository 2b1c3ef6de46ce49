// SPDX-License-Identifier: GPL-2.0-or-later

#include <algorithm>
#include <cstring>

#include "video_core/upscale/fsr4/ffx_fsr4_vk_context.h"

namespace {

// Queues the provider's jobs and records them into the caller's command buffer.
// ffxFsr4VkCbScheduleJob validates a job and copies what execution needs, with resources held as
// table indices. ffxFsr4VkCbExecuteJobs then records pending uploads, image transitions and the
// queued jobs in their order, and closes the frame slot. Each compute job gathers its descriptor
// writes, compares them with the set already bound and with the one cached for its position in the
// frame, and updates only what differs. Barriers between the jobs order their reads and writes.
constexpr uint32_t kMaxFullTextureInputs = FFX_FSR4_VK_JOB_TEXTURE_INPUTS;
constexpr uint32_t kMaxFullTextureOutputs = FFX_FSR4_VK_JOB_TEXTURE_OUTPUTS;
// Input j sits at binding j and output j at 21 + j, so 13 outputs reach binding 33. That span
// includes 32, which serves as the output buffer in passes that declare a buffer there; the
// expected descriptor type tells the two uses apart.
constexpr uint32_t kFirstOutputBinding = 21;
constexpr uint32_t kBufferOutputBinding = 32;
constexpr uint32_t kConstantBuffer1Binding = 34;
constexpr uint32_t kSamplerBinding = 35;
constexpr uint32_t kConstantBuffer0Binding = 43;
// One stamp per pass plus the starting one makes the 33 queries of a slot.
constexpr uint32_t kMaxPassTimestamps = 32;
constexpr VkAccessFlags kShaderReadWrite = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;

// Gives null for -1 and for indices past the table, so callers can hand in entries unchecked. The
// pointer refers to a table slot, whose content changes when ffxFsr4VkCbUnregisterRes packs the
// table.
const FfxFsr4VkResource* ResourceAt(const FfxFsr4VkContext* ctx, int32_t index) {
    if (index < 0 || static_cast<uint32_t>(index) >= ctx->resourceCount) {
        return nullptr;
    }
    return &ctx->resources[index];
}

// Accepts null, so the result of ResourceAt can be passed straight in.
bool IsBuffer(const FfxFsr4VkResource* record) {
    return record && record->kind == FFX_FSR4_VK_RESOURCE_BUFFER && record->buffer;
}

// Barriers go through the synchronization2 call: drivers that build it from
// the older call translate every barrier first, and a frame records one or
// more per pass. The older stage and access bits keep their values in it.
void MemoryBarrier(VkCommandBuffer cmd, VkPipelineStageFlags2 src_stage, VkAccessFlags2 src_access,
                   VkPipelineStageFlags2 dst_stage, VkAccessFlags2 dst_access) {
    // A global memory barrier names no resource: one covers every buffer and image touched by the
    // given stages, but it cannot change an image's layout.
    VkMemoryBarrier2 barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER_2;
    barrier.srcStageMask = src_stage;
    barrier.srcAccessMask = src_access;
    barrier.dstStageMask = dst_stage;
    barrier.dstAccessMask = dst_access;
    VkDependencyInfo dependency{};
    dependency.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
    dependency.memoryBarrierCount = 1;
    dependency.pMemoryBarriers = &barrier;
    vkCmdPipelineBarrier2(cmd, &dependency);
}

} // namespace

VkImageMemoryBarrier2
ffxFsr4VkImageBarrier(VkImage image, VkImageLayout old_layout, VkImageLayout new_layout,
                      VkPipelineStageFlags2 src_stage, VkAccessFlags2 src_access,
                      VkPipelineStageFlags2 dst_stage, VkAccessFlags2 dst_access) {
    VkImageMemoryBarrier2 barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2;
    barrier.srcStageMask = src_stage;
    barrier.srcAccessMask = src_access;
    barrier.dstStageMask = dst_stage;
    barrier.dstAccessMask = dst_access;
    barrier.oldLayout = old_layout;
    barrier.newLayout = new_layout;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    // An image with more mips or layers would keep its old layout in the rest of them.
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    return barrier;
}

void ffxFsr4VkImageBarriers(VkCommandBuffer cmd, const VkImageMemoryBarrier2* barriers,
                            uint32_t count) {
    VkDependencyInfo dependency{};
    dependency.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
    // Callers that gather barriers in a loop skip this call when they found none.
    dependency.imageMemoryBarrierCount = count;
    dependency.pImageMemoryBarriers = barriers;
    vkCmdPipelineBarrier2(cmd, &dependency);
}

namespace {

void ImageBarrier(VkCommandBuffer cmd, VkImage image, VkImageLayout old_layout,
                  VkImageLayout new_layout, VkPipelineStageFlags2 src_stage,
                  VkAccessFlags2 src_access, VkPipelineStageFlags2 dst_stage,
                  VkAccessFlags2 dst_access) {
    const VkImageMemoryBarrier2 barrier = ffxFsr4VkImageBarrier(
        image, old_layout, new_layout, src_stage, src_access, dst_stage, dst_access);
    ffxFsr4VkImageBarriers(cmd, &barrier, 1);
}

// Transfers around compute: the passes' own barriers only order compute
// against compute, so a clear or copy of a buffer is fenced on both sides.
void BeforeTransfer(VkCommandBuffer cmd) {
    // Transfers are among the source stages so that a clear followed by a copy is ordered too.
    // Earlier shader reads need no access bit, because waiting for the stage is enough before a
    // write.
    MemoryBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
                  VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT,
                  VK_PIPELINE_STAGE_TRANSFER_BIT,
                  VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT);
}

void AfterTransfer(VkCommandBuffer cmd) {
    // Makes the transfer's result visible both to the next pass and to a transfer that follows
    // directly.
    MemoryBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                  VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
                  kShaderReadWrite | VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT);
}

// Decides which member of the clear colour union is filled. An integer format missing here would
// have the bits of a float stored as its value.
bool IsIntegerFormat(VkFormat format) {
    return format == VK_FORMAT_R8_UINT || format == VK_FORMAT_R32_UINT ||
           format == VK_FORMAT_R16G16_UINT;
}

FfxErrorCode RecordClear(const FfxFsr4VkContext* ctx, VkCommandBuffer cmd,
                         const FfxFsr4VkJob& job) {
    const FfxFsr4VkResource* record = ResourceAt(ctx, job.target);
    if (IsBuffer(record)) {
        BeforeTransfer(cmd);
        // The fill value is zero, whatever colour the job carries. With VK_WHOLE_SIZE a buffer
        // whose size is not a multiple of 4 is filled up to the nearest smaller multiple.
        vkCmdFillBuffer(cmd, record->buffer, 0, VK_WHOLE_SIZE, 0);
        AfterTransfer(cmd);
        return FFX_OK;
    }
    if (!record || record->kind != FFX_FSR4_VK_RESOURCE_TEXTURE || !record->image) {
        return FFX_ERROR_INVALID_ARGUMENT;
    }
    VkClearColorValue color{};
    for (uint32_t i = 0; i < 4; ++i) {
        if (IsIntegerFormat(record->format)) {
            // Converting a negative float to unsigned is undefined in C++, hence the test; NaN
            // fails it as well and gives 0. Fractions are cut off: 2.7 clears to 2.
            color.uint32[i] = job.color[i] > 0.0f ? static_cast<uint32_t>(job.color[i]) : 0;
        } else {
            color.float32[i] = job.color[i];
        }
    }
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    // Images rest in the general layout between jobs, and the clear must return them to it because
    // the descriptors name that layout. Naming only the compute stage as source also orders two
    // clears of one image, since the first ends with a barrier to that stage.
    ImageBarrier(cmd, record->image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                 VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, kShaderReadWrite,
                 VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
    vkCmdClearColorImage(cmd, record->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &color, 1,
                         &range);
    ImageBarrier(cmd, record->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
                 VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                 VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, kShaderReadWrite);
    return FFX_OK;
}

FfxErrorCode RecordCopy(const FfxFsr4VkContext* ctx, VkCommandBuffer cmd, const FfxFsr4VkJob& job) {
    // The cast back to signed restores an index of -1, which ResourceAt refuses. Both ends are
    // looked up again because the table may have changed since scheduling; the ranges were checked
    // in ValidateJob.
    const FfxFsr4VkResource* src = ResourceAt(ctx, static_cast<int32_t>(job.copySrc));
    const FfxFsr4VkResource* dst = ResourceAt(ctx, static_cast<int32_t>(job.copyDst));
    if (!IsBuffer(src) || !IsBuffer(dst)) {
        return FFX_ERROR_INVALID_ARGUMENT;
    }
    const VkBufferCopy region{job.copySrcOffset, job.copyDstOffset, job.copySize};
    BeforeTransfer(cmd);
    vkCmdCopyBuffer(cmd, src->buffer, dst->buffer, 1, &region);
    AfterTransfer(cmd);
    return FFX_OK;
}

// The descriptor writes of one set, gathered for one update.
// The descriptor writes of one set, gathered before the set is chosen.
// `caller` marks the writes of caller-owned images.
struct SetWrites {
    // Packed in the order added, count entries long, as is caller; images, buffers and written are
    // indexed by binding. The writes point into images and buffers of this same object, so it must
    // not be copied or moved while they are in use.
    VkWriteDescriptorSet writes[FFX_FSR4_VK_BINDINGS];
    VkDescriptorImageInfo images[FFX_FSR4_VK_BINDINGS];
    VkDescriptorBufferInfo buffers[FFX_FSR4_VK_BINDINGS];
    uint32_t written[FFX_FSR4_VK_BINDINGS];
    uint32_t caller[FFX_FSR4_VK_BINDINGS];
    uint32_t count;
};

// Leaves dstSet empty, since the set is chosen later in UpdateCachedSet. The caller must fill
// exactly one of pImageInfo and pBufferInfo: BoundBy tells images from buffers by which one is
// set.
VkWriteDescriptorSet& AddWrite(SetWrites& set, uint32_t binding, VkDescriptorType type,
                               bool caller = false) {
    set.caller[set.count] = caller ? 1 : 0;
    VkWriteDescriptorSet& write = set.writes[set.count++];
    write = {};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.dstBinding = binding;
    write.descriptorCount = 1;
    write.descriptorType = type;
    set.written[binding] = 1;
    return write;
}

FfxErrorCode AddImage(const FfxFsr4VkContext* ctx, SetWrites& set, uint32_t pass, uint32_t binding,
                      int32_t index, bool output) {
    const VkDescriptorType type =
        output ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    const FfxFsr4VkResource* record = ResourceAt(ctx, index);
    const uint32_t needed =
        output ? FFX_RESOURCE_STATE_UNORDERED_ACCESS : FFX_RESOURCE_STATE_COMPUTE_READ;
    // A registered image must have been registered with the state this use needs, such as
    // unordered access for an output; the context's own textures are not held to that. The type
    // check rejects an image at a binding where the pass expects something else.
    if (!record || record->kind != FFX_FSR4_VK_RESOURCE_TEXTURE || !record->view ||
        (record->registered && !(record->interfaceState & needed)) ||
        ffxFsr4VkExpectedDescriptorType(pass, binding) != type) {
        return FFX_ERROR_INVALID_ARGUMENT;
    }
    VkDescriptorImageInfo& info = set.images[binding];
    info = {VK_NULL_HANDLE, record->view, VK_IMAGE_LAYOUT_GENERAL};
    AddWrite(set, binding, type, record->registered != 0).pImageInfo = &info;
    return FFX_OK;
}

FfxErrorCode AddBuffer(const FfxFsr4VkContext* ctx, SetWrites& set, uint32_t binding,
                       int32_t index) {
    const FfxFsr4VkResource* record = ResourceAt(ctx, index);
    if (!IsBuffer(record)) {
        return FFX_ERROR_INVALID_ARGUMENT;
    }
    // Tested against the real size because the descriptor says VK_WHOLE_SIZE, which stands for the
    // entire buffer and shows nothing to compare with the device limit.
    if (record->bufferSize > ctx->maxStorageBufferRange) {
        return FFX_ERROR_INVALID_SIZE;
    }
    VkDescriptorBufferInfo& info = set.buffers[binding];
    info = {record->buffer, 0, VK_WHOLE_SIZE};
    AddWrite(set, binding, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, record->registered != 0).pBufferInfo =
        &info;
    return FFX_OK;
}

FfxErrorCode AddConstants(const FfxFsr4VkContext* ctx, SetWrites& set, uint32_t binding,
                          const FfxConstantAllocation& cb) {
    // Written as a subtraction so that a large offset cannot wrap. With a ring of 0x180000 bytes,
    // offset 0x17FF00 leaves 0x100 bytes, so a size of 0x200 is refused.
    if (cb.offset > FFX_FSR4_VK_RING_BYTES || cb.size == 0 ||
        cb.size > FFX_FSR4_VK_RING_BYTES - cb.offset || cb.size > ctx->maxUniformBufferRange) {
        return FFX_ERROR_INVALID_SIZE;
    }
    VkDescriptorBufferInfo& info = set.buffers[binding];
    // Holds the place in the ring, not the values. A frame that stages the same sizes in the same
    // order gets the same offsets in its slot, so the cached binding still fits although the
    // constants themselves have changed.
    info = {ctx->ringBuffer, cb.offset, cb.size};
    AddWrite(set, binding, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER).pBufferInfo = &info;
    return FFX_OK;
}

FfxErrorCode WriteFullDs(const FfxFsr4VkContext* ctx, const FfxFsr4VkJob& job, uint32_t pass,
                         const FfxFsr4VkPipeline& record, SetWrites& set) {
    // Must come before any entry is read: the queued job holds no more entries than these limits,
    // while its counts are kept as the provider gave them.
    if (job.srvTextureCount > kMaxFullTextureInputs ||
        job.uavTextureCount > kMaxFullTextureOutputs || job.srvBufferCount != 0 ||
        job.uavBufferCount > 1 || job.constCount > 2) {
        return FFX_ERROR_OUT_OF_RANGE;
    }
    const uint32_t* used = record.usedBindings;
    FfxErrorCode result = FFX_OK;
    for (uint32_t j = 0; j < job.srvTextureCount && result == FFX_OK; ++j) {
        // An entry of -1 means nothing is bound. It is skipped here, and the final loop refuses
        // the job if the shader uses that binding.
        if (used[j] && job.srvTextures[j] != -1) {
            result = AddImage(ctx, set, pass, j, job.srvTextures[j], false);
        }
    }
    for (uint32_t j = 0; j < job.uavTextureCount && result == FFX_OK; ++j) {
        const uint32_t binding = kFirstOutputBinding + j;
        if (used[binding] && job.uavTextures[j] != -1) {
            result = AddImage(ctx, set, pass, binding, job.uavTextures[j], true);
        }
    }
    if (result != FFX_OK) {
        return result;
    }
    if (job.uavBufferCount == 1) {
        // The output buffer is checked even when the shader does not use the binding; only the
        // write depends on that.
        if (!IsBuffer(ResourceAt(ctx, job.uavBuffers[0])) ||
            job.firstBufferOutputIdentifier != FFX_FSR4_RESOURCE_IDENTIFIER_SCRATCH ||
            ffxFsr4VkExpectedDescriptorType(pass, kBufferOutputBinding) !=
                VK_DESCRIPTOR_TYPE_STORAGE_BUFFER) {
            return FFX_ERROR_INVALID_ARGUMENT;
        }
        if (used[kBufferOutputBinding]) {
            result = AddBuffer(ctx, set, kBufferOutputBinding, job.uavBuffers[0]);
        }
    }
    // The first constant buffer goes to binding 43 and the second to 34, so the binding order is
    // the reverse of the job's order.
    if (result == FFX_OK && job.constCount >= 1 && used[kConstantBuffer0Binding]) {
        result = AddConstants(ctx, set, kConstantBuffer0Binding, job.cbs[0]);
    }
    if (result == FFX_OK && job.constCount == 2 && used[kConstantBuffer1Binding]) {
        result = AddConstants(ctx, set, kConstantBuffer1Binding, job.cbs[1]);
    }
    if (result != FFX_OK) {
        return result;
    }
    // A binding that the shader uses but nobody wrote would leave the dispatch reading an
    // undefined descriptor. The sampler is exempt because no write is made for it here.
    for (uint32_t binding = 0; binding < FFX_FSR4_VK_BINDINGS; ++binding) {
        if (used[binding] && binding != kSamplerBinding && !set.written[binding]) {
            return FFX_ERROR_INVALID_ARGUMENT;
        }
    }
    return FFX_OK;
}

FfxErrorCode WriteModelDs(const FfxFsr4VkContext* ctx, const FfxFsr4VkJob& job,
                          const FfxFsr4VkPipeline& record, SetWrites& set) {
    if (job.srvBufferCount != 2 || job.uavBufferCount != 2) {
        return FFX_ERROR_INVALID_ARGUMENT;
    }
    // Model passes have a fixed layout: the inputs at bindings 0 and 1, the outputs at 2 and 3.
    const int32_t entries[4] = {job.srvBuffers[0], job.srvBuffers[1], job.uavBuffers[0],
                                job.uavBuffers[1]};
    for (uint32_t binding = 0; binding < 4; ++binding) {
        if (!record.usedBindings[binding]) {
            continue;
        }
        const FfxErrorCode result = AddBuffer(ctx, set, binding, entries[binding]);
        if (result != FFX_OK) {
            return result;
        }
    }
    return set.count ? FFX_OK : FFX_ERROR_INVALID_ARGUMENT;
}

FfxFsr4VkBound BoundBy(const SetWrites& set, uint32_t i) {
    const VkWriteDescriptorSet& write = set.writes[i];
    if (write.pImageInfo) {
        // An image is identified by its view alone. Its zero range cannot be mistaken for a
        // buffer's, because a binding has the same type in every set compared with it.
        return {reinterpret_cast<uint64_t>(write.pImageInfo->imageView), 0, 0};
    }
    const VkDescriptorBufferInfo& info = *write.pBufferInfo;
    return {reinterpret_cast<uint64_t>(info.buffer), info.offset, info.range};
}

bool SameBound(const FfxFsr4VkBound& a, const FfxFsr4VkBound& b) {
    return a.handle == b.handle && a.offset == b.offset && a.range == b.range;
}

// The cached set of the frame's compute job `ordinal`, allocated anew when
// the job runs another pass than last time, then brought up to `set`:
// unchanged bindings of the context's own resources are not written again.
FfxErrorCode UpdateCachedSet(FfxFsr4VkContext* ctx, uint32_t slot, uint32_t ordinal, uint32_t pass,
                             SetWrites& set, FfxFsr4VkCachedSet** out) {
    // The ordinal counts compute jobs only, so a 65th compute job in one frame fails here.
    if (ordinal >= FFX_FSR4_VK_SETS_PER_SLOT) {
        return FFX_ERROR_BACKEND_API_ERROR;
    }
    FfxFsr4VkCachedSet* cached = ctx->cachedSets[slot];
    FfxFsr4VkCachedSet& entry = cached[ordinal];
    // Handles can be reused after a resource is destroyed, so equal handles prove nothing across
    // generations and every binding is written again.
    bool whole = entry.generation != ctx->resourceGeneration;
    // An empty entry has pipeline 0, which never equals pass + 1, so first use takes this path
    // too.
    if (entry.pipeline != pass + 1) {
        // The frame's jobs changed from here on: the later sets go too, so
        // the pool is freed from its end and does not fragment.
        for (uint32_t i = ordinal; i < FFX_FSR4_VK_SETS_PER_SLOT; ++i) {
            if (cached[i].set) {
                // Freeing single sets requires a pool created with the free-descriptor-set flag.
                // The frame's currently bound set belongs to an earlier ordinal, so this loop does
                // not reach it.
                vkFreeDescriptorSets(ctx->device, ctx->descriptorPools[slot], 1, &cached[i].set);
            }
            cached[i] = {};
        }
        VkDescriptorSetAllocateInfo alloc{};
        alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        alloc.descriptorPool = ctx->descriptorPools[slot];
        alloc.descriptorSetCount = 1;
        alloc.pSetLayouts = &ctx->pipelines[pass].setLayout;
        if (vkAllocateDescriptorSets(ctx->device, &alloc, &entry.set) != VK_SUCCESS) {
            // Back to the empty state, so that a later frame allocates again instead of using a
            // failed handle.
            entry = {};
            return FFX_ERROR_BACKEND_API_ERROR;
        }
        entry.pipeline = pass + 1;
        // A fresh set has undefined content, so nothing may be skipped.
        whole = true;
    }
    uint32_t kept = 0;
    for (uint32_t i = 0; i < set.count; ++i) {
        const uint32_t binding = set.writes[i].dstBinding;
        const FfxFsr4VkBound bound = BoundBy(set, i);
        // Caller-owned images are written even when the handle matches, as it may by now name a
        // different view.
        if (!whole && !set.caller[i] && SameBound(entry.bound[binding], bound)) {
            continue;
        }
        entry.bound[binding] = bound;
        // Packs the remaining writes to the front: if only the second of three changed, it moves
        // to index 0. Their info pointers stay valid, because the arrays they point into are
        // indexed by binding and do not move. The gathered writes no longer match set.count
        // afterwards and must not be compared again.
        set.writes[kept] = set.writes[i];
        set.writes[kept++].dstSet = entry.set;
    }
    if (kept != 0) {
        // The set may be changed at this point because its slot is not in flight and each ordinal
        // is used once per frame, so it has not been bound in this command buffer yet. Updating it
        // after a bind would invalidate the commands.
        vkUpdateDescriptorSets(ctx->device, kept, set.writes, 0, nullptr);
    }
    entry.generation = ctx->resourceGeneration;
    *out = &entry;
    return FFX_OK;
}

// The set the frame's last compute pass left bound.
struct BoundSet {
    // Null at the start of each recording, so the first pass always binds its set: a command
    // buffer inherits no bindings from an earlier one. Clears and copies in between leave compute
    // bindings alone.
    const FfxFsr4VkCachedSet* entry = nullptr;
    uint32_t layoutClass = 0;
};

// Whether the bound set already holds every write of `set`, none of them a
// caller's image, for a pass of the same layout: binding a pipeline keeps
// a set of an identically defined layout, so the pass needs neither writes
// nor a bind.
bool HoldsAlready(const BoundSet& bound, const FfxFsr4VkPipeline& record, const SetWrites& set) {
    if (!bound.entry || bound.layoutClass != record.layoutClass) {
        return false;
    }
    for (uint32_t i = 0; i < set.count; ++i) {
        // The comparison reads what the bound entry was last written with. When all of it matches,
        // the cached entry at this pass's own ordinal is left untouched; it keeps its own record
        // of content and generation, so a later frame can still compare against it.
        if (set.caller[i] ||
            !SameBound(bound.entry->bound[set.writes[i].dstBinding], BoundBy(set, i))) {
            return false;
        }
    }
    return true;
}

FfxErrorCode RecordCompute(FfxFsr4VkContext* ctx, VkCommandBuffer cmd, uint32_t slot,
                           uint32_t ordinal, const FfxFsr4VkJob& job, BoundSet& bound) {
    // Job handles are pass + 1, and ValidateJob has refused 0, so this cannot wrap.
    const uint32_t pass = job.pipeline - 1;
    const FfxFsr4VkPipeline& record = ctx->pipelines[pass];
    if (!record.pipeline || !record.layout || !record.setLayout) {
        return FFX_ERROR_BACKEND_API_ERROR;
    }
    // Left uninitialised apart from count and written, the two that are read before they are
    // filled; clearing the large arrays for every pass would be wasted work.
    SetWrites set;
    set.count = 0;
    memset(set.written, 0, sizeof(set.written));
    FfxErrorCode result = record.fullPass ? WriteFullDs(ctx, job, pass, record, set)
                                          : WriteModelDs(ctx, job, record, set);
    if (result != FFX_OK) {
        return result;
    }
    // Everything that can fail happens before the first command of the pass, so a refused pass
    // leaves nothing of itself in the command buffer.
    const bool rebind = !HoldsAlready(bound, record, set);
    FfxFsr4VkCachedSet* entry = nullptr;
    if (rebind) {
        result = UpdateCachedSet(ctx, slot, ordinal, pass, set, &entry);
        if (result != FFX_OK) {
            return result;
        }
    }
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, record.pipeline);
    if (rebind) {
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, record.layout, 0, 1,
                                &entry->set, 0, nullptr);
        // Remembers the entry by address. It stays valid for the rest of the recording because
        // later passes free and change only sets at higher ordinals.
        bound = {entry, record.layoutClass};
    }
    vkCmdDispatch(cmd, job.dimensions[0], job.dimensions[1], job.dimensions[2]);
    uint32_t& written = ctx->timestampsWritten[slot];
    // Query 0 of the slot is the start, so the third pass of slot 1 writes query 33 + 1 + 2 = 36.
    // Passes beyond the 32nd still run but are not timed.
    if (ctx->queryPool && written < kMaxPassTimestamps) {
        vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, ctx->queryPool,
                            slot * FFX_FSR4_VK_QUERIES_PER_SLOT + 1 + written);
        ctx->timestampPasses[slot][written++] = pass;
    }
    // Follows every dispatch, so a pass may read or overwrite what the one before it wrote. The
    // images stay in the general layout, so no image barrier is needed between passes.
    MemoryBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_WRITE_BIT,
                  VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, kShaderReadWrite);
    return FFX_OK;
}

FfxErrorCode RecordUploads(FfxFsr4VkContext* ctx, VkCommandBuffer cmd, uint64_t frame_value) {
    bool any = false;
    for (uint32_t i = 0; i < ctx->uploadCount; ++i) {
        FfxFsr4VkUpload& upload = ctx->uploads[i];
        if (upload.copied) {
            continue;
        }
        const FfxFsr4VkResource* dst = ResourceAt(ctx, static_cast<int32_t>(upload.destination));
        if (!IsBuffer(dst)) {
            return FFX_ERROR_INVALID_ARGUMENT;
        }
        // The copy is cut to the smaller of the two sizes: 4096 staged bytes for a buffer of 1024
        // copy 1024.
        const VkBufferCopy region{0, 0,
                                  upload.size < dst->bufferSize ? upload.size : dst->bufferSize};
        vkCmdCopyBuffer(cmd, upload.stagingBuffer, dst->buffer, 1, &region);
        // Keeps the next frame from copying again, while the frame value tells
        // ffxFsr4VkRetireFrame when the staging buffer may be destroyed.
        upload.copied = 1;
        upload.frameValue = frame_value;
        any = true;
    }
    if (any) {
        // One barrier after the loop covers all the copies, so the passes read the finished data.
        MemoryBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                      VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT);
    }
    return FFX_OK;
}

// The images' first transitions and the registered images' move to the
// general layout, each barrier with its own stages, all in one call.
void RecordTransitions(FfxFsr4VkContext* ctx, VkCommandBuffer cmd) {
    VkImageMemoryBarrier2 barriers[FFX_FSR4_VK_MAX_RESOURCES];
    uint32_t count = 0;
    for (uint32_t i = 0; i < ctx->resourceCount; ++i) {
        FfxFsr4VkResource& record = ctx->resources[i];
        if (record.kind != FFX_FSR4_VK_RESOURCE_TEXTURE || !record.needsInitialTransition) {
            continue;
        }
        // Leaving the undefined layout discards the content, so this may happen only once per
        // image. The flag is cleared when the barrier is recorded, not when it runs, so the
        // command buffer has to be submitted for the record to hold true.
        barriers[count++] =
            ffxFsr4VkImageBarrier(record.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL,
                                  VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0,
                                  VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, kShaderReadWrite);
        record.needsInitialTransition = 0;
    }
    for (uint32_t i = 0; i < ctx->resourceCount; ++i) {
        FfxFsr4VkResource& record = ctx->resources[i];
        // A registered image whose state is not known gets no barrier here and none back in
        // RestoreImages.
        if (record.kind != FFX_FSR4_VK_RESOURCE_TEXTURE || !record.registered ||
            !record.stateKnown) {
            continue;
        }
        // An undefined image has no earlier content to wait for, so its recorded stage and access
        // are ignored.
        const bool undefined = record.currentLayout == VK_IMAGE_LAYOUT_UNDEFINED;
        barriers[count++] = ffxFsr4VkImageBarrier(
            record.image, static_cast<VkImageLayout>(record.currentLayout), VK_IMAGE_LAYOUT_GENERAL,
            undefined ? VkPipelineStageFlags2{VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT}
                      : record.currentStageMask,
            undefined ? 0 : record.currentAccessMask, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
            kShaderReadWrite);
        // The record now describes the image as the passes leave it, and RestoreImages uses it as
        // the source of the barrier back to the final state.
        record.currentLayout = VK_IMAGE_LAYOUT_GENERAL;
        record.currentStageMask = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
        record.currentAccessMask = kShaderReadWrite;
        record.restorePending = 1;
    }
    if (count != 0) {
        ffxFsr4VkImageBarriers(cmd, barriers, count);
    }
}

FfxErrorCode RecordJobs(FfxFsr4VkContext* ctx, VkCommandBuffer cmd, uint32_t slot) {
    // Uploads come first so that their data is in place before any job reads it.
    FfxErrorCode result = RecordUploads(ctx, cmd, ctx->slots[slot].frameValue);
    if (result != FFX_OK) {
        return result;
    }
    RecordTransitions(ctx, cmd);
    if (ctx->queryPool) {
        // Queries must be reset before they are written again, and only this slot's 33 are
        // touched, 66 to 98 for slot 2, because other slots may still be waiting to be read.
        vkCmdResetQueryPool(cmd, ctx->queryPool, slot * FFX_FSR4_VK_QUERIES_PER_SLOT,
                            FFX_FSR4_VK_QUERIES_PER_SLOT);
        // Taken after the uploads and transitions, which keeps them out of the first pass's time.
        // A clear or copy between two passes is counted in the pass that follows it.
        vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, ctx->queryPool,
                            slot * FFX_FSR4_VK_QUERIES_PER_SLOT);
    }
    uint32_t computes = 0;
    BoundSet bound;
    // Stops at the first failure; the commands of earlier jobs remain in the command buffer.
    for (uint32_t i = 0; i < ctx->jobCount && result == FFX_OK; ++i) {
        const FfxFsr4VkJob& job = ctx->jobs[i];
        switch (job.type) {
        case FFX_GPU_JOB_CLEAR_FLOAT:
            result = RecordClear(ctx, cmd, job);
            break;
        case FFX_GPU_JOB_COPY:
            result = RecordCopy(ctx, cmd, job);
            break;
        case FFX_GPU_JOB_COMPUTE:
            // Only compute jobs advance the ordinal, so an extra clear or copy in one frame does
            // not shift the cached sets of the passes after it.
            result = RecordCompute(ctx, cmd, slot, computes++, job, bound);
            break;
        default:
            result = FFX_ERROR_INVALID_ENUM;
            break;
        }
    }
    return result;
}

FfxErrorCode ValidateJob(const FfxFsr4VkContext* ctx, const FfxGpuJobDescription& job) {
    switch (job.jobType) {
    case FFX_GPU_JOB_COMPUTE: {
        const FfxComputeJobDescription& compute = job.computeJobDescriptor;
        const uintptr_t value = compute.pipeline.pipeline;
        // The range test comes first because the value, less one, indexes both tables. A zero
        // group count is refused, as the dispatch would do no work.
        if (value < 1 || value > FFX_FSR4_VK_PASS_COUNT || !ctx->shaders[value - 1].code ||
            !ctx->pipelines[value - 1].pipeline || compute.dimensions[0] == 0 ||
            compute.dimensions[1] == 0 || compute.dimensions[2] == 0) {
            return FFX_ERROR_INVALID_ARGUMENT;
        }
        return FFX_OK;
    }
    case FFX_GPU_JOB_COPY: {
        const FfxCopyJobDescription& copy = job.copyJobDescriptor;
        const FfxFsr4VkResource* src = ResourceAt(ctx, copy.src.internalIndex);
        const FfxFsr4VkResource* dst = ResourceAt(ctx, copy.dst.internalIndex);
        // The sums are made in 64 bits: offset 0xFFFFFF00 plus size 0x200 would wrap to 0x100 in
        // 32 bits and pass the test.
        if (!IsBuffer(src) || !IsBuffer(dst) || copy.size == 0 ||
            uint64_t{copy.srcOffset} + copy.size > src->bufferSize ||
            uint64_t{copy.dstOffset} + copy.size > dst->bufferSize) {
            return FFX_ERROR_INVALID_ARGUMENT;
        }
        return FFX_OK;
    }
    case FFX_GPU_JOB_CLEAR_FLOAT: {
        const FfxFsr4VkResource* target =
            ResourceAt(ctx, job.clearJobDescriptor.target.internalIndex);
        return target && target->kind != FFX_FSR4_VK_RESOURCE_EMPTY ? FFX_OK
                                                                    : FFX_ERROR_INVALID_ARGUMENT;
    }
    default:
        return FFX_ERROR_INVALID_ENUM;
    }
}

void CopyEntries(int32_t* out, const FfxResourceInternal* entries, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        out[i] = entries[i].internalIndex;
    }
}

} // namespace

// Copies the job, so the provider may reuse its description as soon as this returns. Resources are
// kept as indices, which is why ffxFsr4VkCbUnregisterRes renumbers queued clears when it packs the
// table.
FfxErrorCode ffxFsr4VkCbScheduleJob(FfxInterface* backend, const FfxGpuJobDescription* job) {
    FfxFsr4VkContext* ctx = ffxFsr4VkContextOf(backend);
    if (!ctx || !job) {
        return FFX_ERROR_INVALID_POINTER;
    }
    const FfxErrorCode result = ValidateJob(ctx, *job);
    if (result != FFX_OK) {
        return result;
    }
    // Checked after validation, so an invalid job reports its own error even when the queue is
    // full.
    if (ctx->jobCount == FFX_FSR4_VK_MAX_JOBS) {
        return FFX_ERROR_OUT_OF_RANGE;
    }
    FfxFsr4VkJob& out = ctx->jobs[ctx->jobCount++];
    out = {};
    out.type = job->jobType;
    if (job->jobType == FFX_GPU_JOB_CLEAR_FLOAT) {
        const FfxClearFloatJobDescription& clear = job->clearJobDescriptor;
        memcpy(out.color, clear.color, sizeof(out.color));
        out.target = clear.target.internalIndex;
    } else if (job->jobType == FFX_GPU_JOB_COPY) {
        const FfxCopyJobDescription& copy = job->copyJobDescriptor;
        out.copySrc = static_cast<uint32_t>(copy.src.internalIndex);
        out.copySrcOffset = copy.srcOffset;
        out.copyDst = static_cast<uint32_t>(copy.dst.internalIndex);
        out.copyDstOffset = copy.dstOffset;
        out.copySize = copy.size;
    } else {
        const FfxComputeJobDescription& compute = job->computeJobDescriptor;
        const FfxPipelineState& state = compute.pipeline;
        out.pipeline = static_cast<uint32_t>(state.pipeline);
        memcpy(out.dimensions, compute.dimensions, sizeof(out.dimensions));
        // Stored as given, not cut to the limits below: a full pass with 25 inputs has 21 entries
        // copied but keeps the count 25, which makes WriteFullDs refuse it instead of running it
        // incomplete.
        out.srvTextureCount = state.srvTextureCount;
        out.uavTextureCount = state.uavTextureCount;
        out.srvBufferCount = state.srvBufferCount;
        out.uavBufferCount = state.uavBufferCount;
        out.constCount = state.constCount;
        // Read whatever the buffer count is; WriteFullDs looks at it only when there is exactly
        // one output buffer.
        out.firstBufferOutputIdentifier = state.uavBufferBindings[0].resourceIdentifier;
        // Only the entries the counts reach are read, and no more than
        // execution accepts.
        CopyEntries(out.srvTextures, compute.srvTextures,
                    std::min(state.srvTextureCount, FFX_FSR4_VK_JOB_TEXTURE_INPUTS));
        CopyEntries(out.uavTextures, compute.uavTextures,
                    std::min(state.uavTextureCount, FFX_FSR4_VK_JOB_TEXTURE_OUTPUTS));
        CopyEntries(out.srvBuffers, compute.srvBuffers,
                    std::min(state.srvBufferCount, FFX_FSR4_VK_JOB_BUFFERS));
        CopyEntries(out.uavBuffers, compute.uavBuffers,
                    std::min(state.uavBufferCount, FFX_FSR4_VK_JOB_BUFFERS));
        // Copies the whole array; constCount says which entries mean anything.
        memcpy(out.cbs, compute.cbs, sizeof(out.cbs));
    }
    return FFX_OK;
}

// One call per frame: once the context is found, every path empties the queue and closes the slot,
// errors included, so the next frame must begin with ffxFsr4VkBeginFrame.
FfxErrorCode ffxFsr4VkCbExecuteJobs(FfxInterface* backend, FfxCommandList commandList, uint32_t) {
    FfxFsr4VkContext* ctx = ffxFsr4VkContextOf(backend);
    if (!ctx) {
        return FFX_ERROR_INVALID_POINTER;
    }
    const auto cmd = static_cast<VkCommandBuffer>(commandList);
    FfxErrorCode result;
    if (!cmd) {
        result = FFX_ERROR_INVALID_POINTER;
    } else if (ctx->currentSlot < 0) {
        result = FFX_ERROR_INVALID_ARGUMENT;
    } else {
        result = RecordJobs(ctx, cmd, static_cast<uint32_t>(ctx->currentSlot));
    }
    ctx->jobCount = 0;
    // Closes the slot to further constants but leaves it in use, with its frame value, until
    // ffxFsr4VkRetireFrame learns that the GPU has finished.
    ctx->currentSlot = -1;
    return result;
}
