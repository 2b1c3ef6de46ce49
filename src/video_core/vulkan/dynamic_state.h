// The draw path's cached dynamic state of the current command buffer: the
// last value of every entry and one dirty flag per entry. A set flag makes
// the next commit send that state again; the scheduler sets them all
// whenever a command buffer begins, and so does anything that changes the
// state behind the draw path's back.
//
// Setters store a value and dirty its entry only when it differs from the
// stored one (floats compare as floats: a NaN is always a change). A commit
// sends the dirty entries whose effect is on and holds the others back
// until they matter (the compare op without depth test, the bounds without
// the bounds test, the bias values without bias, the stencil details
// without the stencil test).
#pragma once

#include <array>
#include <bitset>
#include <span>

#include "common/types.h"
#include "video_core/vulkan/common.h"
#include "video_core/vulkan/device_forms.h"

namespace Vulkan {

class Instance;
class Scheduler;

struct StencilOps {
    vk::StencilOp fail_op = vk::StencilOp::eKeep;
    vk::StencilOp pass_op = vk::StencilOp::eKeep;
    vk::StencilOp depth_fail_op = vk::StencilOp::eKeep;
    vk::CompareOp compare_op = vk::CompareOp::eNever;
    u32 reference = 0;
    u32 write_mask = 0;
    u32 compare_mask = 0;

    bool SameOps(const StencilOps& other) const {
        return fail_op == other.fail_op && pass_op == other.pass_op &&
               depth_fail_op == other.depth_fail_op && compare_op == other.compare_op;
    }
    bool operator==(const StencilOps&) const = default;
};

// The device side of vkCmdSetAttachmentFeedbackLoopEnableEXT, loaded by
// hand: the bindings in use predate it.
using PFN_SetAttachmentFeedbackLoopEnable = void(VKAPI_PTR*)(VkCommandBuffer, VkImageAspectFlags);

// One recorded command per Vulkan dynamic-state command, holding copies of
// its values; replayed by calling it with the command buffer.
namespace DynamicCommands {
struct Viewports {
    u32 count;
    std::array<vk::Viewport, 16> viewports;
    void operator()(vk::CommandBuffer cmdbuf) const {
        cmdbuf.setViewportWithCount(count, viewports.data());
    }
};
struct Scissors {
    u32 count;
    std::array<vk::Rect2D, 16> scissors;
    void operator()(vk::CommandBuffer cmdbuf) const {
        cmdbuf.setScissorWithCount(count, scissors.data());
    }
};
struct DepthTestEnable {
    bool enable;
    void operator()(vk::CommandBuffer cmdbuf) const { cmdbuf.setDepthTestEnable(enable); }
};
struct DepthWriteEnable {
    bool enable;
    void operator()(vk::CommandBuffer cmdbuf) const { cmdbuf.setDepthWriteEnable(enable); }
};
struct DepthCompareOp {
    vk::CompareOp op;
    void operator()(vk::CommandBuffer cmdbuf) const { cmdbuf.setDepthCompareOp(op); }
};
// Through the device's form table: a device without the depthBounds
// feature gets its counting stubs.
struct DepthBoundsTestEnable {
    DeviceForms::SetDepthBoundsTestEnable function;
    bool enable;
    void operator()(vk::CommandBuffer cmdbuf) const {
        function(static_cast<VkCommandBuffer>(cmdbuf), enable ? VK_TRUE : VK_FALSE);
    }
};
struct DepthBounds {
    DeviceForms::SetDepthBounds function;
    f32 min;
    f32 max;
    void operator()(vk::CommandBuffer cmdbuf) const {
        function(static_cast<VkCommandBuffer>(cmdbuf), min, max);
    }
};
struct DepthBiasEnable {
    bool enable;
    void operator()(vk::CommandBuffer cmdbuf) const { cmdbuf.setDepthBiasEnable(enable); }
};
struct DepthBias {
    f32 constant;
    f32 clamp;
    f32 slope;
    void operator()(vk::CommandBuffer cmdbuf) const { cmdbuf.setDepthBias(constant, clamp, slope); }
};
struct StencilTestEnable {
    bool enable;
    void operator()(vk::CommandBuffer cmdbuf) const { cmdbuf.setStencilTestEnable(enable); }
};
struct StencilOp {
    vk::StencilFaceFlags faces;
    vk::StencilOp fail;
    vk::StencilOp pass;
    vk::StencilOp depth_fail;
    vk::CompareOp compare;
    void operator()(vk::CommandBuffer cmdbuf) const {
        cmdbuf.setStencilOp(faces, fail, pass, depth_fail, compare);
    }
};
struct StencilReference {
    vk::StencilFaceFlags faces;
    u32 value;
    void operator()(vk::CommandBuffer cmdbuf) const { cmdbuf.setStencilReference(faces, value); }
};
struct StencilWriteMask {
    vk::StencilFaceFlags faces;
    u32 value;
    void operator()(vk::CommandBuffer cmdbuf) const { cmdbuf.setStencilWriteMask(faces, value); }
};
struct StencilCompareMask {
    vk::StencilFaceFlags faces;
    u32 value;
    void operator()(vk::CommandBuffer cmdbuf) const { cmdbuf.setStencilCompareMask(faces, value); }
};
struct PrimitiveRestartEnable {
    bool enable;
    void operator()(vk::CommandBuffer cmdbuf) const { cmdbuf.setPrimitiveRestartEnable(enable); }
};
struct RasterizerDiscardEnable {
    bool enable;
    void operator()(vk::CommandBuffer cmdbuf) const { cmdbuf.setRasterizerDiscardEnable(enable); }
};
struct CullMode {
    vk::CullModeFlags mode;
    void operator()(vk::CommandBuffer cmdbuf) const { cmdbuf.setCullMode(mode); }
};
struct FrontFace {
    vk::FrontFace face;
    void operator()(vk::CommandBuffer cmdbuf) const { cmdbuf.setFrontFace(face); }
};
struct BlendConstants {
    std::array<f32, 4> constants;
    void operator()(vk::CommandBuffer cmdbuf) const { cmdbuf.setBlendConstants(constants.data()); }
};
struct ColorWriteMasks {
    std::array<vk::ColorComponentFlags, 8> masks;
    void operator()(vk::CommandBuffer cmdbuf) const {
        cmdbuf.setColorWriteMaskEXT(0, static_cast<u32>(masks.size()), masks.data());
    }
};
struct LineWidth {
    f32 width;
    void operator()(vk::CommandBuffer cmdbuf) const { cmdbuf.setLineWidth(width); }
};
struct AttachmentFeedbackLoop {
    PFN_SetAttachmentFeedbackLoopEnable function;
    vk::ImageAspectFlags aspects;
    void operator()(vk::CommandBuffer cmdbuf) const {
        function(static_cast<VkCommandBuffer>(cmdbuf), static_cast<VkImageAspectFlags>(aspects));
    }
};
} // namespace DynamicCommands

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

