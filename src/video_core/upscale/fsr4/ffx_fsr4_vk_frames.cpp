// SPDX-License-Identifier: GPL-2.0-or-later

#include <cstdio>
#include <cstring>

#include "video_core/upscale/fsr4/ffx_fsr4_vk_context.h"

namespace {

// Runs the life of the frame slots and of the data tied to them. ffxFsr4VkBeginFrame opens a free
// slot, ffxFsr4VkCbStageCbuf appends constants to that slot's part of the mapped ring, and
// ffxFsr4VkCbExecuteJobs closes the slot while it stays in use. ffxFsr4VkCbUnregisterRes records
// the caller's images back to their final states and packs the resource table.
// ffxFsr4VkRetireFrame frees the slot once the GPU is done, collecting its timestamps and
// destroying its copied staging buffers.
const char* const kPassNames[FFX_FSR4_VK_PASS_COUNT] = {
    "pre",      "model 1", "model 2", "model 3",           "model 4",  "model 5",
    "model 6",  "model 7", "model 8", "model 9",           "model 10", "model 11",
    "model 12", "post",    "rcas",    "spd auto exposure",
};

// Sums are divided by the full 300 frames, so a pass that ran in only some of them shows its
// average share of a frame, not its cost per run. Sums and counts restart here for the next
// report.
void PrintProfile(FfxFsr4VkContext* ctx) {
    double total = 0.0;
    for (const double sum : ctx->passTimeSums) {
        total += sum;
    }
    printf("FSR 4 profile: %.3f ms/frame over %llu frames\n", total / FFX_FSR4_VK_PROFILE_FRAMES,
           static_cast<unsigned long long>(FFX_FSR4_VK_PROFILE_FRAMES));
    for (uint32_t pass = 0; pass < 32; ++pass) {
        if (ctx->passSampleCounts[pass] != 0) {
            printf("  %6.3f ms/frame  %s\n", ctx->passTimeSums[pass] / FFX_FSR4_VK_PROFILE_FRAMES,
                   pass < FFX_FSR4_VK_PASS_COUNT ? kPassNames[pass] : "?");
        }
        ctx->passTimeSums[pass] = 0.0;
        ctx->passSampleCounts[pass] = 0;
    }
    fflush(stdout);
}

// Never waits: a frame whose timestamps are not yet available is skipped.
void CollectProfile(FfxFsr4VkContext* ctx, uint32_t slot) {
    const uint32_t written = ctx->timestampsWritten[slot];
    // Cleared before any early return, so one frame's stamps are counted at most once.
    ctx->timestampsWritten[slot] = 0;
    if (!ctx->queryPool || written == 0) {
        return;
    }
    // Query 0 is the stamp taken before the first job and each timed pass adds one, so n passes
    // need n + 1 results.
    uint64_t stamps[FFX_FSR4_VK_QUERIES_PER_SLOT] = {};
    if (vkGetQueryPoolResults(ctx->device, ctx->queryPool, slot * FFX_FSR4_VK_QUERIES_PER_SLOT,
                              written + 1, sizeof(stamps), stamps, sizeof(uint64_t),
                              VK_QUERY_RESULT_64_BIT) != VK_SUCCESS) {
        return;
    }
    for (uint32_t i = 0; i < written; ++i) {
        const uint32_t pass = ctx->timestampPasses[slot][i] & 31u;
        // The period is in nanoseconds per tick, hence 1e-6 for milliseconds: 250000 ticks at a
        // period of 1.0 add 0.25 ms.
        ctx->passTimeSums[pass] +=
            static_cast<double>(stamps[i + 1] - stamps[i]) * ctx->timestampPeriod * 1e-6;
        ++ctx->passSampleCounts[pass];
    }
    if (++ctx->profiledFrames % FFX_FSR4_VK_PROFILE_FRAMES == 0) {
        PrintProfile(ctx);
    }
}

// Each texture's barrier back to its final state, all in one call.
void RestoreImages(VkCommandBuffer cmd, FfxFsr4VkContext* ctx) {
    VkImageMemoryBarrier2 barriers[FFX_FSR4_VK_MAX_RESOURCES];
    uint32_t count = 0;
    for (uint32_t i = 0; i < ctx->resourceCount; ++i) {
        FfxFsr4VkResource& texture = ctx->resources[i];
        // Only images that RecordTransitions moved have restorePending set; the others were not
        // touched and get no barrier.
        if (!texture.registered || texture.kind != FFX_FSR4_VK_RESOURCE_TEXTURE ||
            !texture.restorePending) {
            continue;
        }
        barriers[count++] = ffxFsr4VkImageBarrier(
            texture.image, static_cast<VkImageLayout>(texture.currentLayout),
            static_cast<VkImageLayout>(texture.finalLayout), texture.currentStageMask,
            texture.currentAccessMask, texture.finalStageMask, texture.finalAccessMask);
        texture.currentLayout = texture.finalLayout;
        texture.currentStageMask = texture.finalStageMask;
        texture.currentAccessMask = texture.finalAccessMask;
        texture.restorePending = 0;
    }
    if (count != 0) {
        ffxFsr4VkImageBarriers(cmd, barriers, count);
    }
}

} // namespace

