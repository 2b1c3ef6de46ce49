// The provider's context and frames over a recording fake of the backend
// interface: what it creates, registers, stages and schedules, in order, and
// what it leaves behind when something fails.

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "provider_fake.h"

namespace Fsr4Test {
namespace {

// Drives the provider's create, dispatch and destroy entry points against FakeBackend and reads
// back what the fake recorded. Each test creates a context through the fixture, clears the log to
// drop the creation's calls, dispatches frames from MakeDispatch, and compares jobs, staged bytes
// and resource indices with literal values. Resource indices depend on creation order, so the
// enums below are the key to every binding check. Floats are compared through their bit patterns,
// because the staged constants are read back as raw 32-bit words.
uint32_t Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// Reads staged bytes back as 32-bit words. A tail shorter than four bytes is dropped, so only
// blocks made of whole words are fully compared.
std::vector<uint32_t> Words(const std::vector<uint8_t>& bytes) {
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

// Indices of the internal resources in creation order.
enum : int32_t {
    // The fake numbers a resource by its position in its created list, so these values hold only
    // while the provider creates resources in exactly this order. A resource added in the middle
    // shifts the ones after it.
    kScratch,
    kInitializer,
    kHistory,
    kFeedback0,
    kFeedback1,
    kPrePassOutput,
    kSharpenInput,
    kExposure,
    kCounter,
    kLuminance,
    kInternalCount,
};
// Registered this frame after them: colour, depth, motion, output.
enum : int32_t { kColor = kInternalCount, kDepth, kMotion, kOutput };

// Owns one fake and at most one context. A null handle means there is nothing to destroy, so tests
// that destroy the context themselves need no extra bookkeeping.
class ProviderTest : public ::testing::Test {
  protected:
    // Runs before the fake is destructed, so the destroy callback still has a live object behind
    // it. The interface pointer is reset as well, since it would otherwise point into a fixture
    // that is about to go away.
    void TearDown() override {
        if (context) {
            EXPECT_EQ(ffxFsr4V07DestroyContext(&context, nullptr), FFX_FSR4_V07_OK);
        }
        ffxFsr4V07SetBackendInterface(nullptr);
    }

    // The interface is set only for the duration of the creation call. Dispatch and destroy
    // therefore have to work with what the context kept, not with the global setting.
    int32_t Create(uint32_t maxRenderWidth, uint32_t maxRenderHeight, uint32_t width,
                   uint32_t height) {
        const FfxFsr4UpscaleCreateDescription create =
            MakeCreate(maxRenderWidth, maxRenderHeight, width, height);
        ffxFsr4V07SetBackendInterface(&fake.iface);
        const int32_t result = ffxFsr4V07CreateContext(&context, &create.header, nullptr);
        ffxFsr4V07SetBackendInterface(nullptr);
        return result;
    }

    int32_t Dispatch(const FfxFsr4UpscaleDispatchDescription& d) {
        return ffxFsr4V07Dispatch(&context, &d.header);
    }

    // Finds a pass by its pipeline, which is the pass number plus one: network passes 0 to 13
    // record pipelines 1 to 14, sharpening 15 and auto-exposure 16. Null means the pass was not
    // scheduled since the last ClearLog.
    const RecordedJob* Compute(uint32_t pass) const {
        for (const RecordedJob& job : fake.jobs) {
            if (job.type == FFX_GPU_JOB_COMPUTE && job.pipeline == pass + 1) {
                return &job;
            }
        }
        return nullptr;
    }

    // An allocation the fake does not know gives an empty vector, so the caller's comparison fails
    // instead of following a null pointer.
    std::vector<uint32_t> StagedWords(const FfxConstantAllocation& allocation) const {
        const std::vector<uint8_t>* bytes = fake.Staged(allocation);
        return bytes ? Words(*bytes) : std::vector<uint32_t>{};
    }

    FakeBackend fake;
    FfxFsr4V07Handle context = nullptr;
};

TEST_F(ProviderTest, CreationMakesTheNetworkResourcesAndQueuesTheirClears) {
    ASSERT_EQ(Create(1280, 720, 1920, 1080), FFX_FSR4_V07_OK);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(fake.effect, FFX_EFFECT_FSR4_UPSCALER);
    // Has to stop the test on a mismatch, because the checks below index the list directly.
    ASSERT_EQ(fake.created.size(), static_cast<size_t>(kInternalCount));

    // Buffers: scratch without data (4 x width bytes), initializer with it.
    EXPECT_EQ(fake.created[kScratch].description.type, FFX_RESOURCE_TYPE_BUFFER);
    // The buffer is described in 4-byte elements: 5220064 x 4 = 20880256, the scratch size of the
    // 1080 tier.
    EXPECT_EQ(uint64_t{fake.created[kScratch].description.width} * 4, 20880256u);
    EXPECT_TRUE(fake.created[kScratch].initialData.empty());
    EXPECT_EQ(fake.created[kInitializer].initialData,
              std::vector<uint8_t>(FFX_FSR4_V07_INITIALIZER_BYTES, 0x5A));

    struct Texture {
        int32_t index;
        uint32_t format, width, height;
    };
    // The images carried between passes and frames have the maximum output size. The luminance
    // image follows the maximum render size instead, at a sixteenth each way: 1280 / 16 = 80 and
    // 720 / 16 = 45.
    const Texture textures[] = {
        {kHistory, FFX_SURFACE_FORMAT_R16G16B16A16_FLOAT, 1920, 1080},
        {kFeedback0, FFX_SURFACE_FORMAT_R8G8B8A8_UNORM, 1920, 1080},
        {kFeedback1, FFX_SURFACE_FORMAT_R8G8B8A8_UNORM, 1920, 1080},
        {kPrePassOutput, FFX_SURFACE_FORMAT_R16G16B16A16_FLOAT, 1920, 1080},
        {kSharpenInput, FFX_SURFACE_FORMAT_R16G16B16A16_FLOAT, 1920, 1080},
        {kExposure, FFX_SURFACE_FORMAT_R32_FLOAT, 2, 1},
        {kCounter, FFX_SURFACE_FORMAT_R32_UINT, 1, 1},
        {kLuminance, FFX_SURFACE_FORMAT_R32_FLOAT, 80, 45},
    };
    for (const Texture& t : textures) {
        SCOPED_TRACE(t.index);
        const FfxResourceDescription& d = fake.created[t.index].description;
        EXPECT_EQ(d.type, FFX_RESOURCE_TYPE_TEXTURE2D);
        EXPECT_EQ(d.format, t.format);
        EXPECT_EQ(d.width, t.width);
        EXPECT_EQ(d.height, t.height);
    }

    const std::vector<RecordedJob> clears = fake.JobsOfType(FFX_GPU_JOB_CLEAR_FLOAT);
    ASSERT_EQ(clears.size(), 7u);
    EXPECT_EQ(fake.jobs.size(), 7u);
    // The clears do not follow creation order: counter comes before exposure. Scratch, initializer
    // and luminance are not cleared. Exposure starts at 1.0 and not 0, and since creation queues
    // nothing else, the total job count is 7 too.
    const int32_t targets[] = {kHistory,      kFeedback0, kFeedback1, kPrePassOutput,
                               kSharpenInput, kCounter,   kExposure};
    for (size_t i = 0; i < clears.size(); ++i) {
        EXPECT_EQ(clears[i].target, targets[i]);
        EXPECT_EQ(clears[i].color[0], targets[i] == kExposure ? 1.0f : 0.0f);
        EXPECT_EQ(clears[i].color[1], 0.0f);
    }

    FfxResource debug;
    EXPECT_EQ(ffxFsr4GetDebugResource(&context, FFX_FSR4_DEBUG_HISTORY_COLOR, &debug), 1u);
    EXPECT_EQ(debug.description.width, 1920u);
    EXPECT_EQ(ffxFsr4GetDebugResource(&context, FFX_FSR4_DEBUG_PRE_PASS_OUTPUT, &debug), 1u);
    // An identifier without a debug image returns 0 where the two known ones return 1.
    EXPECT_EQ(ffxFsr4GetDebugResource(&context, 2, &debug), 0u);

    EXPECT_EQ(ffxFsr4V07DestroyContext(&context, nullptr), FFX_FSR4_V07_OK);
    EXPECT_EQ(context, nullptr);
    EXPECT_FALSE(fake.backendContextLive);
    // The first destroy set the handle to null, so repeating it is reported as a bad parameter and
    // does not reach the backend a second time.
    EXPECT_EQ(ffxFsr4V07DestroyContext(&context, nullptr), FFX_FSR4_V07_INVALID_PARAMETER);
    EXPECT_EQ(ffxFsr4V07DestroyContext(nullptr, nullptr), FFX_FSR4_V07_INVALID_PARAMETER);
}

TEST_F(ProviderTest, CreationRefusesBadRequestsAndLeavesNothingAfterAFailure) {
    struct Case {
        const char* name;
        uint32_t renderWidth, renderHeight, width, height;
        int32_t result;
    };
    const Case sizes[] = {
        {"output too wide", 1280, 720, 7681, 100, FFX_FSR4_V07_INVALID_PARAMETER},
        {"output too tall", 1280, 720, 100, 4321, FFX_FSR4_V07_INVALID_PARAMETER},
        {"no output", 1280, 720, 0, 1080, FFX_FSR4_V07_INVALID_PARAMETER},
        {"no render size", 0, 720, 1920, 1080, FFX_FSR4_V07_INVALID_PARAMETER},
    };
    for (const Case& c : sizes) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Create(c.renderWidth, c.renderHeight, c.width, c.height), c.result);
        EXPECT_EQ(context, nullptr);
        // An empty log shows that sizes are checked before the backend is touched, so there is
        // nothing to undo.
        EXPECT_TRUE(fake.calls.empty());
    }

