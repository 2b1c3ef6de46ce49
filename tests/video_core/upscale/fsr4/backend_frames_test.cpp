// Frame slots, the constant ring, unregistration, one whole frame of passes
// and the GPU profile on the test device.

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend_fixture.h"
#include "video_core/upscale/fsr4/ffx_fsr4_vk_context.h"

namespace {

using namespace Fsr4BackendTest;

// Drives the FSR 4 Vulkan back end through its function table on the test device and checks
// returned codes as well as the texels and words that the passes leave behind. A full frame takes
// one path: begin a frame value, stage constants, schedule jobs, execute and unregister inside one
// command buffer, then retire the value so that its slot can be used again. The plain tests work
// on a fresh back end with small helpers; the fixture keeps three resources across frames and a
// readback buffer for the output. Internal state is read from the context behind the interface's
// device pointer.
FfxFsr4VkContext& Context(Backend& backend) {
    return *static_cast<FfxFsr4VkContext*>(backend->device);
}

// Unregistration runs even when execution fails, so a refused frame still gives up what it
// registered. The result is captured by reference and returned after Submit, which therefore has
// to run the callback before it returns.
FfxErrorCode Execute(Backend& backend) {
    FfxErrorCode result = FFX_OK;
    Submit([&](VkCommandBuffer cmd) {
        result = backend->fpExecuteGpuJobs(backend.get(), cmd, 0);
        EXPECT_EQ(backend->fpUnregisterResources(backend.get(), cmd, 0), FFX_OK);
    });
    return result;
}

TEST(Fsr4BackendFrames, ThreeFramesInFlight) {
    Backend backend;
    ASSERT_EQ(backend.Create(), VK_SUCCESS);
    // Executing a frame closes it but does not free its slot; that takes a retire. With none
    // retired, values 1, 2 and 3 hold slots 0, 1 and 2, and the fourth begin finds nothing free.
    for (uint64_t frame = 1; frame <= 3; ++frame) {
        ASSERT_EQ(ffxFsr4VkBeginFrame(backend.get(), frame), VK_SUCCESS);
        ASSERT_EQ(Execute(backend), FFX_OK);
    }
    EXPECT_EQ(ffxFsr4VkBeginFrame(backend.get(), 4), VK_NOT_READY);
    ASSERT_EQ(ffxFsr4VkRetireFrame(backend.get(), 1), VK_SUCCESS);
    ASSERT_EQ(ffxFsr4VkBeginFrame(backend.get(), 4), VK_SUCCESS);
    EXPECT_EQ(Context(backend).currentSlot, 0) << "the oldest frame's slot";
    // Value 5 is refused twice with different codes: a validation error while frame 4 is still
    // open, and not-ready once it is closed but every slot is held.
    EXPECT_EQ(ffxFsr4VkBeginFrame(backend.get(), 5), VK_ERROR_VALIDATION_FAILED_EXT)
        << "a frame is open";
    ASSERT_EQ(Execute(backend), FFX_OK);
    EXPECT_EQ(ffxFsr4VkBeginFrame(backend.get(), 5), VK_NOT_READY) << "only one slot was freed";
    ASSERT_EQ(ffxFsr4VkRetireFrame(backend.get(), 4), VK_SUCCESS) << "frees 2, 3 and 4";
    // The loop needs all three slots. A retire that released just the named value would leave 2
    // and 3 in place, and frame 6 would fail to begin.
    for (uint64_t frame = 5; frame <= 7; ++frame) {
        ASSERT_EQ(ffxFsr4VkBeginFrame(backend.get(), frame), VK_SUCCESS) << frame;
        ASSERT_EQ(Execute(backend), FFX_OK);
    }
    ASSERT_EQ(ffxFsr4VkBeginFrame(backend.get(), 8), VK_NOT_READY);
    ASSERT_EQ(ffxFsr4VkRetireFrame(backend.get(), 5), VK_SUCCESS);
    ASSERT_EQ(ffxFsr4VkBeginFrame(backend.get(), 8), VK_SUCCESS);
    EXPECT_EQ(ffxFsr4VkRetireFrame(backend.get(), 7), VK_ERROR_VALIDATION_FAILED_EXT)
        << "below the open frame";
    EXPECT_EQ(ffxFsr4VkRetireFrame(nullptr, 7), VK_ERROR_INITIALIZATION_FAILED);
}

TEST(Fsr4BackendFrames, ConstantsFillTheSlotRegion) {
    Backend backend;
    ASSERT_EQ(backend.Create(), VK_SUCCESS);
    // One byte more than a slot's region of 0x80000 bytes, so the same vector serves the largest
    // size that fits and the first that does not.
    std::vector<uint8_t> data(0x80001, 0x5A);
    FfxConstantAllocation out{};
    EXPECT_EQ(backend->fpStageConstantBufferDataFunc(backend.get(), data.data(), 1, &out),
              FFX_ERROR_INVALID_ARGUMENT)
        << "no frame open";
    ASSERT_EQ(ffxFsr4VkBeginFrame(backend.get(), 1), VK_SUCCESS);
    EXPECT_EQ(backend->fpStageConstantBufferDataFunc(backend.get(), data.data(), 0, &out),
              FFX_ERROR_INVALID_SIZE);
    // A size that could never fit is a size error. A size that merely finds the region used up,
    // like the single byte asked for after the full allocation below, is out of range instead.
    EXPECT_EQ(backend->fpStageConstantBufferDataFunc(backend.get(), data.data(), 0x80001, &out),
              FFX_ERROR_INVALID_SIZE);
    out = backend.Stage(data.data(), 0x80000);
    EXPECT_EQ(out.offset, 0u);
    EXPECT_EQ(out.size, 0x80000u);
    EXPECT_EQ(backend->fpStageConstantBufferDataFunc(backend.get(), data.data(), 1, &out),
              FFX_ERROR_OUT_OF_RANGE);
    ASSERT_EQ(Execute(backend), FFX_OK);

    // Frame 1 was executed but not retired, so this frame gets slot 1 with an unused region that
    // starts at 1 * 0x80000.
    ASSERT_EQ(ffxFsr4VkBeginFrame(backend.get(), 2), VK_SUCCESS);
    const uint8_t one = 7, two = 9;
    const FfxConstantAllocation first = backend.Stage(&one, 1);
    // Offsets advance in steps of 256 while the reported size stays as asked: one byte at 0x80000
    // puts the next allocation at 0x80100.
    const FfxConstantAllocation second = backend.Stage(&two, 1);
    EXPECT_EQ(first.offset, 0x80000u) << "slot 1's region";
    EXPECT_EQ(second.offset, 0x80000u + 256);
    EXPECT_EQ(second.size, 1u);
    // Offsets count from the start of the whole ring, not of the slot's region, so they index the
    // mapping directly.
    EXPECT_EQ(Context(backend).ringMapping[second.offset], 9);
    ASSERT_EQ(Execute(backend), FFX_OK);
}

// Unregistration keeps the created resources at their indices and, of the
// queued jobs, only the clears of created resources.
TEST(Fsr4BackendFrames, ClearsSurviveUnregistration) {
    Backend backend;
    ASSERT_EQ(backend.Create(), VK_SUCCESS);
    ASSERT_EQ(backend.CreatePasses(), FFX_OK);
    const auto image = CallerImage(8, 8);
    const FfxFsr4VkExternalImageState state =
        ImageState(*image, VK_IMAGE_LAYOUT_UNDEFINED, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0,
                   VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                   VK_ACCESS_SHADER_READ_BIT);
    ASSERT_EQ(ffxFsr4VkSetExternalImageState(backend.get(), &state), VK_SUCCESS);
    // The registered image ends up at index 1 between two created resources, so its removal leaves
    // a gap that the texture at index 2 has to fill.
    const int32_t early = backend.CreateBuffer(64);
    FfxResourceInternal registered{};
    const FfxResource resource = TextureResource(*image, 4, 0x4);
    ASSERT_EQ(backend->fpRegisterResource(backend.get(), &resource, 0, &registered), FFX_OK);
    const int32_t late = backend.CreateTexture(FFX_SURFACE_FORMAT_R32_FLOAT, 2, 1);
    ASSERT_EQ(early, 0);
    ASSERT_EQ(registered.internalIndex, 1);
    ASSERT_EQ(late, 2);

    // All four jobs are queued with no frame open. The clear of the registered image and the
    // compute job have to go, which leaves the clear of index 0 and then the clear of index 2, in
    // that order.
    ASSERT_EQ(backend->fpScheduleGpuJob(backend.get(), ClearJob(early).get()), FFX_OK);
    ASSERT_EQ(backend->fpScheduleGpuJob(backend.get(), ClearJob(registered.internalIndex).get()),
              FFX_OK);
    ASSERT_EQ(backend->fpScheduleGpuJob(backend.get(), ComputeJob(13, 1).get()), FFX_OK);
    ASSERT_EQ(backend->fpScheduleGpuJob(backend.get(), ClearJob(late, 1.0f).get()), FFX_OK);
    Submit([&](VkCommandBuffer cmd) {
        ASSERT_EQ(backend->fpUnregisterResources(backend.get(), cmd, 0), FFX_OK);
    });

    const FfxFsr4VkContext& ctx = Context(backend);
    EXPECT_EQ(ctx.resourceCount, 2u);
    ASSERT_EQ(ctx.jobCount, 2u);
    EXPECT_EQ(ctx.jobs[0].target, early);
    EXPECT_EQ(ctx.jobs[1].target, 1) << "the late texture moved down into the freed index";
    EXPECT_EQ(ctx.jobs[1].color[0], 1.0f);
    // Width 2 identifies the created 2x1 texture; the caller's image that held index 1 before is 8
    // wide.
    EXPECT_EQ(ffxFsr4VkGetWidth(backend.get(), 1), 2u);
    FfxResource handle{};
    // Index 2 now lies past the two remaining resources. The query still succeeds and hands back a
    // null resource.
    ASSERT_EQ(backend->fpGetResource(backend.get(), &handle, {2}), FFX_OK);
    EXPECT_EQ(handle.resource, nullptr);

    // The clears wait in the queue across unregistration until a frame executes them. Their
    // targets must already be the new indices, because index 2 no longer holds anything.
    ASSERT_EQ(ffxFsr4VkBeginFrame(backend.get(), 1), VK_SUCCESS);
    EXPECT_EQ(Execute(backend), FFX_OK) << "the kept clears still run";
}

// Decodes a 16-bit float. A zero exponent means a subnormal, mantissa * 2^-24; otherwise the
// implicit leading bit adds 1024 and the scale is 2^(exponent - 25). For example, 0x3000 has
// exponent 12 and mantissa 0, giving 1024 * 2^-13 = 0.125.
float Half(uint16_t h) {
    const int exponent = (h >> 10) & 31;
    const float mantissa = static_cast<float>(h & 1023);
    const float value =
        exponent == 0 ? std::ldexp(mantissa, -24) : std::ldexp(1024.0f + mantissa, exponent - 25);
    return (h & 0x8000) ? -value : value;
}

// How one frame differs from the plain one.
struct Variation {
    // In bytes. RunFrame stages this many bytes from a vector of cb0_size / 4 floats, so the size
    // has to be a multiple of 4 or the read would run past the vector.
    uint32_t cb0_size = 16;
    // The state the caller's colour is registered with. A pass may read a registered image as
    // input only in the compute-read state.
    uint32_t colour_state = FFX_RESOURCE_STATE_COMPUTE_READ;
    // Called with the filled-in pre and post descriptions before RunFrame schedules its first job,
    // so an edit overrides the defaults. Left empty, it changes nothing.
    std::function<void(FfxComputeJobDescription& pre, FfxComputeJobDescription& post)> edit;
    std::array<float, 4> colour_value{0.5f, 0.25f, 1.0f, 1.0f};
    // A model pass queued before the pre-pass: every later job of the frame
    // moves to another position.
    bool leading_model_pass = false;
};

// One frame of every pass: the pre-pass scales the caller's colour into an
// owned texture and writes the scratch, twelve model passes add the
// initializer's first word to it, the post pass writes the caller's output.
class Fsr4BackendFrame : public testing::Test {
  protected:
    // A multiple of 8, so that the group counts below come out whole: 16 / 8 = 2 per axis for the
    // pre and post passes and 16 * 16 / 64 = 4 for a model pass.
    static constexpr uint32_t kSize = 16;

