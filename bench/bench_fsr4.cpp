// The FSR 4.1.1 replay over the synthetic passes at 1920x1080, recording
// only: heap allocations per recorded frame (goal 0), and recording a frame
// against recording as many bare push-descriptor dispatches (goal <= 2x);
// also against the same dispatches each followed by the replay's barrier,
// which tells its cost apart.
#include "bench_alloc_count.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include <malloc.h>

#include "bench_storage_image.h"
#include "bench_timing.h"
#include "video_core/upscale/fsr4/fsr411_upscaler.h"
#include "video_core/vulkan/instance.h"

namespace {

// This is the output size; the three input images and the render size in main are half of it on
// each axis, 960x540.
constexpr u32 Width = 1920;
constexpr u32 Height = 1080;
// Passes a frame dispatches with sharpening and auto-exposure off.
constexpr u32 Dispatches = 27;
// All 300 frames of a round go into one command buffer, so every printed per-frame figure is a
// total divided by this count.
constexpr int Frames = 300;

// The reference: bind, push one storage buffer and dispatch, `Dispatches`
// times, with one of the replay's own model passes.
struct Bare {
    // Everything the reference needs is built here, so that Record pays only for binding, pushing,
    // dispatching and the optional barrier. The instance is kept by reference and must outlive
    // this object, whose destructor asks it for the device again.
    Bare(const Vulkan::Instance& instance_) : instance{instance_} {
        const vk::Device device = instance.GetDevice();
        std::ifstream file(ZARN_REPLAY_ASSETS "/t1080_m0/pass1.spv", std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(file), {}};
        // Binding numbers and types must agree with the writes in Record: two storage buffers at 0
        // and 1, one uniform buffer at 2.
        const std::array<vk::DescriptorSetLayoutBinding, 3> bindings{{
            {0, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eCompute},
            {1, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eCompute},
            {2, vk::DescriptorType::eUniformBuffer, 1, vk::ShaderStageFlagBits::eCompute},
        }};
        // The push-descriptor flag is what lets Record write descriptors straight into the command
        // buffer, with no descriptor pool or allocated set.
        set_layout = device
                         .createDescriptorSetLayout(
                             {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings})
                         .value;
        layout = device.createPipelineLayout({{}, set_layout}).value;
        // Vulkan takes the code size in bytes although the code pointer is to 32-bit words, hence
        // bytes.size() beside the cast.
        const vk::ShaderModule module =
            device
                .createShaderModule({{}, bytes.size(), reinterpret_cast<const u32*>(bytes.data())})
                .value;
        pipeline =
            device
                .createComputePipeline(
                    {}, {{}, {{}, vk::ShaderStageFlagBits::eCompute, module, "main"}, layout})
                .value;
        // A pipeline no longer needs its shader module once it has been created.
        device.destroyShaderModule(module);
        // One buffer of 65536 bytes backs all three bindings, so it carries both the storage and
        // the uniform usage.
        buffer = device
                     .createBuffer({{},
                                    1 << 16,
                                    vk::BufferUsageFlagBits::eStorageBuffer |
                                        vk::BufferUsageFlagBits::eUniformBuffer})
                     .value;
        // The allocation uses the size and memory types reported here, since the driver may ask
        // for more than the 65536 bytes requested.
        const vk::MemoryRequirements req = device.getBufferMemoryRequirements(buffer);
        memory = device
                     .allocateMemory(
                         {req.size, bench::MemoryType(instance, req.memoryTypeBits,
                                                      vk::MemoryPropertyFlagBits::eDeviceLocal)})
                     .value;
        (void)device.bindBufferMemory(buffer, memory, 0);
    }
    // There is no wait for the device because main never submits what Record writes.
    ~Bare() {
        const vk::Device device = instance.GetDevice();
        device.destroyPipeline(pipeline);
        device.destroyPipelineLayout(layout);
        device.destroyDescriptorSetLayout(set_layout);
        device.destroyBuffer(buffer);
        device.freeMemory(memory);
    }
    void Record(vk::CommandBuffer cmd, bool barriers) const {
        // The writes below hold pointers into this array, so it has to stay alive until the last
        // push of the loop.
        const vk::DescriptorBufferInfo infos[3] = {
            {buffer, 0, VK_WHOLE_SIZE}, {buffer, 0, VK_WHOLE_SIZE}, {buffer, 0, 272}};
        const std::array<vk::WriteDescriptorSet, 3> writes{{
            {{}, 0, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &infos[0]},
            {{}, 1, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &infos[1]},
            {{}, 2, 0, 1, vk::DescriptorType::eUniformBuffer, nullptr, &infos[2]},
        }};
        // Pipeline and descriptors are set again on every pass although they do not change, so a
        // frame costs 27 binds, 27 pushes and 27 dispatches, and a round of 300 frames 8100 of
        // each.
        for (u32 i = 0; i < Dispatches; ++i) {
            cmd.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
            cmd.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, layout, 0, writes);
            cmd.dispatch(15, 540, 1);
            // The barrier makes one pass's shader writes visible to the next pass's reads and
            // writes. It follows the last dispatch too, giving 27 per frame.
            if (barriers) {
                const vk::MemoryBarrier barrier{vk::AccessFlagBits::eShaderWrite,
                                                vk::AccessFlagBits::eShaderRead |
                                                    vk::AccessFlagBits::eShaderWrite};
                cmd.pipelineBarrier(vk::PipelineStageFlagBits::eComputeShader,
                                    vk::PipelineStageFlagBits::eComputeShader, {}, barrier, {}, {});
            }
        }
    }

