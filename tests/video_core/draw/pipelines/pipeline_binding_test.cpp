// BindResources on the device: a kernel reads its inputs and writes a
// buffer through push descriptors and through a descriptor set, with the
// scheduler issuing at once and recording for its recorder thread.
#include <cstring>
#include <numeric>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/zarn/zarn_threads.h"
#include "host_shaders/binding_comp.h"
#include "host_shaders/binding_three_comp.h"
#include "host_shaders/binding_wide_comp.h"
#include "video_core/draw/pipelines/binding.h"
#include "video_core/vulkan/platform.h"
#include "video_core/vulkan/resource_pool.h"
#include "video_core/vulkan/scheduler.h"
#include "vk_test_device.h"

namespace {

using Vulkan::Check;

constexpr u32 Threads = 64;

// The kernel's own layout: its inputs as one array binding, then the
// output, and with `sampler` a sampler binding the kernel does not read;
// push descriptors below the device's limit, as the pipelines decide it.
class KernelPipeline : public Vulkan::Pipeline {
  public:
    KernelPipeline(const Vulkan::Instance& instance_, Vulkan::Scheduler& scheduler_,
                   Vulkan::DescriptorHeap& heap, const Shader::Profile& profile_,
                   std::span<const u32> spirv, u32 inputs, bool sampler = false)
        : Vulkan::Pipeline{instance_, scheduler_, heap, profile_, {}, true} {
        const vk::Device device = instance.GetDevice();
        const u32 total = inputs + 1 + (sampler ? 1 : 0);
        uses_push_descriptors = total < instance.GetPushDescriptorProperties().maxPushDescriptors;
        const std::array<vk::DescriptorSetLayoutBinding, 3> bindings{{
            {0, vk::DescriptorType::eStorageBuffer, inputs, vk::ShaderStageFlagBits::eCompute},
            {inputs, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eCompute},
            {inputs + 1, vk::DescriptorType::eSampler, 1, vk::ShaderStageFlagBits::eCompute},
        }};
        const vk::DescriptorSetLayoutCreateInfo layout_info{
            uses_push_descriptors ? vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR
                                  : vk::DescriptorSetLayoutCreateFlags{},
            sampler ? 3u : 2u, bindings.data()};
        desc_layout = Check(device.createDescriptorSetLayoutUnique(layout_info));
        const vk::PushConstantRange range{vk::ShaderStageFlagBits::eCompute, 0, PushSize};
        const vk::DescriptorSetLayout set_layout = *desc_layout;
        pipeline_layout = Check(device.createPipelineLayoutUnique({{}, set_layout, range}));
        const vk::UniqueShaderModule module =
            Check(device.createShaderModuleUnique({{}, spirv.size_bytes(), spirv.data()}));
        const vk::ComputePipelineCreateInfo info{
            {}, {{}, vk::ShaderStageFlagBits::eCompute, *module, "main"}, *pipeline_layout};
        pipeline = Check(device.createComputePipelineUnique({}, info));
    }
};

class HostBuffer {
  public:
    HostBuffer(const Vulkan::Instance& instance, u32 words) : device{instance.GetDevice()} {
        buffer =
            Check(device.createBuffer({{}, words * 4u, vk::BufferUsageFlagBits::eStorageBuffer}));
        const vk::MemoryRequirements req = device.getBufferMemoryRequirements(buffer);
        const auto& props = instance.GetMemoryProperties();
        for (u32 i = 0; i < props.memoryTypeCount; ++i) {
            const auto flags = props.memoryTypes[i].propertyFlags;
            if ((req.memoryTypeBits & (1u << i)) &&
                (flags & vk::MemoryPropertyFlagBits::eHostVisible) &&
                (flags & vk::MemoryPropertyFlagBits::eHostCoherent)) {
                memory = Check(device.allocateMemory({req.size, i}));
                break;
            }
        }
        Check(device.bindBufferMemory(buffer, memory, 0));
        data = static_cast<u32*>(Check(device.mapMemory(memory, 0, VK_WHOLE_SIZE)));
        std::memset(data, 0, words * 4u);
    }
    ~HostBuffer() {
        device.destroyBuffer(buffer);
        device.freeMemory(memory);
    }
    HostBuffer(const HostBuffer&) = delete;
    HostBuffer& operator=(const HostBuffer&) = delete;