    void SetUp() override {
        ASSERT_EQ(backend.Create(), VK_SUCCESS);
        ASSERT_EQ(backend.CreatePasses(), FFX_OK);
        colour = CallerImage(kSize, kSize);
        output = CallerImage(kSize, kSize);
        const uint32_t init[4] = {3, 0, 0, 0};
        // One 32-bit word per texel, 1024 bytes. The creation order fixes the indices asserted
        // below, and the refusal test relies on it by naming the intermediate texture as plain 2.
        scratch = backend.CreateBuffer(kSize * kSize * 4);
        initializer = backend.CreateBuffer(sizeof(init), init);
        intermediate = backend.CreateTexture(FFX_SURFACE_FORMAT_R16G16B16A16_FLOAT, kSize, kSize);
        ASSERT_EQ(scratch, 0);
        ASSERT_EQ(initializer, 1);
        ASSERT_EQ(intermediate, 2);
        // Stays queued until the first RunFrame executes it. Later frames do not clear the scratch
        // again.
        ASSERT_EQ(backend->fpScheduleGpuJob(backend.get(), ClearJob(scratch).get()), FFX_OK);
        // Four 16-bit channels make 8 bytes per texel, 2048 bytes for the whole output.
        readback = std::make_unique<Readback>(kSize * kSize * 8);
    }

