/*
 * Tests the Vulkan memory allocator on a real device. Data makes round trips through buffers and
 * images of each listed memory type, and the allocator's statistics are checked for sharing, heap
 * limits and leaks. The tests use one allocator from VkTest::Device, so they compare statistics as
 * differences from a snapshot and put back any limit or hook they change. The last tests cover the
 * owning handles, memory for device addresses, and the process exit on a double free.
 */
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "vk_test_device.h"

namespace {

using VideoCore::MemoryType;
constexpr MemoryType AllTypes[]{MemoryType::DeviceLocal, MemoryType::HostUncached,
                                MemoryType::HostCached, MemoryType::Stream, MemoryType::Sparse};
constexpr vk::BufferUsageFlags TransferUsage =
    vk::BufferUsageFlagBits::eTransferSrc | vk::BufferUsageFlagBits::eTransferDst;

// Plain handles with no destructor: a test that makes one also has to destroy it, or the
// statistics of the shared allocator keep counting it.
struct Buffer {
    vk::Buffer buffer;
    Vulkan::Allocation allocation = nullptr;
};

// Reports a failure through EXPECT, because the ASSERT macros cannot be used in a function that
// returns a value.
Buffer MakeBuffer(Vulkan::MemoryAllocator& allocator, vk::DeviceSize size, MemoryType type) {
    Buffer b;
    EXPECT_EQ(allocator.CreateBuffer({{}, size, TransferUsage}, type, &b.buffer, &b.allocation),
              vk::Result::eSuccess);
    return b;
}

// Word i is a start value derived from the seed, plus i, wrapping at 32 bits. Neighbouring words
// differ, so data shifted by a word is noticed, and another seed gives another start.
std::vector<u32> Pattern(std::size_t words, u32 seed) {
    std::vector<u32> data(words);
    for (std::size_t i = 0; i < words; ++i) {
        data[i] = seed * 2654435761u + static_cast<u32>(i);
    }
    return data;
}

// Writes through a mapped staging buffer, copies on the GPU through the
// resource under test, and reads back through a second mapped buffer.
TEST(MemoryAllocator, BuffersOfEveryTypeRoundTripThroughTheGpu) {
    Vulkan::Instance& instance = VkTest::Device();
    Vulkan::MemoryAllocator& allocator = *instance.GetAllocator();
    constexpr vk::DeviceSize Size = 64 * 1024;
    for (const MemoryType type : AllTypes) {
        // Only the middle buffer has the type under test. The CPU never touches it, so types that
        // cannot be mapped take the same path as the others.
        Buffer upload = MakeBuffer(allocator, Size, MemoryType::HostUncached);
        Buffer middle = MakeBuffer(allocator, Size, type);
        Buffer readback = MakeBuffer(allocator, Size, MemoryType::HostCached);
        // The seed changes with the type, so bytes left in reused memory by the previous round
        // cannot pass for this round's data.
        const auto data = Pattern(Size / 4, static_cast<u32>(type) + 1);
        const auto up = allocator.GetInfo(upload.allocation);
        ASSERT_NE(up.mapped, nullptr);
        std::memcpy(up.mapped, data.data(), Size);
        // Needed where the mapped memory is not coherent; otherwise the GPU could copy bytes that
        // are still in the CPU's cache.
        ASSERT_EQ(allocator.Flush(upload.allocation, 0, VK_WHOLE_SIZE), vk::Result::eSuccess);
        VkTest::RunOnce(instance, [&](vk::CommandBuffer cmd) {
            cmd.copyBuffer(upload.buffer, middle.buffer, vk::BufferCopy{0, 0, Size});
            // Both copies are in one command buffer and may overlap in time. The barrier makes the
            // second wait for what the first writes into the middle buffer.
            const vk::MemoryBarrier barrier{vk::AccessFlagBits::eTransferWrite,
                                            vk::AccessFlagBits::eTransferRead};
            cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer,
                                vk::PipelineStageFlagBits::eTransfer, {}, barrier, {}, {});
            cmd.copyBuffer(middle.buffer, readback.buffer, vk::BufferCopy{0, 0, Size});
            // Makes the result of the last copy available to reads by the CPU. The Invalidate
            // after the run is the CPU's half of the same handover.
            const vk::MemoryBarrier host{vk::AccessFlagBits::eTransferWrite,
                                         vk::AccessFlagBits::eHostRead};
            cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer,
                                vk::PipelineStageFlagBits::eHost, {}, host, {}, {});
        });
        ASSERT_EQ(allocator.Invalidate(readback.allocation, 0, VK_WHOLE_SIZE),
                  vk::Result::eSuccess);
        const auto down = allocator.GetInfo(readback.allocation);
        EXPECT_EQ(std::memcmp(down.mapped, data.data(), Size), 0) << static_cast<u32>(type);
        for (Buffer* b : {&upload, &middle, &readback}) {
            allocator.DestroyBuffer(b->buffer, b->allocation);
        }
    }
}