    static constexpr u32 MaxViewports = 16;

    // What the device takes beyond the pipelines' fixed dynamic set. The
    // feedback-loop and depth-bounds commands are sent only with their
    // functions (the form table's) loaded.
    struct Capabilities {
        bool depth_bounds = false;
        bool color_write_mask = false;
        bool feedback_loop = false;
        PFN_SetAttachmentFeedbackLoopEnable feedback_loop_function = nullptr;
        DeviceForms::SetDepthBoundsTestEnable depth_bounds_test_function = nullptr;
        DeviceForms::SetDepthBounds depth_bounds_function = nullptr;

        // The depthBounds feature, extended dynamic state 3 with its
        // colour-write-mask feature, both feedback-loop extensions.
        static Capabilities FromInstance(const Instance& instance);
    };

    struct Values {
        u32 num_viewports = 0;
        std::array<vk::Viewport, MaxViewports> viewports{};
        u32 num_scissors = 0;
        std::array<vk::Rect2D, MaxViewports> scissors{};
        bool depth_test_enable = false;
        bool depth_write_enable = false;
        vk::CompareOp depth_compare_op = vk::CompareOp::eNever;
        bool depth_bounds_test_enable = false;
        f32 depth_bounds_min = 0.0f;
        f32 depth_bounds_max = 1.0f;
        bool depth_bias_enable = false;
        f32 depth_bias_constant = 0.0f;
        f32 depth_bias_clamp = 0.0f;
        f32 depth_bias_slope = 0.0f;
        bool stencil_test_enable = false;
        StencilOps stencil_front{};
        StencilOps stencil_back{};
        bool primitive_restart_enable = false;
        bool rasterizer_discard_enable = false;
        vk::CullModeFlags cull_mode{};
        vk::FrontFace front_face = vk::FrontFace::eCounterClockwise;
        std::array<f32, 4> blend_constants{};
        std::array<vk::ColorComponentFlags, 8> color_write_masks{};
        f32 line_width = 1.0f;
        bool attachment_feedback_loop = false;
    };