    // A host-visible buffer that stays mapped for its whole life. The destructor releases raw
    // handles, so a copy would release them twice; the fixture holds it through a unique_ptr.
    struct Readback {
        explicit Readback(vk::DeviceSize size) {
            const vk::Device device = VkTest::Device().GetDevice();
            buffer = device.createBuffer({{}, size, vk::BufferUsageFlagBits::eTransferDst}).value;
            const vk::MemoryRequirements req = device.getBufferMemoryRequirements(buffer);
            const auto& props = VkTest::Device().GetMemoryProperties();
            uint32_t type = 0;
            // Takes the first memory type that the buffer allows and the host can map. The loop
            // has no upper bound because Vulkan guarantees such a type for an ordinary buffer.
            while (!(req.memoryTypeBits & (1u << type)) ||
                   !(props.memoryTypes[type].propertyFlags &
                     vk::MemoryPropertyFlagBits::eHostVisible)) {
                ++type;
            }
            memory = device.allocateMemory({req.size, type}).value;
            (void)device.bindBufferMemory(buffer, memory, 0);
            mapping = device.mapMemory(memory, 0, size).value;
        }
        ~Readback() {
            const vk::Device device = VkTest::Device().GetDevice();
            device.unmapMemory(memory);
            device.destroyBuffer(buffer);
            device.freeMemory(memory);
        }
        vk::Buffer buffer;
        vk::DeviceMemory memory;
        void* mapping = nullptr;
    };

