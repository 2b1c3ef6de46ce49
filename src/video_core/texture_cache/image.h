// A guest image as the transfer runtime and the presenter see it: its
// description, its flags and the Vulkan images (backings, one per sample
// count) that hold its contents. Each backing remembers the stage, access
// and layout it was last used with, so that transitions can be derived.
#pragma once

#include <array>
#include <atomic>
#include <deque>
#include <optional>
#include <vector>

#include "common/small_vector.h"
#include "common/types.h"
#include "video_core/amdgpu/image_types.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_memory.h"

namespace Vulkan {
class Instance;
} // namespace Vulkan

namespace VideoCore {

enum ImageFlagBits : u32 {
    MaybeCpuDirty = 1 << 0,
    CpuDirty = 1 << 1,
    GpuDirty = 1 << 2,
    Dirty = MaybeCpuDirty | CpuDirty | GpuDirty,
    // The GPU wrote the image (render target, depth target, written texture).
    GpuModified = 1 << 3,
    // A display buffer the presenter registered.
    Registered = 1 << 4,
};

// The Vulkan dimensionality of a guest image type: Color3D is 3D, every
// other type an image can have is 2D.
vk::ImageType ConvertImageType(AmdGpu::ImageType type);

struct SubresourceBase {
    u16 level = 0;
    u16 layer = 0;
};

struct SubresourceExtent {
    u16 levels = 1;
    u16 layers = 1;
};

struct SubresourceRange {
    SubresourceBase base;
    SubresourceExtent extent;
};

struct MipInfo {
    u16 pitch = 0; // row pitch in elements (texels of blocks for compressed formats)
};

struct ImageInfo {
    struct Properties {
        u32 is_block : 1 = 0;
        u32 is_depth : 1 = 0;
    } props;
    vk::Format pixel_format = vk::Format::eUndefined;
    AmdGpu::ImageType type = AmdGpu::ImageType::Color2D;
    SubresourceExtent resources;
    struct {
        u32 width = 1;
        u32 height = 1;
        u32 depth = 1;
    } size;
    u32 num_samples = 1;
    u32 pitch = 0;
    std::array<MipInfo, 16> mips_layout{};
    AmdGpu::TileMode tile_mode = AmdGpu::TileMode::DisplayLinearAligned;
    u64 guest_address = 0;
    u32 guest_size = 0;

    // ZARN_MIP_FIX set and not beginning with '0'; read once.
    static bool MipFixEnabled();
};

class Image {
  public:
    struct State {
        vk::PipelineStageFlags2 stage = vk::PipelineStageFlagBits2::eAllCommands;
        vk::AccessFlags2 access{};
        vk::ImageLayout layout = vk::ImageLayout::eUndefined;
    };

    struct BackingImage {
        explicit BackingImage(UniqueImage&& image_) : image{std::move(image_)} {}

        UniqueImage image;
        State last_state;
        // One entry per (mip, layer) at layer + mip * layers; empty while
        // every subresource shares last_state.
        std::vector<State> subresource_states;
        // The sample count asked for; the Vulkan image may have fewer.
        u32 num_samples = 1;

        const vk::ImageCreateInfo& CreateInfo() const { return image.CreateInfo(); }
        vk::SampleCountFlagBits VkSamples() const { return image.CreateInfo().samples; }
    };

    using Barriers = Common::SmallVector<vk::ImageMemoryBarrier2, 32>;

    // Creates the first backing with the description's own sample count.
    Image(const Vulkan::Instance& instance, const ImageInfo& info);
    ~Image();

    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // Appends the barriers that bring the current backing (or only `range`
    // of it) to the given state and records that state; appends nothing when
    // it is already there and no write is outstanding.
    void GetBarriers(Barriers& barriers, vk::ImageLayout dst_layout, vk::AccessFlags2 dst_access,
                     vk::PipelineStageFlags2 dst_stage,
                     std::optional<SubresourceRange> range = std::nullopt);

    vk::Image GetImage() const {
        return backing != nullptr ? backing->image.Handle() : vk::Image{};
    }

    // Read and changed from other threads (the dirty bits by the fault path,
    // the registered bit by the presenter).
    std::atomic<u32> flags{Dirty};
    ImageInfo info;
    BackingImage* backing = nullptr;
    std::deque<BackingImage> backing_images;
    vk::ImageAspectFlags aspect_mask = vk::ImageAspectFlagBits::eColor;
    vk::SampleCountFlags supported_samples = vk::SampleCountFlagBits::e1;
};

} // namespace VideoCore
