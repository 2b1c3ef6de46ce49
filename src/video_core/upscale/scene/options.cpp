// The scene targets' switch, read once at start-up into their options.
#include "common/env.h"
#include "video_core/upscale/scene/scene_resolution.h"

namespace Vulkan {

SceneTargetOptions ReadSceneTargetOptions() {
    SceneTargetOptions options;
    options.stencil_bits = Common::EnvBeginsWith("ZARN_SCENE_STENCIL_BITS", '1');
    return options;
}

} // namespace Vulkan
