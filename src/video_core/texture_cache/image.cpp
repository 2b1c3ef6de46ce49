#include "video_core/texture_cache/image.h"

#include <cstdlib>

#include "common/assert.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"

namespace VideoCore {

namespace {

// Every write class counts, attachment writes included: a second write to
// an image in an unchanged layout still has to wait for the first.
using Access = vk::AccessFlagBits2;
constexpr vk::AccessFlags2 WriteAccess =
    Access::eShaderWrite | Access::eColorAttachmentWrite | Access::eDepthStencilAttachmentWrite |
    Access::eTransferWrite | Access::eMemoryWrite | Access::eTransformFeedbackWriteEXT;

bool HasWrite(vk::AccessFlags2 access) {
    return static_cast<bool>(access & WriteAccess);
}

// A barrier can be left out only for the same read in the same layout from
// stages the last barrier already covered: the last transition was made
// visible to those stages alone, and a read from another stage would also
// escape the next barrier's wait.
bool NeedsBarrier(const Image::State& from, const Image::State& to) {
    return from.layout != to.layout || from.access != to.access || HasWrite(from.access) ||
           (to.stage & ~from.stage);
}

bool HasStencil(vk::Format format) {
    switch (format) {
    case vk::Format::eD16UnormS8Uint:
    case vk::Format::eD24UnormS8Uint:
    case vk::Format::eD32SfloatS8Uint:
    case vk::Format::eS8Uint:
        return true;
    default:
        return false;
    }
}

vk::ImageMemoryBarrier2 MakeBarrier(const Image::State& from, const Image::State& to,
                                    vk::Image image, vk::ImageSubresourceRange range) {
    return vk::ImageMemoryBarrier2{from.stage,
                                   from.access,
                                   to.stage,
                                   to.access,
                                   from.layout,
                                   to.layout,
                                   VK_QUEUE_FAMILY_IGNORED,
                                   VK_QUEUE_FAMILY_IGNORED,
                                   image,
                                   range};
}

} // namespace

vk::ImageType ConvertImageType(AmdGpu::ImageType type) {
    switch (type) {
    case AmdGpu::ImageType::Color1D:
    case AmdGpu::ImageType::Color2D:
    case AmdGpu::ImageType::Cube:
    case AmdGpu::ImageType::Color1DArray:
    case AmdGpu::ImageType::Color2DArray:
    case AmdGpu::ImageType::Color2DMsaa:
        return vk::ImageType::e2D;
    case AmdGpu::ImageType::Color3D:
        return vk::ImageType::e3D;
    default:
        UNREACHABLE_MSG("Unexpected image type {}", static_cast<u64>(type));
    }
}

bool ImageInfo::MipFixEnabled() {
    static const bool enabled = [] {
        const char* value = std::getenv("ZARN_MIP_FIX");
        return value != nullptr && value[0] != '0';
    }();
    return enabled;
}

Image::Image(const Vulkan::Instance& instance, const ImageInfo& info_) : info{info_} {
    if (info.pixel_format == vk::Format::eUndefined) {
        return;
    }
    vk::ImageUsageFlags usage = vk::ImageUsageFlagBits::eTransferSrc |
                                vk::ImageUsageFlagBits::eTransferDst |
                                vk::ImageUsageFlagBits::eSampled;
    if (info.props.is_depth) {
        usage |= vk::ImageUsageFlagBits::eDepthStencilAttachment;
        aspect_mask = vk::ImageAspectFlagBits::eDepth;
        if (HasStencil(info.pixel_format)) {
            aspect_mask |= vk::ImageAspectFlagBits::eStencil;
        }
    } else if (!info.props.is_block) {
        usage |= vk::ImageUsageFlagBits::eColorAttachment;
    }
    const vk::ImageType type = ConvertImageType(info.type);
    const vk::ImageCreateFlags create_flags = vk::ImageCreateFlagBits::eMutableFormat;
    const auto properties = instance.GetPhysicalDevice().getImageFormatProperties(
        info.pixel_format, type, vk::ImageTiling::eOptimal, usage, create_flags);
    if (properties.result == vk::Result::eSuccess) {
        supported_samples = properties.value.sampleCounts;
    }

    const vk::ImageCreateInfo image_ci{
        create_flags,
        type,
        info.pixel_format,
        vk::Extent3D{info.size.width, info.size.height, info.size.depth},
        info.resources.levels,
        info.resources.layers,
        Vulkan::LiverpoolToVK::NumSamples(info.num_samples, supported_samples),
        vk::ImageTiling::eOptimal,
        usage,
        vk::SharingMode::eExclusive,
        {},
        vk::ImageLayout::eUndefined};
    UniqueImage image{instance.GetDevice(), instance.GetAllocator()};
    image.Create(image_ci);
    backing = &backing_images.emplace_back(std::move(image));
    backing->num_samples = info.num_samples;
    Vulkan::SetObjectName(instance.GetDevice(), backing->image.Handle(),
                          "Image {}x{}x{} {} {} {:#x}:{:#x} L:{} M:{} S:{}", info.size.width,
                          info.size.height, info.size.depth, AmdGpu::NameOf(info.tile_mode),
                          vk::to_string(info.pixel_format), info.guest_address, info.guest_size,
                          info.resources.layers, info.resources.levels, info.num_samples);
}

Image::~Image() = default;

void Image::GetBarriers(Barriers& barriers, vk::ImageLayout dst_layout, vk::AccessFlags2 dst_access,
                        vk::PipelineStageFlags2 dst_stage, std::optional<SubresourceRange> range) {
    BackingImage& current = *backing;
    const u32 levels = info.resources.levels;
    const u32 layers = info.resources.layers;
    const State target{dst_stage, dst_access, dst_layout};
    const bool whole = !range || (range->base.level == 0 && range->base.layer == 0 &&
                                  range->extent.levels == levels && range->extent.layers == layers);
    if (whole && current.subresource_states.empty()) {
        const State& last = current.last_state;
        if (!NeedsBarrier(last, target)) {
            return;
        }
        barriers.push_back(
            MakeBarrier(last, target, current.image.Handle(),
                        vk::ImageSubresourceRange{aspect_mask, 0, VK_REMAINING_MIP_LEVELS, 0,
                                                  VK_REMAINING_ARRAY_LAYERS}));
        current.last_state = target;
        return;
    }
    if (current.subresource_states.empty()) {
        current.subresource_states.assign(static_cast<std::size_t>(levels) * layers,
                                          current.last_state);
    }
    const u32 mip_begin = whole ? 0 : range->base.level;
    const u32 mip_end = whole ? levels : mip_begin + range->extent.levels;
    const u32 layer_begin = whole ? 0 : range->base.layer;
    const u32 layer_end = whole ? layers : layer_begin + range->extent.layers;
    for (u32 mip = mip_begin; mip < mip_end; ++mip) {
        for (u32 layer = layer_begin; layer < layer_end; ++layer) {
            const std::size_t index = layer + static_cast<std::size_t>(mip) * layers;
            ASSERT(layer < layers && index < current.subresource_states.size());
            State& state = current.subresource_states[index];
            if (!NeedsBarrier(state, target)) {
                continue;
            }
            barriers.push_back(
                MakeBarrier(state, target, current.image.Handle(),
                            vk::ImageSubresourceRange{aspect_mask, mip, 1, layer, 1}));
            state = target;
        }
    }
    if (whole) {
        current.subresource_states.clear();
    }
    current.last_state = target;
}

} // namespace VideoCore
