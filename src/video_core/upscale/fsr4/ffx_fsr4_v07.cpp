// SPDX-License-Identifier: GPL-2.0-or-later

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "video_core/upscale/fsr4/ffx_fsr4_v07.h"
#include "video_core/upscale/fsr4/ffx_fsr4_vk.h"

namespace {

// Runs an upscaling effect on a caller-supplied GPU back end, in four stages: optional auto
// exposure, a pre pass, twelve model passes through a shared scratch buffer and a post pass, then
// optional sharpening. The back end interface has to be set before a context is created; creation
// copies it, allocates the internal textures and buffers and queues their first clears. Each
// dispatch registers the caller's four resources, queues the passes, executes them and
// unregisters. History colour, a pair of feedback textures and the last exposure settings carry
// over between frames, and that bookkeeping advances only after a successful frame.
const FfxInterface* g_fsr4_backend_interface = nullptr;

constexpr uint32_t kPrePass = 0;
// Passes 1 to 12, between the pre pass and this one, are the model passes that schedulePasses
// loops over.
constexpr uint32_t kPostPass = 13;
constexpr uint32_t kSharpenPass = 14;
// Unlike the passes above, this one takes its work group counts from the SPD schedule and not from
// schedule.passes.
constexpr uint32_t kAutoExposurePass = 15;

// Sizes the array in recordFrame, where meaning depends on position alone: a further initializer
// needs this raised, and a dropped one shifts the words after it.
constexpr uint32_t kConstantWords = 26;
constexpr uint32_t kSmallConstantWords = 8;

// Returns the first link whose type matches, or null for an empty chain or no match. The cast
// relies on the header being at the very start of T, and the walk relies on the chain ending in a
// null next.
template <typename T> const T* findInChain(const FfxFsr4DescriptionHeader* chain, uint64_t type) {
    for (; chain; chain = chain->next) {
        if (chain->type == type) {
            return reinterpret_cast<const T*>(chain);
        }
    }
    return nullptr;
}

// Copies the bit pattern so that floats can sit in the same uint32_t constant array as integers; a
// pointer cast would break the aliasing rules.
uint32_t floatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// Rounds up, so a partly filled tile still counts: 1080 over 16 gives (1080 + 15) / 16 = 68. The
// 64-bit parameter keeps the addition from wrapping for values near UINT32_MAX.
uint32_t divUp(uint64_t value, uint32_t divisor) {
    return static_cast<uint32_t>((value + divisor - 1) / divisor);
}

FfxErrorCode createTexture(FfxFsr4V07Context* ctx, uint32_t format, uint32_t width, uint32_t height,
                           FfxResourceInternal* out) {
    FfxCreateResourceDescription create{};
    create.resourceDescription = {FFX_RESOURCE_TYPE_TEXTURE2D, format, width, height, 1, 1, 0, 0};
    return ctx->backend.fpCreateResource(&ctx->backend, &create, ctx->effectContextId, out);
}

// Pass null data for a buffer without initial contents. The size is then conveyed by the width
// alone, so 1024 bytes become a width of 256; with data, initDataSize also carries the full byte
// count.
FfxErrorCode createBuffer(FfxFsr4V07Context* ctx, uint64_t bytes, const void* data,
                          FfxResourceInternal* out) {
    FfxCreateResourceDescription create{};
    // Without data the back end sizes a buffer as 4 x width.
    const uint64_t words = bytes / 4 > UINT32_MAX ? UINT32_MAX : bytes / 4;
    create.resourceDescription = {
        FFX_RESOURCE_TYPE_BUFFER, 0, static_cast<uint32_t>(words), 1, 1, 1, 0, 0};
    create.initData = data;
    create.initDataSize = data ? bytes : 0;
    return ctx->backend.fpCreateResource(&ctx->backend, &create, ctx->effectContextId, out);
}

// Only queues the clear. The single execute call is at the end of recordFrame, so clears queued
// while a context is created run with its first executed frame. The other three colour channels
// stay zero from the memset.
FfxErrorCode scheduleClear(FfxFsr4V07Context* ctx, FfxResourceInternal target, float red) {
    FfxGpuJobDescription job;
    std::memset(&job, 0, sizeof(job));
    job.jobType = FFX_GPU_JOB_CLEAR_FLOAT;
    job.clearJobDescriptor.color[0] = red;
    job.clearJobDescriptor.target = target;
    return ctx->backend.fpScheduleGpuJob(&ctx->backend, &job);
}

// Covers each callback this code calls through the context's interface, which is why later calls
// need no null checks. A newly used callback belongs in this list too.
bool hasCallbacks(const FfxInterface& backend) {
    return backend.fpCreateBackendContext && backend.fpDestroyBackendContext &&
           backend.fpCreateResource && backend.fpRegisterResource && backend.fpGetResource &&
           backend.fpUnregisterResources && backend.fpGetResourceDescription &&
           backend.fpStageConstantBufferDataFunc && backend.fpScheduleGpuJob &&
           backend.fpExecuteGpuJobs;
}

// Releases nothing on failure: ffxFsr4V07CreateContext reacts by destroying the back end context
// and freeing ctx. The ready flag is set as the last step, so a half-built context is never
// accepted for dispatch.
FfxErrorCode createInternalResources(FfxFsr4V07Context* ctx) {
    const uint32_t width = ctx->maxOutputSize[0];
    const uint32_t height = ctx->maxOutputSize[1];
    const uint64_t scratchBytes = ffxFsr4GetDot4ScratchSize(width, height);
    uint64_t initializerBytes = 0;
    const void* initializer = ffxFsr4VkGetModelInitializer(&ctx->backend, &initializerBytes);
    if (scratchBytes == 0 || !initializer || initializerBytes == 0) {
        return FFX_ERROR_INVALID_ARGUMENT;
    }
    struct Texture {
        uint32_t format;
        uint32_t width;
        uint32_t height;
        FfxResourceInternal* out;
    };
    // Each row points at the context field that receives its handle. Sizes come from the context's
    // maximums, not from a frame's actual size, so smaller frames reuse the same textures.
    const Texture textures[] = {
        {FFX_SURFACE_FORMAT_R16G16B16A16_FLOAT, width, height, &ctx->historyColor},
        {FFX_SURFACE_FORMAT_R8G8B8A8_UNORM, width, height, &ctx->feedback[0]},
        {FFX_SURFACE_FORMAT_R8G8B8A8_UNORM, width, height, &ctx->feedback[1]},
        {FFX_SURFACE_FORMAT_R16G16B16A16_FLOAT, width, height, &ctx->prePassOutput},
        {FFX_SURFACE_FORMAT_R16G16B16A16_FLOAT, width, height, &ctx->sharpenInput},
        {FFX_SURFACE_FORMAT_R32_FLOAT, 2, 1, &ctx->exposure},
        {FFX_SURFACE_FORMAT_R32_UINT, 1, 1, &ctx->autoExposureCounter},
        {FFX_SURFACE_FORMAT_R32_FLOAT, divUp(ctx->maxRenderSize[0], 16),
         divUp(ctx->maxRenderSize[1], 16), &ctx->luminanceLevel},
    };
    FfxErrorCode result = createBuffer(ctx, scratchBytes, nullptr, &ctx->scratch);
    if (result == FFX_OK) {
        result = createBuffer(ctx, initializerBytes, initializer, &ctx->initializer);
    }
    // After the first failure the remaining rows are skipped and the first error code is kept; the
    // clear loop below works the same way.
    for (const Texture& texture : textures) {
        if (result == FFX_OK) {
            result = createTexture(ctx, texture.format, texture.width, texture.height, texture.out);
        }
    }
    // Copies the handles by value, so it has to come after the loop that fills them in.
    const FfxResourceInternal zeroed[] = {ctx->historyColor, ctx->feedback[0],
                                          ctx->feedback[1],  ctx->prePassOutput,
                                          ctx->sharpenInput, ctx->autoExposureCounter};
    for (const FfxResourceInternal target : zeroed) {
        if (result == FFX_OK) {
            result = scheduleClear(ctx, target, 0.0f);
        }
    }
    if (result == FFX_OK) {
        // Exposure starts at 1 instead of 0 because the pre and post passes read it even when auto
        // exposure never runs.
        result = scheduleClear(ctx, ctx->exposure, 1.0f);
    }
    if (result != FFX_OK) {
        return result;
    }
    ctx->feedbackIndex = 0;
    ctx->lastPreExposure = 1.0f;
    ctx->lastAutoExposure = 0;
    ctx->ready = 1;
    return FFX_OK;
}

// Fields not copied here stay zero, so the back end sees no indeterminate values.
FfxResource toBackendResource(const FfxFsr4ApiResource& resource) {
    FfxResource out;
    std::memset(&out, 0, sizeof(out));
    out.resource = resource.resource;
    out.description = resource.description;
    out.state = resource.state;
    return out;
}

// Entries a pass of the network binds at most: the sharpening pass reads
// texture 18 and writes texture 11, the model passes use two buffers each.
constexpr uint32_t kBoundTextures = 19;
// These limits bound what Reset clears. A pass that binds a higher slot needs them raised, or its
// binding would linger into the passes that follow.
constexpr uint32_t kBoundOutputs = 12;
constexpr uint32_t kBoundBuffers = 2;

// The context's compute job, rebuilt per pass; only what the back end reads
// is set. The entries past those a pass binds were unbound at creation and
// no pass writes them.
struct ComputeJob {
    FfxGpuJobDescription& job;

