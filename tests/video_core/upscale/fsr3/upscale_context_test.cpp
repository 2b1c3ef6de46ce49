// The upscale context over the fake SDK on the test device: what create,
// dispatch, memory usage and destroy hand the SDK, and that every failure
// leaves nothing behind.
#include <cstdio>
#include <cstring>
#include <cwchar>

#include <gtest/gtest.h>

#include "fake_sdk.h"

namespace {

using namespace Fsr3Test;

// Drives the upscale context through its public calls and compares what reached the fake SDK with
// what the caller passed. The fake records the scratch memory, create description and dispatches,
// and its result fields let a test make a chosen step fail. Separate counters of live images and
// device memory show whether the wrapper gave everything back. Each test creates its own context
// from the same create info. The fake is reset between table rows, so recorded values belong to
// one row.
constexpr uint32_t Sampled = VK_IMAGE_USAGE_SAMPLED_BIT;

// Gives fields distinct or unusual values so that a dropped or swapped one shows in the SDK's
// record. Motion vectors use state 1, the output state 0 and the other images the default 2, which
// covers three different state translations. The sharpening switch is 5 so that its reduction to 1
// can be seen.
FfxVkPortableUpscaleDispatchInfo Dispatch() {
    FfxVkPortableUpscaleDispatchInfo d = UpscaleDispatch(1280, 720, 1920, 1080);
    d.motion_vectors.state = 1;
    d.reactive = Image(5, VK_FORMAT_R8_UNORM, 1280, 720, Sampled);
    d.output.state = 0;
    d.jitter_x = 0.25f;
    d.jitter_y = -0.25f;
    d.sharpness = 0.75f;
    d.enable_sharpening = 5;
    d.reset = 1;
    return d;
}

// Flags 33 are bits 0 and 5, and leave bit 7, the checking request, off. The sizes match the
// dispatch record exactly, so one more pixel of render width is already too much.
constexpr FfxVkPortableUpscaleCreateInfo Create(uint32_t flags = 33) {
    return {sizeof(FfxVkPortableUpscaleCreateInfo), flags, 1280, 720, 1920, 1080};
}

struct Fsr3Context : FakeDeviceTest {};

// Follows one context through its whole life. The steps depend on each other: the failed dispatch
// must come before the successful ones, and the calls on a dead context must come after destroy.
TEST_F(Fsr3Context, CreateDispatchMeasureDestroy) {
    const FfxVkPortableUpscaleCreateInfo create = Create();
    FfxVkPortableUpscaleContext* context = nullptr;
    ASSERT_EQ(ffxVkPortableUpscaleContextCreate(&device, &create, &context), FFX_VK_PORTABLE_OK);
    ASSERT_NE(context, nullptr);

    // One back end over aligned scratch memory of the size the SDK asked.
    ASSERT_EQ(fake.scratch.size(), 1u);
    // The address must be a multiple of 32, while the size must be the 1000 bytes asked for, not a
    // figure padded for alignment.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(fake.scratch[0]) % 32, 0u);
    EXPECT_EQ(fake.scratch_size[0], 1000u);
    EXPECT_EQ(fake.device.device, device.device);
    EXPECT_EQ(fake.device.physical_device, device.physical_device);
    EXPECT_EQ(std::memcmp(fake.device.options, device.device_options, sizeof(fake.device.options)),
              0);
    // Without bit 7 the flags pass through unchanged and no message callback is installed.
    EXPECT_EQ(fake.upscaler.flags, 33u);
    EXPECT_EQ(fake.upscaler.message, nullptr);
    EXPECT_EQ(fake.upscaler.max_render_width, 1280u);
    EXPECT_EQ(fake.upscaler.max_upscale_height, 1080u);
    EXPECT_EQ(fake.backends, 1);
    // The three owned images, each with its memory.
    EXPECT_EQ(live_images, 3);
    EXPECT_EQ(live_memory, 3);

    FfxVkPortableMemoryUsage usage{sizeof(usage)};
    EXPECT_EQ(ffxVkPortableUpscaleContextGetMemoryUsage(context, &usage), FFX_VK_PORTABLE_OK);
    EXPECT_EQ(usage.total_bytes, 12'345'678u);
    // The two figures differ, so mixing up the total and the aliasable bytes would be noticed.
    EXPECT_EQ(usage.aliasable_bytes, 4242u);

    // A failed dispatch leaves the owned images undefined for the next one.
    const FfxVkPortableUpscaleDispatchInfo info = Dispatch();
    // The failure is injected into the SDK, not the arguments, so this call is still recorded and
    // takes index 0. The two calls after it take indexes 1 and 2.
    fake.dispatch_result = FFX_VK_SDK_OTHER;
    EXPECT_EQ(ffxVkPortableUpscaleContextRecordDispatch(context, &info), FFX_VK_PORTABLE_SDK);
    fake.dispatch_result = FFX_VK_SDK_OK;
    EXPECT_EQ(ffxVkPortableUpscaleContextRecordDispatch(context, &info), FFX_VK_PORTABLE_OK);
    EXPECT_EQ(ffxVkPortableUpscaleContextRecordDispatch(context, &info), FFX_VK_PORTABLE_OK);
    ASSERT_EQ(fake.dispatches.size(), 3u);

    // Index 1 is the first dispatch to succeed. It follows a failed one, so its owned images must
    // still be marked undefined.
    const FfxVkSdkUpscalerDispatch& first = fake.dispatches[1];
    EXPECT_EQ(first.command_list, info.command_buffer);
    // Pairs each image with the handle, debug name and SDK state it should arrive with. Caller
    // states 2, 1 and 0 become compute read, generic read and common.
    const struct {
        const FfxVkSdkResource& resource;
        uintptr_t handle;
        const char* name;
        uint32_t state;
    } inputs[] = {
        {first.color, 1, "portable FSR3 color", FFX_VK_SDK_STATE_COMPUTE_READ},
        {first.depth, 2, "portable FSR3 depth", FFX_VK_SDK_STATE_COMPUTE_READ},
        {first.motion_vectors, 3, "portable FSR3 motion vectors", FFX_VK_SDK_STATE_GENERIC_READ},
        {first.reactive, 5, "portable FSR3 reactive mask", FFX_VK_SDK_STATE_COMPUTE_READ},
        {first.output, 4, "portable FSR3 output", FFX_VK_SDK_STATE_COMMON},
    };
    for (const auto& in : inputs) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(in.resource.handle), in.handle) << in.name;
        EXPECT_EQ(Narrow(in.resource.name), in.name);
        EXPECT_EQ(in.resource.state, in.state) << in.name;
    }
    EXPECT_EQ(first.color.description.width, 1280u);
    EXPECT_EQ(first.color.description.format, static_cast<uint32_t>(VK_FORMAT_R16G16B16A16_SFLOAT));
    // State 0 is common and also unordered access.
    EXPECT_EQ(first.output.description.usage, uint32_t{FFX_VK_SDK_USAGE_UAV});
    EXPECT_EQ(first.color.description.usage, uint32_t{FFX_VK_SDK_USAGE_READ_ONLY});
    // The caller passed sized records with null images here, and they must reach the SDK as null
    // resources.
    EXPECT_EQ(first.exposure.handle, nullptr);
    EXPECT_EQ(first.transparency_and_composition.handle, nullptr);

    // These three images belong to the context and not to the caller, so only their names,
    // formats, state and flags can be predicted. Their handles merely have to exist.
    const FfxVkSdkResource* owned[] = {&first.dilated_depth, &first.dilated_motion_vectors,
                                       &first.reconstructed_previous_depth};
    const char* names[] = {"portable FSR3 dilated depth", "portable FSR3 dilated motion vectors",
                           "portable FSR3 reconstructed previous depth"};
    const uint32_t formats[] = {FFX_VK_SDK_FORMAT_R32_FLOAT, FFX_VK_SDK_FORMAT_R16G16_FLOAT,
                                FFX_VK_SDK_FORMAT_R32_UINT};
    for (int i = 0; i < 3; ++i) {
        const FfxVkSdkResource& first_owned = *owned[i];
        EXPECT_NE(first_owned.handle, nullptr);
        EXPECT_EQ(Narrow(first_owned.name), names[i]);
        EXPECT_EQ(first_owned.state, uint32_t{FFX_VK_SDK_STATE_UNORDERED_ACCESS});
        EXPECT_EQ(first_owned.description.format, formats[i]);
        EXPECT_EQ(first_owned.description.flags, uint32_t{FFX_VK_SDK_RESOURCE_FLAG_UNDEFINED})
            << names[i];
    }
    // The dispatch at index 1 succeeded, so the contents now count as defined. Marking them
    // undefined again would tell the SDK that it may discard what the previous frame left.
    EXPECT_EQ(fake.dispatches[2].dilated_depth.description.flags, 0u);
    EXPECT_EQ(fake.dispatches[2].reconstructed_previous_depth.description.flags, 0u);

    EXPECT_EQ(first.jitter_x, 0.25f);
    EXPECT_EQ(first.jitter_y, -0.25f);
    EXPECT_EQ(first.render_width, 1280u);
    EXPECT_EQ(first.upscale_width, 1920u);
    EXPECT_EQ(first.sharpness, 0.75f);
    // Any non-zero switch should arrive as 1; the caller passed 5.
    EXPECT_EQ(first.enable_sharpening, 1u);
    EXPECT_EQ(first.reset, 1u);
    EXPECT_EQ(first.camera_far, 3000.0f);
    EXPECT_EQ(first.frame_time_delta, 16.6f);
    EXPECT_EQ(first.flags, 0u);

    // The dispatch is validated against the context's own create info.
    FfxVkPortableUpscaleDispatchInfo big = info;
    big.render_width = 1281;
    // The input images grow along with the render size, so no image is too small. The only fault
    // left is 1281 against the 1280 given at create.
    big.color.width = big.depth.width = big.motion_vectors.width = big.reactive.width = 1281;
    EXPECT_EQ(ffxVkPortableUpscaleContextRecordDispatch(context, &big), FFX_VK_PORTABLE_INVALID);
    // Still three, so the refused dispatch never reached the SDK.
    EXPECT_EQ(fake.dispatches.size(), 3u);

    EXPECT_EQ(ffxVkPortableUpscaleContextDestroy(context), FFX_VK_PORTABLE_OK);
    EXPECT_EQ(fake.destroys, 1);
    EXPECT_EQ(fake.live_contexts, 0);
    EXPECT_EQ(live_images, 0);
    EXPECT_EQ(live_memory, 0);
    // A destroyed context is refused by every call that takes one, and the destroy count below
    // stays at 1, so the SDK does not see a second destroy.
    EXPECT_EQ(ffxVkPortableUpscaleContextDestroy(context), FFX_VK_PORTABLE_INVALID);
    EXPECT_EQ(ffxVkPortableUpscaleContextRecordDispatch(context, &info), FFX_VK_PORTABLE_INVALID);
    EXPECT_EQ(ffxVkPortableUpscaleContextGetMemoryUsage(context, &usage), FFX_VK_PORTABLE_INVALID);
    EXPECT_EQ(fake.destroys, 1);
}