    vk::DescriptorBufferInfo Info() const { return {buffer, 0, VK_WHOLE_SIZE}; }

    vk::Device device;
    vk::Buffer buffer;
    vk::DeviceMemory memory;
    u32* data = nullptr;
};

constexpr std::array<vk::DescriptorPoolSize, 1> PoolSizes{
    {{vk::DescriptorType::eStorageBuffer, 1024}}};

struct Road {
    const char* name;
    bool recorder;
    // Deferred recording switched off (mask bit 4) while the recorder runs.
    bool deferred_off = false;
};

class DeferredRecordingOff {
  public:
    explicit DeferredRecordingOff(bool on) {
        ZarnRuntime::DisabledOptimizations().store(on ? 1u << 4 : 0);
    }
    ~DeferredRecordingOff() { ZarnRuntime::DisabledOptimizations().store(0); }
};

struct Nothing {
    void operator()(vk::CommandBuffer) const {}
};

// Fills the recording chunk with empty commands and a data block until
// `room` bytes are left in it for the bind.
void LeaveRoom(Vulkan::Scheduler& scheduler, u64 room) {
    constexpr u64 Size = Vulkan::RecordChunk::Size;
    constexpr u64 Empty = sizeof(Vulkan::RecordChunk::TypedCommand<Nothing>);
    while (Size - scheduler.ChunkUsed() > room + 2 * Empty) {
        scheduler.Record(Nothing{});
    }
    const u64 block = Size - scheduler.ChunkUsed() - room - Empty;
    ASSERT_NE(scheduler.AllocateRecordData(block), nullptr);
    scheduler.Record(Nothing{});
    ASSERT_EQ(Size - scheduler.ChunkUsed(), room);
}

// `reversed` lists the output's write first, so that the writes' arrays do
// not follow each other in write order; `sampler` puts a sampler's write,
// whose array is of image descriptors, between the two buffer writes. A
// `room` leaves that many bytes in the recording chunk for the bind.
void RunKernel(const Road road, u32 inputs, std::span<const u32> spirv, bool expect_push,
               bool reversed = false, bool sampler = false, u64 room = 0) {
    Vulkan::Instance& instance = VkTest::Device();
    Vulkan::SchedulerOptions options;
    options.record_thread = road.recorder;
    Vulkan::Scheduler scheduler{instance, road.recorder, options};
    const DeferredRecordingOff mask{road.deferred_off};
    ASSERT_EQ(scheduler.IsDirect(), !road.recorder || road.deferred_off) << road.name;
    Vulkan::DescriptorHeap heap{instance, &scheduler.GetSemaphore(), PoolSizes, 64};
    const Shader::Profile profile{};
    const KernelPipeline pipeline{instance, scheduler, heap, profile, spirv, inputs, sampler};
    ASSERT_EQ(pipeline.UsesPushDescriptors(), expect_push);
    const vk::UniqueSampler sampler_object =
        Check(instance.GetDevice().createSamplerUnique(vk::SamplerCreateInfo{}));
    vk::DescriptorImageInfo sampler_info{*sampler_object};

    std::vector<std::unique_ptr<HostBuffer>> sources;
    for (u32 k = 0; k < inputs; ++k) {
        sources.push_back(std::make_unique<HostBuffer>(instance, 1));
        sources.back()->data[0] = k + 1;
    }
    const HostBuffer output{instance, Threads};
    const HostBuffer decoy{instance, Threads};

    // Two draws' worth of writes in the caller's scratch: the first draw's,
    // then refilled for a second draw that points everything at the decoy.
    std::vector<vk::DescriptorBufferInfo> infos;
    for (const auto& source : sources) {
        infos.push_back(source->Info());
    }
    infos.push_back(output.Info());
    std::vector<vk::WriteDescriptorSet> writes{
        {{}, 0, 0, inputs, vk::DescriptorType::eStorageBuffer, nullptr, infos.data()},
        {{}, inputs, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &infos[inputs]},
    };
    // A stale image pointer of a buffer write is not the binding's to read.
    writes[1].pImageInfo = reinterpret_cast<const vk::DescriptorImageInfo*>(0x10);
    if (reversed) std::swap(writes[0], writes[1]);
    if (sampler) {
        writes.insert(
            writes.begin() + 1,
            vk::WriteDescriptorSet{
                {}, inputs + 1, 0, 1, vk::DescriptorType::eSampler, &sampler_info, nullptr});
    }

    const u64 sets_before = heap.GetCounters().batch_allocations;
    const vk::Pipeline handle = pipeline.Handle();
    scheduler.Record([handle](vk::CommandBuffer cmdbuf) {
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, handle);
    });
    Shader::PushData push{};
    push.motion_param = 1000;
    if (room != 0) LeaveRoom(scheduler, room);
    pipeline.BindResources(writes, push);
    if (road.deferred_off) {
        // Switched to direct recording by the bind, whatever the mask says now.
        ZarnRuntime::DisabledOptimizations().store(0);
        EXPECT_TRUE(scheduler.IsDirect());
        ZarnRuntime::DisabledOptimizations().store(1u << 4);
    }
    for (auto& info : infos) {
        info = decoy.Info();
    }
    sampler_info = vk::DescriptorImageInfo{};
    writes.clear();
    scheduler.Record([](vk::CommandBuffer cmdbuf) {
        cmdbuf.dispatch(1, 1, 1);
        const vk::MemoryBarrier barrier{vk::AccessFlagBits::eShaderWrite,
                                        vk::AccessFlagBits::eHostRead};
        cmdbuf.pipelineBarrier(vk::PipelineStageFlagBits::eComputeShader,
                               vk::PipelineStageFlagBits::eHost, {}, barrier, {}, {});
    });
    scheduler.Finish();

