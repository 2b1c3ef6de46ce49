// The Vulkan device's allocator and clock against the driver calls they
// stand in for, measured side by side in one run: sub-allocation against a
// bare vkAllocateMemory/vkFreeMemory pair, and Semaphore::Refresh against a
// bare counter read.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench_timing.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/semaphore.h"

namespace {

using bench::clock_type;

// Both times are totals in seconds for `count` items, so dividing by the count and multiplying by
// 1e9 gives nanoseconds per item: 0.0000256 s over 256 items prints as 100 ns. The factor is
// reference over measured, so a value below 1 means the measured side was slower.
void Report(const char* what, double measured, const char* reference_name, double reference,
            int count) {
    std::printf("vulkan: %s %.0f ns, %s %.0f ns: %.1fx faster\n", what, measured / count * 1e9,
                reference_name, reference / count * 1e9, reference / measured);
}

// 1024 x 1024 texels of 4 bytes are 4 MiB of pixel data. What the driver asks for may be larger,
// so callers query the requirements instead of assuming that size.
vk::ImageCreateInfo Image4MiB() {
    return {{},
            vk::ImageType::e2D,
            vk::Format::eR8G8B8A8Unorm,
            {1024, 1024, 1},
            1,
            1,
            vk::SampleCountFlagBits::e1,
            vk::ImageTiling::eOptimal,
            vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eTransferDst};
}

} // namespace

int main() {
    // Unbuffered, so each result appears as soon as it is measured and survives if a later step
    // aborts.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    Vulkan::Instance instance{-1, false};
    const vk::Device device = instance.GetDevice();
    Vulkan::MemoryAllocator& allocator = *instance.GetAllocator();
    // ~0u leaves every memory type allowed, so the device-local property alone decides. The bare
    // driver allocations below all use this index.
    const u32 memory_type = *allocator.FindMemoryType(~0u, VideoCore::MemoryType::DeviceLocal);
    constexpr int Count = 256;
    constexpr int Rounds = 9;
    std::vector<Vulkan::Allocation> allocations(Count);
    std::vector<vk::DeviceMemory> memories(Count);

    // Sub-allocation against a bare driver allocation of the same size.
    const auto compare_allocate = [&](const char* what, const vk::MemoryRequirements& requirements,
                                      bool linear) {
        const double sub = bench::best_of(Rounds, [&] {
            // All 256 allocations are live together before the first is freed, so the cost
            // includes finding room beside many neighbours and not just reusing one slot. Each
            // round frees what it took, so the next starts with none of them live.
            for (auto& a : allocations) {
                (void)allocator.Allocate(requirements, VideoCore::MemoryType::DeviceLocal, linear,
                                         false, &a);
            }
            for (auto a : allocations) {
                allocator.Free(a);
            }
        });
        const double bare = bench::best_of(Rounds, [&] {
            for (auto& m : memories) {
                m = device.allocateMemory({requirements.size, memory_type}).value;
            }
            for (auto m : memories) {
                device.freeMemory(m);
            }
        });
        Report(what, sub, "bare vkAllocateMemory/vkFreeMemory", bare, Count);
    };
    // A hand-written requirement: 64 KiB in size, 256-byte alignment, any memory type. `linear` is
    // true because this stands for a buffer; the optimally tiled image below passes false.
    compare_allocate("allocate+free of a 64 KiB buffer", {64 * 1024, 256, ~0u}, true);
    {
        // The probe exists only to ask the driver for size and alignment. The requirements are a
        // plain value, so the image can go before they are used, and no memory is ever bound to
        // it.
        const vk::Image probe = device.createImage(Image4MiB()).value;
        const vk::MemoryRequirements requirements = device.getImageMemoryRequirements(probe);
        device.destroyImage(probe);
        compare_allocate("allocate+free of a 4 MiB image's memory", requirements, false);
    }
    {
        const vk::ImageCreateInfo info = Image4MiB();
        std::vector<vk::Image> images(Count);
        // Here image creation and destruction are timed on both sides, so the ratio comes out
        // closer to 1 than for memory alone when the driver's image calls dominate.
        const double sub = bench::best_of(Rounds, [&] {
            for (int i = 0; i < Count; ++i) {
                (void)allocator.CreateImage(info, VideoCore::MemoryType::DeviceLocal, &images[i],
                                            &allocations[i]);
            }
            for (int i = 0; i < Count; ++i) {
                allocator.DestroyImage(images[i], allocations[i]);
            }
        });
        // Spells out the steps of an image with its own memory: create, query, allocate, bind. The
        // query is repeated per image because it belongs to the cost of this route.
        const double bare = bench::best_of(Rounds, [&] {
            for (int i = 0; i < Count; ++i) {
                images[i] = device.createImage(info).value;
                const auto requirements = device.getImageMemoryRequirements(images[i]);
                memories[i] = device.allocateMemory({requirements.size, memory_type}).value;
                (void)device.bindImageMemory(images[i], memories[i], 0);
            }
            for (int i = 0; i < Count; ++i) {
                // The image goes first, so no live image is left bound to freed memory.
                device.destroyImage(images[i]);
                device.freeMemory(memories[i]);
            }
        });
        Report("create+destroy of a 4 MiB image", sub,
               "the same with bare vkAllocateMemory/vkFreeMemory", bare, Count);
    }
    {
        Vulkan::Semaphore semaphore{instance, "work"};
        constexpr int Calls = 200000;
        // The loop submits no work, so this is the cost of polling alone, with no waiting in it.
        const double refresh = bench::best_of(5, [&] {
            for (int i = 0; i < Calls; ++i) {
                semaphore.Refresh();
            }
        });
        const double bare = bench::best_of(5, [&] {
            for (int i = 0; i < Calls; ++i) {
                (void)device.getSemaphoreCounterValue(semaphore.Handle());
            }
        });
        // Rates are in millions: 200000 calls in 0.002 s print as 100 M calls/s. The ratio is bare
        // time over Refresh time, so above 1 means Refresh is the cheaper call.
        std::printf("vulkan: Semaphore::Refresh %.1f M calls/s, bare vkGetSemaphoreCounterValue "
                    "%.1f M calls/s: ratio %.2fx\n",
                    Calls / refresh / 1e6, Calls / bare / 1e6, bare / refresh);
    }
    return 0;
}
