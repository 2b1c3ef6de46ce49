// The key refresh of draws and dispatches: from the guest register file to
// the graphics key, the compute key and every stage's runtime info. The
// pipeline cache derives from PipelineKeys and answers the stage lookups;
// draw-preparation workers refresh their own selections through it.
//
// Guest registers, information blocks and descriptors are hostile: a value
// the device cannot serve or the key cannot hold fails the refresh with one
// logged line per distinct case, never a stop.
#pragma once

#include <array>
#include <atomic>
#include <optional>
#include <span>
#include <string_view>

#include "common/types.h"
#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/profile.h"
#include "video_core/draw/pipelines/key.h"

namespace Vulkan {

class Instance;

// What the key refresh needs of the device; tests fill it by hand.
struct PipelineDeviceCaps {
    bool vertex_input_dynamic_state = false;
    bool tessellation_shader = false;
    bool geometry_shader = false;
    bool nv_mixed_samples = false;
    bool amd_mixed_attachment_samples = false;
    bool depth_clip_control = false;
    u32 max_geometry_output_vertices = 256;
    u32 max_geometry_invocations = 32;
    u32 max_compute_invocations = 1024;
    std::array<u32, 3> max_compute_size{1024, 1024, 64};
    u32 max_compute_shared_memory = 32768;
    u32 max_storage_buffers_per_stage = 32;

    static PipelineDeviceCaps FromInstance(const Instance& instance);
};

// A guest shader's code as its information block gives it, bounded by the
// mapping that holds it.
struct BinaryInfo {
    std::span<const u32> code;
    u64 hash = 0;
};

// Nothing (reported) for an address that is not mapped, code without an
// information block, or a block or code that runs past its mapping.
[[nodiscard]] std::optional<BinaryInfo> SearchBinaryInfo(u64 code_address);

struct EffectiveDepthStencil {
    bool attachment_needed = false;
    bool depth_test = false;
    bool depth_write = false;
    bool depth_bounds = false;
    bool stencil_test = false;
};
[[nodiscard]] EffectiveDepthStencil GetEffectiveDepthStencilState(const AmdGpu::Regs& regs);

// Fills up to three groups of vertex outputs from PA_CL_VS_OUT_CNTL and
// returns how many it filled.
u32 MapOutputs(std::array<Shader::OutputMap, 3>& outputs, u32 vs_out_cntl);

class PipelineKeys {
  public:
    PipelineKeys(const PipelineDeviceCaps& caps, const Shader::Profile& profile,
                 const Instance* instance = nullptr);
    virtual ~PipelineKeys() = default;
    PipelineKeys(const PipelineKeys&) = delete;
    PipelineKeys& operator=(const PipelineKeys&) = delete;

    // Runtime infos, stage programs and the whole key from selection.regs.
    // False when a stage is refused, absent where required, or not ready
    // (selection.stage_skipped tells the last case apart).
    bool RefreshGraphicsKey(PipelineSelection& selection);
    // The programs of the enabled stages with the key fields they decide.
    bool RefreshGraphicsStages(PipelineSelection& selection);
    // The current compute program into the own selection: compute_key,
    // infos[0], modules[0] and runtime_infos[5]. True when usable.
    bool RefreshComputeKey();
    // False for tessellated draws and for a worker whose preparation failed.
    bool PrepareGraphicsPipeline(PipelineSelection& selection);
    Shader::RuntimeInfo& BuildRuntimeInfo(PipelineSelection& selection, Shader::HwStage hw,
                                          Shader::SwStage sw);

    [[nodiscard]] const Shader::Profile& GetProfile() const { return profile; }
    [[nodiscard]] const PipelineDeviceCaps& GetDeviceCaps() const { return caps; }

    // The cache's own selection; its regs point at the command processor's
    // register file.
    PipelineSelection selection;

    // Object-motion selection: every draw counts (ZARN_OBJECT_MOTION_ALL
    // beginning with '1'), and each decision is logged
    // (ZARN_MOTION_SELECT_LOG beginning with '1'). Set by the owner.
    struct MotionOptions {
        bool all = false;
        bool log = false;
    };
    MotionOptions motion_options;

  protected:
    // Finds or compiles the stage's program; calls BuildRuntimeInfo first
    // and advances bindings past the stage when it returns a module.
    virtual StageProgram GetProgram(PipelineSelection& selection, Shader::HwStage hw,
                                    Shader::SwStage sw, const Shader::ShaderParams& params,
                                    Shader::Backend::Bindings& bindings) = 0;
    // The current compute queue's registers from COMPUTE_DISPATCH_INITIATOR
    // on (at least 0x50 dwords), or an empty span.
    virtual std::span<const u32> ComputeRegisters() const = 0;
    // Whether the worker owning the selection has failed its preparation.
    virtual bool PreparationFailed(const PipelineSelection& selection) const;
    // A present stage came back not ready.
    virtual void OnStageNotReady(const PipelineSelection& selection, Shader::SwStage sw,
                                 u64 shader_hash);
    // The geometry stage's copy shader as its lookup read it; any thread.
    virtual void OnCopyShader(std::span<const u32> code, u64 hash) {
        (void)code;
        (void)hash;
    }

    const PipelineDeviceCaps caps;
    const Shader::Profile profile;
    // For the colour-attachment format check; none in tests without a device.
    const Instance* const instance;

  private:
    enum class Step : u8 { Present, Absent, NotReady, Refused };

    Step StageStep(PipelineSelection& selection, Shader::HwStage hw, Shader::SwStage sw,
                   Shader::Backend::Bindings& bindings);
    // Register values of the stage the device cannot serve; logged.
    bool StageWithinDevice(const PipelineSelection& selection, Shader::HwStage hw) const;
    bool FillColorBuffers(PipelineSelection& selection);
    // Colour-target format pairs (data format by number format) found to
    // have a host format the device renders to: the answer is the device's
    // and never changes, so each pair asks it once. Read by the draw
    // preparation workers too.
    std::array<std::atomic<bool>, 64 * 16> color_format_usable{};
    // Logs why target i's pair is refused.
    bool ColorFormatUsable(u32 i, u32 data, u32 number) const;
    bool FillVertexFormats(PipelineSelection& selection);
    bool ObjectMotionCandidate(const AmdGpu::Regs& regs) const;
    bool DetectObjectMotion(const PipelineSelection& selection) const;
    void HarmoniseSamples(GraphicsPipelineKey& key, bool depth_in_use, u32 handled, u32 last,
                          bool all_equal) const;
};

// One log line per distinct (site, value) over the process's life, so a
// refused draw repeated every frame is reported once.
void ReportRefusedOnce(u32 site, u64 value, std::string_view text);

} // namespace Vulkan
