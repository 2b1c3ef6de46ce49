/*
 * Builds SceneTargets on a texture cache by delegating to the constructor that takes a lookup; the
 * lambda holds the cache by reference, so the cache must outlive this object.
 */
#include "video_core/upscale/scene/scene_resolution.h"
#include "video_core/texture_cache/guest_texture_cache.h"

namespace Vulkan {

SceneTargets::SceneTargets(const Instance& instance_, Scheduler& scheduler_, Runtime& runtime_,
                           VideoCore::GuestTextureCache& texture_cache,
                           const SceneTargetOptions& options)
    : SceneTargets(
          instance_, scheduler_, runtime_,
          [&texture_cache](Common::SlotId slot, u64 serial) {
              return texture_cache.FindLiveImage(slot.index, serial);
          },
          options) {}

} // namespace Vulkan