VkResult ffxFsr4VkBeginFrame(FfxInterface* backend, uint64_t frameValue) {
    FfxFsr4VkContext* ctx = ffxFsr4VkContextOf(backend);
    if (!ctx) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    if (ctx->currentSlot >= 0) {
        return VK_ERROR_VALIDATION_FAILED_EXT;
    }
    for (uint32_t slot = 0; slot < FFX_FSR4_VK_FRAME_SLOTS; ++slot) {
        // The slot's descriptor sets stay: the frame rewrites what changed.
        if (ctx->slots[slot].inUse) {
            continue;
        }
        // The ring offset restarts at 0: a free slot has been retired, so the GPU no longer reads
        // the constants of its previous frame.
        ctx->slots[slot] = {frameValue, 0, 1};
        ctx->timestampsWritten[slot] = 0;
        ctx->currentSlot = static_cast<int32_t>(slot);
        return VK_SUCCESS;
    }
    return VK_NOT_READY;
}

VkResult ffxFsr4VkRetireFrame(FfxInterface* backend, uint64_t completedFrameValue) {
    FfxFsr4VkContext* ctx = ffxFsr4VkContextOf(backend);
    if (!ctx) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    // An open frame can be given up by retiring its own value or a later one. With a lower value
    // the call returns before it frees anything, older slots included.
    if (ctx->currentSlot >= 0) {
        if (completedFrameValue < ctx->slots[ctx->currentSlot].frameValue) {
            return VK_ERROR_VALIDATION_FAILED_EXT;
        }
        ctx->currentSlot = -1;
    }
    for (uint32_t slot = 0; slot < FFX_FSR4_VK_FRAME_SLOTS; ++slot) {
        FfxFsr4VkFrameSlot& frame = ctx->slots[slot];
        if (!frame.inUse || frame.frameValue > completedFrameValue) {
            continue;
        }
        CollectProfile(ctx, slot);
        frame = {};
    }
    for (uint32_t i = 0; i < ctx->uploadCount;) {
        FfxFsr4VkUpload& upload = ctx->uploads[i];
        // An upload not yet recorded stays whatever its frame value, since RecordUploads has still
        // to copy from its staging buffer.
        if (!upload.copied || upload.frameValue > completedFrameValue) {
            ++i;
            continue;
        }
        ffxFsr4VkDestroyUpload(ctx, &upload);
        // The last entry moves into the gap and i stays put, so the moved entry is examined next.
        // For the last entry itself this is a self-assignment, cleared just below.
        upload = ctx->uploads[--ctx->uploadCount];
        ctx->uploads[ctx->uploadCount] = {};
    }
    return VK_SUCCESS;
}

