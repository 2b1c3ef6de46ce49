// The back end's context, pass pipelines, resources and registrations on the
// test device.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend_fixture.h"
#include "backend_shaders.h"
#include "video_core/upscale/fsr4/ffx_fsr4_vk_context.h"

namespace {

using namespace Fsr4BackendTest;

// Compares raw bytes, so one leftover function pointer, device or scratch field is enough to count
// as not cleared.
bool InterfaceCleared(const FfxInterface& table) {
    const FfxInterface zero{};
    return memcmp(&table, &zero, sizeof(zero)) == 0;
}

// Asks what the physical device supports, which is not the same as what the test device was
// created with.
bool DeviceOffers(const char* extension) {
    const auto props = VkTest::Device().GetPhysicalDevice().enumerateDeviceExtensionProperties();
    for (const vk::ExtensionProperties& ext : props.value) {
        if (std::string(ext.extensionName.data()) == extension) {
            return true;
        }
    }
    return false;
}

// Each case starts from the default setup, which other tests here create successfully, and spoils
// one thing through cases.back(), so the expected code can be put down to that change.
TEST(Fsr4BackendContext, CreationFailuresLeaveTheInterfaceCleared) {
    struct Case {
        const char* what;
        BackendSetup setup;
        VkResult expected;
    };
    std::vector<Case> cases;
    cases.push_back({"scratch one byte short", {}, VK_ERROR_INITIALIZATION_FAILED});
    // The fixture adds this to the size the back end asks for, so the scratch vector ends up
    // exactly one byte too small.
    cases.back().setup.scratch_adjust = -1;
    cases.push_back({"shader off the contract", {}, VK_ERROR_INVALID_SHADER_NV});
    // Slot 3 lies in the range 1 to 12 that normally takes the shader named "model".
    cases.back().setup.shaders.words[3] = LoadShader("model_set_1");
    cases.push_back({"sharpening shader with a buffer at 32", {}, VK_ERROR_INVALID_SHADER_NV});
    cases.back().setup.shaders.words[14] = LoadShader("pre");
    cases.push_back({"shader of a partial word", {}, VK_ERROR_INVALID_SHADER_NV});
    // Keeps three words, 12 bytes in all, which is less than the five-word header every SPIR-V
    // module starts with.
    cases.back().setup.shaders.words[5].resize(3);
    // Only a device that lacks the extension can fail this way, and only with the waiver off;
    // elsewhere the case is left out.
    if (!DeviceOffers("VK_KHR_compute_shader_derivatives")) {
        cases.push_back({"no compute derivatives", {}, VK_ERROR_FEATURE_NOT_PRESENT});
        cases.back().setup.waive = false;
    }
    for (Case& c : cases) {
        Backend backend;
        EXPECT_EQ(backend.Create(c.setup), c.expected) << c.what;
        // The cleared table matters to the fixture too: its destructor sees a null device and
        // returns without destroying a context that was never made.
        EXPECT_TRUE(InterfaceCleared(backend.Table())) << c.what;
    }
}

TEST(Fsr4BackendContext, CreatedInterfaceAnswersItsQueries) {
    Backend backend;
    ASSERT_EQ(backend.Create(), VK_SUCCESS);
    EXPECT_EQ(backend->fpGetSDKVersion(backend.get()), 0x800000u);
    FfxDeviceCapabilities caps{};
    ASSERT_EQ(backend->fpGetDeviceCapabilities(backend.get(), &caps), FFX_OK);
    EXPECT_EQ(caps.maximumSupportedShaderModel, 100u);
    EXPECT_EQ(caps.fp16Supported, 1);
    // The default setup supplies 1024 weight bytes of value 2 and 64 initializer bytes of value 1.
    // Reading index 1023 checks that the last byte is reachable, not just that the size is
    // reported.
    uint64_t size = 0;
    const void* weights = ffxFsr4VkGetPrePassWeights(backend.get(), &size);
    ASSERT_NE(weights, nullptr);
    EXPECT_EQ(size, 1024u);
    EXPECT_EQ(static_cast<const uint8_t*>(weights)[1023], 2);
    ffxFsr4VkGetModelInitializer(backend.get(), &size);
    EXPECT_EQ(size, 64u);
    uint32_t id = 0;
    // An effect id other than the one CreatePasses sends is refused. The call bypasses
    // CreatePasses, so the fixture does not record any passes to destroy.
    EXPECT_EQ(backend->fpCreateBackendContext(backend.get(), 21, nullptr, &id),
              FFX_ERROR_INVALID_ARGUMENT);
}

// Shaders 14 and 15 are optional; their pipelines then do not exist, and jobs
// and lookups naming them are refused.
TEST(Fsr4BackendContext, OptionalPassesMayBeAbsent) {
    BackendSetup setup;
    // Slots 14 and 15 stay empty vectors, and Create then leaves their shader entries zeroed.
    setup.shaders = ContractShaders(false, false);
    Backend backend;
    ASSERT_EQ(backend.Create(setup), VK_SUCCESS);
    ASSERT_EQ(backend.CreatePasses(), FFX_OK);
    for (const uint32_t pass : {14u, 15u}) {
        EXPECT_EQ(backend->fpScheduleGpuJob(backend.get(), ComputeJob(pass, 1).get()),
                  FFX_ERROR_INVALID_ARGUMENT)
            << pass;
    }
    // The same kind of job is accepted for a pass that exists, so the refusals above come from the
    // absent pipelines and not from the shape of the job.
    EXPECT_EQ(backend->fpScheduleGpuJob(backend.get(), ComputeJob(13, 1).get()), FFX_OK);
    // A group count of 0 in x is refused even though the pipeline exists.
    EXPECT_EQ(backend->fpScheduleGpuJob(backend.get(), ComputeJob(13, 0).get()),
              FFX_ERROR_INVALID_ARGUMENT);

    // One pipeline request and its expected outcome. A pipeline handle is the pass number plus 1,
    // which keeps 0 free to mean no pipeline.
    struct Lookup {
        const wchar_t* name;
        uint32_t number;
        FfxErrorCode result;
        uintptr_t pipeline;
    };
    // A recognized name wins over the number: FSR4_PRE with number 9 gives handle 1, for pass 0. A
    // null or unrecognized name falls back to the number, so "unnamed" with 3 gives handle 4. The
    // failing rows carry number 0, a pass that does exist, so their errors show that the name was
    // resolved and no fallback took place. An absent optional pass and a pass number out of range
    // give different errors.
    const Lookup lookups[] = {
        {L"FSR4_PRE", 9, FFX_OK, 1},
        {L"FSR4_POST", 9, FFX_OK, 14},
        {L"model pass7", 9, FFX_OK, 8},
        {nullptr, 12, FFX_OK, 13},
        {L"unnamed", 3, FFX_OK, 4},
        {L"FSR4_RCAS", 0, FFX_ERROR_BACKEND_API_ERROR, 0},
        {L"SPD", 0, FFX_ERROR_BACKEND_API_ERROR, 0},
        {L"pass16", 0, FFX_ERROR_INVALID_ARGUMENT, 0},
    };
    // The counts differ from one another so that a swapped field would show up in the state checks
    // below.
    const FfxPipelineDescription counts{{0, 0, 0}, 2, 7, 4, 0, 1};
    for (const Lookup& l : lookups) {
        const FfxPassDescription pass{0, l.number, l.name};
        FfxPipelineState state{};
        // A value no lookup expects, so the check after the call proves that a failed lookup
        // writes 0 instead of leaving the field alone.
        state.pipeline = 99;
        EXPECT_EQ(backend->fpCreatePipeline(backend.get(), &counts, &pass, 0, &state), l.result)
            << l.number;
        EXPECT_EQ(state.pipeline, l.pipeline) << l.number;
        if (l.result == FFX_OK) {
            EXPECT_EQ(state.srvTextureCount, 7u);
            EXPECT_EQ(state.uavTextureCount, 4u);
            EXPECT_EQ(state.constCount, 2u);
            EXPECT_EQ(state.uavBufferCount, 1u);
        }
    }
    // With no description of counts, the back end has to fill in its own; for model pass 2 that is
    // two buffers read and two written.
    const FfxPassDescription model{0, 2, nullptr};
    FfxPipelineState state{};
    ASSERT_EQ(backend->fpCreatePipeline(backend.get(), nullptr, &model, 0, &state), FFX_OK);
    EXPECT_EQ(state.srvBufferCount, 2u);
    EXPECT_EQ(state.uavBufferCount, 2u);
}

TEST(Fsr4BackendContext, RequiredPassMissingRefusesPipelines) {
    BackendSetup setup;
    // Create accepts the gap, because an empty slot is simply not supplied. The missing model pass
    // is noticed only when the pipelines are built.
    setup.shaders.words[7].clear();
    Backend backend;
    ASSERT_EQ(backend.Create(setup), VK_SUCCESS);
    EXPECT_EQ(backend.CreatePasses(), FFX_ERROR_INVALID_ARGUMENT);
}

TEST(Fsr4BackendContext, RegistrationNeedsDeclaredImages) {
    Backend backend;
    ASSERT_EQ(backend.Create(), VK_SUCCESS);
    std::vector<std::unique_ptr<VkTest::OwnedImage>> images;
    // Nine images are one more than the eight declarations the back end can hold.
    for (int i = 0; i < 9; ++i) {
        images.push_back(CallerImage(4, 4));
    }
    const auto declare = [&](const VkTest::OwnedImage& image) {
        const FfxFsr4VkExternalImageState state =
            ImageState(image, VK_IMAGE_LAYOUT_UNDEFINED, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0,
                       VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0);
        return ffxFsr4VkSetExternalImageState(backend.get(), &state);
    };
    // Starts at 5 so that the -1 below must have been written by the call. A null handle is no
    // error: it registers as the unbound index.
    FfxResourceInternal out{5};
    FfxResource null_handle{};
    EXPECT_EQ(backend->fpRegisterResource(backend.get(), &null_handle, 0, &out), FFX_OK);
    EXPECT_EQ(out.internalIndex, -1);
    // This same record is registered again further down, once its image is declared, and then
    // succeeds; the declaration is the only difference.
    const FfxResource undeclared = TextureResource(*images[0], 4, 0x4);
    EXPECT_EQ(backend->fpRegisterResource(backend.get(), &undeclared, 0, &out),
              FFX_ERROR_INVALID_ARGUMENT);

    // Vulkan does not allow a transition into the undefined layout, so it cannot serve as the
    // final one.
    FfxFsr4VkExternalImageState bad =
        ImageState(*images[0], VK_IMAGE_LAYOUT_UNDEFINED, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0,
                   VK_IMAGE_LAYOUT_UNDEFINED, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0);
    EXPECT_EQ(ffxFsr4VkSetExternalImageState(backend.get(), &bad), VK_ERROR_VALIDATION_FAILED_EXT);
    // The layout is now valid, which leaves the wrong structure size as the only reason for the
    // second refusal.
    bad.finalLayout = VK_IMAGE_LAYOUT_GENERAL;
    bad.size = 40;
    EXPECT_EQ(ffxFsr4VkSetExternalImageState(backend.get(), &bad), VK_ERROR_VALIDATION_FAILED_EXT);

    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(declare(*images[i]), VK_SUCCESS) << i;
    }
    EXPECT_EQ(declare(*images[0]), VK_SUCCESS) << "a redeclaration takes no new entry";
    EXPECT_EQ(declare(*images[8]), VK_ERROR_OUT_OF_POOL_MEMORY);