    // Runs once per context. Zeroing is not enough for the bindings, since index 0 counts as a
    // real resource here and -1 marks an empty slot, so the full arrays are filled explicitly.
    static void Prepare(FfxGpuJobDescription& job) {
        std::memset(&job, 0, sizeof(job));
        job.jobType = FFX_GPU_JOB_COMPUTE;
        FfxComputeJobDescription& compute = job.computeJobDescriptor;
        for (uint32_t i = 0; i < FFX_MAX_JOB_TEXTURES; ++i) {
            compute.srvTextures[i].internalIndex = -1;
            compute.uavTextures[i].internalIndex = -1;
        }
        for (uint32_t i = 0; i < FFX_MAX_JOB_BUFFERS; ++i) {
            compute.srvBuffers[i].internalIndex = -1;
            compute.uavBuffers[i].internalIndex = -1;
        }
    }

    // Call this before filling in a pass. The returned reference points into the one shared job,
    // so a reference from an earlier Reset now sees the new pass, and the back end must have taken
    // what it needs by the time fpScheduleGpuJob returns.
    FfxComputeJobDescription& Reset(uint32_t pass, const FfxFsr4DispatchSize& size) {
        FfxComputeJobDescription& compute = job.computeJobDescriptor;
        FfxPipelineState& state = compute.pipeline;
        // Stored as pass number plus one, so the pre pass is 1 and auto exposure is 16; the zero
        // left by Prepare stands for no pass.
        state.pipeline = pass + 1;
        state.uavTextureCount = state.srvTextureCount = 0;
        state.srvBufferCount = state.uavBufferCount = state.constCount = 0;
        // The pre and post passes tag this binding as the scratch buffer; without the reset the
        // model passes would inherit the tag.
        state.uavBufferBindings[0].resourceIdentifier = 0;
        compute.dimensions[0] = size.x;
        compute.dimensions[1] = size.y;
        compute.dimensions[2] = size.z;
        for (uint32_t i = 0; i < kBoundTextures; ++i) {
            compute.srvTextures[i].internalIndex = -1;
        }
        for (uint32_t i = 0; i < kBoundOutputs; ++i) {
            compute.uavTextures[i].internalIndex = -1;
        }
        for (uint32_t i = 0; i < kBoundBuffers; ++i) {
            compute.srvBuffers[i].internalIndex = -1;
            compute.uavBuffers[i].internalIndex = -1;
        }
        std::memset(compute.cbs, 0, sizeof(compute.cbs));
        return compute;
    }
};

// Handles for one frame only. Dispatch fills the four textures and unregisters them before it
// returns, while recordFrame stages the two constant allocations.
struct FrameInputs {
    FfxResourceInternal color, depth, motion, output;
    FfxConstantAllocation constants, weights;
};

// Queues the passes in dependency order: the pre pass reads the history colour that the post pass
// overwrites, and the model passes hand their results on through scratch. The first failure stops
// the queueing and is returned.
FfxErrorCode schedulePasses(FfxFsr4V07Context* ctx, const FfxFsr4Dot4Schedule& schedule,
                            const FrameInputs& in, bool sharpen, ComputeJob& job) {
    FfxComputeJobDescription& pre = job.Reset(kPrePass, schedule.passes[kPrePass]);
    // Counts are the highest used slot plus one, not the number of bound resources: slots 0 to 4
    // and 6 are bound here, 5 stays at -1, and the count is 7. The output count of 4 likewise
    // covers slot 3 alone.
    pre.pipeline.srvTextureCount = 7;
    pre.srvTextures[0] = ctx->historyColor;
    pre.srvTextures[1] = in.motion;
    pre.srvTextures[2] = in.depth;
    pre.srvTextures[3] = in.color;
    // Reads the feedback texture written by the last successful frame. The post pass writes the
    // other one, and Dispatch swaps the index afterwards, so no frame reads and writes the same
    // feedback texture.
    pre.srvTextures[4] = ctx->feedback[ctx->feedbackIndex];
    pre.srvTextures[6] = ctx->exposure;
    pre.pipeline.uavTextureCount = 4;
    pre.uavTextures[3] = ctx->prePassOutput;
    pre.pipeline.uavBufferCount = 1;
    pre.pipeline.uavBufferBindings[0].resourceIdentifier = FFX_FSR4_RESOURCE_IDENTIFIER_SCRATCH;
    pre.uavBuffers[0] = ctx->scratch;
    pre.pipeline.constCount = 2;
    pre.cbs[0] = in.constants;
    pre.cbs[1] = in.weights;
    FfxErrorCode result = ctx->backend.fpScheduleGpuJob(&ctx->backend, &job.job);

    // The condition also tests the pre pass result, so no model pass is queued if that failed. The
    // order matters because each pass reads and writes the same scratch buffer.
    for (uint32_t pass = 1; pass <= 12 && result == FFX_OK; ++pass) {
        FfxComputeJobDescription& model = job.Reset(pass, schedule.passes[pass]);
        model.pipeline.srvBufferCount = 2;
        model.srvBuffers[0] = ctx->scratch;
        model.srvBuffers[1] = ctx->initializer;
        model.pipeline.uavBufferCount = 2;
        model.uavBuffers[0] = ctx->scratch;
        model.uavBuffers[1] = ctx->scratch;
        result = ctx->backend.fpScheduleGpuJob(&ctx->backend, &job.job);
    }
    if (result != FFX_OK) {
        return result;
    }

    FfxComputeJobDescription& post = job.Reset(kPostPass, schedule.passes[kPostPass]);
    post.pipeline.srvTextureCount = 10;
    post.srvTextures[3] = in.color;
    post.srvTextures[6] = ctx->exposure;
    post.srvTextures[9] = ctx->prePassOutput;
    post.pipeline.uavTextureCount = 7;
    post.uavTextures[1] = ctx->historyColor;
    // With sharpening on, the image takes a detour through sharpenInput, and the sharpening pass
    // writes the caller's output; otherwise this pass writes it directly.
    post.uavTextures[2] = sharpen ? ctx->sharpenInput : in.output;
    post.uavTextures[6] = ctx->feedback[1 - ctx->feedbackIndex];
    post.pipeline.uavBufferCount = 1;
    post.pipeline.uavBufferBindings[0].resourceIdentifier = FFX_FSR4_RESOURCE_IDENTIFIER_SCRATCH;
    post.uavBuffers[0] = ctx->scratch;
    post.pipeline.constCount = 1;
    post.cbs[0] = in.constants;
    return ctx->backend.fpScheduleGpuJob(&ctx->backend, &job.job);
}

// The frame's work once its resources are registered; any failure leaves the
// caller to unregister.
FfxErrorCode recordFrame(FfxFsr4V07Context* ctx, const FfxFsr4UpscaleDispatchDescription& d,
                         const uint32_t outputSize[2], const FfxFsr4Dot4Schedule& schedule,
                         FrameInputs& in, float* outPreExposure) {
    FfxInterface* backend = &ctx->backend;
    const float width = static_cast<float>(outputSize[0]);
    const float height = static_cast<float>(outputSize[1]);
    const float renderWidth = static_cast<float>(d.renderSize[0]);
    const float renderHeight = static_cast<float>(d.renderSize[1]);
    // Zero, negative and NaN values all fail the comparison and become 1.
    const float preExposure = d.preExposure > 0.0f ? d.preExposure : 1.0f;
    const bool sharpen = d.enableSharpening != 0;
    const bool autoExposure = d.enableAutoExposure != 0;

    // Floats go in as bit patterns and integers as they are. Rendering 1920x1080 to 3840x2160
    // gives 2.0 in the third and fourth words and 0.5 in the next two. The divisions rely on
    // Dispatch having rejected zero render sizes and replaced zero output sizes with the context's
    // maximums.
    uint32_t words[kConstantWords] = {
        floatBits(1.0f / width),
        floatBits(1.0f / height),
        floatBits(width / renderWidth),
        floatBits(height / renderHeight),
        floatBits(renderWidth / width),
        floatBits(renderHeight / height),
        floatBits(d.jitterOffset[0]),
        floatBits(d.jitterOffset[1]),
        floatBits(d.motionVectorScale[0] / renderWidth),
        floatBits(d.motionVectorScale[1] / renderHeight),
        floatBits(static_cast<float>(ctx->maxOutputSize[0])),
        floatBits(static_cast<float>(ctx->maxOutputSize[1])),
        floatBits(static_cast<float>(ctx->maxRenderSize[0])),
        floatBits(static_cast<float>(ctx->maxRenderSize[1])),
        0,
        0,
        schedule.paddedWidth,
        schedule.paddedHeight,
        d.reset ? 1u : 0u,
        d.renderSize[0],
        d.renderSize[1],
        floatBits(preExposure),
        floatBits(ctx->lastPreExposure),
        sharpen ? 1u : 0u,
        floatBits(d.sharpness),
        0,
    };
    FfxErrorCode result =
        backend->fpStageConstantBufferDataFunc(backend, words, sizeof(words), &in.constants);
    if (result != FFX_OK) {
        return result;
    }
    uint64_t weightBytes = 0;
    const void* weights = ffxFsr4VkGetPrePassWeights(backend, &weightBytes);
    // The exact size check keeps a weight table of another layout from being staged as this pass's
    // second constant buffer.
    if (!weights || weightBytes != FFX_FSR4_V07_PRE_WEIGHTS_BYTES) {
        return FFX_ERROR_INVALID_ARGUMENT;
    }
    result = backend->fpStageConstantBufferDataFunc(
        backend, weights, static_cast<uint32_t>(weightBytes), &in.weights);
    if (result != FFX_OK) {
        return result;
    }

    ComputeJob job{ctx->computeJob};
    // Has to be queued ahead of schedulePasses, whose pre and post passes read the exposure
    // texture this pass writes.
    if (autoExposure) {
        FfxFsr4SpdSchedule spd;
        if (!ffxFsr4BuildSpdSchedule(d.renderSize[0], d.renderSize[1], &spd)) {
            return FFX_ERROR_INVALID_ARGUMENT;
        }
        const uint32_t spdWords[kSmallConstantWords] = {
            spd.mipCount,
            spd.totalWorkGroups,
            0,
            0,
            floatBits(1.0f / renderWidth),
            floatBits(1.0f / renderHeight),
            floatBits(preExposure),
            0,
        };
        FfxComputeJobDescription& compute = job.Reset(kAutoExposurePass, spd.workGroups);
        // Staged after Reset, because Reset zeroes the constant buffer slots.
        result = backend->fpStageConstantBufferDataFunc(backend, spdWords, sizeof(spdWords),
                                                        &compute.cbs[0]);
        if (result != FFX_OK) {
            return result;
        }
        compute.pipeline.srvTextureCount = 1;
        compute.srvTextures[0] = in.color;
        compute.pipeline.uavTextureCount = 3;
        compute.uavTextures[0] = ctx->autoExposureCounter;
        compute.uavTextures[1] = ctx->luminanceLevel;
        compute.uavTextures[2] = ctx->exposure;
        compute.pipeline.constCount = 1;
        result = backend->fpScheduleGpuJob(backend, &job.job);
    } else if (ctx->lastAutoExposure) {
        result = scheduleClear(ctx, ctx->exposure, 1.0f);
    }
    if (result != FFX_OK) {
        return result;
    }

    result = schedulePasses(ctx, schedule, in, sharpen, job);
    if (result != FFX_OK) {
        return result;
    }

    if (sharpen) {
        float strength = d.sharpness > 0.0f ? d.sharpness : 0.0f; // NaN reads as 0
        // Together with the line above this limits strength to 0 through 1. The main constants
        // carry the caller's sharpness without that limit.
        strength = strength < 1.0f ? strength : 1.0f;
        // Maps strength to a factor between a quarter and one, in powers of two: 0 gives 2^-2 =
        // 0.25, 0.5 gives 2^-1 = 0.5, and 1 gives 2^0 = 1.
        const float scale = std::exp2(-(2.0f - 2.0f * strength));
        // The half-precision value is repeated in both halves of the second word: a scale of 1 is
        // 0x3C00 as a half and packs to 0x3C003C00.
        const uint32_t half = float_to_half(scale);
        const uint32_t rcasWords[kSmallConstantWords] = {
            floatBits(scale), half | (half << 16), 0, 0, floatBits(preExposure), 0, 0, 0,
        };
        FfxComputeJobDescription& compute = job.Reset(kSharpenPass, schedule.passes[kSharpenPass]);
        result = backend->fpStageConstantBufferDataFunc(backend, rcasWords, sizeof(rcasWords),
                                                        &compute.cbs[0]);
        if (result != FFX_OK) {
            return result;
        }
        compute.pipeline.srvTextureCount = 19;
        compute.srvTextures[6] = ctx->exposure;
        compute.srvTextures[18] = ctx->sharpenInput;
        compute.pipeline.uavTextureCount = 12;
        compute.uavTextures[11] = in.output;
        compute.pipeline.constCount = 1;
        result = backend->fpScheduleGpuJob(backend, &job.job);
        if (result != FFX_OK) {
            return result;
        }
    }

    *outPreExposure = preExposure;
    // Everything queued so far, including clears left from context creation, goes into the
    // caller's command list here.
    return backend->fpExecuteGpuJobs(backend, d.commandList, ctx->effectContextId);
}

// Radical inverse of value in base, in f32.
float radicalInverse(uint32_t value, uint32_t base) {
    const float inverse = 1.0f / static_cast<float>(base);
    float factor = inverse;
    float result = 0.0f;
    // Takes digits from the lowest up and mirrors them behind the point. For 6 in base 2 the
    // digits are 0, 1, 1, which gives 0 + 0.25 + 0.125 = 0.375. A value of 0 skips the loop and
    // yields 0.
    while (value > 0) {
        result += factor * static_cast<float>(value % base);
        value /= base;
        factor *= inverse;
    }
    return result;
}

} // namespace

