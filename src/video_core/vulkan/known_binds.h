// What the draw path left bound in the command buffer being recorded: the
// graphics pipeline, the push block and the vertex input. The scheduler
// forgets it whenever anything else records and at every new command
// buffer, so a draw that finds its own state here may leave it unrecorded:
// lavapipe allocates and replays every command, however redundant.
#pragma once

#include <array>
#include <cstring>
#include <span>
#include <vector>

#include "common/same_bytes.h"
#include "common/types.h"
#include "video_core/vulkan/common.h"

namespace Vulkan {

struct KnownBinds {
    static constexpr u32 MaxPush = 128;

    vk::Pipeline pipeline{};
    vk::PipelineLayout push_layout{};
    vk::ShaderStageFlags push_stages{};
    u32 push_size = 0;
    std::array<u8, MaxPush> push{};
    bool vertex_input_known = false;
    std::vector<u8> vertex_input;

    void Clear() {
        pipeline = vk::Pipeline{};
        push_layout = vk::PipelineLayout{};
        push_size = 0;
        vertex_input_known = false;
    }

    // True when these bytes are already pushed through this layout; else
    // they are noted as pushed, and the caller pushes them.
    bool SamePush(vk::PipelineLayout layout, vk::ShaderStageFlags stages, const void* data,
                  u32 size) {
        if (layout == push_layout && stages == push_stages && size == push_size &&
            Common::SameBytes(push.data(), data, size)) {
            return true;
        }
        if (size > MaxPush) {
            push_layout = vk::PipelineLayout{};
            return false;
        }
        push_layout = layout;
        push_stages = stages;
        push_size = size;
        std::memcpy(push.data(), data, size);
        return false;
    }

    // The same for the vertex input's bindings and attributes.
    template <typename B, typename A>
    bool SameVertexInput(std::span<const B> bindings, std::span<const A> attributes) {
        const u64 binding_bytes = bindings.size_bytes();
        const u64 total = sizeof(u32) + binding_bytes + attributes.size_bytes();
        if (vertex_input_known && vertex_input.size() == total) {
            const u32 count = static_cast<u32>(bindings.size());
            const u8* at = vertex_input.data();
            if (std::memcmp(at, &count, sizeof(count)) == 0 &&
                std::memcmp(at + sizeof(count), bindings.data(), binding_bytes) == 0 &&
                std::memcmp(at + sizeof(count) + binding_bytes, attributes.data(),
                            attributes.size_bytes()) == 0) {
                return true;
            }
        }
        const u32 count = static_cast<u32>(bindings.size());
        vertex_input.resize(total);
        u8* at = vertex_input.data();
        std::memcpy(at, &count, sizeof(count));
        if (binding_bytes != 0) std::memcpy(at + sizeof(count), bindings.data(), binding_bytes);
        if (!attributes.empty()) {
            std::memcpy(at + sizeof(count) + binding_bytes, attributes.data(),
                        attributes.size_bytes());
        }
        vertex_input_known = true;
        return false;
    }
};

} // namespace Vulkan
