/*
 * Turns guest descriptions of textures, colour targets and depth targets into view descriptions,
 * then makes Vulkan image views from them. The three ImageViewInfo constructors only compute type,
 * format, range and swizzle and make no Vulkan call. The ImageView constructor fits such a
 * description to a real image: it checks the range, picks aspect and host format, narrows the
 * usage, settles the view type and then creates the handle. Those steps build on one another, so
 * their order matters. What was finally used is written back to info, which can therefore differ
 * from the description passed in.
 */
#include "video_core/texture_cache/image_view.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "common/assert.h"
#include "common/log.h"
#include "shader_recompiler/resource.h"
#include "amdgpu/color_buffer.h"
#include "amdgpu/regs_depth.h"
#include "amdgpu/resource.h"
#include "video_core/vulkan/liverpool_to_vk.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/platform.h"
#include "video_core/texture_cache/image.h"

namespace VideoCore {

namespace {

using AmdGpu::ImageType;

// Shared by all views on all threads. Relaxed order is enough, as the counter only limits how many
// lines are printed and guards no other data.
std::atomic<u32> out_of_range_reports{0};
constexpr u32 MaxOutOfRangeReports = 40;

// Gives the linear twin of an sRGB format, with the same bits per channel, because sRGB formats
// commonly cannot be used as storage images. The texture constructor already swaps the number
// format; this also covers storage descriptions filled in another way.
vk::Format StorageFormat(vk::Format format) {
    switch (format) {
    case vk::Format::eR8Srgb:
        return vk::Format::eR8Unorm;
    case vk::Format::eR8G8Srgb:
        return vk::Format::eR8G8Unorm;
    case vk::Format::eR8G8B8A8Srgb:
        return vk::Format::eR8G8B8A8Unorm;
    case vk::Format::eB8G8R8A8Srgb:
        return vk::Format::eB8G8R8A8Unorm;
    case vk::Format::eA8B8G8R8SrgbPack32:
        return vk::Format::eA8B8G8R8UnormPack32;
    default:
        return format;
    }
}

// Both ends are inclusive, so slices 2 to 5 give 4 layers. A reversed range (first 3, last 1)
// gives 1 instead of wrapping around.
u16 LayerCount(u32 first, u32 last) {
    return last >= first ? static_cast<u16>(std::min<u32>(last - first + 1, 0xFFFF)) : 1;
}

// The usages a view may keep: what the view's own format supports, so that
// a view of another format on a mutable image asks for nothing it lacks.
vk::ImageUsageFlags SupportedViewUsage(vk::PhysicalDevice physical, vk::Format format,
                                       vk::ImageUsageFlags usage) {
    // The 64-bit feature flags come only through the chained FormatProperties3, so the plain
    // format query would not do here.
    const auto chain =
        physical.getFormatProperties2<vk::FormatProperties2, vk::FormatProperties3>(format);
    const vk::FormatFeatureFlags2 features =
        chain.get<vk::FormatProperties3>().optimalTilingFeatures;
    using U = vk::ImageUsageFlagBits;
    using F = vk::FormatFeatureFlagBits2;
    const std::array<std::pair<U, F>, 4> needs{{
        {U::eSampled, F::eSampledImage},
        {U::eStorage, F::eStorageImage},
        {U::eColorAttachment, F::eColorAttachment},
        {U::eDepthStencilAttachment, F::eDepthStencilAttachment},
    }};
    // Usage bits without an entry in the table, such as the transfer ones, pass through unchanged.
    for (const auto& [bit, feature] : needs) {
        if ((usage & bit) && !(features & feature)) {
            usage &= ~vk::ImageUsageFlags{bit};
        }
    }
    return usage;
}

} // namespace

vk::ImageViewType ConvertImageViewType(ImageType type) {
    switch (type) {
    case ImageType::Color1D:
    case ImageType::Color2D:
    case ImageType::Color2DMsaa:
        return vk::ImageViewType::e2D;
    case ImageType::Color3D:
        return vk::ImageViewType::e3D;
    case ImageType::Cube:
    case ImageType::Color1DArray:
    case ImageType::Color2DArray:
    case ImageType::Color2DMsaaArray:
        return vk::ImageViewType::e2DArray;
    default:
        UNREACHABLE();
    }
}

bool IsViewTypeCompatible(ImageType view_type, ImageType image_type) {
    const u64 view = static_cast<u64>(view_type);
    // Type values below 8 are not image types, so a description must have been given a real image
    // type before it gets here.
    if (view < 8) {
        UNREACHABLE();
    }
    if (view_type == ImageType::Color3D) {
        return image_type == ImageType::Color3D;
    }
    return image_type == ImageType::Color1D || image_type == ImageType::Color2D ||
           image_type == ImageType::Color3D;
}

ImageViewInfo::ImageViewInfo(const AmdGpu::Image& image, const Shader::ImageResource& desc) {
    is_storage = desc.is_written;
    AmdGpu::NumberFormat number_format = image.GetNumberFmt();
    // The swap happens before the format lookup, so the lookup yields a format that a storage view
    // can use.
    if (is_storage && number_format == AmdGpu::NumberFormat::Srgb) {
        number_format = AmdGpu::NumberFormat::Unorm;
    }
    format = Vulkan::LiverpoolToVK::SurfaceFormat(image.GetDataFmt(), number_format);
    if (desc.is_depth && format != vk::Format::eUndefined) {
        format = Vulkan::LiverpoolToVK::PromoteFormatToDepth(format);
    }
    const ImageType guest_type = image.GetType();
    const u32 layers = image.NumLayers();
    range.base.level = static_cast<u16>(image.BaseLevel());
    // Only the base is held inside the surface here. The layer count below works from the
    // unclamped base and falls back to 1 when that lies past the end.
    range.base.layer = static_cast<u16>(std::min<u32>(image.BaseArray(), layers - 1));
    if (image.IsMsaa()) {
        range.extent.levels = 1;
    } else {
        // The last level is inclusive: base 2 and last 5 give 4 levels. The sum is signed so that
        // a last level below the base gives a negative number, and then 1 level, not a huge count.
        const s32 levels = static_cast<s32>(image.LastLevel()) + 1 - s32(image.BaseLevel());
        range.extent.levels = levels > 0 ? static_cast<u16>(levels) : 1;
    }
    const bool array_type = guest_type == ImageType::Color1DArray ||
                            guest_type == ImageType::Color2DArray ||
                            guest_type == ImageType::Color2DMsaaArray;
    // Other types keep the default of one layer, as does an array that the shader reads through a
    // non-array declaration. With 6 layers, base 2 and last 9, end is 6 and the view gets 4
    // layers.
    if (guest_type == ImageType::Cube || (array_type && desc.is_array)) {
        const u32 end = std::min(layers, image.LastArray() + 1);
        const u32 base = image.BaseArray();
        range.extent.layers =
            base < end ? static_cast<u16>(std::min<u32>(end - base, 0xFFFF)) : u16{1};
    }
    type = guest_type;
    // The shader's declaration wins over the guest type, since a view must match the dimension the
    // shader declares. Cubes stay cubes here and become 2D arrays at view creation.
    if (!desc.is_array) {
        switch (guest_type) {
        case ImageType::Color1DArray:
            type = ImageType::Color1D;
            break;
        case ImageType::Color2DArray:
            type = ImageType::Color2D;
            break;
        case ImageType::Color2DMsaaArray:
            type = ImageType::Color2DMsaa;
            break;
        default:
            break;
        }
    }
    // This comes last so that it overrides the type and format set above. The undefined format
    // makes ImageView stop before it creates anything.
    if (!image.IsImage()) {
        type = ImageType::Color2D;
        format = vk::Format::eUndefined;
    }
    min_lod = image.MinLod();
    // Vulkan demands identity swizzles for storage images, so the guest's swizzle is dropped for
    // them.
    mapping = is_storage ? AmdGpu::CompMapping{} : image.DstSelect();
}

ImageViewInfo::ImageViewInfo(const AmdGpu::ColorBuffer& buffer) {
    // For a linear general buffer the slice start is not used as a layer index; the view starts at
    // layer 0.
    const u32 base_layer = buffer.IsLinearGeneral() ? 0 : buffer.SliceStart();
    range.base.layer = static_cast<u16>(base_layer);
    range.extent.layers = LayerCount(base_layer, buffer.SliceMax());
    type = range.extent.layers > 1 ? ImageType::Color2DArray : ImageType::Color2D;
    format = Vulkan::LiverpoolToVK::SurfaceFormat(buffer.GetDataFmt(), buffer.GetNumberFmt());
}

ImageViewInfo::ImageViewInfo(const AmdGpu::DepthBuffer& buffer, AmdGpu::DepthView view,
                             AmdGpu::DepthControl control) {
    format = Vulkan::LiverpoolToVK::DepthFormat(buffer.ZFormatRaw(),
                                                static_cast<u32>(buffer.GetStencilFormat()));
    // Here the flag says whether depth writes are on, not whether a shader stores to the image. It
    // makes written and read-only depth views compare unequal, and lets a written one keep the
    // storage usage if its format supports that.
    is_storage = control.DepthWriteEnable();
    range.base.layer = static_cast<u16>(view.SliceStart());
    range.extent.layers = LayerCount(view.SliceStart(), view.SliceMax());
    type = range.extent.layers > 1 ? ImageType::Color2DArray : ImageType::Color2D;
}

ImageView::ImageView(const Vulkan::Instance& instance, const ImageViewInfo& info_,
                     const Image& image)
    : info{info_}, device{instance.GetDevice()} {
    // This must come before any use of image.backing below. On this path info stays as requested
    // and Handle() returns a null handle.
    if (image.backing == nullptr || info.format == vk::Format::eUndefined) {
        LOG_ERROR(Render_Vulkan, "No view of the surface at {:#x}: it has no host {}",
                  image.info.guest_address, image.backing == nullptr ? "image" : "format");
        return;
    }
    // Counts of at least 1 keep the "count - 1" clamps below from going under zero.
    const u16 num_levels = std::max<u16>(image.info.resources.levels, 1);
    const u16 num_layers = std::max<u16>(image.info.resources.layers, 1);
    SubresourceRange& range = info.range;
    // The casts to u16 let one comparison catch both too many layers and none: a count of 0 wraps
    // to 65535, which is never below the layers that remain.
    const bool out_of_range = range.base.level >= num_levels ||
                              num_levels - range.base.level < range.extent.levels ||
                              range.base.layer >= num_layers || range.extent.levels == 0 ||
                              u16(range.extent.layers - 1) >= u16(num_layers - range.base.layer);
    if (out_of_range) {
        if (out_of_range_reports.fetch_add(1, std::memory_order_relaxed) < MaxOutOfRangeReports) {
            std::fprintf(stderr,
                         "fhmox: view out of image range: %#llx mips %u+%u layers %u+%u of %u/%u "
                         "(type %d)\n",
                         static_cast<unsigned long long>(image.info.guest_address),
                         range.base.level, range.extent.levels, range.base.layer,
                         range.extent.layers, num_levels, num_layers, static_cast<int>(info.type));
        }
        if (image.clamp_views) {
            // Each base is clamped before its count, because the count is limited by what remains
            // after the new base. With 5 levels, a request for 2 levels from level 6 becomes 1
            // level from level 4.
            range.base.level = std::min<u16>(range.base.level, num_levels - 1);
            range.extent.levels =
                range.extent.levels == 0
                    ? u16{1}
                    : std::min<u16>(range.extent.levels, num_levels - range.base.level);
            range.base.layer = std::min<u16>(range.base.layer, num_layers - 1);
            range.extent.layers =
                range.extent.layers == 0
                    ? u16{1}
                    : std::min<u16>(range.extent.layers, num_layers - range.base.layer);
        }
    }

    vk::ImageAspectFlags aspect = image.aspect_mask;
    vk::Format format = info.format;
    // A single-channel colour or depth format selects just the depth aspect, which sampling needs,
    // as a sampled view may name only one aspect. An R32Sfloat view of a D32SfloatS8Uint image
    // thus reads depth. A combined format matches neither list and keeps every aspect of the
    // image, as an attachment wants.
    if (image.aspect_mask & vk::ImageAspectFlagBits::eDepth) {
        switch (format) {
        case vk::Format::eR16Unorm:
        case vk::Format::eR32Uint:
        case vk::Format::eR32Sfloat:
        case vk::Format::eD16Unorm:
        case vk::Format::eD32Sfloat:
            aspect = vk::ImageAspectFlagBits::eDepth;
            format = image.info.pixel_format;
            break;
        default:
            break;
        }
    }
    // If the depth case above matched, format is already the image's own format, so a combined
    // depth-stencil image does not match again here and stays a depth view.
    if (image.aspect_mask & vk::ImageAspectFlagBits::eStencil) {
        switch (format) {
        case vk::Format::eR8Unorm:
        case vk::Format::eR8Uint:
        case vk::Format::eS8Uint:
            aspect = vk::ImageAspectFlagBits::eStencil;
            format = image.info.pixel_format;
            break;
        default:
            break;
        }
    }
    if (info.is_storage) {
        format = StorageFormat(format);
    }
    // A depth image views as its own host format, which may be a fallback.
    if (aspect & (vk::ImageAspectFlagBits::eDepth | vk::ImageAspectFlagBits::eStencil)) {
        format = image.backing->CreateInfo().format;
    } else if (format == image.info.pixel_format) {
        // The backing may have been created with a replacement for the guest format, and the view
        // has to follow the format really used.
        format = image.backing->CreateInfo().format;
    } else {
        format = instance.GetSupportedFormat(format, image.format_features);
    }

    vk::ImageUsageFlags usage = image.usage_flags;
    // The final format must be known by now, since the usage is filtered against what that format
    // supports.
    if (!info.is_storage) {
        usage &= ~vk::ImageUsageFlags{vk::ImageUsageFlagBits::eStorage};
    }
    usage = SupportedViewUsage(instance.GetPhysicalDevice(), format, usage);

    vk::ImageViewType view_type = ConvertImageViewType(info.type);
    if (!IsViewTypeCompatible(info.type, image.info.type)) {
        LOG_ERROR(Render_Vulkan, "image view type {} is incompatible with image type {}", info.type,
                  image.info.type);
        // A 3D view of a flat image cannot be made; a flat view of it can.
        if (view_type == vk::ImageViewType::e3D) {
            view_type =
                range.extent.layers > 1 ? vk::ImageViewType::e2DArray : vk::ImageViewType::e2D;
        }
    }
    // Vulkan wants layer 0 and a count of 1 for a 3D view, and exactly one layer for a plain 2D
    // view. This runs after the fallback above, which may have changed the view type.
    if (view_type == vk::ImageViewType::e3D) {
        range.base.layer = 0;
        range.extent.layers = 1;
    } else if (view_type == vk::ImageViewType::e2D) {
        range.extent.layers = 1;
    }

    // The minimum LOD is 8-bit fixed point, so 640 means 2.5. It may not exceed the last level of
    // the view: for levels 1 to 3 a value of 2.5 stays, while 4.0 becomes 3.0.
    vk::StructureChain<vk::ImageViewCreateInfo, vk::ImageViewUsageCreateInfo,
                       vk::ImageViewMinLodCreateInfoEXT>
        chain{
            vk::ImageViewCreateInfo{
                {},
                image.backing->image.Handle(),
                view_type,
                format,
                info.mapping.IsIdentity() ? vk::ComponentMapping{}
                                          : Vulkan::LiverpoolToVK::ComponentMapping(info.mapping),
                vk::ImageSubresourceRange{aspect, range.base.level, range.extent.levels,
                                          range.base.layer, range.extent.layers}},
            vk::ImageViewUsageCreateInfo{usage},
            vk::ImageViewMinLodCreateInfoEXT{std::min(
                float(range.base.level + range.extent.levels - 1), float(info.min_lod) / 256.0f)}};
    // The structure may only be chained when the device supports the extension, and a minimum of 0
    // restricts nothing.
    if (info.min_lod == 0 || !instance.SupportsImageViewMinLod()) {
        chain.unlink<vk::ImageViewMinLodCreateInfoEXT>();
    }
    auto [result, view] = device.createImageView(chain.get<vk::ImageViewCreateInfo>());
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create image view: {}",
               Vulkan::ResultName(result));
    image_view = view;
    // Together with the range adjusted above this makes info describe the real view. Comparing it
    // with the original request can therefore fail even though the view was made for that request.
    info.format = format;
    const char* aspect_name = aspect & vk::ImageAspectFlagBits::eDepth     ? "Depth"
                              : aspect & vk::ImageAspectFlagBits::eStencil ? "Stencil"
                                                                           : "Color";
    Vulkan::SetObjectName(device, image_view, "ImageView {}x{}x{} {:#x}:{:#x} {}:{} {}:{} ({})",
                          image.info.size.width, image.info.size.height, image.info.size.depth,
                          image.info.guest_address, image.info.guest_size, range.base.level,
                          range.base.level + range.extent.levels - 1, range.base.layer,
                          range.base.layer + range.extent.layers - 1, aspect_name);
}

ImageView::~ImageView() {
    // The handle is null when the constructor returned early.
    if (image_view) {
        device.destroyImageView(image_view);
    }
}

} // namespace VideoCore
