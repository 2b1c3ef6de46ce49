// The doors through which the command processor hands over draws and
// dispatches, and the guest's meta passes, which become texture-cache and
// transfer work instead of draws.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "common/log.h"
#include "amdgpu/color_buffer.h"
#include "amdgpu/liverpool.h"
#include "amdgpu/pixel_format.h"
#include "amdgpu/regs_depth.h"
#include "amdgpu/resource.h"
#include "shader_recompiler/guest_memory.h"
#include "video_core/vulkan/liverpool_to_vk.h"
#include "video_core/draw/prep.h"
#include "video_core/diagnostics/frame_capture.h"
#include "video_core/draw/rasterizer.h"
#include "video_core/draw/rasterizer_regs.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/vulkan/scheduler.h"

namespace Vulkan {

using namespace RasterizerRegs;

namespace {

using BindingType = VideoCore::TextureCache::BindingType;

// The descriptor EliminateFastClear and Resolve use to look up their targets. Its info and view
// both come from the same colour buffer registers, so the image that is found and the view range
// that is later cleared or resolved describe one surface.
VideoCore::TextureCache::ImageDesc ColorDesc(const AmdGpu::ColorBuffer& buffer,
                                             AmdGpu::CbDbExtent extent) {
    VideoCore::TextureCache::ImageDesc desc;
    desc.info = VideoCore::ImageInfo{buffer, extent};
    desc.view_info = VideoCore::ImageViewInfo{buffer};
    desc.type = BindingType::RenderTarget;
    return desc;
}

// A V#'s guest size in 64 bits: stride (1 when 0) times records.
u64 SharpSize(const AmdGpu::Buffer& sharp) {
    // The first factor is widened to 64 bits before the multiply, because a 32-bit product could
    // wrap: stride 16 with 0x20000000 records gives 0x200000000. A sharp with no records has size
    // 0.
    return u64{sharp.Stride() == 0 ? 1u : sharp.Stride()} * sharp.NumRecords();
}

// The result is null when the pipeline has no compute stage in its table, so callers test it
// before reading the hash or the resource lists.
const Shader::Info* ComputeInfo(const ComputePipeline& pipeline) {
    return pipeline.GetStages()[static_cast<u32>(Shader::SwStage::Compute)];
}

// Bits of the disabled optimisations the doors read: meta passes drain and
// run here (42), direct dispatches (40) and indirect work (46) stay off the
// draw pipe.
constexpr u32 MetaInlineBit = 42;
// These are bit positions for Disabled(), not masks.
constexpr u32 NoDispatchPipeBit = 40;
constexpr u32 NoIndirectPipeBit = 46;

// Takes a bit position and shifts the whole 64-bit word down, so positions above 31, such as 46,
// work.
bool Disabled(u32 bit) {
    return ((Shader::DisabledOptimizations() >> bit) & 1) != 0;
}

} // namespace

// ---- the four doors ----

void Rasterizer::Draw(bool is_indexed, u32 index_offset, const void* prepared) {
    // The command processor's thread is the one that counts draws: a plain
    // add, where a locked one also waited for the last packet's publication
    // to leave the store buffer.
    ZarnStats::draws.store(ZarnStats::draws.load(std::memory_order_relaxed) + 1,
                           std::memory_order_relaxed);
    // Both conditions are taken once, here, and choose between three routes. A pipelined meta draw
    // is posted as an empty packet, an unpipelined or inlined one goes through FilterDraw on this
    // thread, and an ordinary pipelined draw goes straight to the lookup.
    const bool pipelined = UseDrawPipe();
    const bool meta = IsMetaState(ActiveRegs());
    if (pipelined && meta && !Disabled(MetaInlineBit)) {
        // Stage B runs the meta pass in draw order.
        PostDraw(nullptr, nullptr, false, 0, nullptr, nullptr);
        // No pipeline is looked up on this route. PostDraw turns the null pipeline into an empty
        // draw, and stage B calls FilterDraw on the registers that packet carried.
        return;
    }
    // Work recorded on this thread must come after everything already posted, so the pipe is
    // drained before FilterDraw can touch the texture cache or record a clear, resolve or copy. A
    // false result means the draw has been dealt with or draws nothing.
    if (!pipelined || meta) {
        DrainDrawPipe(AmdGpu::DrainReason::Draw, __LINE__, "Draw");
        FrameCapture::Poll();
        scheduler.PopPendingOperations();
        if (!FilterDraw()) return;
    }
    const auto* slot = static_cast<const PreparedDraw*>(prepared);
    // Cleared before the lookup so that a verdict left by an earlier draw cannot be taken for this
    // slot's. If the pointer still differs afterwards, the slot is compared with the packet hash
    // below.
    checked_slot = nullptr;
    GraphicsPipeline* pipeline = LookUpPostedGraphics({}, slot);
    if (slot != nullptr && draw_preparation && liverpool != nullptr) {
        // The slot as the lookup saw it: read again, its line is a miss.
        const bool matches = checked_slot == slot
                                 ? checked_slot_matched
                                 : DrawPreparation::SlotMatches(*slot, liverpool->PacketHash());
        // A prepared slot counts as a hit only if the lookup gave a pipeline and the slot matched
        // the packet; a draw without a pipeline counts as a miss even when the slot matched.
        draw_preparation->Count(pipeline != nullptr && matches);
    }
    // Without a pipeline the draw is dropped, but it is counted and its colour targets are noted,
    // so that the missing output can be traced.
    if (pipeline == nullptr) {
        ZarnStats::fh3_no_pipeline_draws.fetch_add(1, std::memory_order_relaxed);
        NoteSkippedTargets();
        return;
    }
    // A meta state that FilterDraw let through reaches this point with the pipe already drained,
    // so it is recorded directly below instead of being posted.
    if (pipelined && !IsMetaState(ActiveRegs())) {
        PostDraw(pipeline, pipeline_cache.LastPreparedDraw(), is_indexed, index_offset, nullptr,
                 nullptr);
        return;
    }
    DrawRecord(*pipeline, pipeline_cache.LastPreparedDraw(), is_indexed, index_offset);
}

// Unlike Draw, a meta state here never becomes an empty packet: it turns pipelining off, and
// FilterDraw runs on this thread behind a drain.
void Rasterizer::DrawIndirect(bool is_indexed, u64 base, u32 offset, u32 stride, u32 max_count,
                              u64 count_address, u16 base_vtx_loc, u16 start_inst_loc) {
    const bool pipelined =
        UseDrawPipe() && !IsMetaState(ActiveRegs()) && !Disabled(NoIndirectPipeBit);
    if (!pipelined) {
        DrainDrawPipe(AmdGpu::DrainReason::Rasterizer, __LINE__, "DrawIndirect");
        scheduler.PopPendingOperations();
        if (!FilterDraw()) return;
    }
    ZarnStats::fh3_indirect_draws.fetch_add(1, std::memory_order_relaxed);
    // The packet carries this address and not the argument words, so they are still to be read
    // from guest memory when the draw is recorded.
    const u64 arguments = base + offset;
    if (FrameCapture::state.load(std::memory_order_relaxed) != 0) {
        ReadMemory(arguments, 20, true);
    }
    const DrawIndirectParams params{base_vtx_loc, start_inst_loc, true};
    GraphicsPipeline* pipeline = LookUpPostedGraphics(params, nullptr);
    if (pipeline == nullptr) {
        ZarnStats::fh3_no_pipeline_indirect.fetch_add(1, std::memory_order_relaxed);
        NoteSkippedTargets();
        return;
    }
    // The order of the members matters: argument address, count address, stride, maximum count.
    // PostDraw copies the struct into the packet, so this local may go out of scope as soon as the
    // call returns.
    const IndirectDraw indirect{arguments, count_address, stride, max_count};
    if (pipelined) {
        PostDraw(pipeline, nullptr, is_indexed, 0, nullptr, &indirect);
        return;
    }
    DrawIndirectRecord(*pipeline, is_indexed, indirect);
}

// Tries the cheapest route first: an in-order replacement, then a posted packet, then a drain and
// direct recording. Shaders that IsGuestMemoryShaderHLE accepts get two further chances to avoid
// the drain.
void Rasterizer::DispatchDirect(bool in_order) {
    ZarnStats::dispatches.fetch_add(1, std::memory_order_relaxed);
    // True means the copy is already done and nothing is left to record. On false, the dispatch
    // continues below like any other.
    if (in_order && DispatchInOrder()) return;
    const bool pipelined = UseDrawPipe() && !Disabled(NoDispatchPipeBit);
    // The drain comes before the lookup, so the resource tables are walked after all earlier
    // posted work has been recorded.
    if (!pipelined) DrainDrawPipe(AmdGpu::DrainReason::Rasterizer, __LINE__, "DispatchDirect");
    ComputePipeline* pipeline = LookUpPostedCompute();
    if (pipeline == nullptr) return;
    const Shader::Info* info = ComputeInfo(*pipeline);
    if (options.b_census && info != nullptr) CountSharpSet(*info);
    const bool is_hle =
        info != nullptr && IsGuestMemoryShaderHLE(options.shader_hle, info->pgm_hash);
    if (pipelined && is_hle) {
        // A replaceable copy either travels to the recording thread or is
        // replaced here, behind everything posted before it.
        if (PostBigScalarCopy(*pipeline, *info)) return;
        // ExecuteScalarCopyInOrder may decline. The dispatch then falls through to the drain and
        // is recorded on this thread, which keeps it behind all posted work.
        if (options.shader_hle.in_order_gfx &&
            ExecuteScalarCopyInOrder(*info, ActiveComputeRegs(), *this)) {
            return;
        }
        DrainDrawPipe(AmdGpu::DrainReason::Rasterizer, __LINE__, "DispatchDirect");
        DispatchRecord(*pipeline);
        return;
    }
    if (pipelined) {
        // PostDraw copies ComputeProgramBytes (320) from this pointer, so the active compute
        // registers must hold at least 80 words. Index arguments have no meaning for a dispatch
        // and are passed as zero.
        PostDraw(pipeline, nullptr, false, 0, ActiveComputeRegs().data(), nullptr);
        return;
    }
    DispatchRecord(*pipeline);
}

// Hands a large copy to stage B as a normal dispatch packet. False means nothing was noted or
// posted, so the caller is free to try another route.
bool Rasterizer::PostBigScalarCopy(ComputePipeline& pipeline, const Shader::Info& info) {
    if (!options.shader_hle.big_pipe) return false;
    u64 destination = 0;
    const u64 bytes = ScalarCopyBytes(info, ActiveComputeRegs(), &destination);
    // The destination starts at 0 and is filled in by ScalarCopyBytes. A copy that leaves it 0, or
    // that is smaller than the configured minimum, is left to the caller.
    if (destination == 0 || bytes < BigPipeMin(options.shader_hle)) return false;
    // The write must be noted before PostDraw, which seals the noted writes at the write position
    // just behind this packet. Later lookups that read the range then know that stage B still has
    // to make the write.
    NotePendingGpuWrite(destination, bytes);
    // Upper bounds are inclusive: 4096 bytes falls in bucket 1, 4097 in bucket 2, and anything
    // above 1048576 in bucket 4.
    const u32 bucket = bytes <= 256       ? 0
                       : bytes <= 4096    ? 1
                       : bytes <= 65536   ? 2
                       : bytes <= 1048576 ? 3
                                          : 4;
    ZarnStats::big_pipe_hist[bucket].fetch_add(1, std::memory_order_relaxed);
    static std::atomic<u32> handed{0};
    const u32 count = handed.fetch_add(1, std::memory_order_relaxed) + 1;
    // Prints for the first two copies and then for each 4096th, so the log shows that the route is
    // in use without being flooded.
    if (count <= 2 || count % 4096 == 0) {
        std::printf("fh3: big scalar copies handed to the recording thread: %u\n", count);
    }
    PostDraw(&pipeline, nullptr, false, 0, ActiveComputeRegs().data(), nullptr);
    return true;
}

// The pipelined route is governed by the indirect bit (46), not by the bit for direct dispatches
// (40).
void Rasterizer::DispatchIndirect(u64 address, u32 offset, u32 size) {
    if (UseDrawPipe() && !Disabled(NoIndirectPipeBit)) {
        ComputePipeline* pipeline = LookUpPostedCompute();
        if (pipeline == nullptr) return;
        // A dispatch has no argument stride, so that member carries the size instead. RunPacket
        // and RecordInline pass indirect.stride on as the size argument of DispatchIndirectRecord.
        const IndirectDraw indirect{address + offset, 0, size, 1};
        PostDraw(pipeline, nullptr, false, 0, ActiveComputeRegs().data(), &indirect);
        return;
    }
    DrainDrawPipe(AmdGpu::DrainReason::Rasterizer, __LINE__, "DispatchIndirect");
    // The cache can be asked directly here: the drain above leaves no posted write that the table
    // walk could overtake.
    ComputePipeline* pipeline = pipeline_cache.GetComputePipeline();
    if (pipeline == nullptr) return;
    DispatchIndirectRecord(*pipeline, address + offset, size);
}

// Returns true only if the scalar copy was carried out here. On false the pipe has been drained,
// except when acb_dispatch_pipe lets the caller post the dispatch instead.
bool Rasterizer::DispatchInOrder() {
    const ComputePipeline* pipeline = pipeline_cache.GetComputePipeline();
    const Shader::Info* info = pipeline != nullptr ? ComputeInfo(*pipeline) : nullptr;
    if (info == nullptr) {
        NoteInOrderReject(8);
    } else if (IsGuestMemoryShaderHLE(options.shader_hle, info->pgm_hash)) {
        // A declined copy does not return here: it leaves the branch and reaches the drain below.
        if (ExecuteScalarCopyInOrder(*info, ActiveComputeRegs(), *this)) return true;
    } else {
        CountInOrderDispatch(*pipeline);
        NoteInOrderReject(7);
        // Returning before the drain is the point of this option: DispatchDirect can still post
        // the dispatch behind the earlier packets, and order is kept without waiting.
        if (options.shader_hle.acb_dispatch_pipe) return false;
    }
    DrainDrawPipe(AmdGpu::DrainReason::Compute, __LINE__, "DispatchDirect");
    return false;
}

void Rasterizer::CountInOrderDispatch(const ComputePipeline& pipeline) {
    static std::mutex mutex;
    static std::unordered_map<u64, u32> counts;
    const Shader::Info* info = ComputeInfo(pipeline);
    if (info == nullptr) return;
    u32 count;
    {
        std::scoped_lock lock{mutex};
        // The count is copied out under the lock, so the formatting and printing below run without
        // holding the mutex.
        count = ++counts[info->pgm_hash];
    }
    // Reports a shader at its 1st, 1000th and 100000th dispatch, which gives a sense of scale for
    // the price of three lines per shader.
    if (count != 1 && count != 1000 && count != 100000) return;
    const std::span<const u32> cs = ActiveComputeRegs();
    // A register beyond the end of the active span reads as 0, so a short span prints zero groups
    // and is not read past its end.
    const auto group = [&](u32 index) { return index < cs.size() ? cs[index] : 0u; };
    std::printf("fh3: in-order dispatch shader %llx: %u dispatches, groups %ux%ux%u, %zu buffers, "
                "%zu images\n",
                static_cast<unsigned long long>(info->pgm_hash), count, group(Cs::DimX),
                group(Cs::DimY), group(Cs::DimZ), info->buffers.size(), info->images.size());
}

void Rasterizer::NoteSkippedTargets() const {
    if (!options.skip_log) return;
    const AmdGpu::Regs& regs = ActiveRegs();
    for (u32 i = 0; i < 8; ++i) {
        const AmdGpu::ColorBuffer buffer = ReadColorBuffer(regs, i);
        // The target mask holds four bits per target. With a mask of 0xF0, shifting by 4 * 1
        // leaves 0xF, so target 1 is noted, while target 0 sees 0 and is passed over.
        if (buffer.base_address != 0 &&
            buffer.RawDataFormat() != AmdGpu::DataFormat::FormatInvalid &&
            ((regs[CbTargetMask] >> (4 * i)) & 0xF) != 0) {
            VideoCore::NoteSkippedTarget(buffer.Address());
        }
    }
}

// ---- meta passes ----

bool Rasterizer::FilterDrawPasses() const {
    return !IsMetaState(ActiveRegs());
}

// Returns true only for a draw that should go on to a pipeline. The meta passes are carried out
// here as a side effect, so it must be called once per draw and in order with other recorded work.
// It works for both stages because it reads ActiveRegs().
bool Rasterizer::FilterDraw() {
    const AmdGpu::Regs& regs = ActiveRegs();
    const u32 mode = ColorControlMode(regs);
    // This mode does the same work as a fast-clear elimination; only the extra marker tells the
    // two apart in a capture.
    if (mode == ModeFmaskDecompress) {
        ScopedMarkerInsert("FmaskDecompress", false);
        EliminateFastClear();
        return false;
    }
    if (mode == ModeResolve) {
        Resolve();
        return false;
    }
    if (mode == ModeEliminateFastClear) {
        EliminateFastClear();
        return false;
    }
    // This test follows the mode tests, so a resolve or fast-clear elimination still runs when the
    // primitive type is 0.
    if (regs[VgtPrimitiveType] == 0) {
        ScopedMarkerInsert("PrimitiveTypeNone", false);
        return false;
    }
    if (mode == ModeDisable && (IsDepthCopy(regs) || IsStencilCopy(regs))) {
        DepthStencilCopy(IsDepthCopy(regs), IsStencilCopy(regs));
        return false;
    }
    return true;
}

// Turns a clear that so far exists only in metadata into a real image clear. IsComputeMetaClear
// sets the pending bits, and this pass consumes them for the slices in view of colour target 0.
void Rasterizer::EliminateFastClear() {
    const AmdGpu::Regs& regs = ActiveRegs();
    const AmdGpu::ColorBuffer buffer = ReadColorBuffer(regs, 0);
    if (buffer.base_address == 0 || buffer.RawDataFormat() == AmdGpu::DataFormat::FormatInvalid ||
        !buffer.FastClear()) {
        return;
    }
    const VideoCore::TextureCache::ImageDesc desc = ColorDesc(buffer, ColorExtent(0));
    const VideoCore::ImageId id = texture_cache.FindImage(desc, false);
    texture_cache.FindRenderTarget(id, desc);
    u32* pending = PendingMetaClearSlot(buffer.CmaskAddress());
    const u32 first = buffer.SliceStart();
    // The bit of the first slice decides for the whole view. Slice numbers are taken modulo 32, so
    // slice 33 tests bit 1. Without a pending clear the image already holds its contents and must
    // not be overwritten.
    if (pending == nullptr || ((*pending >> (first % 32)) & 1) == 0) return;
    for (u32 slice = first; slice <= buffer.SliceMax(); ++slice) {
        *pending &= ~(1u << (slice % 32));
    }
    VideoCore::Image& image = texture_cache.GetImage(id);
    texture_cache.TouchImage(image);
    if (!image.GetImage()) return;
    vk::ClearValue clear{};
    // The clear value is derived from the registers of the draw being handled, not remembered from
    // the time the metadata was cleared.
    clear.color = LiverpoolToVK::ColorBufferClearValue(buffer);
    ScopeMarkerBegin(fmt::format("EliminateFastClear:MRT={:#x}:M={:#x}", buffer.Address(),
                                 buffer.CmaskAddress()),
                     false);
    runtime.ClearImage(&image, desc.view_info.range, clear);
    ScopeMarkerEnd(false);
}

// Target 0 is the source and target 1 the destination. Both need an address and a valid format,
// otherwise the pass is logged and dropped.
void Rasterizer::Resolve() {
    const AmdGpu::Regs& regs = ActiveRegs();
    const AmdGpu::ColorBuffer src_buffer = ReadColorBuffer(regs, 0);
    const AmdGpu::ColorBuffer dst_buffer = ReadColorBuffer(regs, 1);
    const auto valid = [](const AmdGpu::ColorBuffer& buffer) {
        return buffer.base_address != 0 &&
               buffer.RawDataFormat() != AmdGpu::DataFormat::FormatInvalid;
    };
    if (!valid(src_buffer) || !valid(dst_buffer)) {
        LOG_WARNING(Render_Vulkan, "Resolve without two colour targets ({:#x}, {:#x}); skipped",
                    src_buffer.Address(), dst_buffer.Address());
        return;
    }
    const VideoCore::TextureCache::ImageDesc src_desc = ColorDesc(src_buffer, ColorExtent(0));
    const VideoCore::TextureCache::ImageDesc dst_desc = ColorDesc(dst_buffer, ColorExtent(1));
    VideoCore::Image& src = texture_cache.GetImage(texture_cache.FindImage(src_desc, true));
    texture_cache.TouchImage(src);
    VideoCore::Image& dst = texture_cache.GetImage(texture_cache.FindImage(dst_desc, true));
    texture_cache.TouchImage(dst);
    // Source and destination can turn out to be the same cached image, and an image cannot be
    // resolved into itself, so the pass then ends without recording anything.
    if (!src.GetImage() || !dst.GetImage() || &src == &dst) return;
    ScopeMarkerBegin(
        fmt::format("Resolve:MRT0={:#x}:MRT1={:#x}", src_buffer.Address(), dst_buffer.Address()),
        false);
    runtime.ResolveImage(&src, &dst, src_desc.view_info.range, dst_desc.view_info.range);
    ScopeMarkerEnd(false);
}

void Rasterizer::DepthStencilCopy(bool, bool) {
    const AmdGpu::Regs& regs = ActiveRegs();
    const AmdGpu::DepthBuffer buffer = ReadDepthBuffer(regs);
    const AmdGpu::DepthView view{regs[DbDepthView]};
    const AmdGpu::DepthControl control{regs[DbDepthControl]};
    // The register holds the address in units of 256 bytes. Widening before the shift keeps the
    // upper bits: 0x01234567 becomes 0x123456700, which no longer fits in 32 bits.
    const u64 htile = u64{regs[DbHtileDataBase]} << 8;
    // The depth buffer has separate read and write addresses. The flag selects which of them the
    // image is described by; everything else in the two descriptions is equal.
    const auto describe = [&](bool write) {
        VideoCore::TextureCache::ImageDesc desc;
        desc.info = VideoCore::ImageInfo{buffer, view.SliceMax() + 1, htile, DepthExtent(), write};
        desc.view_info = VideoCore::ImageViewInfo{buffer, view, control};
        desc.type = BindingType::DepthTarget;
        return desc;
    };
    const VideoCore::TextureCache::ImageDesc read_desc = describe(false);
    const VideoCore::TextureCache::ImageDesc write_desc = describe(true);
    const VideoCore::ImageId read_id = texture_cache.FindImage(read_desc, false);
    VideoCore::Image& read_image = texture_cache.GetImage(read_id);
    texture_cache.TouchImage(read_image);
    const VideoCore::ImageId write_id = texture_cache.FindImage(write_desc, false);
    VideoCore::Image& write_image = texture_cache.GetImage(write_id);
    texture_cache.TouchImage(write_image);
    texture_cache.AssociateStencil(write_id, write_desc.info);
    // When reading and writing resolve to one cached image, the data is already in place and no
    // copy is recorded.
    if (!read_image.GetImage() || !write_image.GetImage() || read_id == write_id) return;
    VideoCore::SubresourceRange range;
    range.base.level = 0;
    range.base.layer = static_cast<u16>(view.SliceStart());
    range.extent.levels = 1;
    // Both ends are inclusive: slices 2 to 5 give 4 layers. If the maximum lies below the start,
    // one layer is used, since the unsigned subtraction would wrap.
    range.extent.layers = static_cast<u16>(
        view.SliceMax() >= view.SliceStart() ? view.SliceMax() - view.SliceStart() + 1 : 1);
    ScopeMarkerBegin(fmt::format("DepthStencilCopy:DR={:#x}:SR={:#x}:DW={:#x}:SW={:#x}",
                                 buffer.DepthAddress(false), buffer.StencilAddress(false),
                                 buffer.DepthAddress(true), buffer.StencilAddress(true)),
                     false);
    runtime.CopyDepthStencil(&read_image, &write_image, range);
    ScopeMarkerEnd(false);
}

// ---- compute meta detectors ----

namespace {

// The shape both replaceable copy and clear kernels share: 64 threads in x,
// two buffers and no image, a third buffer only of type 1.
const Shader::Info* TwoBufferKernel(const Shader::Info* info, std::span<const u32> cs) {
    // The size check comes before the read of NumThreadX, so a short register span means no match
    // and is not read out of bounds.
    if (info == nullptr || cs.size() <= Cs::NumThreadX) return nullptr;
    if ((cs[Cs::NumThreadX] & 0xFFFF) != 64) return nullptr;
    const auto& buffers = info->buffers;
    if ((buffers.size() != 2 && buffers.size() != 3) || !info->images.empty()) return nullptr;
    if (buffers.size() == 3 && buffers[2].buffer_type != 1) return nullptr;
    return info;
}

} // namespace

// More than a test: when it returns true the copy has already been recorded, and the kernel must
// not be run as well. On false no copy has been recorded.
bool Rasterizer::IsComputeImageCopy(const ComputePipeline& pipeline) {
    const std::span<const u32> cs = ActiveComputeRegs();
    const Shader::Info* info = TwoBufferKernel(ComputeInfo(pipeline), cs);
    if (info == nullptr) return false;
    const auto& buffers = info->buffers;
    if (!buffers[0].is_formatted || !buffers[1].is_formatted) return false;
    // Exactly one of the two buffers must be written; otherwise there is no telling source from
    // destination.
    if ((buffers[0].is_written != 0) == (buffers[1].is_written != 0)) return false;
    const AmdGpu::Buffer sharp0 = buffers[0].GetSharp(*info);
    const AmdGpu::Buffer sharp1 = buffers[1].GetSharp(*info);
    const u64 size = SharpSize(sharp0);
    // Each group covers 256 bytes, or 4 bytes for each of its 64 threads. A buffer of 25600 bytes
    // therefore needs a DimX of 100. A dispatch that covers another amount is not a whole-image
    // copy.
    if (size != SharpSize(sharp1) || size / 256 != cs[Cs::DimX]) return false;
    const VideoCore::ImageId id0 =
        texture_cache.FindImageFromRange(sharp0.BaseAddress(), size, true);
    const VideoCore::ImageId id1 =
        texture_cache.FindImageFromRange(sharp1.BaseAddress(), size, false);
    if (id0 == VideoCore::NullImageId || id1 == VideoCore::NullImageId || id0 == id1) return false;
    VideoCore::Image& image0 = texture_cache.GetImage(id0);
    VideoCore::Image& image1 = texture_cache.GetImage(id1);
    texture_cache.TouchImage(image0);
    texture_cache.TouchImage(image1);
    // Size, pitch and bits per element must agree, because only then does copying the guest bytes
    // give the same result as copying image to image.
    if (image0.info.guest_size != image1.info.guest_size || image0.info.guest_size != size ||
        image0.info.pitch != image1.info.pitch || image0.info.num_bits != image1.info.num_bits) {
        return false;
    }
    const bool first_written = buffers[0].is_written != 0;
    VideoCore::Image& src = first_written ? image1 : image0;
    VideoCore::Image& dst = first_written ? image0 : image1;
    runtime.CopyColorAndDepth(&src, &dst);
    return true;
}

// Recognises a kernel that fills surface metadata and records it as a pending clear. The first
// loop looks at all buffers before the second changes anything: a kernel that also reads tracked
// metadata is doing something other than a plain clear.
bool Rasterizer::IsComputeMetaClear(const ComputePipeline& pipeline) {
    const Shader::Info* info = ComputeInfo(pipeline);
    if (info == nullptr) return false;
    for (const Shader::BufferResource& buffer : info->buffers) {
        if (buffer.buffer_type == 0 && !buffer.is_written &&
            PendingMetaClearSlot(buffer.GetSharp(*info).BaseAddress()) != nullptr) {
            return false;
        }
    }
    for (const Shader::BufferResource& buffer : info->buffers) {
        if (buffer.buffer_type != 0 || !buffer.is_written) continue;
        // All 32 slice bits are marked at once. EliminateFastClear later tests and drops the bits
        // for the slices it clears. The search ends at the first tracked buffer that is written.
        if (u32* pending = PendingMetaClearSlot(buffer.GetSharp(*info).BaseAddress())) {
            *pending = 0xFFFFFFFF;
            return true;
        }
    }
    return false;
}

// When it returns true the clear has been recorded. It expects an unformatted, read-only buffer 0
// holding the clear value and a formatted, written buffer 1 covering an image.
bool Rasterizer::IsComputeImageClear(const ComputePipeline& pipeline) {
    const std::span<const u32> cs = ActiveComputeRegs();
    const Shader::Info* info = TwoBufferKernel(ComputeInfo(pipeline), cs);
    if (info == nullptr) return false;
    const auto& buffers = info->buffers;
    if (buffers[0].is_formatted || buffers[0].is_written) return false;
    if (!buffers[1].is_formatted || !buffers[1].is_written) return false;
    const AmdGpu::Buffer value_sharp = buffers[0].GetSharp(*info);
    const AmdGpu::Buffer target_sharp = buffers[1].GetSharp(*info);
    if (SharpSize(value_sharp) != 16) return false;
    u32 data_format = target_sharp.DataFormat();
    if (data_format == 7) data_format = 6;
    if (data_format == 8) data_format = 9;
    const u32 bits = AmdGpu::BITS_PER_BLOCK[data_format & 63];
    const u64 size = SharpSize(target_sharp);
    // The dispatch must cover the target exactly: at 32 bits and a DimX of 10, 4 * 10 * 128 gives
    // 5120 bytes. Formats with 0 bits are refused first, as an empty target would otherwise pass
    // with 0 equal to 0.
    if (bits == 0 || size != u64{bits / 8} * cs[Cs::DimX] * 128) return false;
    const VideoCore::ImageId id =
        texture_cache.FindImageFromRange(target_sharp.BaseAddress(), size, false);
    if (id == VideoCore::NullImageId) return false;
    VideoCore::Image& image = texture_cache.GetImage(id);
    texture_cache.TouchImage(image);
    // Depth images are refused because the value below is applied as a colour clear.
    if (image.info.guest_size != size || image.info.num_bits != bits || image.info.props.is_depth) {
        return false;
    }
    // The 16 bytes are read by the CPU, so the range is checked for being mapped before
    // CopySparseMemory touches it.
    if (!IsMapped(value_sharp.BaseAddress(), 16) || !image.GetImage()) return false;
    std::array<u32, 4> value{};
    memory->CopySparseMemory(value_sharp.BaseAddress(), reinterpret_cast<u8*>(value.data()), 16);
    vk::ClearValue clear{};
    clear.color = vk::ClearColorValue{value};
    VideoCore::SubresourceRange range;
    // The buffer was shown to span the image's whole guest size, so all its levels and layers are
    // cleared.
    range.extent.levels = image.info.resources.levels;
    range.extent.layers = image.info.resources.layers;
    runtime.ClearImage(&image, range, clear);
    return true;
}

} // namespace Vulkan
