/*
 * Creates the Vulkan image behind a guest surface, hands out views of it and works out the
 * barriers that move it between layouts. Creation settles flags, usage and format against what the
 * device reports, and leaves backing null when no image can be made; the view and barrier paths
 * both test for that. Views are cached per backing image, with the view objects held in a shared
 * slot store. Layout, access and stage are tracked as one state for the whole image until a
 * partial transition splits it into one state per mip and layer, and a later whole-image
 * transition joins them again.
 */
#include "video_core/texture_cache/image.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string_view>

#include <vulkan/vulkan_format_traits.hpp>

#include "common/assert.h"
#include "common/log.h"
#include "common/stats.h"
#include "video_core/vulkan/liverpool_to_vk.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/platform.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/texture_cache/host_compatibility.h"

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
    // The last term keeps the stages that are in the target but not in the recorded state. Going
    // from fragment to fragment | compute leaves compute, so a barrier is needed; going from
    // fragment | compute to fragment leaves nothing, so a repeated read needs none.
    return from.layout != to.layout || from.access != to.access || HasWrite(from.access) ||
           (to.stage & ~from.stage);
}

vk::ImageMemoryBarrier2 MakeBarrier(const Image::State& from, const Image::State& to,
                                    vk::Image image, vk::ImageSubresourceRange range) {
    // Both queue families are ignored, so the barrier transfers no queue ownership. The arguments
    // are positional: the source stage and access come first, then the destination's, then the two
    // layouts.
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

// Turns usage into the format features that GetSupportedFormat is asked for. Storage and
// feedback-loop usage add no bit here, so they don't sway that choice; Create tests them through
// its image format query, which receives the full usage.
vk::FormatFeatureFlags2 FeaturesFor(vk::ImageUsageFlags usage) {
    using U = vk::ImageUsageFlagBits;
    using F = vk::FormatFeatureFlagBits2;
    vk::FormatFeatureFlags2 features{};
    features |= (usage & U::eTransferSrc) ? F::eTransferSrc : F{};
    features |= (usage & U::eTransferDst) ? F::eTransferDst : F{};
    features |= (usage & U::eSampled) ? F::eSampledImage : F{};
    features |= (usage & U::eColorAttachment) ? F::eColorAttachment : F{};
    features |= (usage & U::eDepthStencilAttachment) ? F::eDepthStencilAttachment : F{};
    return features;
}

const char* TypeName(vk::ImageType type) {
    switch (type) {
    case vk::ImageType::e1D:
        return "1D";
    case vk::ImageType::e3D:
        return "3D";
    default:
        return "2D";
    }
}

// Shared by all images, so the cap applies to the process and not to each surface. Relaxed order
// is enough because the counter guards no other data.
std::atomic<u32> outside_range_reports{0};
constexpr u32 MaxOutsideRangeReports = 40;

// A view's range comes from guest descriptors and registers, unclamped when
// the view clamp is off: only the part of it inside the image moves. False
// when no part is inside.
bool ClampToImage(SubresourceRange& range, u32 levels, u32 layers, u64 address) {
    // The ends are exclusive and are summed in u32, so a base and a count near the 16-bit limit
    // don't wrap and pass for an inside range.
    const u32 mip_end = u32{range.base.level} + range.extent.levels;
    const u32 layer_end = u32{range.base.layer} + range.extent.layers;
    if (mip_end <= levels && layer_end <= layers) {
        return true;
    }
    // fetch_add returns the value before the increment, so calls 0 to 39 log and later ones stay
    // silent.
    if (outside_range_reports.fetch_add(1, std::memory_order_relaxed) < MaxOutsideRangeReports) {
        LOG_WARNING(Render_Vulkan,
                    "Transition of mips {}+{} layers {}+{} of the image at {:#x} ({} mips, {} "
                    "layers): the part outside is left alone",
                    range.base.level, range.extent.levels, range.base.layer, range.extent.layers,
                    address, levels, layers);
    }
    // The begins are clamped as well, so the unsigned subtractions below can't wrap. With 10
    // levels, base 8 and count 4 give 10 - 8 = 2 mips; base 12 and count 1 give 10 - 10 = 0, where
    // an unclamped base would give 10 - 12.
    const u32 mip_begin = std::min<u32>(range.base.level, levels);
    const u32 layer_begin = std::min<u32>(range.base.layer, layers);
    const u32 mip_count = std::min(mip_end, levels) - mip_begin;
    const u32 layer_count = std::min(layer_end, layers) - layer_begin;
    if (mip_count == 0 || layer_count == 0) {
        return false;
    }
    // The caller's range is rewritten only when some part remains; on false it keeps its old
    // values and must not be used.
    range = SubresourceRange{{static_cast<u16>(mip_begin), static_cast<u16>(layer_begin)},
                             {static_cast<u16>(mip_count), static_cast<u16>(layer_count)}};
    return true;
}

bool WithinLimits(const vk::ImageFormatProperties& limits, const ImageInfo& info) {
    return info.size.width <= limits.maxExtent.width &&
           info.size.height <= limits.maxExtent.height &&
           info.size.depth <= limits.maxExtent.depth &&
           info.resources.levels <= limits.maxMipLevels &&
           info.resources.layers <= limits.maxArrayLayers;
}

} // namespace