    DynamicState() { SetAllDirty(); }

    void SetAllDirty() { dirty.set(); }
    void SetDirty(Entry entry) {
        dirty.set(static_cast<std::size_t>(entry));
        ++changes;
    }
    void ClearDirty(Entry entry) { dirty.reset(static_cast<std::size_t>(entry)); }
    bool IsDirty(Entry entry) const { return dirty.test(static_cast<std::size_t>(entry)); }
    bool AllDirty() const { return dirty.all(); }
    const Values& Current() const { return values; }
    // Moves whenever an entry is dirtied alone, as every setter does on a
    // change: equal counts mean that no value changed in between.
    u64 Changes() const { return changes; }

    // At most MaxViewports entries are taken.
    void SetViewports(std::span<const vk::Viewport> viewports);
    void SetScissors(std::span<const vk::Rect2D> scissors);
    void SetDepthTestEnable(bool enable);
    void SetDepthWriteEnable(bool enable);
    void SetDepthCompareOp(vk::CompareOp op);
    void SetDepthBoundsTestEnable(bool enable);
    void SetDepthBounds(f32 min, f32 max);
    void SetDepthBiasEnable(bool enable);
    void SetDepthBias(f32 constant, f32 clamp, f32 slope);
    void SetStencilTestEnable(bool enable);
    // The four ops of each face compare together; reference and masks
    // entry by entry.
    void SetStencilOps(const StencilOps& front, const StencilOps& back);
    void SetStencilReferences(u32 front, u32 back);
    void SetStencilWriteMasks(u32 front, u32 back);
    void SetStencilCompareMasks(u32 front, u32 back);
    void SetPrimitiveRestartEnable(bool enable);
    void SetRasterizerDiscardEnable(bool enable);
    void SetCullMode(vk::CullModeFlags mode);
    void SetFrontFace(vk::FrontFace face);
    void SetBlendConstants(const std::array<f32, 4>& constants);
    void SetColorWriteMasks(const std::array<vk::ColorComponentFlags, 8>& masks);
    void SetLineWidth(f32 width);
    void SetAttachmentFeedbackLoopEnable(bool enable);

    // Sends every dirty entry through the scheduler's recording path.
    template <typename GetScheduler>
    void CommitWith(bool depth_bounds, bool color_write_mask, bool feedback_loop,
                    GetScheduler&& get_scheduler,
                    PFN_SetAttachmentFeedbackLoopEnable feedback_loop_function = nullptr) {
        CommitTo(
            Capabilities{depth_bounds, color_write_mask, feedback_loop, feedback_loop_function},
            get_scheduler());
    }
    void CommitTo(const Capabilities& caps, Scheduler& scheduler);
    // The same sequence written straight into the command buffer; a null
    // one only clears the flags.
    void Commit(const Instance& instance, vk::CommandBuffer cmdbuf);

    // The commit's walk: emit is called with each DynamicCommands value to
    // send, in order, after that entry's flag is cleared.
    template <typename Emit> void CommitEntries(const Capabilities& caps, Emit&& emit);

  private:
    bool Take(Entry entry) {
        const bool was = IsDirty(entry);
        ClearDirty(entry);
        return was;
    }
    template <typename T> void Store(Entry entry, T& field, const T& value) {
        if (!(field == value)) {
            field = value;
            SetDirty(entry);
        }
    }

    Values values;
    std::bitset<static_cast<std::size_t>(Entry::Count)> dirty;
    u64 changes = 0;
};

