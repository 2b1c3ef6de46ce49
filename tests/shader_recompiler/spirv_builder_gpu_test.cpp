// A compute kernel made with the SPIR-V module builder runs on the Vulkan
// device and gives exactly what the same arithmetic gives on the host: a
// counting loop whose header phis are patched after the loop is built, two
// storage buffers and a push-constant block.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "shader_recompiler/backend/spirv/spirv_module.h"
#include "spirv_test_support.h"
#include "vk_test_device.h"
#include "video_core/vulkan/platform.h"
#include "video_core/vulkan/shader_util.h"
#include "video_core/vulkan/staging_buffer_pool.h"

namespace {

using Sirit::Id;

// Builds a kernel as SPIR-V words, validates them, dispatches them once and compares each output
// element with a host loop over the same input. BuildKernel and HostKernel spell out one
// arithmetic twice, so a change to either needs the same change in the other. The constants tie
// the rest together: GroupSize becomes the shader's local size, Groups the dispatch count, and
// their product, 256, sizes both buffers. Push has to agree with the member offsets that
// BuildKernel decorates.
constexpr u32 GroupSize = 64;
constexpr u32 Groups = 4;
constexpr u32 Invocations = GroupSize * Groups;
// The top bit is set, so signed and unsigned minimum disagree here: against a value of 1 the
// unsigned one gives 1, a signed one would give Cap. The shader therefore has to use OpUMin to
// match std::min on u32.
constexpr u32 Cap = 0xF0000000u;

// Copied byte for byte into the push constants: count at offset 0 and scale at offset 4, as the
// shader's block declares them.
struct Push {
    u32 count;
    u32 scale;
};

// for (k = 0; k < count; ++k) acc = min(acc * 3 + (x ^ k) * scale, Cap)
u32 HostKernel(u32 x, const Push& push) {
    u32 acc = 0;
    for (u32 k = 0; k < push.count; ++k) {
        // Products and sums wrap modulo 2^32 before the cap applies, as OpIMul and OpIAdd do. With
        // x = 0 and scale 0x9E3779B1, k = 1 gives 0x9E3779B1; at k = 2 the terms wrap to
        // 0xDAA66D13 and 0x3C6EF362, and their sum wraps to 0x17156075.
        acc = std::min(acc * 3u + (x ^ k) * push.scale, Cap);
    }
    return acc;
}

// out.data[i] = the loop above over x = in.data[i], i the global invocation.
std::vector<u32> BuildKernel() {
    Sirit::Module m{0x00010600};
    m.AddCapability(spv::Capability::Shader);
    const Id void_type = m.TypeVoid();
    const Id u32_type = m.TypeUInt(32);
    const Id bool_type = m.TypeBool();
    const Id zero = m.Constant(u32_type, 0u);
    const Id one = m.Constant(u32_type, 1u);
    const Id three = m.Constant(u32_type, 3u);
    const Id cap = m.Constant(u32_type, Cap);

    const Id global_id =
        m.AddGlobalVariable(m.TypePointer(spv::StorageClass::Input, m.TypeVector(u32_type, 3)),
                            spv::StorageClass::Input);
    m.Decorate(global_id, spv::Decoration::BuiltIn, spv::BuiltIn::GlobalInvocationId);

    const Id array = m.Decorate(m.TypeRuntimeArray(u32_type), spv::Decoration::ArrayStride, 4);
    const Id block = m.Decorate(m.TypeStruct(array), spv::Decoration::Block);
    m.MemberDecorate(block, 0, spv::Decoration::Offset, 0);
    const Id block_pointer = m.TypePointer(spv::StorageClass::StorageBuffer, block);
    const Id element_pointer = m.TypePointer(spv::StorageClass::StorageBuffer, u32_type);
    // Both variables share one block type. The position in this array is also the binding number:
    // 0 is read, 1 is written.
    const std::array buffers{m.AddGlobalVariable(block_pointer, spv::StorageClass::StorageBuffer),
                             m.AddGlobalVariable(block_pointer, spv::StorageClass::StorageBuffer)};
    for (u32 binding = 0; binding < buffers.size(); ++binding) {
        m.Decorate(buffers[binding], spv::Decoration::DescriptorSet, 0);
        m.Decorate(buffers[binding], spv::Decoration::Binding, binding);
    }
    m.Decorate(buffers[0], spv::Decoration::NonWritable);

    const Id push_block = m.Decorate(m.TypeStruct(u32_type, u32_type), spv::Decoration::Block);
    m.MemberDecorate(push_block, 0, spv::Decoration::Offset, 0);
    m.MemberDecorate(push_block, 1, spv::Decoration::Offset, 4);
    const Id push = m.AddGlobalVariable(m.TypePointer(spv::StorageClass::PushConstant, push_block),
                                        spv::StorageClass::PushConstant);
    const Id push_member_pointer = m.TypePointer(spv::StorageClass::PushConstant, u32_type);

    const Id main =
        m.OpFunction(void_type, spv::FunctionControlMask::MaskNone, m.TypeFunction(void_type));
    const Id entry = m.AddLabel();
    // OpLabel only makes the id, so branches can name a block that is placed later by AddLabel.
    const Id header = m.OpLabel();
    const Id body = m.OpLabel();
    const Id continue_target = m.OpLabel();
    const Id merge = m.OpLabel();
    // These loads sit in the entry block, which dominates the loop and the merge block, so their
    // results may be used in both.
    const Id index =
        m.OpCompositeExtract(u32_type, m.OpLoad(m.TypeVector(u32_type, 3), global_id), 0);
    const Id x = m.OpLoad(u32_type, m.OpAccessChain(element_pointer, buffers[0], zero, index));
    const Id count = m.OpLoad(u32_type, m.OpAccessChain(push_member_pointer, push, zero));
    const Id scale = m.OpLoad(u32_type, m.OpAccessChain(push_member_pointer, push, one));
    m.OpBranch(header);

    m.AddLabel(header);
    const std::array parents{entry, continue_target};
    // Phis have to come before any other instruction of their block, but their back-edge values
    // are computed further down. Only the parents are given now; the order k, then acc, is what
    // the patching below relies on.
    const Id k = m.DeferredOpPhi(u32_type, parents);
    const Id acc = m.DeferredOpPhi(u32_type, parents);
    const Id more = m.OpULessThan(bool_type, k, count);
    m.OpLoopMerge(merge, continue_target, spv::LoopControlMask::MaskNone);
    m.OpBranchConditional(more, body, merge);

    m.AddLabel(body);
    const Id term = m.OpIMul(u32_type, m.OpBitwiseXor(u32_type, x, k), scale);
    const Id next_acc =
        m.OpUMin(u32_type, m.OpIAdd(u32_type, m.OpIMul(u32_type, acc, three), term), cap);
    m.OpBranch(continue_target);

    m.AddLabel(continue_target);
    const Id next_k = m.OpIAdd(u32_type, k, one);
    m.OpBranch(header);

    m.AddLabel(merge);
    // The header's phi dominates this block and holds the value after the last full round, so a
    // count of 0 stores 0.
    m.OpStore(m.OpAccessChain(element_pointer, buffers[1], zero, index), acc);
    m.OpReturn();
    m.OpFunctionEnd();

    const Id values[2][2] = {{zero, next_k}, {zero, next_acc}};
    std::size_t phi = 0;
    // The calls go phi by phi and, within one, parent by parent. Adding i after the read moves to
    // the next row once parent 1 is answered: phi stays 0, becomes 1, stays 1, becomes 2. This
    // stepping works for exactly two parents.
    m.PatchDeferredPhi([&](u32 i, Id parent) {
        const Sirit::PhiIncoming incoming{values[phi][i], parent};
        phi += i;
        return incoming;
    });
    // From SPIR-V 1.4 on, the interface lists every global variable the entry point uses, not just
    // inputs and outputs, so the buffers and the push block belong here.
    m.AddEntryPoint(spv::ExecutionModel::GLCompute, main, "main", global_id, buffers[0], buffers[1],
                    push);
    m.AddExecutionMode(main, spv::ExecutionMode::LocalSize, GroupSize, 1, 1);
    return m.Assemble();
}

TEST(SpirvKernel, LoopWithPhisOverStorageBuffersAndPushConstants) {
    const std::vector<u32> code = BuildKernel();
    ASSERT_EQ(SpirvTest::Validate(code), "");

    Vulkan::Instance& instance = VkTest::Device();
    const vk::Device device = instance.GetDevice();
    constexpr u64 size = Invocations * sizeof(u32);
    Vulkan::StagingBuffer input{instance, size, VideoCore::MemoryType::HostCached};
    Vulkan::StagingBuffer output{instance, size, VideoCore::MemoryType::HostCached};
    std::vector<u32> inputs(Invocations);
    for (u32 i = 0; i < Invocations; ++i) {
        inputs[i] = i * 2654435761u;
    }
    std::memcpy(input.Mapped(), inputs.data(), size);
    // Cleared so that leftover memory contents cannot pass for results.
    std::memset(output.Mapped(), 0, size);
    const Push push{37, 0x9E3779B1u};

    const std::array bindings{
        vk::DescriptorSetLayoutBinding{0, vk::DescriptorType::eStorageBuffer, 1,
                                       vk::ShaderStageFlagBits::eCompute},
        vk::DescriptorSetLayoutBinding{1, vk::DescriptorType::eStorageBuffer, 1,
                                       vk::ShaderStageFlagBits::eCompute},
    };
    // With push descriptors no set is allocated from a pool; the writes are recorded straight into
    // the command buffer, and their destination set stays empty.
    const vk::UniqueDescriptorSetLayout set_layout =
        Vulkan::Check(device.createDescriptorSetLayoutUnique(
            {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings}));
    const vk::PushConstantRange push_range{vk::ShaderStageFlagBits::eCompute, 0, sizeof(Push)};
    const vk::DescriptorSetLayout set_layout_handle = *set_layout;
    const vk::UniquePipelineLayout layout =
        Vulkan::Check(device.createPipelineLayoutUnique({{}, set_layout_handle, push_range}));
    const vk::ShaderModule module = Vulkan::CompileSPV(code, device);
    const vk::UniquePipeline pipeline = Vulkan::Check(device.createComputePipelineUnique(
        {}, {{}, {{}, vk::ShaderStageFlagBits::eCompute, module, "main"}, *layout}));
    // A pipeline no longer needs its shader module once it has been created, and this plain handle
    // has no owner to destroy it.
    device.destroyShaderModule(module);

    const std::array infos{vk::DescriptorBufferInfo{input.Handle(), 0, size},
                           vk::DescriptorBufferInfo{output.Handle(), 0, size}};
    const std::array writes{
        vk::WriteDescriptorSet{{}, 0, 0, 1, vk::DescriptorType::eStorageBuffer, {}, &infos[0]},
        vk::WriteDescriptorSet{{}, 1, 0, 1, vk::DescriptorType::eStorageBuffer, {}, &infos[1]},
    };
    VkTest::RunOnce(instance, [&](vk::CommandBuffer cmd) {
        cmd.bindPipeline(vk::PipelineBindPoint::eCompute, *pipeline);
        cmd.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, *layout, 0, writes);
        cmd.pushConstants(*layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(Push), &push);
        cmd.dispatch(Groups, 1, 1);
        // Makes the shader's writes available to host reads; waiting for the work to complete does
        // not do that by itself.
        const vk::MemoryBarrier to_host{vk::AccessFlagBits::eShaderWrite,
                                        vk::AccessFlagBits::eHostRead};
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eComputeShader,
                            vk::PipelineStageFlagBits::eHost, {}, to_host, {}, {});
    });

    std::vector<u32> results(Invocations);
    std::memcpy(results.data(), output.Mapped(), size);
    for (u32 i = 0; i < Invocations; ++i) {
        ASSERT_EQ(results[i], HostKernel(inputs[i], push)) << "invocation " << i;
    }
}

} // namespace
