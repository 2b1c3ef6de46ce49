#include "video_core/draw/pipelines/binding.h"

#include <cstring>

#include <fmt/format.h>

#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/resource_pool.h"
#include "video_core/vulkan/scheduler.h"

namespace Vulkan {

namespace {

// The descriptor arrays of a write lie in three pointer members in a row:
// images, buffers, texel views. A write reads the one its type names.
constexpr std::size_t FirstArray = offsetof(VkWriteDescriptorSet, pImageInfo);
static_assert(offsetof(VkWriteDescriptorSet, pBufferInfo) == FirstArray + 8);
static_assert(offsetof(VkWriteDescriptorSet, pTexelBufferView) == FirstArray + 16);
static_assert(sizeof(vk::WriteDescriptorSet) == sizeof(VkWriteDescriptorSet));

// Per core descriptor type: the bytes of one element and which of the three
// arrays it reads (3 none), in words the lookup reads without widening.
struct ArrayOfType {
    u32 element_bytes;
    u32 member;
};
constexpr ArrayOfType NoArray{0, 3};
constexpr std::array<ArrayOfType, 11> ArraysByType{{
    {sizeof(vk::DescriptorImageInfo), 0},  // sampler
    {sizeof(vk::DescriptorImageInfo), 0},  // combined image sampler
    {sizeof(vk::DescriptorImageInfo), 0},  // sampled image
    {sizeof(vk::DescriptorImageInfo), 0},  // storage image
    {sizeof(vk::BufferView), 2},           // uniform texel buffer
    {sizeof(vk::BufferView), 2},           // storage texel buffer
    {sizeof(vk::DescriptorBufferInfo), 1}, // uniform buffer
    {sizeof(vk::DescriptorBufferInfo), 1}, // storage buffer
    {sizeof(vk::DescriptorBufferInfo), 1}, // uniform buffer, dynamic
    {sizeof(vk::DescriptorBufferInfo), 1}, // storage buffer, dynamic
    {sizeof(vk::DescriptorImageInfo), 0},  // input attachment
}};
// So an array's bytes need no rounding up to whole words.
static_assert(sizeof(vk::DescriptorImageInfo) % 8 == 0 && sizeof(vk::BufferView) % 8 == 0 &&
              sizeof(vk::DescriptorBufferInfo) % 8 == 0);

const void* ArrayPointer(const vk::WriteDescriptorSet& write, u32 member) {
    const void* pointer;
    std::memcpy(&pointer, reinterpret_cast<const u8*>(&write) + FirstArray + 8 * member, 8);
    return pointer;
}

void SetArrayPointer(vk::WriteDescriptorSet& write, u32 member, const void* pointer) {
    std::memcpy(reinterpret_cast<u8*>(&write) + FirstArray + 8 * member, &pointer, 8);
}

// The array a write reads: its bytes, a multiple of 8, and the member
// holding it; no bytes for a type without one or no descriptors.
struct WriteArray {
    u64 bytes;
    u32 member;
};

[[gnu::always_inline]] inline WriteArray ArrayOfShape(u32 type, u32 count) {
    if (type >= ArraysByType.size()) [[unlikely]]
        return {0, NoArray.member};
    const ArrayOfType array = ArraysByType[type];
    return {u64{array.element_bytes} * count, array.member};
}

// What a deferred bind keeps of a write: the binding, first element,
// descriptor count and type, as they lie in a row in the write. The rest is
// either fixed or the array, which follows in write order.
struct WriteShape {
    u32 binding;
    u32 element;
    u32 count;
    u32 type;
};
constexpr std::size_t ShapeOffset = offsetof(VkWriteDescriptorSet, dstBinding);
static_assert(offsetof(VkWriteDescriptorSet, dstArrayElement) == ShapeOffset + 4);
static_assert(offsetof(VkWriteDescriptorSet, descriptorCount) == ShapeOffset + 8);
static_assert(offsetof(VkWriteDescriptorSet, descriptorType) == ShapeOffset + 12);

// Writes a deferred bind holds; no more descriptors than this can be pushed
// on any device the pipelines push on.
constexpr u32 MaxDeferredWrites = 64;

// A deferred bind: the push block, the writes' shapes and then their arrays,
// one after the other in write order, in its chunk. The command thread
// copies 16 bytes of each write and its array; the replay builds the writes
// on its own stack and only reads the chunk.
class PushBindCommand final : public RecordChunk::CommandBase {
  public:
    PushBindCommand(vk::PipelineLayout layout_, vk::ShaderStageFlags push_stages_,
                    vk::PipelineBindPoint bind_point_, u32 count_,
                    const Shader::PushData& push_data_)
        : layout{layout_}, push_stages{push_stages_},
          bind_point{bind_point_}, count{count_}, push_data{push_data_} {}