    // Records one frame; the output image is left in transfer-source layout
    // and copied into the readback buffer.
    FfxErrorCode RunFrame(uint64_t frame, const Variation& variation = {}) {
        const uint32_t cb0_size = variation.cb0_size;
        // Comes first because staging constants is refused while no frame is open.
        EXPECT_EQ(ffxFsr4VkBeginFrame(backend.get(), frame), VK_SUCCESS);
        // The first layout, stage and access say how the back end finds the image and must match
        // the clear recorded in front of the jobs below; the second three say how it has to leave
        // it.
        FfxFsr4VkExternalImageState colour_state = ImageState(
            *colour, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_TRANSFER_BIT,
            VK_ACCESS_TRANSFER_WRITE_BIT, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
            VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT);
        // The undefined starting layout lets the old contents go, which is fine as the post pass
        // writes the image anew. The final layout must be the one that the copy into the readback
        // buffer names.
        FfxFsr4VkExternalImageState output_state =
            ImageState(*output, VK_IMAGE_LAYOUT_UNDEFINED, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0,
                       VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_PIPELINE_STAGE_TRANSFER_BIT,
                       VK_ACCESS_TRANSFER_READ_BIT);
        EXPECT_EQ(ffxFsr4VkSetExternalImageState(backend.get(), &colour_state), VK_SUCCESS);
        EXPECT_EQ(ffxFsr4VkSetExternalImageState(backend.get(), &output_state), VK_SUCCESS);
        FfxResourceInternal in{}, out{};
        const FfxResource colour_resource = TextureResource(*colour, 4, variation.colour_state);
        const FfxResource output_resource = TextureResource(*output, 4, 0x2);
        EXPECT_EQ(backend->fpRegisterResource(backend.get(), &colour_resource, 0, &in), FFX_OK);
        EXPECT_EQ(backend->fpRegisterResource(backend.get(), &output_resource, 0, &out), FFX_OK);

        // The expected texels fit a product of all the constants: a colour of 0.5 gives 0.5 * 0.5
        // * 2.0 = 0.5 in the intermediate texture, and 0.5 * 0.25 = 0.125 in the output.
        std::vector<float> pre_scale(cb0_size / 4, 0.5f);
        const float weights[4] = {2.0f, 2.0f, 2.0f, 2.0f};
        const float post_scale[4] = {0.25f, 0.25f, 0.25f, 0.25f};
        const FfxConstantAllocation cb0 = backend.Stage(pre_scale.data(), cb0_size);
        const FfxConstantAllocation cb1 = backend.Stage(weights, sizeof(weights));
        const FfxConstantAllocation cb_post = backend.Stage(post_scale, sizeof(post_scale));

        auto pre = ComputeJob(0, kSize / 8, kSize / 8);
        FfxComputeJobDescription& p = pre->computeJobDescriptor;
        p.pipeline.srvTextureCount = 1;
        p.pipeline.uavTextureCount = 1;
        p.pipeline.uavBufferCount = 1;
        p.pipeline.constCount = 2;
        // The back end checks this identifier for a buffer output; a different one gets the frame
        // refused as an invalid argument.
        p.pipeline.uavBufferBindings[0].resourceIdentifier = FFX_FSR4_RESOURCE_IDENTIFIER_SCRATCH;
        p.srvTextures[0] = in;
        p.uavTextures[0] = {intermediate};
        p.uavBuffers[0] = {scratch};
        p.cbs[0] = cb0;
        p.cbs[1] = cb1;
        auto post = ComputeJob(13, kSize / 8, kSize / 8);
        FfxComputeJobDescription& q = post->computeJobDescriptor;
        q.pipeline.srvTextureCount = 1;
        q.pipeline.uavTextureCount = 1;
        q.pipeline.constCount = 1;
        q.srvTextures[0] = {intermediate};
        q.uavTextures[0] = out;
        q.cbs[0] = cb_post;
        // Both references point into the jobs themselves, so what the edit changes is what gets
        // scheduled below.
        if (variation.edit) {
            variation.edit(p, q);
        }
        // Binds the scratch as first input and as both outputs, with the initializer as second
        // input. Each pass thus reads what the one before it wrote, and the sum in the scratch
        // depends on all of them having run.
        const auto model_pass = [&](uint32_t pass) {
            auto model = ComputeJob(pass, kSize * kSize / 64);
            FfxComputeJobDescription& m = model->computeJobDescriptor;
            m.pipeline.srvBufferCount = 2;
            m.pipeline.uavBufferCount = 2;
            m.srvBuffers[0] = {scratch};
            m.srvBuffers[1] = {initializer};
            m.uavBuffers[0] = {scratch};
            m.uavBuffers[1] = {scratch};
            EXPECT_EQ(backend->fpScheduleGpuJob(backend.get(), model.get()), FFX_OK);
        };
        // Pass 1 then runs twice in this frame and thirteen model jobs are queued. The output
        // image stays the same, since model passes are given nothing but buffers.
        if (variation.leading_model_pass) {
            model_pass(1);
        }
        EXPECT_EQ(backend->fpScheduleGpuJob(backend.get(), pre.get()), FFX_OK);
        for (uint32_t pass = 1; pass <= 12; ++pass) {
            model_pass(pass);
        }
        EXPECT_EQ(backend->fpScheduleGpuJob(backend.get(), post.get()), FFX_OK);

        FfxErrorCode result = FFX_OK;
        Submit([&](VkCommandBuffer raw) {
            const vk::CommandBuffer cmd{raw};
            const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
            // Starting from the undefined layout makes this barrier valid in every frame, whatever
            // layout the last one left the image in. The contents are lost, but the clear right
            // after it replaces them.
            const vk::ImageMemoryBarrier to_dst{{},
                                                vk::AccessFlagBits::eTransferWrite,
                                                vk::ImageLayout::eUndefined,
                                                vk::ImageLayout::eTransferDstOptimal,
                                                VK_QUEUE_FAMILY_IGNORED,
                                                VK_QUEUE_FAMILY_IGNORED,
                                                colour->image,
                                                range};
            cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTopOfPipe,
                                vk::PipelineStageFlagBits::eTransfer, {}, {}, {}, to_dst);
            cmd.clearColorImage(colour->image, vk::ImageLayout::eTransferDstOptimal,
                                vk::ClearColorValue{variation.colour_value}, range);
            // Both back end calls are recorded between the clear and the copy: the passes read the
            // cleared colour, and the copy needs the output already in its final layout.
            result = backend->fpExecuteGpuJobs(backend.get(), raw, 0);
            EXPECT_EQ(backend->fpUnregisterResources(backend.get(), raw, 0), FFX_OK);
            cmd.copyImageToBuffer(
                output->image, vk::ImageLayout::eTransferSrcOptimal, readback->buffer,
                vk::BufferImageCopy{
                    0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {}, {kSize, kSize, 1}});
        });
        return result;
    }