    const Vulkan::Instance& instance;
    vk::DescriptorSetLayout set_layout;
    vk::PipelineLayout layout;
    vk::Pipeline pipeline;
    vk::Buffer buffer;
    vk::DeviceMemory memory;
};

} // namespace

int main() {
    // Each timed round resets a command buffer of 300 frames, megabytes of
    // the driver's allocations: left to itself the C heap may hand them back
    // to the kernel and fault them in again every round, on either side by
    // chance of what ran before, which swamps what is measured.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    Vulkan::Instance instance{-1, false};
    const vk::Device device = instance.GetDevice();
    constexpr vk::Format Format = vk::Format::eR16G16B16A16Sfloat;
    const bench::StorageImage color{instance, Format, Width / 2, Height / 2};
    const bench::StorageImage depth{instance, Format, Width / 2, Height / 2};
    const bench::StorageImage motion{instance, Format, Width / 2, Height / 2};
    const bench::StorageImage output{instance, Format, Width, Height};
    Bare bare{instance};
    {
        Fsr411::Upscaler upscaler{static_cast<VkPhysicalDevice>(instance.GetPhysicalDevice()),
                                  static_cast<VkDevice>(device), ZARN_REPLAY_ASSETS,
                                  Fsr411::Options{}};
        Fsr411::Frame frame;
        // Copies the raw handles and the size only; the StorageImage keeps ownership and has to
        // outlive the frames recorded with it.
        const auto entry = [](const bench::StorageImage& image) {
            return Fsr411::FrameImage{static_cast<VkImage>(image.image),
                                      static_cast<VkImageView>(image.view), image.width,
                                      image.height};
        };
        frame.color = entry(color);
        frame.depth = entry(depth);
        frame.motion = entry(motion);
        frame.output = entry(output);
        frame.output_width = Width;
        frame.output_height = Height;
        frame.render_width = Width / 2;
        frame.render_height = Height / 2;
        frame.motion_scale[0] = frame.motion_scale[1] = 1.0f;
        frame.pre_exposure = 1.0f;

        // The reset flag is required because the command buffer is reset on its own, not through
        // its pool.
        const vk::CommandPool pool =
            device
                .createCommandPool({vk::CommandPoolCreateFlagBits::eResetCommandBuffer,
                                    instance.GetQueueFamilyIndex()})
                .value;
        const vk::CommandBuffer cmd =
            device.allocateCommandBuffers({pool, vk::CommandBufferLevel::ePrimary, 1}).value[0];
        // Recorded, never submitted: only the CPU side is measured.
        const auto recording = [&](auto&& record) {
            // Begin, end and reset fall inside the timed body, so the replay and both references
            // carry the same fixed cost per round.
            return bench::best_of(9, [&] {
                (void)cmd.begin(vk::CommandBufferBeginInfo{});
                for (int i = 0; i < Frames; ++i) {
                    record();
                }
                (void)cmd.end();
                (void)cmd.reset();
            });
        };
        (void)cmd.begin(vk::CommandBufferBeginInfo{});
        // Resetting the command buffer keeps its handle, so this one assignment serves every later
        // recording.
        frame.command_buffer = static_cast<VkCommandBuffer>(cmd);
        // One frame is recorded before anything is counted or timed, which keeps first-frame work
        // out of the figures and stops the run early if the replay cannot record.
        if (!upscaler.Record(frame)) {
            std::fprintf(stderr, "replay: %s\n", upscaler.Error().c_str());
            return 1;
        }
        (void)cmd.end();
        (void)cmd.reset();

        BenchAlloc::allocations = 0;
        bool good = true;
        (void)cmd.begin(vk::CommandBufferBeginInfo{});
        for (int i = 0; i < Frames; ++i) {
            // Counting is on only around Record, so allocations made by begin, end and reset are
            // left out.
            BenchAlloc::counting = true;
            // Record stands left of && so that it still runs after a failed frame; the other way
            // round, the first failure would skip all later frames and lower the count.
            good = upscaler.Record(frame) && good;
            BenchAlloc::counting = false;
        }
        (void)cmd.end();
        (void)cmd.reset();
        // The cast keeps fractions: 150 allocations over 300 frames print as 0.50, where integer
        // division would give 0.
        std::printf("replay: %.2f heap allocations per frame over %d frames (goal 0)%s\n",
                    static_cast<double>(BenchAlloc::allocations) / Frames, Frames,
                    good ? "" : ", a frame failed");

        const double replay = recording([&] { (void)upscaler.Record(frame); });
        const double reference = recording([&] { bare.Record(cmd, false); });
        const double with_barriers = recording([&] { bare.Record(cmd, true); });
        // Rounds are in seconds: 0.03 s over 300 frames prints as 100.0 us. The ratio uses whole
        // rounds, as the frame count cancels out.
        std::printf("replay frame %.1f us, %u bare push-descriptor dispatches %.1f us: %.2fx "
                    "(goal <= 2x)\n",
                    replay / Frames * 1e6, Dispatches, reference / Frames * 1e6,
                    replay / reference);
        std::printf("replay frame against the same dispatches with a barrier each (%.1f us): "
                    "%.2fx\n",
                    with_barriers / Frames * 1e6, replay / with_barriers);
        // Destroying the pool also frees the command buffer allocated from it.
        device.destroyCommandPool(pool);
    }
    // The goals are only printed; missing one does not change the exit status.
    return 0;
}
