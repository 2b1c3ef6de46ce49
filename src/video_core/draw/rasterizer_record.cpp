// The recorders: one draw or dispatch whose pipeline is known becomes
// Vulkan commands in a fixed order (targets, resources, pass, inputs, push
// block, dynamic state, the draw, diagnostics, reset, kick), plus the frame
// start, the profiler's pass marks, the squaring second draw and the debug
// labels.
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <boost/container/static_vector.hpp>

#include "common/bit_count.h"
#include "common/log.h"
#include "video_core/buffer_cache/buffer_cache_stats.h"
#include "video_core/draw/capture_notes.h"
#include "video_core/diagnostics/frame_capture.h"
#include "video_core/vulkan/gpu_profiler.h"
#include "video_core/vulkan/instance.h"
#include "video_core/upscale/object_motion/object_motion_draw.h"
#include "video_core/draw/rasterizer.h"
#include "video_core/draw/rasterizer_regs.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/vulkan/scheduler.h"

namespace Vulkan {

using namespace RasterizerRegs;

namespace {

// These index the array from GetStages(), where a null entry means the pipeline has no such stage.
constexpr u32 VertexSlot = static_cast<u32>(Shader::SwStage::Vertex);
constexpr u32 FragmentSlot = static_cast<u32>(Shader::SwStage::Fragment);
constexpr u32 VgtInstanceStepRate0 = 0xA2A8;
constexpr u32 VgtInstanceStepRate1 = 0xA2A9;

// Returns 0 for an absent stage, as in a depth-only draw without a fragment shader, so labels and
// capture notes can use the result without a null check.
u64 StageHash(const Pipeline& pipeline, u32 slot) {
    const Shader::Info* info = pipeline.GetStages()[slot];
    return info != nullptr ? info->pgm_hash : 0;
}

// A user-data word of the vertex stage, 0 for none or one out of range.
u32 VertexUserData(const GraphicsPipeline& pipeline, s8 sgpr) {
    const Shader::Info* info = pipeline.GetStages()[VertexSlot];
    // A negative register number means the shader has no such user-data register. It is tested
    // before the casts below, which would turn -1 into 4294967295.
    if (info == nullptr || sgpr < 0) return 0;
    const std::span<const u32> user_data = info->UserDataInForce();
    return static_cast<u32>(sgpr) < user_data.size() ? user_data[static_cast<u32>(sgpr)] : 0;
}

// The identity of the draw's vertex buffers: 0 when it has none.
u64 VertexBufferKey(const GraphicsPipeline& pipeline, const AmdGpu::Regs& regs) {
    // GetVertexInputs fills all three lists, but only the sharps are used here.
    VertexList<vk::VertexInputAttributeDescription2EXT> attributes;
    VertexList<vk::VertexInputBindingDescription2EXT> bindings;
    VertexList<AmdGpu::Buffer> sharps;
    pipeline.GetVertexInputs(attributes, bindings, sharps, regs[VgtInstanceStepRate0],
                             regs[VgtInstanceStepRate1]);
    if (sharps.empty()) return 0;
    // The hash covers the bytes of the descriptors, not the vertices they point at. Vertex data
    // rewritten in place keeps the same key, while a changed descriptor gives a new one.
    return XXH3_64bits(sharps.data(), sharps.size() * sizeof(AmdGpu::Buffer));
}

// The relaxed load is enough because the flag only decides whether notes are gathered; no other
// data is published through it.
bool Capturing() {
    return FrameCapture::state.load(std::memory_order_relaxed) != 0;
}

bool ColorTarget0Valid(const AmdGpu::Regs& regs) {
    const AmdGpu::ColorBuffer target = ReadColorBuffer(regs, 0);
    return target.base_address != 0 && target.RawDataFormat() != AmdGpu::DataFormat::FormatInvalid;
}

// Dwords for a note: guest memory is hostile, so an unmapped word reads 0.
template <std::size_t N> std::array<u32, N> GuestWords(u64 address) {
    std::array<u32, N> words{};
    Core::MemoryManager& memory = Core::MemoryManager::Instance();
    // The copy is all or nothing. If only 8 of the 12 bytes of a GuestWords<3> are mapped, the
    // clamped size differs from 12 and all three words stay 0.
    if (memory.ClampRangeSize(address, sizeof(words)) == sizeof(words)) {
        memory.CopySparseMemory(address, reinterpret_cast<u8*>(words.data()), sizeof(words));
    }
    return words;
}

// Gives the motion code two callbacks: one tells how much of a range is mapped, the other copies
// it. The copy returns false and leaves the destination untouched unless the whole range is
// mapped, so a caller never gets a partial read.
MotionMemory GuestMotionMemory() {
    Core::MemoryManager& memory = Core::MemoryManager::Instance();
    return {[&memory](u64 address, u64 size) { return memory.ClampRangeSize(address, size); },
            [&memory](u64 address, void* destination, u64 size) {
                if (memory.ClampRangeSize(address, size) != size) return false;
                memory.CopySparseMemory(address, static_cast<u8*>(destination), size);
                return true;
            }};
}

} // namespace

// Works out the motion value for the push block, with 0 meaning none. It relies on BeginGraphics
// having set draw_object_motion and cleared motion_vertex_key for this draw. As a side effect it
// stores the new vertex key, which stays 0 for a draw that takes no part.
u32 Rasterizer::ObjectMotionParameter(const GraphicsPipeline& pipeline, const AmdGpu::Regs& regs,
                                      bool is_indexed, u32 index_offset) {
    if (!draw_object_motion) return 0;
    motion_vertex_key = VertexBufferKey(pipeline, regs);
    const Shader::Info* vs = pipeline.GetStages()[VertexSlot];
    if (motion_vertex_key == 0 || vs == nullptr) return 0;
    boost::container::static_vector<AmdGpu::Buffer, DrawBinding::MaxBufferInfos> sharps;
    for (const Shader::BufferResource& resource : vs->buffers) {
        // The static_vector can't grow, so guest buffers past its capacity are left out of the
        // motion inputs.
        if (sharps.size() == sharps.capacity()) break;
        if (static_cast<Shader::BufferType>(resource.buffer_type) == Shader::BufferType::Guest) {
            sharps.push_back(resource.GetSharp(*vs));
        }
    }
    // DrawRecord calls the same helper for its draw command, so the motion inputs and the real
    // draw agree on where vertices and instances start.
    const auto [vertex_offset, start_instance] = VertexAndInstanceOffsets(pipeline, regs);
    ObjectMotionCalls calls{*object_motion};
    const MotionDrawInputs inputs{vs->pgm_hash,
                                  motion_vertex_key,
                                  {sharps.data(), sharps.size()},
                                  is_indexed,
                                  index_offset,
                                  vertex_offset,
                                  start_instance,
                                  options.pipeline_cache.motion.all};
    return PrepareMotionDraw(calls, regs, inputs, GuestMotionMemory());
}

// Picks the first vertex and first instance of a direct draw. Without fetch data the register
// alone gives the vertex offset and the instance offset is 0.
std::pair<u32, u32> Rasterizer::VertexAndInstanceOffsets(const GraphicsPipeline& pipeline,
                                                         const AmdGpu::Regs& regs) const {
    const std::optional<Shader::Gcn::FetchShaderData>& fetch = pipeline.GetFetchData();
    if (!fetch) return {regs[VgtIndxOffset], 0};
    // The two sources are alternatives and are not added. With the register at 64 and user data at
    // 100 the offset is 64; with the register at 0 it is 100.
    const u32 vertex_offset = regs[VgtIndxOffset] != 0
                                  ? regs[VgtIndxOffset]
                                  : VertexUserData(pipeline, fetch->vertex_offset_sgpr);
    return {vertex_offset, VertexUserData(pipeline, fetch->instance_offset_sgpr)};
}

// Detects the first draw into a display buffer and turns it into a frame start. It must run before
// BeginGraphics, which overwrites last_color_target. A draw to any other target, or to none,
// closes the display pass, so the next display draw starts a frame again.
void Rasterizer::BeginFrameIfDisplay(const AmdGpu::Regs& regs) {
    const AmdGpu::ColorBuffer target = ReadColorBuffer(regs, 0);
    const bool valid =
        target.base_address != 0 && target.RawDataFormat() != AmdGpu::DataFormat::FormatInvalid;
    if (!valid || !FrameCapture::IsDisplayBuffer(target.Address())) {
        display_pass_open.store(false, std::memory_order_relaxed);
        return;
    }
    // Only the first draw of a display pass starts the frame: a second
    // start would end the camera's frame before its G-buffer pass came.
    if (display_pass_open.exchange(true, std::memory_order_relaxed)) return;
    // With camera motion unused there is no per-frame state to advance, and the frame is counted
    // only if a profiler exists.
    if (!camera_motion->InUse()) {
        if (GpuProfiler::instance_ptr != nullptr) NoteFrameStart();
        return;
    }
    // A new frame's passes are scene passes only after its own G-buffer
    // pass: the display pass and the user interface stay at guest size.
    render_targets.scene_pass_seen = false;
    // At this point last_color_target still names slot 0 of the last draw recorded before the
    // display pass.
    camera_motion->OnDisplayPass(last_color_target);
    // A true result drops the temporal past: the object history moves on two frames and neither
    // the current nor the previous camera state counts as valid any more.
    if (temporal_upscaler->OnFrameStart()) {
        object_motion->GetHistory().NextFrame();
        object_motion->GetHistory().NextFrame();
        camera_motion->valid = false;
        camera_motion->prev_valid = false;
    }
    // The old jitter has to be saved before the new one replaces it; in the other order both
    // fields would hold this frame's value.
    camera_motion->previous_jitter = camera_motion->jitter;
    camera_motion->jitter = temporal_upscaler->Jitter();
    object_motion->OnFrameStart();
    NoteFrameStart();
}

// The shared front half of direct and indirect draws. On true the pass is open and all state is
// set, so the caller only has to record the draw; on false the caller must return without drawing.
// For an indirect draw it also fills indirect_arguments and indirect_count, which the caller reads
// right afterwards.
bool Rasterizer::BeginGraphics(const GraphicsPipeline& pipeline, const AmdGpu::Regs& regs,
                               bool is_indexed, u32 index_offset, const PreparedDraw* prepared,
                               const IndirectDraw* indirect) {
    current_prepared_draw = prepared;
    // Indirect draws never take part in object motion; their counts and offsets lie in a buffer,
    // not in the registers.
    draw_object_motion = indirect == nullptr && pipeline.GetKey().object_motion != 0;
    motion_vertex_key = 0;
    // This is the highest used slot plus one, not the number of targets. A mask of 0b101 gives 3,
    // so the unused slot 1 still has its place, and an empty mask gives 0.
    const u32 color_slots = static_cast<u32>(std::bit_width(pipeline.GetKey().mrt_mask & 0xFFu));
    render_targets.PrepareRenderState(pipeline, regs, Extents(color_slots), DrawImages());
    draw_binding.gbuffer_pass = render_targets.gbuffer_pass;
    if (temporal_upscaler->Enabled() && Common::CountOnes(pipeline.GetKey().mrt_mask) == 1) {
        // The registers hold floats as raw bits, and the viewport scale is half the extent. An
        // xscale of 960 and a yscale of -540 therefore give 1920 by 1080; the inner abs accepts a
        // flipped axis.
        const float xscale = std::bit_cast<float>(regs[PaClVportXscale]);
        const float yscale = std::bit_cast<float>(regs[PaClVportYscale]);
        const bool full_screen = std::abs(std::abs(2.0f * xscale) - 1920.0f) < 0.5f &&
                                 std::abs(std::abs(2.0f * yscale) - 1080.0f) < 0.5f;
        temporal_upscaler->OnDraw(StageHash(pipeline, VertexSlot), render_targets.Slot(0).image,
                                  render_targets.Slot(RenderTargets::DepthSlot).image, full_screen);
    }
    // These fields describe the draw to code that resolves its inputs during BindResources.
    // inputs_pending marks that window and is cleared right after the call, even when binding
    // fails, so a later bind can't take this draw's inputs for its own.
    draw_binding.deferred_pipeline = &pipeline;
    draw_binding.deferred_draw = prepared;
    draw_binding.deferred_index_offset = index_offset;
    draw_binding.deferred_indexed = is_indexed;
    draw_binding.deferred_indirect = indirect != nullptr;
    draw_binding.inputs_pending = true;
    draw_binding.inputs_resolved = false;
    const bool bound = BindResources(pipeline);
    // Cleared before the result is tested, so the pointer doesn't outlive the call on the failure
    // path either.
    current_prepared_draw = nullptr;
    draw_binding.inputs_pending = false;
    if (!bound) return false;
    // The render targets' own pass, which only their next BeginRendering
    // rewrites: held, not copied.
    const RenderState& state = render_targets.BeginRendering(pipeline, regs, DrawImages());
    EmitDrawInputs(pipeline, is_indexed, index_offset, indirect != nullptr);
    if (indirect != nullptr) {
        const u32 record = is_indexed ? 20 : 16;
        // The last record needs only its own size, not a full stride: three indexed records at
        // stride 32 take 32 * 2 + 20 = 84 bytes. max_count must not be 0, or the subtraction would
        // wrap; DrawIndirectRecord turns that case away first.
        const u64 bytes = u64{indirect->stride} * (indirect->max_count - 1) + record;
        indirect_arguments =
            ObtainIndirectBuffer(indirect->argument_address, static_cast<u32>(bytes));
        // A null buffer means the guest gave no count, and the draw then runs exactly max_count
        // records.
        indirect_count = indirect->count_address != 0
                             ? ObtainIndirectBuffer(indirect->count_address, 4)
                             : std::pair<VideoCore::Buffer*, u64>{nullptr, 0};
    }
    // This comes after the resources and the indirect buffers are obtained, so barriers they queue
    // are included, and before the pass opens, because Vulkan restricts barriers inside rendering.
    FlushBindingBarriers();
    ScaleViewport(render_targets.raster_scale);
    draw_binding.push_data.motion_param =
        ObjectMotionParameter(pipeline, regs, is_indexed, index_offset);
    BindPipelineResources(pipeline);
    // Jitter is off unless the draw uses the G-buffer's depth image and is more than a lone quad.
    // Six indices with one instance stay unjittered, while six indices with two instances get it.
    // An indirect draw always passes the size test because its counts aren't known here.
    render_targets.viewport_jitter = {0.0f, 0.0f};
    const u32 depth_image = render_targets.Slot(RenderTargets::DepthSlot).image;
    if (temporal_upscaler->Enabled() && depth_image != VideoCore::NullImageId &&
        depth_image == camera_motion->gbuffer_depth &&
        (indirect != nullptr || regs[VgtNumIndices] > 6 || regs[VgtNumInstances] >= 2)) {
        render_targets.viewport_jitter = temporal_upscaler->Jitter();
    }
    render_targets.UpdateDynamicState(pipeline, is_indexed, regs,
                                      stage_regs != nullptr ? stage_b_dynamic_stamp : 0);
    // MarkPass compares the new state with the pass that is still active, so it must run before
    // BeginRendering. Afterwards the two would match and no timestamp would be written.
    MarkPass(pipeline, state);
    scheduler.BeginRendering(state, render_targets.OpenPassSerial());
    // Kept for BeginFrameIfDisplay, which hands it to the camera motion when a display pass
    // begins.
    last_color_target = render_targets.Slot(0).image;
    return true;
}

// Records one direct draw from the active registers. The frame check comes first, then
// BeginGraphics, then the draw itself; bindings are reset and the recording kicked only once the
// draw has been recorded.
void Rasterizer::DrawRecord(const GraphicsPipeline& pipeline, const PreparedDraw* prepared,
                            bool is_indexed, u32 index_offset) {
    const AmdGpu::Regs& regs = ActiveRegs();
    if (stage_regs != nullptr) {
        FrameCapture::Poll();
        scheduler.PopPendingOperations();
    }
    BeginFrameIfDisplay(regs);
    if (!BeginGraphics(pipeline, regs, is_indexed, index_offset, prepared, nullptr)) return;
    const u32 count = regs[VgtNumIndices];
    // A register value of 0 instances is drawn as one.
    const u32 instances = std::max(regs[VgtNumInstances], 1u);
    const auto [vertex_offset, first_instance] = VertexAndInstanceOffsets(pipeline, regs);
    const vk::Pipeline handle = pipeline.Handle();
    const vk::Pipeline squaring = SquarePass(pipeline);
    // Call this once for each recorded draw and in recording order: it updates the known binding
    // as well as reading it.
    const bool bind = BindsGraphics(handle, squaring);
    // Everything is captured by value, so the commands don't depend on registers or members that
    // may have changed by the time they run.
    scheduler.RecordKeepingBinds([=](vk::CommandBuffer cmdbuf) {
        const auto draw = [&](vk::Pipeline bound, bool needed) {
            if (needed) cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, bound);
            if (is_indexed) {
                cmdbuf.drawIndexed(count, instances, 0, static_cast<s32>(vertex_offset),
                                   first_instance);
            } else {
                cmdbuf.draw(count, instances, vertex_offset, first_instance);
            }
        };
        draw(handle, bind);
        // The first draw has just bound or kept its own pipeline, so the squaring pipeline must
        // always be bound here.
        if (squaring) draw(squaring, true);
    });
    if (Capturing()) {
        const u64 ps_hash = StageHash(pipeline, FragmentSlot);
        FrameCapture::Draw(StageHash(pipeline, VertexSlot), ps_hash, count, instances);
        FrameCapture::Note(CaptureNotes::TargetMask(regs[CbTargetMask]));
        if (ColorTarget0Valid(regs)) {
            const std::string blend =
                CaptureNotes::Blend(ps_hash, count, regs[CbBlend0Control], regs[DbDepthControl]);
            if (!blend.empty()) FrameCapture::Note(blend);
        }
    }
    DumpOnDraw(pipeline);
    SamplerLog(pipeline);
    ResetDrawBindings(false);
    scheduler.KickRecording(false);
}