// One-dimensional surfaces and cubes become 2D images as well, with array layers and cube faces
// left to the layer count. A type outside these cases is treated as a programming error.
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

// The guest range is half open: image_end is the first address past the surface. With an
// eUndefined pixel format Create is skipped, so the object describes the surface without a host
// image.
Image::Image(const Vulkan::Instance& instance_, Vulkan::Runtime* runtime_,
             Common::SlotVector<ImageView>* slot_image_views_, const ImageInfo& info_)
    : image_begin{info_.guest_address}, image_end{info_.guest_address + info_.guest_size},
      info{info_}, runtime{runtime_}, slot_image_views{slot_image_views_}, instance{instance_} {
    const auto start = std::chrono::steady_clock::now();
    binding &= ~0xFu;
    usage &= ~0x1Fu;
    if (info.pixel_format != vk::Format::eUndefined) {
        Create();
    }
    if (ZarnStats::enabled) {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        ZarnStats::t_image_create.fetch_add(
            static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()),
            std::memory_order_relaxed);
    }
}

// Without a runtime and a view store the image can still be created and give barriers, but
// FindView asserts on the null store.
Image::Image(const Vulkan::Instance& instance_, const ImageInfo& info_)
    : Image(instance_, nullptr, nullptr, info_) {}

Image::~Image() = default;