TEST(MemoryAllocator, ImagesOfEveryTypeRoundTripThroughTheGpu) {
    Vulkan::Instance& instance = VkTest::Device();
    Vulkan::MemoryAllocator& allocator = *instance.GetAllocator();
    constexpr u32 Width = 64;
    constexpr u32 Height = 32;
    // Four bytes per texel of the RGBA8 format, so a texel corresponds to one word of the pattern.
    constexpr vk::DeviceSize Size = Width * Height * 4;
    for (const MemoryType type : AllTypes) {
        const vk::ImageCreateInfo info{{},
                                       vk::ImageType::e2D,
                                       vk::Format::eR8G8B8A8Unorm,
                                       {Width, Height, 1},
                                       1,
                                       1,
                                       vk::SampleCountFlagBits::e1,
                                       vk::ImageTiling::eOptimal,
                                       vk::ImageUsageFlagBits::eTransferSrc |
                                           vk::ImageUsageFlagBits::eTransferDst};
        vk::Image image;
        Vulkan::Allocation image_allocation = nullptr;
        ASSERT_EQ(allocator.CreateImage(info, type, &image, &image_allocation),
                  vk::Result::eSuccess);
        // The upload goes through Stream memory here, which also tests that this type can be
        // mapped and written by the CPU.
        Buffer upload = MakeBuffer(allocator, Size, MemoryType::Stream);
        Buffer readback = MakeBuffer(allocator, Size, MemoryType::HostCached);
        const auto data = Pattern(Size / 4, 7 + static_cast<u32>(type));
        std::memcpy(allocator.GetInfo(upload.allocation).mapped, data.data(), Size);
        ASSERT_EQ(allocator.Flush(upload.allocation, 0, VK_WHOLE_SIZE), vk::Result::eSuccess);
        const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
        const vk::BufferImageCopy region{
            0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0}, {Width, Height, 1}};
        VkTest::RunOnce(instance, [&](vk::CommandBuffer cmd) {
            // There is no earlier access to wait for, hence the empty source mask. The undefined
            // old layout lets the contents go, and the copy then fills the whole image.
            const vk::ImageMemoryBarrier to_dst{{},
                                                vk::AccessFlagBits::eTransferWrite,
                                                vk::ImageLayout::eUndefined,
                                                vk::ImageLayout::eTransferDstOptimal,
                                                VK_QUEUE_FAMILY_IGNORED,
                                                VK_QUEUE_FAMILY_IGNORED,
                                                image,
                                                range};
            cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTopOfPipe,
                                vk::PipelineStageFlagBits::eTransfer, {}, {}, {}, to_dst);
            cmd.copyBufferToImage(upload.buffer, image, vk::ImageLayout::eTransferDstOptimal,
                                  region);
            // Does two things at once: it makes the uploaded texels visible to the next copy and
            // changes the layout to the one that copying from the image requires.
            const vk::ImageMemoryBarrier to_src{vk::AccessFlagBits::eTransferWrite,
                                                vk::AccessFlagBits::eTransferRead,
                                                vk::ImageLayout::eTransferDstOptimal,
                                                vk::ImageLayout::eTransferSrcOptimal,
                                                VK_QUEUE_FAMILY_IGNORED,
                                                VK_QUEUE_FAMILY_IGNORED,
                                                image,
                                                range};
            cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer,
                                vk::PipelineStageFlagBits::eTransfer, {}, {}, {}, to_src);
            cmd.copyImageToBuffer(image, vk::ImageLayout::eTransferSrcOptimal, readback.buffer,
                                  region);
            const vk::MemoryBarrier host{vk::AccessFlagBits::eTransferWrite,
                                         vk::AccessFlagBits::eHostRead};
            cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer,
                                vk::PipelineStageFlagBits::eHost, {}, host, {}, {});
        });
        // The image is in optimal tiling, so its bytes in memory need not follow the pattern. Only
        // after the copy back to a buffer are the rows linear again and fit for memcmp.
        ASSERT_EQ(allocator.Invalidate(readback.allocation, 0, VK_WHOLE_SIZE),
                  vk::Result::eSuccess);
        EXPECT_EQ(std::memcmp(allocator.GetInfo(readback.allocation).mapped, data.data(), Size), 0)
            << static_cast<u32>(type);
        allocator.DestroyImage(image, image_allocation);
        allocator.DestroyBuffer(upload.buffer, upload.allocation);
        allocator.DestroyBuffer(readback.buffer, readback.allocation);
    }
}