// The indirect twin of DrawRecord. It validates the guest's arguments before any state is touched,
// so a refused draw leaves no bindings behind. Unlike the direct path it doesn't check for a frame
// start.
void Rasterizer::DrawIndirectRecord(const GraphicsPipeline& pipeline, bool is_indexed,
                                    const IndirectDraw& indirect) {
    const AmdGpu::Regs& regs = ActiveRegs();
    if (stage_regs != nullptr) {
        FrameCapture::Poll();
        scheduler.PopPendingOperations();
    }
    // The device reads records of 20 bytes (indexed) or 16 at a stride of at
    // least that, a multiple of 4: a guest stride outside that is refused.
    const u32 record = is_indexed ? 20 : 16;
    if (indirect.max_count == 0 || indirect.stride < record || indirect.stride % 4 != 0 ||
        indirect.max_count > (1u << 20)) {
        LOG_WARNING(Render_Vulkan, "Indirect draw of stride {} and {} draws; skipped",
                    indirect.stride, indirect.max_count);
        return;
    }
    // Computed in 64 bits because a stride of 8192 with 2^20 draws already spans about 8 GiB. The
    // 1 GiB limit below also lets BeginGraphics narrow the same size to 32 bits without loss.
    const u64 argument_bytes = u64{indirect.stride} * (indirect.max_count - 1) + record;
    if (argument_bytes > (u64{1} << 30) || !IsMapped(indirect.argument_address, argument_bytes) ||
        (indirect.count_address != 0 && !IsMapped(indirect.count_address, 4))) {
        LOG_WARNING(Render_Vulkan, "Indirect draw arguments at {:#x} are not mapped; skipped",
                    indirect.argument_address);
        return;
    }
    // The capture reads the longest record, the indexed one.
    constexpr u64 CapturedArgumentBytes = 20;
    // Sampled before BeginGraphics obtains the argument buffer, so the note tells the state in
    // which the draw found the region.
    bool cpu_modified = false;
    bool gpu_modified = false;
    if (Capturing()) {
        cpu_modified =
            buffer_cache.IsRegionCpuModified(indirect.argument_address, CapturedArgumentBytes);
        gpu_modified =
            buffer_cache.IsRegionGpuModified(indirect.argument_address, CapturedArgumentBytes);
    }
    if (!BeginGraphics(pipeline, regs, is_indexed, 0, nullptr, &indirect)) return;
    const vk::Pipeline handle = pipeline.Handle();
    const vk::Pipeline squaring = SquarePass(pipeline);
    const vk::Buffer arg_handle = indirect_arguments.first->Handle();
    const u64 args_offset = indirect_arguments.second;
    // A null handle selects the commands without a count buffer below.
    const vk::Buffer count_handle =
        indirect_count.first != nullptr ? indirect_count.first->Handle() : vk::Buffer{};
    const u64 count_offset = indirect_count.second;
    const u32 max_count = indirect.max_count;
    const u32 stride = indirect.stride;
    const bool bind = BindsGraphics(handle, squaring);
    scheduler.RecordKeepingBinds([=](vk::CommandBuffer cmdbuf) {
        const auto draw = [&](vk::Pipeline bound, bool needed) {
            if (needed) cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, bound);
            // With a count buffer the GPU draws the smaller of the stored count and max_count;
            // without one it draws max_count records.
            if (is_indexed && count_handle) {
                cmdbuf.drawIndexedIndirectCount(arg_handle, args_offset, count_handle, count_offset,
                                                max_count, stride);
            } else if (is_indexed) {
                cmdbuf.drawIndexedIndirect(arg_handle, args_offset, max_count, stride);
            } else if (count_handle) {
                cmdbuf.drawIndirectCount(arg_handle, args_offset, count_handle, count_offset,
                                         max_count, stride);
            } else {
                cmdbuf.drawIndirect(arg_handle, args_offset, max_count, stride);
            }
        };
        draw(handle, bind);
        if (squaring) draw(squaring, true);
    });
    if (Capturing()) {
        const u64 ps_hash = StageHash(pipeline, FragmentSlot);
        // The vertex and instance counts are noted as 0 because they lie in the argument records;
        // the note below adds the raw words.
        FrameCapture::Draw(StageHash(pipeline, VertexSlot), ps_hash, 0, 0);
        FrameCapture::Note(CaptureNotes::IndirectDraw(
            is_indexed, indirect.argument_address, stride, max_count, indirect.count_address,
            GuestWords<5>(indirect.argument_address), cpu_modified, gpu_modified));
        FrameCapture::Note(
            CaptureNotes::IndirectBlend(ps_hash, pipeline.GetKey().blend_controls[0]));
    }
    DumpOnDraw(pipeline);
    SamplerLog(pipeline);
    ResetDrawBindings(false);
    scheduler.KickRecording(false);
}

