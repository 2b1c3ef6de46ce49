// The system's own reconstruction (TAA) and the sharpening passes that
// complete every reconstruction.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "host_shaders/taa_comp.h"
#include "host_shaders/taa_sharpen_comp.h"
#include "host_shaders/taa_sharpen_ldr_comp.h"
#include "gpu/zarn/zarn_threads.h"
#include "settings/zarn_settings.h"
#include "video_core/upscale/camera_motion.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/platform.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/vulkan/shader_util.h"
#include "video_core/upscale/temporal_upscaler.h"
#include "video_core/upscale/temporal_upscaler_passes.h"

namespace Vulkan {

namespace {

using namespace UpscalerPasses;

// The TAA pass's push block; the 48 bytes from proj on are the camera
// motion's depth parameters.
struct TaaParams {
    // Bytes 0-7, copied from the upscaler's jitter with its sign unchanged; the FSR 3 path may
    // negate the same values.
    std::array<float, 2> jitter;
    // Holds 1 when RecordTaa has just discarded both histories through an undefined layout, so the
    // shader has to ignore what it samples from them.
    u32 reset_history;
    // The diagnostic mode in bits 0-7, the variant in bits 8-12.
    u32 pad;
    // Starts at byte 16 (8 of jitter, 4 and 4 of the two words), which meets the 16-byte alignment
    // a shader vec4 needs. Reordering the fields above would shift the three vectors.
    std::array<float, 4> proj;
    std::array<float, 4> prev_proj;
    std::array<float, 4> previous_z;
};
// 16 bytes of head plus three vectors of 16 make 64. The pipeline layout's push range uses the
// same sizeof, and 64 stays under the 128 bytes that Vulkan guarantees for push constants.
static_assert(sizeof(TaaParams) == 64);

// Compiles the SPIR-V, builds a pipeline with the entry point main and returns it as an owning
// handle. The layout is borrowed and has to match the bindings the shader declares.
vk::UniquePipeline MakeComputePipeline(vk::Device device, std::span<const u32> code,
                                       vk::PipelineLayout layout) {
    const vk::ShaderModule module = CompileSPV(code, device);
    const vk::ComputePipelineCreateInfo info{
        {}, {{}, vk::ShaderStageFlagBits::eCompute, module, "main"}, layout};
    vk::UniquePipeline pipeline = Check(device.createComputePipelineUnique({}, info));
    // A shader module is needed only while the pipeline is created, so it can go as soon as that
    // call has returned.
    device.destroyShaderModule(module);
    return pipeline;
}

// Builds a barrier without recording it. Both queue families are ignored, so no ownership moves
// between queues; with from equal to to, it is a pure memory dependency that keeps the contents.
vk::ImageMemoryBarrier2 ImageBarrier(vk::Image image, vk::ImageLayout from, vk::ImageLayout to,
                                     vk::PipelineStageFlags2 src_stage, vk::AccessFlags2 src_access,
                                     vk::PipelineStageFlags2 dst_stage,
                                     vk::AccessFlags2 dst_access) {
    return {src_stage,
            src_access,
            dst_stage,
            dst_access,
            from,
            to,
            VK_QUEUE_FAMILY_IGNORED,
            VK_QUEUE_FAMILY_IGNORED,
            image,
            ColorRange()};
}

} // namespace

// Builds the layouts, pipelines and sampler that RecordTaa and RecordSharpen bind, so it has to
// run before either. Both set layouts are push descriptor layouts: the images are written straight
// into the command buffer, with no descriptor pool to manage.
void TemporalUpscaler::CreateTaaPipelines() {
    const vk::Device device = instance->GetDevice();
    constexpr auto Compute = vk::ShaderStageFlagBits::eCompute;

    // Binding 0 is the source and binding 1 the target, the order in which RecordSharpen writes
    // them.
    const std::array<vk::DescriptorSetLayoutBinding, 2> sharpen_bindings{{
        {0, vk::DescriptorType::eStorageImage, 1, Compute},
        {1, vk::DescriptorType::eStorageImage, 1, Compute},
    }};
    sharpen_set_layout = Check(device.createDescriptorSetLayoutUnique(
        {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, sharpen_bindings}));
    // A single float, the strength.
    const vk::PushConstantRange sharpen_push{Compute, 0, sizeof(float)};
    const vk::DescriptorSetLayout sharpen_sets[] = {*sharpen_set_layout};
    sharpen_layout = Check(device.createPipelineLayoutUnique({{}, sharpen_sets, sharpen_push}));
    // The HDR and LDR pipelines share one layout, which lets RecordSharpen swap the pipeline and
    // leave its descriptors and push constants alone.
    sharpen_hdr_pipeline =
        MakeComputePipeline(device, HostShaders::TAA_SHARPEN_COMP, *sharpen_layout);
    sharpen_ldr_pipeline =
        MakeComputePipeline(device, HostShaders::TAA_SHARPEN_LDR_COMP, *sharpen_layout);

    // Bindings 0-3 are sampled inputs and 4-6 are storage images. RecordTaa repeats this split at
    // 4 and the count of 7, so both places have to change together.
    std::array<vk::DescriptorSetLayoutBinding, 7> taa_bindings{};
    for (u32 binding = 0; binding < taa_bindings.size(); ++binding) {
        taa_bindings[binding] = {binding,
                                 binding < 4 ? vk::DescriptorType::eCombinedImageSampler
                                             : vk::DescriptorType::eStorageImage,
                                 1, Compute};
    }
    taa_set_layout = Check(device.createDescriptorSetLayoutUnique(
        {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, taa_bindings}));
    const vk::PushConstantRange taa_push{Compute, 0, sizeof(TaaParams)};
    const vk::DescriptorSetLayout taa_sets[] = {*taa_set_layout};
    taa_layout = Check(device.createPipelineLayoutUnique({{}, taa_sets, taa_push}));
    taa_pipeline = MakeComputePipeline(device, HostShaders::TAA_COMP, *taa_layout);
    // Nearest filtering hands the shader unblended texels, which matters for depth and motion,
    // where a mix of two surfaces belongs to neither. Clamping to the edge makes a reprojected
    // coordinate outside the image return a border texel instead of wrapping round.
    taa_sampler = Check(device.createSamplerUnique({{},
                                                    vk::Filter::eNearest,
                                                    vk::Filter::eNearest,
                                                    vk::SamplerMipmapMode::eNearest,
                                                    vk::SamplerAddressMode::eClampToEdge,
                                                    vk::SamplerAddressMode::eClampToEdge,
                                                    vk::SamplerAddressMode::eClampToEdge,
                                                    0.0f,
                                                    false,
                                                    1.0f,
                                                    false,
                                                    vk::CompareOp::eNever,
                                                    0.0f,
                                                    0.0f}));
}

// Records one TAA pass at output size: it reads color, depth, motion and the previous history, and
// writes the output and the next history. The caller has already ended rendering and brought
// color, depth, motion and the output to the general layout, as RunScaled does; only the histories
// change layout here.
void TemporalUpscaler::RecordTaa(vk::CommandBuffer cmd, vk::ImageView color, vk::ImageView depth) {
    // Static, so the count is shared by every instance and runs for the life of the process: a
    // history reset does not bring the diagnostic lines back.
    static u32 diagnostic_frames = 0;
    const u32 width = context_output_width;
    const u32 height = context_output_height;
    // The two histories swap roles on each call. With history_index 0, image 1 is read and image 0
    // is written; with 1 it is the reverse.
    const vk::ImageView previous = *taa_history_views[1 - history_index];
    const vk::ImageView next = *taa_history_views[history_index];

    // Writes as well: the diagnostic image is bound as written by every
    // pass, and the previous pass's writes to it must come first.
    const vk::MemoryBarrier2 earlier{
        vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eMemoryWrite,
        vk::PipelineStageFlagBits2::eComputeShader,
        vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eShaderWrite};
    // A reset starts both histories afresh: their contents are not read.
    const vk::ImageLayout from =
        reset_history ? vk::ImageLayout::eUndefined : vk::ImageLayout::eGeneral;
    // Both images need a barrier because of that swap: the one written last time is now sampled,
    // and the one sampled last time is now overwritten.
    std::array<vk::ImageMemoryBarrier2, 2> histories;
    for (u32 i = 0; i < 2; ++i) {
        histories[i] = ImageBarrier(
            taa_history[i].Handle(), from, vk::ImageLayout::eGeneral,
            vk::PipelineStageFlagBits2::eComputeShader,
            vk::AccessFlagBits2::eShaderSampledRead | vk::AccessFlagBits2::eShaderStorageWrite,
            vk::PipelineStageFlagBits2::eComputeShader,
            vk::AccessFlagBits2::eShaderSampledRead | vk::AccessFlagBits2::eShaderStorageWrite);
    }
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, earlier, {}, histories});

    const vk::Sampler sampler = *taa_sampler;
    // The position in this array is the binding number, so the order has to follow the layout made
    // in CreateTaaPipelines. The last three are storage images and carry no sampler.
    const vk::DescriptorImageInfo infos[7] = {
        {sampler, color, vk::ImageLayout::eGeneral},
        {sampler, depth, vk::ImageLayout::eGeneral},
        {sampler, *motion_view, vk::ImageLayout::eGeneral},
        {sampler, previous, vk::ImageLayout::eGeneral},
        {{}, *output_view, vk::ImageLayout::eGeneral},
        {{}, next, vk::ImageLayout::eGeneral},
        {{}, *opaque_view, vk::ImageLayout::eGeneral},
    };
    std::array<vk::WriteDescriptorSet, 7> writes;
    for (u32 i = 0; i < writes.size(); ++i) {
        // Each write points into infos, which has to stay alive until pushDescriptorSetKHR has
        // consumed it.
        writes[i] = {{},
                     i,
                     0,
                     1,
                     i < 4 ? vk::DescriptorType::eCombinedImageSampler
                           : vk::DescriptorType::eStorageImage,
                     &infos[i]};
    }

    const u32 mode = taa_diagnostics;
    TaaParams params{};
    params.jitter = jitter;
    params.reset_history = reset_history ? 1 : 0;
    // The relaxed load is enough, as just the flag value itself is used and no other data is read
    // on the strength of it.
    params.pad = TaaPad(mode, ZarnRuntime::DisabledOptimizations().load(std::memory_order_relaxed));
    const auto depth_parameters = camera_motion->TaaDepthParameters();
    params.proj = depth_parameters[0];
    params.prev_proj = depth_parameters[1];
    params.previous_z = depth_parameters[2];
    // Printing stops after TaaDiagnosticLines frames, so a diagnostic mode left on does not flood
    // the log.
    if (mode != 0 && diagnostic_frames < TaaDiagnosticLines) {
        ++diagnostic_frames;
        std::printf("TAA diagnostic: reset=%u jitter=%.6f,%.6f mode=%u\n", params.reset_history,
                    jitter[0], jitter[1], mode);
    }

    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, *taa_pipeline);
    cmd.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, *taa_layout, 0, writes);
    cmd.pushConstants(*taa_layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(params), &params);
    // Counted over the output size, not the render size, because the pass writes output pixels.
    cmd.dispatch(Groups(width), Groups(height), 1);

    const ZarnSettings::Values& settings = ZarnSettings::Get();
    const float strength = TaaSharpenStrength(settings.sharpness.load());
    // In a diagnostic mode the output stays exactly as the TAA pass wrote it; sharpening would
    // alter the values under inspection.
    if (settings.sharpen.load() && strength > 0.0f && mode == 0) {
        const vk::MemoryBarrier2 written{
            vk::PipelineStageFlagBits2::eComputeShader, vk::AccessFlagBits2::eShaderStorageWrite,
            vk::PipelineStageFlagBits2::eComputeShader, vk::AccessFlagBits2::eShaderStorageRead};
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, written});
        // Reads the new history and writes the output. The history itself stays unsharpened,
        // otherwise the next frame would blend sharpened pixels and the effect would build up from
        // frame to frame.
        RecordSharpen(cmd, false, next, *output_view, strength, width, height);
    }
    // Has to follow the sharpening, though the views above were already chosen. If this call wrote
    // image 0, the index becomes 1, and the next call reads image 0 and writes image 1.
    history_index = 1 - history_index;
}

