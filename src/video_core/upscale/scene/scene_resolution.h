// The scene targets: host-only proxies of the game's 1920x1080 (and 960x540)
// render targets at the scene raster size, which the draw path renders into
// and samples in their place. The guest image stays the authority: a proxy
// is filled from it before first use and resolved back into it before the
// transfer runtime touches it (NativeAccess).
//
// Owned by the rasterizer. Every call runs on the one thread that records
// for the render scheduler; the first call that touches a proxy binds that
// thread and a call from any other thread ends the process.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/slot_vector.h"
#include "common/types.h"
#include "video_core/vulkan/common.h"
#include "video_core/vulkan/memory.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/texture_cache/image_view.h"

namespace VideoCore {
class GuestTextureCache;
class Image;
} // namespace VideoCore

namespace Vulkan {

class Instance;
class Scheduler;

namespace SceneResolution {
struct Size {
    u32 width = 1920;
    u32 height = 1080;
    bool operator==(const Size&) const = default;
};
} // namespace SceneResolution

// Bit of the runtime's mask of switched-off optimisations: no 960x540
// proxies.
inline constexpr u32 SceneHalfSizeOffBit = 50;

struct SceneTargetOptions {
    // ZARN_SCENE_STENCIL_BITS beginning with '1': depth-stencil proxies are
    // resampled with the stencil written bit by bit, even where the device
    // exports stencil from a shader.
    bool stencil_bits = false;
};
// Read once, at start-up.
[[nodiscard]] SceneTargetOptions ReadSceneTargetOptions();

class SceneTargets : public SceneTargetsAccess {
  public:
    // The live image in a slot; a serial of 0 matches any image, another
    // serial only the image that got it. Null for a free or unknown slot.
    using Lookup = std::function<VideoCore::Image*(Common::SlotId, u64)>;

    struct Entry {
        Common::SlotId slot{};
        u64 serial = 0;
        u32 level = 0;
        VideoCore::UniqueImage proxy;
        std::vector<std::pair<VideoCore::ImageViewInfo, vk::UniqueImageView>> views;
        vk::ImageLayout layout = vk::ImageLayout::eUndefined;
        // Holds the guest level's contents.
        bool current = false;
        // Rendered to since the last resolve; implies current.
        bool dirty = false;

        Entry(vk::Device device, MemoryAllocator* allocator) : proxy{device, allocator} {}
    };

    // A target rendered through its proxy.
    struct ProxyAttachment {
        u32 image = 0xFFFFFFFF;
        VideoCore::ImageViewInfo view_info{};
        vk::ImageView proxy_view{};
        vk::ImageLayout proxy_layout = vk::ImageLayout::eUndefined;
        vk::Image proxy_image{};
        vk::ImageUsageFlags usage{};
    };
    // A proxy sampled in place of its image; `ok` false: sample the image.
    struct Sample {
        vk::ImageView view{};
        vk::ImageLayout layout = vk::ImageLayout::eUndefined;
        bool ok = false;
        vk::Image image{};
        vk::ImageUsageFlags usage{};
    };

    SceneTargets(const Instance& instance, Scheduler& scheduler, Runtime& runtime,
                 VideoCore::GuestTextureCache& texture_cache,
                 const SceneTargetOptions& options = ReadSceneTargetOptions());
    // Registers with the runtime; `lookup` must not be empty.
    SceneTargets(const Instance& instance, Scheduler& scheduler, Runtime& runtime, Lookup lookup,
                 const SceneTargetOptions& options = ReadSceneTargetOptions());
    // Waits for the GPU; proxies go without a resolve.
    virtual ~SceneTargets();

    SceneTargets(const SceneTargets&) = delete;
    SceneTargets& operator=(const SceneTargets&) = delete;

    vk::FormatFeatureFlags Features(vk::Format format) const;
    bool Blittable(vk::Format format) const;
    // Depth copied by the resample pass instead of blits.
    bool ShaderResampled(const VideoCore::Image& image) const;
    // A colour or depth target that may be drawn through a proxy.
    virtual bool Eligible(const VideoCore::Image& image) const;
    // Eligible and 1920x1080.
    virtual bool EligibleScene(const VideoCore::Image& image) const;
    // The proxy's extent for the image's mip level; never 0.
    virtual vk::Extent2D ProxySize(const VideoCore::Image& image, u32 level) const;
    // A cached binding of the proxy still holds its contents.
    bool ProxyCurrent(const VideoCore::Image& image, u32 level, u32 level_count) const;

