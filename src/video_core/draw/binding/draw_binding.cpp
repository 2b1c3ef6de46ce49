#include "video_core/draw/binding/draw_binding.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/bit_count.h"
#include "common/log.h"
#include "gpu/zarn/zarn_threads.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/draw/prep.h"
#include "video_core/diagnostics/frame_capture.h"
#include "video_core/vulkan/instance.h"
#include "video_core/draw/pipelines/pipeline.h"
#include "video_core/draw/pipelines/graphics_pipeline.h"
#include "video_core/draw/pipelines/binding.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/upscale/temporal_upscaler.h"

namespace Vulkan {

namespace {

constexpr u32 PaClVteCntl = 0xA206;
constexpr u32 PaClVportXScale = 0xA10F;
constexpr u32 PaClVportXOffset = 0xA110;
constexpr u32 PaClVportYScale = 0xA111;
constexpr u32 PaClVportYOffset = 0xA112;

// The order of the descriptor contract: fragment, tessellation control,
// tessellation evaluation, vertex, geometry; compute alone.
constexpr std::array<u32, 5> GraphicsSlots = {0, 1, 2, 3, 4};
constexpr u32 ComputeSlot = 5;

// Bits of the runtime's mask of switched-off optimisations: no LOD bias on
// scene textures; descriptors and vertex inputs read at bind time even with
// a prepared draw.
constexpr u32 SceneBiasOff = 57;
constexpr u32 PreparedSharpsOff = 12;

// The prepared draw is the bind's only for its duration: a dispatch never
// takes one, and a slot left from an earlier draw is never read.
class StageDrawScope {
  public:
    StageDrawScope(const PreparedDraw*& slot_, const PreparedDraw* draw) : slot{slot_} {
        slot = draw;
    }
    ~StageDrawScope() { slot = nullptr; }
    StageDrawScope(const StageDrawScope&) = delete;
    StageDrawScope& operator=(const StageDrawScope&) = delete;

