// The reconstruction machinery both runs share (resources, pipelines, the
// view cache) and the native-output run, which reconstructs the guest's own
// 1920x1080 scene colour just before the configured compute shader reads it.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "host_shaders/upscale_merge_comp.h"
#include "gpu/zarn/zarn_threads.h"
#include "settings/zarn_settings.h"
#include "video_core/upscale/camera_motion.h"
#include "video_core/vulkan/gpu_profiler.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/platform.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/upscale/scene/scene_resolution.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/vulkan/shader_util.h"
#include "video_core/upscale/temporal_upscaler.h"
#include "video_core/upscale/temporal_upscaler_passes.h"
#include "video_core/texture_cache/guest_texture_cache.h"

namespace Vulkan {

namespace {

using namespace UpscalerPasses;
using Stage = vk::PipelineStageFlagBits2;
using Access = vk::AccessFlagBits2;

constexpr u32 NativeWidth = 1920;
constexpr u32 NativeHeight = 1080;

// Moves an image to the general layout and gives up its contents. Use it only for new images or
// ones about to be fully rewritten. It waits for all earlier commands, so a previous frame's use
// has ended before the image is touched.
vk::ImageMemoryBarrier2 FromUndefined(vk::Image image, vk::AccessFlags2 access) {
    return {Stage::eAllCommands,
            Access::eNone,
            Stage::eComputeShader,
            access,
            vk::ImageLayout::eUndefined,
            vk::ImageLayout::eGeneral,
            VK_QUEUE_FAMILY_IGNORED,
            VK_QUEUE_FAMILY_IGNORED,
            image,
            ColorRange()};
}

// Builds a compute layout whose binding numbers are the positions in `types`, so the order of that
// list is the shader's binding order. Push descriptors need no pool or allocated sets. At most 8
// types fit in the array.
vk::UniqueDescriptorSetLayout PushLayout(vk::Device device,
                                         std::span<const vk::DescriptorType> types) {
    std::array<vk::DescriptorSetLayoutBinding, 8> bindings{};
    for (u32 i = 0; i < types.size(); ++i) {
        bindings[i] = {i, types[i], 1, vk::ShaderStageFlagBits::eCompute};
    }
    const vk::DescriptorSetLayoutCreateInfo info{
        vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, static_cast<u32>(types.size()),
        bindings.data()};
    return Check(device.createDescriptorSetLayoutUnique(info));
}

// The SDK's high-dynamic-range and automatic-exposure creation flags.
constexpr u32 Fsr3HdrFlags = 33;

// How the wrapper is told an image was left: unordered access.
constexpr u32 Fsr3StateGeneral = 3;

u64 ProfilerKey(std::string_view label) {
    // FNV-1a: the key only has to be stable and unlikely to meet another.
    u64 hash = 0xcbf29ce484222325ULL;
    for (const char c : label) {
        hash = (hash ^ static_cast<u8>(c)) * 0x100000001b3ULL;
    }
    return hash ^ 0xf5a00000ULL;
}

} // namespace

// Replaces an image and its view with new ones of one mip and one layer. The old ones are
// destroyed at once, not deferred, so the GPU must no longer use them; EnsureResources waits for
// that before it calls this.
void TemporalUpscaler::MakeImage(VideoCore::UniqueImage& image, vk::UniqueImageView& view,
                                 vk::Format format, u32 width, u32 height,
                                 vk::ImageUsageFlags usage) {
    // The view goes first because it refers to the image.
    view.reset();
    image.Destroy();
    image.Create({{},
                  vk::ImageType::e2D,
                  format,
                  {width, height, 1},
                  1,
                  1,
                  vk::SampleCountFlagBits::e1,
                  vk::ImageTiling::eOptimal,
                  usage});
    view = Check(instance->GetDevice().createImageViewUnique(
        {{}, image.Handle(), vk::ImageViewType::e2D, format, {}, ColorRange()}));
}

void TemporalUpscaler::OnDispatch(u64 shader_hash) {
    // Reacts only to the configured shader, to its first dispatch while upscale_done is clear, and
    // only when the scaled path is not in use. After a failure it stays off.
    if (shader_hash != upscale_before_hash || upscale_done || failed || Scaled()) {
        return;
    }
    // Set whether or not the reconstruction runs, so a second dispatch of the same shader cannot
    // process the scene twice.
    upscale_done = true;
    // Motion is derived from the current and the previous camera together with the depth, so all
    // three must be present besides the scene colour.
    if (scene_color != NoImage && camera_motion->valid && camera_motion->prev_valid &&
        camera_motion->gbuffer_depth != NoImage && Active()) {
        Run();
    } else {
        // A skipped frame leaves the history one step behind, so the next reconstruction must
        // start afresh instead of blending with it.
        reset_history = true;
    }
}

// Makes the images, the context and the pipelines fit the given render and output sizes, and does
// nothing when they already do. It may wait for the GPU and it clears the history and the opaque
// copy on a rebuild. False means that no reconstruction is possible with these values; callers
// then set `failed`.
bool TemporalUpscaler::EnsureResources(u32 rw, u32 rh, u32 ow, u32 oh, bool hdr) {
    const bool external = UseFsr4() || UseDlss();
    const bool taa = ZarnSettings::Get().upscaler.load() == 4;
    // TAA keeps its history at output size and does not scale, so 1280x720 to 1920x1080 is refused
    // here before anything is destroyed.
    if (taa && (rw != ow || rh != oh)) {
        std::printf("TAA: remove ZARN_RENDER_RES to use native-resolution TAA\n");
        return false;
    }
    // Every input that shaped the resources is compared, including the kind of upscaler, so
    // changing the upscaler setting at run time also leads to a rebuild.
    if (resources_ready && context_render_width == rw && context_render_height == rh &&
        context_output_width == ow && context_output_height == oh && context_hdr == hdr &&
        context_external == external && context_taa == taa) {
        return true;
    }
    // The images and the context below are destroyed immediately, so all submitted work that may
    // use them has to be complete.
    scheduler->Finish();
    // Cleared before the first change, so that a return on failure does not leave half-built
    // resources that look ready to the test above.
    resources_ready = false;
    ffxVkPortableUpscaleContextDestroy(fsr3_context);
    // The pointer is cleared because TAA and the external upscalers go on without creating a new
    // context.
    fsr3_context = nullptr;
    // Stored before the context is created, because CreateFsr3Context takes its sizes and flags
    // from these members.
    context_render_width = rw;
    context_render_height = rh;
    context_output_width = ow;
    context_output_height = oh;
    context_hdr = hdr;
    if (!taa && !external && !CreateFsr3Context()) {
        return false;
    }

    using Usage = vk::ImageUsageFlagBits;
    // Transfer source for the frame dumps, which copy it out.
    MakeImage(motion_image, motion_view, vk::Format::eR16G16Sfloat, rw, rh,
              Usage::eSampled | Usage::eStorage | Usage::eTransferSrc);
    MakeImage(output_image, output_view, vk::Format::eR16G16B16A16Sfloat, ow, oh,
              Usage::eTransferSrc | Usage::eSampled | Usage::eStorage);
    // Has the scene's own format and is a transfer destination, because the scene is copied into
    // it before the first blended draw.
    MakeImage(opaque_image, opaque_view, vk::Format::eR16G16B16A16Sfloat, rw, rh,
              Usage::eTransferSrc | Usage::eTransferDst | Usage::eStorage);
    // One 8-bit channel is enough for a mask between 0 and 1.
    MakeImage(reactive_image, reactive_view, vk::Format::eR8Unorm, rw, rh,
              Usage::eSampled | Usage::eStorage);
    // The history exists only for TAA, at output size and 16 bytes a pixel; about 33 MB an image
    // at 1920x1080. Other upscalers release it.
    for (u32 i = 0; i < taa_history.size(); ++i) {
        if (taa) {
            MakeImage(taa_history[i], taa_history_views[i], vk::Format::eR32G32B32A32Sfloat, ow, oh,
                      Usage::eTransferSrc | Usage::eSampled | Usage::eStorage);
        } else {
            taa_history_views[i].reset();
            taa_history[i].Destroy();
        }
    }
    history_index = 0;
    // The passes bind every image whether they read it this frame or not
    // (the mask without a reactive pass, the diagnostic image without
    // diagnostics): each starts in the layout its descriptors name.
    constexpr vk::AccessFlags2 ReadWrite = Access::eShaderRead | Access::eShaderWrite;
    std::array<vk::ImageMemoryBarrier2, 4> fresh{FromUndefined(motion_image.Handle(), ReadWrite),
                                                 FromUndefined(output_image.Handle(), ReadWrite),
                                                 FromUndefined(opaque_image.Handle(), ReadWrite),
                                                 FromUndefined(reactive_image.Handle(), ReadWrite)};
    // The barrier cannot be recorded inside a rendering instance.
    scheduler->EndRendering();
    scheduler->CommandBuffer().pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, fresh});
    CreatePipelines();
    // The copy's image was just replaced, so an earlier opaque copy is gone. OnBlendedSceneDraw
    // sets the flag again after this call.
    opaque_valid = false;
    reset_history = true;
    // Set only after everything above has succeeded.
    resources_ready = true;
    context_external = external;
    context_taa = taa;

    const char* text = hdr ? "HDR scene color" : "tonemapped frame";
    if (taa) {
        std::printf("TAA: context %ux%u -> %ux%u (%s), no FSR model\n", rw, rh, ow, oh, text);
    } else if (external) {
        std::printf("Upscaler: FSR 4 inputs %ux%u -> %ux%u\n", rw, rh, ow, oh);
    } else {
        FfxVkPortableMemoryUsage usage{sizeof(FfxVkPortableMemoryUsage), 0, 0};
        ffxVkPortableUpscaleContextGetMemoryUsage(fsr3_context, &usage);
        // Megabytes are decimal here: 250000000 bytes print as 250.0 MB.
        std::printf("Upscaler: FSR 3 context %ux%u -> %ux%u (%s), %.1f MB\n", rw, rh, ow, oh, text,
                    static_cast<double>(usage.total_bytes) / 1e6);
    }
    std::fflush(stdout);
    return true;
}

