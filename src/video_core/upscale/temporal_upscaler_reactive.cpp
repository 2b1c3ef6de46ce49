// The reactive mask: the scene is copied at the first blended scene draw of
// a frame, and the composed scene is compared with that copy at the first
// full-screen pass into it (or by the native run).
#include "settings/zarn_settings.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/platform.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/upscale/scene/scene_resolution.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/upscale/temporal_upscaler.h"
#include "video_core/texture_cache/guest_texture_cache.h"

namespace Vulkan {

namespace {

// Through the cache's interface: the upscaler's library stands without the
// guest memory behind the cache's own implementation.
VideoCore::TextureCache& Images(VideoCore::GuestTextureCache* cache) {
    return *cache;
}

constexpr u32 NativeWidth = 1920;
constexpr u32 NativeHeight = 1080;

using Stage = vk::PipelineStageFlagBits2;
using Access = vk::AccessFlagBits2;

// Covers mip 0 and layer 0 of a colour image and keeps its queue family, so images with more
// levels or layers are only partly synchronised by it.
vk::ImageMemoryBarrier2 WholeColor(vk::Image image, Stage src_stage, Access src_access,
                                   Stage dst_stage, Access dst_access, vk::ImageLayout from,
                                   vk::ImageLayout to) {
    return {src_stage,
            src_access,
            dst_stage,
            dst_access,
            from,
            to,
            VK_QUEUE_FAMILY_IGNORED,
            VK_QUEUE_FAMILY_IGNORED,
            image,
            {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
}

} // namespace

TemporalUpscaler::SceneSource
TemporalUpscaler::ReactiveSource(const VideoCore::Image& image) const {
    // Decides which image holds the scene's rendered pixels and how large they are. Both event
    // handlers below use it, so the copy and the later comparison choose their source by the same
    // rules.
    const u32 width = image.info.size.width;
    const u32 height = image.info.size.height;
    if (fixed_render) return {SceneSize(width, height), false};
    // A raster size other than 1920x1080 means that an eligible scene is drawn into a proxy of
    // that size; at 1280x720 the source is the 1280x720 proxy, not the guest image.
    if (!(scene_targets->raster_width == NativeWidth &&
          scene_targets->raster_height == NativeHeight) &&
        scene_targets->EligibleScene(image)) {
        return {{scene_targets->raster_width, scene_targets->raster_height}, true};
    }
    // Without a proxy the guest image itself is read: in full when unscaled, otherwise just the
    // part of the configured render size.
    if (!Scaled()) return {{width, height}, false};
    return {{render_width, render_height}, false};
}

void TemporalUpscaler::OnBlendedSceneDraw() {
    // Takes the opaque copy at most once while blend_seen is set. The tests run before any work,
    // because this is called for blended draws in general.
    if (blend_seen || scene_color == NoImage || !Active() || !ReactiveOn()) return;
    // Set before the checks below, so a scene that fails them is not tried again at the next
    // blended draw.
    blend_seen = true;
    VideoCore::Image& image = Images(texture_cache).GetImage(VideoCore::ImageId{scene_color});
    // The copy goes into an RGBA16F image without conversion, so the source must have that format
    // and must have been created as a transfer source.
    if (image.info.pixel_format != vk::Format::eR16G16B16A16Sfloat ||
        !(image.usage_flags & vk::ImageUsageFlagBits::eTransferSrc)) {
        return;
    }
    const SceneSource source = ReactiveSource(image);
    const bool scaled = Scaled();
    // These sizes and the HDR flag have to agree with those the reconstruction itself asks for. A
    // difference would make EnsureResources rebuild everything and drop the opaque copy taken
    // here.
    const Extent output = scaled ? Extent{output_width, output_height}
                                 : Extent{image.info.size.width, image.info.size.height};
    if (!EnsureResources(source.extent.width, source.extent.height, output.width, output.height,
                         !scaled)) {
        failed = true;
        return;
    }
    // Copies and image barriers of this kind are not allowed inside a rendering instance, so the
    // current one is closed first.
    scheduler->EndRendering();
    vk::Image from;
    vk::ImageLayout from_layout;
    if (source.proxy) {
        const SceneTargets::ProxyAttachment proxy =
            scene_targets->Read(Common::SlotId{scene_color}, VideoCore::ImageViewInfo{},
                                Stage::eAllTransfer, Access::eTransferRead);
        from = proxy.proxy_image;
        from_layout = vk::ImageLayout::eGeneral;
    } else {
        // The guest image has to be in the transfer layout before the copy is recorded, hence the
        // flush right after the transition.
        runtime->Transit(&image, vk::ImageLayout::eTransferSrcOptimal, Stage::eAllTransfer,
                         Access::eTransferRead);
        runtime->FlushBarriers();
        from = image.GetImage();
        from_layout = vk::ImageLayout::eTransferSrcOptimal;
    }
    // Handles and extent are captured by value, so the recorded work does not depend on members
    // that may change before it runs.
    scheduler->Record([from, from_layout, to = opaque_image.Handle(),
                       extent = source.extent](vk::CommandBuffer cmd) {
        // The previous copy is discarded through the undefined layout. Its last use was a read in
        // a compute shader, so waiting for that stage is enough and no source access is named.
        const vk::ImageMemoryBarrier2 to_copy =
            WholeColor(to, Stage::eComputeShader, {}, Stage::eAllTransfer, Access::eTransferWrite,
                       vk::ImageLayout::eUndefined, vk::ImageLayout::eGeneral);
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, to_copy});
        const vk::ImageSubresourceLayers layers{vk::ImageAspectFlagBits::eColor, 0, 0, 1};
        const vk::ImageCopy region{
            layers, {0, 0, 0}, layers, {0, 0, 0}, {extent.width, extent.height, 1}};
        cmd.copyImage(from, from_layout, to, vk::ImageLayout::eGeneral, region);
        // Makes the copied pixels visible to the storage reads of the reactive pass; without it
        // the pass could compare against unfinished data.
        const vk::ImageMemoryBarrier2 to_read = WholeColor(
            to, Stage::eAllTransfer, Access::eTransferWrite, Stage::eComputeShader,
            Access::eShaderStorageRead, vk::ImageLayout::eGeneral, vk::ImageLayout::eGeneral);
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, to_read});
    });
    // From here RecordReactive may run; a rebuild in EnsureResources clears the flag again.
    opaque_valid = true;
}