    // Members are destroyed in reverse order, so the readback buffer and the caller's images go
    // before the back end does.
    Backend backend;
    std::unique_ptr<VkTest::OwnedImage> colour;
    std::unique_ptr<VkTest::OwnedImage> output;
    std::unique_ptr<Readback> readback;
    int32_t scratch = -1;
    int32_t initializer = -1;
    int32_t intermediate = -1;
};

TEST_F(Fsr4BackendFrame, EveryPassRunsInQueueOrder) {
    FfxEffectMemoryUsage before{};
    // Taken while the initializer's upload is still pending, so it includes the staging buffer
    // that is gone from the second reading.
    ASSERT_EQ(backend->fpGetEffectGpuMemoryUsage(backend.get(), 0, &before), FFX_OK);
    ASSERT_EQ(RunFrame(1), FFX_OK);

    const auto* texels = static_cast<const uint16_t*>(readback->mapping);
    const float expected[4] = {0.125f, 0.0625f, 0.25f, 0.25f};
    for (uint32_t i = 0; i < kSize * kSize; ++i) {
        for (uint32_t c = 0; c < 4; ++c) {
            ASSERT_EQ(Half(texels[i * 4 + c]), expected[c]) << "texel " << i << " channel " << c;
        }
    }
    void* mapped = nullptr;
    ASSERT_EQ(backend->fpMapResource(backend.get(), {scratch}, &mapped), FFX_OK);
    const auto* words = static_cast<const uint32_t*>(mapped);
    for (uint32_t i = 0; i < kSize * kSize; ++i) {
        // The pre-pass leaves 100 in each word and twelve model passes add 3 each, 136 in all. A
        // skipped pass, or one that read the scratch before the previous write was visible, could
        // change the sum.
        ASSERT_EQ(words[i], 100u + 12 * 3) << i;
    }
    ASSERT_EQ(backend->fpUnmapResource(backend.get(), {scratch}), FFX_OK);

    // The initializer's staging buffer goes once its frame retires.
    ASSERT_EQ(ffxFsr4VkRetireFrame(backend.get(), 1), VK_SUCCESS);
    FfxEffectMemoryUsage after{};
    ASSERT_EQ(backend->fpGetEffectGpuMemoryUsage(backend.get(), 0, &after), FFX_OK);
    EXPECT_LT(after.totalUsageInBytes, before.totalUsageInBytes);
    EXPECT_EQ(Context(backend).uploadCount, 0u);
}