    ASSERT_EQ(backend->fpRegisterResource(backend.get(), &undeclared, 0, &out), FFX_OK);
    // Index 0 shows that the null and refused registrations before it used up no record.
    EXPECT_EQ(out.internalIndex, 0);
    // The resource handle carried an image view; the declaration is what lets the back end find
    // the image behind it.
    EXPECT_EQ(ffxFsr4VkGetImage(backend.get(), 0), static_cast<VkImage>(images[0]->image));
    // Image 1 is declared, so only surface format 5 can be at fault here, where format 4 was
    // accepted above.
    FfxResource unknown_format = TextureResource(*images[1], 5, 0x4);
    EXPECT_EQ(backend->fpRegisterResource(backend.get(), &unknown_format, 0, &out),
              FFX_ERROR_INVALID_ARGUMENT);
    FfxResource empty_buffer{};
    // Points at itself merely to be non-null, since a null handle would be accepted as unbound
    // before its size mattered.
    empty_buffer.resource = &empty_buffer;
    EXPECT_EQ(backend->fpRegisterResource(backend.get(), &empty_buffer, 0, &out),
              FFX_ERROR_INVALID_SIZE);
}

TEST(Fsr4BackendContext, CreatedResourcesAndTheirDescriptions) {
    Backend backend;
    ASSERT_EQ(backend.Create(), VK_SUCCESS);
    const uint32_t init[4] = {1, 2, 3, 4};
    const int32_t buffer = backend.CreateBuffer(sizeof(init), init);
    const int32_t texture = backend.CreateTexture(FFX_SURFACE_FORMAT_R32_FLOAT, 6, 0);
    const int32_t last = backend.CreateTexture(FFX_SURFACE_FORMAT_R8G8B8A8_UNORM, 3, 2);
    ASSERT_EQ(buffer, 0);
    ASSERT_EQ(texture, 1) << "a one-dimensional request becomes a 6 x 1 image";
    ASSERT_EQ(last, 2);
    EXPECT_EQ(backend.CreateTexture(99, 4, 4), -1);
    // Filled by hand because CreateTexture would turn height 0 into a one-dimensional request.
    FfxCreateResourceDescription flat{};
    flat.resourceDescription = {FFX_RESOURCE_TYPE_TEXTURE2D, FFX_SURFACE_FORMAT_R8_UNORM, 4, 0};
    FfxResourceInternal out{};
    EXPECT_EQ(backend->fpCreateResource(backend.get(), &flat, 0, &out), FFX_ERROR_INVALID_ARGUMENT)
        << "a two-dimensional texture of height 0";
    flat.resourceDescription.type = 3;
    EXPECT_EQ(backend->fpCreateResource(backend.get(), &flat, 0, &out), FFX_ERROR_INVALID_ENUM);
    EXPECT_EQ(ffxFsr4VkGetHeight(backend.get(), texture), 1u);
    // A new image needs its first layout transition until it is marked as initialized; the query
    // itself does not change that.
    EXPECT_TRUE(ffxFsr4VkNeedsInitialTransition(backend.get(), texture));
    ffxFsr4VkMarkImageInitialized(backend.get(), texture);
    EXPECT_FALSE(ffxFsr4VkNeedsInitialTransition(backend.get(), texture));

    FfxResourceDescription desc{};
    ASSERT_EQ(backend->fpGetResourceDescription(backend.get(), &desc, {buffer}), FFX_OK);
    EXPECT_EQ(desc.type, FFX_RESOURCE_TYPE_BUFFER);
    // Buffer widths are reported in bytes: the fixture asked for 16 / 4 = 4 elements, and 16 comes
    // back.
    EXPECT_EQ(desc.width, 16u);
    EXPECT_EQ(desc.height, 1u);
    ASSERT_EQ(backend->fpGetResourceDescription(backend.get(), &desc, {last}), FFX_OK);
    EXPECT_EQ(desc.type, FFX_RESOURCE_TYPE_TEXTURE2D);
    EXPECT_EQ(desc.width, 3u);
    EXPECT_EQ(desc.height, 2u);

    FfxEffectMemoryUsage usage{};
    ASSERT_EQ(backend->fpGetEffectGpuMemoryUsage(backend.get(), 0, &usage), FFX_OK);
    EXPECT_GT(usage.totalUsageInBytes, 0x180000u) << "ring, resources and one staging buffer";

    // Destroying one resource empties its record only: indices stay.
    ASSERT_EQ(backend->fpDestroyResource(backend.get(), {texture}, 0), FFX_OK);
    FfxResource handle{};
    ASSERT_EQ(backend->fpGetResource(backend.get(), &handle, {texture}), FFX_OK);
    EXPECT_EQ(handle.resource, nullptr);
    ASSERT_EQ(backend->fpGetResource(backend.get(), &handle, {last}), FFX_OK);
    EXPECT_NE(handle.resource, nullptr);
    // The new buffer is appended at 3 and does not reuse the emptied index 1. The failed creations
    // above took no index either.
    EXPECT_EQ(backend.CreateBuffer(8), 3);
    // Indices 0 to 3 are in use, so 4 is the first one out of range.
    EXPECT_EQ(backend->fpDestroyResource(backend.get(), {4}, 0), FFX_ERROR_OUT_OF_RANGE);
    // Index 1 is still in range but its record is empty, so a job aimed at it is refused when
    // scheduled, before anything is recorded.
    EXPECT_EQ(backend->fpScheduleGpuJob(backend.get(), ClearJob(texture).get()),
              FFX_ERROR_INVALID_ARGUMENT);
}