// Records a direct dispatch, unless a high-level replacement handles the shader. The upscaler is
// told of the dispatch in either case.
void Rasterizer::DispatchRecord(const ComputePipeline& pipeline) {
    FrameCapture::Poll();
    draw_binding.gbuffer_pass = false;
    scheduler.PopPendingOperations();
    const std::span<const u32> cs = ActiveComputeRegs();
    // The register span must reach DimZ before the group counts are read from it.
    if (cs.size() <= Cs::DimZ) return;
    const u64 hash = StageHash(pipeline, static_cast<u32>(Shader::SwStage::Compute));
    if (temporal_upscaler->Enabled()) temporal_upscaler->OnDispatch(hash);
    // The replacement is tried before BindResources, so a shader it handles leaves no bindings to
    // reset and returns at once.
    if (const Shader::Info* info = pipeline.GetStages()[static_cast<u32>(Shader::SwStage::Compute)];
        info != nullptr && ExecuteShaderHLE(*info, ActiveRegs(), cs, *this)) {
        return;
    }
    if (!BindResources(pipeline)) return;
    const u32 x = cs[Cs::DimX];
    const u32 y = cs[Cs::DimY];
    const u32 z = cs[Cs::DimZ];
    if (GpuProfiler* profiler = GpuProfiler::instance_ptr) {
        // The XOR keeps a dispatch's label key different from the shader's bare hash.
        const u64 key = hash ^ 0xd15a;
        profiler->NameLabel(key, [&] {
            return fmt::format("dispatch cs {:016x} ({}x{}x{} groups)", hash, x, y, z);
        });
        profiler->WriteTimestamp(key);
    }
    FlushBindingBarriers();
    // Vulkan doesn't allow a dispatch inside a rendering pass, so an open one has to end first.
    scheduler.EndRendering();
    BindPipelineResources(pipeline);
    if (Capturing()) {
        FrameCapture::Dispatch(hash, x, y, z);
    }
    const vk::Pipeline handle = pipeline.Handle();
    scheduler.Record([=](vk::CommandBuffer cmdbuf) {
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, handle);
        cmdbuf.dispatch(x, y, z);
    });
    ResetDrawBindings(true);
    scheduler.KickRecording(false);
}

