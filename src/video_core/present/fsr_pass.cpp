/*
 * Upscales an image with compute shaders: an EASU pass scales it to the output size, and an
 * optional RCAS pass sharpens the result. Create must run first, to build the pipelines and a ring
 * of image sets. Render asks WillRun, takes the next set, rebuilds its images if a size change
 * marked them dirty, and records barriers and dispatches into the caller's command buffer. The
 * constants for both passes are computed on the CPU and pushed with the dispatch.
 */
#include "video_core/present/fsr_pass.h"

#include <bit>
#include <cmath>
#include <span>

#include "common/assert.h"
#include "host_shaders/fsr_easu_comp.h"
#include "host_shaders/fsr_easu_fp32_comp.h"
#include "host_shaders/fsr_rcas_comp.h"
#include "host_shaders/fsr_rcas_fp32_comp.h"
#include "video_core/vulkan/platform.h"
#include "video_core/vulkan/shader_util.h"

namespace Vulkan::HostPasses {

namespace {

constexpr vk::Format ImageFormat = vk::Format::eR16G16B16A16Sfloat;

// Base value and mantissa shift per sign and exponent of a 32-bit float, as
// the reference CPU conversion tabulates them.
struct HalfTables {
    // Indexed by the float's top nine bits: entries 0 to 255 are the exponents of positive values,
    // 256 to 511 the same exponents with the sign set.
    std::array<u16, 512> base{};
    std::array<u8, 512> shift{};
};

constexpr HalfTables MakeHalfTables() {
    HalfTables t{};
    for (int i = 0; i < 256; ++i) {
        // i is the exponent as stored in the float, e the power of two it stands for.
        const int e = i - 127;
        u16 base;
        u8 shift;
        if (e < -24) { // below the smallest denormal
            base = 0x0000;
            // A shift of 24 pushes out all 23 mantissa bits, so the base alone is the result.
            shift = 24;
        } else if (e < -14) { // denormal
            // The shifted 0x0400 is the leading one that a denormal must store explicitly. For e =
            // -15 the base is 0x0200 and the shift 14; for e = -24 they are 1 and 23.
            base = static_cast<u16>(0x0400 >> (-e - 14));
            shift = static_cast<u8>(-e - 1);
        } else if (e <= 15) { // normal
            // The exponent is biased by 15 instead of 127, and the top ten mantissa bits are kept.
            // For e = 0 the base is 0x3c00, which is 1.0.
            base = static_cast<u16>((e + 15) << 10);
            shift = 13;
        } else { // too large, infinity and NaN saturate
            // 0x7bff is 65504, the largest finite half, so 65536 and infinity both end up there.
            base = 0x7bff;
            shift = 24;
        }
        t.base[i] = base;
        t.base[i + 256] = static_cast<u16>(base | 0x8000);
        t.shift[i] = shift;
        t.shift[i + 256] = shift;
    }
    return t;
}

constexpr HalfTables half_tables = MakeHalfTables();

// The constants are stored as 32-bit words, so a float goes in by its bit pattern: 1.0f as
// 0x3f800000.
u32 Bits(float value) {
    return std::bit_cast<u32>(value);
}

} // namespace

// At equal size there is nothing to scale, so use_rcas alone decides, whatever `enable` says.
// Otherwise the input must be smaller in both directions: 1280x720 to 1920x720 does not run, nor
// does any downscale.
bool FsrPass::WillRun(vk::Extent2D input, vk::Extent2D output, const Settings& settings) {
    const s32 in_w = static_cast<s32>(input.width);
    const s32 in_h = static_cast<s32>(input.height);
    const s32 out_w = static_cast<s32>(output.width);
    const s32 out_h = static_cast<s32>(output.height);
    const bool same = in_w == out_w && in_h == out_h;
    const bool smaller = in_w < out_w && in_h < out_h;
    return (same && settings.use_rcas) || (smaller && settings.enable);
}

// One group per 16x16 pixels, rounded up so that the right and bottom edges are covered: 1920x1080
// gives 120 by 68 groups.
std::array<u32, 3> FsrPass::DispatchSize(vk::Extent2D output) {
    return {(output.width + 15) / 16, (output.height + 15) / 16, 1};
}

FsrPass::Constants FsrPass::EasuConstants(vk::Extent2D input, vk::Extent2D output, bool hdr,
                                          bool use_rcas) {
    const float in_w = static_cast<float>(input.width);
    const float in_h = static_cast<float>(input.height);
    const float out_w = static_cast<float>(output.width);
    const float out_h = static_cast<float>(output.height);
    Constants c;
    // Scale and offset that take an output pixel to its place in the input, measured between pixel
    // centres. From 960 to 1920 wide the scale is 0.5 and the offset -0.25, so output pixel 0 lies
    // a quarter pixel left of input pixel 0.
    c.const0 = {Bits(in_w / out_w), Bits(in_h / out_h), Bits(0.5f * in_w / out_w - 0.5f),
                Bits(0.5f * in_h / out_h - 0.5f)};
    // From here to const3 the values are offsets of one, two or four input pixels in normalized
    // texture coordinates, hence the division by the input size.
    c.const1 = {Bits(1.0f / in_w), Bits(1.0f / in_h), Bits(1.0f / in_w), Bits(-1.0f / in_h)};
    c.const2 = {Bits(-1.0f / in_w), Bits(2.0f / in_h), Bits(1.0f / in_w), Bits(2.0f / in_h)};
    c.const3 = {Bits(0.0f), Bits(4.0f / in_h), Bits(0.0f), Bits(0.0f)};
    // The HDR flag goes to whichever pass writes the output image: EASU gets it only if RCAS does
    // not follow.
    c.sample = {hdr && !use_rcas ? 1u : 0u, 0, 0, 0};
    return c;
}

// Attenuation counts in halvings: 0 gives sharpness 1.0, 1 gives 0.5 and 2 gives 0.25. The value
// is passed both as a float and as a half repeated in both 16-bit parts, so 0.5 is packed as
// 0x38003800.
FsrPass::Constants FsrPass::RcasConstants(float attenuation, bool hdr) {
    const float sharpness = std::exp2(-attenuation);
    const u32 half = HalfFromFloat(sharpness);
    Constants c{};
    c.const0[0] = Bits(sharpness);
    c.const0[1] = half | (half << 16);
    c.sample[0] = hdr ? 1u : 0u;
    return c;
}

// Converts by table and truncates instead of rounding. For 1.5 the index is 127 and the mantissa
// 0x400000; shifted by 13 that is 0x200, and added to 0x3c00 it gives 0x3e00.
u16 FsrPass::HalfFromFloat(float value) {
    const u32 u = Bits(value);
    const u32 i = u >> 23;
    return static_cast<u16>(half_tables.base[i] + ((u & 0x7fffff) >> half_tables.shift[i]));
}

bool FsrPass::HalfPrecisionSupported(const vk::PhysicalDeviceFeatures& features,
                                     const vk::PhysicalDeviceVulkan12Features& vk12_features) {
    return features.shaderInt16 == VK_TRUE && vk12_features.shaderFloat16 == VK_TRUE;
}

FsrPass::~FsrPass() = default;

// num_images must not be zero, because Render takes the image index modulo this count. Set indices
// are narrowed to 8 bits, so more than 256 sets would repeat them.
void FsrPass::Create(vk::Device device_, Vulkan::MemoryAllocator* allocator, u32 num_images,
                     bool half_precision) {
    device = device_;
    num_image_sets = num_images;

    // Clamping to the edge makes samples that fall outside the input repeat its border pixels.
    const vk::SamplerCreateInfo sampler_ci{{},
                                           vk::Filter::eLinear,
                                           vk::Filter::eLinear,
                                           vk::SamplerMipmapMode::eNearest,
                                           vk::SamplerAddressMode::eClampToEdge,
                                           vk::SamplerAddressMode::eClampToEdge,
                                           vk::SamplerAddressMode::eClampToEdge,
                                           0.0f,
                                           VK_FALSE,
                                           1.0f,
                                           VK_FALSE,
                                           vk::CompareOp::eNever,
                                           -1000.0f,
                                           1000.0f,
                                           vk::BorderColor::eFloatTransparentBlack,
                                           VK_FALSE};
    sampler = Check<"create upscaling sampler">(device.createSamplerUnique(sampler_ci));

    // The binding below stores the address of this local, so it must live until the layout has
    // been created. The sampler is built into the layout and has to stay alive as long as the
    // layout is in use.
    const vk::Sampler immutable_sampler = *sampler;
    const std::array bindings{
        vk::DescriptorSetLayoutBinding{0, vk::DescriptorType::eSampledImage, 1,
                                       vk::ShaderStageFlagBits::eCompute},
        vk::DescriptorSetLayoutBinding{1, vk::DescriptorType::eStorageImage, 1,
                                       vk::ShaderStageFlagBits::eCompute},
        vk::DescriptorSetLayoutBinding{2, vk::DescriptorType::eSampler, 1,
                                       vk::ShaderStageFlagBits::eCompute, &immutable_sampler},
    };
    // With push descriptors the bindings are recorded into the command buffer, so no pool or set
    // is needed and Render can change them between its two dispatches.
    const vk::DescriptorSetLayoutCreateInfo layout_ci{
        vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings};
    descriptor_set_layout = Check<"create fsr descriptor set layout">(
        device.createDescriptorSetLayoutUnique(layout_ci));

    const std::span<const u32> easu_code =
        half_precision ? std::span<const u32>{HostShaders::FSR_EASU_COMP}
                       : std::span<const u32>{HostShaders::FSR_EASU_FP32_COMP};
    const std::span<const u32> rcas_code =
        half_precision ? std::span<const u32>{HostShaders::FSR_RCAS_COMP}
                       : std::span<const u32>{HostShaders::FSR_RCAS_FP32_COMP};
    const vk::ShaderModule easu_module = CompileSPV(easu_code, device);
    ASSERT(easu_module);
    SetObjectName(device, easu_module, std::string_view{"fsr.comp [EASU]"});
    const vk::ShaderModule rcas_module = CompileSPV(rcas_code, device);
    ASSERT(rcas_module);
    SetObjectName(device, rcas_module, std::string_view{"fsr.comp [RCAS]"});

    // Both pipelines share this layout, so the range spans the whole Constants block for either
    // pass.
    const vk::PushConstantRange push_range{vk::ShaderStageFlagBits::eCompute, 0, sizeof(Constants)};
    const vk::DescriptorSetLayout set_layout = *descriptor_set_layout;
    const vk::PipelineLayoutCreateInfo pipeline_layout_ci{{}, set_layout, push_range};
    pipeline_layout =
        Check<"fsp pipeline layout">(device.createPipelineLayoutUnique(pipeline_layout_ci));
    SetObjectName(device, *pipeline_layout, std::string_view{"fsr pipeline layout"});

    const auto make_pipeline_ci = [&](vk::ShaderModule module) {
        return vk::ComputePipelineCreateInfo{
            {},
            vk::PipelineShaderStageCreateInfo{
                {}, vk::ShaderStageFlagBits::eCompute, module, "main"},
            *pipeline_layout};
    };
    easu_pipeline = Check<"fsp easu compute pipelines">(
        device.createComputePipelineUnique({}, make_pipeline_ci(easu_module)));
    SetObjectName(device, *easu_pipeline, std::string_view{"fsr easu pipeline"});
    rcas_pipeline = Check<"fsp rcas compute pipelines">(
        device.createComputePipelineUnique({}, make_pipeline_ci(rcas_module)));
    SetObjectName(device, *rcas_pipeline, std::string_view{"fsr rcas pipeline"});

    // A pipeline no longer needs its shader modules once it has been created.
    device.destroyShaderModule(easu_module);
    device.destroyShaderModule(rcas_module);

    // Clearing first lets a repeated call replace the sets. Images need an output size, which is
    // not known here, so they are left to CreateImages.
    available_imgs.clear();
    available_imgs.reserve(num_image_sets);
    for (u32 i = 0; i < num_image_sets; ++i) {
        available_imgs.emplace_back(static_cast<u8>(i), device, allocator);
    }
}

// Records the passes and returns the view to show, or the input view itself if no pass applies. No
// barrier is recorded for the input, which must already be in shader-read-only layout. A returned
// output view stays current until its set's turn comes round again.
vk::ImageView FsrPass::Render(vk::CommandBuffer cmd, vk::ImageView input, vk::Extent2D input_size,
                              vk::Extent2D output_size, Settings settings, bool hdr) {
    if (!WillRun(input_size, output_size, settings)) {
        return input;
    }
    // Marks the sets without touching their images. Each is rebuilt on its own turn, so with three
    // sets a resize is complete after three calls, and sets handed out shortly before keep their
    // images until then.
    if (output_size != cur_size) {
        ResizeAndInvalidate(output_size.width, output_size.height);
    }
    Img& img = available_imgs[cur_image];
    // With three sets the order is 0, 1, 2, 0. The GPU must be done with a set by the time it
    // comes up again, since CreateImages destroys the old images at once.
    cur_image = (cur_image + 1) % num_image_sets;
    if (img.dirty) {
        CreateImages(img);
    }

    if (markers) {
        cmd.beginDebugUtilsLabelEXT(vk::DebugUtilsLabelEXT{"Host/FSR", {}});
    }

    // The image EASU writes: the intermediary if RCAS follows, otherwise the output.
    const vk::Image first_target =
        settings.use_rcas ? img.intermediary_image.Handle() : img.output_image.Handle();
    // The undefined old layout discards the previous contents, which is fine because the dispatch
    // writes the whole image again.
    const auto entry = ColorBarrier(
        first_target, vk::PipelineStageFlagBits2::eComputeShader, vk::AccessFlagBits2::eShaderRead,
        vk::PipelineStageFlagBits2::eComputeShader, vk::AccessFlagBits2::eShaderWrite,
        vk::ImageLayout::eUndefined, vk::ImageLayout::eGeneral);
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, entry});

    const auto [groups_x, groups_y, groups_z] = DispatchSize(output_size);
    const Constants easu = EasuConstants(input_size, output_size, hdr, settings.use_rcas);

    // Records one pass. The layouts named in the descriptors must match those the barriers left:
    // read-only for the source, general for the target.
    const auto push = [&](vk::Pipeline pipeline, vk::ImageView source, vk::ImageView target,
                          const Constants& constants) {
        const vk::DescriptorImageInfo source_info{
            {}, source, vk::ImageLayout::eShaderReadOnlyOptimal};
        const vk::DescriptorImageInfo target_info{{}, target, vk::ImageLayout::eGeneral};
        const vk::DescriptorImageInfo sampler_info{*sampler, {}, vk::ImageLayout::eUndefined};
        const std::array writes{
            vk::WriteDescriptorSet{{}, 0, 0, vk::DescriptorType::eSampledImage, source_info},
            vk::WriteDescriptorSet{{}, 1, 0, vk::DescriptorType::eStorageImage, target_info},
            vk::WriteDescriptorSet{{}, 2, 0, vk::DescriptorType::eSampler, sampler_info},
        };
        cmd.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
        cmd.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, *pipeline_layout, 0, writes);
        cmd.pushConstants(*pipeline_layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(Constants),
                          &constants);
        // Both passes use the same group counts because the intermediary already has the output
        // size.
        cmd.dispatch(groups_x, groups_y, groups_z);
    };

    if (settings.use_rcas) {
        push(*easu_pipeline, input, *img.intermediary_image_view, easu);

        // The first barrier makes EASU's writes visible before RCAS samples them; without it RCAS
        // could read unfinished pixels. The second readies the output image, which the entry
        // barrier left out on this path.
        const std::array between{
            ColorBarrier(
                img.intermediary_image.Handle(), vk::PipelineStageFlagBits2::eComputeShader,
                vk::AccessFlagBits2::eShaderStorageWrite,
                vk::PipelineStageFlagBits2::eComputeShader, vk::AccessFlagBits2::eShaderRead,
                vk::ImageLayout::eGeneral, vk::ImageLayout::eShaderReadOnlyOptimal),
            ColorBarrier(img.output_image.Handle(), vk::PipelineStageFlagBits2::eTopOfPipe,
                         vk::AccessFlagBits2::eNone, vk::PipelineStageFlagBits2::eComputeShader,
                         vk::AccessFlagBits2::eShaderStorageWrite, vk::ImageLayout::eUndefined,
                         vk::ImageLayout::eGeneral),
        };
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, between});

        const Constants rcas = RcasConstants(settings.rcas_attenuation, hdr);
        push(*rcas_pipeline, *img.intermediary_image_view, *img.output_image_view, rcas);
    } else {
        push(*easu_pipeline, input, *img.output_image_view, easu);
    }

    // On both paths the output was written last and is in general layout here. This makes the
    // result readable by any later stage and leaves it in shader-read-only layout.
    const auto exit =
        ColorBarrier(img.output_image.Handle(), vk::PipelineStageFlagBits2::eComputeShader,
                     vk::AccessFlagBits2::eShaderStorageWrite,
                     vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eShaderRead,
                     vk::ImageLayout::eGeneral, vk::ImageLayout::eShaderReadOnlyOptimal);
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, exit});

    if (markers) {
        cmd.endDebugUtilsLabelEXT();
    }
    return *img.output_image_view;
}