  private:
    const PreparedDraw*& slot;
};

f32 RegFloat(const AmdGpu::Regs& regs, u32 offset) {
    return std::bit_cast<f32>(regs[offset]);
}

// Reports each new bias once; NaN never equals the last one.
void ReportSceneBias(f32 bias) {
    static std::mutex mutex;
    static f32 last = 0.0f;
    std::scoped_lock lock{mutex};
    if (bias == last) {
        return;
    }
    last = bias;
    std::printf("Upscaler: scene texture LOD bias %.2f\n", bias);
}

} // namespace

DrawBinding::DrawBinding(const Instance& instance_, Scheduler& scheduler_, Runtime& runtime_,
                         VideoCore::BufferCache& buffer_cache_,
                         VideoCore::GuestTextureCache& texture_cache_, const Services& services_)
    : instance{instance_}, scheduler{scheduler_}, runtime{runtime_}, buffer_cache{buffer_cache_},
      texture_cache{texture_cache_}, services{services_}, traces{services_.traces},
      image_desc_cache{std::make_unique<std::array<ImageDescEntry, DescCacheSets * 2>>()},
      desc_overflow{std::make_unique<std::array<ImageDescEntry, DescCacheOverflow>>()},
      desc_scratch{
          std::make_unique<std::array<VideoCore::TextureCache::ImageDesc, MaxDescScratch>>()},
      helper{std::make_unique<BindHelper>(services_.texture_helper, texture_cache_.Mutex())} {
    storage_alignment =
        std::max<u64>(instance.GetProperties().limits.minStorageBufferOffsetAlignment, 1);
    capabilities = {instance.SupportsMaintenance5(), &instance.GetForms()};
}

DrawBinding::~DrawBinding() = default;

bool DrawBinding::BindResources(const Pipeline* pipeline, const AmdGpu::Regs& regs,
                                std::span<const u32> compute_regs) {
    write_count = 0;
    set_writes.clear();
    buffer_infos.clear();
    image_infos.clear();
    // A draw whose stages have no images never clears it: an overflow must
    // not let go of the textures of the draw before.
    stage_textures.clear();
    scene_mip_bias = 0.0f;
    // The helper that may set it is posted after this and joined before it
    // is read: the hand-off orders the store, no fence of its own needed.
    overflowed.store(false, std::memory_order_relaxed);
    if (pipeline == nullptr) {
        return false;
    }
    const StageDrawScope scope{stage_draw, pipeline->IsCompute() ? nullptr : deferred_draw};

    // Window-coordinate shaders map through viewport 0 where the guest
    // enables each term; a disabled term is the identity.
    const u32 vte = regs[PaClVteCntl];
    push_data = Shader::PushData{};
    push_data.xscale = (vte & 1) != 0 ? RegFloat(regs, PaClVportXScale) : 1.0f;
    push_data.xoffset = (vte & 2) != 0 ? RegFloat(regs, PaClVportXOffset) : 0.0f;
    push_data.yscale = (vte & 4) != 0 ? RegFloat(regs, PaClVportYScale) : 1.0f;
    push_data.yoffset = (vte & 8) != 0 ? RegFloat(regs, PaClVportYOffset) : 0.0f;

    // Scene passes write many colour targets at once; their textures are
    // sampled with the upscaler's bias while it renders below output size.
    if (!pipeline->IsCompute() && services.upscaler != nullptr &&
        !ZarnRuntime::OptimizationDisabled(SceneBiasOff)) {
        const auto& key = static_cast<const GraphicsPipeline*>(pipeline)->GetKey();
        if (Common::CountOnes(key.mrt_mask & 0xFFu) >= 5) {
            scene_mip_bias = services.upscaler->SceneMipBias();
            ReportSceneBias(scene_mip_bias);
        }
    }

    const auto& stages = pipeline->GetStages();
    Shader::Backend::Bindings bindings{};
    bool uses_dma = false;
    const bool helped = !pipeline->IsCompute() && BindWithHelper(*pipeline, regs, uses_dma);
    if (!helped) {
        ++serial_binds;
    }
    const auto bind_stage = [&](const Shader::Info& info) {
        set_writes.resize(set_writes.size() + info.buffers.size() + info.images.size() +
                          info.samplers.size());
        const PreparedStage* prepared = FindPreparedStage(info);
        BindBuffers(info, prepared, bindings, push_data, write_count, regs, compute_regs);
        BindTextures(info, prepared, bindings, write_count, barrier_needed, false, regs);
        uses_dma |= info.features.uses_direct_memory;
    };
    if (pipeline->IsCompute()) {
        if (stages[ComputeSlot] != nullptr) {
            bind_stage(*stages[ComputeSlot]);
        }
    } else if (!helped) {
        for (const u32 slot : GraphicsSlots) {
            if (stages[slot] != nullptr) {
                bind_stage(*stages[slot]);
            }
        }
    }
    if (overflowed) {
        LOG_ERROR(Render_Vulkan,
                  "Pipeline {} needs more than {} buffer or {} image descriptors; draw skipped",
                  pipeline->GetDebugString(), MaxBufferInfos, MaxImageInfos);
        // Nothing of the draw is recorded: what binding marked is let go
        // without noting accesses that never happen.
        write_count = 0;
        set_writes.clear();
        buffer_infos.clear();
        image_infos.clear();
        for (const u32 id : draw_images) {
            texture_cache.GetImage(id).binding = 0;
        }
        for (const StageTexture& texture : stage_textures) {
            if (texture.id != VideoCore::NullImageId) {
                texture_cache.GetImage(texture.id).binding = 0;
            }
        }
        stage_textures.clear();
        draw_images.clear();
        bound_buffers.clear();
        barrier_needed = false;
        return false;
    }
    set_writes.resize(write_count);
    if (uses_dma) {
        buffer_cache.SynchronizeDmaBuffers();
    }
    return true;
}

const PreparedStage* DrawBinding::FindPreparedStage(const Shader::Info& info) const {
    const PreparedDraw* draw = stage_draw;
    if (draw == nullptr || ZarnRuntime::OptimizationDisabled(PreparedSharpsOff)) return nullptr;
    const u32 stages = std::min(draw->num_stages, PreparedDraw::MaxStages);
    for (u32 j = 0; j < stages; ++j) {
        const PreparedStage& stage = draw->stages[j];
        // A stage whose Info has since grown or lost resources no longer
        // describes it.
        if (stage.info == &info && stage.num_images == info.images.size() &&
            stage.num_samplers == info.samplers.size() &&
            stage.num_buffers == info.buffers.size()) {
            return &stage;
        }
    }
    return nullptr;
}

AmdGpu::Image DrawBinding::StageImage(const Shader::Info& info, const PreparedStage* prepared,
                                      u32 index) {
    return prepared != nullptr ? prepared->images[index] : info.images[index].GetSharp(info);
}

const PreparedVertexInputs* DrawBinding::PreparedInputs(const GraphicsPipeline& pipeline,
                                                        const PreparedDraw* prepared) const {
    if (prepared == nullptr || prepared->vertex_inputs.valid == 0 ||
        !instance.SupportsVertexInputDynamicState() ||
        FrameCapture::state.load(std::memory_order_relaxed) != 0 ||
        ZarnRuntime::OptimizationDisabled(PreparedSharpsOff)) {
        return nullptr;
    }
    const PreparedVertexInputs& inputs = prepared->vertex_inputs;
    const std::optional<Shader::Gcn::FetchShaderData>& fetch = pipeline.GetFetchData();
    if (!fetch || fetch->attributes.size() != inputs.num_attributes ||
        inputs.num_attributes > MaxVertexBuffers || inputs.num_ranges > MaxVertexBuffers) {
        return nullptr;
    }
    return &inputs;
}

vk::WriteDescriptorSet& DrawBinding::TakeWrite(u32& index) {
    if (index >= set_writes.size()) {
        // The stage grew the list by its resource counts; a binder that
        // takes more writes than that is our fault, not the guest's.
        set_writes.resize(index + 1);
    }
    vk::WriteDescriptorSet& write = set_writes[index++];
    write = vk::WriteDescriptorSet{};
    return write;
}

bool DrawBinding::TrackBuffer(VideoCore::Buffer* buffer, u64 offset, u64 size, u64 access,
                              bool written) {
    const bool accessed = runtime.IsBufferAccessed(buffer, offset, size, written);
    barrier_needed |= accessed;
    bound_buffers.push_back({buffer, offset, static_cast<u32>(size), access});
    return accessed;
}

void DrawBinding::ResetBindings(bool is_compute) {
    for (const u32 id : draw_images) {
        VideoCore::Image& image = texture_cache.GetImage(id);
        texture_cache.TouchImage(image);
        image.binding = 0;
    }
    draw_images.clear();
    const vk::PipelineStageFlags2 stage = is_compute ? vk::PipelineStageFlagBits2::eComputeShader
                                                     : vk::PipelineStageFlagBits2::eAllGraphics;
    for (const BoundBuffer& bound : bound_buffers) {
        runtime.AccessBuffer(bound.buffer, bound.offset, bound.size, stage,
                             vk::AccessFlags2{bound.access});
    }
    bound_buffers.clear();
    barrier_needed = false;
    // The slot's submission may go once the draw is recorded.
    deferred_draw = nullptr;
}

} // namespace Vulkan
