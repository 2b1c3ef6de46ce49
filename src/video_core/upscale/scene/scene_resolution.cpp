/*
 * Keeps scaled copies, the proxies, of 1920x1080 and 960x540 images so that the scene can be drawn
 * at the raster size. Each Entry covers one mip level of one image: current means the proxy holds
 * the latest contents, dirty means the native image is behind it. Attachment and Read go through
 * Get, which creates and fills a proxy on demand, while SampleProxy uses one that is already
 * current. NativeAccess has to run before the native image is used, as it copies dirty contents
 * back. Entries and their tracked layouts belong to one recording thread.
 */
#include "video_core/upscale/scene/scene_resolution.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/assert.h"
#include "gpu/zarn/zarn_threads.h"
#include "video_core/vulkan/liverpool_to_vk.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/platform.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/texture_cache/image.h"

// Proxies, their eligibility and size, the lookups of the draw path and the
// upscaler, and the runtime's hook. Fill, resolve and the depth resample are
// in upscale/scene/scene_resolution_copy.cpp; the texture cache's lookup in
// upscale/scene/scene_resolution_cache.cpp, so that users of the other form link
// without the cache.

namespace Vulkan {

namespace {

using Stage = vk::PipelineStageFlagBits2;
using Access = vk::AccessFlagBits2;
using Layout = vk::ImageLayout;

// NativeAccess tests against this mask to decide whether a proxy goes stale. A kind of write left
// out of it would let old proxy contents pass as current.
constexpr vk::AccessFlags2 WritingAccess =
    Access::eShaderWrite | Access::eShaderStorageWrite | Access::eColorAttachmentWrite |
    Access::eDepthStencilAttachmentWrite | Access::eTransferWrite | Access::eMemoryWrite;

// The level takes the low four bits: serial 5, level 3 gives 0x53. Level 16 would collide with
// level 0, which is why Eligible stops at 16 levels.
u64 EntryKey(u64 serial, u32 level) {
    return (serial << 4) | (level & 0xF);
}

bool IsFull(const VideoCore::Image& image) {
    return image.info.size.width == 1920 && image.info.size.height == 1080;
}

bool IsHalf(const VideoCore::Image& image) {
    return image.info.size.width == 960 && image.info.size.height == 540;
}

bool IsDepth(const VideoCore::Image& image) {
    return image.info.props.is_depth != 0;
}

vk::SampleCountFlagBits BackingSamples(const VideoCore::Image& image) {
    return image.backing != nullptr ? image.backing->VkSamples() : vk::SampleCountFlagBits::e1;
}

} // namespace

// Registers itself with the runtime, which keeps a plain pointer, so this object must not move and
// has to withdraw the pointer when it dies.
SceneTargets::SceneTargets(const Instance& instance_, Scheduler& scheduler_, Runtime& runtime_,
                           Lookup lookup_, const SceneTargetOptions& options)
    : instance{instance_}, scheduler{scheduler_}, runtime{runtime_}, lookup{std::move(lookup_)},
      stencil_bits{options.stencil_bits} {
    ASSERT(lookup);
    runtime.scene_targets = this;
    CreateResampleResources();
}

SceneTargets::~SceneTargets() {
    // The GPU has to be idle first, since work already recorded may still use the pipelines,
    // proxies and views destroyed below.
    scheduler.Finish();
    // Another instance may have registered since; its pointer must survive.
    if (runtime.scene_targets == this) {
        runtime.scene_targets = nullptr;
    }
    pipelines.clear();
    DestroyResampleResources();
    recent = {};
    entries.clear();
}

namespace {
// Its address names the calling thread: one TLS read, where asking for the
// thread's id is a call into the C library on every Get.
thread_local char thread_marker;
} // namespace

// The first caller becomes the owner, whichever thread constructed the object; a later call from
// another thread asserts.
void SceneTargets::CheckThread() {
    const void* self = &thread_marker;
    if (owner == nullptr) {
        owner = self;
    }
    ASSERT_MSG(owner == self, "Scene targets used off their recording thread");
}

// ---- queries ----

vk::FormatFeatureFlags SceneTargets::Features(vk::Format format) const {
    const auto value = static_cast<u32>(format);
    const auto ask = [&] {
        return instance.GetPhysicalDevice().getFormatProperties(format).optimalTilingFeatures;
    };
    // Core formats have small values and index a flat array. Extension formats have values of a
    // billion and more, so they go to the map. Both are filled on first use, because the driver's
    // answer for a format does not change.
    if (value < features.size()) {
        if (!features_known[value]) {
            features[value] = ask();
            features_known[value] = true;
        }
        return features[value];
    }
    const auto it = extended_features.find(format);
    if (it != extended_features.end()) {
        return it->second;
    }
    return extended_features.emplace(format, ask()).first->second;
}

// Both directions are required because a proxy is filled from the native image and later copied
// back to it.
bool SceneTargets::Blittable(vk::Format format) const {
    const vk::FormatFeatureFlags both =
        vk::FormatFeatureFlagBits::eBlitSrc | vk::FormatFeatureFlagBits::eBlitDst;
    return (Features(format) & both) == both;
}

bool SceneTargets::ShaderResampled(const VideoCore::Image& image) const {
    if (!IsDepth(image) || image.backing == nullptr) {
        return false;
    }
    const vk::Format format = image.backing->CreateInfo().format;
    // A blittable depth format needs no shader path, unless stencil_bits asks for it.
    if (Blittable(format) && !stencil_bits) {
        return false;
    }
    // The shader path samples the source and writes the target as a depth attachment, so the
    // format has to support both uses.
    const vk::FormatFeatureFlags needed = vk::FormatFeatureFlagBits::eSampledImage |
                                          vk::FormatFeatureFlagBits::eDepthStencilAttachment;
    if ((Features(format) & needed) != needed) {
        return false;
    }
    const bool has_stencil =
        (image.aspect_mask & vk::ImageAspectFlagBits::eStencil) != vk::ImageAspectFlags{};
    // Depth can be written from any fragment shader, but stencil needs either the export extension
    // or the stencil_bits route.
    return !has_stencil || instance.SupportsShaderStencilExport() || stencil_bits;
}

bool SceneTargets::Eligible(const VideoCore::Image& image) const {
    // Half-size images need a raster size that halves exactly: 1280x720 gives 640x360, while an
    // odd width or height rules them out.
    const bool half_allowed = raster_width % 2 == 0 && raster_height % 2 == 0 &&
                              !ZarnRuntime::OptimizationDisabled(SceneHalfSizeOffBit);
    const bool half = IsHalf(image) && half_allowed;
    if (!IsFull(image) && !half) {
        return false;
    }
    const VideoCore::ImageInfo& info = image.info;
    // The guest's sample count and the backing's are checked separately, since proxies are created
    // with one sample and the copies rely on a matching source.
    if (info.size.depth != 1 || info.resources.layers != 1 || info.num_samples != 1 ||
        info.props.is_block != 0 || image.backing == nullptr ||
        BackingSamples(image) != vk::SampleCountFlagBits::e1) {
        return false;
    }
    const bool blittable = Blittable(image.backing->CreateInfo().format);
    if (info.resources.levels == 1) {
        return blittable || ShaderResampled(image);
    }
    // Mip chains are accepted for half-size colour images alone. They have to be blittable, as the
    // shader path covers depth, and each level gets its own entry.
    return half && !IsDepth(image) && info.resources.levels <= 16 && blittable;
}

bool SceneTargets::EligibleScene(const VideoCore::Image& image) const {
    return IsFull(image) && Eligible(image);
}

// The half-size conditions repeat those of Eligible; the two must agree, or a half-size image
// would get a proxy of the wrong scale.
vk::Extent2D SceneTargets::ProxySize(const VideoCore::Image& image, u32 level) const {
    u32 width = raster_width;
    u32 height = raster_height;
    if (IsHalf(image) && width % 2 == 0 && height % 2 == 0 &&
        !ZarnRuntime::OptimizationDisabled(SceneHalfSizeOffBit)) {
        width /= 2;
        height /= 2;
    }
    // Shifting a u32 by 32 or more is undefined, hence the cap. At raster 1280x720 a half-size
    // image has 160x90 at level 2, and at level 10 both sides are held at 1.
    level = std::min(level, 31u);
    return {std::max(width >> level, 1u), std::max(height >> level, 1u)};
}

SceneTargets::Entry* SceneTargets::FindEntry(const VideoCore::Image& image, u32 level) const {
    const auto it = entries.find(EntryKey(image.uid, level));
    return it != entries.end() ? it->second.get() : nullptr;
}

// Asks for a single level because an entry holds just one; a view over several levels has to use
// the native image.
bool SceneTargets::ProxyCurrent(const VideoCore::Image& image, u32 level, u32 level_count) const {
    if (busy || !image.scene_proxy || level_count != 1 || IsDepth(image)) {
        return false;
    }
    const Entry* entry = FindEntry(image, level);
    return entry != nullptr && entry->current;
}

// ---- proxies ----

void SceneTargets::ForgetRecent(const Entry* entry) {
    // The recent slots hold bare pointers, so an entry must be removed from them before it is
    // destroyed. The loop runs to the end, as the same entry may sit in more than one slot.
    for (auto& slot : recent) {
        if (slot.second == entry) {
            slot = {};
        }
    }
}

void SceneTargets::DropStale() {
    for (auto it = entries.begin(); it != entries.end();) {
        Entry& entry = *it->second;
        // The serial is passed along so that a slot reused by another image counts as stale. Dirty
        // contents are dropped with the entry, for there is no native image left to receive them.
        if (lookup(entry.slot, entry.serial) != nullptr) {
            ++it;
            continue;
        }
        ForgetRecent(&entry);
        // The current batch may still use the proxy and its views.
        scheduler.DeferOperation([dead = std::move(it->second)] {});
        // Removes the map node, whose pointer is empty by now; the entry itself lives on in the
        // deferred operation.
        it = entries.erase(it);
    }
}

// Returns a filled proxy, creating it if needed. The reference holds until the image is freed and
// its entry dropped, or the size changes. The caller must pass the slot of a live image with a
// backing.
SceneTargets::Entry& SceneTargets::Get(Common::SlotId slot, u32 level) {
    CheckThread();
    // Looked up with 0 instead of a serial, as the serial is what this call has yet to learn.
    VideoCore::Image* image = lookup(slot, 0);
    ASSERT_MSG(image != nullptr && image->backing != nullptr, "Scene proxy of a free slot");
    const u64 key = EntryKey(image->uid, level);
    // Serials start at 1, so an empty slot's key of 0 never matches.
    Entry* entry = nullptr;
    for (const auto& [recent_key, recent_entry] : recent) {
        if (recent_key == key) {
            entry = recent_entry;
            break;
        }
    }
    if (entry == nullptr) {
        entry = &FindOrCreate(*image, slot, level, key);
    }
    // Also reached by a new entry and by one that a native write made stale, so callers need no
    // fill of their own.
    if (!entry->current) {
        Copy(*entry, *image, false);
    }
    return *entry;
}

SceneTargets::Entry& SceneTargets::FindOrCreate(VideoCore::Image& image, Common::SlotId slot,
                                                u32 level, u64 key) {
    auto it = entries.find(key);
    // NativeAccess, SampleProxy and ProxyCurrent return early on images without this mark, so it
    // has to be set before the proxy is first used.
    image.scene_proxy = true;
    if (it == entries.end()) {
        // A new proxy is the moment to let go of those of freed images.
        DropStale();
        auto created = std::make_unique<Entry>(instance.GetDevice(), instance.GetAllocator());
        created->slot = slot;
        created->serial = image.uid;
        created->level = level;
        // Starts from the backing's description so that format, usage and flags match; the fields
        // that differ for a single-level, single-sample proxy are overwritten below.
        vk::ImageCreateInfo info = image.backing->CreateInfo();
        // The backing's chain and family array are not ours to keep.
        info.pNext = nullptr;
        info.queueFamilyIndexCount = 0;
        info.pQueueFamilyIndices = nullptr;
        info.sharingMode = vk::SharingMode::eExclusive;
        const vk::Extent2D size = ProxySize(image, level);
        info.imageType = vk::ImageType::e2D;
        info.extent = vk::Extent3D{size.width, size.height, 1};
        info.mipLevels = 1;
        info.arrayLayers = 1;
        info.samples = vk::SampleCountFlagBits::e1;
        info.initialLayout = vk::ImageLayout::eUndefined;
        created->proxy.Create(info);
        proxied.insert(image.info.guest_address);
        it = entries.emplace(key, std::move(created)).first;
    }
    Entry* entry = it->second.get();
    // A small ring: the cursor wraps round and the oldest slot is overwritten. An entry pushed out
    // is still found through the map.
    recent[recent_cursor % RecentSlots] = {key, entry};
    ++recent_cursor;
    return *entry;
}

// Views are cached per entry under the full view_info, so the search stays short and a view lives
// as long as its proxy.
vk::ImageView SceneTargets::View(Entry& entry, const VideoCore::Image& image,
                                 const VideoCore::ImageViewInfo& view_info) {
    for (const auto& [info, view] : entry.views) {
        if (info == view_info) {
            return *view;
        }
    }
    vk::Format format = view_info.format;
    vk::ImageAspectFlags aspect = vk::ImageAspectFlagBits::eColor;
    // A depth image keeps its backing's format, because depth formats cannot be reinterpreted
    // through a view. An attachment view, marked by is_storage, covers depth and stencil; a
    // sampled one may name a single aspect and takes depth.
    if (IsDepth(image)) {
        format = image.backing->CreateInfo().format;
        aspect = view_info.is_storage ? image.aspect_mask : vk::ImageAspectFlagBits::eDepth;
    }
    // The range is level 0 whatever level view_info names, since the proxy of level 3 is itself an
    // image with one level.
    const vk::ImageViewCreateInfo create{{},
                                         entry.proxy.Handle(),
                                         vk::ImageViewType::e2D,
                                         format,
                                         LiverpoolToVK::ComponentMapping(view_info.mapping),
                                         vk::ImageSubresourceRange{aspect, 0, 1, 0, 1}};
    auto [result, view] = instance.GetDevice().createImageViewUnique(create);
    ASSERT_MSG(result == vk::Result::eSuccess, "vk::Result={}", ResultName(result));
    const vk::ImageView handle = *view;
    entry.views.emplace_back(view_info, std::move(view));
    return handle;
}

SceneTargets::ProxyAttachment SceneTargets::Attachment(u32 image_id,
                                                       const VideoCore::ImageViewInfo& view_info) {
    const Common::SlotId slot{image_id};
    VideoCore::Image* image = lookup(slot, 0);
    ASSERT_MSG(image != nullptr, "Scene proxy attachment of a free slot");
    // Has to come before the transition: filling the proxy may change its layout, which the tests
    // below then read.
    Entry& entry = Get(slot, view_info.range.base.level);
    if (IsDepth(*image)) {
        // Skipped when the layout already fits, so successive draws to one target are not split by
        // the EndRendering inside Transition.
        if (entry.layout != Layout::eDepthStencilAttachmentOptimal) {
            Transition(entry, image->aspect_mask, Layout::eDepthStencilAttachmentOptimal,
                       Stage::eEarlyFragmentTests | Stage::eLateFragmentTests,
                       Access::eDepthStencilAttachmentRead | Access::eDepthStencilAttachmentWrite);
        }
    } else if (entry.layout != Layout::eColorAttachmentOptimal) {
        Transition(entry, vk::ImageAspectFlagBits::eColor, Layout::eColorAttachmentOptimal,
                   Stage::eColorAttachmentOutput,
                   Access::eColorAttachmentRead | Access::eColorAttachmentWrite);
    }
    // Marked when bound, before the draw is recorded, so that a native access coming next copies
    // the proxy back first.
    entry.current = true;
    entry.dirty = true;
    VideoCore::ImageViewInfo written = view_info;
    // Set on a copy to make View choose the attachment aspects, and to keep this view apart from a
    // sampled one with the same view_info. The caller gets its own view_info back unchanged.
    written.is_storage = true;
    return {image_id,
            view_info,
            View(entry, *image, written),
            entry.layout,
            entry.proxy.Handle(),
            entry.proxy.CreateInfo().usage};
}

// For colour images: the barrier names the colour aspect. An entry must already exist, as none is
// created or filled here.
vk::ImageLayout SceneTargets::PrepareSample(VideoCore::Image& image, u32 level) {
    Entry* entry = FindEntry(image, level);
    ASSERT_MSG(entry != nullptr, "Scene proxy sampled without an entry");
    if (entry->layout != Layout::eShaderReadOnlyOptimal) {
        Transition(*entry, vk::ImageAspectFlagBits::eColor, Layout::eShaderReadOnlyOptimal,
                   Stage::eVertexShader | Stage::eFragmentShader | Stage::eComputeShader,
                   Access::eShaderSampledRead);
    }
    return Layout::eShaderReadOnlyOptimal;
}

// An empty result tells the caller to sample the native image. A stale proxy is not refilled here,
// because the native image then holds the newer contents.
SceneTargets::Sample SceneTargets::SampleProxy(const VideoCore::Image& image,
                                               const VideoCore::ImageViewInfo& view_info) {
    if (busy || !image.scene_proxy || view_info.range.extent.levels > 1 || IsDepth(image)) {
        return {};
    }
    Entry* entry = FindEntry(image, view_info.range.base.level);
    if (entry == nullptr || !entry->current) {
        return {};
    }
    CheckThread();
    PrepareSample(const_cast<VideoCore::Image&>(image), view_info.range.base.level);
    return {View(*entry, image, view_info), Layout::eShaderReadOnlyOptimal, true,
            entry->proxy.Handle(), entry->proxy.CreateInfo().usage};
}

SceneTargets::ProxyAttachment SceneTargets::Read(Common::SlotId slot,
                                                 const VideoCore::ImageViewInfo& view_info,
                                                 vk::PipelineStageFlags2 stage,
                                                 vk::AccessFlags2 access) {
    Entry& entry = Get(slot, 0);
    const VideoCore::Image* image = lookup(slot, 0);
    const vk::ImageAspectFlags aspect =
        IsDepth(*image) ? image->aspect_mask : vk::ImageAspectFlagBits::eColor;
    // Issued even when the layout is already eGeneral, because the barrier also makes earlier
    // writes visible to this caller's stage and access. Neither flag changes, so writes made
    // through this result would not be copied back.
    Transition(entry, aspect, Layout::eGeneral, stage, access);
    return {slot.index,
            view_info,
            View(entry, *image, view_info),
            Layout::eGeneral,
            entry.proxy.Handle(),
            entry.proxy.CreateInfo().usage};
}

// ---- size and synchronisation ----

bool SceneTargets::SetSize(SceneResolution::Size size) {
    // An unchanged size returns before the thread check and costs no GPU wait.
    if (size.width == raster_width && size.height == raster_height) {
        return false;
    }
    CheckThread();
    // Dirty proxies go back to their native images while the old size and entries still exist;
    // afterwards their contents would be lost. Freed images are passed over.
    for (auto& [key, entry] : entries) {
        if (!entry->dirty) continue;
        if (VideoCore::Image* image = lookup(entry->slot, entry->serial)) {
            Copy(*entry, *image, true);
        }
    }
    // Submits those copies and waits for them, which is why the entries can be destroyed at once
    // without DeferOperation.
    scheduler.Finish();
    entries.clear();
    proxied.clear();
    ++generation;
    // Cleared along with the entries, or Get could find a dangling pointer under a key that is
    // still valid.
    recent = {};
    recent_cursor = 0;
    raster_width = size.width;
    raster_height = size.height;
    std::printf("Scene resolution: raster %ux%u, half-resolution targets %ux%u, UI 1920x1080 "
                "(live)\n",
                raster_width, raster_height, raster_width / 2, raster_height / 2);
    return true;
}

// Call it before recording the native access, with the access flags that will be used; they decide
// whether the proxy survives.
void SceneTargets::NativeAccess(VideoCore::Image* image, vk::AccessFlags2 access) {
    if (busy || !image->scene_proxy) {
        return;
    }
    const u32 levels = std::min<u32>(image->info.resources.levels, 16);
    const bool writes = (access & WritingAccess) != vk::AccessFlags2{};
    for (u32 level = 0; level < levels; ++level) {
        Entry* entry = FindEntry(*image, level);
        if (entry == nullptr) continue;
        // The mark outlives a size change; only a live proxy binds the
        // caller to the recording thread.
        CheckThread();
        // Done for writes as well, since a write may cover just part of the image and the rest
        // must be up to date.
        if (entry->dirty) {
            Copy(*entry, *image, true);
        }
        // After a write the native image is the newer one, so the next Get refills the proxy. A
        // read leaves the proxy current.
        if (writes) {
            entry->current = false;
            entry->dirty = false;
        }
    }
}

void SceneTargets::Transition(Entry& entry, vk::ImageAspectFlags aspect, vk::ImageLayout layout,
                              vk::PipelineStageFlags2 stage, vk::AccessFlags2 access) {
    // A layout change is not allowed inside a render pass instance, so rendering ends first.
    scheduler.EndRendering();
    // The entry tracks its layout but not its last use, so the source side waits for all commands
    // and all memory accesses.
    const vk::ImageMemoryBarrier2 barrier{Stage::eAllCommands,
                                          Access::eMemoryRead | Access::eMemoryWrite,
                                          stage,
                                          access,
                                          entry.layout,
                                          layout,
                                          VK_QUEUE_FAMILY_IGNORED,
                                          VK_QUEUE_FAMILY_IGNORED,
                                          entry.proxy.Handle(),
                                          vk::ImageSubresourceRange{aspect, 0, 1, 0, 1}};
    // The barrier is captured by value because the command may run after this function has
    // returned.
    scheduler.Record([barrier](vk::CommandBuffer cmdbuf) {
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
    });
    // Updated when recorded, not when executed, so the tracked layout is right just as long as
    // commands run in recording order.
    entry.layout = layout;
}

} // namespace Vulkan
