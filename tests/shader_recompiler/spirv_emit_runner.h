// Runs emitted modules on the test device the way the pipelines bind them:
// descriptor set 0 laid out from each stage's Info in emission order
// (buffers, then images with one binding per level when bound per level,
// then samplers, numbering running across the stages), the 80-byte push
// block for every stage, then a dispatch or an off-screen draw and the
// read-back of every buffer and colour target.
//
// Every module goes through SPIRV-Tools first. With the validation layer
// on, a layer message while the pipeline is made or the commands are
// recorded stops the run before it is submitted (a layout that misses a
// binding crashes lavapipe) and comes back as the result's messages.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/info.h"
#include "video_core/vulkan/common.h"

namespace SpirvEmitTest {

struct Stage {
    vk::ShaderStageFlagBits stage;
    std::vector<u32> code;
    const Shader::Info* info; // null for a stage without resources
};

// The contents of one buffer resource, in binding order across the stages.
struct BufferData {
    std::vector<u8> bytes;
    // Where the buffer starts inside its descriptor's range: the shader
    // adds it through the push block's byte for the buffer.
    u32 bind_offset = 0;
};

// The image of an image resource, in the general layout: 2D, or a 2D array
// of several layers, with its levels; sampled or storage as the resource
// is bound, one view per level when it is bound per level.
struct ImageData {
    vk::Format format = vk::Format::eR32Uint;
    u32 width = 1;
    u32 height = 1;
    // Level by level, each level's layers in order; read back the same way
    // (a multisampled image is neither filled nor read back).
    std::vector<u8> texels;
    u32 levels = 1;
    u32 layers = 1;
    u32 samples = 1;
    // The image of an earlier image resource, seen through this resource's
    // binding: a shader writes through one and reads through the other.
    int same_as = -1;
};

struct SamplerData {
    vk::Filter filter = vk::Filter::eNearest;
    std::optional<vk::CompareOp> compare;
};

struct ColorTarget {
    u32 location = 0;
    vk::Format format = vk::Format::eR32G32B32A32Sfloat;
};

// A vertex buffer for one vertex-shader input location, at a binding of its
// own.
struct VertexInput {
    u32 location = 0;
    vk::Format format = vk::Format::eR32G32B32A32Sfloat;
    u32 stride = 16;
    bool per_instance = false;
    std::vector<u8> bytes;
};

struct RunPlan {
    std::vector<Stage> stages;
    std::vector<BufferData> buffers;
    std::vector<ImageData> images;
    std::vector<SamplerData> samplers;
    Shader::PushData push{};
    // The pipeline's buffer index of the first buffer (the Bindings the
    // first stage was emitted with).
    u32 first_buffer_index = 0;
    // Compute.
    u32 groups = 1;
    // Graphics: a 64 by 64 target per colour target, a triangle list.
    std::vector<ColorTarget> targets;
    u32 vertex_count = 0;
    u32 instance_count = 1;
    std::vector<VertexInput> vertex_inputs;
    vk::PrimitiveTopology topology = vk::PrimitiveTopology::eTriangleList;
    u32 patch_control_points = 0; // with a patch list
    // A 32-bit float depth target cleared to 1.0, written by every fragment
    // that survives (the test always passes).
    bool depth = false;
    vk::Viewport viewport{0.0f, 0.0f, 64.0f, 64.0f, 0.0f, 1.0f};
};

struct RunResult {
    // Empty when every module validated and the layer said nothing.
    std::string messages;
    std::vector<std::vector<u8>> buffers;
    std::vector<std::vector<u8>> images;
    std::vector<std::vector<u8>> targets;
    std::vector<u8> depth;
    // What the shaders printed through the layer's debug printf, a line each.
    std::string printed;
};

constexpr u32 TargetSize = 64;

RunResult Execute(const RunPlan& run);

// Addresses that shaders read as device addresses: a host-visible buffer
// the device can address, kept for the test's lifetime.
class AddressableBuffer {
  public:
    explicit AddressableBuffer(u64 size);
    ~AddressableBuffer();
    AddressableBuffer(const AddressableBuffer&) = delete;
    AddressableBuffer& operator=(const AddressableBuffer&) = delete;

    u64 Address() const { return address; }
    u8* Mapped() const;

  private:
    struct Impl;
    Impl* impl;
    u64 address = 0;
};

} // namespace SpirvEmitTest