TEST(MemoryAllocator, SmallResourcesShareBlocksLargeOnesAreDedicated) {
    Vulkan::MemoryAllocator& allocator = *VkTest::Device().GetAllocator();
    // Other tests use the same allocator, so absolute counts mean nothing here. Everything below
    // is measured against this snapshot.
    const auto before = allocator.GetStatistics();
    Buffer small_a = MakeBuffer(allocator, 4096, MemoryType::DeviceLocal);
    Buffer small_b = MakeBuffer(allocator, 4096, MemoryType::DeviceLocal);
    Buffer large =
        MakeBuffer(allocator, Vulkan::MemoryAllocator::DedicatedThreshold, MemoryType::DeviceLocal);
    const auto a = allocator.GetInfo(small_a.allocation);
    const auto b = allocator.GetInfo(small_b.allocation);
    const auto l = allocator.GetInfo(large.allocation);
    EXPECT_FALSE(a.dedicated);
    // The same memory object at two offsets shows that both buffers were carved from one block.
    EXPECT_EQ(a.memory, b.memory);
    EXPECT_NE(a.offset, b.offset);
    EXPECT_TRUE(l.dedicated);
    // A dedicated allocation has its memory object to itself and so starts at its beginning.
    EXPECT_EQ(l.offset, 0u);

    // Statistics are kept per heap, while an allocation reports its memory type, so the type has
    // to be mapped to its heap first.
    const u32 heap = VkTest::Device().GetMemoryProperties().memoryTypes[a.memory_type].heapIndex;
    const auto during = allocator.GetStatistics();
    EXPECT_EQ(during[heap].allocation_count, before[heap].allocation_count + 3);
    EXPECT_EQ(during[heap].dedicated_count, before[heap].dedicated_count + 1);
    // A lower bound only, since the small buffers and any rounding for alignment may add to the
    // used bytes.
    EXPECT_GE(during[heap].used_bytes,
              before[heap].used_bytes + Vulkan::MemoryAllocator::DedicatedThreshold);
    for (Buffer* buffer : {&small_a, &small_b, &large}) {
        allocator.DestroyBuffer(buffer->buffer, buffer->allocation);
    }
    const auto after = allocator.GetStatistics();
    // The block count is left out on purpose: the allocator may keep an empty block for later use,
    // so only the allocations have to return to their old figures.
    EXPECT_EQ(after[heap].allocation_count, before[heap].allocation_count);
    EXPECT_EQ(after[heap].allocation_bytes, before[heap].allocation_bytes);
    EXPECT_EQ(after[heap].dedicated_count, before[heap].dedicated_count);
}