// Creates the FSR 3 context from the context_* members, which must already hold the new sizes. The
// create info is validated first so that a bad one is reported by issue name. On failure
// fsr3_context stays or becomes null.
bool TemporalUpscaler::CreateFsr3Context() {
    const FfxVkPortableUpscaleCreateInfo create{sizeof(FfxVkPortableUpscaleCreateInfo),
                                                context_hdr ? Fsr3HdrFlags : 0u,
                                                context_render_width,
                                                context_render_height,
                                                context_output_width,
                                                context_output_height};
    if (const u64 issues = ffxVkPortableValidateUpscaleCreateInfo(&create); issues != 0) {
        PrintIssues("create info", issues);
        return false;
    }
    FfxVkPortableDeviceInfo device{};
    device.size = sizeof(device);
    device.instance = instance->GetInstance();
    device.physical_device = instance->GetPhysicalDevice();
    device.device = instance->GetDevice();
    device.get_device_proc_addr = VULKAN_HPP_DEFAULT_DISPATCHER.vkGetDeviceProcAddr;
    device.graphics_queue = instance->GetGraphicsQueue();
    device.graphics_queue_family = instance->GetQueueFamilyIndex();
    // Half-precision and subgroup-size support are passed on from the device's feature structures
    // instead of being assumed.
    device.device_options[1] = instance->GetVulkan12Features().shaderFloat16 ? 1 : 0;
    device.device_options[2] = instance->GetVulkan13Features().subgroupSizeControl ? 1 : 0;
    device.device_options[4] = 1;
    device.upscale_required = 1;
    if (ffxVkPortableUpscaleContextCreate(&device, &create, &fsr3_context) != FFX_VK_PORTABLE_OK) {
        // Whatever the failed call left in the pointer is dropped, so it cannot later be taken for
        // a context.
        fsr3_context = nullptr;
        std::printf("Upscaler: FSR 3 context creation failed\n");
        std::fflush(stdout);
        return false;
    }
    return true;
}