// Records a single sharpening dispatch from source to target and no barriers: callers make the
// source readable beforehand and the target visible afterwards. Both images are in the general
// layout and have to be different, since the shader reads neighbours that an in-place pass could
// already have overwritten.
void TemporalUpscaler::RecordSharpen(vk::CommandBuffer cmd, bool ldr, vk::ImageView source,
                                     vk::ImageView target, float strength, u32 width, u32 height) {
    const vk::DescriptorImageInfo source_info{{}, source, vk::ImageLayout::eGeneral};
    const vk::DescriptorImageInfo target_info{{}, target, vk::ImageLayout::eGeneral};
    const std::array<vk::WriteDescriptorSet, 2> writes{{
        {{}, 0, 0, 1, vk::DescriptorType::eStorageImage, &source_info},
        {{}, 1, 0, 1, vk::DescriptorType::eStorageImage, &target_info},
    }};
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute,
                     ldr ? *sharpen_ldr_pipeline : *sharpen_hdr_pipeline);
    cmd.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, *sharpen_layout, 0, writes);
    // The value is copied into the command buffer while recording, so pointing at a by-value
    // parameter is fine.
    cmd.pushConstants(*sharpen_layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(strength),
                      &strength);
    cmd.dispatch(Groups(width), Groups(height), 1);
}

