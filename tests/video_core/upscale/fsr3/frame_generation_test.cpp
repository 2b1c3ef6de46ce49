// The frame-generation context over the fake SDK on the test device: what
// create hands the SDK, the prepare-then-dispatch order and the sources a
// dispatch may use.
#include <gtest/gtest.h>

#include "fake_sdk.h"

namespace {

using namespace Fsr3Test;

constexpr uint32_t Sampled = VK_IMAGE_USAGE_SAMPLED_BIT;
constexpr uint32_t Source = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | Sampled;
// Arbitrary non-null numbers used as image handles. The fake copies handles without using the
// images, so a test needs no real ones and can compare the numbers afterwards.
constexpr uintptr_t SourceImage = 0x51;
constexpr uintptr_t OtherImage = 0x52;

// Render size 1280x720, display size 1920x1080, then the source format and the output format. The
// two formats differ, so the fake's numbers, 10 for the source and 11 for the output, would reveal
// a swap.
FfxVkPortableFrameGenerationCreateInfo Create(uint32_t flags = 0) {
    return {sizeof(FfxVkPortableFrameGenerationCreateInfo),
            flags,
            1280,
            720,
            1920,
            1080,
            VK_FORMAT_R8G8B8A8_UNORM,
            VK_FORMAT_R16G16B16A16_SFLOAT};
}

// Sets a few values that are easy to recognise, so the test can follow them through the wrapper
// into what the SDK receives.
FfxVkPortableFrameGenerationPrepareInfo Prepare(uint64_t frame_id) {
    FfxVkPortableFrameGenerationPrepareInfo p = FramePrepare(1280, 720, frame_id);
    p.jitter_x = 0.5f;
    p.transfer_function = 2;
    p.camera_vectors[11] = 11.0f;
    return p;
}

FfxVkPortableImage SourceRecord(uintptr_t handle = SourceImage) {
    return Image(handle, VK_FORMAT_R8G8B8A8_UNORM, 1920, 1080, Source);
}

// GoogleTest builds a new fixture for each test, so the fake and the live counts start fresh every
// time.
struct Fsr3FrameGeneration : FakeDeviceTest {};

TEST_F(Fsr3FrameGeneration, CreateHandsTheSdkTwoBackEndsAndMapsTheFlags) {
    // 0x9F has bits 0 to 4 and bit 7 set. The low three, 0x07, become 0x38; bits 3 and 4, 0x18,
    // become 0x03; 0x80 stays, which gives 0xBB.
    const FfxVkPortableFrameGenerationCreateInfo create = Create(0x9F);
    FfxVkPortableFrameGenerationContext* context = nullptr;
    ASSERT_EQ(ffxVkPortableFrameGenerationContextCreate(&device, &create, &context),
              FFX_VK_PORTABLE_OK);
    // One back end for optical flow and one for interpolation, each with scratch memory of its
    // own.
    ASSERT_EQ(fake.scratch.size(), 2u);
    EXPECT_NE(fake.scratch[0], fake.scratch[1]);
    EXPECT_EQ(fake.backends, 2);
    // None of the create flags reach optical flow, which runs at display size, not render size.
    EXPECT_EQ(fake.flow.flags, 0u);
    EXPECT_EQ(fake.flow.width, 1920u);
    EXPECT_EQ(fake.flow.height, 1080u);
    // Bits 0-2 to 3-5, bits 3-4 to 0-1, bit 7 kept.
    EXPECT_EQ(fake.interpolation.flags, 0x38u | 0x3u | 0x80u);
    EXPECT_EQ(fake.interpolation.max_render_width, 1280u);
    EXPECT_EQ(fake.interpolation.display_height, 1080u);
    EXPECT_EQ(fake.interpolation.output_format, 11u);
    EXPECT_EQ(fake.interpolation.source_format, 10u);
    // Two images for optical flow, the vector and the scene change, and three for interpolation:
    // dilated depth, dilated motion vectors and reconstructed previous depth.
    EXPECT_EQ(live_images, 5);
    EXPECT_EQ(ffxVkPortableFrameGenerationContextDestroy(context), FFX_VK_PORTABLE_OK);
    EXPECT_EQ(fake.destroys, 2);
    EXPECT_EQ(live_images, 0);
    EXPECT_EQ(live_memory, 0);
    // A second destroy of the same handle is answered with an error and must not reach the SDK
    // again.
    EXPECT_EQ(ffxVkPortableFrameGenerationContextDestroy(context), FFX_VK_PORTABLE_INVALID);
}

// Makes create fail at successive stages and checks that whatever existed by then is released and
// that the caller's pointer stays null.
TEST_F(Fsr3FrameGeneration, CreateFailuresLeaveNothingBehind) {
    struct Row {
        const char* what;
        void (*inject)(FfxVkPortableFrameGenerationCreateInfo&);
        int32_t result;
        // The number of effect contexts that had a back end when create failed; each of them needs
        // one SDK destroy.
        int destroys;
    };
    // The unknown format is refused before any effect is created, hence 0 destroys. The
    // unsupported owned image is discovered after both effects exist, hence 2.
    const Row rows[] = {
        {"a format the SDK does not know",
         [](FfxVkPortableFrameGenerationCreateInfo& c) { c.source_format = VK_FORMAT_R32_SFLOAT; },
         FFX_VK_PORTABLE_INVALID, 0},
        {"optical flow fails after its back end",
         [](FfxVkPortableFrameGenerationCreateInfo&) { fake.create_result = FFX_VK_SDK_OTHER; },
         FFX_VK_PORTABLE_SDK, 1},
        {"interpolation fails after its back end",
         [](FfxVkPortableFrameGenerationCreateInfo&) {
             // Optical flow is created first, so the second create is interpolation. It fails with
             // its back end already made, and both contexts have to be destroyed.
             fake.fail_at = 2;
             fake.create_result = FFX_VK_SDK_OUT_OF_MEMORY;
         },
         FFX_VK_PORTABLE_OUT_OF_MEMORY, 2},
        {"interpolation fails before its back end",
         [](FfxVkPortableFrameGenerationCreateInfo&) {
             fake.fail_at = 2;
             // Interpolation returns before making its back end, so optical flow's context is the
             // one left to destroy.
             fake.fail_before_backend = true;
             fake.create_result = FFX_VK_SDK_INVALID_ENUM;
         },
         FFX_VK_PORTABLE_INVALID, 1},
        {"an interface fails",
         [](FfxVkPortableFrameGenerationCreateInfo&) {
             // Interfaces are needed before an effect can be created, so no context exists yet.
             fake.interface_result = FFX_VK_SDK_NULL_DEVICE;
         },
         FFX_VK_PORTABLE_NULL, 0},
        {"an owned image of a format the wrapper does not make",
         [](FfxVkPortableFrameGenerationCreateInfo&) { fake.third_format = 5; },
         FFX_VK_PORTABLE_UNSUPPORTED, 2},
    };
    for (const Row& row : rows) {
        // The fixture resets the fake once per test, not per row, and the create counter has to
        // start at 0 for `fail_at` to hit the intended effect. The injection follows, as it writes
        // into the fake. The live counts are not reset, so a leak in one row also fails the rows
        // after it.
        fake = Fake{};
        FfxVkPortableFrameGenerationCreateInfo create = Create();
        row.inject(create);
        FfxVkPortableFrameGenerationContext* context = nullptr;
        EXPECT_EQ(ffxVkPortableFrameGenerationContextCreate(&device, &create, &context), row.result)
            << row.what;
        EXPECT_EQ(context, nullptr) << row.what;
        EXPECT_EQ(fake.destroys, row.destroys) << row.what;
        // A context that was forgotten would leave this above 0, and one destroyed twice would
        // take it below.
        EXPECT_EQ(fake.live_contexts, 0) << row.what;
        EXPECT_EQ(live_images, 0) << row.what;
        EXPECT_EQ(live_memory, 0) << row.what;
    }
}

// Walks one context through two frames. A dispatch is accepted when its frame id matches the last
// prepare and that frame has not been dispatched yet; the next prepare opens the next frame.
TEST_F(Fsr3FrameGeneration, EachPreparedFrameIsDispatchedOnce) {
    const FfxVkPortableFrameGenerationCreateInfo create = Create();
    FfxVkPortableFrameGenerationContext* context = nullptr;
    ASSERT_EQ(ffxVkPortableFrameGenerationContextCreate(&device, &create, &context),
              FFX_VK_PORTABLE_OK);
    const FfxVkPortableImage source = SourceRecord();

    // Before any prepare.
    const FfxVkPortableFrameGenerationDispatchInfo frame7 = FrameDispatch(7, SourceImage, 0);
    EXPECT_EQ(ffxVkPortableFrameGenerationContextRecordDispatch(context, &frame7),
              FFX_VK_PORTABLE_INVALID);

    const FfxVkPortableFrameGenerationPrepareInfo prepare7 = Prepare(7);
    ASSERT_EQ(ffxVkPortableFrameGenerationContextPrepare(context, &prepare7, &source),
              FFX_VK_PORTABLE_OK);
    // A single prepare call on the wrapper runs both the optical flow dispatch and the
    // interpolation prepare.
    ASSERT_EQ(fake.flows.size(), 1u);
    ASSERT_EQ(fake.prepares.size(), 1u);
    // This and the references below point into vectors of the fake. A later prepare or dispatch
    // appends to them and may move the elements, so the second frame is read by index again.
    const FfxVkSdkOpticalFlowDispatch& flow = fake.flows[0];
    EXPECT_EQ(reinterpret_cast<uintptr_t>(flow.color.handle), SourceImage);
    EXPECT_EQ(Narrow(flow.color.name), "portable FSR3 FI interpolation source");
    EXPECT_EQ(Narrow(flow.vector.name), "portable FSR3 optical-flow vector");
    EXPECT_EQ(Narrow(flow.scene_change.name), "portable FSR3 optical-flow scene change");
    // Nothing has written this image yet, so on its first use the SDK is told that its contents
    // are undefined.
    EXPECT_EQ(flow.vector.description.flags, uint32_t{FFX_VK_SDK_RESOURCE_FLAG_UNDEFINED});
    // The value set in Prepare travels with the prepare call to optical flow.
    EXPECT_EQ(flow.transfer_function, 2u);
    const FfxVkSdkInterpolationPrepare& prepared = fake.prepares[0];
    EXPECT_EQ(Narrow(prepared.depth.name), "portable FSR3 FI depth");
    EXPECT_EQ(Narrow(prepared.motion_vectors.name), "portable FSR3 FI motion vectors");
    EXPECT_EQ(Narrow(prepared.dilated_depth.name), "portable FSR3 FI dilated depth");
    EXPECT_EQ(Narrow(prepared.reconstructed_previous_depth.name),
              "portable FSR3 FI reconstructed previous depth");
    EXPECT_EQ(prepared.dilated_depth.description.flags,
              uint32_t{FFX_VK_SDK_RESOURCE_FLAG_UNDEFINED});
    EXPECT_EQ(prepared.frame_id, 7u);
    EXPECT_EQ(prepared.jitter_x, 0.5f);
    EXPECT_EQ(prepared.camera_vectors[11], 11.0f);

    // Another frame id, then the prepared one, then a second dispatch.
    const FfxVkPortableFrameGenerationDispatchInfo frame8 = FrameDispatch(8, SourceImage, 0);
    // The refusal does not use up the prepared frame: the matching dispatch right after it still
    // succeeds.
    EXPECT_EQ(ffxVkPortableFrameGenerationContextRecordDispatch(context, &frame8),
              FFX_VK_PORTABLE_INVALID);
    EXPECT_EQ(ffxVkPortableFrameGenerationContextRecordDispatch(context, &frame7),
              FFX_VK_PORTABLE_OK);
    // The frame was used up by the dispatch above, so the same id is refused until another
    // prepare.
    EXPECT_EQ(ffxVkPortableFrameGenerationContextRecordDispatch(context, &frame7),
              FFX_VK_PORTABLE_INVALID);
    // Four dispatches were tried so far and one was accepted; the refused ones never reached the
    // SDK.
    ASSERT_EQ(fake.interpolations.size(), 1u);
    const FfxVkSdkInterpolationDispatch& out = fake.interpolations[0];
    // Without a HUD-less image the present colour stands in.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(out.hudless_color.handle), SourceImage);
    EXPECT_EQ(Narrow(out.hudless_color.name), "portable FSR3 FI HUDless color");
    EXPECT_EQ(Narrow(out.present_color.name), "portable FSR3 FI present color");
    EXPECT_EQ(Narrow(out.output.name), "portable FSR3 FI output");
    EXPECT_EQ(out.distortion_field.handle, nullptr);
    EXPECT_EQ(out.optical_flow_block_size, 8);
    // The scale is one over the display size, not one over the render size of 1280x720.
    EXPECT_FLOAT_EQ(out.optical_flow_scale_x, 1.0f / 1920.0f);
    EXPECT_FLOAT_EQ(out.optical_flow_scale_y, 1.0f / 1080.0f);
    EXPECT_EQ(out.frame_id, 7u);
    // The undefined flag is gone, since the optical flow run during prepare has filled the vector
    // by now.
    EXPECT_EQ(out.optical_flow_vector.description.flags, 0u);

    // The next frame: the images hold defined contents; the present colour
    // alone must be the prepared source.
    FfxVkPortableFrameGenerationPrepareInfo prepare8 = Prepare(8);
    prepare8.reset = 1;
    ASSERT_EQ(ffxVkPortableFrameGenerationContextPrepare(context, &prepare8, &source),
              FFX_VK_PORTABLE_OK);
    EXPECT_EQ(fake.flows[1].vector.description.flags, 0u);
    EXPECT_EQ(fake.prepares[1].dilated_depth.description.flags, 0u);
    // The last argument, 0, means no HUD-less image, so the present colour itself has to be the
    // prepared source. OtherImage is not, and the dispatch is refused.
    const FfxVkPortableFrameGenerationDispatchInfo other = FrameDispatch(8, OtherImage, 0);
    EXPECT_EQ(ffxVkPortableFrameGenerationContextRecordDispatch(context, &other),
              FFX_VK_PORTABLE_INVALID);
    // With a HUD-less image given, that one has to match the prepared source, and the present
    // colour may be a different image.
    const FfxVkPortableFrameGenerationDispatchInfo hudless =
        FrameDispatch(8, OtherImage, SourceImage);
    EXPECT_EQ(ffxVkPortableFrameGenerationContextRecordDispatch(context, &hudless),
              FFX_VK_PORTABLE_OK);
    ASSERT_EQ(fake.interpolations.size(), 2u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(fake.interpolations[1].present_color.handle), OtherImage);
    // The prepare's reset carries into its dispatch.
    EXPECT_EQ(fake.interpolations[1].reset, 1u);

    EXPECT_EQ(ffxVkPortableFrameGenerationContextDestroy(context), FFX_VK_PORTABLE_OK);
    // A destroyed context is refused as invalid, not as a null argument.
    EXPECT_EQ(ffxVkPortableFrameGenerationContextPrepare(context, &prepare8, &source),
              FFX_VK_PORTABLE_INVALID);
}

// Spoils one property at a time of records that are otherwise accepted, so a refusal can be put
// down to that property.
TEST_F(Fsr3FrameGeneration, SourcesAndOutputsAreChecked) {
    const FfxVkPortableFrameGenerationCreateInfo create = Create();
    FfxVkPortableFrameGenerationContext* context = nullptr;
    ASSERT_EQ(ffxVkPortableFrameGenerationContextCreate(&device, &create, &context),
              FFX_VK_PORTABLE_OK);
    const FfxVkPortableFrameGenerationPrepareInfo prepare = Prepare(1);
    const struct {
        const char* what;
        void (*change)(FfxVkPortableImage&);
    } sources[] = {
        {"short record", [](FfxVkPortableImage& s) { s.size = 47; }},
        {"no image", [](FfxVkPortableImage& s) { s.image = VK_NULL_HANDLE; }},
        {"another format", [](FfxVkPortableImage& s) { s.format = VK_FORMAT_B8G8R8A8_UNORM; }},
        {"smaller than the display", [](FfxVkPortableImage& s) { s.width = 1919; }},
        {"no mip level", [](FfxVkPortableImage& s) { s.mip_count = 0; }},
        {"two layers", [](FfxVkPortableImage& s) { s.layer_count = 2; }},
        {"not a transfer source", [](FfxVkPortableImage& s) { s.usage = Sampled; }},
    };
    // Starts from a good record in every row, so changes do not add up.
    for (const auto& row : sources) {
        FfxVkPortableImage source = SourceRecord();
        row.change(source);
        EXPECT_EQ(ffxVkPortableFrameGenerationContextPrepare(context, &prepare, &source),
                  FFX_VK_PORTABLE_INVALID)
            << row.what;
    }
    // The source is checked before any SDK work, so not even optical flow has run.
    EXPECT_TRUE(fake.flows.empty());
    FfxVkPortableFrameGenerationPrepareInfo bad = prepare;
    // One past the value 2 that the other tests pass successfully.
    bad.transfer_function = 3;
    const FfxVkPortableImage source = SourceRecord();
    EXPECT_EQ(ffxVkPortableFrameGenerationContextPrepare(context, &bad, &source),
              FFX_VK_PORTABLE_INVALID);
    // A missing record has an error of its own, apart from a record with bad contents.
    EXPECT_EQ(ffxVkPortableFrameGenerationContextPrepare(context, &prepare, nullptr),
              FFX_VK_PORTABLE_NULL);

    // A failed SDK prepare leaves no frame to dispatch.
    fake.dispatch_result = FFX_VK_SDK_OTHER;
    // The planted failure comes from the optical flow dispatch inside prepare.
    EXPECT_EQ(ffxVkPortableFrameGenerationContextPrepare(context, &prepare, &source),
              FFX_VK_PORTABLE_SDK);
    // Cleared before the dispatch is tried, so the refusal below comes from the missing frame and
    // not from the planted error.
    fake.dispatch_result = FFX_VK_SDK_OK;
    const FfxVkPortableFrameGenerationDispatchInfo dispatch = FrameDispatch(1, SourceImage, 0);
    EXPECT_EQ(ffxVkPortableFrameGenerationContextRecordDispatch(context, &dispatch),
              FFX_VK_PORTABLE_INVALID);

    // The same frame id can be prepared again after the failure.
    ASSERT_EQ(ffxVkPortableFrameGenerationContextPrepare(context, &prepare, &source),
              FFX_VK_PORTABLE_OK);
    const struct {
        const char* what;
        void (*change)(FfxVkPortableFrameGenerationDispatchInfo&);
    } dispatches[] = {
        {"output of another format",
         [](FfxVkPortableFrameGenerationDispatchInfo& d) {
             // The context was created for a VK_FORMAT_R16G16B16A16_SFLOAT output, so this one
             // does not match.
             d.output.format = VK_FORMAT_R8G8B8A8_UNORM;
         }},
        {"present colour of another format",
         [](FfxVkPortableFrameGenerationDispatchInfo& d) {
             // The prepared source moves to the HUD-less slot, so the source check passes and the
             // present colour's format is what gets refused.
             d.hudless_color = d.present_color;
             d.present_color.format = VK_FORMAT_B8G8R8A8_UNORM;
         }},
        {"a display rectangle past the display",
         [](FfxVkPortableFrameGenerationDispatchInfo& d) { d.rect_left = 1; }},
    };
    for (const auto& row : dispatches) {
        FfxVkPortableFrameGenerationDispatchInfo d = dispatch;
        row.change(d);
        EXPECT_EQ(ffxVkPortableFrameGenerationContextRecordDispatch(context, &d),
                  FFX_VK_PORTABLE_INVALID)
            << row.what;
    }
    EXPECT_TRUE(fake.interpolations.empty());
    // The frame prepared before the loop is still open: refused dispatches do not use it up.
    EXPECT_EQ(ffxVkPortableFrameGenerationContextRecordDispatch(context, &dispatch),
              FFX_VK_PORTABLE_OK);
    EXPECT_EQ(ffxVkPortableFrameGenerationContextDestroy(context), FFX_VK_PORTABLE_OK);
}

} // namespace
