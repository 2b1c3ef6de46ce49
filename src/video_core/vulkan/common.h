// The one include of the Vulkan bindings for the back end.
#pragma once

#include <cstdint>
#include <vector>

#include <vulkan/vulkan.hpp>

namespace Vulkan {

// Runs a two-call Vulkan enumeration (count, then data) until the list is
// complete: the count may grow between the two calls.
template <typename T, typename Query> vk::Result Enumerate(std::vector<T>& out, Query&& query) {
    vk::Result result;
    do {
        std::uint32_t count = 0;
        result = query(&count, static_cast<T*>(nullptr));
        if (result != vk::Result::eSuccess) {
            return result;
        }
        out.resize(count);
        result = query(&count, out.data());
        out.resize(count);
    } while (result == vk::Result::eIncomplete);
    return result;
}

// The first mip of a colour image over its first `layers` layers.
constexpr vk::ImageSubresourceRange ColorRange(std::uint32_t layers = 1) {
    return {vk::ImageAspectFlagBits::eColor, 0, 1, 0, layers};
}

// A barrier on the first mip of a colour image, with no queue-family transfer.
constexpr vk::ImageMemoryBarrier2
ColorBarrier(vk::Image image, vk::PipelineStageFlags2 src_stage, vk::AccessFlags2 src_access,
             vk::PipelineStageFlags2 dst_stage, vk::AccessFlags2 dst_access,
             vk::ImageLayout old_layout, vk::ImageLayout new_layout, std::uint32_t layers = 1) {
    return {src_stage,
            src_access,
            dst_stage,
            dst_access,
            old_layout,
            new_layout,
            VK_QUEUE_FAMILY_IGNORED,
            VK_QUEUE_FAMILY_IGNORED,
            image,
            ColorRange(layers)};
}

} // namespace Vulkan