// Each failure below logs and returns before backing is set, and that null pointer is what
// FindView and GetBarriers go by. The uid and the mip hashes are set first, so a surface without a
// host image has them too.
void Image::Create() {
    uid = global_image_uid.fetch_add(1, std::memory_order_relaxed) + 1;
    for (u32 level = 0; level < info.resources.levels; ++level) {
        mip_hashes.push_back(0);
    }

    using Create = vk::ImageCreateFlagBits;
    using Usage = vk::ImageUsageFlagBits;
    // Mutable format allows views in other compatible formats. Extended usage allows usage bits
    // that the image's own format lacks, as long as the format of the view that uses them has
    // them.
    vk::ImageCreateFlags create_flags = Create::eMutableFormat | Create::eExtendedUsage;
    if (info.props.is_volume) {
        // Lets slices of the 3D image be viewed as 2D or 2D array images. The EXT flag extends
        // this to 2D views in descriptors and may be set only where the device supports it.
        create_flags |= Create::e2DArrayCompatible;
        if (instance.SupportsImage2DViewOf3D()) {
            create_flags |= Create::e2DViewCompatibleEXT;
        }
    }
    if (info.props.is_block) {
        usage_flags = Usage::eTransferSrc | Usage::eTransferDst | Usage::eSampled | Usage::eStorage;
        if (instance.HasBlockTexelViewSupport()) {
            // Allows an uncompressed view in which one texel stands for one block, such as a
            // 64-bit colour format over BC1. This is why block formats also carry a size class in
            // the compatibility table.
            create_flags |= Create::eBlockTexelViewCompatible;
        }
    } else if (info.props.is_depth) {
        usage_flags = Usage::eTransferSrc | Usage::eTransferDst | Usage::eSampled |
                      Usage::eDepthStencilAttachment;
        // GetBarriers puts this mask into its barriers, so a combined depth-stencil image has to
        // name both aspects for them to change layout together.
        aspect_mask = vk::ImageAspectFlagBits::eDepth;
        if (info.props.has_stencil) {
            aspect_mask |= vk::ImageAspectFlagBits::eStencil;
        }
    } else {
        usage_flags =
            Usage::eTransferSrc | Usage::eTransferDst | Usage::eSampled | Usage::eColorAttachment;
        // Storage usage on a multisampled image needs a device feature, so without it just
        // single-sampled colour images get the bit.
        if (info.num_samples == 1 || instance.GetFeatures().shaderStorageImageMultisample) {
            usage_flags |= Usage::eStorage;
        }
        if (instance.SupportsAttachmentFeedbackLoop()) {
            usage_flags |= Usage::eAttachmentFeedbackLoopEXT;
        }
    }
    format_features = FeaturesFor(usage_flags);
    // The device may lead to a different format than the guest's, so host_format and
    // info.pixel_format must be kept apart from here on.
    vk::Format host_format = instance.GetSupportedFormat(info.pixel_format, format_features);

    const vk::ImageType image_type = ConvertImageType(info.type);
    const vk::PhysicalDevice physical = instance.GetPhysicalDevice();
    // Tiling, type and create flags are the ones used in image_ci below, so the answer holds for
    // the image that is really created. Changing one of them in one place means changing it in the
    // other.
    auto query = [&](vk::Format format, vk::ImageUsageFlags usage_bits) {
        return physical.getImageFormatProperties(format, image_type, vk::ImageTiling::eOptimal,
                                                 usage_bits, create_flags);
    };
    auto properties = query(host_format, usage_flags);
    // A format may be refused just for its storage usage, so the query is repeated without it. The
    // reduced usage is adopted only if that succeeds; otherwise usage_flags keeps storage for the
    // substitute search below, and properties holds the second answer.
    if (properties.result == vk::Result::eErrorFormatNotSupported &&
        (usage_flags & Usage::eStorage)) {
        const vk::ImageUsageFlags without_storage =
            usage_flags & ~vk::ImageUsageFlags{Usage::eStorage};
        auto retry = query(host_format, without_storage);
        if (retry.result == vk::Result::eSuccess) {
            usage_flags = without_storage;
            format_features = FeaturesFor(usage_flags);
        }
        properties = retry;
    }
    if (properties.result == vk::Result::eErrorFormatNotSupported) {
        LOG_ERROR(Render_Vulkan, "image format {} type {} is not supported (flags {}, usage {})",
                  vk::to_string(host_format), TypeName(image_type), vk::to_string(create_flags),
                  vk::to_string(usage_flags));
        // A format of the same class holds the same bytes, and one of the
        // same numeric type reads them the same way to shaders.
        const auto own = FORMAT_TABLE.find(info.pixel_format);
        const std::string_view numeric = vk::componentNumericFormat(info.pixel_format, 0);
        if (own != FORMAT_TABLE.end()) {
            for (const auto& [candidate, compatibility] : FormatClassList()) {
                // Classes must be equal, not merely a subset as in IsVulkanFormatCompatible, so
                // BC1 data is not handed to a plain 64-bit format. Class and numeric type come
                // from info.pixel_format, while host_format is skipped because the device has just
                // refused it. When the two differ, info.pixel_format can itself be tried.
                if (compatibility != own->second || candidate == host_format ||
                    vk::componentNumericFormat(candidate, 0) != numeric) {
                    continue;
                }
                // The first candidate the device accepts wins, so the row order of the format
                // table decides between several that fit.
                auto answer = query(candidate, usage_flags);
                if (answer.result == vk::Result::eSuccess) {
                    LOG_WARNING(Render_Vulkan, "Creating {} as {}", vk::to_string(host_format),
                                vk::to_string(candidate));
                    host_format = candidate;
                    properties = answer;
                    break;
                }
            }
        }
    }
    // Catches a failed substitute search as well as query errors other than an unsupported format,
    // which skip that search.
    if (properties.result != vk::Result::eSuccess) {
        LOG_ERROR(Render_Vulkan, "No host image for the surface at {:#x} ({})", info.guest_address,
                  vk::to_string(host_format));
        return;
    }
    supported_samples = properties.value.sampleCounts;
    if (!WithinLimits(properties.value, info)) {
        LOG_ERROR(Render_Vulkan,
                  "Surface at {:#x} ({}x{}x{}, {} levels, {} layers) exceeds the device's limits",
                  info.guest_address, info.size.width, info.size.height, info.size.depth,
                  info.resources.levels, info.resources.layers);
        return;
    }

    // Format, usage and flags must be the values last queried, since supported_samples and the
    // limits just checked were reported for that combination.
    const vk::ImageCreateInfo image_ci{
        create_flags,
        image_type,
        host_format,
        vk::Extent3D{info.size.width, info.size.height, info.size.depth},
        info.resources.levels,
        info.resources.layers,
        Vulkan::LiverpoolToVK::NumSamples(info.num_samples, supported_samples),
        vk::ImageTiling::eOptimal,
        usage_flags,
        vk::SharingMode::eExclusive,
        {},
        vk::ImageLayout::eUndefined};
    UniqueImage image{instance.GetDevice(), instance.GetAllocator()};
    // The guest's sizes may be more than device memory holds: the image is
    // then a placeholder, as for one past the device's limits.
    if (const vk::Result result = image.TryCreate(image_ci); result != vk::Result::eSuccess) {
        // Set for any failed creation, which tells this case apart from a surface refused earlier
        // for its format or size.
        out_of_memory = true;
        LOG_ERROR(Render_Vulkan, "No device memory for the surface at {:#x} ({}x{}x{}, {}): {}",
                  info.guest_address, info.size.width, info.size.height, info.size.depth,
                  vk::to_string(host_format), Vulkan::ResultName(result));
        return;
    }
    // backing points at an element inside backing_images, so code that grows or reorders that
    // container must keep the pointer valid or set it again.
    backing = &backing_images.emplace_back(std::move(image));
    // Records the guest's sample count, not the converted one given to Vulkan. FindView compares
    // against it, so a new image counts as matching its guest.
    backing->num_samples = info.num_samples;
    Vulkan::SetObjectName(instance.GetDevice(), backing->image.Handle(),
                          "Image {}x{}x{} {} {} {:#x}:{:#x} L:{} M:{} S:{}", info.size.width,
                          info.size.height, info.size.depth, AmdGpu::NameOf(info.tile_mode),
                          vk::to_string(host_format), info.guest_address, info.guest_size,
                          info.resources.layers, info.resources.levels, info.num_samples);
}