// An error from destroy does not mean that the context survived. The images and memory are gone
// and the handle is dead, so a caller must not retry, as the second destroy shows.
TEST_F(Fsr3Context, TheSdksDestroyErrorIsReturnedAfterEverythingIsFreed) {
    const FfxVkPortableUpscaleCreateInfo create = Create();
    FfxVkPortableUpscaleContext* context = nullptr;
    ASSERT_EQ(ffxVkPortableUpscaleContextCreate(&device, &create, &context), FFX_VK_PORTABLE_OK);
    fake.destroy_result = FFX_VK_SDK_INSUFFICIENT_MEMORY;
    EXPECT_EQ(ffxVkPortableUpscaleContextDestroy(context), FFX_VK_PORTABLE_OUT_OF_MEMORY);
    EXPECT_EQ(live_images, 0);
    EXPECT_EQ(live_memory, 0);
    EXPECT_EQ(ffxVkPortableUpscaleContextDestroy(context), FFX_VK_PORTABLE_INVALID);
}

TEST_F(Fsr3Context, FailuresLeaveNothingBehind) {
    // The injectors are plain function pointers, so they capture nothing and can only set fields
    // of the shared fake. Rows run from the earliest step of create to the latest. The destroy
    // count turns from 0 to 1 once a back end has been made, even where the SDK's own create then
    // reports an error.
    const struct {
        const char* what;
        void (*inject)();
        int32_t result;
        // The SDK context is destroyed again only when its back end exists.
        int destroys;
    } rows[] = {
        {"interface invalid pointer", [] { fake.interface_result = FFX_VK_SDK_INVALID_POINTER; },
         FFX_VK_PORTABLE_NULL, 0},
        {"interface out of memory", [] { fake.interface_result = FFX_VK_SDK_OUT_OF_MEMORY; },
         FFX_VK_PORTABLE_OUT_OF_MEMORY, 0},
        {"scratch too large", [] { fake.scratch_asked = SIZE_MAX; }, FFX_VK_PORTABLE_OUT_OF_MEMORY,
         0},
        {"back end fails", [] { fake.backend_result = FFX_VK_SDK_OTHER; }, FFX_VK_PORTABLE_SDK, 0},
        {"create fails before the back end",
         [] {
             // Both fields are needed: one stops the fake before it makes a back end, the other
             // chooses the error. With the error alone, as in the rows below, the back end exists
             // and one destroy is expected.
             fake.fail_before_backend = true;
             fake.create_result = FFX_VK_SDK_INVALID_ARGUMENT;
         },
         FFX_VK_PORTABLE_INVALID, 0},
        {"null device after the back end", [] { fake.create_result = FFX_VK_SDK_NULL_DEVICE; },
         FFX_VK_PORTABLE_NULL, 1},
        {"invalid size", [] { fake.create_result = FFX_VK_SDK_INVALID_SIZE; },
         FFX_VK_PORTABLE_INVALID, 1},
        {"invalid enumeration", [] { fake.create_result = FFX_VK_SDK_INVALID_ENUM; },
         FFX_VK_PORTABLE_INVALID, 1},
        {"out of range", [] { fake.create_result = FFX_VK_SDK_OUT_OF_RANGE; },
         FFX_VK_PORTABLE_INVALID, 1},
        {"insufficient memory", [] { fake.create_result = FFX_VK_SDK_INSUFFICIENT_MEMORY; },
         FFX_VK_PORTABLE_OUT_OF_MEMORY, 1},
        {"incomplete interface", [] { fake.create_result = FFX_VK_SDK_INCOMPLETE_INTERFACE; },
         FFX_VK_PORTABLE_SDK, 1},
        {"shared descriptions fail", [] { fake.shared_result = FFX_VK_SDK_OTHER; },
         FFX_VK_PORTABLE_SDK, 1},
        {"an owned image of a format the wrapper does not make", [] { fake.third_format = 5; },
         FFX_VK_PORTABLE_UNSUPPORTED, 1},
    };
    const FfxVkPortableUpscaleCreateInfo create = Create();
    for (const auto& row : rows) {
        // Must come before the injection, which it would otherwise wipe out. It also restarts the
        // destroy count for the row. The image and memory counters are not part of the fake, so
        // they reach 0 only if create releases what it made.
        fake = Fake{};
        row.inject();
        FfxVkPortableUpscaleContext* context = nullptr;
        EXPECT_EQ(ffxVkPortableUpscaleContextCreate(&device, &create, &context), row.result)
            << row.what;
        EXPECT_EQ(context, nullptr) << row.what;
        EXPECT_EQ(fake.destroys, row.destroys) << row.what;
        EXPECT_EQ(fake.live_contexts, 0) << row.what;
        EXPECT_EQ(live_images, 0) << row.what;
        EXPECT_EQ(live_memory, 0) << row.what;
    }
    // The required word is looked at before the SDK.
    fake = Fake{};
    // Done after the rows because it alters the device they all share, and every later create on
    // it would be refused as unsupported.
    device.upscale_required = 0;
    FfxVkPortableUpscaleContext* context = nullptr;
    EXPECT_EQ(ffxVkPortableUpscaleContextCreate(&device, &create, &context),
              FFX_VK_PORTABLE_UNSUPPORTED);
    // No scratch memory was handed over, so the refusal came before the SDK interface was set up.
    EXPECT_TRUE(fake.scratch.empty());
}