    void Execute(vk::CommandBuffer cmdbuf) override {
        if (push) cmdbuf.pushConstants(layout, push_stages, 0, Pipeline::PushSize, &push_data);
        std::array<VkWriteDescriptorSet, MaxDeferredWrites> writes;
        const WriteShape* const shapes = Shapes();
        const u8* array = Arrays(count);
        for (u32 i = 0; i < count; ++i) {
            const WriteShape& shape = shapes[i];
            VkWriteDescriptorSet& write = writes[i];
            write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
            write.pNext = nullptr;
            write.dstSet = VK_NULL_HANDLE;
            std::memcpy(reinterpret_cast<u8*>(&write) + ShapeOffset, &shape, sizeof(shape));
            write.pImageInfo = nullptr;
            write.pBufferInfo = nullptr;
            write.pTexelBufferView = nullptr;
            const WriteArray bytes = ArrayOfShape(shape.type, shape.count);
            if (bytes.bytes == 0) continue;
            SetArrayPointer(*reinterpret_cast<vk::WriteDescriptorSet*>(&write), bytes.member,
                            array);
            array += bytes.bytes;
        }
        cmdbuf.pushDescriptorSetKHR(bind_point, layout, 0, count,
                                    reinterpret_cast<const vk::WriteDescriptorSet*>(writes.data()));
    }

    WriteShape* Shapes() { return reinterpret_cast<WriteShape*>(this + 1); }
    u8* Arrays(u32 n) { return reinterpret_cast<u8*>(Shapes() + n); }
    // False where the same block is already pushed through this layout.
    void SetPush(bool push_) { push = push_; }