// Returns an existing view of the current backing image if an equal one is cached, and creates and
// caches one otherwise. With ensure_guest_samples the backing may first be switched to match the
// guest's sampling.
ImageView& Image::FindView(const ImageViewInfo& view_info, bool ensure_guest_samples) {
    ASSERT_MSG(slot_image_views != nullptr, "Image views need the cache's view store");
    if (backing == nullptr) {
        // The placeholder is made from the first request and then returned for later ones,
        // whatever view_info they pass.
        if (!placeholder_view) {
            placeholder_view = slot_image_views->Insert(instance, view_info, *this);
        }
        return (*slot_image_views)[*placeholder_view];
    }
    // This compares single-sampled with multisampled, not exact counts: 1 against 4 triggers the
    // switch, 4 against 8 does not.
    if (ensure_guest_samples && runtime != nullptr &&
        (backing->num_samples > 1) != (info.num_samples > 1)) {
        runtime->SetBackingSamples(this, info.num_samples, true);
    }
    // Taken after the switch above, because SetBackingSamples works on this image and the views
    // looked up must belong to the backing in use now.
    BackingImage& current = *backing;
    // Tries the last view found by the search before scanning the list. The size test comes first
    // because a backing without views has no entry at that index.
    if (current.last_view < current.view_infos.size() &&
        current.view_infos[current.last_view] == view_info) {
        return (*slot_image_views)[current.view_ids[current.last_view]];
    }
    for (u32 i = 0; i < current.view_infos.size(); ++i) {
        if (current.view_infos[i] == view_info) {
            current.last_view = i;
            return (*slot_image_views)[current.view_ids[i]];
        }
    }
    const Common::SlotId id = slot_image_views->Insert(instance, view_info, *this);
    // view_infos and view_ids are parallel lists: the same index must mean the same view in both,
    // so they have to grow and shrink together.
    current.view_infos.push_back(view_info);
    current.view_ids.push_back(id);
    return (*slot_image_views)[id];
}