// Every resource buffer is bound whole as a storage buffer, so none may pass
// the device's storage range; the largest network scratch (332 MB) does.
TEST(Fsr4BackendContext, BuffersRespectTheStorageRange) {
    Backend backend;
    ASSERT_EQ(backend.Create(), VK_SUCCESS);
    const uint64_t limit =
        VkTest::Device().GetPhysicalDevice().getProperties().limits.maxStorageBufferRange;
    // The test needs a device whose limit lies below this size; on any other it stops here with
    // the message.
    ASSERT_LT(limit, 332352256u) << "the device takes the largest scratch whole";
    EXPECT_EQ(backend.CreateBuffer(332352256u), -1);
    FfxCreateResourceDescription desc{};
    // Repeats the request without the helper, which reduces every error to -1, to see the actual
    // code. The width counts 4-byte elements, hence the division.
    desc.resourceDescription = {FFX_RESOURCE_TYPE_BUFFER, 0, 332352256u / 4, 0, 1, 1, 0, 0};
    FfxResourceInternal out{};
    EXPECT_EQ(backend->fpCreateResource(backend.get(), &desc, 0, &out), FFX_ERROR_INVALID_SIZE);
    EXPECT_EQ(out.internalIndex, -1);
    // One mebibyte is far below the 128 MiB that Vulkan guarantees for this limit. Index 0 shows
    // that the refused buffers left no record.
    EXPECT_EQ(backend.CreateBuffer(1u << 20), 0);
}

// Without the executable-properties extension the statistics switch builds
// the pipelines as usual and prints nothing.
TEST(Fsr4BackendContext, StatisticsNeedTheExtension) {
    if (DeviceOffers("VK_KHR_pipeline_executable_properties")) {
        GTEST_SKIP() << "the device offers executable statistics";
    }
    Backend backend;
    BackendSetup setup;
    setup.statistics = true;
    ASSERT_EQ(backend.Create(setup), VK_SUCCESS);
    // Capture spans only the building of the pipelines and ends before any check, so that failure
    // messages are not swallowed.
    testing::internal::CaptureStdout();
    const FfxErrorCode result = backend.CreatePasses();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, FFX_OK);
    // The setup asked for statistics, yet the context must have dropped the request.
    EXPECT_EQ(static_cast<FfxFsr4VkContext*>(backend->device)->pipelineStatistics, 0u)
        << "the capture flag needs the extension enabled on the device";
    EXPECT_EQ(out.find("FSR 4 pass"), std::string::npos) << out;
}

} // namespace
