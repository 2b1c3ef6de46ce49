/*
 * Records a pipeline's push constants and descriptor writes through the scheduler, and counts the
 * binding numbers its resources take. BindResources chooses between a set from the descriptor
 * heap, a push that reads the caller's arrays directly, and a deferred push whose arrays are first
 * copied into record memory. The choice rests on uses_push_descriptors and on whether the
 * scheduler replays at once. Recorded commands capture values and pointers but not the pipeline
 * object, so whatever a pointer refers to has to live until the replay.
 */
#include "video_core/renderer_vulkan/vk_pipeline_binding.h"

#include <cstring>

#include <fmt/format.h>

#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_resource_pool.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace Vulkan {

namespace {

// What one write costs in the record chunk beyond its own 64 bytes: its
// largest descriptor array and the alignment of each copy.
constexpr u64 WriteBytes = 64;
// Equals one image info, one buffer info and one texel view together (24 + 24 + 8 bytes on a
// 64-bit build). A write copies at most one of the three arrays, so the estimate errs on the high
// side.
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
    // Types not listed copy no array, and their three array pointers end up null.
    default:
        return ArrayKind::None;
    }
}

// The copy is bytewise, so T must be trivially copyable. The result lives in record memory and is
// not freed by the caller; a null or empty source takes no space.
template <typename T> const T* CopyArray(Scheduler& scheduler, const T* source, u32 count) {
    if (source == nullptr || count == 0) {
        return nullptr;
    }
    void* copy = scheduler.AllocateRecordData(sizeof(T) * count);
    std::memcpy(copy, source, sizeof(T) * count);
    return static_cast<const T*>(copy);
}

} // namespace

u32 ImageBindingCount(const Shader::ImageResource& image, const AmdGpu::Image& sharp) {
    // The second test also protects the unsigned subtraction below: with last level 1 and base
    // level 3 it would wrap to a huge count, so such a sharp takes one binding.
    if (image.mip_storage != 1 || sharp.LastLevel() < sharp.BaseLevel()) {
        return 1;
    }
    // Both ends are included: base level 2 and last level 5 give 4 bindings, one per mip.
    return sharp.LastLevel() - sharp.BaseLevel() + 1;
}

// Moves both counters past one stage's resources so the next stage can start there. With 3
// buffers, 2 samplers, a plain image and a mip_storage image of levels 0 to 3, buffer grows by 3
// and binding by 3 + 2 + 1 + 4 = 10. The image part depends on the sharps read through info, so
// the same shader can advance by different amounts.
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

// Vulkan allows both layouts to be destroyed before the pipeline created with them, but the
// pipeline itself must no longer be in use by pending GPU work.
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
        // The width of 18 includes the "0x" prefix, so a hash of 0x1234 prints as
        // 0x0000000000001234.
        const std::string name = fmt::format("{}_{:#018x}", info->stage, info->pgm_hash);
        text = text.empty() ? name : fmt::format("{},{}", text, name);
    }
    return text;
}

void Pipeline::BindResources(std::span<vk::WriteDescriptorSet> set_writes,
                             const Shader::PushData& push_data) const {
    const vk::PipelineLayout layout = *pipeline_layout;
    const vk::ShaderStageFlags push_stages = PushStages();
    // Push constants are recorded even when there are no descriptor writes. push_data is captured
    // by value because the caller may change its copy before a deferred replay.
    scheduler.Record([layout, push_stages, push_data](vk::CommandBuffer cmdbuf) {
        cmdbuf.pushConstants(layout, push_stages, 0, PushSize, &push_data);
    });
    if (set_writes.empty()) {
        return;
    }
    const vk::PipelineBindPoint bind_point = BindPoint();
    if (!uses_push_descriptors) {
        const vk::DescriptorSet set = desc_heap.Commit(*desc_layout);
        // This writes into the caller's span, which is why the span is not const.
        for (vk::WriteDescriptorSet& write : set_writes) {
            write.dstSet = set;
        }
        // The update happens now and only the bind is recorded. Vulkan reads the arrays during
        // this call, so this path needs no copies of them.
        instance.GetDevice().updateDescriptorSets(set_writes, {});
        scheduler.Record([bind_point, layout, set](vk::CommandBuffer cmdbuf) {
            cmdbuf.bindDescriptorSets(bind_point, layout, 0, set, {});
        });
        return;
    }
    if (!scheduler.IsDirect()) {
        PushDescriptorsDeferred(set_writes);
        return;
    }
    // Replayed at once: the caller's arrays are still alive.
    const vk::WriteDescriptorSet* writes = set_writes.data();
    const u32 count = static_cast<u32>(set_writes.size());
    scheduler.Record([bind_point, layout, writes, count](vk::CommandBuffer cmdbuf) {
        cmdbuf.pushDescriptorSetKHR(bind_point, layout, 0, count, writes);
    });
}

void Pipeline::PushDescriptorsDeferred(std::span<const vk::WriteDescriptorSet> set_writes) const {
    // Upper estimate for the write structs and their arrays. Ten writes of one descriptor each
    // give 64 * 10 + 64 + 10 * (56 + 32) = 1584 bytes.
    u64 bytes = WriteBytes * set_writes.size() + WriteBytes;
    for (const vk::WriteDescriptorSet& write : set_writes) {
        bytes += DescriptorBytes * write.descriptorCount + PerWriteSlack;
    }
    const vk::PipelineBindPoint bind_point = BindPoint();
    const vk::PipelineLayout layout = *pipeline_layout;
    const u32 count = static_cast<u32>(set_writes.size());
    if (bytes + ChunkSlack > RecordChunk::Size) {
        // More than one chunk holds: push at once on the synchronised buffer.
        scheduler.CommandBuffer().pushDescriptorSetKHR(bind_point, layout, 0, count,
                                                       set_writes.data());
        return;
    }
    // Reserved in one piece before the allocations below, so the estimate has to cover all of
    // them. A new array or a larger struct must be added to the sum above.
    scheduler.ReserveRecordData(bytes);
    auto* writes = static_cast<vk::WriteDescriptorSet*>(
        scheduler.AllocateRecordData(sizeof(vk::WriteDescriptorSet) * count));
    std::memcpy(static_cast<void*>(writes), set_writes.data(),
                sizeof(vk::WriteDescriptorSet) * count);
    // After the memcpy the copied structs still point at the caller's arrays. Each pointer is
    // redirected to a copy or cleared, so that the replay never follows one into memory the caller
    // has reused.
    for (u32 i = 0; i < count; ++i) {
        vk::WriteDescriptorSet& write = writes[i];
        const ArrayKind kind = ArrayOf(write.descriptorType);
        write.pImageInfo = kind == ArrayKind::Image
                               ? CopyArray(scheduler, write.pImageInfo, write.descriptorCount)
                               : nullptr;
        write.pBufferInfo = kind == ArrayKind::Buffer
                                ? CopyArray(scheduler, write.pBufferInfo, write.descriptorCount)
                                : nullptr;
        write.pTexelBufferView =
            kind == ArrayKind::TexelView
                ? CopyArray(scheduler, write.pTexelBufferView, write.descriptorCount)
                : nullptr;
    }
    scheduler.Record([bind_point, layout, writes, count](vk::CommandBuffer cmdbuf) {
        cmdbuf.pushDescriptorSetKHR(bind_point, layout, 0, count, writes);
    });
}

} // namespace Vulkan
