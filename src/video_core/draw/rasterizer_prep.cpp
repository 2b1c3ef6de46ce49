// The rasterizer's side of look-ahead draw preparation: the command
// processor's calls, and taking a draw's pipeline from its prepared slot
// once the write log trusts it or its tables walk to the same data again.
#include <algorithm>
#include <cstring>

#include "shader_recompiler/frontend/fetch_shader.h"
#include "amdgpu/liverpool.h"
#include "video_core/draw/pipelines/graphics_pipeline.h"
#include "video_core/draw/prep.h"
#include "video_core/draw/pipelines/cache.h"
#include "video_core/draw/pipelines/key_regs.h"
#include "video_core/draw/pipelines/keys.h"
#include "video_core/draw/rasterizer.h"
#include "video_core/draw/stageb_profile.h"

namespace Vulkan {

std::shared_ptr<void> Rasterizer::BuildPrepared(std::span<const u32> dcb) {
    return draw_preparation ? draw_preparation->Build(dcb) : nullptr;
}

void Rasterizer::EnqueuePrepared(u64 id, std::shared_ptr<void> submission) {
    if (!draw_preparation) return;
    draw_preparation->Enqueue(
        id, std::static_pointer_cast<DrawPreparation::Submission>(std::move(submission)));
}

void Rasterizer::BeginSubmission(u64 id, const AmdGpu::Regs& regs, u64 hash) {
    if (draw_preparation) draw_preparation->BeginSubmission(id, regs, hash);
    // Only where stage B has nothing left to run: its packets and the ones
    // run here then never interleave, and what it recorded is in place. The
    // ring copier's copies are waited for on stage B alone.
    const DrawPreparation::Submission* submission =
        draw_preparation ? draw_preparation->Current().get() : nullptr;
    standing_in = submission != nullptr && draw_pipe != nullptr && ring_copier == nullptr &&
                  submission->num_work < options.stand_in_work &&
                  draw_pipe->ConsumerPosition() == draw_pipe->WritePosition();
}

const void* Rasterizer::NextDraw() {
    return draw_preparation ? draw_preparation->NextDraw() : nullptr;
}

void Rasterizer::EndSubmission() {
    if (draw_preparation) draw_preparation->EndSubmission();
    standing_in = false;
}

namespace {

using KeyRegs::MaxUserData;
using KeyRegs::StagePgmLo;
using KeyRegs::UserData;

struct GpuWritten final : GpuWrittenQuery {
    explicit GpuWritten(const Rasterizer& rasterizer_) : rasterizer{rasterizer_} {}
    bool IsGpuWritten(u64 address, u64 size) const override {
        return rasterizer.IsGpuWritten(address, size);
    }
    const char* DescribeGpuWritten(u64 address, u64 size) const override {
        return rasterizer.DescribeGpuWritten(address, size);
    }
    const Rasterizer& rasterizer;
};

u64 LiveCodeAddress(const AmdGpu::Regs& regs, u32 hw_stage) {
    const u32 pgm = StagePgmLo[hw_stage];
    return KeyRegs::ProgramAddress(regs[pgm], regs[pgm + 1]) & 0xFFFFFFFFFF00ull;
}

// The slot's Info is the program's own, which this thread owns; its user
// data is the live register file's, as the draw's own lookup leaves it.
Shader::Info& StageInfo(const PreparedStage& stage, const AmdGpu::Regs& regs) {
    Shader::Info& info = const_cast<Shader::Info&>(*stage.info);
    info.user_data = regs.reg.data() + StagePgmLo[stage.hw_stage] + UserData;
    info.user_data_dwords = MaxUserData;
    return info;
}

bool StagesUsable(const PreparedDraw& slot, u32 stages) {
    for (u32 j = 0; j < stages; ++j) {
        if (slot.stages[j].hw_stage > 5 || slot.stages[j].info == nullptr) return false;
    }
    return true;
}

// The fetch subroutine's V#s are read from their tables beside the walks, so
// neither the write log's pages nor the re-walk covers them: they are read
// again here, on live memory, and must be the ones the slot's vertex inputs
// (and the key's vertex formats) came from.
bool VertexSharpsHold(const PreparedDraw& slot, const GraphicsPipeline* pipeline, u32 stages) {
    if (pipeline == nullptr) return true;
    const auto& fetch = pipeline->GetFetchData();
    if (!fetch || fetch->attributes.empty()) return true;
    const Shader::Info* vertex = pipeline->GetStages()[static_cast<u32>(Shader::SwStage::Vertex)];
    // Only a slot stage's Info carries the live user data the V#s hang from.
    bool own = false;
    for (u32 j = 0; j < stages; ++j)
        own = own || slot.stages[j].info == vertex;
    const PreparedVertexInputs& inputs = slot.vertex_inputs;
    if (vertex == nullptr || !own || inputs.valid == 0 || inputs.buffers == nullptr ||
        inputs.num_attributes != fetch->attributes.size()) {
        return false;
    }
    for (u32 j = 0; j < inputs.num_attributes; ++j) {
        const AmdGpu::Buffer live = fetch->attributes[j].GetSharp(*vertex);
        if (std::memcmp(&live, &inputs.buffers[j], sizeof(live)) != 0) return false;
    }
    return true;
}

} // namespace

void Rasterizer::ReportPrepTrust() {
    if (draw_preparation) draw_preparation->Trust().Report(stdout);
}

GraphicsPipeline* Rasterizer::TryPreparedPipeline(const PreparedDraw& slot) {
    if (liverpool == nullptr || !draw_preparation) return nullptr;
    PrepTrust& trust = draw_preparation->Trust();
    const bool profile = trust.Options().step_profile;
    if (profile) g_zarn_gfx_pipe_split[SplitDraws].fetch_add(1, std::memory_order_relaxed);
    const GfxSplitTimer check{profile, SplitPreparedCheck};
    const GpuWritten query{*this};
    const PrepTrust::Decision decision = trust.Decide(slot, liverpool->PacketHash(), &query);
    // Every decision but None follows a matching slot.
    checked_slot = &slot;
    checked_slot_matched = decision.use != PrepTrust::Use::None;
    if (decision.use == PrepTrust::Use::None) return nullptr;
    const u32 stages = std::min(slot.num_stages, PreparedDraw::MaxStages);
    if (!StagesUsable(slot, stages)) return nullptr;
    const AmdGpu::Regs& regs = ActiveRegs();
    if (decision.use == PrepTrust::Use::Trusted) {
        const GfxSplitTimer apply{profile, SplitTrustedApply};
        {
            // The code each stage runs is all that is compared: nothing the
            // walks read was written since.
            const GfxSplitTimer programs{profile, SplitProgramCheck};
            if (!PreparedProgramsLive(slot, stages, regs)) return nullptr;
            for (u32 j = 0; j < stages; ++j)
                StageInfo(slot.stages[j], regs);
        }
        GraphicsPipeline* reused = nullptr;
        {
            const GfxSplitTimer find{profile, SplitPipelineFind};
            reused = trust.Reuse(slot);
        }
        if (reused != nullptr) {
            const GfxSplitTimer copies{profile, SplitProgramCheck};
            for (u32 j = 0; j < stages; ++j) {
                const PreparedStage& stage = slot.stages[j];
                Shader::Info& info = StageInfo(stage, regs);
                info.pgm_base = stage.code_address;
                // A copy: the slot's data dies with its submission.
                info.flattened_ud_buf.assign(stage.flat_data,
                                             stage.flat_data + stage.num_flat_data);
                info.srt_leaves.clear();
            }
            return VertexSharpsHold(slot, reused, stages) ? reused : nullptr;
        }
        const GfxSplitTimer find{profile, SplitPipelineFind};
        GraphicsPipeline* pipeline = pipeline_cache.TakePreparedPipeline(slot);
        if (pipeline != nullptr) trust.Remember(slot, pipeline);
        return VertexSharpsHold(slot, pipeline, stages) ? pipeline : nullptr;
    }

    // Verification: every stage's resource tables walked again on live
    // memory must give the prepared flat data.
    const bool notes = decision.use == PrepTrust::Use::VerifyNoted;
    for (u32 j = 0; j < stages; ++j) {
        const PreparedStage& stage = slot.stages[j];
        const u64 live = LiveCodeAddress(regs, stage.hw_stage);
        if (live == 0) return nullptr;
        const u64 params = profile ? __rdtsc() : 0;
        const std::optional<BinaryInfo> binary = SearchBinaryInfo(live);
        if (params != 0) AddGfxSplit(SplitGetParams, params);
        if (!binary) return nullptr;
        const u64 base = reinterpret_cast<u64>(binary->code.data());
        if (notes && (binary->hash != stage.hash || base != stage.code_address)) {
            trust.NoteDivergence("program", stage.hash, stage.code_address);
        }
        if (binary->hash != stage.hash) return nullptr;
        Shader::Info& info = StageInfo(stage, regs);
        info.pgm_base = base;
        // The walk goes into this thread's scratch and is compared there:
        // a stage that passes gets the slot's words, the same ones, with its
        // pipeline, and one that fails is walked again by the fresh lookup.
        bool keeps_leaves = false;
        std::span<const u32> flat;
        {
            const GfxSplitTimer walk{profile, SplitSrtWalk};
            flat = info.WalkLive(keeps_leaves);
        }
        const u64 compare = profile ? __rdtsc() : 0;
        const bool same = base == stage.code_address && flat.size() == stage.num_flat_data &&
                          std::equal(flat.begin(), flat.end(), stage.flat_data);
        if (compare != 0) AddGfxSplit(SplitFlatCompare, compare);
        if (!same) {
            if (notes) {
                trust.NoteDivergence("flat", stage.hash, stage.code_address);
                trust.PrintFlatDetail(slot, j, info.pgm_base, flat, info.user_data_dwords,
                                      decision);
            }
            trust.CountVerified(decision, false);
            return nullptr;
        }
        if (notes && keeps_leaves) {
            trust.NoteDivergence("gpu leaves", stage.hash, stage.code_address);
        }
    }
    GraphicsPipeline* pipeline = pipeline_cache.TakePreparedPipeline(slot);
    if (!VertexSharpsHold(slot, pipeline, stages)) {
        if (notes) trust.NoteDivergence("vertex", slot.stages[0].hash, slot.stages[0].code_address);
        trust.CountVerified(decision, false);
        return nullptr;
    }
    trust.CountVerified(decision, true);
    return pipeline;
}

} // namespace Vulkan