    // No interface, no chain, a chain without a creation record.
    const FfxFsr4UpscaleCreateDescription create = MakeCreate(1280, 720, 1920, 1080);
    // Create reset the interface after its last call, so none is set here. That is an ERROR, while
    // missing or wrong arguments are INVALID_PARAMETER.
    EXPECT_EQ(ffxFsr4V07CreateContext(&context, &create.header, nullptr), FFX_FSR4_V07_ERROR);
    ffxFsr4V07SetBackendInterface(&fake.iface);
    EXPECT_EQ(ffxFsr4V07CreateContext(&context, nullptr, nullptr), FFX_FSR4_V07_INVALID_PARAMETER);
    EXPECT_EQ(ffxFsr4V07CreateContext(nullptr, &create.header, nullptr),
              FFX_FSR4_V07_INVALID_PARAMETER);
    FfxFsr4DescriptionHeader other{FFX_FSR4_DESC_UPSCALE_DISPATCH, nullptr};
    EXPECT_EQ(ffxFsr4V07CreateContext(&context, &other, nullptr), FFX_FSR4_V07_INVALID_PARAMETER);
    // The creation record found further down a chain.
    FfxFsr4UpscaleCreateDescription chained = create;
    other.next = &chained.header;
    EXPECT_EQ(ffxFsr4V07CreateContext(&context, &other, nullptr), FFX_FSR4_V07_OK);
    EXPECT_EQ(ffxFsr4V07DestroyContext(&context, nullptr), FFX_FSR4_V07_OK);

