// What the texture sets of draw binding count: hits, misses by kind, and
// bindings that sampled a scene proxy. Written and zeroed on the recording
// thread only (the render-state statistics line prints and zeroes them).
#pragma once

#include "common/types.h"

namespace Vulkan {

struct TextureSetCounters {
    u64 hits = 0;
    u64 misses = 0;
    // The slot held another set.
    u64 other_key = 0;
    // The same set, recorded before the texture cache registered or
    // unregistered an image.
    u64 generation = 0;
    // A recorded image no longer bindable as it was.
    u64 image_check = 0;
    u64 other = 0;
    u64 proxy_samples = 0;
};

} // namespace Vulkan
