// The base of graphics and compute pipelines: the Vulkan objects both own,
// their stages' shader information, and the binding of a draw's push block
// and descriptors, through push descriptors or a descriptor set, at once or
// as recorded commands.
#pragma once

#include <array>
#include <span>
#include <string>

#include "common/types.h"
#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/profile.h"
#include "amdgpu/resource.h"
#include "video_core/vulkan/common.h"

namespace Vulkan {

class DescriptorHeap;
class Instance;
class Scheduler;

// Stage bits by Shader::SwStage.
inline constexpr std::array<vk::ShaderStageFlagBits, 6> LogicalStageToStageBit = {
    vk::ShaderStageFlagBits::eFragment,
    vk::ShaderStageFlagBits::eTessellationControl,
    vk::ShaderStageFlagBits::eTessellationEvaluation,
    vk::ShaderStageFlagBits::eVertex,
    vk::ShaderStageFlagBits::eGeometry,
    vk::ShaderStageFlagBits::eCompute,
};

// Descriptors an image resource takes in set 0: one per mip level of its
// T# (last minus base plus one) when it is bound per level, else one. A
// T# whose last level lies below its base counts as one level.
[[nodiscard]] u32 ImageBindingCount(const Shader::ImageResource& image, const AmdGpu::Image& sharp);
// Advances the counters past one stage the way its emission does: one
// binding per buffer and per sampler, ImageBindingCount per image read from
// the Info's T#s in force; one buffer index per buffer.
void AdvanceBindings(Shader::Backend::Bindings& bindings, const Shader::Info& info);

class Pipeline {
  public:
    static constexpr u32 PushSize = sizeof(Shader::PushData);

    // The Vulkan pipeline cache is for the derived constructor; it is not
    // kept.
    Pipeline(const Instance& instance, Scheduler& scheduler, DescriptorHeap& desc_heap,
             const Shader::Profile& profile, vk::PipelineCache pipeline_cache,
             bool is_compute = false);
    virtual ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // Pushes the 80-byte block, then binds the writes (bindings of set 0;
    // their destination set is overwritten when a set is used). Runs on the
    // thread that records for the scheduler. The caller may reuse the
    // writes and the arrays they point to as soon as this returns.
    void BindResources(std::span<vk::WriteDescriptorSet> set_writes,
                       const Shader::PushData& push_data) const;

    // The present stages' names ("fs_0x..." by hash), joined with ",".
    [[nodiscard]] std::string GetDebugString() const;

    [[nodiscard]] vk::Pipeline Handle() const { return *pipeline; }
    [[nodiscard]] vk::PipelineLayout GetLayout() const { return *pipeline_layout; }
    [[nodiscard]] vk::DescriptorSetLayout GetDescriptorSetLayout() const { return *desc_layout; }
    [[nodiscard]] bool IsCompute() const { return is_compute; }
    [[nodiscard]] bool UsesPushDescriptors() const { return uses_push_descriptors; }
    [[nodiscard]] const std::array<const Shader::Info*, 6>& GetStages() const { return stages; }
    [[nodiscard]] vk::PipelineBindPoint BindPoint() const {
        return is_compute ? vk::PipelineBindPoint::eCompute : vk::PipelineBindPoint::eGraphics;
    }
    [[nodiscard]] vk::ShaderStageFlags PushStages() const {
        return is_compute ? vk::ShaderStageFlags{vk::ShaderStageFlagBits::eCompute}
                          : vk::ShaderStageFlags{vk::ShaderStageFlagBits::eAllGraphics};
    }

  protected:
    const Instance& instance;
    Scheduler& scheduler;
    DescriptorHeap& desc_heap;
    const Shader::Profile& profile;
    vk::UniquePipeline pipeline;
    vk::UniquePipelineLayout pipeline_layout;
    vk::UniqueDescriptorSetLayout desc_layout;
    std::array<const Shader::Info*, 6> stages{};
    bool uses_push_descriptors = false;
    const bool is_compute;

  private:
    // False when a graphics draw finds this push block already pushed
    // through this layout since anything else recorded.
    bool PushNeeded(const Shader::PushData& push_data) const;
    // Graphics binds keep the known state; compute ones forget it.
    template <typename F> void RecordBinding(F&& f) const;
    // Records the bind for the recorder to replay, with copies of the
    // writes and their arrays; false, nothing recorded, where the scheduler
    // records at once.
    bool PushDescriptorsDeferred(std::span<const vk::WriteDescriptorSet> set_writes,
                                 const Shader::PushData& push_data) const;
    // What the bind's quick road leaves: the deferred bind it cannot place
    // at once, and every bind not deferred.
    bool PushDescriptorsGenerally(std::span<const vk::WriteDescriptorSet> set_writes,
                                  const Shader::PushData& push_data) const;
    void BindAtOnce(std::span<vk::WriteDescriptorSet> set_writes,
                    const Shader::PushData& push_data) const;
};

} // namespace Vulkan
