/*
 * Wraps the back end's C interface in an object that cleans up after itself, and builds the jobs,
 * images and state records that tests pass to it. Create has to come first, because it fills the
 * function table through which the other members call; CreatePasses follows where a test needs
 * pipelines. The destructor undoes these two steps in reverse. The free builders do not touch a
 * back end, so their results can be altered before use.
 */
#include "backend_fixture.h"

#include <cstring>

#include <gtest/gtest.h>

#include "backend_shaders.h"

namespace Fsr4BackendTest {

VkDevice Device() {
    return static_cast<VkDevice>(VkTest::Device().GetDevice());
}

VkPhysicalDevice PhysicalDevice() {
    return static_cast<VkPhysicalDevice>(VkTest::Device().GetPhysicalDevice());
}

// Converts the C++ command buffer to the C handle, so callbacks can pass it straight to the back
// end's C functions.
void Submit(const std::function<void(VkCommandBuffer)>& record) {
    VkTest::RunOnce(VkTest::Device(),
                    [&](vk::CommandBuffer cmd) { record(static_cast<VkCommandBuffer>(cmd)); });
}

ShaderSet ContractShaders(bool sharpen, bool auto_exposure) {
    ShaderSet set;
    set.words[0] = LoadShader("pre");
    // Loaded once and copied into twelve slots, so a test can replace or clear the words of one
    // pass without touching the others.
    const std::vector<uint32_t> model = LoadShader("model");
    for (uint32_t pass = 1; pass <= 12; ++pass) {
        set.words[pass] = model;
    }
    set.words[13] = LoadShader("full");
    if (sharpen) {
        set.words[14] = LoadShader("sharpen");
    }
    if (auto_exposure) {
        set.words[15] = LoadShader("full");
    }
    return set;
}

// Pipelines go before the context that owns the function table's state. Both steps depend on how
// far the test got, so a Backend that was never created, or whose creation failed, is destroyed
// without any call.
Backend::~Backend() {
    if (!backend.device) {
        return;
    }
    if (passes) {
        EXPECT_EQ(backend.fpDestroyBackendContext(&backend, 0), FFX_OK);
    }
    ffxFsr4VkDestroyContext(backend.device);
}

VkResult Backend::Create(const BackendSetup& setup) {
    // The sum is done in signed 64-bit so that a negative adjustment shortens the buffer. Filling
    // it with 0xA5 means a back end that relied on zeroed scratch would misbehave here.
    scratch.assign(static_cast<size_t>(static_cast<int64_t>(ffxFsr4VkGetScratchMemorySize()) +
                                       setup.scratch_adjust),
                   0xA5);
    FfxFsr4VkContextDescription desc{};
    desc.device = Device();
    desc.physicalDevice = PhysicalDevice();
    for (uint32_t pass = 0; pass < FFX_FSR4_VK_PASS_COUNT; ++pass) {
        const std::vector<uint32_t>& words = setup.shaders.words[pass];
        // An empty slot keeps its zeroed entry, which is how a pass is left out. Sizes are in
        // bytes, so 3 words become 12.
        if (!words.empty()) {
            desc.shaders[pass] = {words.data(), words.size() * 4, nullptr};
        }
    }
    if (!setup.initializer.empty()) {
        desc.modelInitializer = setup.initializer.data();
        desc.modelInitializerSize = setup.initializer.size();
    }
    if (!setup.weights.empty()) {
        desc.prePassWeights = setup.weights.data();
        desc.prePassWeightsSize = setup.weights.size();
    }
    // The scratch is a member and not a local because the context goes on using it after this
    // call; do not resize it while the context lives.
    desc.scratch = scratch.data();
    desc.scratchSize = scratch.size();
    desc.waiveCapabilityGates = setup.waive ? 1 : 0;
    desc.profile = setup.profile ? 1 : 0;
    desc.pipelineStatistics = setup.statistics ? 1 : 0;
    return ffxFsr4VkCreateContext(&desc, &backend);
}

FfxErrorCode Backend::CreatePasses() {
    // Starts at 7 to prove that the call writes the id. The check runs before the result is looked
    // at, so a refused creation must set 0 as well.
    uint32_t id = 7;
    const FfxErrorCode result =
        backend.fpCreateBackendContext(&backend, FFX_EFFECT_FSR4_UPSCALER, nullptr, &id);
    EXPECT_EQ(id, 0u);
    // Tells the destructor whether there is a backend context to destroy.
    passes = result == FFX_OK;
    return result;
}

int32_t Backend::CreateTexture(uint32_t format, uint32_t width, uint32_t height) {
    FfxCreateResourceDescription desc{};
    // Height 0 selects the one-dimensional type and is passed on unchanged; the back end makes it
    // a height of 1.
    desc.resourceDescription = {height ? FFX_RESOURCE_TYPE_TEXTURE2D : FFX_RESOURCE_TYPE_TEXTURE1D,
                                format,
                                width,
                                height,
                                1,
                                1,
                                0,
                                0};
    FfxResourceInternal out{};
    return backend.fpCreateResource(&backend, &desc, 0, &out) == FFX_OK ? out.internalIndex : -1;
}

int32_t Backend::CreateBuffer(uint32_t bytes, const void* data) {
    FfxCreateResourceDescription desc{};
    // The width is a count of 4-byte elements, so bytes should be a multiple of 4: 16 gives 4,
    // while 6 would be cut to 1.
    desc.resourceDescription = {FFX_RESOURCE_TYPE_BUFFER, 0, bytes / 4, 0, 1, 1, 0, 0};
    desc.initData = data;
    // Without data the size is 0 too, so the back end is never told of initial bytes that do not
    // exist.
    desc.initDataSize = data ? bytes : 0;
    FfxResourceInternal out{};
    return backend.fpCreateResource(&backend, &desc, 0, &out) == FFX_OK ? out.internalIndex : -1;
}

FfxConstantAllocation Backend::Stage(const void* data, uint32_t size) {
    FfxConstantAllocation out{};
    EXPECT_EQ(backend.fpStageConstantBufferDataFunc(&backend, data, size, &out), FFX_OK);
    return out;
}

std::unique_ptr<FfxGpuJobDescription> ComputeJob(uint32_t pass, uint32_t x, uint32_t y) {
    auto job = std::make_unique<FfxGpuJobDescription>();
    memset(static_cast<void*>(job.get()), 0, sizeof(*job));
    job->jobType = FFX_GPU_JOB_COMPUTE;
    FfxComputeJobDescription& compute = job->computeJobDescriptor;
    // Handles are the pass number plus 1: pass 13 becomes handle 14. The handle is set without
    // asking whether the pipeline exists, which lets tests name absent passes.
    compute.pipeline.pipeline = pass + 1;
    compute.dimensions[0] = x;
    compute.dimensions[1] = y;
    compute.dimensions[2] = 1;
    // After the memset each entry would name resource 0, a valid index, so all of them are set to
    // -1 for unbound. Tests then bind just what they need.
    for (uint32_t i = 0; i < FFX_MAX_JOB_TEXTURES; ++i) {
        compute.srvTextures[i].internalIndex = -1;
        compute.uavTextures[i].internalIndex = -1;
    }
    for (uint32_t i = 0; i < FFX_MAX_JOB_BUFFERS; ++i) {
        compute.srvBuffers[i].internalIndex = -1;
        compute.uavBuffers[i].internalIndex = -1;
    }
    return job;
}

std::unique_ptr<FfxGpuJobDescription> ClearJob(int32_t resource, float value) {
    auto job = std::make_unique<FfxGpuJobDescription>();
    memset(static_cast<void*>(job.get()), 0, sizeof(*job));
    job->jobType = FFX_GPU_JOB_CLEAR_FLOAT;
    // Only the first channel gets the value; the other channels stay 0 from the memset.
    job->clearJobDescriptor.color[0] = value;
    job->clearJobDescriptor.target.internalIndex = resource;
    return job;
}

std::unique_ptr<VkTest::OwnedImage> CallerImage(uint32_t width, uint32_t height) {
    // The caller keeps ownership, so the image has to outlive any work that uses it.
    return std::make_unique<VkTest::OwnedImage>(
        VkTest::Device(), vk::Format::eR16G16B16A16Sfloat, width, height,
        vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst |
            vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eStorage,
        vk::ImageAspectFlagBits::eColor);
}

FfxResource TextureResource(const VkTest::OwnedImage& image, uint32_t surface_format,
                            uint32_t state) {
    FfxResource resource{};
    // The handle is the image view, not the image; the back end matches it against the view given
    // in ImageState.
    resource.resource = static_cast<VkImageView>(image.view);
    resource.description = {
        FFX_RESOURCE_TYPE_TEXTURE2D, surface_format, image.width, image.height, 1, 1, 0, 0};
    resource.state = state;
    return resource;
}

FfxFsr4VkExternalImageState ImageState(const VkTest::OwnedImage& image, VkImageLayout current,
                                       VkPipelineStageFlags current_stage,
                                       VkAccessFlags current_access, VkImageLayout final_layout,
                                       VkPipelineStageFlags final_stage,
                                       VkAccessFlags final_access) {
    FfxFsr4VkExternalImageState state{};
    // The back end checks this field and refuses a record whose size is wrong.
    state.size = sizeof(state);
    state.image = static_cast<VkImage>(image.image);
    state.view = static_cast<VkImageView>(image.view);
    state.currentLayout = current;
    state.currentStageMask = current_stage;
    state.currentAccessMask = current_access;
    state.finalLayout = final_layout;
    state.finalStageMask = final_stage;
    state.finalAccessMask = final_access;
    return state;
}

} // namespace Fsr4BackendTest