// The interface the SDK is handed answers only while its create runs.
TEST_F(Fsr3Context, TheTrackerAnswersOnlyInsideCreate) {
    const FfxVkPortableUpscaleCreateInfo create = Create();
    FfxVkPortableUpscaleContext* context = nullptr;
    ASSERT_EQ(ffxVkPortableUpscaleContextCreate(&device, &create, &context), FFX_VK_PORTABLE_OK);
    // Keeps a copy of the interface, callbacks included, so that one can be called after create
    // has returned, as an SDK holding on to it might do.
    FfxVkSdkInterface iface = fake.upscaler.backend;
    ASSERT_NE(iface.create_backend_context, nullptr);
    uint32_t id = 0;
    EXPECT_EQ(iface.create_backend_context(&iface, nullptr, &id), FFX_VK_SDK_INCOMPLETE_INTERFACE);
    // The late call was turned away without being forwarded, so the count is still the one from
    // create.
    EXPECT_EQ(fake.backends, 1);
    EXPECT_EQ(ffxVkPortableUpscaleContextDestroy(context), FFX_VK_PORTABLE_OK);
}

// Flag bit 7 asks for the SDK's checking and prints what it reports, in
// UTF-8 on the byte-oriented standard error.
TEST_F(Fsr3Context, DebugCheckingPrintsTheSdksMessagesAsUtf8) {
    // A stream's orientation is fixed once set. If standard error were already wide, byte output
    // would not work on it, so the test stops here.
    ASSERT_LT(std::fwide(stderr, -1), 0);
    // The first message has characters of each UTF-8 length: U+0064 takes one byte, U+00E9 two,
    // U+2713 three and U+1F600 four. Where wchar_t has 16 bits, the last one arrives as a
    // surrogate pair that must be joined before encoding. A null message must still print a line.
    const struct {
        uint32_t type;
        const wchar_t* message;
        const char* line;
    } rows[] = {
        {FFX_VK_SDK_MESSAGE_ERROR, L"d\u00e9j\u00e0 vu \u2713 \U0001F600",
         "portable FSR3 error: d\xc3\xa9j\xc3\xa0 vu \xe2\x9c\x93 \xf0\x9f\x98\x80\n"},
        {FFX_VK_SDK_MESSAGE_WARNING, L"plain", "portable FSR3 warning: plain\n"},
        {FFX_VK_SDK_MESSAGE_ERROR, nullptr, "portable FSR3 error: (no message)\n"},
    };
    const FfxVkPortableUpscaleCreateInfo create = Create(128 | 33);
    for (const auto& row : rows) {
        fake = Fake{};
        fake.send_message = true;
        fake.message_type = row.type;
        fake.message = row.message;
        FfxVkPortableUpscaleContext* context = nullptr;
        ::testing::internal::CaptureStderr();
        // The result is kept and asserted only after the capture has ended, since an assertion
        // that returned in between would leave standard error captured.
        const int32_t result = ffxVkPortableUpscaleContextCreate(&device, &create, &context);
        const std::string printed = ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(result, FFX_VK_PORTABLE_OK);
        // Bit 7 (128) is the wrapper's own and must not be passed on. It is replaced by the SDK's
        // 256, so 161 goes in and 289 comes out.
        EXPECT_EQ(fake.upscaler.flags, 33u | 256u);
        EXPECT_EQ(printed, row.line);
        EXPECT_EQ(ffxVkPortableUpscaleContextDestroy(context), FFX_VK_PORTABLE_OK);
    }
}

} // namespace