// Sharpens target in place by way of a scratch copy: blit target to the copy, then sharpen from
// the copy back into target. RunScaled uses it with ldr false after FSR 4 or DLSS, and
// RecordScaledFsr3 with ldr true. The target is expected in the general layout and is left there.
void TemporalUpscaler::ExtraSharpen(vk::CommandBuffer cmd, vk::Image target, bool ldr, u32 width,
                                    u32 height) {
    const ZarnSettings::Values& settings = ZarnSettings::Get();
    const float strength = ExtraSharpenStrength(settings.sharpness.load());
    // Written as a negated comparison so that a NaN strength also returns here; strength <= 0.0f
    // would let it through.
    if (!settings.sharpen.load() || !(strength > 0.0f)) {
        return;
    }
    const vk::Device device = instance->GetDevice();
    // The copy is made on first use and kept until the size changes, so a steady output size costs
    // no further allocation.
    if (!sharpen_copy.Handle() || sharpen_width != width || sharpen_height != height) {
        // The batch being recorded may still read the old copy: it goes
        // once the GPU is past that batch, not once submitted work is done.
        if (sharpen_copy.Handle()) {
            // A unique view handle can be moved but not copied; holding it through a shared_ptr
            // keeps the lambda itself copyable.
            scheduler->DeferOperation(
                [old = std::make_shared<VideoCore::UniqueImage>(std::move(sharpen_copy)),
                 old_view = std::make_shared<vk::UniqueImageView>(
                     std::move(sharpen_copy_view))]() mutable {
                    // The view goes before the image it refers to.
                    old_view.reset();
                    old.reset();
                });
            // The old wrapper has been moved from, so a new one with the device and allocator
            // takes its place before MakeImage fills it.
            sharpen_copy = VideoCore::UniqueImage{device, instance->GetAllocator()};
        }
        // A 32-bit float format holds both the 16-bit float output and the 8-bit interface image
        // without visible loss, so one copy serves both cases. At 16 bytes a pixel, 3840x2160
        // takes about 127 MiB.
        MakeImage(sharpen_copy, sharpen_copy_view, vk::Format::eR32G32B32A32Sfloat, width, height,
                  vk::ImageUsageFlagBits::eTransferDst | vk::ImageUsageFlagBits::eStorage);
        sharpen_width = width;
        sharpen_height = height;
    }
    // With ldr false the writes go through output_view whatever target is, so the caller has to
    // pass the image behind that view.
    vk::ImageView target_view = *output_view;
    if (ldr) {
        // The view is cached by image handle. A new image may be given the handle of a destroyed
        // one, which this comparison cannot notice; EnsureUiResources covers that by resetting the
        // view when it remakes the image.
        if (!sharpen_ldr_view || sharpen_ldr_image != target) {
            if (sharpen_ldr_view) {
                // Commands already recorded may still use the old view, hence the deferred
                // release.
                scheduler->DeferOperation([old = std::make_shared<vk::UniqueImageView>(std::move(
                                               sharpen_ldr_view))]() mutable { old.reset(); });
            }
            // SRGB formats generally lack storage support, so the shader writes through a UNORM
            // view. This needs an image created with a mutable format, as ui_color_image is.
            sharpen_ldr_view = Check(device.createImageViewUnique({{},
                                                                   target,
                                                                   vk::ImageViewType::e2D,
                                                                   vk::Format::eR8G8B8A8Unorm,
                                                                   {},
                                                                   ColorRange()}));
            sharpen_ldr_image = target;
        }
        target_view = *sharpen_ldr_view;
    }

    const vk::Image copy = sharpen_copy.Handle();
    // The target keeps its contents, as it is about to be read. The copy comes from the undefined
    // layout because the blit overwrites it completely.
    const std::array<vk::ImageMemoryBarrier2, 2> to_blit{
        ImageBarrier(target, vk::ImageLayout::eGeneral, vk::ImageLayout::eGeneral,
                     vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eMemoryWrite,
                     vk::PipelineStageFlagBits2::eBlit, vk::AccessFlagBits2::eTransferRead),
        ImageBarrier(copy, vk::ImageLayout::eUndefined, vk::ImageLayout::eGeneral,
                     vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eNone,
                     vk::PipelineStageFlagBits2::eBlit, vk::AccessFlagBits2::eTransferWrite),
    };
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, to_blit});
    const vk::ImageSubresourceLayers layers{vk::ImageAspectFlagBits::eColor, 0, 0, 1};
    const std::array<vk::Offset3D, 2> extent{
        vk::Offset3D{0, 0, 0}, vk::Offset3D{static_cast<s32>(width), static_cast<s32>(height), 1}};
    const vk::ImageBlit region{layers, extent, layers, extent};
    // A blit converts between formats, which a plain image copy does not. The extents are equal,
    // so nearest filtering moves each texel across unchanged.
    cmd.blitImage(target, vk::ImageLayout::eGeneral, copy, vk::ImageLayout::eGeneral, region,
                  vk::Filter::eNearest);
    // The roles now turn round: the target, just read, becomes the image written, and the copy
    // becomes the one read.
    const std::array<vk::ImageMemoryBarrier2, 2> to_compute{
        ImageBarrier(target, vk::ImageLayout::eGeneral, vk::ImageLayout::eGeneral,
                     vk::PipelineStageFlagBits2::eBlit, vk::AccessFlagBits2::eTransferRead,
                     vk::PipelineStageFlagBits2::eComputeShader,
                     vk::AccessFlagBits2::eShaderStorageWrite),
        ImageBarrier(copy, vk::ImageLayout::eGeneral, vk::ImageLayout::eGeneral,
                     vk::PipelineStageFlagBits2::eBlit, vk::AccessFlagBits2::eTransferWrite,
                     vk::PipelineStageFlagBits2::eComputeShader,
                     vk::AccessFlagBits2::eShaderStorageRead),
    };
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, to_compute});
    RecordSharpen(cmd, ldr, *sharpen_copy_view, target_view, strength, width, height);
    // Opens the result to whatever follows, which is a blit to the interface image or the
    // interface draws, depending on the caller.
    const vk::MemoryBarrier2 written{
        vk::PipelineStageFlagBits2::eComputeShader, vk::AccessFlagBits2::eShaderStorageWrite,
        vk::PipelineStageFlagBits2::eAllCommands,
        vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, written});
}

} // namespace Vulkan