    // The entry of a live image's level, filled when it was not current.
    Entry& Get(Common::SlotId slot, u32 level);
    vk::ImageView View(Entry& entry, const VideoCore::Image& image,
                       const VideoCore::ImageViewInfo& view_info);
    // The proxy a reduced pass renders into instead of the image in that
    // slot, in its attachment layout; marks it rendered.
    virtual ProxyAttachment Attachment(u32 image, const VideoCore::ImageViewInfo& view_info);
    // The entry of (image, level) must exist.
    vk::ImageLayout PrepareSample(VideoCore::Image& image, u32 level);
    // Never a depth image: those are resolved and sampled themselves.
    Sample SampleProxy(const VideoCore::Image& image, const VideoCore::ImageViewInfo& view_info);
    // Mip 0's proxy in the general layout, as an upscaler input.
    ProxyAttachment Read(Common::SlotId slot, const VideoCore::ImageViewInfo& view_info,
                         vk::PipelineStageFlags2 stage, vk::AccessFlags2 access);

    // Resolves what was drawn, waits for the GPU and drops every proxy;
    // false when the size is unchanged.
    bool SetSize(SceneResolution::Size size);
    void NativeAccess(VideoCore::Image* image, vk::AccessFlags2 access) override;
    void Transition(Entry& entry, vk::ImageAspectFlags aspect, vk::ImageLayout layout,
                    vk::PipelineStageFlags2 stage, vk::AccessFlags2 access);

    // Fill (resolve false) or resolve one entry against its guest image.
    void Copy(Entry& entry, VideoCore::Image& image, bool resolve);
    void ResolveAll();
    // One depth resample pass; the source is in shader-read-only layout and
    // the destination in depth-stencil-attachment layout.
    void Resample(vk::Image source, vk::Image destination, const VideoCore::Image& image,
                  vk::Extent2D extent);
    vk::Pipeline ResamplePipeline(vk::Format format, bool has_stencil);

    // The entry of (image, level), or null.
    Entry* FindEntry(const VideoCore::Image& image, u32 level) const;
    std::size_t EntryCount() const { return entries.size(); }
    bool StencilBitsMode() const { return stencil_bits || !depth_stencil_module; }

    // Every fill and resolve prints its line; the draw path sets it per frame.
    bool debug = false;
    u32 raster_width = 1920;
    u32 raster_height = 1080;
    // Changes with every size change.
    u64 generation = 0;
    // The draw path binds proxied images itself rather than on its helper.
    bool bypass = false;
    // While a fill or resolve runs: the copy's own runtime calls pass.
    bool busy = false;
    // Guest addresses of the images that got a proxy since the last size
    // change: the texture-bind helper asks by address.
    std::unordered_set<u64> proxied;

  private:
    static constexpr u32 RecentSlots = 8;

    // Binds the recording thread on first use, then asserts it.
    void CheckThread();
    // Get's miss: the entry from the map or a new one, made recent. Out of
    // line, so that a recent-slot hit pays for no more than its compares.
    [[gnu::noinline]] Entry& FindOrCreate(VideoCore::Image& image, Common::SlotId slot, u32 level,
                                          u64 key);
    // Drops entries whose image is gone from its slot; their proxies are
    // destroyed once the GPU is past them.
    void DropStale();
    void ForgetRecent(const Entry* entry);
    void CreateResampleResources();
    void DestroyResampleResources();

    const Instance& instance;
    Scheduler& scheduler;
    Runtime& runtime;
    Lookup lookup;
    std::unordered_map<u64, std::unique_ptr<Entry>> entries;
    bool stencil_bits = false;
    mutable std::unordered_map<vk::Format, vk::FormatFeatureFlags> extended_features;
    mutable std::array<vk::FormatFeatureFlags, 256> features{};
    mutable std::array<bool, 256> features_known{};
    std::array<std::pair<u64, Entry*>, RecentSlots> recent{};
    u32 recent_cursor = 0;
    // The recording thread, by the address of a thread-local marker.
    const void* owner = nullptr;

    vk::ShaderModule vertex_module;
    vk::ShaderModule depth_module;
    vk::ShaderModule depth_stencil_module;
    vk::ShaderModule stencil_bits_module;
    vk::DescriptorSetLayout set_layout;
    vk::PipelineLayout pipeline_layout;
    std::vector<std::pair<std::pair<vk::Format, bool>, vk::UniquePipeline>> pipelines;
};

} // namespace Vulkan