// Records a dispatch whose group counts the GPU reads from a buffer. Too small or unmapped
// arguments are refused before anything is bound. No shader replacement is tried on this path.
void Rasterizer::DispatchIndirectRecord(const ComputePipeline& pipeline, u64 address, u32 size) {
    scheduler.PopPendingOperations();
    // The device reads three group counts.
    if (size < 12 || !IsMapped(address, 12)) {
        LOG_WARNING(Render_Vulkan, "Indirect dispatch arguments at {:#x} +{} unusable; skipped",
                    address, size);
        return;
    }
    if (!BindResources(pipeline)) return;
    // Obtained before the flush, so that a barrier queued for the argument buffer goes out ahead
    // of the dispatch.
    const auto [args, args_offset] = ObtainIndirectBuffer(address, 12);
    FlushBindingBarriers();
    scheduler.EndRendering();
    BindPipelineResources(pipeline);
    const vk::Pipeline handle = pipeline.Handle();
    const vk::Buffer arg_handle = args->Handle();
    scheduler.Record([=](vk::CommandBuffer cmdbuf) {
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, handle);
        cmdbuf.dispatchIndirect(arg_handle, args_offset);
    });
    if (Capturing()) {
        // These counts are read from guest memory while recording; the GPU reads its own buffer
        // when the dispatch runs, so the noted values may differ from the ones used.
        const std::array<u32, 3> groups = GuestWords<3>(address);
        FrameCapture::Dispatch(StageHash(pipeline, static_cast<u32>(Shader::SwStage::Compute)),
                               groups[0], groups[1], groups[2]);
        FrameCapture::Note(CaptureNotes::IndirectDispatch(address));
    }
    ResetDrawBindings(true);
    scheduler.KickRecording(false);
}