// The frames of one slot keep their descriptor sets: what a frame binds
// differently must reach its passes, whether a caller's image, one of the
// back end's own textures or a job queued at another position.
TEST_F(Fsr4BackendFrame, AFrameBindsWhatItsJobsNameNotWhatTheSlotHeld) {
    const int32_t second =
        backend.CreateTexture(FFX_SURFACE_FORMAT_R16G16B16A16_FLOAT, kSize, kSize);
    ASSERT_GE(second, 0);
    const auto post_reads_second = [second](FfxComputeJobDescription&,
                                            FfxComputeJobDescription& post) {
        // The pre-pass still writes the default texture, so a stale binding would show the plain
        // result here instead of (0.125, 0, 0, 0).
        post.srvTextures[0] = {second};
    };
    struct Step {
        const char* what;
        Variation variation;
        // A caller colour image of its own from this frame on: the last
        // one keeps its contents.
        bool new_colour;
        // Clears the back end's second texture to (0.5, 0, 0, 0) before the
        // frame.
        bool clear_second;
        std::array<float, 4> expected;
    };
    // The output is a quarter of what the post pass reads; the pre-pass
    // writes a quarter of the colour into the texture it reads by default.
    const std::array<float, 4> plain{0.125f, 0.0625f, 0.25f, 0.25f};
    // The plain frame returns after the texture swap and after the shifted queue, so a binding
    // that was changed for one frame and then wrongly kept is caught as well.
    const Step steps[] = {
        {"first frame", {}, false, false, plain},
        {"another caller colour image",
         {.colour_value = {1.0f, 0.5f, 0.5f, 1.0f}},
         true,
         false,
         {0.25f, 0.125f, 0.125f, 0.25f}},
        {"the post pass reads another texture of the back end",
         {.edit = post_reads_second},
         false,
         true,
         {0.125f, 0.0f, 0.0f, 0.0f}},
        {"and the first one again", {}, false, false, plain},
        {"the jobs move one position", {.leading_model_pass = true}, false, false, plain},
        {"and back", {}, false, false, plain},
    };
    // Keeps replaced images alive until the test ends. Were one destroyed, the driver could give
    // its handle to the new image, and a stale binding would be harder to tell from a fresh one.
    std::vector<std::unique_ptr<VkTest::OwnedImage>> old_colours;
    uint64_t frame = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.new_colour) {
            old_colours.push_back(std::move(colour));
            colour = CallerImage(kSize, kSize);
        }
        // Scheduled before the frame opens, so the clear sits in the queue ahead of all of the
        // frame's passes.
        if (step.clear_second) {
            ASSERT_EQ(backend->fpScheduleGpuJob(backend.get(), ClearJob(second, 0.5f).get()),
                      FFX_OK);
        }
        ASSERT_EQ(RunFrame(++frame, step.variation), FFX_OK);
        EXPECT_EQ(Context(backend).slots[0].frameValue, frame) << "every frame reuses slot 0";
        // Retiring at once frees slot 0 before the next begin, so all six frames meet the same
        // descriptor sets.
        ASSERT_EQ(ffxFsr4VkRetireFrame(backend.get(), frame), VK_SUCCESS);
        const auto* texels = static_cast<const uint16_t*>(readback->mapping);
        for (uint32_t i = 0; i < kSize * kSize; ++i) {
            for (uint32_t c = 0; c < 4; ++c) {
                ASSERT_EQ(Half(texels[i * 4 + c]), step.expected[c])
                    << "texel " << i << " channel " << c;
            }
        }
    }
}