void TemporalUpscaler::PrintIssues(const char* what, u64 issues) {
    // The qualified name reaches the free function; an unqualified call would find this member
    // first.
    UpscalerPasses::PrintIssues(what, issues, &ffxVkPortableValidationIssueName);
    std::fflush(stdout);
}

// Describes an image for the FSR 3 wrapper without touching it. The state is fixed to unordered
// access, so the image must already be in the general layout when the dispatch is recorded.
FfxVkPortableImage TemporalUpscaler::Fsr3Image(vk::Image image, vk::Format format, u32 width,
                                               u32 height, vk::ImageUsageFlags usage,
                                               vk::ImageAspectFlags aspect) {
    return {sizeof(FfxVkPortableImage),
            image,
            static_cast<u32>(format),
            width,
            height,
            1,
            1,
            static_cast<u32>(usage),
            static_cast<u32>(aspect),
            Fsr3StateGeneral};
}

void TemporalUpscaler::CreatePipelines() {
    // The pipelines do not depend on the image sizes, so they are made once and survive later
    // rebuilds of the resources.
    if (merge_pipeline) {
        return;
    }
    const vk::Device device = instance->GetDevice();
    constexpr auto Compute = vk::ShaderStageFlagBits::eCompute;
    using Type = vk::DescriptorType;

    // The order must match the descriptor array in RecordMerge: three storage images, then two
    // sampled ones.
    const std::array merge_types{Type::eStorageImage, Type::eStorageImage, Type::eStorageImage,
                                 Type::eSampledImage, Type::eSampledImage};
    merge_set_layout = PushLayout(device, merge_types);
    // Holds the single u32 that selects the merge shader's view mode.
    const vk::PushConstantRange merge_push{Compute, 0, sizeof(u32)};
    const vk::DescriptorSetLayout merge_sets[] = {*merge_set_layout};
    merge_layout = Check(device.createPipelineLayoutUnique({{}, merge_sets, merge_push}));
    const vk::ShaderModule module = CompileSPV(HostShaders::UPSCALE_MERGE_COMP, device);
    merge_pipeline = Check(
        device.createComputePipelineUnique({}, {{}, {{}, Compute, module, "main"}, *merge_layout}));
    // A shader module is needed only while the pipeline is being created, so it can go right away.
    device.destroyShaderModule(module);
    // The reactive pass owns its pipeline (made with the reactive mask).
    CreateTaaPipelines();
}

