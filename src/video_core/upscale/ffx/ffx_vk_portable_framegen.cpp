// The frame-generation context: the SDK's optical flow and frame
// interpolation, each over its own back end, with the five images the SDK
// expects its caller to own, and the prepare-then-dispatch order.
#include <algorithm>
#include <iterator>
#include <mutex>

#include "video_core/upscale/ffx/ffx_vk_portable_internal.h"

using namespace FfxVkPortable;

namespace {

// Drives frame interpolation as a two-step recording for each generated frame. Creation checks the
// arguments, the formats and the device, then passes CreateSdkContexts and Teardown to
// AdoptContext. Prepare records the optical flow and the interpolation's preparation into the
// caller's command buffer, and remembers the frame id, source image and reset flag. RecordDispatch
// accepts just one successful dispatch for that prepared frame and reads the owned images Prepare
// wrote. The context's mutex guards this per-frame state, and the validators can be called without
// a context.
constexpr uint64_t FrameGenerationTag = 0x4653523346474354ull;
// Masks are compared as a whole, so an image with only one of the two usages is refused.
constexpr uint32_t SourceUsage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
constexpr uint32_t OutputUsage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;

// Rearranges the create flags for the SDK: bits 0 to 2 move up to 3 to 5, bits 3 and 4 move down
// to 0 and 1, bit 7 stays, and bits 5 and 6 are dropped. For example, 0x95 becomes 0x28, 0x02 and
// 0x80 combined, which is 0xAA.
uint32_t InterpolationFlags(uint32_t flags) {
    return ((flags & 0x7) << 3) | ((flags >> 3) & 0x3) | (flags & 0x80);
}

// The null test comes first so that size is never read through a null pointer. Callers use this
// before touching any other field.
bool CreateShort(const FfxVkPortableFrameGenerationCreateInfo* create) {
    return create == nullptr || create->size < sizeof(FfxVkPortableFrameGenerationCreateInfo);
}

// The range must be non-negative and strictly rising: 0 to 1000 passes, 0 to 0 does not. The
// negated comparison also catches NaN in either value. Transfer functions 0, 1 and 2 are accepted.
uint64_t CheckLuminance(float min_luminance, float max_luminance, uint32_t transfer_function) {
    if (min_luminance < 0.0f || !(min_luminance < max_luminance) || transfer_function > 2) {
        return FFX_VK_PORTABLE_ISSUE_LUMINANCE_RANGE;
    }
    return 0;
}

} // namespace

// Holds everything that lives from creation to destruction, plus the record of the last Prepare.
// It sits outside the unnamed namespace because the exported functions name it in their
// signatures.
struct FfxVkPortableFrameGenerationContext {
    // Compared with FrameGenerationTag in Live, to tell this kind of context from any other
    // handle.
    uint64_t tag = 0;
    const FfxVkPortableSdk* sdk = nullptr;
    FfxVkPortableDeviceInfo device{};
    // Later calls validate against this stored record, so the limits stay the ones the SDK
    // contexts were built with.
    FfxVkPortableFrameGenerationCreateInfo create{};
    // Each backend's interface goes into the description of its own effect, so the backends are
    // made before the effects and freed after them.
    Backend optical_flow_backend;
    Backend interpolation_backend;
    void* optical_flow = nullptr;
    void* interpolation = nullptr;
    // Kept apart from the storage pointers, because storage exists before the SDK has built
    // anything in it. Only a set flag allows the SDK destroy call.
    bool optical_flow_created = false;
    bool interpolation_created = false;
    OwnedImage optical_flow_vector;
    OwnedImage optical_flow_scene_change;
    OwnedImage dilated_depth;
    OwnedImage dilated_motion_vectors;
    OwnedImage reconstructed_previous_depth;
    // False until the first Prepare succeeds in full; it tells OwnedResource whether the five
    // images already hold contents.
    bool images_defined = false;
    // True between a successful Prepare and the start of the next one. A dispatch does not clear
    // it; the dispatched flag beside it blocks a second use.
    bool prepared = false;
    bool dispatched = false;
    uint64_t prepared_frame_id = 0;
    uint32_t prepared_render_width = 0;
    uint32_t prepared_render_height = 0;
    // The image the optical flow was recorded from. RecordDispatch insists on the same handle for
    // its HUDless colour.
    VkImage prepared_source = VK_NULL_HANDLE;
    bool prepared_reset = false;
    std::mutex mutex;
};