TEST(MemoryAllocator, RefusesPastTheHeapLimit) {
    Vulkan::MemoryAllocator& allocator = *VkTest::Device().GetAllocator();
    const auto stats = allocator.GetStatistics();
    // The mask of all ones admits any memory type, so the choice rests on DeviceLocal alone.
    const u32 memory_type = *allocator.FindMemoryType(~0u, MemoryType::DeviceLocal);
    const u32 heap = VkTest::Device().GetMemoryProperties().memoryTypes[memory_type].heapIndex;
    // The default limit holds back an eighth of the heap, but no more than 1 GiB. A 4 GiB heap
    // gets a limit of 3.5 GiB, a 16 GiB heap one of 15 GiB. This expects the limit to be untouched
    // when the test starts.
    EXPECT_EQ(stats[heap].limit, [&] {
        const u64 size = VkTest::Device().GetMemoryProperties().memoryHeaps[heap].size;
        return size - std::min<u64>(size / 8, 1ULL << 30);
    }());
    // Leaves 32 MiB beyond what is in use now, which is room for one buffer of 24 MiB but not for
    // two.
    allocator.SetHeapLimit(heap, stats[heap].used_bytes + (32ULL << 20));
    Buffer fits = MakeBuffer(allocator, 24ULL << 20, MemoryType::DeviceLocal);
    vk::Buffer refused;
    Vulkan::Allocation refused_allocation = nullptr;
    EXPECT_EQ(allocator.CreateBuffer({{}, 24ULL << 20, TransferUsage}, MemoryType::DeviceLocal,
                                     &refused, &refused_allocation),
              vk::Result::eErrorOutOfDeviceMemory);
    EXPECT_EQ(refused_allocation, nullptr);
    // Only the buffer that fitted may be counted; the refused one must leave no trace in the
    // statistics.
    EXPECT_EQ(allocator.GetStatistics()[heap].allocation_count, stats[heap].allocation_count + 1);
    // No room for a new block, but the small buffer itself still fits.
    Buffer small = MakeBuffer(allocator, 64 * 1024, MemoryType::DeviceLocal);
    // A buffer this small would normally share a block. Near the limit it gets memory of its own
    // size instead, which is how it still fits.
    EXPECT_TRUE(allocator.GetInfo(small.allocation).dedicated);
    EXPECT_LE(allocator.GetStatistics()[heap].used_bytes, stats[heap].used_bytes + (32ULL << 20));
    allocator.DestroyBuffer(small.buffer, small.allocation);
    allocator.DestroyBuffer(fits.buffer, fits.allocation);
    // A size from the guest leaves an eighth of the limit to the back end:
    // with 26 MiB left, 24 MiB are refused to it alone.
    allocator.SetHeapLimit(heap, stats[heap].used_bytes + (26ULL << 20));
    // The last argument marks the size as coming from the guest. The limit is at least 26 MiB, so
    // an eighth is at least 3.25 MiB and no more than 22.75 MiB remain, too little for 24.
    EXPECT_EQ(allocator.CreateBuffer({{}, 24ULL << 20, TransferUsage}, MemoryType::DeviceLocal,
                                     &refused, &refused_allocation, true),
              vk::Result::eErrorOutOfDeviceMemory);
    // The same size without the mark may use the whole 26 MiB and succeeds.
    Buffer own = MakeBuffer(allocator, 24ULL << 20, MemoryType::DeviceLocal);
    allocator.DestroyBuffer(own.buffer, own.allocation);
    // The allocator is shared, so a lowered limit left behind would make later tests run out of
    // memory.
    allocator.SetHeapLimit(heap, stats[heap].limit);
}

