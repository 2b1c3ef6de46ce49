#include "video_core/draw/pipelines/binding.h"

#include <cstring>

#include <fmt/format.h>

#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/resource_pool.h"
#include "video_core/vulkan/scheduler.h"

namespace Vulkan {

namespace {

// What one write costs in the record chunk beyond its own 64 bytes: its
// largest descriptor array and the alignment of each copy.
constexpr u64 WriteBytes = 64;
constexpr u64 DescriptorBytes = 56;
constexpr u64 PerWriteSlack = 32;
constexpr u64 ChunkSlack = 1024;

enum class ArrayKind { Image, Buffer, TexelView, None };

// Only the array a write's type reads is copied; the others may be stale.
ArrayKind ArrayOf(vk::DescriptorType type) {
    switch (type) {
    case vk::DescriptorType::eSampler:
    case vk::DescriptorType::eCombinedImageSampler:
    case vk::DescriptorType::eSampledImage:
    case vk::DescriptorType::eStorageImage:
    case vk::DescriptorType::eInputAttachment:
        return ArrayKind::Image;
    case vk::DescriptorType::eUniformBuffer:
    case vk::DescriptorType::eStorageBuffer:
    case vk::DescriptorType::eUniformBufferDynamic:
    case vk::DescriptorType::eStorageBufferDynamic:
        return ArrayKind::Buffer;
    case vk::DescriptorType::eUniformTexelBuffer:
    case vk::DescriptorType::eStorageTexelBuffer:
        return ArrayKind::TexelView;
    default:
        return ArrayKind::None;
    }
}

// Bytes of the array a write's type reads, rounded up to 8.
inline u64 ArrayBytes(const vk::WriteDescriptorSet& write) {
    u64 size = 0;
    switch (ArrayOf(write.descriptorType)) {
    case ArrayKind::Image:
        size = write.pImageInfo != nullptr ? sizeof(vk::DescriptorImageInfo) : 0;
        break;
    case ArrayKind::Buffer:
        size = write.pBufferInfo != nullptr ? sizeof(vk::DescriptorBufferInfo) : 0;
        break;
    case ArrayKind::TexelView:
        size = write.pTexelBufferView != nullptr ? sizeof(vk::BufferView) : 0;
        break;
    case ArrayKind::None:
        break;
    }
    return (size * write.descriptorCount + 7) & ~u64{7};
}

} // namespace

u32 ImageBindingCount(const Shader::ImageResource& image, const AmdGpu::Image& sharp) {
    if (image.mip_storage != 1 || sharp.LastLevel() < sharp.BaseLevel()) {
        return 1;
    }
    return sharp.LastLevel() - sharp.BaseLevel() + 1;
}

void AdvanceBindings(Shader::Backend::Bindings& bindings, const Shader::Info& info) {
    const u32 buffers = static_cast<u32>(info.buffers.size());
    bindings.buffer += buffers;
    bindings.binding += buffers + static_cast<u32>(info.samplers.size());
    for (const Shader::ImageResource& image : info.images) {
        bindings.binding += ImageBindingCount(image, image.GetSharp(info));
    }
}

Pipeline::Pipeline(const Instance& instance_, Scheduler& scheduler_, DescriptorHeap& desc_heap_,
                   const Shader::Profile& profile_, vk::PipelineCache, bool is_compute_)
    : instance{instance_}, scheduler{scheduler_}, desc_heap{desc_heap_}, profile{profile_},
      is_compute{is_compute_} {}

Pipeline::~Pipeline() {
    desc_layout.reset();
    pipeline_layout.reset();
    pipeline.reset();
}

std::string Pipeline::GetDebugString() const {
    std::string text;
    for (const Shader::Info* info : stages) {
        if (info == nullptr) {
            continue;
        }
        const std::string name = fmt::format("{}_{:#018x}", info->stage, info->pgm_hash);
        text = text.empty() ? name : fmt::format("{},{}", text, name);
    }
    return text;
}

bool Pipeline::PushNeeded(const Shader::PushData& push_data) const {
    // A compute pipeline's bind is recorded apart and forgets the known
    // state anyway.
    if (is_compute) return true;
    return !scheduler.Binds().SamePush(*pipeline_layout, PushStages(), &push_data, PushSize);
}

template <typename F> void Pipeline::RecordBinding(F&& f) const {
    if (is_compute) {
        scheduler.Record(std::forward<F>(f));
    } else {
        scheduler.RecordKeepingBinds(std::forward<F>(f));
    }
}

void Pipeline::BindResources(std::span<vk::WriteDescriptorSet> set_writes,
                             const Shader::PushData& push_data) const {
    if (uses_push_descriptors && !set_writes.empty() && !scheduler.IsDirect()) {
        PushDescriptorsDeferred(set_writes, push_data);
        return;
    }
    const vk::PipelineLayout layout = *pipeline_layout;
    const vk::ShaderStageFlags push_stages = PushStages();
    const bool push = PushNeeded(push_data);
    if (push) {
        RecordBinding([layout, push_stages, push_data](vk::CommandBuffer cmdbuf) {
            cmdbuf.pushConstants(layout, push_stages, 0, PushSize, &push_data);
        });
    }
    if (set_writes.empty()) {
        return;
    }
    const vk::PipelineBindPoint bind_point = BindPoint();
    if (!uses_push_descriptors) {
        const vk::DescriptorSet set = desc_heap.Commit(*desc_layout);
        for (vk::WriteDescriptorSet& write : set_writes) {
            write.dstSet = set;
        }
        instance.GetDevice().updateDescriptorSets(set_writes, {});
        RecordBinding([bind_point, layout, set](vk::CommandBuffer cmdbuf) {
            cmdbuf.bindDescriptorSets(bind_point, layout, 0, set, {});
        });
        return;
    }
    // Replayed at once: the caller's arrays are still alive.
    const vk::WriteDescriptorSet* writes = set_writes.data();
    const u32 count = static_cast<u32>(set_writes.size());
    RecordBinding([bind_point, layout, writes, count](vk::CommandBuffer cmdbuf) {
        cmdbuf.pushDescriptorSetKHR(bind_point, layout, 0, count, writes);
    });
}

void Pipeline::PushDescriptorsDeferred(std::span<const vk::WriteDescriptorSet> set_writes,
                                       const Shader::PushData& push_data) const {
    u64 bytes = WriteBytes * set_writes.size() + WriteBytes;
    for (const vk::WriteDescriptorSet& write : set_writes) {
        bytes += DescriptorBytes * write.descriptorCount + PerWriteSlack;
    }
    const vk::PipelineBindPoint bind_point = BindPoint();
    const vk::PipelineLayout layout = *pipeline_layout;
    const u32 count = static_cast<u32>(set_writes.size());
    const vk::ShaderStageFlags push_stages = PushStages();
    const bool push = PushNeeded(push_data);
    if (bytes + ChunkSlack > RecordChunk::Size) {
        // More than one chunk holds: push at once on the synchronised buffer.
        const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
        if (push) cmdbuf.pushConstants(layout, push_stages, 0, PushSize, &push_data);
        cmdbuf.pushDescriptorSetKHR(bind_point, layout, 0, count, set_writes.data());
        return;
    }
    u64 block_bytes = sizeof(vk::WriteDescriptorSet) * count;
    for (const vk::WriteDescriptorSet& write : set_writes) {
        block_bytes += ArrayBytes(write);
    }
    // One block: the writes, then each write's array, repointed.
    scheduler.ReserveRecordData(bytes);
    u8* block = static_cast<u8*>(scheduler.AllocateRecordData(block_bytes));
    auto* writes = reinterpret_cast<vk::WriteDescriptorSet*>(block);
    std::memcpy(static_cast<void*>(writes), set_writes.data(),
                sizeof(vk::WriteDescriptorSet) * count);
    u8* next = block + sizeof(vk::WriteDescriptorSet) * count;
    for (u32 i = 0; i < count; ++i) {
        vk::WriteDescriptorSet& write = writes[i];
        const ArrayKind kind = ArrayOf(write.descriptorType);
        const u64 array = ArrayBytes(write);
        const void* source = kind == ArrayKind::Image ? static_cast<const void*>(write.pImageInfo)
                             : kind == ArrayKind::Buffer
                                 ? static_cast<const void*>(write.pBufferInfo)
                                 : write.pTexelBufferView;
        write.pImageInfo = nullptr;
        write.pBufferInfo = nullptr;
        write.pTexelBufferView = nullptr;
        if (array == 0) {
            continue;
        }
        std::memcpy(next, source, array);
        if (kind == ArrayKind::Image) {
            write.pImageInfo = reinterpret_cast<const vk::DescriptorImageInfo*>(next);
        } else if (kind == ArrayKind::Buffer) {
            write.pBufferInfo = reinterpret_cast<const vk::DescriptorBufferInfo*>(next);
        } else {
            write.pTexelBufferView = reinterpret_cast<const vk::BufferView*>(next);
        }
        next += array;
    }
    // The push block and the descriptors in one recorded command: one
    // command fewer to place and replay per draw.
    if (!push) {
        RecordBinding([bind_point, layout, writes, count](vk::CommandBuffer cmdbuf) {
            cmdbuf.pushDescriptorSetKHR(bind_point, layout, 0, count, writes);
        });
        return;
    }
    RecordBinding(
        [bind_point, layout, push_stages, writes, count, push_data](vk::CommandBuffer cmdbuf) {
            cmdbuf.pushConstants(layout, push_stages, 0, PushSize, &push_data);
            cmdbuf.pushDescriptorSetKHR(bind_point, layout, 0, count, writes);
        });
}

} // namespace Vulkan
