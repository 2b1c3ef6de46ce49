// The list copy: the guest shader's copy table turned into batches of
// buffer copies, the larger batches into one dispatch of our copy shader.
#include <algorithm>
#include <cstring>

#include "common/assert.h"
#include "common/log.h"
#include "core/memory.h"
#include "gpu/zarn/zarn_threads.h"
#include "host_shaders/buffer_multi_copy_comp.h"
#include "shader_recompiler/info.h"
#include "amdgpu/resource.h"
#include "video_core/vulkan/gpu_profiler.h"
#include "video_core/vulkan/instance.h"
#include "video_core/draw/rasterizer.h"
#include "video_core/draw/rasterizer_regs.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/draw/shader_hle.h"
#include "video_core/vulkan/shader_util.h"

namespace Vulkan {

class MultiCopyPipe {
  public:
    explicit MultiCopyPipe(vk::Device device_) : device{device_} {
        const std::array<vk::DescriptorSetLayoutBinding, 3> bindings{{
            {0, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eCompute},
            {1, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eCompute},
            {2, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eCompute},
        }};
        const vk::DescriptorSetLayoutCreateInfo set_info{
            vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings};
        set_layout = Check(device.createDescriptorSetLayout(set_info));
        const vk::PushConstantRange push{vk::ShaderStageFlagBits::eCompute, 0, 4};
        layout = Check(device.createPipelineLayout({{}, set_layout, push}));
        module = CompileSPV(HostShaders::BUFFER_MULTI_COPY_COMP, device);
        const vk::ComputePipelineCreateInfo pipeline_info{
            {}, {{}, vk::ShaderStageFlagBits::eCompute, module, "main"}, layout};
        pipeline = Check(device.createComputePipeline({}, pipeline_info));
    }
    ~MultiCopyPipe() {
        device.destroyPipeline(pipeline);
        device.destroyShaderModule(module);
        device.destroyPipelineLayout(layout);
        device.destroyDescriptorSetLayout(set_layout);
    }
    MultiCopyPipe(const MultiCopyPipe&) = delete;
    MultiCopyPipe& operator=(const MultiCopyPipe&) = delete;

    vk::PipelineLayout Layout() const { return layout; }
    vk::Pipeline Handle() const { return pipeline; }

  private:
    template <typename T> static T Check(vk::ResultValue<T> result) {
        ASSERT_MSG(result.result == vk::Result::eSuccess, "Copy shader pipeline: {}",
                   vk::to_string(result.result));
        return result.value;
    }
    template <typename T> static T Check(T value) { return value; }