    // A failing back end: its context creation, then each resource and
    // clear in turn; a missing initializer before anything is made.
    fake.FailOn("cbCreateBackendCtx", 0);
    EXPECT_EQ(Create(1280, 720, 1920, 1080), FFX_FSR4_V07_ERROR);
    EXPECT_EQ(context, nullptr);
    EXPECT_FALSE(fake.backendContextLive);
    // Ten rounds, one for each internal resource. Whichever one fails, the backend context must be
    // closed again and the handle must stay null.
    for (uint32_t nth = 0; nth < 10; ++nth) {
        SCOPED_TRACE(nth);
        fake.FailOn("cbCreateRes", nth);
        EXPECT_EQ(Create(1280, 720, 1920, 1080), FFX_FSR4_V07_ERROR);
        EXPECT_EQ(context, nullptr);
        EXPECT_FALSE(fake.backendContextLive);
    }
    // Number 6 is the seventh and last clear, the one for exposure, so by then all the others have
    // been queued.
    fake.FailOn("cbScheduleJob", 6);
    EXPECT_EQ(Create(1280, 720, 1920, 1080), FFX_FSR4_V07_ERROR);
    EXPECT_FALSE(fake.backendContextLive);
    // No callback has an empty name, so this disarms the injected failure.
    fake.FailOn("", 0);
    fake.SetBlobs({}, std::vector<uint8_t>(1024));
    // The failed attempts above filled the log; it is emptied so that the exact list below covers
    // this one creation.
    fake.ClearLog();
    EXPECT_EQ(Create(1280, 720, 1920, 1080), FFX_FSR4_V07_ERROR);
    EXPECT_EQ(context, nullptr);
    // The backend context is opened and closed again with no cbCreateRes in between.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"cbCreateBackendCtx", "cbDestroyBackendCtx"}));
}

TEST_F(ProviderTest, AFrameRegistersStagesSchedulesAndRecordsInOrder) {
    ASSERT_EQ(Create(1280, 720, 1920, 1080), FFX_FSR4_V07_OK);
    // Drops the creation's calls and its seven clears, so that job 0 below is the frame's first
    // pass.
    fake.ClearLog();
    FfxFsr4UpscaleDispatchDescription d = MakeDispatch(1280, 720, 1920, 1080);
    d.jitterOffset[0] = 0.25f;
    d.jitterOffset[1] = -0.125f;
    d.motionVectorScale[0] = 640.0f;
    d.motionVectorScale[1] = -360.0f;
    d.sharpness = 0.5f;
    d.preExposure = 0.0f; // not above 0: 1.0
    d.reset = 1;
    ASSERT_EQ(Dispatch(d), FFX_FSR4_V07_OK);

    // The four caller images as filled, in order.
    ASSERT_EQ(fake.registrations, 4u);
    EXPECT_EQ(std::vector<std::string>(fake.calls.begin(), fake.calls.begin() + 4),
              std::vector<std::string>(4, "cbRegisterRes"));
    // Jobs are executed before the frame's images are unregistered, and both calls get the
    // caller's command buffer.
    EXPECT_EQ(fake.calls.back(), "cbUnregisterRes");
    EXPECT_EQ(fake.calls[fake.calls.size() - 2], "cbExecuteJobs");
    EXPECT_EQ(fake.executed, std::vector<void*>{FakeCommandBuffer()});
    EXPECT_EQ(fake.unregistered, std::vector<void*>{FakeCommandBuffer()});

    // The constant block word by word, then the weights as they are.
    ASSERT_EQ(fake.staged.size(), 2u);
    // The block has 26 words. The upscale ratio is 1920 / 1280 = 1.5 on both axes. Motion scales
    // are divided by the render size: 640 / 1280 = 0.5 and -360 / 720 = -0.5. Words 21 and 22 hold
    // this frame's and the previous frame's pre-exposure, both 1.0 here, and word 23 is the
    // sharpening flag.
    const std::vector<uint32_t> expected = {
        Bits(1.0f / 1920),
        Bits(1.0f / 1080),
        Bits(1.5f),
        Bits(1.5f),
        Bits(1280.0f / 1920),
        Bits(720.0f / 1080),
        Bits(0.25f),
        Bits(-0.125f),
        Bits(0.5f),
        Bits(-0.5f),
        Bits(1920.0f),
        Bits(1080.0f),
        Bits(1280.0f),
        Bits(720.0f),
        0,
        0,
        1920,
        1080,
        1,
        1280,
        720,
        Bits(1.0f),
        Bits(1.0f),
        0,
        Bits(0.5f),
        0,
    };
    EXPECT_EQ(Words(fake.staged[0]), expected);
    EXPECT_EQ(fake.staged[1], std::vector<uint8_t>(1024, 0xA5));

    // No auto-exposure and no sharpening: the fourteen network passes only.
    ASSERT_EQ(fake.jobs.size(), 14u);
    // Takes the expected group counts from the schedule builder, whose numbers are pinned by the
    // asset tests, so this loop checks only that the dispatch passes them on.
    FfxFsr4Dot4Schedule schedule;
    ASSERT_TRUE(ffxFsr4BuildDot4Schedule(1920, 1080, &schedule));
    for (uint32_t pass = 0; pass < 14; ++pass) {
        SCOPED_TRACE(pass);
        const RecordedJob& job = fake.jobs[pass];
        EXPECT_EQ(job.type, FFX_GPU_JOB_COMPUTE);
        EXPECT_EQ(job.pipeline, pass + 1);
        EXPECT_EQ(job.dimensions[0], schedule.passes[pass].x);
        EXPECT_EQ(job.dimensions[1], schedule.passes[pass].y);
        EXPECT_EQ(job.dimensions[2], 1u);
        // The inner passes talk to each other only through the scratch buffer, reading and writing
        // it next to the initializer. The counts are unsigned, so a sum of 0 proves that each one
        // is 0.
        if (pass >= 1 && pass <= 12) {
            EXPECT_EQ(job.srvBuffers, (std::vector<int32_t>{kScratch, kInitializer}));
            EXPECT_EQ(job.uavBuffers, (std::vector<int32_t>{kScratch, kScratch}));
            EXPECT_EQ(job.srvTextureCount + job.uavTextureCount + job.constCount, 0u);
        }
    }
    // An index of -1 marks a slot the pipeline declares but this pass leaves unbound; the position
    // in the list is the binding slot. The pre pass reads feedback 0 in slot 4, and the post pass
    // writes feedback 1 in slot 6.
    const RecordedJob& pre = fake.jobs[0];
    EXPECT_EQ(pre.srvTextures,
              (std::vector<int32_t>{kHistory, kMotion, kDepth, kColor, kFeedback0, -1, kExposure}));
    EXPECT_EQ(pre.uavTextures, (std::vector<int32_t>{-1, -1, -1, kPrePassOutput}));
    EXPECT_EQ(pre.uavBuffers, std::vector<int32_t>{kScratch});
    EXPECT_EQ(pre.bufferOutputIdentifier, FFX_FSR4_RESOURCE_IDENTIFIER_SCRATCH);
    ASSERT_EQ(pre.constCount, 2u);
    // Compares addresses inside the fake's list, not contents: the pass must use the very block
    // staged for this frame. The post pass below refers to the same block, which is why only two
    // blocks are staged.
    EXPECT_EQ(fake.Staged(pre.cbs[0]), &fake.staged[0]);
    EXPECT_EQ(fake.Staged(pre.cbs[1]), &fake.staged[1]);
    const RecordedJob& post = fake.jobs[13];
    EXPECT_EQ(post.srvTextures, (std::vector<int32_t>{-1, -1, -1, kColor, -1, -1, kExposure, -1, -1,
                                                      kPrePassOutput}));
    EXPECT_EQ(post.uavTextures,
              (std::vector<int32_t>{-1, kHistory, kOutput, -1, -1, -1, kFeedback1}));
    EXPECT_EQ(post.bufferOutputIdentifier, FFX_FSR4_RESOURCE_IDENTIFIER_SCRATCH);
    ASSERT_EQ(post.constCount, 1u);
    EXPECT_EQ(fake.Staged(post.cbs[0]), &fake.staged[0]);

    // The caller's records registered as they were filled.
    const FfxFsr4ApiResource* caller[] = {&d.color, &d.depth, &d.motionVectors, &d.output};
    ASSERT_EQ(fake.registeredLog.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        const FfxResource& got = fake.registeredLog[i];
        EXPECT_EQ(got.resource, caller[i]->resource);
        // Compares the whole description byte for byte, so a field changed or lost on the way to
        // the backend is noticed.
        EXPECT_EQ(std::memcmp(&got.description, &caller[i]->description, sizeof(got.description)),
                  0);
        EXPECT_EQ(got.state, caller[i]->state);
    }

    // The second frame swaps the feedback images: it reads the one the first frame wrote and
    // writes the other. Its previous exposure is the 1.0 that replaced the first frame's 0.0, and
    // the frame after it sees 2.0.
    FfxFsr4UpscaleDispatchDescription second = MakeDispatch(1280, 720, 0, 0);
    second.preExposure = 2.0f;
    fake.ClearLog();
    ASSERT_EQ(Dispatch(second), FFX_FSR4_V07_OK);
    EXPECT_EQ(fake.jobs[0].srvTextures[4], kFeedback1);
    EXPECT_EQ(fake.jobs[13].uavTextures[6], kFeedback0);
    const std::vector<uint32_t> words = Words(fake.staged[0]);
    // Output size 0 means the maximum; this frame's and last frame's exposure.
    EXPECT_EQ(words[16], 1920u);
    EXPECT_EQ(words[17], 1080u);
    EXPECT_EQ(words[21], Bits(2.0f));
    EXPECT_EQ(words[22], Bits(1.0f));
    fake.ClearLog();
    ASSERT_EQ(Dispatch(second), FFX_FSR4_V07_OK);
    EXPECT_EQ(Words(fake.staged[0])[22], Bits(2.0f));
}

TEST_F(ProviderTest, SharpeningStagesItsConstantsAndTakesTheOutput) {
    ASSERT_EQ(Create(1280, 720, 1920, 1080), FFX_FSR4_V07_OK);
    struct Case {
        float sharpness;
        float scale;
        uint16_t half;
    };
    // s = 2^-(2 - 2 clamp(sharpness, 0, 1)).
    const Case cases[] = {
        {0.5f, 0.5f, 0x3800},
        {1.0f, 1.0f, 0x3C00},
        {3.0f, 1.0f, 0x3C00},
        {0.0f, 0.25f, 0x3400},
        {-1.0f, 0.25f, 0x3400},
        {NAN, 0.25f, 0x3400},
        {0.25f, std::exp2(-1.5f), 0x35A8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sharpness);
        fake.ClearLog();
        FfxFsr4UpscaleDispatchDescription d = MakeDispatch(1280, 720, 1920, 1080);
        d.enableSharpening = 1;
        d.sharpness = c.sharpness;
        d.preExposure = 1.5f;
        ASSERT_EQ(Dispatch(d), FFX_FSR4_V07_OK);
        ASSERT_EQ(fake.jobs.size(), 15u);
        EXPECT_EQ(Words(fake.staged[0])[23], 1u);
        // With sharpening on, the post pass writes the intermediate image in the slot that
        // otherwise holds the output, and the added fifteenth job reads it and writes the output
        // itself.
        EXPECT_EQ(fake.jobs[13].uavTextures[2], kSharpenInput);
        const RecordedJob& rcas = fake.jobs[14];
        EXPECT_EQ(rcas.pipeline, 15u);
        EXPECT_EQ(rcas.dimensions[0], 120u);
        EXPECT_EQ(rcas.dimensions[1], 68u);
        // Guards the indexing of slot 18 below; the list is as long as the pipeline's declared
        // texture count.
        ASSERT_EQ(rcas.srvTextures.size(), 19u);
        EXPECT_EQ(rcas.srvTextures[6], kExposure);
        EXPECT_EQ(rcas.srvTextures[18], kSharpenInput);
        ASSERT_EQ(rcas.uavTextures.size(), 12u);
        EXPECT_EQ(rcas.uavTextures[11], kOutput);
        ASSERT_EQ(rcas.constCount, 1u);
        // Widened first, so that the packed value is already unsigned 32-bit inside the braces.
        // The same half fills both parts of the word: 0x3800 becomes 0x38003800.
        const uint32_t half = c.half;
        EXPECT_EQ(
            StagedWords(rcas.cbs[0]),
            (std::vector<uint32_t>{Bits(c.scale), half | (half << 16), 0, 0, Bits(1.5f), 0, 0, 0}));
    }
}

// Uses one context throughout, since the clear depends on whether the previous frame ran
// auto-exposure.
TEST_F(ProviderTest, AutoExposureRunsWhileOnAndResetsExposureOnceAfter) {
    ASSERT_EQ(Create(1280, 720, 1920, 1080), FFX_FSR4_V07_OK);
    FfxFsr4UpscaleDispatchDescription d = MakeDispatch(1280, 720, 1920, 1080);
    d.enableAutoExposure = 1;
    d.preExposure = 4.0f;
    fake.ClearLog();
    ASSERT_EQ(Dispatch(d), FFX_FSR4_V07_OK);
    ASSERT_EQ(fake.jobs.size(), 15u);
    // The exposure pass must come first, because the pre and post passes read the exposure image
    // it writes. It adds one job to the fourteen of the network.
    const RecordedJob& spd = fake.jobs[0];
    EXPECT_EQ(spd.pipeline, 16u);
    EXPECT_EQ(spd.dimensions[0], 20u);
    EXPECT_EQ(spd.dimensions[1], 12u);
    EXPECT_EQ(spd.srvTextures, std::vector<int32_t>{kColor});
    EXPECT_EQ(spd.uavTextures, (std::vector<int32_t>{kCounter, kLuminance, kExposure}));
    ASSERT_EQ(spd.constCount, 1u);
    // 1280x720 gives 10 mips and 20 x 12 = 240 work groups. They are followed by the size of one
    // render pixel on each axis and the pre-exposure.
    EXPECT_EQ(StagedWords(spd.cbs[0]), (std::vector<uint32_t>{10, 240, 0, 0, Bits(1.0f / 1280),
                                                              Bits(1.0f / 720), Bits(4.0f), 0}));

    // Off after on: one clear of exposure to 1, then none.
    d.enableAutoExposure = 0;
    std::vector<size_t> clears;
    for (int frame = 0; frame < 3; ++frame) {
        fake.ClearLog();
        ASSERT_EQ(Dispatch(d), FFX_FSR4_V07_OK);
        const std::vector<RecordedJob> frame_clears = fake.JobsOfType(FFX_GPU_JOB_CLEAR_FLOAT);
        clears.push_back(frame_clears.size());
        for (const RecordedJob& clear : frame_clears) {
            EXPECT_EQ(clear.target, kExposure);
            EXPECT_EQ(clear.color[0], 1.0f);
        }
        EXPECT_EQ(Compute(15), nullptr);
    }
    EXPECT_EQ(clears, (std::vector<size_t>{1, 0, 0}));
}

TEST_F(ProviderTest, RefusedFramesLeaveNothingRegisteredAndTheStateAsItWas) {
    ASSERT_EQ(Create(1280, 720, 1920, 1080), FFX_FSR4_V07_OK);
    struct SizeCase {
        const char* name;
        uint32_t renderWidth, renderHeight, width, height;
    };
    // Checked before anything is registered.
    const SizeCase sizes[] = {
        {"render wider than the maximum", 1281, 720, 1920, 1080},
        {"render taller than the maximum", 1280, 721, 1920, 1080},
        {"no render size", 0, 720, 1920, 1080},
        {"output above the maximum", 1280, 720, 1921, 1080},
    };
    for (const SizeCase& c : sizes) {
        SCOPED_TRACE(c.name);
        fake.ClearLog();
        EXPECT_EQ(Dispatch(MakeDispatch(c.renderWidth, c.renderHeight, c.width, c.height)),
                  FFX_FSR4_V07_INVALID_PARAMETER);
        EXPECT_TRUE(fake.calls.empty());
    }
    FfxFsr4UpscaleDispatchDescription d = MakeDispatch(1280, 720, 1920, 1080);
    d.commandList = VK_NULL_HANDLE;
    EXPECT_EQ(Dispatch(d), FFX_FSR4_V07_INVALID_PARAMETER);
    EXPECT_EQ(ffxFsr4V07Dispatch(&context, nullptr), FFX_FSR4_V07_INVALID_PARAMETER);
    EXPECT_EQ(ffxFsr4V07Dispatch(nullptr, &d.header), FFX_FSR4_V07_INVALID_PARAMETER);

    // Failures after registration began: each unregisters with the frame's
    // command buffer, and the next good frame reads feedback 0 and the
    // creation's last exposure as if the failed ones never ran.
    struct FailCase {
        const char* name;
        const char* callback;
        uint32_t nth;
        bool dropDepth;
        size_t weightBytes;
    };
    // The number selects which call fails, from 0: registration 2 is the motion image, staging 1
    // is the weights, and job 7 is the eighth pass. Weights must be exactly 1024 bytes, so one
    // less, one more and none are each refused.
    const FailCase failures[] = {
        {"depth missing", "", 0, true, 1024},
        {"registration fails", "cbRegisterRes", 2, false, 1024},
        {"constants refused", "cbStageCbuf", 0, false, 1024},
        {"weights refused", "cbStageCbuf", 1, false, 1024},
        {"1023-byte weights", "", 0, false, 1023},
        {"1025-byte weights", "", 0, false, 1025},
        {"no weights", "", 0, false, 0},
        {"a pass refused", "cbScheduleJob", 7, false, 1024},
        {"execution fails", "cbExecuteJobs", 0, false, 1024},
        {"unregistration fails", "cbUnregisterRes", 0, false, 1024},
    };
    for (const FailCase& c : failures) {
        SCOPED_TRACE(c.name);
        fake.ClearLog();
        fake.FailOn(c.callback, c.nth);
        // Replaced after the context was created: the weights are looked up again for a frame, so
        // a wrong length is noticed at dispatch.
        fake.SetBlobs(std::vector<uint8_t>(FFX_FSR4_V07_INITIALIZER_BYTES),
                      std::vector<uint8_t>(c.weightBytes, 0xA5));
        FfxFsr4UpscaleDispatchDescription bad = MakeDispatch(1280, 720, 1920, 1080);
        // A value no good frame uses. Had a failed frame been remembered, it would turn up as the
        // previous exposure in the final check.
        bad.preExposure = 8.0f;
        if (c.dropDepth) {
            // The fake accepts a null image and answers with index -1, so the error has to come
            // from the provider itself.
            bad.depth.resource = nullptr;
        }
        EXPECT_EQ(Dispatch(bad), FFX_FSR4_V07_ERROR);
        EXPECT_EQ(fake.unregistered, std::vector<void*>{FakeCommandBuffer()});
        EXPECT_TRUE(fake.registered.empty());
    }
    // Stops here after a failed case, since the final frame depends on all of them having left the
    // state alone.
    if (::testing::Test::HasFailure()) {
        return;
    }
    fake.FailOn("", 0);
    fake.SetBlobs(std::vector<uint8_t>(FFX_FSR4_V07_INITIALIZER_BYTES), std::vector<uint8_t>(1024));
    fake.ClearLog();
    ASSERT_EQ(Dispatch(MakeDispatch(1280, 720, 1920, 1080)), FFX_FSR4_V07_OK);
    // Still feedback 0, and below it a previous exposure of 1.0: neither the swap nor the 8.0 of
    // the failed frames was kept.
    EXPECT_EQ(fake.jobs[0].srvTextures[4], kFeedback0);
    EXPECT_EQ(Words(fake.staged[0])[22], Bits(1.0f));
}

} // namespace
} // namespace Fsr4Test
