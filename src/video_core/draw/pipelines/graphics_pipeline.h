// A graphics pipeline for one pipeline key and the compiled shaders of its
// stages, recording with dynamic rendering and dynamic state. Guest MIN/MAX
// blends with scaled factors are rewritten or squared by a second pipeline.
// Immutable once built.
#pragma once

#include <array>
#include <atomic>
#include <optional>
#include <vector>

#include <boost/container/static_vector.hpp>

#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/runtime_info.h"
#include "amdgpu/resource.h"
#include "video_core/draw/pipelines/pipeline.h"
#include "video_core/draw/pipelines/binding.h"
#include "video_core/draw/pipelines/key.h"

namespace Vulkan {

// Process-wide: nanoseconds spent constructing graphics pipelines, the part
// of them spent in the driver's create calls, and how many were built.
extern std::atomic<u64> g_zarn_pipeline_total_ns;
extern std::atomic<u64> g_zarn_pipeline_driver_ns;
extern std::atomic<u32> g_zarn_pipelines_built;

inline constexpr std::size_t MaxVertexBuffers = 32;

template <typename T> using VertexList = boost::container::static_vector<T, MaxVertexBuffers>;

class GraphicsPipeline final : public Pipeline {
  public:
    // What a build derives from guest memory or generates, so that a rebuild
    // from a cache record needs neither.
    struct SerializationSupport {
        VertexList<vk::VertexInputAttributeDescription> vertex_attributes;
        VertexList<vk::VertexInputBindingDescription> vertex_bindings;
        VertexList<vk::VertexInputBindingDivisorDescriptionEXT> divisors;
        vk::PipelineMultisampleStateCreateInfo multisampling{};
        std::vector<u32> tcs;
        std::vector<u32> tes;
        std::vector<u32> fs;
    };

    // A stage is present when its Info is; its module is then valid.
    // Vulkan creation failures end the process; guest state the device
    // cannot take is refused earlier, by Refuses.
    GraphicsPipeline(const Instance& instance, Scheduler& scheduler, DescriptorHeap& desc_heap,
                     const Shader::Profile& profile, const PipelineBuildCaps& caps,
                     const GraphicsPipelineKey& key, vk::PipelineCache pipeline_cache,
                     const std::array<const Shader::Info*, NumLogicalStages>& infos,
                     const std::array<Shader::RuntimeInfo, NumLogicalStages>& runtime_infos,
                     const std::optional<Shader::Gcn::FetchShaderData>& fetch_data,
                     const std::array<vk::ShaderModule, NumLogicalStages>& modules,
                     const std::array<ImageBindingCounts, NumLogicalStages>& image_counts,
                     SerializationSupport& support, bool preloading);
    ~GraphicsPipeline() override;

    // Why the device cannot build a pipeline for this key and these stages,
    // or nothing when it can.
    [[nodiscard]] static std::optional<std::string>
    Refuses(const PipelineBuildCaps& caps, const GraphicsPipelineKey& key,
            const std::array<const Shader::Info*, NumLogicalStages>& infos,
            const std::array<Shader::RuntimeInfo, NumLogicalStages>& runtime_infos,
            const std::optional<Shader::Gcn::FetchShaderData>& fetch_data,
            const std::array<ImageBindingCounts, NumLogicalStages>& image_counts);

    [[nodiscard]] const GraphicsPipelineKey& GetKey() const { return key; }
    // Publication points a background-built pipeline at the cache's Infos.
    void SetStages(const std::array<const Shader::Info*, NumLogicalStages>& infos) {
        stages = infos;
    }
    // Empty unless some attachment needs squaring.
    [[nodiscard]] vk::Pipeline SquaringPipeline() const { return *squaring_pipeline; }
    [[nodiscard]] const std::optional<Shader::Gcn::FetchShaderData>& GetFetchData() const {
        return fetch_data;
    }

    // The static vertex input of the fetch attributes; each list is filled
    // from its end, the guest buffers with every attribute's V#.
    void GetVertexInputs(VertexList<vk::VertexInputAttributeDescription>& attributes,
                         VertexList<vk::VertexInputBindingDescription>& bindings,
                         VertexList<vk::VertexInputBindingDivisorDescriptionEXT>& divisors,
                         VertexList<AmdGpu::Buffer>& guest_buffers, u32 step_rate_0,
                         u32 step_rate_1) const;
    // The same for dynamic vertex input: the divisor in the binding.
    void GetVertexInputs(VertexList<vk::VertexInputAttributeDescription2EXT>& attributes,
                         VertexList<vk::VertexInputBindingDescription2EXT>& bindings,
                         VertexList<AmdGpu::Buffer>& guest_buffers, u32 step_rate_0,
                         u32 step_rate_1) const;

  private:
    GraphicsPipelineKey key;
    std::optional<Shader::Gcn::FetchShaderData> fetch_data;
    vk::UniquePipeline squaring_pipeline;
};

} // namespace Vulkan