// Returns a view of mip 0 and layer 0, reusing an earlier one when possible. The cache owns the
// view, so callers must not destroy it. A miss replaces the least recently used entry, so the view
// returned by the previous call is not the one evicted.
vk::ImageView TemporalUpscaler::CachedView(const VideoCore::Image& image, vk::Format format,
                                           vk::ImageAspectFlags aspect) {
    const vk::Image handle = image.GetImage();
    for (CachedViewEntry& entry : view_cache) {
        // The handle alone is not enough: Vulkan may give a new image the handle of a destroyed
        // one, and the uid tells them apart.
        if (entry.view && entry.image == handle && entry.image_uid == image.uid &&
            entry.format == format && entry.aspect == aspect) {
            // Each use takes the next number, so a larger stamp always means a more recent use.
            entry.stamp = ++view_uses;
            return entry.view;
        }
    }
    std::array<u64, 6> stamps;
    for (u32 i = 0; i < stamps.size(); ++i) {
        stamps[i] = view_cache[i].stamp;
    }
    // Unfilled entries are taken first: with stamps 4, 0, 0, 7, 5, 6 the choice is index 1.
    CachedViewEntry& entry = view_cache[OldestEntry(stamps)];
    const vk::Device device = instance->GetDevice();
    if (entry.view) {
        // Work recorded earlier may still read it.
        scheduler->DeferOperation([device, old = entry.view] { device.destroyImageView(old); });
    }
    entry = {handle,
             image.uid,
             format,
             aspect,
             Check(device.createImageView(
                 {{}, handle, vk::ImageViewType::e2D, format, {}, {aspect, 0, 1, 0, 1}})),
             ++view_uses};
    return entry.view;
}

