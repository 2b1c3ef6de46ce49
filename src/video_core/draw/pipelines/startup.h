// The pipeline cache's start-up modes, which the presenter chooses between.
#pragma once

#include <functional>

#include "common/types.h"

namespace Vulkan {

class PipelineStartUp {
  public:
    // Called on the warming thread with (pipelines done, pipelines in total).
    using WarmUpProgress = std::function<void(u32 done, u32 total)>;

    virtual ~PipelineStartUp() = default;

    // Compiles pipelines when first needed; no bulk warm-up.
    virtual void StartOnDemand() = 0;
    // False when nothing was started because the cache cannot be read while
    // pipelines are compiled; the caller then warms up synchronously.
    virtual bool StartBackgroundWarmUp() = 0;
    // Returns once the pipelines recorded on disk are compiled.
    virtual void WarmUp(const WarmUpProgress& progress) = 0;
    // Where a background warm-up shows how far it is, on the GPU command
    // thread; (0, 0) hides it. Before StartBackgroundWarmUp.
    virtual void SetBackgroundProgress(WarmUpProgress) {}
    // Whether pipelines are kept in the cache files on disk.
    [[nodiscard]] virtual bool KeepsPipelinesOnDisk() const { return true; }
};

} // namespace Vulkan