// Keeps only the pointer, so the interface must stay alive until the contexts that need it are
// created; each context then works on its own copy. Setting null makes further creation fail
// without affecting existing contexts.
void ffxFsr4V07SetBackendInterface(const FfxInterface* backend) {
    g_fsr4_backend_interface = backend;
}

// Writes outContext only on success, so the caller's handle is untouched by a failed call. Bad
// arguments or sizes return the invalid parameter code; a missing interface, an allocation failure
// or a back end failure returns the general error.
int32_t ffxFsr4V07CreateContext(FfxFsr4V07Handle* outContext,
                                const FfxFsr4DescriptionHeader* description, const void*) {
    if (!outContext || !description) {
        return FFX_FSR4_V07_INVALID_PARAMETER;
    }
    if (!g_fsr4_backend_interface) {
        return FFX_FSR4_V07_ERROR;
    }
    const auto* create =
        findInChain<FfxFsr4UpscaleCreateDescription>(description, FFX_FSR4_DESC_UPSCALE_CREATE);
    if (!create) {
        return FFX_FSR4_V07_INVALID_PARAMETER;
    }
    if (create->maxRenderSize[0] == 0 || create->maxRenderSize[1] == 0 ||
        create->maxUpscaleSize[0] == 0 ||
        create->maxUpscaleSize[0] > FFX_FSR4_V07_MAX_OUTPUT_WIDTH ||
        create->maxUpscaleSize[1] == 0 ||
        create->maxUpscaleSize[1] > FFX_FSR4_V07_MAX_OUTPUT_HEIGHT) {
        return FFX_FSR4_V07_INVALID_PARAMETER;
    }
    // Zeroed memory matters: ready stays 0 until the internal resources exist.
    auto* ctx = static_cast<FfxFsr4V07Context*>(std::calloc(1, sizeof(FfxFsr4V07Context)));
    if (!ctx) {
        return FFX_FSR4_V07_ERROR;
    }
    ctx->backend = *g_fsr4_backend_interface;
    ctx->maxRenderSize[0] = create->maxRenderSize[0];
    ctx->maxRenderSize[1] = create->maxRenderSize[1];
    ctx->maxOutputSize[0] = create->maxUpscaleSize[0];
    ctx->maxOutputSize[1] = create->maxUpscaleSize[1];
    ctx->flags = create->flags;
    ctx->created = 1;
    ComputeJob::Prepare(ctx->computeJob);
    // The callback check comes first so that short-circuiting prevents a call through a null
    // pointer. No back end context exists if this branch is taken, so freeing the memory is
    // enough.
    if (!hasCallbacks(ctx->backend) ||
        ctx->backend.fpCreateBackendContext(&ctx->backend, FFX_EFFECT_FSR4_UPSCALER, nullptr,
                                            &ctx->effectContextId) != FFX_OK) {
        std::free(ctx);
        return FFX_FSR4_V07_ERROR;
    }
    if (createInternalResources(ctx) != FFX_OK) {
        ctx->backend.fpDestroyBackendContext(&ctx->backend, ctx->effectContextId);
        std::free(ctx);
        return FFX_FSR4_V07_ERROR;
    }
    *outContext = ctx;
    return FFX_FSR4_V07_OK;
}

