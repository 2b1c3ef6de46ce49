/*
 * Records a compute pass that turns fault bits into a list of addresses in one slot of a
 * host-readable ring, and later hands those addresses to a callback. The constructor builds the
 * pipeline and both buffers once. ProcessFaultBuffer takes the next slot, records the pass and
 * defers ParseResult, which reads the slot back and calls obtain. slot_ticks links the two: a
 * non-zero tick marks a slot whose result is still to be parsed, and such a slot is not reused
 * before that.
 */
#include "video_core/buffer_cache/fault_manager.h"

#include <cstring>
#include <string>

#include "common/assert.h"
#include "common/log.h"
#include "common/thread.h"
#include "host_shaders/fault_buffer_parser_comp.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/platform.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/vulkan/shader_util.h"

namespace VideoCore {

namespace {

constexpr u64 DownloadBytes = FaultManager::SlotBytes * FaultManager::SlotCount;

} // namespace

// The fault buffer has a bit per block, so 2^20 blocks take 128 KiB. The shift rounds down:
// n_blocks must be a multiple of 8 for every block to have its bit. The buffer's initializer uses
// fault_buffer_size, which must stay declared ahead of it.
FaultManager::FaultManager(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler_,
                           Obtain obtain_, u32 block_shift, u64 n_blocks_)
    : scheduler{scheduler_}, obtain{std::move(obtain_)},
      block_size{u64{1} << block_shift}, n_blocks{n_blocks_}, fault_buffer_size{n_blocks_ >> 3},
      fault_buffer{instance, 0, fault_buffer_size, MemoryType::DeviceLocal, "Fault Buffer"},
      download_buffer{instance, 0, DownloadBytes, MemoryType::HostCached, "Fault Buffer Download"} {
    ASSERT_MSG(!download_buffer.Mapped().empty(), "The fault download buffer is not mapped");
    const vk::Device device = instance.GetDevice();
    const std::array<vk::DescriptorSetLayoutBinding, 2> bindings{{
        {0, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eCompute},
        {1, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eCompute},
    }};
    // Push descriptors are recorded into the command buffer, so there are no descriptor sets to
    // keep alive for each slot.
    descriptor_set_layout = Vulkan::Check(device.createDescriptorSetLayoutUnique(
        {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings}));
    const vk::ShaderModule module =
        Vulkan::CompileSPV(HostShaders::FAULT_BUFFER_PARSER_COMP, device);
    Vulkan::SetObjectName(device, module, std::string_view{"Fault Buffer Parser"});
    const vk::DescriptorSetLayout layout = *descriptor_set_layout;
    pipeline_layout = Vulkan::Check(device.createPipelineLayoutUnique({{}, layout}));
    const std::array<u32, 2> constants{block_shift, MaxPageFaults};
    // Constant 0 is read at byte 0 and constant 1 at byte 4, which must match the order of the
    // array above.
    const std::array<vk::SpecializationMapEntry, 2> entries{{{0, 0, 4}, {1, 4, 4}}};
    const vk::SpecializationInfo specialization{entries,
                                                vk::ArrayProxyNoTemporaries<const u32>{constants}};
    const vk::PipelineShaderStageCreateInfo stage{
        {}, vk::ShaderStageFlagBits::eCompute, module, "main", &specialization};
    pipeline = Vulkan::Check(device.createComputePipelineUnique(
        {}, vk::ComputePipelineCreateInfo{{}, stage, *pipeline_layout}));
    Vulkan::SetObjectName(device, *pipeline, std::string_view{"Fault Buffer Parser Pipeline"});
    // Vulkan lets a shader module go once the pipelines using it have been created.
    device.destroyShaderModule(module);
}

FaultManager::~FaultManager() = default;

void FaultManager::ProcessFaultBuffer() {
    const std::string thread = Common::GetCurrentThreadName();
    ASSERT_MSG(thread != "zarn:VkRecorder" && thread != "zarn:VkSubmit",
               "The fault buffer is parsed on {}, which the parse would wait for", thread);
    const u32 slot = next_slot;
    // The ring has come round to a slot still in flight, as on a ninth call with no parse
    // finished. Waiting and then running the deferred operations lets ParseResult read the slot
    // before it is cleared below.
    if (slot_ticks[slot] != 0) {
        scheduler.Wait(slot_ticks[slot]);
        scheduler.PopPendingOperations();
    }
    u8* const slot_memory = download_buffer.Mapped().data() + slot * SlotBytes;
    // The count must start at zero for each parse. The flush makes the zeros visible to the device
    // even if the cached memory is not coherent.
    std::memset(slot_memory, 0, SlotBytes);
    download_buffer.Flush(slot * SlotBytes, SlotBytes);
    // Vulkan does not allow a dispatch inside a rendering scope.
    scheduler.EndRendering();
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    // Fault bits set by earlier shaders, and earlier transfer writes to the buffer, must be
    // visible to the parse.
    const vk::BufferMemoryBarrier2 before{
        vk::PipelineStageFlagBits2::eAllCommands,
        vk::AccessFlagBits2::eShaderWrite | vk::AccessFlagBits2::eTransferWrite,
        vk::PipelineStageFlagBits2::eComputeShader,
        vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eShaderWrite,
        VK_QUEUE_FAMILY_IGNORED,
        VK_QUEUE_FAMILY_IGNORED,
        fault_buffer.Handle(),
        0,
        VK_WHOLE_SIZE};
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, before, {}});
    cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, *pipeline);
    const vk::DescriptorBufferInfo faults{fault_buffer.Handle(), 0, fault_buffer_size};
    const vk::DescriptorBufferInfo download{download_buffer.Handle(), slot * SlotBytes, SlotBytes};
    const std::array<vk::WriteDescriptorSet, 2> writes{{
        {{}, 0, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &faults},
        {{}, 1, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &download},
    }};
    cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, *pipeline_layout, 0, writes);
    // Each 32-bit word covers 32 blocks and each group 64 words, rounded up: 2080 blocks are 65
    // words and need 2 groups.
    cmdbuf.dispatch(static_cast<u32>(((n_blocks >> 5) + 63) >> 6), 1, 1);
    // The shaders that set bits come after; the slot is read by the host.
    const std::array<vk::BufferMemoryBarrier2, 2> after{{
        {vk::PipelineStageFlagBits2::eComputeShader, vk::AccessFlagBits2::eShaderWrite,
         vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eShaderWrite,
         VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, fault_buffer.Handle(), 0, VK_WHOLE_SIZE},
        {vk::PipelineStageFlagBits2::eComputeShader, vk::AccessFlagBits2::eShaderWrite,
         vk::PipelineStageFlagBits2::eHost, vk::AccessFlagBits2::eHostRead, VK_QUEUE_FAMILY_IGNORED,
         VK_QUEUE_FAMILY_IGNORED, download_buffer.Handle(), slot * SlotBytes, SlotBytes},
    }};
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, after, {}});
    scheduler.DeferOperation([this, slot] { ParseResult(slot); });
    slot_ticks[slot] = scheduler.CurrentTick();
    next_slot = (slot + 1) % SlotCount;
}