namespace {

using Context = FfxVkPortableFrameGenerationContext;

// Interpolation first, then optical flow; the first SDK error is kept.
int32_t Teardown(Context* c) {
    int32_t result = FFX_VK_PORTABLE_OK;
    // An error is noted but does not stop the teardown, so a failed destroy call cannot keep the
    // later resources from being released.
    const auto keep = [&](int32_t r) {
        if (result == FFX_VK_PORTABLE_OK) result = r;
    };
    if (c->interpolation_created) {
        keep(MapSdk(c->sdk->ffxFrameInterpolationContextDestroy(c->interpolation)));
        // Clearing the flag keeps a second pass from destroying the same effect twice.
        c->interpolation_created = false;
    }
    if (c->optical_flow_created) {
        keep(MapSdk(c->sdk->ffxOpticalflowContextDestroy(c->optical_flow)));
        c->optical_flow_created = false;
    }
    // Goes through all five images however far creation got, and only after both effects that used
    // them are gone.
    for (OwnedImage* image :
         {&c->optical_flow_vector, &c->optical_flow_scene_change, &c->dilated_depth,
          &c->dilated_motion_vectors, &c->reconstructed_previous_depth}) {
        DestroyOwnedImage(c->device, *image);
    }
    // The destroy calls above work on this storage, so it can be freed only once they have
    // returned.
    FreeContextStorage(c->interpolation);
    FreeContextStorage(c->optical_flow);
    c->interpolation = nullptr;
    c->optical_flow = nullptr;
    FreeBackend(c->interpolation_backend);
    FreeBackend(c->optical_flow_backend);
    return result;
}

// Stops at the first failure and undoes nothing itself. Whatever was built stays in the context,
// where Teardown can find it through the flags and pointers.
int32_t CreateSdkContexts(Context* c) {
    const FfxVkPortableSdk& sdk = *c->sdk;
    if (const int32_t r = MakeBackend(sdk, c->device, c->optical_flow_backend);
        r != FFX_VK_PORTABLE_OK) {
        return r;
    }
    if (const int32_t r = MakeBackend(sdk, c->device, c->interpolation_backend);
        r != FFX_VK_PORTABLE_OK) {
        return r;
    }
    // The sizes come from the SDK table, so no SDK context type has to be known here.
    c->optical_flow = AllocContextStorage(sdk.optical_flow_context_size);
    c->interpolation = AllocContextStorage(sdk.interpolation_context_size);
    // Both are tested together, so one allocation may have succeeded; its pointer is already in
    // the context and is not lost by returning here.
    if (c->optical_flow == nullptr || c->interpolation == nullptr) {
        return FFX_VK_PORTABLE_OUT_OF_MEMORY;
    }
    FfxVkSdkOpticalFlowDescription flow{};
    flow.backend = c->optical_flow_backend.iface;
    // The optical flow works at display size, not render size, since it compares finished frames.
    flow.width = c->create.display_width;
    flow.height = c->create.display_height;
    // The destroy function and the created flag go in with the create function, so that the flag
    // reflects what CreateEffect achieved.
    if (const int32_t r = CreateEffect(c->optical_flow, flow, sdk.ffxOpticalflowContextCreate,
                                       sdk.ffxOpticalflowContextDestroy, c->optical_flow_created);
        r != FFX_VK_PORTABLE_OK) {
        return r;
    }
    FfxVkSdkInterpolationDescription interpolation{};
    interpolation.backend = c->interpolation_backend.iface;
    // The public flag layout differs from the SDK's, so the flags cannot be passed on unchanged.
    interpolation.flags = InterpolationFlags(c->create.flags);
    interpolation.max_render_width = c->create.max_render_width;
    interpolation.max_render_height = c->create.max_render_height;
    interpolation.display_width = c->create.display_width;
    interpolation.display_height = c->create.display_height;
    // The context creation function has already refused formats that the SDK maps to unknown, so
    // both conversions here give a known format.
    interpolation.output_format =
        sdk.ffxGetSurfaceFormatVK(static_cast<VkFormat>(c->create.output_format));
    interpolation.source_format =
        sdk.ffxGetSurfaceFormatVK(static_cast<VkFormat>(c->create.source_format));
    if (const int32_t r =
            CreateEffect(c->interpolation, interpolation, sdk.ffxFrameInterpolationContextCreate,
                         sdk.ffxFrameInterpolationContextDestroy, c->interpolation_created);
        r != FFX_VK_PORTABLE_OK) {
        return r;
    }
    // The SDK describes the images it wants through the finished effects, so these queries must
    // follow both creations.
    FfxVkSdkOpticalFlowSharedResources flow_shared{};
    FfxVkSdkInterpolationSharedResources shared{};
    if (const int32_t r =
            MapSdk(sdk.ffxOpticalflowGetSharedResourceDescriptions(c->optical_flow, &flow_shared));
        r != FFX_VK_PORTABLE_OK) {
        return r;
    }
    if (const int32_t r = MapSdk(
            sdk.ffxFrameInterpolationGetSharedResourceDescriptions(c->interpolation, &shared));
        r != FFX_VK_PORTABLE_OK) {
        return r;
    }
    // Pairs each description with the context member that receives the image. An image added here
    // also needs a place in Teardown's list.
    const OwnedImageRequest owned[] = {
        {flow_shared.vector, L"portable FSR3 optical-flow vector", c->optical_flow_vector},
        {flow_shared.scene_change, L"portable FSR3 optical-flow scene change",
         c->optical_flow_scene_change},
        {shared.dilated_depth, L"portable FSR3 FI dilated depth", c->dilated_depth},
        {shared.dilated_motion_vectors, L"portable FSR3 FI dilated motion vectors",
         c->dilated_motion_vectors},
        {shared.reconstructed_previous_depth, L"portable FSR3 FI reconstructed previous depth",
         c->reconstructed_previous_depth},
    };
    return CreateOwnedImages(c->device, owned);
}

// IsLive runs first, and the tag is read only if it accepts the pointer.
bool Live(const Context* c) {
    return IsLive(c) && c->tag == FrameGenerationTag;
}

// An interpolation source or present colour: the source format, at least
// the display size, one layer, transfer-source and sampled use.
bool ValidSource(const Context& c, const FfxVkPortableImage& image) {
    // Measures against the display size from creation, not the size of the current dispatch. A
    // context made for 2560x1440 therefore refuses a 1920x1080 image even when only that much is
    // to be shown. A larger image is fine.
    return image.size >= sizeof(FfxVkPortableImage) && image.image != VK_NULL_HANDLE &&
           image.format == c.create.source_format && image.width >= c.create.display_width &&
           image.height >= c.create.display_height && image.mip_count >= 1 &&
           image.layer_count == 1 && (image.usage & SourceUsage) == SourceUsage;
}

// Same rules as for a source, but with the output format, and with storage use in place of
// transfer-source because the image is written by shaders.
bool ValidOutput(const Context& c, const FfxVkPortableImage& image) {
    return image.size >= sizeof(FfxVkPortableImage) && image.image != VK_NULL_HANDLE &&
           image.format == c.create.output_format && image.width >= c.create.display_width &&
           image.height >= c.create.display_height && image.mip_count >= 1 &&
           image.layer_count == 1 && (image.usage & OutputUsage) == OutputUsage;
}

} // namespace