  private:
    vk::PipelineLayout layout;
    vk::ShaderStageFlags push_stages;
    vk::PipelineBindPoint bind_point;
    u32 count;
    bool push = true;
    Shader::PushData push_data;
};
static_assert(sizeof(PushBindCommand) % 8 == 0);

// Copies whole words in line: the arrays are a few dozen bytes, for which a
// call costs more than the copy. Bytes is a multiple of 8.
[[gnu::always_inline]] inline void CopyWords(u8* to, const u8* from, u64 bytes) {
    u64 at = 0;
    for (; at + 16 <= bytes; at += 16) {
        std::memcpy(to + at, from + at, 16);
    }
    if (at < bytes) {
        std::memcpy(to + at, from + at, 8);
    }
}

// The bytes of a short array, most often one write's single descriptor,
// copied in two copies that may overlap.
constexpr u64 ShortArray = 32;
[[gnu::always_inline]] inline void CopyShortArray(u8* to, const u8* from, u64 bytes) {
    if (bytes >= 16) {
        std::memcpy(to, from, 16);
        std::memcpy(to + bytes - 16, from + bytes - 16, 16);
    } else {
        std::memcpy(to, from, 8);
    }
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

// Inlined into the bind: a deferred bind is a few dozen instructions, and a
// call per step costs a good part of them.
[[gnu::always_inline]] inline bool
Pipeline::PushDescriptorsDeferred(std::span<const vk::WriteDescriptorSet> set_writes,
                                  const Shader::PushData& push_data) const {
    const vk::PipelineBindPoint bind_point = BindPoint();
    const vk::PipelineLayout layout = *pipeline_layout;
    const u32 count = static_cast<u32>(set_writes.size());
    const vk::ShaderStageFlags push_stages = PushStages();
    // Where the chunk has room, each write's shape and array go straight to
    // their place after the command in one pass over the writes; the command
    // is placed once their size is known.
    u64 room = 0;
    std::byte* const place = count <= MaxDeferredWrites ? scheduler.RecordPlace(room) : nullptr;
    const u64 shapes_end = sizeof(PushBindCommand) + sizeof(WriteShape) * count;
    // Room for a short array per write is made sure of once; a longer one
    // takes its bytes out of what is left beyond.
    const u64 short_room = shapes_end + ShortArray * count;
    if (place != nullptr && short_room <= room) [[likely]] {
        auto* const shapes = reinterpret_cast<WriteShape*>(place + sizeof(PushBindCommand));
        u8* const start = reinterpret_cast<u8*>(place) + shapes_end;
        u64 spare = room - short_room;
        u8* next = start;
        uintptr_t chained = 0;
        bool placed = true;
        for (u32 i = 0; i < count; ++i) {
            const vk::WriteDescriptorSet& write = set_writes[i];
            std::memcpy(&shapes[i], reinterpret_cast<const u8*>(&write) + ShapeOffset,
                        sizeof(WriteShape));
            chained |= reinterpret_cast<uintptr_t>(write.pNext);
            const WriteArray array =
                ArrayOfShape(static_cast<u32>(write.descriptorType), write.descriptorCount);
            if (array.bytes == 0) continue;
            const auto* const source = static_cast<const u8*>(ArrayPointer(write, array.member));
            if (source == nullptr) [[unlikely]] {
                placed = false;
                break;
            }
            if (array.bytes <= ShortArray) [[likely]] {
                CopyShortArray(next, source, array.bytes);
            } else {
                if (array.bytes > spare) {
                    placed = false;
                    break;
                }
                spare -= array.bytes;
                CopyWords(next, source, array.bytes);
            }
            next += array.bytes;
        }
        if (placed && chained == 0) [[likely]] {
            const u64 extra = sizeof(WriteShape) * count + static_cast<u64>(next - start);
            if (is_compute) {
                scheduler.RecordAt<PushBindCommand>(place, extra, layout, push_stages, bind_point,
                                                    count, push_data);
                return true;
            }
            PushBindCommand* const command = scheduler.RecordAtKeepingBinds<PushBindCommand>(
                place, extra, layout, push_stages, bind_point, count, push_data);
            // Asked only once the bind is recorded here: the answer
            // remembers the block.
            command->SetPush(PushNeeded(push_data));
            return true;
        }
        // Anything else (a chain, a missing array, a chunk too full) takes
        // the general road, which looks at the writes again.
    }
    return PushDescriptorsGenerally(set_writes, push_data);
}

// Out of line, so that the bind's own road saves no more registers than it
// uses.
[[gnu::noinline]] bool
Pipeline::PushDescriptorsGenerally(std::span<const vk::WriteDescriptorSet> set_writes,
                                   const Shader::PushData& push_data) const {
    const vk::PipelineBindPoint bind_point = BindPoint();
    const vk::PipelineLayout layout = *pipeline_layout;
    const u32 count = static_cast<u32>(set_writes.size());
    const vk::ShaderStageFlags push_stages = PushStages();
    // The arrays' bytes, and whether they lie one after the other in write
    // order, as the draw binding fills them. More writes than a bind holds,
    // or a write its shape does not describe (an extension chain, a missing
    // array), are pushed at once.
    u64 array_bytes = 0;
    const u8* first_array = nullptr;
    const u8* arrays_end = nullptr;
    bool one_block = true;
    bool whole = count <= MaxDeferredWrites;
    for (const vk::WriteDescriptorSet& write : set_writes) {
        const WriteArray array =
            ArrayOfShape(static_cast<u32>(write.descriptorType), write.descriptorCount);
        whole &= write.pNext == nullptr;
        if (array.bytes == 0) continue;
        const u8* const source = static_cast<const u8*>(ArrayPointer(write, array.member));
        whole &= source != nullptr;
        if (first_array == nullptr) {
            first_array = source;
        } else if (source != arrays_end) {
            one_block = false;
        }
        arrays_end = source + array.bytes;
        array_bytes += array.bytes;
    }
    const u64 bytes = sizeof(WriteShape) * count + array_bytes;
    if (!whole || sizeof(PushBindCommand) + bytes > RecordChunk::Size) [[unlikely]] {
        if (scheduler.IsDirect()) return false;
        // Pushed at once on the synchronised buffer, while the caller's
        // memory is alive. The raw buffer forgets the known binds: the block
        // is pushed again.
        const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
        cmdbuf.pushConstants(layout, push_stages, 0, PushSize, &push_data);
        cmdbuf.pushDescriptorSetKHR(bind_point, layout, 0, count, set_writes.data());
        return true;
    }
    // Graphics binds keep the known state; compute ones forget it.
    PushBindCommand* const command =
        is_compute ? scheduler.RecordWithData<PushBindCommand>(bytes, layout, push_stages,
                                                               bind_point, count, push_data)
                   : scheduler.RecordWithDataKeepingBinds<PushBindCommand>(
                         bytes, layout, push_stages, bind_point, count, push_data);
    if (command == nullptr) return false;
    // Asked only once the bind is recorded here: the answer remembers the block.
    if (!is_compute) command->SetPush(PushNeeded(push_data));
    WriteShape* const shapes = command->Shapes();
    for (u32 i = 0; i < count; ++i) {
        std::memcpy(&shapes[i], reinterpret_cast<const u8*>(&set_writes[i]) + ShapeOffset,
                    sizeof(WriteShape));
    }
    if (array_bytes == 0) return true;
    u8* next = command->Arrays(count);
    if (one_block) {
        CopyWords(next, first_array, array_bytes);
        return true;
    }
    // Each array in write order.
    for (const vk::WriteDescriptorSet& write : set_writes) {
        const WriteArray array =
            ArrayOfShape(static_cast<u32>(write.descriptorType), write.descriptorCount);
        if (array.bytes == 0) continue;
        CopyWords(next, static_cast<const u8*>(ArrayPointer(write, array.member)), array.bytes);
        next += array.bytes;
    }
    return true;
}

void Pipeline::BindResources(std::span<vk::WriteDescriptorSet> set_writes,
                             const Shader::PushData& push_data) const {
    if (uses_push_descriptors && !set_writes.empty() &&
        PushDescriptorsDeferred(set_writes, push_data)) {
        return;
    }
    BindAtOnce(set_writes, push_data);
}

[[gnu::noinline]] void Pipeline::BindAtOnce(std::span<vk::WriteDescriptorSet> set_writes,
                                            const Shader::PushData& push_data) const {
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

} // namespace Vulkan