// Runs as the deferred operation of the parse. fault_ranges is shared by all slots, so it is
// emptied first.
void FaultManager::ParseResult(u32 slot) {
    fault_ranges.Clear();
    download_buffer.Invalidate(slot * SlotBytes, SlotBytes);
    const u8* const slot_memory = download_buffer.Mapped().data() + slot * SlotBytes;
    u32 count = 0;
    std::memcpy(&count, slot_memory, sizeof count);
    // A slot has 8192 / 8 = 1024 words, and the first holds the count. That leaves 1023 addresses;
    // a larger count would read past the slot.
    count = std::min(count, MaxPageFaults - 1);
    for (u32 i = 1; i <= count; ++i) {
        u64 address = 0;
        std::memcpy(&address, slot_memory + i * sizeof(u64), sizeof address);
        // Adjacent blocks merge: with 64 KiB blocks, faults at 0x10000 and 0x20000 become one call
        // for 0x20000 bytes.
        fault_ranges.Add(address, address + block_size);
        LOG_INFO(Render_Vulkan, "Accessed non-GPU cached memory at {:#x}", address);
    }
    fault_ranges.ForEach([this](u64 begin, u64 end) {
        ASSERT_MSG(end - begin <= 0xFFFFFFFF, "Buffer size is too large");
        obtain(begin, end - begin);
    });
    // Frees the slot, so that the next use of it does not wait.
    slot_ticks[slot] = 0;
}

} // namespace VideoCore