TEST(MemoryAllocator, RandomAllocateFreeNeverOverlapsOrLeaks) {
    Vulkan::MemoryAllocator& allocator = *VkTest::Device().GetAllocator();
    const auto before = allocator.GetStatistics();
    // A fixed seed lets a failing step be reached again by running the same build once more.
    std::mt19937 rng{1234};
    struct Live {
        Vulkan::Allocation allocation;
        Vulkan::AllocationInfo info;
    };
    std::vector<Live> live;
    const MemoryType types[]{MemoryType::DeviceLocal, MemoryType::HostCached};
    for (int step = 0; step < 3000; ++step) {
        // About 45 of 100 steps free something, so the number of live allocations grows slowly.
        // Above 300 a free is forced, which bounds both the memory in use and the cost of the
        // overlap check.
        if (!live.empty() && (rng() % 100 < 45 || live.size() > 300)) {
            const std::size_t victim = rng() % live.size();
            allocator.Free(live[victim].allocation);
            // Fills the gap with the last entry, as the order of the list does not matter. When
            // the victim is the last entry itself, this is a harmless self-assignment.
            live[victim] = live.back();
            live.pop_back();
            continue;
        }
        // One allocation in eight is between 1 and 24 MiB, the rest between 1 and 65536 bytes, so
        // small and large requests mix.
        const vk::DeviceSize size = rng() % 8 == 0 ? (rng() % 24 + 1) << 20 : (rng() % 65536) + 1;
        // A power of two from 1 to 4096, as Vulkan alignments are powers of two.
        const vk::DeviceSize alignment = vk::DeviceSize{1} << (rng() % 13);
        const vk::MemoryRequirements requirements{size, alignment, ~0u};
        Vulkan::Allocation allocation = nullptr;
        ASSERT_EQ(
            allocator.Allocate(requirements, types[rng() % 2], rng() % 2 == 0, false, &allocation),
            vk::Result::eSuccess);
        const auto info = allocator.GetInfo(allocation);
        EXPECT_EQ(info.offset % alignment, 0u);
        for (const Live& other : live) {
            // Offsets can only be compared within one memory object; ranges in different ones
            // cannot overlap.
            if (other.info.memory == info.memory) {
                // The ranges exclude their end, so neighbours may touch: one ending at 4096 and
                // another starting there are apart.
                const bool apart = info.offset + info.size <= other.info.offset ||
                                   other.info.offset + other.info.size <= info.offset;
                ASSERT_TRUE(apart) << "overlap at step " << step;
            }
        }
        live.push_back({allocation, info});
    }
    for (const Live& l : live) {
        // What is still alive is freed before the second snapshot, so a difference below means a
        // leak or a miscount.
        allocator.Free(l.allocation);
    }
    const auto after = allocator.GetStatistics();
    for (std::size_t heap = 0; heap < after.size(); ++heap) {
        EXPECT_EQ(after[heap].allocation_count, before[heap].allocation_count);
        EXPECT_EQ(after[heap].allocation_bytes, before[heap].allocation_bytes);
        EXPECT_EQ(after[heap].dedicated_count, before[heap].dedicated_count);
        // At most one empty block per pool is kept.
        EXPECT_LE(after[heap].block_count, before[heap].block_count + 4);
    }
}

TEST(UniqueHandles, OwnAndReleaseTheirMemory) {
    Vulkan::Instance& instance = VkTest::Device();
    Vulkan::MemoryAllocator& allocator = *instance.GetAllocator();
    const auto before = allocator.GetStatistics();
    {
        VideoCore::UniqueBuffer buffer{instance.GetDevice(), &allocator};
        buffer.Create({{}, 4096, TransferUsage}, MemoryType::HostUncached);
        EXPECT_NE(buffer.Mapped(), nullptr);
        // Moving must empty the source. If both objects kept the handle, each would release it at
        // the end of the scope.
        VideoCore::UniqueBuffer moved = std::move(buffer);
        EXPECT_FALSE(buffer.Handle());
        EXPECT_TRUE(moved.Handle());
        VideoCore::UniqueImage image{instance.GetDevice(), &allocator};
        image.Create({{},
                      vk::ImageType::e2D,
                      vk::Format::eR8G8B8A8Unorm,
                      {16, 16, 1},
                      1,
                      1,
                      vk::SampleCountFlagBits::e1,
                      vk::ImageTiling::eOptimal,
                      vk::ImageUsageFlagBits::eSampled});
        EXPECT_TRUE(image.Handle());
    }
    const auto after = allocator.GetStatistics();
    for (std::size_t heap = 0; heap < after.size(); ++heap) {
        // Nothing above releases anything by hand; the destructors at the end of the scope must
        // have given back the buffer and the image.
        EXPECT_EQ(after[heap].allocation_count, before[heap].allocation_count);
    }
}

// Counts the device-memory allocations and those made for device addresses.
struct AllocateFlagsHook {
    // The dispatch table holds a plain function pointer, which cannot carry an object, so the
    // state has to be static.
    static inline PFN_vkAllocateMemory real = nullptr;
    static inline u32 allocations = 0;
    static inline u32 addressable = 0;

