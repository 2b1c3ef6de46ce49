// A cached guest image: its description, the cache's bookkeeping, and the
// Vulkan images (backings, one per sample count) that hold its contents.
// Each backing keeps its own views and remembers the stage, access and
// layout it was last used with, so that transitions can be derived.
//
// An image whose description is inert has no backing and no uid; its views
// have no Vulkan handle. Everything but the atomic flags is used under the
// texture cache's lock.
#pragma once

#include <array>
#include <atomic>
#include <deque>
#include <optional>
#include <vector>

#include "common/slot_vector.h"
#include "common/small_vector.h"
#include "common/types.h"
#include "amdgpu/image_types.h"
#include "video_core/vulkan/common.h"
#include "video_core/vulkan/memory.h"
#include "video_core/texture_cache/image_info.h"
#include "video_core/texture_cache/image_view.h"

namespace Vulkan {
class Instance;
class Runtime;
} // namespace Vulkan

namespace ZarnStats {
inline std::atomic<u64> t_image_create{0};
} // namespace ZarnStats

namespace VideoCore {

enum ImageFlagBits : u32 {
    MaybeCpuDirty = 1 << 0,
    CpuDirty = 1 << 1,
    GpuDirty = 1 << 2,
    Dirty = MaybeCpuDirty | CpuDirty | GpuDirty,
    // The GPU wrote the image (render target, depth target, written texture).
    GpuModified = 1 << 3,
    // A display buffer the presenter registered.
    VideoOutRegistered = 1 << 4,
    // Listed in the texture cache's page table.
    Registered = 1 << 6,
    // A temporary mark of a page-table scan.
    Picked = 1 << 7,
    // One of several images at one address whose layouts copy into each other.
    Aliased = 1 << 8,
};

// The Vulkan dimensionality of a guest image type: Color3D is 3D, every
// other type a description can have is 2D.
vk::ImageType ConvertImageType(AmdGpu::ImageType type);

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
        Common::SmallVector<ImageViewInfo, 4> view_infos;
        Common::SmallVector<Common::SlotId, 4> view_ids;
        u32 last_view = ~0u;
        // The sample count asked for; the Vulkan image may have fewer.
        u32 num_samples = 1;

        const vk::ImageCreateInfo& CreateInfo() const { return image.CreateInfo(); }
        vk::SampleCountFlagBits VkSamples() const { return image.CreateInfo().samples; }
    };

    using Barriers = Common::SmallVector<vk::ImageMemoryBarrier2, 32>;

    static inline std::atomic<u64> global_image_uid{0};

    // Creates the first backing with the description's own sample count.
    Image(const Vulkan::Instance& instance, Vulkan::Runtime* runtime,
          Common::SlotVector<ImageView>* slot_image_views, const ImageInfo& info);
    // Without a runtime and a view store: FindView is not available.
    Image(const Vulkan::Instance& instance, const ImageInfo& info);
    ~Image();

    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // The view of the current backing for the description, created on first
    // use. With ensure_guest_samples the image first moves to a backing with
    // the guest's sample count when the current one differs in being
    // multisampled at all.
    ImageView& FindView(const ImageViewInfo& view_info, bool ensure_guest_samples = true);

    // Appends the barriers that bring the current backing (or only `range`
    // of it) to the given state and records that state; appends nothing when
    // it is already there and no write is outstanding. Of a range reaching
    // past the image only the part inside moves; the rest is logged.
    void GetBarriers(Barriers& barriers, vk::ImageLayout dst_layout, vk::AccessFlags2 dst_access,
                     vk::PipelineStageFlags2 dst_stage,
                     std::optional<SubresourceRange> range = std::nullopt);

    vk::Image GetImage() const {
        return backing != nullptr ? backing->image.Handle() : vk::Image{};
    }

    // Read and changed from other threads (the dirty bits by the fault path,
    // the registered bit by the presenter).
    std::atomic<u32> flags{Dirty};
    u32 binding = 0;
    u32 usage = 0;
    bool scene_proxy = false;
    // Views reaching past the image are clamped to it (the cache's
    // view_clamp option); otherwise they are made as asked.
    bool clamp_views = true;
    // Read without the lock by the cache's up-to-date test.
    std::atomic<u64> track_addr{0};
    std::atomic<u64> track_addr_end{0};
    u64 image_begin = 0;
    u64 image_end = 0;
    BackingImage* backing = nullptr;
    std::atomic<u64> tick_accessed_last{~0ull};
    // Read without the lock by a find-memo hit.
    std::atomic<u64> last_use_tick{0};
    Common::SlotId associated_depth{};
    u64 associated_depth_uid = 0;
    u64 uid = 0;
    u64 alias_write_seq = 0;
    ImageInfo info;
    Vulkan::Runtime* runtime = nullptr;
    Common::SlotVector<ImageView>* slot_image_views = nullptr;
    vk::ImageAspectFlags aspect_mask = vk::ImageAspectFlagBits::eColor;
    vk::SampleCountFlags supported_samples = vk::SampleCountFlagBits::e1;
    vk::ImageUsageFlags usage_flags{};
    vk::FormatFeatureFlags2 format_features{};
    std::deque<BackingImage> backing_images;
    Common::SmallVector<u64, 16> mip_hashes;
    u64 lru_id = 0;
    u64 hash = 0;
    // The Vulkan image was refused for lack of device memory: no backing.
    bool out_of_memory = false;

  private:
    void Create();

    const Vulkan::Instance& instance;
    // The view an image without a backing hands out.
    std::optional<Common::SlotId> placeholder_view;
};

} // namespace VideoCore
