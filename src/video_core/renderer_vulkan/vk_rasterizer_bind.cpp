// Where the recorders meet resource binding: the compute meta detectors run
// before anything is bound, and the binding scratch is handed to the
// pipeline and replayed into the transfer runtime after the draw.
#include <bit>

#include "video_core/renderer_vulkan/vk_rasterizer.h"
#include "video_core/renderer_vulkan/vk_rasterizer_regs.h"
#include "video_core/renderer_vulkan/vk_runtime.h"

namespace Vulkan {

using namespace RasterizerRegs;

namespace {

constexpr u32 PaClVteCntl = 0xA206;
constexpr u32 PaClVportXoffset = 0xA110;
constexpr u32 PaClVportYoffset = 0xA112;

} // namespace

TargetExtents Rasterizer::Extents() const {
    TargetExtents extents;
    for (u32 i = 0; i < 8; ++i) {
        extents.color[i] = ColorExtent(i);
    }
    extents.depth = DepthExtent();
    return extents;
}

std::vector<u32>& Rasterizer::DrawImages() {
    return draw_images;
}

// The detectors run in this order and stop at the first match. False means one of them matched and
// BindStages did not run, so set_writes and push_data still hold what an earlier bind left there.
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

// Starts the binding scratch afresh and derives the viewport transform. Each bit of vte enables
// one register: 1 x scale, 2 x offset, 4 y scale, 8 y offset. A clear bit gives the identity, so
// vte = 3 takes x from the registers and leaves y at scale 1, offset 0.
bool Rasterizer::BindStages(const Pipeline&) {
    set_writes.clear();
    push_data = {};
    const AmdGpu::Regs& regs = ActiveRegs();
    const u32 vte = regs[PaClVteCntl];
    // Registers hold raw bits, so the float is reinterpreted rather than converted.
    push_data.xoffset = (vte & 2) ? std::bit_cast<f32>(regs[PaClVportXoffset]) : 0.0f;
    push_data.yoffset = (vte & 8) ? std::bit_cast<f32>(regs[PaClVportYoffset]) : 0.0f;
    push_data.xscale = (vte & 1) ? std::bit_cast<f32>(regs[PaClVportXscale]) : 1.0f;
    push_data.yscale = (vte & 4) ? std::bit_cast<f32>(regs[PaClVportYscale]) : 1.0f;
    return true;
}

void Rasterizer::EmitDrawInputs(const GraphicsPipeline&, bool, u32, bool) {}

// Has to run after BindStages, which resets push_data, and before BindPipelineResources, which
// hands it on. Offset and scale shrink together: at 0.5 an offset of 960 becomes 480. A second
// call would scale again.
void Rasterizer::ScaleViewport(const std::array<f32, 2>& scale) {
    push_data.xoffset *= scale[0];
    push_data.yoffset *= scale[1];
    push_data.xscale *= scale[0];
    push_data.yscale *= scale[1];
}

void Rasterizer::FlushBindingBarriers() {
    if (indirect_barrier || render_targets.pending_target_barriers) {
        runtime.FlushBarriers();
    }
    indirect_barrier = false;
}

void Rasterizer::BindPipelineResources(const Pipeline& pipeline) {
    pipeline.BindResources(set_writes, push_data);
}

// Only asks about a conflict here; the access itself is noted in ResetDrawBindings. The flag
// accumulates over several buffers until FlushBindingBarriers acts on it.
std::pair<VideoCore::Buffer*, u64> Rasterizer::ObtainIndirectBuffer(u64 address, u32 size) {
    const auto [buffer, offset] = buffer_cache.ObtainBuffer(address, size, false, false);
    indirect_barrier |= runtime.IsBufferAccessed(buffer, offset, size, false);
    indirect_accesses.push_back({buffer, offset, size});
    return {buffer, offset};
}

void Rasterizer::ResetDrawBindings(bool is_compute) {
    for (const u32 id : draw_images) {
        VideoCore::Image& image = texture_cache.GetImage(id);
        texture_cache.TouchImage(image);
        image.binding = 0;
    }
    draw_images.clear();
    const vk::PipelineStageFlags2 stage = is_compute ? vk::PipelineStageFlagBits2::eComputeShader
                                                     : vk::PipelineStageFlagBits2::eAllGraphics;
    // Noted after the draw, so that a later write to these ranges is seen as a conflict with this
    // read.
    for (const IndirectAccess& access : indirect_accesses) {
        runtime.AccessBuffer(access.buffer, access.offset, access.size, stage,
                             vk::AccessFlagBits2::eIndirectCommandRead);
    }
    indirect_accesses.clear();
    indirect_barrier = false;
}

} // namespace Vulkan