// Counts a frame and, with buffer_stats on, measures how many earlier frames the GPU still has to
// finish. frame_start_ticks is a ring of 16 scheduler ticks, one for each frame start.
void Rasterizer::NoteFrameStart() {
    if (GpuProfiler* profiler = GpuProfiler::instance_ptr) profiler->BeginFrame();
    const u64 n = ZarnStats::gpu_frames.fetch_add(1, std::memory_order_relaxed);
    if (!options.buffer_stats) return;
    u32 lag = 0;
    if (n + 1 >= 2) {
        // Call n writes slot (n + 1) % 16, so slot n % 16 holds the previous start. The limit of
        // 14 keeps the loop off the slot about to be overwritten, and the n + 1 >= 2 test keeps n
        // - 1 from wrapping on the first call.
        const u64 last = std::min<u64>(n - 1, 14);
        for (u64 i = 0; i <= last; ++i) {
            const u64 tick = frame_start_ticks[(n - i) % 16];
            // A zero tick marks a slot that holds no recorded start.
            if (tick == 0) continue;
            // The known tick may be out of date, so it is refreshed only when it seems behind and
            // then compared again. The loop goes on to older frames, so lag ends as the oldest
            // unfinished one: at n = 5, with slots 5 and 4 pending and 3 to 1 done, it is 2.
            if (scheduler.GetSemaphore().KnownTick() < tick) {
                scheduler.GetSemaphore().Refresh();
                if (scheduler.GetSemaphore().KnownTick() < tick) lag = static_cast<u32>(i + 1);
            }
        }
    }
    // lag is 15 at most, from i = 14, so the histogram needs an entry for each value from 0 to 15.
    ++lag_histogram[lag];
    frame_start_ticks[(n + 1) % 16] = scheduler.CurrentTick();
    // Printed and cleared every 600 frames, so each line covers only the frames since the one
    // before.
    if ((n + 1) % 600 != 0) return;
    std::printf("GPU lag at frame start (frames not finished: count):");
    for (u32 i = 0; i < lag_histogram.size(); ++i) {
        if (lag_histogram[i] != 0) {
            std::printf(" %u:%llu", i, static_cast<unsigned long long>(lag_histogram[i]));
        }
    }
    std::printf("\n");
    lag_histogram.fill(0);
}