// Clears the caller's handle, so a second call with the same variable returns the invalid
// parameter code instead of freeing twice. Other copies of the handle are left dangling.
int32_t ffxFsr4V07DestroyContext(FfxFsr4V07Handle* context, const void*) {
    if (!context || !*context) {
        return FFX_FSR4_V07_INVALID_PARAMETER;
    }
    FfxFsr4V07Context* ctx = *context;
    if (ctx->created) {
        ctx->backend.fpDestroyBackendContext(&ctx->backend, ctx->effectContextId);
    }
    std::free(ctx);
    *context = nullptr;
    return FFX_FSR4_V07_OK;
}

// The return code tells the stages apart: arguments rejected before registration give the invalid
// parameter code, while failures from registration onwards, including a null texture, give the
// general error.
int32_t ffxFsr4V07Dispatch(FfxFsr4V07Handle* context, const FfxFsr4DescriptionHeader* description) {
    if (!context || !*context || !description) {
        return FFX_FSR4_V07_INVALID_PARAMETER;
    }
    FfxFsr4V07Context* ctx = *context;
    if (!ctx->created || !ctx->ready) {
        return FFX_FSR4_V07_ERROR;
    }
    const auto* d =
        findInChain<FfxFsr4UpscaleDispatchDescription>(description, FFX_FSR4_DESC_UPSCALE_DISPATCH);
    if (!d || !d->commandList) {
        return FFX_FSR4_V07_INVALID_PARAMETER;
    }
    // Each axis falls back on its own, so a zero width with a given height takes only the width
    // from the context's maximum.
    const uint32_t outputSize[2] = {d->upscaleSize[0] ? d->upscaleSize[0] : ctx->maxOutputSize[0],
                                    d->upscaleSize[1] ? d->upscaleSize[1] : ctx->maxOutputSize[1]};
    FfxFsr4Dot4Schedule schedule;
    // The limits protect the internal textures and scratch buffer, which were sized for the
    // maximums. The schedule is built last, once the sizes are known to be in range.
    if (d->renderSize[0] == 0 || d->renderSize[1] == 0 ||
        d->renderSize[0] > ctx->maxRenderSize[0] || d->renderSize[1] > ctx->maxRenderSize[1] ||
        outputSize[0] > ctx->maxOutputSize[0] || outputSize[1] > ctx->maxOutputSize[1] ||
        !ffxFsr4BuildDot4Schedule(outputSize[0], outputSize[1], &schedule)) {
        return FFX_FSR4_V07_INVALID_PARAMETER;
    }

    FfxInterface* backend = &ctx->backend;
    FrameInputs in{};
    // The two arrays run in parallel, so their order must match: depth comes before motion in
    // both.
    const FfxFsr4ApiResource* caller[] = {&d->color, &d->depth, &d->motionVectors, &d->output};
    FfxResourceInternal* registered[] = {&in.color, &in.depth, &in.motion, &in.output};
    FfxErrorCode result = FFX_OK;
    for (uint32_t i = 0; i < 4 && result == FFX_OK; ++i) {
        if (!caller[i]->resource) {
            result = FFX_ERROR_INVALID_POINTER;
            break;
        }
        const FfxResource resource = toBackendResource(*caller[i]);
        result =
            backend->fpRegisterResource(backend, &resource, ctx->effectContextId, registered[i]);
        // A negative index would look like an empty slot when bound to a pass, so it is treated as
        // a failure even though the call reported success.
        if (result == FFX_OK && registered[i]->internalIndex < 0) {
            result = FFX_ERROR_INVALID_ARGUMENT;
        }
    }
    float preExposure = 1.0f;
    if (result == FFX_OK) {
        result = recordFrame(ctx, *d, outputSize, schedule, in, &preExposure);
    }
    // Runs even if registration stopped halfway or recording failed, so that handles already
    // registered do not outlive the frame.
    const FfxErrorCode unregistered =
        backend->fpUnregisterResources(backend, d->commandList, ctx->effectContextId);
    if (result != FFX_OK || unregistered != FFX_OK) {
        return FFX_FSR4_V07_ERROR;
    }
    // Committed only after the frame and the unregistering have both succeeded. After an error the
    // next frame reads the same feedback texture and sees the previous exposure settings again.
    ctx->lastPreExposure = preExposure;
    ctx->lastAutoExposure = d->enableAutoExposure ? 1 : 0;
    ctx->feedbackIndex = 1 - ctx->feedbackIndex;
    return FFX_FSR4_V07_OK;
}

