// Texture sets: a stage whose prepared image keys, texture-cache
// registrations and scene targets are as they were when its last full bind
// recorded the set binds the recorded views again, after checking only that
// each image is still the one recorded and current. No texture-cache lookup,
// no image or view description.
#include <cstring>

#include "common/xxhash.h"

#include "gpu/zarn/zarn_threads.h"
#include "video_core/draw/binding/draw_binding.h"
#include "video_core/draw/prep.h"
#include "video_core/diagnostics/frame_capture.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/upscale/scene/scene_resolution.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/upscale/temporal_upscaler.h"

namespace Vulkan {

namespace {

// Bits of the runtime's mask of switched-off optimisations read here.
constexpr u32 TextureSetsOff = 45;
constexpr u32 SceneProxiesOff = 48;

// The first three are bits of an image's binding field, while UsedSampled belongs to its usage
// field, so the equal values of BoundTexture and UsedSampled do not clash.
constexpr u32 BoundTexture = 1u << 0;
constexpr u32 BoundTarget = 1u << 1;
constexpr u32 Superseded = 1u << 2;
constexpr u32 UsedSampled = 1u << 0;

} // namespace

// Returns true once every image of the stage is bound. On false nothing has been appended to
// image_infos or draw_images, so the caller can bind the stage in full. A false with slot null
// means the stage does not qualify for a set; a false with slot filled in names the entry that
// missed.
bool DrawBinding::BindTexturesFromSet(const Shader::Info& info, const PreparedStage* prepared,
                                      bool& barrier, TextureSet*& slot) {
    slot = nullptr;
    const u32 count = static_cast<u32>(info.images.size());
    // The capacity test guarantees that the push_backs below never reallocate image_infos, which
    // would invalidate pointers to its elements. A running capture turns the path off because
    // nothing here reports to it.
    if (prepared == nullptr || count == 0 || count > MaxSetImages ||
        ZarnRuntime::OptimizationDisabled(TextureSetsOff) ||
        FrameCapture::state.load(std::memory_order_relaxed) != 0 ||
        image_infos.size() + count > image_infos.capacity()) {
        return false;
    }
    // The hit path makes read-only transitions and appends one entry per resource, which fits
    // neither written images nor per-mip bindings.
    for (const Shader::ImageResource& resource : info.images) {
        if (resource.is_written || resource.mip_storage != 0) {
            return false;
        }
    }
    if (!texture_sets) {
        texture_sets = std::make_unique<std::array<TextureSet, TextureSetSlots>>();
    }
    // Seeding with the address of info gives two stages with identical images different keys.
    const u64 key =
        XXH3_64bits_withSeed(prepared->image_hashes, count * sizeof(u64),
                             static_cast<u64>(reinterpret_cast<std::uintptr_t>(&info))) |
        1;
    TextureSet& set = (*texture_sets)[key & (TextureSetSlots - 1)];
    slot = &set;

    SceneTargets* scene = services.scene_targets;
    const u64 generation = texture_cache.RegistryVersion();
    const u64 scene_generation = scene != nullptr ? scene->generation : 0;
    // The hash only picks the candidate; the memcmp over the full image keys decides, so a hash
    // collision cannot bind another set's views. The count is compared first, which bounds the
    // memcmp to recorded keys.
    const bool hit =
        set.key == key && set.info == &info && set.count == count &&
        set.tc_generation == generation && set.scene_generation == scene_generation &&
        std::memcmp(set.image_keys.data(), prepared->image_hashes, count * sizeof(u64)) == 0;
    if (!hit) {
        TextureSetCounters& counters = texture_set_counters;
        ++counters.misses;
        // The first difference found names the miss: a changed registry version counts as
        // generation even if the scene generation changed too, while a scene change alone counts
        // as other.
        if (set.key != key) {
            ++counters.other_key;
        } else if (set.tc_generation != generation) {
            ++counters.generation;
        } else {
            ++counters.other;
        }
        set.key = key;
        set.info = &info;
        // With count 0 and an impossible generation the entry cannot hit until it is recorded
        // anew, since count is at least 1 here.
        set.count = 0;
        set.tc_generation = ~0ull;
        std::memcpy(set.image_keys.data(), prepared->image_hashes, count * sizeof(u64));
        return false;
    }

    // The registrations are unchanged, so every recorded id still names a
    // live image; whether it is still the one recorded is checked here.
    const bool proxies_on = scene != nullptr && !ZarnRuntime::OptimizationDisabled(SceneProxiesOff);
    const TemporalUpscaler* upscaler = services.upscaler;
    // This pass only checks. Binding waits for a second loop, so a failure at the last image
    // leaves no half-bound stage behind.
    for (u32 i = 0; i < count; ++i) {
        const TextureSetRecord& record = set.records[i];
        if (record.id == VideoCore::NullImageId) {
            continue;
        }
        VideoCore::Image& image = texture_cache.GetImage(record.id);
        texture_cache.TouchImage(image);
        bool valid = image.backing == record.backing &&
                     (image.binding & (BoundTarget | Superseded)) == 0 &&
                     texture_cache.IsUpToDate(record.id) &&
                     !(upscaler != nullptr && upscaler->SampledRedirected(record.id));
        // The proxy state must match the recording both ways: a recorded proxy must still be
        // current, and an image recorded without one must not have gained one. proxies_on implies
        // a non-null scene, which the second loop relies on as well.
        if (valid && record.proxy != 0) {
            valid = proxies_on &&
                    scene->ProxyCurrent(image, record.range.base.level, record.range.extent.levels);
        } else if (valid) {
            valid = !(proxies_on && scene->proxied.contains(image.info.guest_address));
        }
        if (!valid) {
            ++texture_set_counters.misses;
            ++texture_set_counters.image_check;
            // Makes the next lookup miss too unless the set is recorded again; slot still points
            // at it for that.
            set.tc_generation = ~0ull;
            return false;
        }
    }

    ++texture_set_counters.hits;
    // Nothing can fail from here on, and a null slot tells the caller there is no entry to record.
    slot = nullptr;
    for (u32 i = 0; i < count; ++i) {
        const TextureSetRecord& record = set.records[i];
        if (record.id == VideoCore::NullImageId) {
            // A null image still takes an entry, keeping image_infos in step with the stage's
            // resources.
            image_infos.push_back({vk::Sampler{}, vk::ImageView{}, vk::ImageLayout::eGeneral});
            continue;
        }
        VideoCore::Image& image = texture_cache.GetImage(record.id);
        image.last_use_tick.store(scheduler.CurrentTick(), std::memory_order_relaxed);
        texture_cache.TouchImage(image);
        image.binding |= BoundTexture;
        image.usage |= UsedSampled;
        draw_images.push_back(record.id);
        vk::ImageLayout layout = vk::ImageLayout::eGeneral;
        if (record.proxy != 0) {
            layout = scene->PrepareSample(image, record.range.base.level);
            ++texture_set_counters.proxy_samples;
        } else if (image.backing != nullptr) {
            // True for combined depth-stencil images too, as only the depth bit is compared.
            const bool depth = (image.aspect_mask & vk::ImageAspectFlagBits::eDepth) ==
                               vk::ImageAspectFlagBits::eDepth;
            layout = depth ? vk::ImageLayout::eDepthStencilReadOnlyOptimal
                           : vk::ImageLayout::eShaderReadOnlyOptimal;
            // The bool |= does not short-circuit, so Transit runs for each image even when barrier
            // is already set. An image without a backing skips this and stays in eGeneral.
            barrier |= runtime.Transit(&image, layout, vk::PipelineStageFlagBits2::eAllCommands,
                                       vk::AccessFlagBits2::eShaderRead, &record.range);
        }
        image_infos.push_back({vk::Sampler{}, record.view, layout});
    }
    return true;
}

} // namespace Vulkan