    vk::Device device;
    vk::DescriptorSetLayout set_layout{};
    vk::PipelineLayout layout{};
    vk::ShaderModule module{};
    vk::Pipeline pipeline{};
};

void MultiCopyPipeDeleter::operator()(MultiCopyPipe* pipe) const {
    delete pipe;
}

namespace {

using namespace RasterizerRegs;

constexpr u32 NoMultiCopyBit = 43;
constexpr u64 ProfileKey = 0xC0B1;

u64 SharpBytes(const AmdGpu::Buffer& sharp) {
    return u64{sharp.Stride() == 0 ? 1u : sharp.Stride()} * sharp.NumRecords();
}

struct Span {
    u64 begin = ~u64{0};
    u64 end = 0;
    void Add(u64 offset, u64 size) {
        begin = std::min(begin, offset);
        end = std::max(end, offset + size);
    }
    u64 Bytes() const { return end - begin; }
};

// Reads the table and checks every record against its V#, before anything
// is recorded: a table that reaches past its buffers goes to the GPU whole.
bool ReadTable(Rasterizer& rasterizer, const AmdGpu::Buffer& table, const AmdGpu::Buffer& source,
               const AmdGpu::Buffer& destination, u32 groups, std::vector<vk::BufferCopy>& copies) {
    const u64 element = source.Stride();
    const u64 table_bytes = u64{groups} * 12;
    if (groups == 0 || table_bytes > SharpBytes(table) ||
        !rasterizer.IsMapped(table.BaseAddress(), table_bytes)) {
        return false;
    }
    std::vector<u32> words(u64{groups} * 3);
    Core::MemoryManager::Instance().CopySparseMemoryBacking(
        table.BaseAddress(), reinterpret_cast<u8*>(words.data()), table_bytes);
    const u64 source_bytes = SharpBytes(source);
    const u64 destination_bytes = SharpBytes(destination);
    copies.clear();
    for (u32 i = 0; i < groups; ++i) {
        const u64 dst = element * words[3 * i];
        const u64 src = element * words[3 * i + 1];
        const u64 size = element * (u64{words[3 * i + 2]} + 1);
        if (src + size > source_bytes || dst + size > destination_bytes) return false;
        copies.push_back({src, dst, size});
    }
    return true;
}

bool RangesUsable(Rasterizer& rasterizer, u64 source, u64 destination, const Span& src,
                  const Span& dst) {
    if (src.Bytes() > 0xFFFFFFFF || dst.Bytes() > 0xFFFFFFFF) return false;
    const u64 s = source + src.begin;
    const u64 d = destination + dst.begin;
    if (!rasterizer.IsMapped(s, src.Bytes()) || !rasterizer.IsMapped(d, dst.Bytes())) return false;
    // One buffer copy must not read what it writes.
    return s + src.Bytes() <= d || d + dst.Bytes() <= s;
}

struct Batch {
    std::size_t first = 0;
    std::size_t count = 0;
    Span src{};
    Span dst{};
};

std::vector<Batch> MakeBatches(std::span<const vk::BufferCopy> copies, u64 limit) {
    std::vector<Batch> batches;
    for (std::size_t t = 0; t < copies.size();) {
        Batch batch{t, 0, {}, {}};
        while (t < copies.size()) {
            Span src = batch.src;
            Span dst = batch.dst;
            src.Add(copies[t].srcOffset, copies[t].size);
            dst.Add(copies[t].dstOffset, copies[t].size);
            if (batch.count != 0 && (src.Bytes() > limit || dst.Bytes() > limit)) break;
            batch.src = src;
            batch.dst = dst;
            ++batch.count;
            ++t;
        }
        batches.push_back(batch);
    }
    return batches;
}

bool ExecuteCopyShaderHLE(const Shader::Info& info, std::span<const u32> cs,
                          Rasterizer& rasterizer) {
    static std::vector<vk::BufferCopy> copies;
    ShaderHleCounters& counters = HleCounters();
    const auto refuse = [&](const char* reason) {
        if (counters.list_refusals.fetch_add(1, std::memory_order_relaxed) < 8) {
            LOG_WARNING(Render_Vulkan, "List copy {:#x} left to the GPU: {}", info.pgm_hash,
                        reason);
        }
        return false;
    };
    if (info.buffers.size() < 3 || cs.size() <= Cs::DimX) return refuse("interface");
    const AmdGpu::Buffer table = info.buffers[0].GetSharp(info);
    const AmdGpu::Buffer source = info.buffers[1].GetSharp(info);
    const AmdGpu::Buffer destination = info.buffers[2].GetSharp(info);
    if (table.Stride() != 12 || source.Stride() != destination.Stride() || source.Stride() == 0) {
        return refuse("strides");
    }
    if (!ReadTable(rasterizer, table, source, destination, cs[Cs::DimX], copies)) {
        return refuse("table");
    }
    const std::vector<Batch> batches =
        MakeBatches(copies, rasterizer.Options().shader_hle.merge_bytes);
    for (const Batch& batch : batches) {
        if (!RangesUsable(rasterizer, source.BaseAddress(), destination.BaseAddress(), batch.src,
                          batch.dst)) {
            return refuse("ranges");
        }
    }
    VideoCore::BufferCache& buffers = rasterizer.Buffers();
    const bool multi_allowed = !ZarnRuntime::OptimizationDisabled(NoMultiCopyBit);
    for (const Batch& batch : batches) {
        const auto [src_buffer, src_offset] =
            buffers.ObtainBuffer(source.BaseAddress() + batch.src.begin,
                                 static_cast<u32>(batch.src.Bytes()), false, false);
        const auto [dst_buffer, dst_offset] =
            buffers.ObtainBuffer(destination.BaseAddress() + batch.dst.begin,
                                 static_cast<u32>(batch.dst.Bytes()), true, false);
        if (src_buffer->SizeBytes() < src_offset + batch.src.Bytes() ||
            dst_buffer->SizeBytes() < dst_offset + batch.dst.Bytes()) {
            LOG_WARNING(Render_Vulkan, "List copy batch at {:#x} clipped by the cache; skipped",
                        destination.BaseAddress() + batch.dst.begin);
            continue;
        }
        std::span<vk::BufferCopy> records{copies.data() + batch.first, batch.count};
        bool dwords = true;
        for (vk::BufferCopy& record : records) {
            record.srcOffset = record.srcOffset - batch.src.begin + src_offset;
            record.dstOffset = record.dstOffset - batch.dst.begin + dst_offset;
            dwords &=
                record.srcOffset % 4 == 0 && record.dstOffset % 4 == 0 && record.size % 4 == 0;
        }
        if (records.size() > 7 && dwords && multi_allowed) {
            MultiCopy(rasterizer, src_buffer, dst_buffer, records);
            counters.list_multi_copies.fetch_add(1, std::memory_order_relaxed);
        } else {
            rasterizer.TransferRuntime().CopyBuffer(src_buffer, dst_buffer, records);
            counters.list_buffer_copies.fetch_add(1, std::memory_order_relaxed);
        }
    }
    return true;
}

} // namespace

void MultiCopy(Rasterizer& rasterizer, VideoCore::Buffer* source, VideoCore::Buffer* destination,
               std::span<const vk::BufferCopy> copies) {
    const Instance& instance = rasterizer.Device();
    MultiCopyPipePtr& pipe = rasterizer.CopyPipe();
    if (!pipe) pipe.reset(new MultiCopyPipe(instance.GetDevice()));
    const u64 alignment =
        std::max<u64>(instance.GetProperties().limits.minStorageBufferOffsetAlignment, 4);
    Span src;
    Span dst;
    for (const vk::BufferCopy& copy : copies) {
        src.Add(copy.srcOffset, copy.size);
        dst.Add(copy.dstOffset, copy.size);
    }
    src.begin -= src.begin % alignment;
    dst.begin -= dst.begin % alignment;
    thread_local std::vector<u32> regions;
    regions.clear();
    for (const vk::BufferCopy& copy : copies) {
        regions.insert(regions.end(), {static_cast<u32>((copy.srcOffset - src.begin) / 4),
                                       static_cast<u32>((copy.dstOffset - dst.begin) / 4),
                                       static_cast<u32>(copy.size / 4), 0u});
    }
    const u64 list_bytes = regions.size() * 4;
    VideoCore::StreamBuffer& stream = rasterizer.Buffers().GetStreamBuffer();
    const auto [mapped, list_offset] = stream.Map(list_bytes, alignment);
    if (mapped == nullptr) {
        // The stream buffer cannot hold the list: the same copies as
        // transfer commands.
        rasterizer.TransferRuntime().CopyBuffer(source, destination, copies);
        return;
    }
    std::memcpy(mapped, regions.data(), list_bytes);
    stream.Commit();
    if (GpuProfiler* profiler = GpuProfiler::instance_ptr) {
        profiler->NameLabel(ProfileKey,
                            [] { return std::string{"copy shader HLE: barrier + dispatch"}; });
        profiler->WriteTimestamp(ProfileKey);
    }
    Scheduler& scheduler = rasterizer.RenderScheduler();
    Runtime& runtime = rasterizer.TransferRuntime();
    scheduler.EndRendering();
    if (runtime.IsBufferAccessed(source, src.begin, src.Bytes(), false) ||
        runtime.IsBufferAccessed(destination, dst.begin, dst.Bytes(), true)) {
        runtime.FlushBarriers();
    }
    const u32 count = static_cast<u32>(copies.size());
    scheduler.Record(
        [layout = pipe->Layout(), handle = pipe->Handle(),
         src_info = vk::DescriptorBufferInfo{source->Handle(), src.begin, src.Bytes()},
         dst_info = vk::DescriptorBufferInfo{destination->Handle(), dst.begin, dst.Bytes()},
         list_info = vk::DescriptorBufferInfo{stream.Handle(), list_offset, list_bytes},
         count](vk::CommandBuffer cmdbuf) {
            const std::array<vk::WriteDescriptorSet, 3> writes{{
                {{}, 0, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &src_info},
                {{}, 1, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &dst_info},
                {{}, 2, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &list_info},
            }};
            cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, handle);
            cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, layout, 0, writes);
            cmdbuf.pushConstants(layout, vk::ShaderStageFlagBits::eCompute, 0, 4, &count);
            cmdbuf.dispatch(count, 1, 1);
        });
    runtime.AccessBuffer(source, src.begin, src.Bytes(), vk::PipelineStageFlagBits2::eComputeShader,
                         vk::AccessFlagBits2::eShaderRead);
    runtime.AccessBuffer(destination, dst.begin, dst.Bytes(),
                         vk::PipelineStageFlagBits2::eComputeShader,
                         vk::AccessFlagBits2::eShaderWrite);
}

bool ExecuteShaderHLE(const Shader::Info& info, const AmdGpu::Regs&, std::span<const u32> cs,
                      Rasterizer& rasterizer) {
    switch (info.pgm_hash) {
    case ScalarCopyShaderHash:
    case ScalarCopy64ShaderHash:
        if (!rasterizer.Options().shader_hle.scalar_copy) return false;
        return ExecuteScalarCopyHLE(info, cs, rasterizer,
                                    info.pgm_hash == ScalarCopyShaderHash ? 1 : 64);
    case ListCopyShaderHash:
        return ExecuteCopyShaderHLE(info, cs, rasterizer);
    default:
        return false;
    }
}

} // namespace Vulkan