// Jobs the descriptor writes refuse: the frame ends with the code, its queue
// empty and its slot closed. A constant range past the device's uniform range
// is refused, not bound.
TEST_F(Fsr4BackendFrame, RefusedDescriptorWrites) {
    // The oversized constants must still fit a slot's region, or staging would fail before any
    // descriptor is written. With a limit of 65536, for example, 65552 bytes are staged and the
    // refusal comes from execution.
    const uint64_t limit =
        VkTest::Device().GetPhysicalDevice().getProperties().limits.maxUniformBufferRange;
    ASSERT_LT(limit, 0x80000u);
    using Job = FfxComputeJobDescription;
    struct Case {
        const char* what;
        Variation variation;
        FfxErrorCode expected;
    };
    // Each case changes one thing about a frame that otherwise succeeds. The edits reach the pre
    // or the post job; a refusal in the post job comes after thirteen acceptable jobs and must
    // still end the whole frame.
    const Case cases[] = {
        {"constants past the uniform range",
         {static_cast<uint32_t>(limit) + 16, FFX_RESOURCE_STATE_COMPUTE_READ, {}},
         FFX_ERROR_INVALID_SIZE},
        {"a used input left unbound",
         {16, FFX_RESOURCE_STATE_COMPUTE_READ,
          [](Job&, Job& post) { post.srvTextures[0].internalIndex = -1; }},
         FFX_ERROR_INVALID_ARGUMENT},
        {"a registered input without the compute-read state",
         {16, FFX_RESOURCE_STATE_UNORDERED_ACCESS, {}},
         FFX_ERROR_INVALID_ARGUMENT},
        {"a buffer output that is not the scratch",
         {16, FFX_RESOURCE_STATE_COMPUTE_READ,
          [](Job& pre, Job&) { pre.pipeline.uavBufferBindings[0].resourceIdentifier = 10; }},
         FFX_ERROR_INVALID_ARGUMENT},
        {"a texture where a buffer goes",
         {16, FFX_RESOURCE_STATE_COMPUTE_READ,
          [](Job& pre, Job&) { pre.uavBuffers[0].internalIndex = 2; }},
         FFX_ERROR_INVALID_ARGUMENT},
        {"three constant buffers",
         {16, FFX_RESOURCE_STATE_COMPUTE_READ, [](Job& pre, Job&) { pre.pipeline.constCount = 3; }},
         FFX_ERROR_OUT_OF_RANGE},
        {"22 texture inputs",
         {16, FFX_RESOURCE_STATE_COMPUTE_READ,
          [](Job& pre, Job&) { pre.pipeline.srvTextureCount = 22; }},
         FFX_ERROR_OUT_OF_RANGE},
    };
    uint64_t frame = 0;
    for (const Case& c : cases) {
        // A refused frame still uses up its value and is retired like any other, so the values
        // keep rising from case to case.
        ++frame;
        EXPECT_EQ(RunFrame(frame, c.variation), c.expected) << c.what;
        EXPECT_EQ(Context(backend).currentSlot, -1) << c.what;
        EXPECT_EQ(Context(backend).jobCount, 0u) << c.what;
        ASSERT_EQ(ffxFsr4VkRetireFrame(backend.get(), frame), VK_SUCCESS);
    }
    EXPECT_EQ(RunFrame(++frame), FFX_OK) << "the back end is whole after every refusal";
}

