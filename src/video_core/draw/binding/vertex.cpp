// Vertex and index buffers of a draw: the guest ranges found, obtained from
// the buffer cache (vertex ranges that share or touch memory merged into one
// lookup), their reads noted, then bound by recorded commands.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/assert.h"
#include "common/log.h"
#include "core/memory.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/draw/capture_notes.h"
#include "video_core/vulkan/device_forms.h"
#include "video_core/draw/binding/draw_binding.h"
#include "video_core/draw/prep.h"
#include "video_core/diagnostics/frame_capture.h"
#include "video_core/vulkan/instance.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/vulkan/scheduler.h"

namespace Vulkan {

namespace {

// The two step rates go to GetVertexInputs when the inputs are worked out here. Prepared inputs
// are taken without them.
constexpr u32 VgtInstanceStepRate0 = 0xA2A8;
constexpr u32 VgtInstanceStepRate1 = 0xA2A9;

// A half-open guest range, `end` being the first byte after it. `buffer` stays null until the
// cache supplies one, and `offset` is then the place of `start` inside that buffer.
struct BufferRange {
    u64 start = 0;
    u64 end = 0;
    VideoCore::Buffer* buffer = nullptr;
    u64 offset = 0;
    // Past the mapped part of the range nothing is bound.
    u64 bound_end = 0;
};

// Arrays a recorded command reads when the recorder replays it later are
// copied next to it in the record chunk.
template <typename List>
const typename List::value_type* Keep(Scheduler& scheduler, const List& list) {
    using T = typename List::value_type;
    // Returns the list's own storage when commands are not recorded through chunks, or when there
    // is nothing to copy. Otherwise the copy is needed because the lists are cleared by the next
    // resolve, possibly before the replay reads them.
    const std::span<const T> items{list.data(), list.size()};
    if (!scheduler.RecordsThroughChunks() || items.empty()) {
        return items.data();
    }
    // The caller reserves the space first with ReserveRecordData; a null block stops at the
    // assertion.
    void* block = scheduler.AllocateRecordData(items.size_bytes());
    ASSERT(block != nullptr);
    std::memcpy(block, items.data(), items.size_bytes());
    return static_cast<const T*>(block);
}

// A guest stride past the device's limit breaks a Vulkan rule; the binding
// takes the limit instead, which reads inside the bound range.
u32 DeviceStride(u32 stride, u32 limit) {
    // With a limit of 2048, a stride of 2048 passes unchanged and 4096 becomes 2048. The warning
    // is given once per run, not per buffer.
    if (stride <= limit) {
        return stride;
    }
    static std::atomic<bool> said{false};
    if (!said.exchange(true, std::memory_order_relaxed)) {
        LOG_WARNING(Render_Vulkan, "Vertex buffer stride {} is past the device's {}; clamped",
                    stride, limit);
    }
    return limit;
}

} // namespace

// Fills the member lists that EmitVertexBuffers later records. The layout comes from prepared
// inputs or from the pipeline; the guest ranges are then merged and obtained, and each V# is
// finally placed inside its range. The buffer lists hold one element per V#, in the same order,
// including those that bind nothing.
void DrawBinding::ResolveVertexBuffers(const GraphicsPipeline& pipeline,
                                       const PreparedDraw* prepared, const AmdGpu::Regs& regs) {
    vertex_attributes.clear();
    vertex_bindings.clear();
    static_attributes.clear();
    static_bindings.clear();
    vertex_buffers.clear();
    vertex_offsets.clear();
    vertex_sizes.clear();
    vertex_strides.clear();
    // Set before the early return below, so that a draw without guest buffers makes
    // EmitVertexBuffers bind none.
    vertex_buffer_count = 0;

    VertexList<AmdGpu::Buffer> guest_buffers;
    VertexList<BufferRange> merged;
    const PreparedVertexInputs* inputs = PreparedInputs(pipeline, prepared);
    if (inputs != nullptr) {
        for (u32 j = 0; j < inputs->num_attributes; ++j) {
            vertex_attributes.push_back(inputs->attributes[j]);
            vertex_bindings.push_back(inputs->bindings[j]);
            guest_buffers.push_back(inputs->buffers[j]);
        }
        // These ranges come already merged. Their order must be kept, because range_index refers
        // to them by position.
        for (u32 r = 0; r < inputs->num_ranges; ++r) {
            merged.push_back({inputs->ranges[r].begin, inputs->ranges[r].end});
        }
    } else if (instance.SupportsVertexInputDynamicState()) {
        pipeline.GetVertexInputs(vertex_attributes, vertex_bindings, guest_buffers,
                                 regs[VgtInstanceStepRate0], regs[VgtInstanceStepRate1]);
    } else {
        // Without dynamic vertex input the layout goes to the static lists, and the divisors are
        // dropped when this block ends.
        VertexList<vk::VertexInputBindingDivisorDescriptionEXT> divisors;
        pipeline.GetVertexInputs(static_attributes, static_bindings, divisors, guest_buffers,
                                 regs[VgtInstanceStepRate0], regs[VgtInstanceStepRate1]);
    }
    const u32 stride_limit = instance.GetProperties().limits.maxVertexInputBindingStride;
    // The same limit is applied to vertex_strides below, so the layout and the bound strides
    // agree.
    for (vk::VertexInputBindingDescription2EXT& binding : vertex_bindings) {
        binding.stride = DeviceStride(binding.stride, stride_limit);
    }
    if (guest_buffers.empty()) {
        return;
    }
    if (gbuffer_pass && FrameCapture::state.load(std::memory_order_relaxed) != 0) {
        for (const AmdGpu::Buffer& sharp : guest_buffers) {
            FrameCapture::Note(CaptureNotes::GBufferVertexInput(
                sharp.BaseAddress(), sharp.Stride() * sharp.NumRecords(), sharp.Stride()));
        }
    }

    if (inputs == nullptr) {
        // Sorted by start, a range that begins at or before the end of the
        // last merged one extends it.
        VertexList<BufferRange> ranges;
        for (const AmdGpu::Buffer& sharp : guest_buffers) {
            const u64 base = sharp.BaseAddress();
            // A stride of 0 counts as 1, so a V# with 16 records still asks for 16 bytes instead
            // of being taken as empty.
            const u64 size = u64{std::max<u32>(sharp.Stride(), 1)} * sharp.NumRecords();
            if (base != 0 && size != 0) {
                ranges.push_back({base, base + size});
            }
        }
        std::sort(ranges.begin(), ranges.end(),
                  [](const BufferRange& a, const BufferRange& b) { return a.start < b.start; });
        for (const BufferRange& range : ranges) {
            // [100, 200), [200, 260) and [300, 340) become [100, 260) and [300, 340). The maximum
            // matters when a range lies wholly inside the last one, which must not be shortened by
            // it.
            if (!merged.empty() && range.start <= merged.back().end) {
                merged.back().end = std::max(merged.back().end, range.end);
            } else {
                merged.push_back(range);
            }
        }
    }
    for (BufferRange& range : merged) {
        // The cache takes 32-bit sizes; a larger guest range is bound in part.
        const u64 wanted =
            range.end > range.start ? std::min<u64>(range.end - range.start, 0xFFFF'FFFFull) : 0;
        const u64 size = Core::MemoryManager::Instance().ClampRangeSize(range.start, wanted);
        // Nothing is mapped at the start of this range, so its buffer stays null and the V#s in it
        // get a null handle.
        if (size == 0) {
            continue;
        }
        const auto [buffer, offset] =
            buffer_cache.ObtainBuffer(range.start, static_cast<u32>(size), false, false);
        // The part that lies inside both the mapped range and the buffer. An offset at or past the
        // buffer's end gives 0, which avoids an unsigned wrap in the subtraction.
        const u64 held =
            std::min(size, offset < buffer->SizeBytes() ? buffer->SizeBytes() - offset : 0);
        range.buffer = buffer;
        range.offset = offset;
        range.bound_end = range.start + held;
        TrackBuffer(buffer, offset, held, AccessVertexRead, false);
    }
    u32 next_range = 0;
    for (const AmdGpu::Buffer& sharp : guest_buffers) {
        const u64 base = sharp.BaseAddress();
        // Must be the same formula as in the merge above: every V# that is not empty there then
        // falls inside a merged range, which the assertion below relies on.
        u64 size = u64{std::max<u32>(sharp.Stride(), 1)} * sharp.NumRecords();
        vk::Buffer handle{};
        u64 offset = 0;
        if (base != 0 && size != 0) {
            const BufferRange* range = nullptr;
            if (inputs != nullptr) {
                // The slot names each V#'s range; one that does not hold the
                // V# binds nothing rather than memory beside it.
                const u32 r = inputs->range_index[next_range++];
                if (r < merged.size() && merged[r].start <= base && base < merged[r].end) {
                    range = &merged[r];
                }
            } else {
                const auto it =
                    std::find_if(merged.begin(), merged.end(), [&](const BufferRange& r) {
                        return r.start <= base && base < r.end;
                    });
                ASSERT(it != merged.end());
                range = &*it;
            }
            // A V# that starts past the bound part gets no buffer. One that starts inside it but
            // runs over has its size cut to what is left.
            if (range != nullptr && range->buffer != nullptr && base < range->bound_end) {
                handle = range->buffer->Handle();
                // With a range from 0x1000 placed at buffer offset 0x200, a V# at 0x1040 is bound
                // at 0x240.
                offset = range->offset + (base - range->start);
                size = std::min(size, range->bound_end - base);
            }
        }
        // Pushed even when null, to keep the slots in order. The offset is then still 0, as Vulkan
        // demands for a null vertex buffer.
        vertex_buffers.push_back(handle);
        vertex_offsets.push_back(offset);
        vertex_sizes.push_back(handle ? size : VK_WHOLE_SIZE);
        vertex_strides.push_back(DeviceStride(sharp.Stride(), stride_limit));
    }
    vertex_buffer_count = static_cast<u32>(guest_buffers.size());
}

// Records what ResolveVertexBuffers left in the lists, so it has to run after it. The vertex
// layout is set first where it is dynamic, then the buffers are bound.
void DrawBinding::EmitVertexBuffers() {
    const bool dynamic_input = instance.SupportsVertexInputDynamicState();
    const u64 elements = vertex_bindings.size() + static_bindings.size() + vertex_buffer_count +
                         vertex_attributes.size() + static_attributes.size();
    // Reserved in one step, ahead of the first Keep. Each element is given 128 bytes, which covers
    // the four arrays that hold a value per buffer: 3 bindings, 3 buffers and 5 attributes make 11
    // * 128 + 128 = 1536 bytes.
    scheduler.ReserveRecordData(elements * 32 * 4 + 128);
    if (dynamic_input) {
        const u32 num_bindings = static_cast<u32>(vertex_bindings.size());
        const u32 num_attributes = static_cast<u32>(vertex_attributes.size());
        // Unchanged since the last draw: nothing to set.
        if (!scheduler.Binds().SameVertexInput(
                std::span<const vk::VertexInputBindingDescription2EXT>{vertex_bindings.data(),
                                                                       vertex_bindings.size()},
                std::span<const vk::VertexInputAttributeDescription2EXT>{
                    vertex_attributes.data(), vertex_attributes.size()})) {
            const auto* bindings = Keep(scheduler, vertex_bindings);
            const auto* attributes = Keep(scheduler, vertex_attributes);
            scheduler.RecordKeepingBinds([num_bindings, bindings = bindings, num_attributes,
                                          attributes = attributes](vk::CommandBuffer cmdbuf) {
                cmdbuf.setVertexInputEXT(num_bindings, bindings, num_attributes, attributes);
            });
        }
    }
    if (vertex_buffer_count == 0) {
        return;
    }
    const u32 count = vertex_buffer_count;
    const vk::Buffer* handles = Keep(scheduler, vertex_buffers);
    const vk::DeviceSize* offsets = Keep(scheduler, vertex_offsets);
    // The strides are already part of the dynamic layout, so the plain bind is enough. The other
    // path passes sizes and strides with the buffers.
    if (dynamic_input) {
        scheduler.RecordKeepingBinds([count, handles, offsets](vk::CommandBuffer cmdbuf) {
            cmdbuf.bindVertexBuffers(0, count, handles, offsets);
        });
        return;
    }
    const vk::DeviceSize* sizes = Keep(scheduler, vertex_sizes);
    const vk::DeviceSize* strides = Keep(scheduler, vertex_strides);
    const DeviceForms::BindVertexBuffers2 bind = capabilities.forms->bind_vertex_buffers2;
    scheduler.RecordKeepingBinds(
        [bind, count, handles, offsets, sizes, strides](vk::CommandBuffer cmdbuf) {
            bind(static_cast<VkCommandBuffer>(cmdbuf), 0, count,
                 reinterpret_cast<const VkBuffer*>(handles), offsets, sizes, strides);
        });
}

// Works out the guest index range and leaves the result in index_binding for EmitIndexBuffer. A
// null buffer remains there if nothing is mapped and no placeholder is bound.
void DrawBinding::ResolveIndexBuffer(u32 index_offset, bool indirect, const AmdGpu::Regs& regs) {
    const bool is_32 = (regs[AmdGpu::Reg::IndexType] & 3) != 0;
    const u64 index_size = is_32 ? 4 : 2;
    // A 40-bit address, with eight bits from the high register. The lowest bit is cleared to keep
    // it aligned to 16-bit indices.
    const u64 base =
        (u64{regs[AmdGpu::Reg::IndexBaseHi] & 0xFF} << 32) | (regs[AmdGpu::Reg::IndexBaseLo] & ~1u);
    const u32 max_size = regs[AmdGpu::Reg::MaxIndexSize];
    const u32 num_indices = regs[AmdGpu::Reg::NumIndices];
    // The offset counts indices, not bytes: 10 moves the address by 20 bytes for 16-bit indices
    // and by 40 for 32-bit ones.
    const u64 address = base + u64{index_offset} * index_size;
    u64 count = std::min(max_size, num_indices);
    // An indirect draw takes its index count from GPU memory, so the range is sized by the
    // register maximum, or by the larger of both registers if the service flag asks for it.
    if (indirect) {
        count = services.indirect_index_fix ? std::max(max_size, num_indices) : max_size;
        static std::atomic<u32> printed{0};
        if (printed.fetch_add(1, std::memory_order_relaxed) < 30) {
            std::fprintf(stderr,
                         "fhmox: indirect index buffer %#llx: max_index_size %u, num_indices %u, "
                         "%s, binding %u indices\n",
                         static_cast<unsigned long long>(base), max_size, num_indices,
                         is_32 ? "32-bit" : "16-bit", static_cast<u32>(count));
        }
    }
    u64 size = 0;
    if (base != 0) {
        const u64 wanted = std::min<u64>(count * index_size, 0xFFFF'FFFFull);
        size = Core::MemoryManager::Instance().ClampRangeSize(address, wanted);
        // Rounds down to whole indices: the 32-bit cap of 0xFFFF'FFFF bytes becomes 0xFFFF'FFFC
        // for 32-bit indices.
        size -= size % index_size;
    }
    const vk::IndexType type = is_32 ? vk::IndexType::eUint32 : vk::IndexType::eUint16;
    // Written first, so a draw that finds no memory doesn't keep the binding of the previous one.
    index_binding = {vk::Buffer{}, 0, 0, type};
    if (size != 0) {
        const auto [buffer, offset] =
            buffer_cache.ObtainBuffer(address, static_cast<u32>(size), false, false);
        const u64 held = offset < buffer->SizeBytes() ? buffer->SizeBytes() - offset : 0;
        size = std::min(size, held);
        // Rounded again, because the cut at the buffer's end can split an index.
        size -= size % index_size;
        TrackBuffer(buffer, offset, size, AccessIndexRead, false);
        index_binding = {buffer->Handle(), offset, size, type};
        return;
    }
    // With maintenance6 Vulkan accepts a null index buffer, and the binding set above stands as it
    // is.
    if (!instance.SupportsMaintenance6()) {
        // Without null index buffers the draw still needs a valid one.
        VideoCore::Buffer* placeholder = buffer_cache.GetNullIndexBuffer();
        if (placeholder != nullptr) {
            TrackBuffer(placeholder, 0, placeholder->SizeBytes(), AccessIndexRead, false);
            index_binding = {placeholder->Handle(), 0, placeholder->SizeBytes(), type};
        }
    }
}

void DrawBinding::EmitIndexBuffer() {
    // A copy is captured, so the recorded command keeps these values when the next draw resolves
    // its own index buffer.
    const IndexBinding binding = index_binding;
    if (capabilities.sized_index_binding) {
        // The sized form keeps the draw inside the bound range.
        const DeviceForms::BindIndexBuffer2 bind = capabilities.forms->bind_index_buffer2;
        scheduler.RecordKeepingBinds([bind, binding](vk::CommandBuffer cmdbuf) {
            bind(static_cast<VkCommandBuffer>(cmdbuf), static_cast<VkBuffer>(binding.buffer),
                 binding.offset, binding.buffer ? binding.size : VK_WHOLE_SIZE,
                 static_cast<VkIndexType>(binding.type));
        });
        return;
    }
    // This form has no size: the binding reaches to the end of the buffer, and binding.size is not
    // used.
    scheduler.RecordKeepingBinds([binding](vk::CommandBuffer cmdbuf) {
        cmdbuf.bindIndexBuffer(binding.buffer, binding.offset, binding.type);
    });
}

} // namespace Vulkan