// Needs no context, so the handle may be null. It answers each query it recognises along the chain
// and passes over other types and queries lacking an output pointer; a bad jitter query sets the
// status without stopping the rest.
int32_t ffxFsr4V07Query(FfxFsr4V07Handle*, FfxFsr4DescriptionHeader* description) {
    if (!description) {
        return FFX_FSR4_V07_INVALID_PARAMETER;
    }
    int32_t status = FFX_FSR4_V07_OK;
    for (FfxFsr4DescriptionHeader* query = description; query; query = query->next) {
        if (query->type == FFX_FSR4_QUERY_JITTER_PHASE_COUNT) {
            auto* phase = reinterpret_cast<FfxFsr4QueryJitterPhaseCount*>(query);
            if (!phase->pOutPhaseCount) {
                continue;
            }
            // Used when the render width is zero, which would otherwise be a division by zero; it
            // equals the result for a ratio of 1.
            int32_t count = 8;
            if (phase->renderWidth != 0) {
                const float ratio = static_cast<float>(phase->displayWidth) /
                                    static_cast<float>(phase->renderWidth);
                // Grows with the square of the width ratio: 3840 over 1920 gives 8 x 2 x 2 = 32
                // phases, and 3840 over 2560 gives 8 x 1.5 x 1.5 = 18.
                const float phases = std::ceil(8.0f * ratio * ratio);
                // The limits are applied while the value is still a float, so a huge ratio cannot
                // overflow the conversion to int32_t. The result lies between 1 and 256.
                count = phases < 1.0f ? 1 : phases > 256.0f ? 256 : static_cast<int32_t>(phases);
            }
            *phase->pOutPhaseCount = count;
        } else if (query->type == FFX_FSR4_QUERY_JITTER_OFFSET) {
            auto* offset = reinterpret_cast<FfxFsr4QueryJitterOffset*>(query);
            if (!offset->pOutX || !offset->pOutY) {
                continue;
            }
            // A sequence of no phases has no offsets to give.
            if (offset->phaseCount == 0) {
                status = FFX_FSR4_V07_INVALID_PARAMETER;
                continue;
            }
            // In 64 bits: INT32_MIN mod -1 would trap.
            const int64_t phase = int64_t{offset->index} % int64_t{offset->phaseCount};
            // The remainder takes the sign of the index, so index -1 with 8 phases gives -1. Such
            // phases get -0.5 on both axes, and this also keeps a negative value out of the
            // unsigned cast below.
            if (phase < 0) {
                *offset->pOutX = -0.5f;
                *offset->pOutY = -0.5f;
            } else {
                // Starts the sequence at 1 instead of 0. Index 9 of 8 phases is phase 1, so step
                // 2: base 2 gives 0.25 and base 3 gives about 0.667, for offsets of -0.25 and
                // about 0.167.
                const uint32_t step = static_cast<uint32_t>(phase) + 1;
                *offset->pOutX = radicalInverse(step, 2) - 0.5f;
                *offset->pOutY = radicalInverse(step, 3) - 0.5f;
            }
        }
    }
    return status;
}