    const u32 sum = inputs * (inputs + 1) / 2;
    for (u32 i = 0; i < Threads; ++i) {
        ASSERT_EQ(output.data[i], sum + i + 1000) << road.name << " " << reversed << " " << i;
        ASSERT_EQ(decoy.data[i], 0u) << road.name << " " << reversed << " " << i;
    }
    EXPECT_EQ(heap.GetCounters().batch_allocations - sets_before, expect_push ? 0u : 1u);
}

constexpr Road Roads[] = {{"direct", false}, {"deferred", true}, {"mask bit 4", true, true}};

TEST(PipelineBinding, KernelWritesThroughPushDescriptors) {
    for (const Road road : Roads) {
        for (const bool reversed : {false, true}) {
            for (const bool sampler : {false, true}) {
                RunKernel(road, 1, HostShaders::BINDING_COMP, true, reversed, sampler);
            }
        }
    }
}

// Three inputs make an array longer than one descriptor's; with the
// recording chunk nearly full the bind lands whole in it or in the next.
TEST(PipelineBinding, ALongArrayIsPushedWhateverRoomTheChunkHasLeft) {
    for (const Road road : Roads) {
        RunKernel(road, 3, HostShaders::BINDING_THREE_COMP, true);
    }
    for (const u64 room : {136u, 176u, 208u, 232u, 248u, 256u, 288u, 320u}) {
        for (const bool reversed : {false, true}) {
            RunKernel(Roads[1], 3, HostShaders::BINDING_THREE_COMP, true, reversed, false, room);
        }
    }
}

TEST(PipelineBinding, ThirtyTwoBindingsTakeASet) {
    ASSERT_EQ(VkTest::Device().GetPushDescriptorProperties().maxPushDescriptors, 32u);
    for (const Road road : Roads) {
        RunKernel(road, 31, HostShaders::BINDING_WIDE_COMP, false);
    }
}

TEST(PipelineBinding, NoResourcesBindsNoSet) {
    Vulkan::Instance& instance = VkTest::Device();
    Vulkan::Scheduler scheduler{instance, true, {}};
    Vulkan::DescriptorHeap heap{instance, &scheduler.GetSemaphore(), PoolSizes, 64};
    const Shader::Profile profile{};
    // Past the push limit, so a set would be taken if anything were bound.
    const KernelPipeline pipeline{
        instance, scheduler, heap, profile, HostShaders::BINDING_WIDE_COMP, 31};
    EXPECT_EQ(pipeline.PushStages(), vk::ShaderStageFlags{vk::ShaderStageFlagBits::eCompute});
    EXPECT_EQ(pipeline.BindPoint(), vk::PipelineBindPoint::eCompute);
    const vk::Pipeline handle = pipeline.Handle();
    scheduler.Record([handle](vk::CommandBuffer cmdbuf) {
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, handle);
    });
    pipeline.BindResources({}, Shader::PushData{});
    scheduler.Finish();
    EXPECT_EQ(heap.GetCounters().batch_allocations, 0u);
}

} // namespace