// Reconstructs the scene colour in place. It selects the inputs, makes the resources fit, records
// motion and the reactive mask, runs the selected upscaler into output_image and merges that back
// into the guest image. Every early return comes before the merge, so the guest image then keeps
// the picture it had.
void TemporalUpscaler::Run() {
    const ZarnSettings::Values& settings = ZarnSettings::Get();
    const bool taa = settings.upscaler.load() == 4;
    if (GpuProfiler* profiler = GpuProfiler::instance_ptr) {
        const char* label = taa ? "upscaler Run (TAA)" : "upscaler Run (FSR)";
        const u64 key = ProfilerKey(label);
        profiler->NameLabel(key, [label] { return std::string{label}; });
        profiler->WriteTimestamp(key);
    }
    VideoCore::Image& color_image = texture_cache->GetImage(scene_color);
    VideoCore::Image& depth_image = texture_cache->GetImage(camera_motion->gbuffer_depth);
    texture_cache->TouchImage(color_image);
    texture_cache->TouchImage(depth_image);
    // The format, size and usage below are read from the backing image, so both images need one.
    if (color_image.backing == nullptr || depth_image.backing == nullptr) {
        return;
    }
    const vk::ImageCreateInfo& color_info = color_image.backing->CreateInfo();
    const vk::ImageCreateInfo& depth_info = depth_image.backing->CreateInfo();
    const u32 scene_width = color_info.extent.width;
    const u32 scene_height = color_info.extent.height;
    // Proxies are used only if colour and depth both qualify; mixing a proxy with a guest image
    // would pair inputs of different sizes.
    const bool proxies = !fixed_render &&
                         (scene_targets->raster_width != NativeWidth ||
                          scene_targets->raster_height != NativeHeight) &&
                         scene_targets->EligibleScene(color_image) &&
                         scene_targets->EligibleScene(depth_image);
    // With a 1280x720 raster the inputs are 1280x720 and the output stays at the guest's
    // 1920x1080. Without proxies both sizes are the same.
    const u32 input_width = proxies ? scene_targets->raster_width : scene_width;
    const u32 input_height = proxies ? scene_targets->raster_height : scene_height;
    // Colour and depth must cover the same pixels, and the colour needs storage usage because the
    // merge writes into it. This return does not set `failed`, so a later frame may still qualify.
    if (color_info.format != vk::Format::eR16G16B16A16Sfloat ||
        scene_width != depth_info.extent.width || scene_height != depth_info.extent.height ||
        !(color_info.usage & vk::ImageUsageFlagBits::eStorage)) {
        return;
    }
    if (!EnsureResources(input_width, input_height, scene_width, scene_height, true)) {
        // Stops further attempts: OnDispatch and the reactive hooks check this flag.
        failed = true;
        return;
    }

    const vk::Format depth_format = depth_info.format;
    // Refers to the guest image even when proxies supply the input, because the merge writes the
    // result there.
    const vk::ImageView scene_view =
        CachedView(color_image, vk::Format::eR16G16B16A16Sfloat, vk::ImageAspectFlagBits::eColor);
    vk::ImageView color_view = scene_view;
    vk::ImageView depth_view =
        CachedView(depth_image, depth_format, vk::ImageAspectFlagBits::eDepth);
    vk::Image color_input = color_image.GetImage();
    vk::Image depth_input = depth_image.GetImage();
    vk::ImageUsageFlags color_usage = color_info.usage;
    vk::ImageUsageFlags depth_usage = depth_info.usage;
    scheduler->EndRendering();
    if (proxies) {
        // Only the proxies are read: moving the guest images as well would
        // make the transfer runtime resolve both proxies into them first.
        VideoCore::ImageViewInfo color_view_info{};
        color_view_info.format = vk::Format::eR16G16B16A16Sfloat;
        VideoCore::ImageViewInfo depth_view_info{};
        depth_view_info.format = depth_format;
        const auto color_proxy = scene_targets->Read(Common::SlotId{scene_color}, color_view_info,
                                                     Stage::eComputeShader, Access::eShaderRead);
        const auto depth_proxy =
            scene_targets->Read(Common::SlotId{camera_motion->gbuffer_depth}, depth_view_info,
                                Stage::eComputeShader, Access::eShaderRead);
        // From here the inputs, their handles and their usage flags all describe the proxies; they
        // must be switched together, since the upscalers receive both handle and view.
        color_view = color_proxy.proxy_view;
        depth_view = depth_proxy.proxy_view;
        color_input = color_proxy.proxy_image;
        depth_input = depth_proxy.proxy_image;
        color_usage = color_proxy.usage;
        depth_usage = depth_proxy.usage;
    } else {
        // Without proxies the guest images are read directly, so they move to the general layout
        // that the upscalers are told about.
        runtime->Transit(&color_image, vk::ImageLayout::eGeneral, Stage::eComputeShader,
                         Access::eShaderRead);
        runtime->Transit(&depth_image, vk::ImageLayout::eGeneral, Stage::eComputeShader,
                         Access::eShaderRead);
        runtime->FlushBarriers();
    }

    const vk::CommandBuffer cmd = scheduler->CommandBuffer();
    // Motion and output are written anew in each run, so their old contents are discarded.
    const std::array<vk::ImageMemoryBarrier2, 2> fresh{
        FromUndefined(motion_image.Handle(), Access::eShaderStorageWrite),
        FromUndefined(output_image.Handle(), Access::eShaderRead | Access::eShaderWrite)};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, fresh});
    // Turns the depth into motion vectors at input size; this must come before every upscaler, as
    // they all take motion_image as input.
    camera_motion->RecordMotion(cmd, depth_view, *motion_view, input_width, input_height);
    // The upscalers read the vectors in compute shaders, so the writes have to be finished and
    // visible first.
    const vk::MemoryBarrier2 motion_written{Stage::eComputeShader, Access::eShaderStorageWrite,
                                            Stage::eComputeShader, Access::eShaderRead};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, motion_written});

    // OnSceneComposite has usually not run if no full-screen pass came first, so the mask is made
    // here from the same colour the upscaler reads. Without an opaque copy this gives false and
    // the frame goes on without a mask.
    if (!reactive_valid) {
        reactive_valid = RecordReactive(color_view);
    }
    const bool mask = reactive_valid;
    const float frame_ms = FrameTime();
    // Flips both jitter components when the runtime's switch bit is set; in this function only the
    // FSR 3 dispatch uses it.
    const float sign = ZarnRuntime::OptimizationDisabled(UpscalerJitterSignBit) ? -1.0f : 1.0f;

    if (taa) {
        RecordTaa(cmd, color_view, depth_view);
    } else if (UseFsr4()) {
        if (!RecordFsr4(cmd, {color_input, color_view, input_width, input_height},
                        {depth_input, depth_view, input_width, input_height}, input_width,
                        input_height, scene_width, scene_height, frame_ms)) {
            // Leaves before reset_history is cleared, so a pending reset is kept for the next
            // reconstruction, and `ran` is not set.
            return;
        }
    } else if (UseDlss()) {
        const Dlss::Resource color{color_input,
                                   color_view,
                                   vk::Format::eR16G16B16A16Sfloat,
                                   vk::ImageAspectFlagBits::eColor,
                                   input_width,
                                   input_height};
        const Dlss::Resource depth{depth_input,  depth_view,
                                   depth_format, vk::ImageAspectFlagBits::eDepth,
                                   input_width,  input_height};
        if (!RecordDlss(cmd, color, depth, input_width, input_height, scene_width, scene_height,
                        frame_ms, true)) {
            return;
        }
    } else {
        FfxVkPortableUpscaleDispatchInfo dispatch{};
        dispatch.size = sizeof(dispatch);
        dispatch.command_buffer = cmd;
        dispatch.color = Fsr3Image(color_input, vk::Format::eR16G16B16A16Sfloat, input_width,
                                   input_height, color_usage, vk::ImageAspectFlagBits::eColor);
        dispatch.depth = Fsr3Image(depth_input, depth_format, input_width, input_height,
                                   depth_usage, vk::ImageAspectFlagBits::eDepth);
        dispatch.motion_vectors =
            Fsr3Image(motion_image.Handle(), vk::Format::eR16G16Sfloat, input_width, input_height,
                      motion_image.CreateInfo().usage, vk::ImageAspectFlagBits::eColor);
        dispatch.output = Fsr3Image(output_image.Handle(), vk::Format::eR16G16B16A16Sfloat,
                                    scene_width, scene_height, output_image.CreateInfo().usage,
                                    vk::ImageAspectFlagBits::eColor);
        // Without a mask the field keeps its zero initialisation, because reactive_image then
        // holds nothing meaningful for this frame.
        if (mask) {
            dispatch.reactive =
                Fsr3Image(reactive_image.Handle(), vk::Format::eR8Unorm, input_width, input_height,
                          reactive_image.CreateInfo().usage, vk::ImageAspectFlagBits::eColor);
        }
        dispatch.jitter_x = jitter[0] * sign;
        dispatch.jitter_y = jitter[1] * sign;
        // A scale of 1 hands the vectors over exactly as RecordMotion wrote them.
        dispatch.motion_vector_scale_x = 1.0f;
        dispatch.motion_vector_scale_y = 1.0f;
        dispatch.render_width = input_width;
        dispatch.render_height = input_height;
        dispatch.output_width = scene_width;
        dispatch.output_height = scene_height;
        dispatch.frame_time_delta = frame_ms;
        dispatch.pre_exposure = 1.0f;
        dispatch.camera_near = camera_motion->Near();
        dispatch.camera_far = 3000.0f;
        dispatch.camera_fov_y = camera_motion->VerticalFov();
        dispatch.view_space_to_meters = 1.0f;
        // Limited to 1 here; a setting of 1.6 passes 1.0, and the 0.6 above it is what
        // ExtraSharpenStrength yields.
        dispatch.sharpness = VendorSharpness(settings.sharpness.load());
        dispatch.enable_sharpening = settings.sharpen.load() ? 1 : 0;
        // Tells the context to ignore its history after a rebuild or a skipped frame.
        dispatch.reset = reset_history ? 1 : 0;
        dispatch.frame_index = dispatch_index++;
        // Repeats the values the context was created with, since the dispatch is validated against
        // them, for instance its sizes.
        const FfxVkPortableUpscaleCreateInfo create{sizeof(FfxVkPortableUpscaleCreateInfo),
                                                    context_hdr ? Fsr3HdrFlags : 0u,
                                                    context_render_width,
                                                    context_render_height,
                                                    context_output_width,
                                                    context_output_height};
        // Printed once for the process: a rejected record is rejected
        // again every frame.
        static bool printed = false;
        if (Rejected("dispatch", ffxVkPortableValidateUpscaleDispatchInfo(&create, &dispatch),
                     &ffxVkPortableValidationIssueName, printed)) {
            std::fflush(stdout);
            // Giving up for good avoids repeating the same rejected dispatch each frame.
            failed = true;
            return;
        }
        if (ffxVkPortableUpscaleContextRecordDispatch(fsr3_context, &dispatch) !=
            FFX_VK_PORTABLE_OK) {
            std::printf("Upscaler: FSR 3 dispatch failed\n");
            std::fflush(stdout);
            failed = true;
            return;
        }
    }
    // Reached only once a reconstruction has been recorded, so a history now exists that the next
    // frame can build on.
    reset_history = false;
    ran = true;
    // TAA sharpens its own result, so a second pass would sharpen it twice.
    if (!taa) {
        ExtraSharpen(cmd, output_image.Handle(), false, scene_width, scene_height);
    }

    // The merge reads the output in a compute shader, so the writes of the upscaler and of the
    // sharpening must be visible to it.
    const vk::MemoryBarrier2 output_written{Stage::eComputeShader, Access::eShaderWrite,
                                            Stage::eComputeShader, Access::eShaderRead};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, output_written});
    // The guest image now becomes the target of the merge. With proxies this is its first
    // transition in this function, after all proxy reads have been recorded.
    runtime->Transit(&color_image, vk::ImageLayout::eGeneral, Stage::eComputeShader,
                     Access::eShaderRead | Access::eShaderWrite);
    runtime->FlushBarriers();
    RecordMerge(scheduler->CommandBuffer(), scene_view, mask, scene_width, scene_height);
}