// Accepts no settings and changes no state; it reports success unconditionally.
int32_t ffxFsr4V07Configure() {
    return FFX_FSR4_V07_OK;
}

// Returns 1 only if the back end yields a resource with non-zero width and height, otherwise 0.
// Once the arguments pass, outResource is zeroed and may be partly filled even when 0 is returned,
// so callers should go by the return value.
uint32_t ffxFsr4GetDebugResource(FfxFsr4V07Handle* context, uint32_t which,
                                 FfxResource* outResource) {
    if (!context || !*context || !outResource || !(*context)->ready ||
        which > FFX_FSR4_DEBUG_PRE_PASS_OUTPUT) {
        return 0;
    }
    FfxFsr4V07Context* ctx = *context;
    const FfxResourceInternal resource =
        which == FFX_FSR4_DEBUG_HISTORY_COLOR ? ctx->historyColor : ctx->prePassOutput;
    std::memset(outResource, 0, sizeof(*outResource));
    if (ctx->backend.fpGetResource(&ctx->backend, outResource, resource) != FFX_OK ||
        ctx->backend.fpGetResourceDescription(&ctx->backend, &outResource->description, resource) !=
            FFX_OK) {
        return 0;
    }
    return outResource->resource && outResource->description.width &&
                   outResource->description.height
               ? 1
               : 0;
}