// Writes a profiler timestamp when a draw is about to open a new pass. A draw that continues the
// active pass returns early, so its time counts towards the label already running.
void Rasterizer::MarkPass(const GraphicsPipeline& pipeline, const RenderState& state) {
    GpuProfiler* profiler = GpuProfiler::instance_ptr;
    if (profiler == nullptr) return;
    if (scheduler.IsRendering() && scheduler.ActivePass() == state) return;
    FrameCapture::PassShape shape;
    shape.width = state.width;
    shape.height = state.height;
    shape.vs = StageHash(pipeline, VertexSlot);
    shape.ps = StageHash(pipeline, FragmentSlot);
    // Looks up a slot's image and touches it in the texture cache. An empty slot gives null, and
    // its shape entry then keeps the default.
    const auto image_of = [&](u32 slot) -> VideoCore::Image* {
        const u32 image = render_targets.Slot(slot).image;
        if (image == VideoCore::NullImageId) return nullptr;
        VideoCore::Image& found = texture_cache.GetImage(image);
        texture_cache.TouchImage(found);
        return &found;
    };
    if (const VideoCore::Image* depth = image_of(RenderTargets::DepthSlot)) {
        shape.has_depth = true;
        shape.depth = depth->info.pixel_format;
    }
    // Capped at eight so that the loop stays within colour slots 0 to 7.
    shape.num_colors = std::min<u32>(state.num_color_attachments, 8);
    for (u32 i = 0; i < shape.num_colors; ++i) {
        if (const VideoCore::Image* color = image_of(i)) {
            shape.bound[i] = true;
            shape.colors[i] = color->info.pixel_format;
        }
    }
    // The description is passed as a callable, which leaves it to the profiler whether the text
    // has to be built.
    const u64 label = profiler->NamePass(FrameCapture::PassKey(shape),
                                         [&] { return FrameCapture::PassDescription(shape); });
    profiler->WriteTimestamp(label);
}