    // Stands in for vkAllocateMemory and so needs exactly its signature and calling convention. It
    // counts the call and then passes it on unchanged, so the allocator gets real memory.
    static VKAPI_ATTR VkResult VKAPI_CALL Allocate(VkDevice device,
                                                   const VkMemoryAllocateInfo* info,
                                                   const VkAllocationCallbacks* callbacks,
                                                   VkDeviceMemory* memory) {
        ++allocations;
        // Every structure in a pNext chain begins with sType and pNext, so the chain can be walked
        // through the base type. The cast to the flags structure is made only after sType has
        // matched.
        for (auto* next = static_cast<const VkBaseInStructure*>(info->pNext); next != nullptr;
             next = next->pNext) {
            if (next->sType == VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO &&
                (reinterpret_cast<const VkMemoryAllocateFlagsInfo*>(next)->flags &
                 VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT)) {
                ++addressable;
            }
        }
        return real(device, info, callbacks, memory);
    }

    // Resets the counters, which outlive the object, and saves the real function before replacing
    // it. Two hooks must not be alive at once: the second would save Allocate itself as the real
    // function, and it would call itself without end.
    AllocateFlagsHook() {
        allocations = addressable = 0;
        real = VULKAN_HPP_DEFAULT_DISPATCHER.vkAllocateMemory;
        VULKAN_HPP_DEFAULT_DISPATCHER.vkAllocateMemory = &Allocate;
    }
    // Puts the real function back when the scope ends, including when a failed ASSERT leaves the
    // test early.
    ~AllocateFlagsHook() { VULKAN_HPP_DEFAULT_DISPATCHER.vkAllocateMemory = real; }
};

// Block and dedicated memory alike can back a buffer whose address a shader
// takes; binding one to memory without the device-address flag is invalid.
TEST(MemoryAllocator, DeviceAddressBuffersGetAddressableMemory) {
    Vulkan::Instance& instance = VkTest::Device();
    // Taking buffer addresses is only valid with this feature enabled, so the test stops here
    // without it.
    ASSERT_TRUE(instance.GetVulkan12Features().bufferDeviceAddress);
    Vulkan::MemoryAllocator& allocator = *instance.GetAllocator();
    // Installed before the first buffer is created, so that each memory allocation made for these
    // buffers is counted.
    const AllocateFlagsHook hook;
    const vk::BufferUsageFlags usage =
        vk::BufferUsageFlagBits::eShaderDeviceAddress | vk::BufferUsageFlagBits::eStorageBuffer;
    // The small size can be served from a shared block, while a buffer as large as a whole block
    // covers the large case.
    for (const vk::DeviceSize size : {vk::DeviceSize{4096}, Vulkan::MemoryAllocator::BlockSize}) {
        for (const MemoryType type : {MemoryType::DeviceLocal, MemoryType::HostUncached}) {
            Buffer b;
            ASSERT_EQ(allocator.CreateBuffer({{}, size, usage}, type, &b.buffer, &b.allocation),
                      vk::Result::eSuccess);
            EXPECT_NE(instance.GetDevice().getBufferAddress({b.buffer}), 0u);
            allocator.DestroyBuffer(b.buffer, b.allocation);
        }
    }
    // Without this check the comparison below would also hold as 0 == 0, when no memory had been
    // allocated at all.
    EXPECT_GT(AllocateFlagsHook::allocations, 0u);
    EXPECT_EQ(AllocateFlagsHook::addressable, AllocateFlagsHook::allocations);
}

// Meant to run in the child process of a death test. The second Free should end that process, so
// the buffer handle is not destroyed.
void FreeTwice(vk::DeviceSize size) {
    Vulkan::MemoryAllocator& allocator = *VkTest::Device().GetAllocator();
    Buffer b = MakeBuffer(allocator, size, MemoryType::DeviceLocal);
    allocator.Free(b.allocation);
    allocator.Free(b.allocation);
}

TEST(MemoryAllocatorDeathTest, FreeingTwiceEndsTheProcess) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // One size is placed inside a shared block and the other gets memory of its own, so the double
    // free is tried on both kinds.
    for (const vk::DeviceSize size :
         {vk::DeviceSize{4096}, Vulkan::MemoryAllocator::DedicatedThreshold}) {
        // The child has to exit by itself with code 23 and print the message to stderr. A crash by
        // a signal, or a second Free that simply returns, fails the test.
        EXPECT_EXIT(FreeTwice(size), ::testing::ExitedWithCode(23), "Allocation freed twice")
            << size;
    }
}

} // namespace