template <typename Emit> void DynamicState::CommitEntries(const Capabilities& caps, Emit&& emit) {
    namespace C = DynamicCommands;
    const Values& v = values;
    if (Take(Entry::Viewports)) {
        emit(C::Viewports{v.num_viewports, v.viewports});
    }
    if (Take(Entry::Scissors)) {
        emit(C::Scissors{v.num_scissors, v.scissors});
    }
    if (Take(Entry::DepthTestEnable)) {
        emit(C::DepthTestEnable{v.depth_test_enable});
    }
    if (Take(Entry::DepthWriteEnable)) {
        emit(C::DepthWriteEnable{v.depth_write_enable});
    }
    if (v.depth_test_enable && Take(Entry::DepthCompareOp)) {
        emit(C::DepthCompareOp{v.depth_compare_op});
    }
    const bool bounds = caps.depth_bounds && caps.depth_bounds_test_function != nullptr &&
                        caps.depth_bounds_function != nullptr;
    if (Take(Entry::DepthBoundsTestEnable) && bounds) {
        emit(C::DepthBoundsTestEnable{caps.depth_bounds_test_function, v.depth_bounds_test_enable});
    }
    if (v.depth_bounds_test_enable && Take(Entry::DepthBounds) && bounds) {
        emit(C::DepthBounds{caps.depth_bounds_function, v.depth_bounds_min, v.depth_bounds_max});
    }
    if (Take(Entry::DepthBiasEnable)) {
        emit(C::DepthBiasEnable{v.depth_bias_enable});
    }
    if (v.depth_bias_enable && Take(Entry::DepthBias)) {
        emit(C::DepthBias{v.depth_bias_constant, v.depth_bias_clamp, v.depth_bias_slope});
    }
    if (Take(Entry::StencilTestEnable)) {
        emit(C::StencilTestEnable{v.stencil_test_enable});
    }
    if (v.stencil_test_enable) {
        const StencilOps& front = v.stencil_front;
        const StencilOps& back = v.stencil_back;
        constexpr vk::StencilFaceFlags Front = vk::StencilFaceFlagBits::eFront;
        constexpr vk::StencilFaceFlags Back = vk::StencilFaceFlagBits::eBack;
        constexpr vk::StencilFaceFlags Both = vk::StencilFaceFlagBits::eFrontAndBack;
        // A pair dirty on both faces with equal values goes as one command.
        const auto pair = [&](Entry front_entry, Entry back_entry, bool equal, auto make) {
            const bool f = Take(front_entry);
            const bool b = Take(back_entry);
            if (f && b && equal) {
                emit(make(Both, front));
                return;
            }
            if (f) {
                emit(make(Front, front));
            }
            if (b) {
                emit(make(Back, back));
            }
        };
        pair(Entry::StencilFrontOps, Entry::StencilBackOps, front.SameOps(back),
             [](vk::StencilFaceFlags faces, const StencilOps& ops) {
                 return C::StencilOp{faces, ops.fail_op, ops.pass_op, ops.depth_fail_op,
                                     ops.compare_op};
             });
        pair(Entry::StencilFrontReference, Entry::StencilBackReference,
             front.reference == back.reference,
             [](vk::StencilFaceFlags faces, const StencilOps& ops) {
                 return C::StencilReference{faces, ops.reference};
             });
        pair(Entry::StencilFrontWriteMask, Entry::StencilBackWriteMask,
             front.write_mask == back.write_mask,
             [](vk::StencilFaceFlags faces, const StencilOps& ops) {
                 return C::StencilWriteMask{faces, ops.write_mask};
             });
        pair(Entry::StencilFrontCompareMask, Entry::StencilBackCompareMask,
             front.compare_mask == back.compare_mask,
             [](vk::StencilFaceFlags faces, const StencilOps& ops) {
                 return C::StencilCompareMask{faces, ops.compare_mask};
             });
    }
    if (Take(Entry::PrimitiveRestartEnable)) {
        emit(C::PrimitiveRestartEnable{v.primitive_restart_enable});
    }
    if (Take(Entry::RasterizerDiscardEnable)) {
        emit(C::RasterizerDiscardEnable{v.rasterizer_discard_enable});
    }
    if (Take(Entry::CullMode)) {
        emit(C::CullMode{v.cull_mode});
    }
    if (Take(Entry::FrontFace)) {
        emit(C::FrontFace{v.front_face});
    }
    if (Take(Entry::BlendConstants)) {
        emit(C::BlendConstants{v.blend_constants});
    }
    if (Take(Entry::ColorWriteMasks) && caps.color_write_mask) {
        emit(C::ColorWriteMasks{v.color_write_masks});
    }
    if (Take(Entry::LineWidth)) {
        emit(C::LineWidth{v.line_width});
    }
    if (caps.feedback_loop && caps.feedback_loop_function != nullptr &&
        Take(Entry::AttachmentFeedbackLoop)) {
        emit(C::AttachmentFeedbackLoop{caps.feedback_loop_function,
                                       v.attachment_feedback_loop
                                           ? vk::ImageAspectFlags{vk::ImageAspectFlagBits::eColor}
                                           : vk::ImageAspectFlags{}});
    }
}

} // namespace Vulkan