// Tells whether the draw must bind its pipeline and records what will be bound after it. Two plain
// draws with pipeline A bind once. If the first also has a squaring pass S, S is left bound and
// the second draw must bind A again.
bool Rasterizer::BindsGraphics(vk::Pipeline handle, vk::Pipeline squaring) {
    KnownBinds& known = scheduler.Binds();
    const bool needed = known.pipeline != handle;
    // The squaring pass leaves its own pipeline bound.
    known.pipeline = squaring ? squaring : handle;
    return needed;
}

// Returns the pipeline for a second draw of the same geometry, or null for none. A draw that
// writes depth or stencil gets none, because the repeat would be tested against values the first
// draw had just written: under a strict less-than test its own depth would reject it.
vk::Pipeline Rasterizer::SquarePass(const GraphicsPipeline& pipeline) const {
    const vk::Pipeline squaring = pipeline.SquaringPipeline();
    if (!squaring || !options.square_pass) return {};
    const AmdGpu::Regs& regs = ActiveRegs();
    const u32 depth_control = regs[DbDepthControl];
    const bool depth_present = regs[DbZReadBase] != 0 && (regs[DbZInfo] & 3) != 0;
    // Both bits of 0x6 must be set along with a depth surface; 0x2 or 0x4 alone doesn't count as a
    // depth write.
    const bool writes_depth = (depth_control & 0x6) == 0x6 && depth_present;
    // Bit 0 alone is enough, without a check that a surface is bound or that the stencil values
    // would change.
    const bool writes_stencil = (depth_control & 1) != 0;
    if (!writes_depth && !writes_stencil) return squaring;
    static std::atomic<bool> warned{false};
    // The atomic exchange lets only one caller log, so the warning appears once per run and not on
    // each draw.
    if (!warned.exchange(true)) {
        LOG_WARNING(Render_Vulkan,
                    "Scaled MIN/MAX blend not squared: the draw writes depth or stencil");
    }
    return {};
}

