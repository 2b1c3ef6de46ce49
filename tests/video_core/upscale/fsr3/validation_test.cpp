// The wrapper's validators and issue names, without a device: one valid
// record per kind, one change per row.
#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "records.h"
#include "video_core/upscale/ffx/ffx_vk_portable.h"

namespace {

using Fsr3Test::Image;

// Checks the argument rules that need no working device. Validators return a bit mask of issues,
// and the tables change one thing in a valid record and list the exact mask expected, so an extra
// bit fails as surely as a missing one. Dispatch and prepare validators also report the issues of
// the create info they are given, which is why the expectations are combined. The last tests move
// from masks to result codes, and show which argument faults the context calls refuse and in what
// order.
constexpr uint32_t Sampled = VK_IMAGE_USAGE_SAMPLED_BIT;
constexpr uint32_t Storage = VK_IMAGE_USAGE_STORAGE_BIT;
// The present and HUDless colours need both bits; sampled alone raises issue 128.
constexpr uint32_t Source = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | Sampled;

// The output maximum is twice the render maximum in each direction, so either can be exceeded by
// one pixel without disturbing the other.
FfxVkPortableUpscaleCreateInfo UpscaleCreate(uint32_t flags = 0) {
    return {sizeof(FfxVkPortableUpscaleCreateInfo), flags, 1920, 1080, 3840, 2160};
}

// Render 1920x1080 to 3840x2160, no exposure, reactive or transparency image.
FfxVkPortableUpscaleDispatchInfo UpscaleDispatch() {
    FfxVkPortableUpscaleDispatchInfo d = Fsr3Test::UpscaleDispatch(1920, 1080, 3840, 2160);
    // The shared record gives depth the colour aspect. Setting the depth aspect here makes the
    // valid row cover it as well.
    d.depth.aspect = VK_IMAGE_ASPECT_DEPTH_BIT;
    d.sharpness = 0.5f;
    return d;
}

// Render and display sizes are equal, so a render width of 1921 is already above the display.
FfxVkPortableFrameGenerationCreateInfo FrameCreate(uint32_t flags = 0) {
    return {sizeof(FfxVkPortableFrameGenerationCreateInfo),
            flags,
            1920,
            1080,
            1920,
            1080,
            VK_FORMAT_R8G8B8A8_UNORM,
            VK_FORMAT_R16G16B16A16_SFLOAT};
}

FfxVkPortableFrameGenerationPrepareInfo FramePrepare() {
    return Fsr3Test::FramePrepare(1920, 1080, 7);
}

// Uses the same frame id, 7, as the prepare record, with image 5 as the present colour and no
// HUDless colour.
FfxVkPortableFrameGenerationDispatchInfo FrameDispatch() {
    return Fsr3Test::FrameDispatch(7, 5, 0);
}

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
// The field of view must stay below pi, so this value is the first refused at the upper end, just
// as 0 is at the lower.
constexpr float Pi = 3.1415927f;

// Bits add up when one change breaks several rules. A render width of 1921 is above the maximum
// (8) and also wider than the 1920 images (32), so the mask is 40.
TEST(Fsr3Validation, EachRuleSetsItsOwnIssue) {
    using C = FfxVkPortableUpscaleCreateInfo;
    using D = FfxVkPortableUpscaleDispatchInfo;
    // The dispatch column holds what the dispatch adds to the create issues. For a zero output
    // height, create reports 4 and 16, the dispatch reports 16 again because 2160 exceeds 0, and
    // the combined mask is 20.
    const struct {
        const char* what;
        std::function<void(C&, D&)> change;
        uint64_t create_issues;
        uint64_t dispatch_issues;
    } rows[] = {
        {"valid", [](C&, D&) {}, 0, 0},
        {"create size 23", [](C& c, D&) { c.size = 23; }, 1, 1},
        {"dispatch size 431", [](C&, D& d) { d.size = 431; }, 0, 1},
        {"output below render",
         [](C& c, D&) {
             // A 1280x720 output is smaller than the 1920x1080 render maximum, which is the create
             // issue. The dispatch still asks for 3840x2160, which exceeds it too and sets the
             // same bit.
             c.max_output_width = 1280;
             c.max_output_height = 720;
         },
         16, 16},
        {"zero output height", [](C& c, D&) { c.max_output_height = 0; }, 4 | 16, 16},
        {"zero render width", [](C&, D& d) { d.render_width = 0; }, 0, 4},
        {"render above maximum", [](C&, D& d) { d.render_width = 1921; }, 0, 8 | 32},
        {"output above maximum", [](C&, D& d) { d.output_height = 2161; }, 0, 16 | 32},
        {"null command buffer", [](C&, D& d) { d.command_buffer = VK_NULL_HANDLE; }, 0, 2},
        {"null depth", [](C&, D& d) { d.depth.image = VK_NULL_HANDLE; }, 0, 2},
        {"null output", [](C&, D& d) { d.output.image = VK_NULL_HANDLE; }, 0, 2},
        {"short exposure record", [](C&, D& d) { d.exposure.size = 47; }, 0, 1},
        {"motion vectors 1919 wide", [](C&, D& d) { d.motion_vectors.width = 1919; }, 0, 32},
        {"reactive smaller than render",
         [](C&, D& d) { d.reactive = Image(9, VK_FORMAT_R8_UNORM, 960, 540, Sampled); }, 0, 32},
        {"exposure 1x1",
         [](C&, D& d) { d.exposure = Image(9, VK_FORMAT_R32G32_SFLOAT, 1, 1, Sampled); }, 0, 0},
        {"colour format undefined", [](C&, D& d) { d.color.format = VK_FORMAT_UNDEFINED; }, 0, 64},
        {"output without storage", [](C&, D& d) { d.output.usage = Sampled; }, 0, 128},
        {"colour without sampled", [](C&, D& d) { d.color.usage = Storage; }, 0, 128},
        {"two layers", [](C&, D& d) { d.depth.layer_count = 2; }, 0, 128},
        {"no mip level", [](C&, D& d) { d.depth.mip_count = 0; }, 0, 128},
        {"empty aspect", [](C&, D& d) { d.color.aspect = 0; }, 0, 128},
        {"state 9", [](C&, D& d) { d.motion_vectors.state = 9; }, 0, 128},
        {"NaN jitter", [](C&, D& d) { d.jitter_x = NaN; }, 0, 256},
        {"infinite far", [](C&, D& d) { d.camera_far = INFINITY; }, 0, 256},
        {"frame time 0", [](C&, D& d) { d.frame_time_delta = 0.0f; }, 0, 512},
        {"pre-exposure 0", [](C&, D& d) { d.pre_exposure = 0.0f; }, 0, 1024},
        {"sharpness 1.0", [](C&, D& d) { d.sharpness = 1.0f; }, 0, 0},
        {"sharpness 1.0001", [](C&, D& d) { d.sharpness = 1.0001f; }, 0, 2048},
        {"sharpness -0.1", [](C&, D& d) { d.sharpness = -0.1f; }, 0, 2048},
        {"field of view pi", [](C&, D& d) { d.camera_fov_y = Pi; }, 0, 4096},
        {"field of view 0", [](C&, D& d) { d.camera_fov_y = 0.0f; }, 0, 4096},
        {"near 0", [](C&, D& d) { d.camera_near = 0.0f; }, 0, 4096},
        {"units per metre 0", [](C&, D& d) { d.view_space_to_meters = 0.0f; }, 0, 4096},
        {"near 10 far 1",
         [](C&, D& d) {
             // Near above far is a camera issue only while flag bit 4 is clear. The next row has
             // the same camera with the bit set and expects no issue.
             d.camera_near = 10.0f;
             d.camera_far = 1.0f;
         },
         0, 4096},
        {"near 10 far 1, flag bit 4",
         [](C& c, D& d) {
             c.flags = 16;
             d.camera_near = 10.0f;
             d.camera_far = 1.0f;
         },
         0, 0},
        {"field of view pi, flag bit 4",
         [](C& c, D& d) {
             // The flag lifts only the near and far ordering; the field of view is still checked.
             c.flags = 16;
             d.camera_fov_y = Pi;
         },
         0, 4096},
    };
    for (const auto& row : rows) {
        // Every row starts from fresh records, so changes do not pile up.
        C create = UpscaleCreate();
        D dispatch = UpscaleDispatch();
        row.change(create, dispatch);
        EXPECT_EQ(ffxVkPortableValidateUpscaleCreateInfo(&create), row.create_issues) << row.what;
        // The create info is passed along because the dispatch is measured against its maxima and
        // its flags.
        EXPECT_EQ(ffxVkPortableValidateUpscaleDispatchInfo(&create, &dispatch),
                  row.create_issues | row.dispatch_issues)
            << row.what;
    }
    const C create = UpscaleCreate();
    // A null record counts as a wrong struct size and gives issue 1.
    EXPECT_EQ(ffxVkPortableValidateUpscaleCreateInfo(nullptr), 1u);
    EXPECT_EQ(ffxVkPortableValidateUpscaleDispatchInfo(&create, nullptr), 1u);
    // A short create info stops the checks: the dispatch's own faults are not looked at.
    D broken = UpscaleDispatch();
    // The null command buffer would add issue 2 if the dispatch were looked at, but the expected
    // mask is 1 alone.
    broken.command_buffer = VK_NULL_HANDLE;
    EXPECT_EQ(ffxVkPortableValidateUpscaleDispatchInfo(nullptr, &broken), 1u);
}

// One change is seen by three validators. A create fault appears in all three masks, while a
// prepare fault must not leak into the dispatch mask, nor the reverse. A display width of 2000
// exceeds the 1920 of create (16) and also the 1920 wide images (32), giving 48.
TEST(Fsr3Validation, FrameGenerationRules) {
    using C = FfxVkPortableFrameGenerationCreateInfo;
    using P = FfxVkPortableFrameGenerationPrepareInfo;
    using D = FfxVkPortableFrameGenerationDispatchInfo;
    // A NaN luminance sets two bits, 256 for not being finite and 16384 for the range, because the
    // two rules are judged separately.
    const struct {
        const char* what;
        std::function<void(C&, P&, D&)> change;
        uint64_t create_issues;
        uint64_t prepare_issues;
        uint64_t dispatch_issues;
    } rows[] = {
        {"valid", [](C&, P&, D&) {}, 0, 0, 0},
        {"create size 31", [](C& c, P&, D&) { c.size = 31; }, 1, 1, 1},
        {"render above display", [](C& c, P&, D&) { c.max_render_width = 1921; }, 16, 16, 16},
        {"zero display", [](C& c, P&, D&) { c.display_height = 0; }, 4 | 16, 0, 16},
        {"output format undefined", [](C& c, P&, D&) { c.output_format = 0; }, 64, 64, 64},
        {"prepare size 231", [](C&, P& p, D&) { p.size = 231; }, 0, 1, 0},
        {"dispatch size 279", [](C&, P&, D& d) { d.size = 279; }, 0, 0, 1},
        {"render above maximum", [](C&, P& p, D&) { p.render_height = 1081; }, 0, 8 | 32, 0},
        {"null depth", [](C&, P& p, D&) { p.depth.image = VK_NULL_HANDLE; }, 0, 2, 0},
        {"prepare transfer function 3", [](C&, P& p, D&) { p.transfer_function = 3; }, 0, 16384, 0},
        {"transfer function 2",
         [](C&, P& p, D& d) { p.transfer_function = d.transfer_function = 2; }, 0, 0, 0},
        {"dispatch transfer function 3", [](C&, P&, D& d) { d.transfer_function = 3; }, 0, 0,
         16384},
        {"luminance min above max", [](C&, P& p, D&) { p.min_luminance = 2.0f; }, 0, 16384, 0},
        {"negative luminance", [](C&, P&, D& d) { d.min_luminance = -1.0f; }, 0, 0, 16384},
        {"NaN luminance", [](C&, P& p, D&) { p.max_luminance = NaN; }, 0, 256 | 16384, 0},
        {"prepare camera", [](C&, P& p, D&) { p.camera_fov_y = Pi; }, 0, 4096, 0},
        {"prepare frame time 0", [](C&, P& p, D&) { p.frame_time_delta = 0; }, 0, 512, 0},
        {"rectangle 1921 wide", [](C&, P&, D& d) { d.rect_width = 1921; }, 0, 0, 8192},
        {"rectangle left -1", [](C&, P&, D& d) { d.rect_left = -1; }, 0, 0, 8192},
        {"rectangle past the bottom",
         [](C&, P&, D& d) {
             // The rectangle keeps its full height but starts one row down, so it ends at 1081 on
             // a display 1080 high. The size alone would be valid; it is the sum that fails.
             d.rect_top = 1;
             d.rect_height = 1080;
         },
         0, 0, 8192},
        {"rectangle empty", [](C&, P&, D& d) { d.rect_height = 0; }, 0, 0, 8192},
        {"display above create's", [](C&, P&, D& d) { d.display_width = 2000; }, 0, 0, 16 | 32},
        {"present colour without transfer source",
         [](C&, P&, D& d) { d.present_color.usage = Sampled; }, 0, 0, 128},
        {"HUD-less colour checked in place of the present colour",
         [](C&, P&, D& d) {
             // The present colour lacks transfer source, which gave 128 in the row above. With a
             // HUDless colour set, that image is checked instead, so no issue is left.
             d.present_color.usage = Sampled;
             d.hudless_color = Image(7, VK_FORMAT_R8G8B8A8_UNORM, 1920, 1080, Source);
         },
         0, 0, 0},
        {"output without storage", [](C&, P&, D& d) { d.output.usage = Sampled; }, 0, 0, 128},
        {"distortion field small",
         [](C&, P&, D& d) {
             // The field must cover the display in both directions; the height fits, but 960 is
             // short of 1920.
             d.distortion_field = Image(8, VK_FORMAT_R16G16_SFLOAT, 960, 1080, Sampled);
         },
         0, 0, 32},
        {"distortion field without format",
         [](C&, P&, D& d) {
             // Full size this time, so the undefined format is the only fault.
             d.distortion_field = Image(8, VK_FORMAT_UNDEFINED, 1920, 1080, Sampled);
         },
         0, 0, 64},
    };
    for (const auto& row : rows) {
        C create = FrameCreate();
        // The prepare and dispatch records are independent here: each is validated against the
        // create info, not against the other.
        P prepare = FramePrepare();
        D dispatch = FrameDispatch();
        row.change(create, prepare, dispatch);
        EXPECT_EQ(ffxVkPortableValidateFrameGenerationCreateInfo(&create), row.create_issues)
            << row.what;
        EXPECT_EQ(ffxVkPortableValidateFrameGenerationPrepareInfo(&create, &prepare),
                  row.create_issues | row.prepare_issues)
            << row.what;
        EXPECT_EQ(ffxVkPortableValidateFrameGenerationDispatchInfo(&create, &dispatch),
                  row.create_issues | row.dispatch_issues)
            << row.what;
    }
}

// Only a single known bit has a name. The value 3 is two issues together and gives "unknown", so a
// caller must split a mask before asking. The first bit past the known ones, 32768, and the
// topmost bit are covered too.
TEST(Fsr3Validation, IssueNames) {
    const struct {
        uint64_t issue;
        const char* name;
    } rows[] = {
        {0, "none"},
        {1, "struct size"},
        {2, "null handle"},
        {4, "zero extent"},
        {8, "render size exceeds maximum"},
        {16, "output size exceeds maximum"},
        {32, "resource too small"},
        {64, "resource format undefined"},
        {128, "resource usage"},
        {256, "non-finite value"},
        {512, "frame time"},
        {1024, "pre-exposure"},
        {2048, "sharpness"},
        {4096, "camera"},
        {8192, "interpolation rectangle"},
        {16384, "luminance range"},
        {3, "unknown"},
        {32768, "unknown"},
        {uint64_t{1} << 63, "unknown"},
    };
    for (const auto& row : rows) {
        // Compares the text and not the pointers, and a null result would fail.
        EXPECT_STREQ(ffxVkPortableValidationIssueName(row.issue), row.name) << row.issue;
    }
}

// What create refuses before it looks at the device: nothing but the checks
// of its arguments runs, and the out pointer is cleared.
TEST(Fsr3Validation, CreateRefusesItsArgumentsFirst) {
    FfxVkPortableDeviceInfo device{};
    device.size = sizeof(device);
    device.physical_device = reinterpret_cast<VkPhysicalDevice>(uintptr_t{0x20});
    device.device = reinterpret_cast<VkDevice>(uintptr_t{0x30});
    // Stands in for the driver's lookup and fails the test if it is called. The failure is not
    // fatal, so it returns null and the remaining rows still run.
    device.get_device_proc_addr = [](VkDevice, const char*) -> PFN_vkVoidFunction {
        ADD_FAILURE() << "create looked up a device function";
        return nullptr;
    };
    // Set so that no row can be refused for lack of upscale support, which has a result of its
    // own.
    device.upscale_required = 1;
    // A non-null start value makes the clearing visible; with a null one, a create that never
    // wrote to it would pass.
    const auto stale = reinterpret_cast<FfxVkPortableUpscaleContext*>(uintptr_t{0x40});
    // Wrong sizes, null handles and bad values each have their own result. In the last row an
    // output width of 100 is below the 1920 render maximum, a fault the create validator reports
    // as an issue, and create turns it into the invalid result.
    const struct {
        const char* what;
        std::function<void(FfxVkPortableDeviceInfo&, FfxVkPortableUpscaleCreateInfo&)> change;
        int32_t result;
    } rows[] = {
        {"create size 23", [](auto&, auto& c) { c.size = 23; }, FFX_VK_PORTABLE_STRUCT_SIZE},
        {"device size 103", [](auto& d, auto&) { d.size = 103; }, FFX_VK_PORTABLE_STRUCT_SIZE},
        {"no physical device", [](auto& d, auto&) { d.physical_device = VK_NULL_HANDLE; },
         FFX_VK_PORTABLE_NULL},
        {"no device", [](auto& d, auto&) { d.device = VK_NULL_HANDLE; }, FFX_VK_PORTABLE_NULL},
        {"no vkGetDeviceProcAddr", [](auto& d, auto&) { d.get_device_proc_addr = nullptr; },
         FFX_VK_PORTABLE_NULL},
        {"flags 256", [](auto&, auto& c) { c.flags = 256; }, FFX_VK_PORTABLE_INVALID},
        {"an issue", [](auto&, auto& c) { c.max_output_width = 100; }, FFX_VK_PORTABLE_INVALID},
    };
    for (const auto& row : rows) {
        // The change is made on copies, so the device with the failing lookup stays intact for the
        // next row and for the calls after the loop.
        FfxVkPortableDeviceInfo d = device;
        FfxVkPortableUpscaleCreateInfo c = UpscaleCreate();
        row.change(d, c);
        FfxVkPortableUpscaleContext* out = stale;
        EXPECT_EQ(ffxVkPortableUpscaleContextCreate(&d, &c, &out), row.result) << row.what;
        EXPECT_EQ(out, nullptr) << row.what;
    }
    const FfxVkPortableUpscaleCreateInfo create = UpscaleCreate();
    FfxVkPortableUpscaleContext* out = stale;
    EXPECT_EQ(ffxVkPortableUpscaleContextCreate(nullptr, &create, &out), FFX_VK_PORTABLE_NULL);
    EXPECT_EQ(out, nullptr);
    // With no out pointer there is nothing to clear, so the null must be noticed before any write
    // through it.
    EXPECT_EQ(ffxVkPortableUpscaleContextCreate(&device, &create, nullptr), FFX_VK_PORTABLE_NULL);

    FfxVkPortableFrameGenerationCreateInfo frame = FrameCreate();
    FfxVkPortableFrameGenerationContext* frame_out = nullptr;
    frame.size = 31;
    EXPECT_EQ(ffxVkPortableFrameGenerationContextCreate(&device, &frame, &frame_out),
              FFX_VK_PORTABLE_STRUCT_SIZE);
    // A fresh record undoes the short size set above, which would otherwise be reported in place
    // of the flags.
    frame = FrameCreate(256);
    EXPECT_EQ(ffxVkPortableFrameGenerationContextCreate(&device, &frame, &frame_out),
              FFX_VK_PORTABLE_INVALID);
}

// Contexts never made by create are refused without being read.
TEST(Fsr3Validation, NullAndForeignContexts) {
    // Destroying null succeeds, as with free, so cleanup code needs no check. The other calls
    // treat a null context as an error.
    EXPECT_EQ(ffxVkPortableUpscaleContextDestroy(nullptr), FFX_VK_PORTABLE_OK);
    EXPECT_EQ(ffxVkPortableFrameGenerationContextDestroy(nullptr), FFX_VK_PORTABLE_OK);
    // No object lives at this address, so a call that read through it would most likely crash
    // instead of returning a result.
    const auto foreign = reinterpret_cast<FfxVkPortableUpscaleContext*>(uintptr_t{0x40});
    EXPECT_EQ(ffxVkPortableUpscaleContextDestroy(foreign), FFX_VK_PORTABLE_INVALID);
    const FfxVkPortableUpscaleDispatchInfo dispatch = UpscaleDispatch();
    EXPECT_EQ(ffxVkPortableUpscaleContextRecordDispatch(foreign, &dispatch),
              FFX_VK_PORTABLE_INVALID);
    EXPECT_EQ(ffxVkPortableUpscaleContextRecordDispatch(nullptr, &dispatch), FFX_VK_PORTABLE_NULL);
    FfxVkPortableUpscaleDispatchInfo short_dispatch = dispatch;
    // With both a short record and a foreign context, the size is what gets reported, so it is
    // checked before the context is looked up. The memory usage call below keeps the same order.
    short_dispatch.size = 431;
    EXPECT_EQ(ffxVkPortableUpscaleContextRecordDispatch(foreign, &short_dispatch),
              FFX_VK_PORTABLE_STRUCT_SIZE);
    FfxVkPortableMemoryUsage usage{sizeof(usage)};
    EXPECT_EQ(ffxVkPortableUpscaleContextGetMemoryUsage(foreign, &usage), FFX_VK_PORTABLE_INVALID);
    EXPECT_EQ(ffxVkPortableUpscaleContextGetMemoryUsage(nullptr, &usage), FFX_VK_PORTABLE_NULL);
    usage.size = 23;
    EXPECT_EQ(ffxVkPortableUpscaleContextGetMemoryUsage(foreign, &usage),
              FFX_VK_PORTABLE_STRUCT_SIZE);
    FfxVkPortableDeviceCapabilities caps{};
    // The size is right, so the null physical device is the only thing left to refuse.
    caps.size = sizeof(caps);
    EXPECT_EQ(ffxVkPortableQueryDeviceCapabilities(VK_NULL_HANDLE, &caps), FFX_VK_PORTABLE_NULL);
}

} // namespace
