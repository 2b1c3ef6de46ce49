// Where the recorders meet resource binding: the compute meta detectors run
// before anything is bound, and the binding scratch is handed to the
// pipeline and replayed into the transfer runtime after the draw.
#include <algorithm>

#include "video_core/draw/rasterizer.h"
#include "video_core/texture_cache/runtime.h"

namespace Vulkan {

TargetExtents Rasterizer::Extents(u32 color_slots) const {
    TargetExtents extents;
    for (u32 i = 0; i < std::min<u32>(color_slots, 8); ++i) {
        extents.color[i] = ColorExtent(i);
    }
    extents.depth = DepthExtent();
    return extents;
}

std::vector<u32>& Rasterizer::DrawImages() {
    return draw_binding.draw_images;
}

bool Rasterizer::BindResources(const Pipeline& pipeline) {
    if (pipeline.IsCompute()) {
        const auto& compute = static_cast<const ComputePipeline&>(pipeline);
        if (IsComputeImageCopy(compute) || IsComputeMetaClear(compute) ||
            IsComputeImageClear(compute)) {
            return false;
        }
    }
    return BindStages(pipeline);
}

bool Rasterizer::BindStages(const Pipeline& pipeline) {
    return draw_binding.BindResources(&pipeline, ActiveRegs(), ActiveComputeRegs());
}

void Rasterizer::EmitDrawInputs(const GraphicsPipeline& pipeline, bool is_indexed, u32 index_offset,
                                bool indirect) {
    const AmdGpu::Regs& regs = ActiveRegs();
    // Resolved beside the texture-bind helper already, or now.
    if (!draw_binding.inputs_resolved) {
        draw_binding.ResolveVertexBuffers(pipeline, indirect ? nullptr : draw_binding.deferred_draw,
                                          regs);
        if (is_indexed) draw_binding.ResolveIndexBuffer(index_offset, indirect, regs);
    }
    draw_binding.EmitVertexBuffers();
    if (is_indexed) draw_binding.EmitIndexBuffer();
}

void Rasterizer::ScaleViewport(const std::array<f32, 2>& scale) {
    Shader::PushData& push = draw_binding.push_data;
    push.xoffset *= scale[0];
    push.yoffset *= scale[1];
    push.xscale *= scale[0];
    push.yscale *= scale[1];
}

void Rasterizer::FlushBindingBarriers() {
    // The targets' transitions are this draw's; left set, they would flush
    // the accesses of every later draw, a barrier each with no hazard noted.
    // Transitions queued by anyone else still go before the draw.
    if (draw_binding.barrier_needed || render_targets.pending_target_barriers ||
        runtime.QueuedImageBarriers() != 0) {
        runtime.FlushBarriers();
    }
    render_targets.pending_target_barriers = false;
}

void Rasterizer::BindPipelineResources(const Pipeline& pipeline) {
    pipeline.BindResources(draw_binding.set_writes, draw_binding.push_data);
}

std::pair<VideoCore::Buffer*, u64> Rasterizer::ObtainIndirectBuffer(u64 address, u32 size) {
    const auto [buffer, offset] = buffer_cache.ObtainBuffer(address, size, false, false);
    draw_binding.barrier_needed |= runtime.IsBufferAccessed(buffer, offset, size, false);
    draw_binding.bound_buffers.push_back(
        {buffer, offset, size, static_cast<u64>(vk::AccessFlagBits2::eIndirectCommandRead)});
    return {buffer, offset};
}

void Rasterizer::ResetDrawBindings(bool is_compute) {
    draw_binding.ResetBindings(is_compute);
}

} // namespace Vulkan
