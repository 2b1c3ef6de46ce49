/*
 * Caches the dynamic state that draws ask for and turns changes into Vulkan commands. A setter
 * compares the new value with the stored one and flags its entry when they differ; a commit then
 * walks the flagged entries through CommitEntries. CommitTo hands each resulting command to the
 * scheduler for recording, while Commit calls it directly on a command buffer. Both work on the
 * same flags, so what one has sent the other does not repeat until it is dirtied again.
 */
#include "video_core/vulkan/dynamic_state.h"

#include <algorithm>
#include <cstring>

#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/scheduler.h"

namespace Vulkan {

namespace {

// Floats compare as floats, so that a NaN is always a change.
bool SameViewport(const vk::Viewport& a, const vk::Viewport& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height &&
           a.minDepth == b.minDepth && a.maxDepth == b.maxDepth;
}

} // namespace

DynamicState::Capabilities DynamicState::Capabilities::FromInstance(const Instance& instance) {
    Capabilities caps;
    caps.depth_bounds = instance.GetFeatures().depthBounds;
    // The feature structure may be chained only where its extension is supported. Elsewhere
    // color_write_mask keeps its default of false, and a commit clears the mask entry without
    // sending it.
    if (instance.SupportsDynamicState3()) {
        const auto chain = instance.GetPhysicalDevice()
                               .getFeatures2<vk::PhysicalDeviceFeatures2,
                                             vk::PhysicalDeviceExtendedDynamicState3FeaturesEXT>();
        caps.color_write_mask = chain.get<vk::PhysicalDeviceExtendedDynamicState3FeaturesEXT>()
                                    .extendedDynamicState3ColorWriteMask;
    }
    // A bounds pointer alone does not prove the feature, because a device without it gets stubs in
    // this table. That is why depth_bounds is a flag of its own and the commit tests it along with
    // both pointers.
    const DeviceForms& forms = instance.GetForms();
    caps.feedback_loop_function = forms.set_feedback_loop_enable;
    caps.feedback_loop = forms.Has(CommandForm::FeedbackLoopEnable);
    caps.depth_bounds_test_function = forms.set_depth_bounds_test_enable;
    caps.depth_bounds_function = forms.set_depth_bounds;
    return caps;
}

// Anything beyond MaxViewports is cut off before the comparison: of 20 viewports the first 16 are
// compared and stored, and a change in the 17th alone dirties nothing.
void DynamicState::SetViewports(std::span<const vk::Viewport> viewports) {
    const u32 count = static_cast<u32>(std::min<std::size_t>(viewports.size(), MaxViewports));
    bool same = count == values.num_viewports;
    for (u32 i = 0; same && i < count; ++i) {
        same = SameViewport(viewports[i], values.viewports[i]);
    }
    if (same) {
        return;
    }
    values.num_viewports = count;
    // Elements past count keep their old contents; num_viewports marks how many are valid, both
    // for the next comparison and for the command.
    std::copy_n(viewports.begin(), count, values.viewports.begin());
    SetDirty(Entry::Viewports);
}

void DynamicState::SetScissors(std::span<const vk::Rect2D> scissors) {
    const u32 count = static_cast<u32>(std::min<std::size_t>(scissors.size(), MaxViewports));
    // A rectangle is four 32-bit integers without padding, so equal bytes mean equal values.
    // Viewports can't be compared this way, as bytes would tell 0.0 from -0.0 and match a NaN with
    // itself.
    if (count == values.num_scissors &&
        std::memcmp(scissors.data(), values.scissors.data(), count * sizeof(vk::Rect2D)) == 0) {
        return;
    }
    values.num_scissors = count;
    std::copy_n(scissors.begin(), count, values.scissors.begin());
    SetDirty(Entry::Scissors);
}

void DynamicState::SetDepthTestEnable(bool enable) {
    Store(Entry::DepthTestEnable, values.depth_test_enable, enable);
}

void DynamicState::SetDepthWriteEnable(bool enable) {
    Store(Entry::DepthWriteEnable, values.depth_write_enable, enable);
}

// With the depth test off, a change from eNever to eLess only sets the flag. It survives each
// commit until one finds the test enabled, and the command goes out then.
void DynamicState::SetDepthCompareOp(vk::CompareOp op) {
    Store(Entry::DepthCompareOp, values.depth_compare_op, op);
}

void DynamicState::SetDepthBoundsTestEnable(bool enable) {
    Store(Entry::DepthBoundsTestEnable, values.depth_bounds_test_enable, enable);
}

// One command carries both bounds, so they share an entry and a change to either sends the pair.
void DynamicState::SetDepthBounds(f32 min, f32 max) {
    if (values.depth_bounds_min == min && values.depth_bounds_max == max) {
        return;
    }
    values.depth_bounds_min = min;
    values.depth_bounds_max = max;
    SetDirty(Entry::DepthBounds);
}

void DynamicState::SetDepthBiasEnable(bool enable) {
    Store(Entry::DepthBiasEnable, values.depth_bias_enable, enable);
}

void DynamicState::SetDepthBias(f32 constant, f32 clamp, f32 slope) {
    if (values.depth_bias_constant == constant && values.depth_bias_clamp == clamp &&
        values.depth_bias_slope == slope) {
        return;
    }
    values.depth_bias_constant = constant;
    values.depth_bias_clamp = clamp;
    values.depth_bias_slope = slope;
    SetDirty(Entry::DepthBias);
}

void DynamicState::SetStencilTestEnable(bool enable) {
    Store(Entry::StencilTestEnable, values.stencil_test_enable, enable);
}

// Copies the four ops and leaves reference and masks in the passed structs unread. Those have
// entries of their own, and assigning the whole struct would change them without setting their
// flags.
void DynamicState::SetStencilOps(const StencilOps& front, const StencilOps& back) {
    const auto set = [this](Entry entry, StencilOps& stored, const StencilOps& ops) {
        if (stored.SameOps(ops)) {
            return;
        }
        stored.fail_op = ops.fail_op;
        stored.pass_op = ops.pass_op;
        stored.depth_fail_op = ops.depth_fail_op;
        stored.compare_op = ops.compare_op;
        SetDirty(entry);
    };
    set(Entry::StencilFrontOps, values.stencil_front, front);
    set(Entry::StencilBackOps, values.stencil_back, back);
}

// Each face is flagged by itself. If both go from 1 to 5, the commit merges them into one
// front-and-back command; if the back was already 5, only the front is sent.
void DynamicState::SetStencilReferences(u32 front, u32 back) {
    Store(Entry::StencilFrontReference, values.stencil_front.reference, front);
    Store(Entry::StencilBackReference, values.stencil_back.reference, back);
}

void DynamicState::SetStencilWriteMasks(u32 front, u32 back) {
    Store(Entry::StencilFrontWriteMask, values.stencil_front.write_mask, front);
    Store(Entry::StencilBackWriteMask, values.stencil_back.write_mask, back);
}

void DynamicState::SetStencilCompareMasks(u32 front, u32 back) {
    Store(Entry::StencilFrontCompareMask, values.stencil_front.compare_mask, front);
    Store(Entry::StencilBackCompareMask, values.stencil_back.compare_mask, back);
}

void DynamicState::SetPrimitiveRestartEnable(bool enable) {
    Store(Entry::PrimitiveRestartEnable, values.primitive_restart_enable, enable);
}

void DynamicState::SetRasterizerDiscardEnable(bool enable) {
    Store(Entry::RasterizerDiscardEnable, values.rasterizer_discard_enable, enable);
}

void DynamicState::SetCullMode(vk::CullModeFlags mode) {
    Store(Entry::CullMode, values.cull_mode, mode);
}

void DynamicState::SetFrontFace(vk::FrontFace face) {
    Store(Entry::FrontFace, values.front_face, face);
}

void DynamicState::SetBlendConstants(const std::array<f32, 4>& constants) {
    // Array equality compares the floats as floats.
    Store(Entry::BlendConstants, values.blend_constants, constants);
}

// The eight masks form one entry, so changing a single attachment's mask sends all eight again,
// starting at attachment 0.
void DynamicState::SetColorWriteMasks(const std::array<vk::ColorComponentFlags, 8>& masks) {
    Store(Entry::ColorWriteMasks, values.color_write_masks, masks);
}

void DynamicState::SetLineWidth(f32 width) {
    Store(Entry::LineWidth, values.line_width, width);
}

// The commit translates the flag into aspects: colour when true, none when false.
void DynamicState::SetAttachmentFeedbackLoopEnable(bool enable) {
    Store(Entry::AttachmentFeedbackLoop, values.attachment_feedback_loop, enable);
}

void DynamicState::CommitTo(const Capabilities& caps, Scheduler& scheduler) {
    // The usual draw: nothing to send, and every test below would say so.
    if (dirty.none()) return;
    // Each command owns copies of its values, so a setter called after this can't alter what has
    // been recorded.
    CommitEntries(caps,
                  [&scheduler](auto command) { scheduler.RecordKeepingBinds(std::move(command)); });
}

// Unlike CommitTo, this builds the capabilities on each call, which includes a feature query where
// dynamic state 3 is supported.
void DynamicState::Commit(const Instance& instance, vk::CommandBuffer cmdbuf) {
    if (!cmdbuf) {
        // Every entry counts as sent.
        dirty.reset();
        return;
    }
    CommitEntries(Capabilities::FromInstance(instance),
                  [cmdbuf](const auto& command) { command(cmdbuf); });
}

} // namespace Vulkan