FfxErrorCode ffxFsr4VkCbStageCbuf(FfxInterface* backend, const void* data, uint32_t size,
                                  FfxConstantAllocation* outAllocation) {
    FfxFsr4VkContext* ctx = ffxFsr4VkContextOf(backend);
    if (!ctx || !data || !outAllocation) {
        return FFX_ERROR_INVALID_POINTER;
    }
    if (size == 0 || size > FFX_FSR4_VK_SLOT_RING_BYTES) {
        return FFX_ERROR_INVALID_SIZE;
    }
    if (ctx->currentSlot < 0) {
        return FFX_ERROR_INVALID_ARGUMENT;
    }
    FfxFsr4VkFrameSlot& slot = ctx->slots[ctx->currentSlot];
    // Rounds up to the next multiple of 256: with 300 bytes used, the offset is 512. In slot 1
    // that gives a ring offset of 0x80000 + 512.
    const uint32_t offset =
        (slot.ringBytesUsed + FFX_FSR4_VK_RING_ALIGNMENT - 1) & ~(FFX_FSR4_VK_RING_ALIGNMENT - 1);
    // The first test keeps the subtraction from wrapping. With 0x7FF01 bytes used the offset
    // becomes 0x80000, nothing is left, and even one byte is refused.
    if (offset > FFX_FSR4_VK_SLOT_RING_BYTES || size > FFX_FSR4_VK_SLOT_RING_BYTES - offset) {
        return FFX_ERROR_OUT_OF_RANGE;
    }
    const uint64_t ring_offset =
        uint64_t{static_cast<uint32_t>(ctx->currentSlot)} * FFX_FSR4_VK_SLOT_RING_BYTES + offset;
    memcpy(ctx->ringMapping + ring_offset, data, size);
    slot.ringBytesUsed = offset + size;
    *outAllocation = {ring_offset, 0, size};
    return FFX_OK;
}

FfxErrorCode ffxFsr4VkCbUnregisterRes(FfxInterface* backend, FfxCommandList commandList, uint32_t) {
    FfxFsr4VkContext* ctx = ffxFsr4VkContextOf(backend);
    if (!ctx) {
        return FFX_ERROR_INVALID_POINTER;
    }
    const auto cmd = static_cast<VkCommandBuffer>(commandList);
    // Without a command buffer no barrier can be recorded, but the table is still packed and the
    // error is returned at the end.
    if (cmd) {
        RestoreImages(cmd, ctx);
    }
    // New indices of the records kept, so that queued clears and pending
    // uploads follow their resource.
    int32_t remap[FFX_FSR4_VK_MAX_RESOURCES];
    uint32_t kept = 0;
    for (uint32_t i = 0; i < ctx->resourceCount; ++i) {
        if (ctx->resources[i].registered) {
            remap[i] = -1;
            continue;
        }
        remap[i] = static_cast<int32_t>(kept);
        // Packing runs in order and kept is at most i, so no record is overwritten before it is
        // read. Own, registered, own becomes the map 0, -1, 1.
        ctx->resources[kept++] = ctx->resources[i];
    }
    for (uint32_t i = kept; i < ctx->resourceCount; ++i) {
        ctx->resources[i] = {};
    }
    uint32_t jobs = 0;
    for (uint32_t i = 0; i < ctx->jobCount; ++i) {
        const FfxFsr4VkJob& job = ctx->jobs[i];
        // Only clears of kept resources survive; queued compute and copy jobs are dropped, as are
        // clears of unregistered images.
        if (job.type != FFX_GPU_JOB_CLEAR_FLOAT || job.target < 0 ||
            static_cast<uint32_t>(job.target) >= ctx->resourceCount || remap[job.target] < 0) {
            continue;
        }
        ctx->jobs[jobs] = job;
        ctx->jobs[jobs++].target = remap[job.target];
    }
    ctx->jobCount = jobs;
    for (uint32_t i = 0; i < ctx->uploadCount; ++i) {
        FfxFsr4VkUpload& upload = ctx->uploads[i];
        if (upload.destination < ctx->resourceCount && remap[upload.destination] >= 0) {
            upload.destination = static_cast<uint32_t>(remap[upload.destination]);
        }
    }
    // Lowered last, because the checks above compare old indices with the old count.
    ctx->resourceCount = kept;
    return cmd ? FFX_OK : FFX_ERROR_INVALID_POINTER;
}