// Drains the draw pipe first, even with markers switched off, so that draws queued earlier are
// recorded ahead of the label. Begin and end must be given the same from_guest: it selects the
// option that is tested, and a mismatch could leave a label unbalanced.
void Rasterizer::ScopeMarkerBegin(std::string_view label, bool from_guest) {
    DrainDrawPipe(AmdGpu::DrainReason::Rasterizer, __LINE__, "ScopeMarkerBegin");
    if (!(from_guest ? options.guest_markers : options.host_markers)) return;
    // Vulkan expects a null-terminated string, which a string_view doesn't promise, so the label
    // is copied.
    const std::string text{label};
    scheduler.CommandBuffer().beginDebugUtilsLabelEXT(vk::DebugUtilsLabelEXT{text.c_str()});
}

void Rasterizer::ScopeMarkerEnd(bool from_guest) {
    DrainDrawPipe(AmdGpu::DrainReason::Rasterizer, __LINE__, "ScopeMarkerEnd");
    if (!(from_guest ? options.guest_markers : options.host_markers)) return;
    scheduler.CommandBuffer().endDebugUtilsLabelEXT();
}

// Inserts a single label, with no matching end call needed; the drain places it between the draws
// before and after it.
void Rasterizer::ScopedMarkerInsert(std::string_view label, bool from_guest) {
    DrainDrawPipe(AmdGpu::DrainReason::Rasterizer, __LINE__, "ScopedMarkerInsert");
    if (!(from_guest ? options.guest_markers : options.host_markers)) return;
    const std::string text{label};
    scheduler.CommandBuffer().insertDebugUtilsLabelEXT(vk::DebugUtilsLabelEXT{text.c_str()});
}

void Rasterizer::ScopedMarkerInsertColor(std::string_view label, u32 color, bool from_guest) {
    DrainDrawPipe(AmdGpu::DrainReason::Rasterizer, __LINE__, "ScopedMarkerInsertColor");
    if (!(from_guest ? options.guest_markers : options.host_markers)) return;
    const std::string text{label};
    // The colour is packed with alpha in the top byte, then red, green and blue, while the label
    // takes RGBA floats. 0x80FF0000 becomes {1.0, 0.0, 0.0, 0.502}.
    const std::array<float, 4> rgba{((color >> 16) & 0xFF) / 255.0f, ((color >> 8) & 0xFF) / 255.0f,
                                    (color & 0xFF) / 255.0f, ((color >> 24) & 0xFF) / 255.0f};
    scheduler.CommandBuffer().insertDebugUtilsLabelEXT(vk::DebugUtilsLabelEXT{text.c_str(), rgba});
}

} // namespace Vulkan
