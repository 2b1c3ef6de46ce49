// A compute pipeline for one compiled compute shader, with its own set layout
// and pipeline layout. Immutable once built.
#pragma once

#include "video_core/draw/pipelines/pipeline.h"
#include "video_core/draw/pipelines/binding.h"
#include "video_core/draw/pipelines/key.h"

namespace Vulkan {

class ComputePipeline final : public Pipeline {
  public:
    // A compute pipeline is rebuilt from its key and shader alone.
    struct SerializationSupport {};

    // The module stays the shader program's. `preloading` changes nothing in
    // the result. Vulkan creation failures end the process.
    ComputePipeline(const Instance& instance, Scheduler& scheduler, DescriptorHeap& desc_heap,
                    const Shader::Profile& profile, const PipelineBuildCaps& caps,
                    vk::PipelineCache pipeline_cache, ComputePipelineKey key,
                    const Shader::Info& info, const ImageBindingCounts& image_counts,
                    vk::ShaderModule module, SerializationSupport& support, bool preloading);
    ~ComputePipeline() override;

    [[nodiscard]] ComputePipelineKey GetKey() const { return key; }
    // A pipeline built from a copy of the Info is pointed at the cache's.
    void SetStage(const Shader::Info& info) { stages[NumLogicalStages - 1] = &info; }

  private:
    ComputePipelineKey key;
};

} // namespace Vulkan