TEST(Fsr4BackendProfile, PrintsEveryThreeHundredFrames) {
    Backend backend;
    BackendSetup setup;
    setup.profile = true;
    const VkResult created = backend.Create(setup);
    ASSERT_EQ(created, VK_SUCCESS);
    ASSERT_EQ(backend.CreatePasses(), FFX_OK);
    ASSERT_NE(Context(backend).queryPool, VK_NULL_HANDLE);
    const int32_t buffer = backend.CreateBuffer(256);
    // Capturing starts after the setup, so nothing printed while the back end was created is
    // counted.
    testing::internal::CaptureStdout();
    for (uint64_t frame = 1; frame <= 300; ++frame) {
        ASSERT_EQ(ffxFsr4VkBeginFrame(backend.get(), frame), VK_SUCCESS);
        auto model = ComputeJob(4, 1);
        FfxComputeJobDescription& m = model->computeJobDescriptor;
        m.pipeline.srvBufferCount = 2;
        m.pipeline.uavBufferCount = 2;
        // One buffer fills all four bindings of the model pass. The test looks at the printed
        // profile and not at what the pass computes.
        m.srvBuffers[0] = m.srvBuffers[1] = m.uavBuffers[0] = m.uavBuffers[1] = {buffer};
        ASSERT_EQ(backend->fpScheduleGpuJob(backend.get(), model.get()), FFX_OK);
        ASSERT_EQ(Execute(backend), FFX_OK);
        ASSERT_EQ(ffxFsr4VkRetireFrame(backend.get(), frame), VK_SUCCESS);
        // Reading the captured text also ends the capture. The check shows that 299 frames print
        // nothing, and the new capture then holds the output of frame 300 alone.
        if (frame == 299) {
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
            testing::internal::CaptureStdout();
        }
    }
    const std::string out = testing::internal::GetCapturedStdout();
    // With start position 0, rfind can match at the very beginning or not at all, which makes this
    // a prefix test.
    EXPECT_EQ(out.rfind("FSR 4 profile: ", 0), 0u) << out;
    EXPECT_NE(out.find(" ms/frame over 300 frames\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" ms/frame  model 4\n"), std::string::npos) << out;
    // One line for the total and one for model pass 4, the only pass that ran; passes without
    // samples get no line.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
    EXPECT_EQ(Context(backend).passSampleCounts[4], 0u) << "sums restart";
}

} // namespace
