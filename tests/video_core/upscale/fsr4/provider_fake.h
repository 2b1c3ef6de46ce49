// A backend interface that records what the provider asks of it: created and
// registered resources, staged constant bytes, queued jobs and the calls in
// order. One named callback can be made to fail on its n-th call. The model
// blobs are handed out through a back-end context record of its own, so the
// provider's blob lookups read them as they would from the real back end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "video_core/upscale/fsr4/ffx_fsr4_v07.h"

namespace Fsr4Test {

struct RecordedJob {
    uint32_t type = 0;
    float color[4]{};
    int32_t target = -1;
    uint32_t pipeline = 0;
    uint32_t dimensions[3]{};
    uint32_t srvTextureCount = 0, uavTextureCount = 0, srvBufferCount = 0, uavBufferCount = 0;
    uint32_t constCount = 0;
    uint32_t bufferOutputIdentifier = 0;
    std::vector<int32_t> srvTextures, uavTextures, srvBuffers, uavBuffers;
    FfxConstantAllocation cbs[FFX_MAX_JOB_CONSTANT_BUFFERS]{};
};

struct RecordedResource {
    FfxResourceDescription description{};
    std::vector<uint8_t> initialData;
};

class FakeBackend {
  public:
    FakeBackend();
    FakeBackend(const FakeBackend&) = delete;
    FakeBackend& operator=(const FakeBackend&) = delete;

    // The blobs that the provider's lookups return; empty means absent.
    void SetBlobs(std::vector<uint8_t> initializer, std::vector<uint8_t> weights);
    // The n-th call (from 0) of the callback named `callback` fails.
    void FailOn(const std::string& callback, uint32_t nth);

    FfxInterface iface{};
    std::vector<std::string> calls;
    std::vector<RecordedResource> created;
    // Registered this frame, in order, with the index each received.
    std::vector<FfxResource> registered;
    uint32_t registrations = 0;
    // Every record registered since the last ClearLog.
    std::vector<FfxResource> registeredLog;
    std::vector<std::vector<uint8_t>> staged;
    std::vector<FfxConstantAllocation> allocations;
    std::vector<RecordedJob> jobs;
    std::vector<void*> executed;
    std::vector<void*> unregistered;
    uint32_t effect = 0;
    bool backendContextLive = false;

    // The staged bytes behind an allocation the fake handed out, or null.
    const std::vector<uint8_t>* Staged(const FfxConstantAllocation& allocation) const;
    // Jobs of one type queued since the last Clear, in order.
    std::vector<RecordedJob> JobsOfType(uint32_t type) const;
    // Forgets recorded calls, jobs, stagings and registrations.
    void ClearLog();

    bool Fails(const char* callback);

  private:
    std::vector<uint8_t> context_record;
    std::vector<uint8_t> initializer_bytes;
    std::vector<uint8_t> weight_bytes;
    std::string fail_callback;
    uint32_t fail_nth = 0;
    std::vector<std::pair<std::string, uint32_t>> call_counts;
};

// A dispatch of `width` x `height` with handles that look like the front end's
// image views; sizes of the caller's images follow.
FfxFsr4UpscaleDispatchDescription MakeDispatch(uint32_t renderWidth, uint32_t renderHeight,
                                               uint32_t outputWidth, uint32_t outputHeight);
FfxFsr4UpscaleCreateDescription MakeCreate(uint32_t maxRenderWidth, uint32_t maxRenderHeight,
                                           uint32_t maxOutputWidth, uint32_t maxOutputHeight);

// The command buffer handle the dispatches carry.
VkCommandBuffer FakeCommandBuffer();

} // namespace Fsr4Test
