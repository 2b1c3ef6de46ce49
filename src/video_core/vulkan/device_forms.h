// The command forms a device may lack, called through one table of our own
// (the headers built against know some of them not at all). A form the
// device has is its own entry point; a form it lacks is a stub that counts
// the call, with one line per form, and records the nearest form every
// device has instead, or nothing where there is none: the unsized index
// binding (nothing for a null buffer), vertex buffers without sizes and
// strides, no depth-bounds or feedback-loop command. So a path chosen by
// capabilities the device does not have (injected, say) records no call
// through null and keeps the draw's bindings.
#pragma once

#include <array>
#include <atomic>

#include "common/types.h"
#include "video_core/vulkan/common.h"

namespace Vulkan {

enum class CommandForm : u32 {
    // vkCmdBindIndexBuffer2KHR (maintenance5).
    SizedIndexBinding,
    // vkCmdSetAttachmentFeedbackLoopEnableEXT.
    FeedbackLoopEnable,
    // vkCmdSetDepthBounds and vkCmdSetDepthBoundsTestEnable: the depthBounds
    // feature.
    DepthBounds,
    // vkCmdBindVertexBuffers2 with sizes and strides.
    StaticVertexBuffers,
    Count,
};

const char* CommandFormName(CommandForm form);

struct DeviceForms {
    using BindIndexBuffer2 = void(VKAPI_PTR*)(VkCommandBuffer, VkBuffer, VkDeviceSize, VkDeviceSize,
                                              VkIndexType);
    using SetFeedbackLoopEnable = void(VKAPI_PTR*)(VkCommandBuffer, VkImageAspectFlags);
    using SetDepthBounds = void(VKAPI_PTR*)(VkCommandBuffer, float, float);
    using SetDepthBoundsTestEnable = void(VKAPI_PTR*)(VkCommandBuffer, VkBool32);
    using BindVertexBuffers2 = void(VKAPI_PTR*)(VkCommandBuffer, u32, u32, const VkBuffer*,
                                                const VkDeviceSize*, const VkDeviceSize*,
                                                const VkDeviceSize*);

    // Which forms the device offers; a form also needs its entry points.
    struct Presence {
        bool sized_index_binding = false;
        bool feedback_loop_enable = false;
        bool depth_bounds = false;
        bool static_vertex_buffers = false;
    };

    BindIndexBuffer2 bind_index_buffer2 = nullptr;
    SetFeedbackLoopEnable set_feedback_loop_enable = nullptr;
    SetDepthBounds set_depth_bounds = nullptr;
    SetDepthBoundsTestEnable set_depth_bounds_test_enable = nullptr;
    BindVertexBuffers2 bind_vertex_buffers2 = nullptr;
    std::array<bool, static_cast<u32>(CommandForm::Count)> present{};

    // The device's entry points of the present forms, the counting stubs
    // for every other one; a null device gives stubs only.
    static DeviceForms Load(vk::Device device, const Presence& presence);

    bool Has(CommandForm form) const { return present[static_cast<u32>(form)]; }
    // Calls of the form that its stub skipped, in this process.
    static u64 Skipped(CommandForm form);
};

} // namespace Vulkan