// Writes the reconstructed picture, or a debug view, into the scene image at output size. The
// scene must be in the general layout and the output's writes must already be visible.
void TemporalUpscaler::RecordMerge(vk::CommandBuffer cmd, vk::ImageView scene, bool mask, u32 width,
                                   u32 height) {
    const int debug_view = ZarnSettings::Get().debug_view.load();
    u32 mode = 0;
    // The mask view needs a mask made for this frame, so without one debug view 1 falls back to
    // the normal picture. When the switch bit is set and a mask exists, the mask also takes
    // precedence over debug view 2.
    if (mask && (debug_view == 1 || ZarnRuntime::OptimizationDisabled(UpscalerReactiveViewBit))) {
        mode = 1;
    } else if (debug_view == 2) {
        mode = 2;
    }
    const vk::ImageView objects = camera_motion->ObjectMotionView();
    const vk::DescriptorImageInfo infos[5] = {
        {{}, *output_view, vk::ImageLayout::eGeneral},
        {{}, scene, vk::ImageLayout::eGeneral},
        {{}, *reactive_view, vk::ImageLayout::eGeneral},
        {{}, *motion_view, vk::ImageLayout::eGeneral},
        {{}, objects ? objects : *motion_view, vk::ImageLayout::eGeneral},
    };
    std::array<vk::WriteDescriptorSet, 5> writes;
    for (u32 i = 0; i < writes.size(); ++i) {
        writes[i] = {{},
                     i,
                     0,
                     1,
                     i < 3 ? vk::DescriptorType::eStorageImage : vk::DescriptorType::eSampledImage,
                     &infos[i]};
    }
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, *merge_pipeline);
    cmd.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, *merge_layout, 0, writes);
    cmd.pushConstants(*merge_layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(mode), &mode);
    // Rounded up so the edge is covered: 1920x1080 takes 240 by 135 groups, and a height of 1081
    // would take 136.
    cmd.dispatch(Groups(width), Groups(height), 1);
}

} // namespace Vulkan
