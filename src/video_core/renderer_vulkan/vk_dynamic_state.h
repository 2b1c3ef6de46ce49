// The draw path's cached dynamic state of the current command buffer: one
// dirty flag per entry. A set flag makes the next draw send that state
// again; the scheduler sets them all whenever a command buffer begins, and
// so does anything that changes the state behind the draw path's back.
#pragma once

#include <bitset>

#include "common/types.h"

namespace Vulkan {

class DynamicState {
  public:
    enum class Entry : u32 {
        Viewports,
        Scissors,
        DepthTestEnable,
        DepthWriteEnable,
        DepthCompareOp,
        DepthBoundsTestEnable,
        DepthBounds,
        DepthBiasEnable,
        DepthBias,
        StencilTestEnable,
        StencilFrontOps,
        StencilFrontReference,
        StencilFrontWriteMask,
        StencilFrontCompareMask,
        StencilBackOps,
        StencilBackReference,
        StencilBackWriteMask,
        StencilBackCompareMask,
        PrimitiveRestartEnable,
        RasterizerDiscardEnable,
        CullMode,
        FrontFace,
        BlendConstants,
        ColorWriteMasks,
        LineWidth,
        AttachmentFeedbackLoop,
        Count,
    };

    DynamicState() { SetAllDirty(); }

    void SetAllDirty() { dirty.set(); }
    void SetDirty(Entry entry) { dirty.set(static_cast<std::size_t>(entry)); }
    void ClearDirty(Entry entry) { dirty.reset(static_cast<std::size_t>(entry)); }
    bool IsDirty(Entry entry) const { return dirty.test(static_cast<std::size_t>(entry)); }
    bool AllDirty() const { return dirty.all(); }

  private:
    std::bitset<static_cast<std::size_t>(Entry::Count)> dirty;
};

} // namespace Vulkan
