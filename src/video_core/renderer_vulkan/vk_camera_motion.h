// Inert until camera motion vectors land: never in use, no jitter, no
// G-buffer depth target remembered.
//
// Camera motion vectors from the game's camera constants and the G-buffer
// depth. Owned by the rasterizer; the recording thread only.
#pragma once

#include <array>

#include "common/types.h"

namespace VideoCore {
class GuestTextureCache;
} // namespace VideoCore

namespace Vulkan {

class Instance;
class ObjectMotion;
class Runtime;
class Scheduler;

class CameraMotion {
  public:
    CameraMotion(const Instance&, Scheduler&, VideoCore::GuestTextureCache&, Runtime&) {}

    CameraMotion(const CameraMotion&) = delete;
    CameraMotion& operator=(const CameraMotion&) = delete;

    // Set by the rasterizer right after construction.
    void SetObjectMotion(ObjectMotion* builder) { object_motion = builder; }
    // Its debug view or an upscaler mode needs it.
    bool InUse() const { return false; }
    // Recognises the game's 864-byte camera constant block.
    void OnConstants(const float*) {}
    void OnGBufferPass(u32) {}
    // The display pass's colour target, at each frame start.
    void OnDisplayPass(u32) {}

    std::array<float, 2> previous_jitter{};
    std::array<float, 2> current_jitter{};
    // The G-buffer depth target of this frame; all ones when none.
    u32 gbuffer_depth = 0xFFFFFFFF;
    // Cleared at each frame start.
    bool constants_seen = false;
    bool gbuffer_seen = false;

  private:
    ObjectMotion* object_motion = nullptr;
};

} // namespace Vulkan