// Appends the needed barriers and records the new state at once, without submitting anything. The
// caller must therefore execute what was appended, in order, or the tracked state will no longer
// match the image.
void Image::GetBarriers(Barriers& barriers, vk::ImageLayout dst_layout, vk::AccessFlags2 dst_access,
                        vk::PipelineStageFlags2 dst_stage, std::optional<SubresourceRange> range) {
    // A guest may describe a surface the device cannot hold: it has no
    // Vulkan image to move.
    if (backing == nullptr) {
        return;
    }
    BackingImage& current = *backing;
    const u32 levels = info.resources.levels;
    const u32 layers = info.resources.layers;
    // The range is passed by value, so clamping it changes this copy and not the caller's.
    if (range && !ClampToImage(*range, levels, layers, info.guest_address)) {
        return;
    }
    const State target{dst_stage, dst_access, dst_layout};
    const bool whole = !range || (range->base.level == 0 && range->base.layer == 0 &&
                                  range->extent.levels == levels && range->extent.layers == layers);
    // While the image has one common state, a single barrier covers it all. If none is needed the
    // recorded state stays, with its possibly wider set of stages, so the next barrier still waits
    // for all of them.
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
        // The first partial transition splits the state: each mip and layer starts from the common
        // one. An image with 10 levels and 6 layers gets 60 entries.
        current.subresource_states.assign(static_cast<std::size_t>(levels) * layers,
                                          current.last_state);
    }
    const u32 mip_begin = whole ? 0 : range->base.level;
    const u32 mip_end = whole ? levels : mip_begin + range->extent.levels;
    const u32 layer_begin = whole ? 0 : range->base.layer;
    const u32 layer_end = whole ? layers : layer_begin + range->extent.layers;
    for (u32 mip = mip_begin; mip < mip_end; ++mip) {
        for (u32 layer = layer_begin; layer < layer_end; ++layer) {
            // Entries are grouped by mip, with the layers side by side: with 6 layers, mip 2 and
            // layer 3 give 3 + 2 * 6 = 15.
            const std::size_t index = layer + static_cast<std::size_t>(mip) * layers;
            ASSERT(layer < layers && index < current.subresource_states.size());
            State& state = current.subresource_states[index];
            if (!NeedsBarrier(state, target)) {
                continue;
            }
            // Each subresource may come from a different layout, so each gets its own barrier with
            // its own old state.
            barriers.push_back(
                MakeBarrier(state, target, current.image.Handle(),
                            vk::ImageSubresourceRange{aspect_mask, mip, 1, layer, 1}));
            state = target;
        }
    }
    if (whole) {
        // All parts now share the target layout, so the table is dropped and the next whole
        // transition can use the single barrier again.
        current.subresource_states.clear();
    }
    // After a partial transition this is merely the latest target. The table is then not empty,
    // and this method reads the states from there.
    current.last_state = target;
}

} // namespace VideoCore