void FsrPass::ResizeAndInvalidate(u32 width, u32 height) {
    cur_size = vk::Extent2D{width, height};
    for (Img& img : available_imgs) {
        img.dirty = true;
    }
}

// Rebuilds both images of a set at cur_size. The old views go before the images they refer to.
void FsrPass::CreateImages(Img& img) const {
    img.dirty = false;
    img.intermediary_image_view.reset();
    img.output_image_view.reset();
    img.intermediary_image.Destroy();
    img.output_image.Destroy();

    vk::ImageCreateInfo image_ci{{},
                                 vk::ImageType::e2D,
                                 ImageFormat,
                                 vk::Extent3D{cur_size.width, cur_size.height, 1},
                                 1,
                                 1,
                                 vk::SampleCountFlagBits::e1,
                                 vk::ImageTiling::eOptimal,
                                 vk::ImageUsageFlagBits::eSampled |
                                     vk::ImageUsageFlagBits::eStorage,
                                 vk::SharingMode::eExclusive,
                                 {},
                                 vk::ImageLayout::eUndefined};
    img.intermediary_image.Create(image_ci);
    SetObjectName(device, img.intermediary_image.Handle(), "FSR Intermediary Image #{}", img.index);
    // The create info is used again, so size and format stay equal to the intermediary's. Only the
    // usage grows: the output may also be copied from and drawn onto.
    image_ci.usage = vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eSampled |
                     vk::ImageUsageFlagBits::eStorage | vk::ImageUsageFlagBits::eColorAttachment;
    img.output_image.Create(image_ci);
    SetObjectName(device, img.output_image.Handle(), "FSR Output Image #{}", img.index);

    vk::ImageViewCreateInfo view_ci{
        {}, img.intermediary_image.Handle(), vk::ImageViewType::e2D, ImageFormat, {}, ColorRange()};
    img.intermediary_image_view =
        Check<"create fsr intermediary image view">(device.createImageViewUnique(view_ci));
    SetObjectName(device, *img.intermediary_image_view, "FSR Intermediary ImageView #{}",
                  img.index);
    // Only the image changes in the view info; format and range serve both views.
    view_ci.image = img.output_image.Handle();
    img.output_image_view =
        Check<"create fsr output image view">(device.createImageViewUnique(view_ci));
    SetObjectName(device, *img.output_image_view, "FSR Output ImageView #{}", img.index);
}

} // namespace Vulkan::HostPasses
