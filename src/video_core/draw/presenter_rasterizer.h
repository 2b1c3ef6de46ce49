// The draw path as the presenter owns it: built on the presenter's device,
// render scheduler and transfer runtime, and the way to its caches and its
// temporal upscaler.
#pragma once

#include <functional>
#include <memory>
#include <string>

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

// What the presenter hands the draw path of the readings made above it.
struct DrawPathStartup {
    // The diagnostics' dump directory, where the draw and upscaler dumps go.
    std::string dump_directory = "out/dump";
    // The runtime's title resolution ("<w>x<h>"; empty: none), which sizes
    // the recompiler's title fixes.
    std::string title_resolution;

    bool operator==(const DrawPathStartup&) const = default;
};

// Builds the rasterizer from (instance, render scheduler, transfer runtime,
// command processor, start-up readings); the presenter calls it once, during
// its construction.
using RasterizerFactory = std::function<std::unique_ptr<PresenterRasterizer>(
    const Instance&, Scheduler&, Runtime&, AmdGpu::Liverpool*, const DrawPathStartup&)>;

// The draw path's own factory: builds a Vulkan::Rasterizer (draw/rasterizer.h)
// with the options its readers give and the start-up readings handed in.
RasterizerFactory DrawPathFactory();

} // namespace Vulkan