extern "C" {

uint64_t
ffxVkPortableValidateFrameGenerationCreateInfo(const FfxVkPortableFrameGenerationCreateInfo* c) {
    if (CreateShort(c)) return FFX_VK_PORTABLE_ISSUE_STRUCT_SIZE;
    uint64_t issues = 0;
    if (c->max_render_width == 0 || c->max_render_height == 0 || c->display_width == 0 ||
        c->display_height == 0) {
        issues |= FFX_VK_PORTABLE_ISSUE_ZERO_EXTENT;
    }
    // Equal sizes pass, and each axis is judged alone.
    if (c->max_render_width > c->display_width || c->max_render_height > c->display_height) {
        issues |= FFX_VK_PORTABLE_ISSUE_OUTPUT_SIZE;
    }
    // Catches only undefined formats. Whether the SDK knows a format is tested during context
    // creation, as this validator works without the SDK.
    if (c->source_format == VK_FORMAT_UNDEFINED || c->output_format == VK_FORMAT_UNDEFINED) {
        issues |= FFX_VK_PORTABLE_ISSUE_RESOURCE_FORMAT;
    }
    return issues;
}

// Gathers issues from both records. The interpolation source is not among the arguments, so a
// result of 0 does not cover it; Prepare checks it with ValidSource.
uint64_t ffxVkPortableValidateFrameGenerationPrepareInfo(
    const FfxVkPortableFrameGenerationCreateInfo* create,
    const FfxVkPortableFrameGenerationPrepareInfo* prepare) {
    uint64_t issues = ffxVkPortableValidateFrameGenerationCreateInfo(create);
    if (prepare == nullptr || prepare->size < sizeof(FfxVkPortableFrameGenerationPrepareInfo)) {
        return issues | FFX_VK_PORTABLE_ISSUE_STRUCT_SIZE;
    }
    // The create record's size bit is already set at this point, and its limits cannot be read.
    if (CreateShort(create)) return issues;
    const FfxVkPortableFrameGenerationPrepareInfo& p = *prepare;
    if (p.command_buffer == VK_NULL_HANDLE) issues |= FFX_VK_PORTABLE_ISSUE_NULL_HANDLE;
    if (p.render_width == 0 || p.render_height == 0) issues |= FFX_VK_PORTABLE_ISSUE_ZERO_EXTENT;
    if (p.render_width > create->max_render_width || p.render_height > create->max_render_height) {
        issues |= FFX_VK_PORTABLE_ISSUE_RENDER_SIZE;
    }
    // Depth and motion vectors need only cover this frame's render size, which may be below the
    // maximum given at creation.
    issues |=
        CheckImage(p.depth, true, p.render_width, p.render_height, VK_IMAGE_USAGE_SAMPLED_BIT);
    issues |= CheckImage(p.motion_vectors, true, p.render_width, p.render_height,
                         VK_IMAGE_USAGE_SAMPLED_BIT);
    const float values[] = {
        p.jitter_x,         p.jitter_y,      p.motion_vector_scale_x, p.motion_vector_scale_y,
        p.frame_time_delta, p.min_luminance, p.max_luminance,         p.camera_near,
        p.camera_far,       p.camera_fov_y,  p.view_space_to_meters};
    issues |= CheckFinite(values, std::size(values));
    // The negated form refuses zero, negative values and NaN alike.
    if (!(p.frame_time_delta > 0.0f)) issues |= FFX_VK_PORTABLE_ISSUE_FRAME_TIME;
    issues |= CheckLuminance(p.min_luminance, p.max_luminance, p.transfer_function);
    issues |= CheckCamera(p.camera_near, p.camera_far, p.camera_fov_y, p.view_space_to_meters,
                          (create->flags & 16) == 0);
    return issues;
}

// Checks one dispatch by itself. Whether it matches the last Prepare depends on context state, so
// RecordDispatch tests that separately.
uint64_t ffxVkPortableValidateFrameGenerationDispatchInfo(
    const FfxVkPortableFrameGenerationCreateInfo* create,
    const FfxVkPortableFrameGenerationDispatchInfo* dispatch) {
    uint64_t issues = ffxVkPortableValidateFrameGenerationCreateInfo(create);
    if (dispatch == nullptr || dispatch->size < sizeof(FfxVkPortableFrameGenerationDispatchInfo)) {
        return issues | FFX_VK_PORTABLE_ISSUE_STRUCT_SIZE;
    }
    if (CreateShort(create)) return issues;
    const FfxVkPortableFrameGenerationDispatchInfo& d = *dispatch;
    const uint32_t w = d.display_width;
    const uint32_t h = d.display_height;
    if (d.command_buffer == VK_NULL_HANDLE) issues |= FFX_VK_PORTABLE_ISSUE_NULL_HANDLE;
    if (w == 0 || h == 0) issues |= FFX_VK_PORTABLE_ISSUE_ZERO_EXTENT;
    if (w > create->display_width || h > create->display_height) {
        issues |= FFX_VK_PORTABLE_ISSUE_OUTPUT_SIZE;
    }
    // All four image records must carry their size, even those left without an image. A fully
    // zeroed HUDless record therefore sets the size bit, although its null handle is allowed.
    for (const FfxVkPortableImage* image :
         {&d.present_color, &d.hudless_color, &d.distortion_field, &d.output}) {
        if (image->size < sizeof(FfxVkPortableImage)) issues |= FFX_VK_PORTABLE_ISSUE_STRUCT_SIZE;
    }
    // Without a HUDless image the present colour takes its place. RecordDispatch repeats this
    // choice, and the two must stay alike so that the checked image is the one used.
    const FfxVkPortableImage& hudless =
        d.hudless_color.image != VK_NULL_HANDLE ? d.hudless_color : d.present_color;
    issues |= CheckImage(hudless, true, w, h, SourceUsage);
    issues |= CheckImage(d.output, true, w, h, OutputUsage);
    issues |= CheckImage(d.distortion_field, false, w, h, VK_IMAGE_USAGE_SAMPLED_BIT);
    // Widened to 64 bits so the sum cannot wrap: a left edge of 2147483647 plus a width of 1 gives
    // 2147483648 and is refused.
    const int64_t right = int64_t{d.rect_left} + d.rect_width;
    const int64_t bottom = int64_t{d.rect_top} + d.rect_height;
    // The far edges may touch the display border. At a width of 1920, left 100 with width 1820
    // ends at 1920 and passes, while 1821 does not. An empty rectangle is an issue too.
    if (d.rect_left < 0 || d.rect_top < 0 || d.rect_width == 0 || d.rect_height == 0 || right > w ||
        bottom > h) {
        issues |= FFX_VK_PORTABLE_ISSUE_INTERPOLATION_RECT;
    }
    const float values[] = {d.frame_time_delta,    d.min_luminance, d.max_luminance,
                            d.camera_near,         d.camera_far,    d.camera_fov_y,
                            d.view_space_to_meters};
    issues |= CheckFinite(values, std::size(values));
    if (!(d.frame_time_delta > 0.0f)) issues |= FFX_VK_PORTABLE_ISSUE_FRAME_TIME;
    issues |= CheckLuminance(d.min_luminance, d.max_luminance, d.transfer_function);
    issues |= CheckCamera(d.camera_near, d.camera_far, d.camera_fov_y, d.view_space_to_meters,
                          (create->flags & 16) == 0);
    return issues;
}

// Tests arguments before the device, so a bad record gives its own error even on a device that
// could not run the effect. From the second check on, the output pointer is already null, and a
// refusal leaves it so.
int32_t
ffxVkPortableFrameGenerationContextCreate(const FfxVkPortableDeviceInfo* device,
                                          const FfxVkPortableFrameGenerationCreateInfo* create,
                                          FfxVkPortableFrameGenerationContext** out) {
    if (out == nullptr) return FFX_VK_PORTABLE_NULL;
    *out = nullptr;
    if (device == nullptr || create == nullptr) return FFX_VK_PORTABLE_NULL;
    if (device->size < sizeof(FfxVkPortableDeviceInfo) || CreateShort(create)) {
        return FFX_VK_PORTABLE_STRUCT_SIZE;
    }
    if (device->physical_device == VK_NULL_HANDLE || device->device == VK_NULL_HANDLE ||
        device->get_device_proc_addr == nullptr) {
        return FFX_VK_PORTABLE_NULL;
    }
    // Flags may use the lowest eight bits: 255 passes this test, 256 does not.
    if (ffxVkPortableValidateFrameGenerationCreateInfo(create) != 0 || create->flags >= 256) {
        return FFX_VK_PORTABLE_INVALID;
    }
    // Without the SDK no format is known to it; the query still runs first.
    const FfxVkPortableSdk* sdk = Sdk();
    if (sdk != nullptr &&
        (sdk->ffxGetSurfaceFormatVK(static_cast<VkFormat>(create->source_format)) ==
             FFX_VK_SDK_FORMAT_UNKNOWN ||
         sdk->ffxGetSurfaceFormatVK(static_cast<VkFormat>(create->output_format)) ==
             FFX_VK_SDK_FORMAT_UNKNOWN)) {
        return FFX_VK_PORTABLE_INVALID;
    }
    FfxVkPortableDeviceCapabilities capabilities;
    if (const int32_t r = QueryCapabilities(device->physical_device, capabilities);
        r != FFX_VK_PORTABLE_OK) {
        return r;
    }
    // Comes after the format and capability checks, so "unsupported" is reported only for a
    // request that was otherwise acceptable.
    if (capabilities.upscaler_supported == 0 || sdk == nullptr) return FFX_VK_PORTABLE_UNSUPPORTED;

    // Hands over both the build and the teardown function, so that the code managing the context's
    // life needs no knowledge of its contents.
    return AdoptContext(FrameGenerationTag, sdk, *device, *create, &CreateSdkContexts, &Teardown,
                        out);
}

// Records two pieces of work in a fixed order, optical flow and then interpolation preparation,
// and updates the per-frame state only when both succeed. The caller submits the command buffer;
// nothing is submitted here.
int32_t
ffxVkPortableFrameGenerationContextPrepare(FfxVkPortableFrameGenerationContext* context,
                                           const FfxVkPortableFrameGenerationPrepareInfo* prepare,
                                           const FfxVkPortableImage* source) {
    if (context == nullptr || prepare == nullptr || source == nullptr) {
        return FFX_VK_PORTABLE_NULL;
    }
    // Live comes first, so the context's other members are not read through a handle it rejects.
    if (!Live(context) || !context->optical_flow_created || !context->interpolation_created ||
        ffxVkPortableValidateFrameGenerationPrepareInfo(&context->create, prepare) != 0 ||
        !ValidSource(*context, *source)) {
        return FFX_VK_PORTABLE_INVALID;
    }
    // Held to the end, so another thread cannot dispatch between the recording and the state
    // update that describes it.
    std::scoped_lock lock{context->mutex};
    const FfxVkPortableSdk& sdk = *context->sdk;
    const FfxVkPortableFrameGenerationPrepareInfo& p = *prepare;
    // Read once, so both effects are told the same thing about the owned images during this call.
    const bool defined = context->images_defined;
    void* const command_list = sdk.ffxGetCommandListVK(p.command_buffer);
    // A failed prepare leaves nothing to interpolate from: the optical flow
    // may already be recorded over the kept frame's.
    context->prepared = false;

    FfxVkSdkOpticalFlowDispatch flow{};
    flow.command_list = command_list;
    flow.color = CallerResource(sdk, *source, L"portable FSR3 FI interpolation source");
    flow.vector = OwnedResource(sdk, context->optical_flow_vector, defined);
    flow.scene_change = OwnedResource(sdk, context->optical_flow_scene_change, defined);
    flow.reset = p.reset != 0;
    flow.transfer_function = p.transfer_function;
    flow.min_luminance = p.min_luminance;
    flow.max_luminance = p.max_luminance;
    if (const int32_t r = MapSdk(sdk.ffxOpticalflowContextDispatch(context->optical_flow, &flow));
        r != FFX_VK_PORTABLE_OK) {
        return r;
    }

    // Uses the same command list as the optical flow, which puts this work after it in the
    // caller's buffer.
    FfxVkSdkInterpolationPrepare s{};
    s.command_list = command_list;
    s.render_width = p.render_width;
    s.render_height = p.render_height;
    s.depth = CallerResource(sdk, p.depth, L"portable FSR3 FI depth");
    s.motion_vectors = CallerResource(sdk, p.motion_vectors, L"portable FSR3 FI motion vectors");
    s.jitter_x = p.jitter_x;
    s.jitter_y = p.jitter_y;
    s.motion_vector_scale_x = p.motion_vector_scale_x;
    s.motion_vector_scale_y = p.motion_vector_scale_y;
    s.frame_time_delta = p.frame_time_delta;
    s.camera_near = p.camera_near;
    s.camera_far = p.camera_far;
    s.view_space_to_meters = p.view_space_to_meters;
    s.camera_fov_y = p.camera_fov_y;
    // The dispatch for this frame must repeat the same id.
    s.frame_id = p.frame_id;
    s.dilated_depth = OwnedResource(sdk, context->dilated_depth, defined);
    s.dilated_motion_vectors = OwnedResource(sdk, context->dilated_motion_vectors, defined);
    s.reconstructed_previous_depth =
        OwnedResource(sdk, context->reconstructed_previous_depth, defined);
    // Copies the whole array, so the SDK record's array must be at least as long as the caller's.
    std::copy(std::begin(p.camera_vectors), std::end(p.camera_vectors), s.camera_vectors);
    if (const int32_t r = MapSdk(sdk.ffxFrameInterpolationPrepare(context->interpolation, &s));
        r != FFX_VK_PORTABLE_OK) {
        return r;
    }
    // Reached only when both recordings succeeded. A failure above leaves the first-use state as
    // it was, so the next Prepare describes the images in the same way.
    context->images_defined = true;
    context->prepared = true;
    // Allows one dispatch again. Preparing twice in a row is accepted, and the later frame
    // replaces the earlier.
    context->dispatched = false;
    context->prepared_frame_id = p.frame_id;
    context->prepared_render_width = p.render_width;
    context->prepared_render_height = p.render_height;
    context->prepared_source = source->image;
    // Kept so that a reset asked for here also reaches the interpolation, even if the dispatch
    // does not repeat it.
    context->prepared_reset = p.reset != 0;
    return FFX_VK_PORTABLE_OK;
}

// Turns the last prepared frame into an interpolated image. The return value covers recording
// only, not the execution of the commands.
int32_t ffxVkPortableFrameGenerationContextRecordDispatch(
    FfxVkPortableFrameGenerationContext* context,
    const FfxVkPortableFrameGenerationDispatchInfo* dispatch) {
    if (context == nullptr || dispatch == nullptr) return FFX_VK_PORTABLE_NULL;
    if (!Live(context) || !context->interpolation_created ||
        ffxVkPortableValidateFrameGenerationDispatchInfo(&context->create, dispatch) != 0) {
        return FFX_VK_PORTABLE_INVALID;
    }
    std::scoped_lock lock{context->mutex};
    const FfxVkPortableFrameGenerationDispatchInfo& d = *dispatch;
    // After preparing frame 41, a dispatch for 41 is accepted once; a second one for 41, or one
    // for 42, is invalid. This must be tested under the lock, since Prepare changes all three
    // values.
    if (!context->prepared || context->dispatched || d.frame_id != context->prepared_frame_id) {
        return FFX_VK_PORTABLE_INVALID;
    }
    const FfxVkPortableImage& hudless =
        d.hudless_color.image != VK_NULL_HANDLE ? d.hudless_color : d.present_color;
    // The motion was estimated from the prepared source, so interpolating a different image would
    // apply vectors that do not belong to it. The present colour must meet the source rules even
    // when a separate HUDless image is given.
    if (!ValidSource(*context, hudless) || hudless.image != context->prepared_source ||
        !ValidSource(*context, d.present_color) || !ValidOutput(*context, d.output)) {
        return FFX_VK_PORTABLE_INVALID;
    }
    const FfxVkPortableSdk& sdk = *context->sdk;
    FfxVkSdkInterpolationDispatch s{};
    s.command_list = sdk.ffxGetCommandListVK(d.command_buffer);
    s.present_color = CallerResource(sdk, d.present_color, L"portable FSR3 FI present color");
    s.hudless_color = CallerResource(sdk, hudless, L"portable FSR3 FI HUDless color");
    s.output = CallerResource(sdk, d.output, L"portable FSR3 FI output");
    s.display_width = d.display_width;
    s.display_height = d.display_height;
    s.rect_left = d.rect_left;
    s.rect_top = d.rect_top;
    s.rect_width = d.rect_width;
    s.rect_height = d.rect_height;
    // Passing true is correct here because a prepared frame implies that Prepare has set
    // images_defined.
    s.optical_flow_vector = OwnedResource(sdk, context->optical_flow_vector, true);
    s.optical_flow_scene_change = OwnedResource(sdk, context->optical_flow_scene_change, true);
    // The reciprocal of the display size, about 0.00052 for a width of 1920. The validator has
    // already refused a size of zero, so the division is defined.
    s.optical_flow_scale_x = 1.0f / static_cast<float>(d.display_width);
    s.optical_flow_scale_y = 1.0f / static_cast<float>(d.display_height);
    s.optical_flow_block_size = 8;
    s.frame_time_delta = d.frame_time_delta;
    // Either side can ask for a reset; a dispatch cannot cancel one requested by Prepare.
    s.reset = d.reset != 0 || context->prepared_reset;
    s.camera_near = d.camera_near;
    s.camera_far = d.camera_far;
    s.camera_fov_y = d.camera_fov_y;
    s.view_space_to_meters = d.view_space_to_meters;
    s.transfer_function = d.transfer_function;
    s.min_luminance = d.min_luminance;
    s.max_luminance = d.max_luminance;
    s.frame_id = d.frame_id;
    s.dilated_depth = OwnedResource(sdk, context->dilated_depth, true);
    s.dilated_motion_vectors = OwnedResource(sdk, context->dilated_motion_vectors, true);
    s.reconstructed_previous_depth =
        OwnedResource(sdk, context->reconstructed_previous_depth, true);
    s.distortion_field =
        CallerResource(sdk, d.distortion_field, L"portable FSR3 FI distortion field");
    const int32_t result = MapSdk(sdk.ffxFrameInterpolationDispatch(context->interpolation, &s));
    // Set only on success, so after an SDK error the caller may try again without preparing the
    // frame anew.
    if (result == FFX_VK_PORTABLE_OK) context->dispatched = true;
    return result;
}

// Uses the same tag and teardown function as creation; the two calls must be kept in step.
int32_t ffxVkPortableFrameGenerationContextDestroy(FfxVkPortableFrameGenerationContext* context) {
    return DestroyContext(context, FrameGenerationTag, &Teardown);
}

} // extern "C"
