// The rasterizer's side of look-ahead draw preparation: the command
// processor's calls, and whether a draw may take its prepared slot.
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/vk_draw_prep.h"
#include "video_core/renderer_vulkan/vk_rasterizer.h"

namespace Vulkan {

// A null draw_preparation means look-ahead is off: this and NextDraw return null, and the other
// forwarding calls do nothing.
std::shared_ptr<void> Rasterizer::BuildPrepared(std::span<const u32> dcb) {
    return draw_preparation ? draw_preparation->Build(dcb) : nullptr;
}

void Rasterizer::EnqueuePrepared(u64 id, std::shared_ptr<void> submission) {
    if (!draw_preparation) return;
    // The cast is unchecked: submission must be a DrawPreparation::Submission, as a pointer from
    // BuildPrepared is.
    draw_preparation->Enqueue(
        id, std::static_pointer_cast<DrawPreparation::Submission>(std::move(submission)));
}

void Rasterizer::BeginSubmission(u64 id, const AmdGpu::Regs& regs, u64 hash) {
    if (draw_preparation) draw_preparation->BeginSubmission(id, regs, hash);
}

const void* Rasterizer::NextDraw() {
    return draw_preparation ? draw_preparation->NextDraw() : nullptr;
}

void Rasterizer::EndSubmission() {
    if (draw_preparation) draw_preparation->EndSubmission();
}

GraphicsPipeline* Rasterizer::TryPreparedPipeline(const PreparedDraw& slot) {
    // The null test comes first because PacketHash is called through liverpool. The slot is
    // matched against the current packet hash before the cache may hand out its pipeline; null
    // means the prepared one is not used.
    if (liverpool == nullptr || !DrawPreparation::SlotTrusted(slot, liverpool->PacketHash())) {
        return nullptr;
    }
    return pipeline_cache.TakePreparedPipeline(slot);
}

} // namespace Vulkan
