/*
 * Resolves a few device commands that may be absent and puts a stub in place of each one not
 * found, so callers can call through the pointers without testing them. Load fetches the entries,
 * then records per form whether the real command is present. Each stub call adds to a counter that
 * Skipped reads. The index and vertex buffer stubs still bind through the older commands of the
 * default dispatcher, which must be loaded by then; the others do nothing more.
 */
#include "video_core/vulkan/device_forms.h"

#include "common/log.h"

namespace Vulkan {

namespace {

constexpr u32 FormCount = static_cast<u32>(CommandForm::Count);
// Shared by the whole process, so the counts add up over all devices.
std::array<std::atomic<u64>, FormCount> skipped{};

// fetch_add returns the previous count, so exactly one caller sees 0 and the warning appears once
// per form, even with several threads recording.
void Skip(CommandForm form) {
    if (skipped[static_cast<u32>(form)].fetch_add(1, std::memory_order_relaxed) == 0) {
        LOG_WARNING(Render_Vulkan, "{} is absent on this device: its calls are counted and skipped",
                    CommandFormName(form));
    }
}

// The unnamed parameter is the size. It is dropped, so the bound range runs from the offset to the
// end of the buffer.
void VKAPI_PTR NoBindIndexBuffer2(VkCommandBuffer cmd, VkBuffer buffer, VkDeviceSize offset,
                                  VkDeviceSize, VkIndexType type) {
    Skip(CommandForm::SizedIndexBinding);
    // Without the sized form a null buffer has no meaning either.
    if (cmd != VK_NULL_HANDLE && buffer != VK_NULL_HANDLE) {
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdBindIndexBuffer(cmd, buffer, offset, type);
    }
}
void VKAPI_PTR NoFeedbackLoopEnable(VkCommandBuffer, VkImageAspectFlags) {
    Skip(CommandForm::FeedbackLoopEnable);
}
void VKAPI_PTR NoDepthBounds(VkCommandBuffer, float, float) {
    Skip(CommandForm::DepthBounds);
}
// Shares its counter with NoDepthBounds: one call of each counts as 2 and warns once.
void VKAPI_PTR NoDepthBoundsTestEnable(VkCommandBuffer, VkBool32) {
    Skip(CommandForm::DepthBounds);
}
void VKAPI_PTR NoBindVertexBuffers2(VkCommandBuffer cmd, u32 first, u32 count,
                                    const VkBuffer* buffers, const VkDeviceSize* offsets,
                                    const VkDeviceSize*, const VkDeviceSize*) {
    Skip(CommandForm::StaticVertexBuffers);
    // The strides stay the pipeline's; the buffers bind whole.
    if (cmd != VK_NULL_HANDLE && count != 0) {
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdBindVertexBuffers(cmd, first, count, buffers, offsets);
    }
}

// Null means either not wanted or not found; Load treats both alike.
template <typename F> F Entry(vk::Device device, bool wanted, const char* name) {
    if (!wanted || !device) return nullptr;
    return reinterpret_cast<F>(device.getProcAddr(name));
}

} // namespace

const char* CommandFormName(CommandForm form) {
    switch (form) {
    case CommandForm::SizedIndexBinding:
        return "vkCmdBindIndexBuffer2KHR";
    case CommandForm::FeedbackLoopEnable:
        return "vkCmdSetAttachmentFeedbackLoopEnableEXT";
    case CommandForm::DepthBounds:
        return "vkCmdSetDepthBounds";
    case CommandForm::StaticVertexBuffers:
        return "vkCmdBindVertexBuffers2";
    case CommandForm::Count:
        break;
    }
    return "?";
}

DeviceForms DeviceForms::Load(vk::Device device, const Presence& presence) {
    DeviceForms forms;
    forms.bind_index_buffer2 =
        Entry<BindIndexBuffer2>(device, presence.sized_index_binding, "vkCmdBindIndexBuffer2KHR");
    forms.set_feedback_loop_enable = Entry<SetFeedbackLoopEnable>(
        device, presence.feedback_loop_enable, "vkCmdSetAttachmentFeedbackLoopEnableEXT");
    forms.set_depth_bounds =
        Entry<SetDepthBounds>(device, presence.depth_bounds, "vkCmdSetDepthBounds");
    forms.set_depth_bounds_test_enable = Entry<SetDepthBoundsTestEnable>(
        device, presence.depth_bounds, "vkCmdSetDepthBoundsTestEnable");
    forms.bind_vertex_buffers2 = Entry<BindVertexBuffers2>(device, presence.static_vertex_buffers,
                                                           "vkCmdBindVertexBuffers2");

    // Takes the pointer by reference so that the stub lands in forms itself.
    const auto settle = [&](CommandForm form, bool found, auto& function, auto stub) {
        forms.present[static_cast<u32>(form)] = found;
        if (!found) function = stub;
    };
    settle(CommandForm::SizedIndexBinding, forms.bind_index_buffer2 != nullptr,
           forms.bind_index_buffer2, &NoBindIndexBuffer2);
    settle(CommandForm::FeedbackLoopEnable, forms.set_feedback_loop_enable != nullptr,
           forms.set_feedback_loop_enable, &NoFeedbackLoopEnable);
    // Both commands of the bounds test or neither.
    const bool bounds =
        forms.set_depth_bounds != nullptr && forms.set_depth_bounds_test_enable != nullptr;
    settle(CommandForm::DepthBounds, bounds, forms.set_depth_bounds, &NoDepthBounds);
    // settle replaces just one pointer, so the second is handled here. If only vkCmdSetDepthBounds
    // was found, bounds is false and both become stubs.
    if (!bounds) forms.set_depth_bounds_test_enable = &NoDepthBoundsTestEnable;
    settle(CommandForm::StaticVertexBuffers, forms.bind_vertex_buffers2 != nullptr,
           forms.bind_vertex_buffers2, &NoBindVertexBuffers2);
    return forms;
}

// The form must be a real one: Count would index past the array.
u64 DeviceForms::Skipped(CommandForm form) {
    return skipped[static_cast<u32>(form)].load(std::memory_order_relaxed);
}

} // namespace Vulkan