void TemporalUpscaler::OnSceneComposite() {
    // Needs the opaque copy and runs only while no mask exists, so later full-screen passes do not
    // replace the first result.
    if (!opaque_valid || reactive_valid || failed || !ReactiveOn() || scene_color == NoImage) {
        return;
    }
    VideoCore::Image& image = Images(texture_cache).GetImage(VideoCore::ImageId{scene_color});
    const SceneSource source = ReactiveSource(image);
    // The mask is computed over the context's render size, so a source of another size would not
    // line up with the opaque copy. The storage usage is required because the pass binds the scene
    // as a storage image.
    if (source.extent.width != context_render_width ||
        source.extent.height != context_render_height ||
        !(image.usage_flags & vk::ImageUsageFlagBits::eStorage)) {
        return;
    }
    scheduler->EndRendering();
    if (source.proxy) {
        const SceneTargets::ProxyAttachment proxy =
            scene_targets->Read(Common::SlotId{scene_color}, VideoCore::ImageViewInfo{},
                                Stage::eComputeShader, Access::eShaderStorageRead);
        // The proxy's view comes from scene_targets, so it is not destroyed here, unlike the one
        // made below.
        reactive_valid = RecordReactive(proxy.proxy_view);
        return;
    }
    const vk::Device device = instance->GetDevice();
    const vk::ImageViewCreateInfo view_ci{{},
                                          image.GetImage(),
                                          vk::ImageViewType::e2D,
                                          vk::Format::eR16G16B16A16Sfloat,
                                          {},
                                          {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
    const vk::ImageView view = Check(device.createImageView(view_ci));
    runtime->Transit(&image, vk::ImageLayout::eGeneral, Stage::eComputeShader,
                     Access::eShaderStorageRead);
    runtime->FlushBarriers();
    reactive_valid = RecordReactive(view);
    // The recorded pass still uses the view when this returns, so its destruction waits until the
    // scheduler runs deferred work.
    scheduler->DeferOperation([device, view] { device.destroyImageView(view); });
}

// Compares the opaque copy with the given scene view and writes the mask. The result says whether
// the mask was recorded; both callers store it in reactive_valid. The view must be readable in the
// general layout and must outlive the recorded work.
bool TemporalUpscaler::RecordReactive(vk::ImageView scene) {
    if (!opaque_valid || !ReactiveOn()) return false;
    if (!reactive_pass) reactive_pass = std::make_unique<ReactivePass>(*instance);
    ZarnSettings::Values& settings = ZarnSettings::Get();
    // The settings are read once here, so the recorded pass uses one fixed set even if they change
    // meanwhile.
    const ReactivePass::Constants constants{settings.reactive_scale.load(),
                                            settings.reactive_max.load(),
                                            settings.reactive_threshold.load()};
    scheduler->Record([pass = reactive_pass.get(), opaque = *opaque_view, scene,
                       reactive = *reactive_view, target = reactive_image.Handle(),
                       width = context_render_width, height = context_render_height,
                       constants](vk::CommandBuffer cmd) {
        // The old mask is not needed, so its contents are discarded rather than preserved.
        const vk::ImageMemoryBarrier2 to_write = WholeColor(
            target, Stage::eComputeShader, {}, Stage::eComputeShader, Access::eShaderStorageWrite,
            vk::ImageLayout::eUndefined, vk::ImageLayout::eGeneral);
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, to_write});
        pass->Record(cmd, opaque, scene, reactive, width, height, constants);
        // The mask is read by different upscalers and by the merge pass, so the barrier covers
        // shader reads in all later stages.
        const vk::ImageMemoryBarrier2 to_read = WholeColor(
            target, Stage::eComputeShader, Access::eShaderStorageWrite, Stage::eAllCommands,
            Access::eShaderRead, vk::ImageLayout::eGeneral, vk::ImageLayout::eGeneral);
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, to_read});
    });
    return true;
}

} // namespace Vulkan
