// Tiling against the copies it stands beside, measured side by side in one
// run: the GPU detile and tiling of a 16 MiB surface and the C++ reference
// on every core in both directions, each against vkCmdCopyBuffer of the
// same bytes, the GPU ones also against a straight copy shader; a GPU
// detile of the same bytes in one-byte elements against that shader; and a
// 256-byte stream-buffer write (Map and Commit) against a 256-byte memcpy.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "bench_timing.h"
#include "host_shaders/bench_tiling_copy_comp.h"
#include "host_shaders/bench_tiling_copy_i64_comp.h"
#include "video_core/vulkan/options.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/memory.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/vulkan/platform.h"
#include "video_core/vulkan/shader_util.h"
#include "video_core/texture_cache/image_info.h"
#include "video_core/texture_cache/tile_manager.h"

namespace {

using VideoCore::MemoryType;

constexpr int Rounds = 5;
constexpr int Passes = 4;

// The straight copy program, with a layout like the tile manager's so that
// its dispatches go through the same recording.
struct CopyProgram {
    vk::UniqueDescriptorSetLayout set_layout;
    vk::UniquePipelineLayout layout;
    vk::UniquePipeline pipeline;
};

CopyProgram MakeCopyProgram(const Vulkan::Instance& instance) {
    const vk::Device device = instance.GetDevice();
    CopyProgram program;
    const std::array<vk::DescriptorSetLayoutBinding, 3> bindings{{
        {0, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eCompute},
        {1, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eCompute},
        {2, vk::DescriptorType::eUniformBuffer, 1, vk::ShaderStageFlagBits::eCompute},
    }};
    program.set_layout = Vulkan::Check(device.createDescriptorSetLayoutUnique(
        {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings}));
    const vk::DescriptorSetLayout set_layout = *program.set_layout;
    program.layout = Vulkan::Check(
        device.createPipelineLayoutUnique(vk::PipelineLayoutCreateInfo{{}, set_layout}));
    // The tiling programs move 8-byte pieces as 64-bit scalars where the
    // device has them; the copy does the same.
    const std::span<const u32> code =
        instance.GetFeatures().shaderInt64 == VK_TRUE
            ? std::span<const u32>{HostShaders::BENCH_TILING_COPY_I64_COMP}
            : std::span<const u32>{HostShaders::BENCH_TILING_COPY_COMP};
    const vk::ShaderModule module = Vulkan::CompileSPV(code, device);
    program.pipeline = Vulkan::Check(device.createComputePipelineUnique(
        {}, vk::ComputePipelineCreateInfo{vk::PipelineCreateFlagBits::eDispatchBase,
                                          {{}, vk::ShaderStageFlagBits::eCompute, module, "main"},
                                          *program.layout}));
    device.destroyShaderModule(module);
    return program;
}

} // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    Vulkan::Instance instance{-1, false};
    Vulkan::Scheduler scheduler{instance, true, Vulkan::ReadSchedulerOptions()};
    Vulkan::Runtime runtime{instance, scheduler};
    VideoCore::StreamBuffer stream{instance, scheduler, MemoryType::Stream, 64ull << 20};
    VideoCore::TileManager tiles{instance, scheduler, runtime, stream};

    // 2048 x 2048 RGBA8, macro-tiled: 16 MiB.
    VideoCore::ImageInfo info;
    info.pixel_format = vk::Format::eR8G8B8A8Unorm;
    info.tile_mode = AmdGpu::TileMode::Thin2DThin;
    info.array_mode = AmdGpu::GetArrayMode(info.tile_mode);
    info.props.is_tiled = true;
    info.num_bits = 32;
    info.size = {2048, 2048, 1};
    info.pitch = 2048;
    info.UpdateSize();
    const u64 bytes = info.guest_size;
    // 4096 x 4096 R8 in the same mode: the same bytes in one-byte elements.
    VideoCore::ImageInfo info8 = info;
    info8.pixel_format = vk::Format::eR8Unorm;
    info8.num_bits = 8;
    info8.size = {4096, 4096, 1};
    info8.pitch = 4096;
    info8.UpdateSize();

    VideoCore::Buffer tiled{instance, 0, bytes, MemoryType::DeviceLocal, "bench tiled"};
    VideoCore::Buffer copy_target{instance, 0, bytes, MemoryType::DeviceLocal, "bench copy"};
    tiles.DetileImage(tiled, 0, info); // builds the pipeline outside the timing
    scheduler.Finish();

    const auto detile_passes = [&] {
        for (int i = 0; i < Passes; ++i) {
            tiles.DetileImage(tiled, 0, info);
        }
        scheduler.Finish();
    };
    const auto detile8_passes = [&] {
        for (int i = 0; i < Passes; ++i) {
            tiles.DetileImage(tiled, 0, info8);
        }
        scheduler.Finish();
    };
    const auto copy_passes = [&] {
        for (int i = 0; i < Passes; ++i) {
            const vk::BufferCopy region{0, 0, bytes};
            runtime.CopyBuffer(&tiled, &copy_target, {&region, 1});
        }
        scheduler.Finish();
    };
    const double detile = bench::best_of(Rounds, detile_passes);
    const double copy = bench::best_of(Rounds, copy_passes);
    // The other direction: the tiling program alone, as a write-back runs it,
    // reading a buffer like the tile manager's intermediate through texel
    // views (a write-back also copies the image out first, which is not
    // tiling).
    const vk::Device device = instance.GetDevice();
    VideoCore::UniqueBuffer linear_source{device, instance.GetAllocator()};
    linear_source.Create(vk::BufferCreateInfo{{},
                                              bytes,
                                              vk::BufferUsageFlagBits::eStorageBuffer |
                                                  vk::BufferUsageFlagBits::eUniformTexelBuffer},
                         MemoryType::DeviceLocal);
    const std::array<vk::Format, 3> formats = VideoCore::TileManager::SourceViewFormats(32);
    VideoCore::TileManager::SourceViews source_views{};
    for (std::size_t i = 0; i < formats.size(); ++i) {
        source_views[i] = Vulkan::Check(device.createBufferView(
            vk::BufferViewCreateInfo{{}, linear_source.Handle(), formats[i], 0, bytes}));
    }
    const vk::Pipeline tiling = tiles.GetTilingPipeline(info, true, true);
    const VideoCore::TilingInfo tiler_block = VideoCore::MakeTilingInfo(info, 1);
    const u64 uniform_alignment = instance.GetProperties().limits.minUniformBufferOffsetAlignment;
    // One invocation per micro tile.
    const u32 groups = static_cast<u32>(bytes / 4 / 64 / 64);
    const auto tile_passes = [&] {
        for (int i = 0; i < Passes; ++i) {
            const u64 at = stream.Copy(&tiler_block, sizeof(tiler_block), uniform_alignment);
            tiles.RecordTilingDispatch(
                tiling, {tiled.Handle(), 0, bytes}, {linear_source.Handle(), 0, bytes},
                {stream.Handle(), at, sizeof(tiler_block)}, groups, 0, source_views);
            scheduler.Finish();
        }
    };
    tile_passes();
    const double tile = bench::best_of(Rounds, tile_passes);
    // On a CPU device a storage-buffer access costs far more than its bytes
    // at copy bandwidth: the same bytes copied straight through storage
    // bindings in the programs' dispatch shape show what that path allows
    // (the programs' texel-view reads may pass it).
    const CopyProgram straight = MakeCopyProgram(instance);
    const auto straight_passes = [&] {
        for (int i = 0; i < Passes; ++i) {
            const u64 at = stream.Copy(&tiler_block, sizeof(tiler_block), uniform_alignment);
            tiles.RecordTilingDispatch(*straight.pipeline, {tiled.Handle(), 0, bytes},
                                       {copy_target.Handle(), 0, bytes},
                                       {stream.Handle(), at, sizeof(tiler_block)}, groups);
            scheduler.Finish();
        }
    };
    straight_passes();
    const double straight_copy = bench::best_of(Rounds, straight_passes);
    // Last: what runs before a copy changes its speed on this device (the
    // copy above, timed before the other programs first ran, goes about
    // twice as fast as after them), and the ratios above keep their order.
    double detile8 = 0.0;
    if (info8.guest_size <= bytes) {
        detile8_passes();
        detile8 = bench::best_of(Rounds, detile8_passes);
    }
    const double gib = double(bytes) * Passes / double(1ull << 30);
    std::printf("tiling: GPU detile of 16 MiB %.2f GiB/s, vkCmdCopyBuffer %.2f GiB/s: %.2fx its "
                "bandwidth (goal 0.25x)\n",
                gib / detile, gib / copy, copy / detile);
    std::printf("tiling: GPU tiling of 16 MiB %.2f GiB/s, vkCmdCopyBuffer %.2f GiB/s: %.2fx its "
                "bandwidth (goal 0.25x)\n",
                gib / tile, gib / copy, copy / tile);
    std::printf("tiling: GPU detile against a straight storage-buffer copy shader (%.2f GiB/s): "
                "%.2fx (goal at least 0.9x)\n",
                gib / straight_copy, straight_copy / detile);
    std::printf("tiling: GPU tiling against a straight storage-buffer copy shader (%.2f GiB/s): "
                "%.2fx (goal at least 0.9x)\n",
                gib / straight_copy, straight_copy / tile);
    if (info8.guest_size <= bytes) {
        const double gib8 = double(info8.guest_size) * Passes / double(1ull << 30);
        std::printf("tiling: GPU detile of 16 MiB of one-byte elements %.2f GiB/s against a "
                    "straight storage-buffer copy shader: %.2fx (goal at least 0.9x)\n",
                    gib8 / detile8, (gib8 / detile8) / (gib / straight_copy));
    }

    // The reference on every core: each thread detiles its share of the
    // elements.
    const VideoCore::TilingParams params =
        VideoCore::MakeTilingParams(info.tile_mode, info.num_bits, 1, false);
    const VideoCore::TilingInfo block = VideoCore::MakeTilingInfo(info, 1);
    std::vector<u8> source(bytes), linear(bytes);
    for (std::size_t i = 0; i < source.size(); ++i) {
        source[i] = static_cast<u8>(i * 2654435761u >> 24);
    }
    const u32 threads = std::max(1u, std::thread::hardware_concurrency());
    const u64 elements = bytes / 4;
    // Each direction on every core: each thread moves its share of the
    // elements.
    const auto on_every_core = [&](bool tiler) {
        return bench::best_of(Rounds, [&] {
            for (int i = 0; i < Passes; ++i) {
                std::vector<std::thread> workers;
                for (u32 t = 0; t < threads; ++t) {
                    workers.emplace_back([&, t] {
                        const u64 first = elements * t / threads;
                        const u64 last = elements * (t + 1) / threads;
                        if (tiler) {
                            VideoCore::TileElements(params, block, 32, linear, source, first, last);
                        } else {
                            VideoCore::DetileElements(params, block, 32, source, linear, first,
                                                      last);
                        }
                    });
                }
                for (std::thread& worker : workers) {
                    worker.join();
                }
            }
        });
    };
    const double cpu = on_every_core(false);
    const double cpu_tile = on_every_core(true);
    std::printf("tiling: C++ reference on %u threads %.2f GiB/s, vkCmdCopyBuffer %.2f GiB/s: "
                "%.2fx its bandwidth\n",
                threads, gib / cpu, gib / copy, copy / cpu);
    std::printf("tiling: C++ reference tiling on %u threads %.2f GiB/s, vkCmdCopyBuffer %.2f "
                "GiB/s: %.2fx its bandwidth\n",
                threads, gib / cpu_tile, gib / copy, copy / cpu_tile);

    // 256-byte writes through the stream buffer against plain copies; the
    // ring is large enough not to wrap.
    constexpr int Writes = 100000;
    std::vector<u8> data(256, 0x5A);
    std::vector<u8> sink(256ull * Writes);
    const double memcpy_time = bench::best_of(Rounds, [&] {
        for (int i = 0; i < Writes; ++i) {
            std::memcpy(sink.data() + 256ull * i, data.data(), 256);
        }
    });
    double stream_time = 1e9;
    for (int round = 0; round < Rounds; ++round) {
        VideoCore::StreamBuffer fresh{instance, scheduler, MemoryType::Stream, 64ull << 20};
        // First touches of fresh pages are not the ring's cost.
        std::memset(fresh.Mapped().data(), 0, fresh.Mapped().size());
        const auto start = bench::clock_type::now();
        for (int i = 0; i < Writes; ++i) {
            const auto [pointer, offset] = fresh.Map(256, 4, true);
            std::memcpy(pointer, data.data(), 256);
            fresh.Commit();
        }
        stream_time = std::min(stream_time, bench::seconds_since(start));
    }
    std::printf("tiling: stream Map+Commit of 256 bytes %.0f ns, memcpy of 256 bytes %.0f ns: "
                "%.2fx its time\n",
                stream_time / Writes * 1e9, memcpy_time / Writes * 1e9, stream_time / memcpy_time);
    scheduler.Finish();
    for (const vk::BufferView view : source_views) {
        device.destroyBufferView(view);
    }
    return 0;
}
