// The draw path as the presenter owns it: built on the presenter's device,
// render scheduler and transfer runtime, and the way to its caches and its
// temporal upscaler.
#pragma once

#include <functional>
#include <memory>

#include "common/types.h"

namespace AmdGpu {
class Liverpool;
} // namespace AmdGpu

namespace VideoCore {
class TextureCache;
} // namespace VideoCore

namespace Vulkan {

class Instance;
class PipelineStartUp;
class Runtime;
class Scheduler;
class TemporalUpscaler;

// Allocated with 64-byte alignment; owned exclusively by the presenter, which
// destroys it once its schedulers are idle, before its frames and the
// transfer runtime.
class alignas(64) PresenterRasterizer {
  public:
    virtual ~PresenterRasterizer() = default;

    virtual VideoCore::TextureCache& GetTextureCache() = 0;
    virtual PipelineStartUp& GetPipelineCache() = 0;
    virtual TemporalUpscaler& GetTemporalUpscaler() = 0;
    // The draw pipe's stage-A drain and stage-B busy time-stamp-counter
    // cycles and the eager submissions, for the frame statistics.
    virtual void PipeCounters(u64& drain_cycles, u64& busy_cycles, u64& eager) const {
        drain_cycles = busy_cycles = eager = 0;
    }
    // Prints and resets the prepared-draw trust statistics; the frame
    // statistics' summary calls it on the present thread.
    virtual void ReportPrepTrust() {}
};

// Builds the rasterizer from (instance, render scheduler, transfer runtime,
// command processor); the presenter calls it once, during its construction.
using RasterizerFactory = std::function<std::unique_ptr<PresenterRasterizer>(
    const Instance&, Scheduler&, Runtime&, AmdGpu::Liverpool*)>;

// The draw path's own factory: builds a Vulkan::Rasterizer (draw/rasterizer.h).
RasterizerFactory DrawPathFactory();

} // namespace Vulkan
