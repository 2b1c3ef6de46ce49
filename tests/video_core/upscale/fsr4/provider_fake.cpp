/*
 * Implements the backend callbacks as plain functions that find their FakeBackend through the
 * interface's scratch pointer, log the call and copy what they were given. Each callback goes
 * through Fails, which writes the call log and decides whether the armed failure strikes now.
 * Copies are kept because the provider's own buffers may be gone by the time a test looks. Created
 * resources live until the backend context is destroyed and registered ones until unregistration,
 * while the logs last until ClearLog. The builders at the end supply valid descriptions that tests
 * then change field by field.
 */
#include "provider_fake.h"

#include <cstring>

#include "video_core/upscale/fsr4/ffx_fsr4_vk_context.h"

namespace Fsr4Test {
namespace {

// Relies on the constructor having stored the object's own address, so the fake must stay where it
// was built for as long as its interface is in use.
FakeBackend* Fake(FfxInterface* iface) {
    return static_cast<FakeBackend*>(iface->scratchBuffer);
}

constexpr FfxErrorCode kInjected = FFX_ERROR_BACKEND_API_ERROR;

FfxErrorCode CreateBackendContext(FfxInterface* iface, uint32_t effect, void*, uint32_t* outId) {
    FakeBackend* fake = Fake(iface);
    if (fake->Fails("cbCreateBackendCtx")) {
        return kInjected;
    }
    fake->effect = effect;
    fake->backendContextLive = true;
    *outId = 0;
    return FFX_OK;
}

// Logged but never failing: the result of Fails is ignored. Emptying the created list makes the
// next creation number its resources from 0 again, which the tests' index constants depend on.
FfxErrorCode DestroyBackendContext(FfxInterface* iface, uint32_t) {
    FakeBackend* fake = Fake(iface);
    fake->Fails("cbDestroyBackendCtx");
    fake->backendContextLive = false;
    fake->created.clear();
    return FFX_OK;
}

FfxErrorCode CreateResource(FfxInterface* iface, const FfxCreateResourceDescription* description,
                            uint32_t, FfxResourceInternal* out) {
    FakeBackend* fake = Fake(iface);
    // Set before the failure check, so that a refused call leaves an invalid index and not an old
    // one.
    out->internalIndex = -1;
    if (fake->Fails("cbCreateRes")) {
        return kInjected;
    }
    RecordedResource resource;
    resource.description = description->resourceDescription;
    // A resource without initial data keeps an empty byte list, which is how tests tell the
    // scratch buffer from the initializer.
    if (description->initData) {
        const auto* bytes = static_cast<const uint8_t*>(description->initData);
        resource.initialData.assign(bytes, bytes + description->initDataSize);
    }
    fake->created.push_back(resource);
    out->internalIndex = static_cast<int32_t>(fake->created.size() - 1);
    return FFX_OK;
}

FfxErrorCode RegisterResource(FfxInterface* iface, const FfxResource* resource, uint32_t,
                              FfxResourceInternal* out) {
    FakeBackend* fake = Fake(iface);
    out->internalIndex = -1;
    if (fake->Fails("cbRegisterRes")) {
        return kInjected;
    }
    // A null image is accepted but neither stored nor counted, and its index stays -1. It is up to
    // the caller to treat that as a missing input.
    if (!resource->resource) {
        return FFX_OK;
    }
    // Two lists on purpose: the first holds what is registered now and is emptied by
    // unregistration, the second keeps the frame's history for tests that look afterwards.
    fake->registered.push_back(*resource);
    fake->registeredLog.push_back(*resource);
    ++fake->registrations;
    // Numbering goes on after the created resources: with 10 of them, the first image gets 10 + 1
    // - 1 = 10.
    out->internalIndex = static_cast<int32_t>(fake->created.size() + fake->registered.size() - 1);
    return FFX_OK;
}

FfxErrorCode GetResource(FfxInterface* iface, FfxResource* out, FfxResourceInternal resource) {
    FakeBackend* fake = Fake(iface);
    fake->Fails("cbGetRes");
    std::memset(out, 0, sizeof(*out));
    // Only created resources get a handle. Images registered for a frame have higher indices and
    // come back zeroed, as does -1.
    if (resource.internalIndex >= 0 &&
        static_cast<size_t>(resource.internalIndex) < fake->created.size()) {
        // A stand-in view handle that names the index.
        out->resource = reinterpret_cast<void*>(uintptr_t{0x1000} + resource.internalIndex);
    }
    return FFX_OK;
}

FfxErrorCode GetResourceDescription(FfxInterface* iface, FfxResourceDescription* out,
                                    FfxResourceInternal resource) {
    FakeBackend* fake = Fake(iface);
    fake->Fails("cbGetResDesc");
    std::memset(out, 0, sizeof(*out));
    if (resource.internalIndex >= 0 &&
        static_cast<size_t>(resource.internalIndex) < fake->created.size()) {
        *out = fake->created[resource.internalIndex].description;
    }
    return FFX_OK;
}

FfxErrorCode UnregisterResources(FfxInterface* iface, FfxCommandList commandList, uint32_t) {
    FakeBackend* fake = Fake(iface);
    // Recorded and emptied before the failure check, so a test that makes this call fail can still
    // see that it was made and with which command buffer.
    fake->unregistered.push_back(commandList);
    fake->registered.clear();
    if (fake->Fails("cbUnregisterRes")) {
        return kInjected;
    }
    return FFX_OK;
}

FfxErrorCode StageConstants(FfxInterface* iface, const void* data, uint32_t size,
                            FfxConstantAllocation* out) {
    FakeBackend* fake = Fake(iface);
    if (fake->Fails("cbStageCbuf")) {
        return kInjected;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    *out = {uint64_t{256} * fake->staged.size(), 0, size};
    // This list and the allocations must grow together, because Staged uses one index for both.
    fake->staged.emplace_back(bytes, bytes + size);
    fake->allocations.push_back(*out);
    return FFX_OK;
}

// Decodes clear and compute jobs; a job of another type is recorded with its type alone.
FfxErrorCode ScheduleJob(FfxInterface* iface, const FfxGpuJobDescription* job) {
    FakeBackend* fake = Fake(iface);
    if (fake->Fails("cbScheduleJob")) {
        return kInjected;
    }
    RecordedJob recorded;
    recorded.type = job->jobType;
    if (job->jobType == FFX_GPU_JOB_CLEAR_FLOAT) {
        std::memcpy(recorded.color, job->clearJobDescriptor.color, sizeof(recorded.color));
        recorded.target = job->clearJobDescriptor.target.internalIndex;
    } else if (job->jobType == FFX_GPU_JOB_COMPUTE) {
        const FfxComputeJobDescription& compute = job->computeJobDescriptor;
        recorded.pipeline = static_cast<uint32_t>(compute.pipeline.pipeline);
        std::memcpy(recorded.dimensions, compute.dimensions, sizeof(recorded.dimensions));
        recorded.srvTextureCount = compute.pipeline.srvTextureCount;
        recorded.uavTextureCount = compute.pipeline.uavTextureCount;
        recorded.srvBufferCount = compute.pipeline.srvBufferCount;
        recorded.uavBufferCount = compute.pipeline.uavBufferCount;
        recorded.constCount = compute.pipeline.constCount;
        recorded.bufferOutputIdentifier = compute.pipeline.uavBufferBindings[0].resourceIdentifier;
        // The lengths come from the pipeline's declared counts, so unbound slots are recorded as
        // well and a position in the list equals its slot number.
        for (uint32_t i = 0; i < recorded.srvTextureCount; ++i) {
            recorded.srvTextures.push_back(compute.srvTextures[i].internalIndex);
        }
        for (uint32_t i = 0; i < recorded.uavTextureCount; ++i) {
            recorded.uavTextures.push_back(compute.uavTextures[i].internalIndex);
        }
        for (uint32_t i = 0; i < recorded.srvBufferCount; ++i) {
            recorded.srvBuffers.push_back(compute.srvBuffers[i].internalIndex);
        }
        for (uint32_t i = 0; i < recorded.uavBufferCount; ++i) {
            recorded.uavBuffers.push_back(compute.uavBuffers[i].internalIndex);
        }
        // Copies the whole array whatever the pipeline declares; only the first constCount entries
        // mean anything.
        std::memcpy(recorded.cbs, compute.cbs, sizeof(recorded.cbs));
    }
    fake->jobs.push_back(recorded);
    return FFX_OK;
}

FfxErrorCode ExecuteJobs(FfxInterface* iface, FfxCommandList commandList, uint32_t) {
    FakeBackend* fake = Fake(iface);
    fake->executed.push_back(commandList);
    if (fake->Fails("cbExecuteJobs")) {
        return kInjected;
    }
    return FFX_OK;
}

} // namespace

// The zero-filled record takes the place of the Vulkan context behind the device pointer, and
// SetBlobs fills in its two blobs. The fill bytes differ, 0x5A and 0xA5, so a test notices if the
// initializer and the weights are mixed up.
FakeBackend::FakeBackend() : context_record(ffxFsr4VkGetScratchMemorySize(), 0) {
    iface.fpCreateBackendContext = CreateBackendContext;
    iface.fpDestroyBackendContext = DestroyBackendContext;
    iface.fpCreateResource = CreateResource;
    iface.fpRegisterResource = RegisterResource;
    iface.fpGetResource = GetResource;
    iface.fpUnregisterResources = UnregisterResources;
    iface.fpGetResourceDescription = GetResourceDescription;
    iface.fpStageConstantBufferDataFunc = StageConstants;
    iface.fpScheduleGpuJob = ScheduleJob;
    iface.fpExecuteGpuJobs = ExecuteJobs;
    iface.scratchBuffer = this;
    iface.device = context_record.data();
    SetBlobs(std::vector<uint8_t>(FFX_FSR4_V07_INITIALIZER_BYTES, 0x5A),
             std::vector<uint8_t>(FFX_FSR4_V07_PRE_WEIGHTS_BYTES, 0xA5));
}

// The context receives pointers into the members, not copies, so the vectors are moved in first
// and the addresses taken after. An empty blob is given as null with size 0, since data() of an
// empty vector need not be null. Each call replaces both blobs.
void FakeBackend::SetBlobs(std::vector<uint8_t> initializer, std::vector<uint8_t> weights) {
    initializer_bytes = std::move(initializer);
    weight_bytes = std::move(weights);
    auto* context = reinterpret_cast<FfxFsr4VkContext*>(context_record.data());
    context->modelInitializer = {initializer_bytes.empty() ? nullptr : initializer_bytes.data(),
                                 initializer_bytes.size()};
    context->prePassWeights = {weight_bytes.empty() ? nullptr : weight_bytes.data(),
                               weight_bytes.size()};
}

// Arms one failure at a time. Clearing the counts makes nth relative to this call and not to the
// start of the test.
void FakeBackend::FailOn(const std::string& callback, uint32_t nth) {
    fail_callback = callback;
    fail_nth = nth;
    call_counts.clear();
}

bool FakeBackend::Fails(const char* callback) {
    calls.emplace_back(callback);
    uint32_t* count = nullptr;
    for (auto& [name, n] : call_counts) {
        // Compares the text, because call_counts stores its names separately from the literal
        // passed in.
        if (name == callback) {
            count = &n;
        }
    }
    if (!count) {
        call_counts.emplace_back(callback, 0);
        count = &call_counts.back().second;
    }
    // The count moves only for the armed callback, and it keeps moving after the hit, so the
    // failure strikes once: with nth 2 the first two calls pass, the third fails and the fourth
    // passes again.
    return callback == fail_callback && (*count)++ == fail_nth;
}

// Matches on offset and size together. Offsets start again at 0 after ClearLog, so an allocation
// from an earlier frame could match a newer block; look it up before clearing. The pointer lasts
// only until the list changes.
const std::vector<uint8_t>* FakeBackend::Staged(const FfxConstantAllocation& allocation) const {
    for (size_t i = 0; i < allocations.size(); ++i) {
        if (allocations[i].offset == allocation.offset && allocations[i].size == allocation.size) {
            return &staged[i];
        }
    }
    return nullptr;
}

std::vector<RecordedJob> FakeBackend::JobsOfType(uint32_t type) const {
    std::vector<RecordedJob> out;
    for (const RecordedJob& job : jobs) {
        if (job.type == type) {
            out.push_back(job);
        }
    }
    return out;
}

// Empties the logs only. Created and registered resources, the blobs and an armed failure with its
// counts all stay, so it can be called between frames of one context.
void FakeBackend::ClearLog() {
    calls.clear();
    staged.clear();
    allocations.clear();
    jobs.clear();
    executed.clear();
    unregistered.clear();
    registrations = 0;
    registeredLog.clear();
}

// Gives a complete, valid frame with reset, sharpening and auto-exposure off. The sizes are passed
// on unchecked, which lets tests ask for a zero or oversized frame.
FfxFsr4UpscaleDispatchDescription MakeDispatch(uint32_t renderWidth, uint32_t renderHeight,
                                               uint32_t outputWidth, uint32_t outputHeight) {
    FfxFsr4UpscaleDispatchDescription d;
    std::memset(&d, 0, sizeof(d));
    d.header.type = FFX_FSR4_DESC_UPSCALE_DISPATCH;
    d.commandList = FakeCommandBuffer();
    // The four handles differ so that the registration log shows which image came in which place;
    // the fake stores and compares them but does not follow them.
    const auto image = [](uintptr_t handle, uint32_t format, uint32_t width, uint32_t height,
                          uint32_t state) {
        FfxFsr4ApiResource resource{};
        resource.resource = reinterpret_cast<void*>(handle);
        resource.description = {FFX_RESOURCE_TYPE_TEXTURE2D, format, width, height, 1, 1, 0, 0};
        resource.state = state;
        return resource;
    };
    d.color = image(0xC0, FFX_SURFACE_FORMAT_R16G16B16A16_FLOAT, renderWidth, renderHeight,
                    FFX_RESOURCE_STATE_COMPUTE_READ);
    d.depth = image(0xD0, FFX_SURFACE_FORMAT_R32_FLOAT, renderWidth, renderHeight,
                    FFX_RESOURCE_STATE_COMPUTE_READ);
    d.motionVectors = image(0xE0, FFX_SURFACE_FORMAT_R16G16_FLOAT, renderWidth, renderHeight,
                            FFX_RESOURCE_STATE_COMPUTE_READ);
    d.output = image(0xF0, FFX_SURFACE_FORMAT_R16G16B16A16_FLOAT, outputWidth, outputHeight,
                     FFX_RESOURCE_STATE_UNORDERED_ACCESS);
    d.motionVectorScale[0] = 1.0f;
    d.motionVectorScale[1] = 1.0f;
    d.renderSize[0] = renderWidth;
    d.renderSize[1] = renderHeight;
    d.upscaleSize[0] = outputWidth;
    d.upscaleSize[1] = outputHeight;
    d.preExposure = 1.0f;
    return d;
}

FfxFsr4UpscaleCreateDescription MakeCreate(uint32_t maxRenderWidth, uint32_t maxRenderHeight,
                                           uint32_t maxOutputWidth, uint32_t maxOutputHeight) {
    FfxFsr4UpscaleCreateDescription create{};
    create.header.type = FFX_FSR4_DESC_UPSCALE_CREATE;
    create.flags = 33;
    create.maxRenderSize[0] = maxRenderWidth;
    create.maxRenderSize[1] = maxRenderHeight;
    create.maxUpscaleSize[0] = maxOutputWidth;
    create.maxUpscaleSize[1] = maxOutputHeight;
    return create;
}

// A nonzero value, since a null command buffer is refused by the dispatch, and the same one at
// each call, so that logged command lists can be compared with it.
VkCommandBuffer FakeCommandBuffer() {
    return reinterpret_cast<VkCommandBuffer>(uintptr_t{0xCB});
}

} // namespace Fsr4Test
