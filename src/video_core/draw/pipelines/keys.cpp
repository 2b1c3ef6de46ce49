/*
 * Turns the guest's registers into pipeline keys and picks the shader modules that go with them.
 * For graphics, RefreshGraphicsKey packs depth and raster state, FillColorBuffers adds the target
 * formats, RefreshGraphicsStages resolves each shader through StageStep, and a last loop adds
 * blend, write masks and sample counts for the targets the fragment shader writes.
 * RefreshComputeKey does the same for one compute shader. Everything passes through a
 * PipelineSelection, which a later step reads from an earlier one, so the order matters. A draw
 * that can't be expressed is refused with false and reported through ReportRefusedOnce.
 */
#include "video_core/draw/pipelines/keys.h"

#include <algorithm>
#include <bit>
#include <mutex>
#include <set>
#include <utility>

#include "common/log.h"
#include "common/zero_bytes.h"
#include "shader_recompiler/guest_memory.h"
#include "amdgpu/color_buffer.h"
#include "video_core/vulkan/liverpool_to_vk.h"
#include "video_core/vulkan/instance.h"
#include "video_core/draw/pipelines/key_number_format.h"
#include "video_core/draw/pipelines/key_regs.h"

namespace Vulkan {

using namespace KeyRegs;
using Shader::HwStage;
using Shader::SwStage;

namespace {

// Sites of ReportRefusedOnce in this file.
enum Site : u32 {
    // The site is half of the identity under which a report is remembered, so two sites must not
    // share a number. SearchBinaryInfo also uses SiteStages + 100 to + 102, which this list has to
    // stay below.
    SiteStages = 1,
    SiteGeometry,
    SiteGeometryFeatures,
    SitePatchPoints,
    SiteAttributes,
    SiteVertexFormat,
    SiteColorFormat,
    SiteColorSupport,
    SiteBlendFactor,
    SiteStorageBuffers,
};

// When the code's first word equals this, the second word tells where the info block lies;
// otherwise the block is searched for.
constexpr u32 InfoSignatureWord = 0xBEEB03FF;
constexpr u32 InfoScanBytes = 0x10000;
constexpr u64 InfoBlockBytes = 24; // through the hash
constexpr char InfoSignature[7] = {'O', 'r', 'b', 'S', 'h', 'd', 'r'};

// Packs the seven characters with the first in the lowest byte, which matches a little-endian
// eight-byte load. The top byte stays zero.
constexpr u64 InfoSignatureBits = [] {
    u64 bits = 0;
    for (u32 i = 0; i < sizeof(InfoSignature); ++i) {
        bits |= u64{static_cast<u8>(InfoSignature[i])} << (8 * i);
    }
    return bits;
}();

// One word compare in place of a library call: the block's eight bytes are
// always in the view.
bool HasInfoSignature(const u8* at) {
    u64 word;
    std::memcpy(&word, at, 8);
    // The eighth byte loaded is not part of the signature, so the mask keeps the low 56 bits
    // before the compare.
    return (word & ((u64{1} << 56) - 1)) == InfoSignatureBits;
}

u32 Sw(SwStage sw) {
    return static_cast<u32>(sw);
}

// A colour target's key words depend on a few bits of its CB_COLOR_INFO
// alone: the format word's data, number and conversion fields on the data
// format and number type (bits 2-6 and 8-10), the swizzle on the data format
// and comp swap (bits 2-6 and 11-12), and so the write mask on the swizzle
// and the target's mask nibble. Tables of them spare every draw their
// derivation for each of eight targets.
struct TargetFormatTables {
    std::array<u32, 256> format{};
    std::array<u32, 128> swizzle{};
    // By swizzle index times 16 plus the nibble: the channels the nibble
    // enables, each moved to the one its selector reads.
    std::array<u8, 128 * 16> write_mask{};
};

// Data format in the low five bits and comp swap above them, 128 values in all: format 10 with
// swap 1 gives 10 | 32 = 42. The table builder composes the same index by hand, so both must
// change together.
constexpr u32 SwizzleIndex(u32 info) {
    return Bits(info, 2, 5) | (Bits(info, 11, 2) << 5);
}

constexpr TargetFormatTables MakeTargetFormatTables() {
    TargetFormatTables tables;
    for (u32 raw_data = 0; raw_data < 32; ++raw_data) {
        const u32 data = FoldDataFormat(raw_data);
        for (u32 number_type = 0; number_type < 8; ++number_type) {
            // The index keeps the raw number type, while the stored word holds the number format.
            // Raw data format 4 with number type 0 folds to number 4 and conversion 6, so its word
            // is 4 | (4 << 6) | (6 << 10) = 6404.
            const u32 raw_number = number_type == 6 ? 9 : number_type;
            tables.format[raw_data | (number_type << 5)] =
                data | (KeyNumberFormat(raw_number, data, false) << 6) |
                (KeyNumberConversion(raw_number, data) << 10);
        }
        for (u32 swap = 0; swap < 4; ++swap) {
            AmdGpu::ColorBuffer buffer{};
            buffer.info = (raw_data << 2) | (swap << 11);
            const u32 index = raw_data | (swap << 5);
            const GraphicsPipelineKey::ColorBuffer entry{.swizzle = buffer.Swizzle().Word()};
            tables.swizzle[index] = entry.swizzle;
            for (u32 nibble = 0; nibble < 16; ++nibble) {
                u32 write_mask = 0;
                for (u32 c = 0; c < 4; ++c) {
                    if ((nibble & (1u << c)) != 0) {
                        // Selectors from 4 up name a channel, so 6 sets bit 2 of the mask. A
                        // selector below 4 names no channel and leaves the bit where it was.
                        const u32 selector = entry.Selector(c);
                        write_mask |= 1u << (selector >= 4 ? selector - 4 : c);
                    }
                }
                tables.write_mask[index * 16 + nibble] = static_cast<u8>(write_mask);
            }
        }
    }
    return tables;
}

// Built at compile time, so the draw path only indexes it and needs no initialisation or locking.
constexpr TargetFormatTables TargetFormats = MakeTargetFormatTables();

// Guest blend factors 11, 12 and those past 20 name nothing.
bool BlendFactorValid(u32 factor) {
    return factor <= 10 || (factor >= 13 && factor <= 20);
}

} // namespace

// A case is the pair of site and value, so callers pass as value whatever tells their cases apart,
// such as an address, a hash or a format pair. The lock is released before logging, and the caller
// builds the text even when it is then dropped.
void ReportRefusedOnce(u32 site, u64 value, std::string_view text) {
    // Bounded: past this many distinct cases each new one is still logged.
    constexpr std::size_t MaxRemembered = 4096;
    static std::mutex mutex;
    static std::set<std::pair<u32, u64>> seen;
    const std::pair<u32, u64> id{site, value};
    {
        std::scoped_lock lock{mutex};
        if (seen.contains(id)) {
            return;
        }
        if (seen.size() < MaxRemembered) {
            seen.insert(id);
        }
    }
    LOG_WARNING(Render_Vulkan, "{}", text);
}

// Returns a view of the shader's code together with its hash. The code is not copied: the span
// points into guest memory and is good only as long as that mapping is.
std::optional<BinaryInfo> SearchBinaryInfo(u64 code_address) {
    // Bounded by the mapping: the scan, the block and the code all lie in it.
    const std::span<const u8> view = Shader::GuestMemoryView(code_address, ~u64{0} >> 1);
    // Eight bytes are the least that the reads at offsets 0 and 4 below need, before any block
    // offset is known.
    if (view.size() < 8) {
        ReportRefusedOnce(
            SiteStages + 100, code_address,
            fmt::format("Shader binary at {:#x} is not in mapped memory; skipping", code_address));
        return std::nullopt;
    }
    const auto word_at = [&view](u64 offset) {
        u32 word;
        std::memcpy(&word, view.data() + offset, 4);
        return word;
    };
    std::optional<u64> block;
    if (word_at(0) == InfoSignatureWord) {
        // A second word of 10 puts the block at (10 * 2 + 2) * 4 = 88 bytes. If no signature is
        // found there, the shader is refused without falling back to the scan.
        const u64 offset = (u64{word_at(4)} * 2 + 2) * 4;
        if (offset + InfoBlockBytes <= view.size() && HasInfoSignature(view.data() + offset)) {
            block = offset;
        }
    } else {
        const u64 limit = std::min<u64>(view.size(), InfoScanBytes);
        // The whole 24-byte block must fit below the limit, since the length at offset 8 and the
        // hash at offset 16 are read from it without further checks.
        for (u64 offset = 0; offset + InfoBlockBytes <= limit; offset += 4) {
            if (HasInfoSignature(view.data() + offset)) {
                block = offset;
                break;
            }
        }
    }
    if (!block) {
        ReportRefusedOnce(SiteStages + 101, code_address, "Shader binary info not found.");
        return std::nullopt;
    }
    // The code length sits above the low ten bits: 0x1000 means 4 dwords, or 16 bytes.
    const u64 dwords = word_at(*block + 8) >> 10;
    u64 hash;
    std::memcpy(&hash, view.data() + *block + 16, 8);
    // The span handed out must be non-empty and end inside the mapping, because its users read it
    // by its length.
    if (dwords == 0 || dwords * 4 > view.size()) {
        ReportRefusedOnce(SiteStages + 102, code_address,
                          fmt::format("Shader {:#x} at {:#x}: its {} code dwords run past mapped "
                                      "memory; skipping",
                                      hash, code_address, dwords));
        return std::nullopt;
    }
    return BinaryInfo{
        .code = {reinterpret_cast<const u32*>(view.data()), static_cast<std::size_t>(dwords)},
        .hash = hash,
    };
}

// Decides whether the draw needs the depth-stencil attachment at all, not just whether the tests
// are switched on. A test that can neither reject nor write anything doesn't count.
EffectiveDepthStencil GetEffectiveDepthStencilState(const AmdGpu::Regs& regs) {
    const u32 dc = regs[DbDepthControl];
    const u32 sc = regs[DbStencilControl];
    const u32 override_word = regs[DbRenderOverride];
    // A surface is present only with both a base address and a format. Depth and stencil are
    // judged apart, so one can exist without the other.
    const bool depth_present = regs[DbZReadBase] != 0 && Bits(regs[DbZInfo], 0, 2) != 0;
    const bool stencil_present = regs[DbStencilReadBase] != 0 && (regs[DbStencilInfo] & 1) != 0;
    const bool z_enable = Bits(dc, 1, 1) != 0;
    const bool z_write = Bits(dc, 2, 1) != 0;
    const u32 zfunc = Bits(dc, 4, 3);
    const bool z_on = z_enable && depth_present;
    bool depth_effect = false;
    if (z_on) {
        // With bits 30 and 31 clear and no depth write, zfunc 7 has no effect, since it passes
        // everything, while zfunc 4 has one. A depth write counts whatever the function.
        depth_effect =
            (Bits(dc, 30, 1) == 0 && zfunc != 7) || (zfunc != 0 && Bits(dc, 31, 1)) || z_write;
    }
    const bool bounds = depth_present && Bits(dc, 3, 1) != 0;
    bool stencil_effect = false;
    if (stencil_present && Bits(dc, 0, 1) != 0) {
        const bool backface = Bits(dc, 7, 1) != 0;
        const bool front_writes = Bits(regs[DbStencilRefMask], 16, 8) != 0;
        const bool front_ops = Bits(sc, 0, 4) != 0 || Bits(sc, 4, 4) != 0 || Bits(sc, 8, 4) != 0;
        // Front-face operations that can write settle the matter. Otherwise the stencil function
        // or the back face has to supply the effect, and the back face counts only when its enable
        // bit is set.
        if (front_writes && front_ops) {
            stencil_effect = true;
        } else {
            const bool back_writes = Bits(regs[DbStencilRefMaskBf], 16, 8) != 0;
            const bool back_ops =
                Bits(sc, 12, 4) != 0 || Bits(sc, 16, 4) != 0 || Bits(sc, 20, 4) != 0;
            stencil_effect = Bits(dc, 8, 3) != 7 || (backface && Bits(dc, 20, 3) != 7) ||
                             (backface && back_writes && back_ops);
        }
    }
    // The overrides can only add a need for the attachment, never take one away, and they do
    // nothing when the surface is missing.
    if (depth_present && Bits(override_word, 29, 1) != 0) {
        if (Bits(override_word, 27, 1) != 0 || Bits(regs[DbRenderControl], 4, 1) != 0) {
            depth_effect = true;
        } else {
            depth_effect = depth_effect || Bits(override_word, 19, 2) != 0;
        }
    }
    bool stencil_forced = stencil_effect;
    if (stencil_present && Bits(override_word, 30, 1) != 0) {
        stencil_forced = stencil_forced || Bits(override_word, 28, 1) != 0;
    }
    EffectiveDepthStencil result;
    // An override that forces stencil keeps the attachment but leaves stencil_test off, as that
    // follows stencil_effect alone. depth_write needs no check of attachment_needed: an enabled
    // write already makes depth_effect true.
    result.attachment_needed = depth_effect || stencil_forced || bounds;
    result.depth_test = z_on && result.attachment_needed;
    result.depth_write = z_on && z_write;
    result.depth_bounds = bounds;
    result.stencil_test = stencil_effect && result.attachment_needed;
    return result;
}

PipelineDeviceCaps PipelineDeviceCaps::FromInstance(const Instance& instance) {
    const vk::PhysicalDeviceLimits& limits = instance.GetProperties().limits;
    const vk::PhysicalDeviceFeatures& features = instance.GetFeatures();
    PipelineDeviceCaps caps;
    caps.vertex_input_dynamic_state = instance.SupportsVertexInputDynamicState();
    caps.tessellation_shader = features.tessellationShader != 0;
    caps.geometry_shader = features.geometryShader != 0;
    caps.nv_mixed_samples = instance.SupportsNvMixedSamples();
    caps.amd_mixed_attachment_samples = instance.SupportsAmdMixedAttachmentSamples();
    caps.depth_clip_control = instance.SupportsDepthClipControl();
    caps.max_geometry_output_vertices = limits.maxGeometryOutputVertices;
    caps.max_geometry_invocations = limits.maxGeometryShaderInvocations;
    caps.max_compute_invocations = limits.maxComputeWorkGroupInvocations;
    caps.max_compute_size = {limits.maxComputeWorkGroupSize[0], limits.maxComputeWorkGroupSize[1],
                             limits.maxComputeWorkGroupSize[2]};
    caps.max_compute_shared_memory = limits.maxComputeSharedMemorySize;
    // StageStep and RefreshComputeKey refuse a shader whose buffer list is longer than this.
    caps.max_storage_buffers_per_stage = limits.maxPerStageDescriptorStorageBuffers;
    return caps;
}

// The instance may be null. ColorFormatUsable then checks only that a host format exists, not that
// the device supports it.
PipelineKeys::PipelineKeys(const PipelineDeviceCaps& caps_, const Shader::Profile& profile_,
                           const Instance* instance_)
    : caps{caps_}, profile{profile_}, instance{instance_} {}

// With this body PrepareGraphicsPipeline's answer rests on RefreshGraphicsKey alone.
bool PipelineKeys::PreparationFailed(const PipelineSelection&) const {
    return false;
}

// Called by StageStep when a program has no info yet, after the selection has been marked as
// skipped.
void PipelineKeys::OnStageNotReady(const PipelineSelection&, SwStage, u64) {}

bool PipelineKeys::PrepareGraphicsPipeline(PipelineSelection& sel) {
    // Bit 2 enables the hull stage, so tessellated draws (stage words 0x45 and 0xAD) are turned
    // away here before the key is touched.
    if (((*sel.regs)[VgtShaderStagesEn] & 4) != 0) {
        return false;
    }
    return RefreshGraphicsKey(sel) && !PreparationFailed(sel);
}

// Rebuilds the whole key from sel.regs, which must be set. On false the key and selection may be
// half filled and must not be used.
bool PipelineKeys::RefreshGraphicsKey(PipelineSelection& sel) {
    const AmdGpu::Regs& regs = *sel.regs;
    GraphicsPipelineKey& key = sel.key;
    // Every byte of the key is a member starting at zero.
    Common::ZeroBytes(&key, sizeof(key));

    // When the attachment isn't needed both formats stay 0 and the sample count 1, so leftover
    // depth registers don't split otherwise equal draws into different keys.
    const bool depth_in_use = GetEffectiveDepthStencilState(regs).attachment_needed;
    u32 z_format = 0;
    u32 stencil_format = 0;
    if (depth_in_use) {
        z_format = regs[DbZReadBase] != 0 ? Bits(regs[DbZInfo], 0, 2) : 0;
        stencil_format = regs[DbStencilReadBase] != 0 ? (regs[DbStencilInfo] & 1) : 0;
    }
    const u32 depth_clamp = Bits(regs[DbRenderOverride], 16, 1) == 0 ? 1 : 0;
    // Z format in bits 0-1, stencil in bit 2, clamp in bit 3: Z format 3 with stencil and clamping
    // gives 3 | 4 | 8 = 15. The clamp bit is inverted, as the register bit disables clamping.
    key.depth = z_format | (stencil_format << 2) | (depth_clamp << 3);

    const u32 clip = regs[PaClClipCntl];
    const u32 mode = regs[PaSuScModeCntl];
    const u32 depth_clip = Bits(clip, 26, 2) == 0 ? 1 : 0;
    // The mode in bits 5-6 counts only while bits 3-4 are non-zero; otherwise the key holds 2, so
    // an idle field can't change it.
    const u32 polygon_mode = Bits(mode, 3, 2) != 0 ? Bits(mode, 5, 2) : 2;
    // Primitive type 4 with polygon mode 2 and depth clipping on, and the other two bits clear,
    // packs to 4 | 64 | 512 = 580.
    key.raster = Bits(regs[VgtPrimitiveType], 0, 5) | (polygon_mode << 5) |
                 (Bits(clip, 19, 1) << 7) | (Bits(mode, 19, 1) << 8) | (depth_clip << 9);

    const u32 stages = regs[VgtShaderStagesEn];
    if ((stages & 4) != 0) {
        key.patch_control_points = Bits(regs[VgtLsHsConfig], 8, 6);
        // Vulkan patches hold 1 to 32 control points; the field holds more.
        if (key.patch_control_points == 0 || key.patch_control_points > 32) {
            ReportRefusedOnce(SitePatchPoints, key.patch_control_points,
                              fmt::format("Patch of {} control points is outside 1-32; skipping",
                                          key.patch_control_points));
            return false;
        }
    }
    key.logic_op = Bits(regs[CbColorControl], 16, 8);
    key.cb_shader_mask = regs[CbShaderMask];
    // The register holds the base-2 logarithm of the sample count, so a field of 2 means 4
    // samples.
    const u32 depth_samples = depth_in_use ? 1u << Bits(regs[DbZInfo], 2, 2) : 1u;
    key.depth_samples = key.num_samples = static_cast<u8>(depth_samples);

    // With this mode field at zero no colour state is taken from the targets: formats, blend and
    // write masks stay zero and the sample count is the depth buffer's. The shaders are still
    // resolved.
    if (Bits(regs[CbColorControl], 4, 3) == 0) {
        sel.object_motion = 0;
        return RefreshGraphicsStages(sel);
    }

    const bool candidate = ObjectMotionCandidate(regs);
    // The flag must be off for the first pass, because detection needs the vertex info that this
    // pass produces. The selection may still carry a 1 from an earlier draw.
    sel.object_motion = 0;
    // Formats go first: they are in the key when GetProgram receives the selection, and an
    // unusable one refuses the draw before any shader is looked up.
    if (!FillColorBuffers(sel) || !RefreshGraphicsStages(sel)) {
        return false;
    }
    if (candidate && DetectObjectMotion(sel)) {
        sel.object_motion = 1;
        // The stages are resolved again with the flag set, so the hashes and modules in the
        // selection are those obtained for a draw with motion output.
        if (!RefreshGraphicsStages(sel)) {
            return false;
        }
    }

    u32 handled = 0;
    u32 last = 0;
    bool all_equal = true;
    const u32 target_mask = regs[CbTargetMask];
    // The attachment count comes from the fragment shader's mrt_mask, so this loop can't run
    // before the stages are resolved.
    for (u32 i = 0; i < std::min(key.num_color_attachments, 8u); ++i) {
        if (!TargetActive(regs, i)) {
            continue;
        }
        // The target is bound but the shader doesn't write it. Clearing the entry that
        // FillColorBuffers made keeps its format from telling apart draws that would otherwise
        // share a key.
        if ((key.mrt_mask & (1u << i)) == 0) {
            key.color_buffers[i] = {};
            continue;
        }
        const u32 blend = regs[CbBlend0Control + i];
        const u32 info = ColorReg(regs, i, CbInfo);
        const bool bypass = Bits(info, 16, 1) != 0;
        // Factors are checked and the blend word stored only when blending takes effect. Otherwise
        // the key's word stays zero, and an odd factor in a disabled register refuses nothing.
        if (Bits(blend, 30, 1) != 0 && !bypass) {
            for (const u32 factor :
                 {Bits(blend, 0, 5), Bits(blend, 8, 5), Bits(blend, 16, 5), Bits(blend, 24, 5)}) {
                if (!BlendFactorValid(factor)) {
                    ReportRefusedOnce(SiteBlendFactor, factor,
                                      fmt::format("Unknown blend factor: {}; skipping", factor));
                    return false;
                }
            }
            key.blend_controls[i] = blend;
        }
        // The target's swizzle in the key is the table's for its info word.
        const u32 nibble = Bits(target_mask, 4 * i, 4);
        key.write_masks[i] = TargetFormats.write_mask[SwizzleIndex(info) * 16 + nibble];
        const u32 count = 1u << Bits(ColorReg(regs, i, CbAttrib), 15, 2);
        key.color_samples[i] = static_cast<u8>(count);
        key.num_samples = std::max<u8>(key.num_samples, static_cast<u8>(count));
        // Comparing each count with the one before is enough: if no neighbouring pair differs, all
        // are equal. The first target has nothing to compare with.
        if (handled > 0 && count != last) {
            all_equal = false;
        }
        last = count;
        ++handled;
    }

    // Added after the loop so that slot 7 takes no part in handled, last or all_equal.
    // ObjectMotionCandidate has made sure the guest isn't using that slot, and the count becomes 8
    // to reach it even when slots between are empty.
    if (sel.object_motion) {
        key.object_motion = 1;
        key.mrt_mask |= 1u << 7;
        key.num_color_attachments = 8;
        key.color_buffers[7] = {.format = 14u | (7u << 6), .swizzle = 0x07060504u};
        key.write_masks[7] = 0xF;
        key.color_samples[7] = 1;
    }
    HarmoniseSamples(key, depth_in_use, handled, last, all_equal);
    return true;
}

// Mixed sample counts among the targets need the AMD capability; equal counts that differ from
// depth's are fine with either one. Without them everything drops to the depth count: 4-sample
// colour over 1-sample depth becomes 1 throughout.
void PipelineKeys::HarmoniseSamples(GraphicsPipelineKey& key, bool depth_in_use, u32 handled,
                                    u32 last, bool all_equal) const {
    if (handled == 0) {
        return;
    }
    bool overwrite = false;
    if (!all_equal) {
        overwrite = !caps.amd_mixed_attachment_samples;
    } else if (depth_in_use) {
        overwrite = last != key.depth_samples && !caps.nv_mixed_samples &&
                    !caps.amd_mixed_attachment_samples;
    }
    if (overwrite) {
        // With depth not in use depth_samples is 1, so targets of 2 and 4 samples then both become
        // 1.
        key.color_samples.fill(key.depth_samples);
        key.num_samples = key.depth_samples;
    }
}

bool PipelineKeys::FillColorBuffers(PipelineSelection& sel) {
    const AmdGpu::Regs& regs = *sel.regs;
    const u32 export_formats = regs[SpiShaderColFormat];
    // Inactive targets are passed over and keep the zero entry from the cleared key. The first
    // unusable format ends the draw.
    for (u32 i = 0; i < GraphicsPipelineKey::NumColorTargets; ++i) {
        if (!TargetActive(regs, i)) {
            continue;
        }
        const u32 info = ColorReg(regs, i, CbInfo);
        const u32 raw_data = Bits(info, 2, 5);
        const u32 format = TargetFormats.format[raw_data | (Bits(info, 8, 3) << 5)];
        const u32 data = format & 0x3F;
        const u32 number = (format >> 6) & 0xF;
        // Sixteen number formats per data format: data 14 with number 7 is entry 231. Relaxed
        // order is enough because the flag guards no other data, and two threads that both miss
        // merely repeat the check.
        std::atomic<bool>& usable = color_format_usable[data * 16 + number];
        if (!usable.load(std::memory_order_relaxed)) {
            if (!ColorFormatUsable(i, data, number)) {
                return false;
            }
            // Only success is remembered. A refused format is checked again on each draw, and
            // ReportRefusedOnce keeps that from filling the log.
            usable.store(true, std::memory_order_relaxed);
        }
        auto& entry = sel.key.color_buffers[i];
        // The table word takes bits 0-12, data, number and conversion in turn, so the target's
        // export format nibble goes in from bit 13.
        entry.format = format | (Bits(export_formats, 4 * i, 4) << 13);
        entry.swizzle = TargetFormats.swizzle[SwizzleIndex(info)];
    }
    return true;
}

bool PipelineKeys::ColorFormatUsable(u32 i, u32 data, u32 number) const {
    const vk::Format format = LiverpoolToVK::TrySurfaceFormat(
        static_cast<AmdGpu::DataFormat>(data), static_cast<AmdGpu::NumberFormat>(number));
    if (format == vk::Format::eUndefined) {
        ReportRefusedOnce(SiteColorFormat, (u64{data} << 8) | number,
                          fmt::format("Colour target {} has no host format (data_format={}, "
                                      "num_format={}); skipping",
                                      i, data, number));
        return false;
    }
    // The support test is made on the format GetSupportedFormat returns, so a host format the
    // device lacks is refused only if its replacement lacks colour attachment support too.
    if (instance != nullptr &&
        !instance->IsFormatSupported(
            instance->GetSupportedFormat(format, vk::FormatFeatureFlagBits2::eColorAttachment),
            vk::FormatFeatureFlagBits2::eColorAttachment)) {
        ReportRefusedOnce(SiteColorSupport, static_cast<u64>(format),
                          fmt::format("color buffer format {} does not support "
                                      "COLOR_ATTACHMENT_BIT; skipping",
                                      vk::to_string(format)));
        return false;
    }
    return true;
}

// Can run twice for one draw, so everything a pass leaves in the selection is cleared first and
// the second starts clean.
bool PipelineKeys::RefreshGraphicsStages(PipelineSelection& sel) {
    const AmdGpu::Regs& regs = *sel.regs;
    sel.fetch_data.reset();
    sel.stage_skipped = 0;
    sel.infos.fill(nullptr);
    sel.modules.fill(vk::ShaderModule{});
    // One bindings object is handed from stage to stage, fragment first, so the order of the steps
    // below should be kept.
    Shader::Backend::Bindings bindings{};

    const Step fragment = StageStep(sel, HwStage::Fs, SwStage::Fragment, bindings);
    if (fragment == Step::NotReady || fragment == Step::Refused) {
        return false;
    }
    if (fragment == Step::Absent) {
        // The pipeline reads the fragment part all the same (whether it
        // takes the discard shader, what the auxiliary stages pass on): from
        // this draw's registers, not from the last draw with a pixel shader.
        BuildRuntimeInfo(sel, HwStage::Fs, SwStage::Fragment);
    }
    const Shader::Info* fs_info = sel.infos[Sw(SwStage::Fragment)];
    // With no fragment shader the mask is 0 and so is the attachment count. A mask of 0b101 gives
    // 3 attachments, with slot 1 as a gap.
    const u32 mrt = fs_info != nullptr ? fs_info->mrt_mask : 0;
    sel.key.mrt_mask = mrt;
    sel.key.num_color_attachments = static_cast<u32>(std::bit_width(mrt));

    const auto all_present = [&](std::initializer_list<std::pair<HwStage, SwStage>> steps) {
        for (const auto& [hw, sw] : steps) {
            // Absent fails here as well: each stage the stage word asks for must have a program.
            // The walk ends at the first that doesn't.
            if (StageStep(sel, hw, sw, bindings) != Step::Present) {
                return false;
            }
        }
        return true;
    };
    const auto geometry_usable = [&] {
        if (!caps.geometry_shader) {
            ReportRefusedOnce(SiteGeometry, 0, "Geometry shader stage unsupported, skipping");
            return false;
        }
        if (Bits(regs[VgtGsMode], 21, 2) != 0 || regs[VgtStrmoutConfig] != 0) {
            ReportRefusedOnce(SiteGeometryFeatures, 0,
                              "Geometry shader features unsupported, skipping");
            return false;
        }
        return true;
    };
    const u32 stages = regs[VgtShaderStagesEn];
    // The whole register must match, so a known combination with one more bit set is refused. The
    // guest's vertex shader sits on a different hardware stage in each layout: Vs alone, Ls with
    // tessellation, Es with geometry only.
    switch (stages) {
    case 0x00:
        if (!all_present({{HwStage::Vs, SwStage::Vertex}})) {
            return false;
        }
        break;
    case 0x45:
        if (!caps.tessellation_shader || !all_present({{HwStage::Hs, SwStage::TessellationControl},
                                                       {HwStage::Vs, SwStage::TessellationEval},
                                                       {HwStage::Ls, SwStage::Vertex}})) {
            return false;
        }
        break;
    case 0xAD:
        if (!caps.tessellation_shader || !geometry_usable() ||
            !all_present({{HwStage::Hs, SwStage::TessellationControl},
                          {HwStage::Es, SwStage::TessellationEval},
                          {HwStage::Ls, SwStage::Vertex},
                          {HwStage::Gs, SwStage::Geometry}})) {
            return false;
        }
        break;
    case 0xB0:
        if (!geometry_usable() ||
            !all_present({{HwStage::Es, SwStage::Vertex}, {HwStage::Gs, SwStage::Geometry}})) {
            return false;
        }
        break;
    default:
        ReportRefusedOnce(SiteStages, stages, fmt::format("unimplemented shader stage {}", stages));
        return false;
    }
    return FillVertexFormats(sel);
}

bool PipelineKeys::FillVertexFormats(PipelineSelection& sel) {
    const Shader::Info* vs_info = sel.infos[Sw(SwStage::Vertex)];
    // A vertex shader without fetch data has no attributes to describe, which is no failure.
    if (vs_info == nullptr || !sel.fetch_data) {
        return true;
    }
    const auto& attributes = sel.fetch_data->attributes;
    // Checked with dynamic vertex input too: the per-draw vertex-input lists
    // hold no more.
    if (attributes.size() > GraphicsPipelineKey::MaxVertexFormats) {
        ReportRefusedOnce(SiteAttributes, attributes.size(),
                          fmt::format("Vertex attribute binding count exceeded limit: {} >= {}",
                                      attributes.size(), GraphicsPipelineKey::MaxVertexFormats));
        return false;
    }
    // With dynamic vertex input the formats stay out of the key, so draws that differ only in them
    // can share a pipeline.
    if (caps.vertex_input_dynamic_state) {
        return true;
    }
    for (std::size_t i = 0; i < attributes.size(); ++i) {
        const AmdGpu::Buffer sharp = attributes[i].GetSharp(*vs_info);
        const u32 data = FoldDataFormat(sharp.DataFormat());
        // The folded data format has to be used here, as the number rule depends on it. The vertex
        // flag turns number format 6 into 5, where a colour target would keep 6.
        const u32 number = KeyNumberFormat(sharp.NumFormat(), data, true);
        const vk::Format format = LiverpoolToVK::TrySurfaceFormat(
            static_cast<AmdGpu::DataFormat>(data), static_cast<AmdGpu::NumberFormat>(number));
        if (format == vk::Format::eUndefined) {
            ReportRefusedOnce(
                SiteVertexFormat, (u64{data} << 8) | number,
                fmt::format("Unknown data_format={} and num_format={}", data, number));
            return false;
        }
        sel.key.vertex_formats[i] = static_cast<u32>(format);
    }
    return true;
}

// Resolves one shader: Absent when the stage is off or has no address, Refused when it can't be
// used, NotReady when GetProgram has no info for it yet, Present otherwise.
PipelineKeys::Step PipelineKeys::StageStep(PipelineSelection& sel, HwStage hw, SwStage sw,
                                           Shader::Backend::Bindings& bindings) {
    const AmdGpu::Regs& regs = *sel.regs;
    const u32 stages = regs[VgtShaderStagesEn];
    bool enabled = true;
    // Fs and Vs have no enable bit tested here, so they count as on and only their address can
    // make them absent.
    switch (hw) {
    case HwStage::Gs:
        enabled = Bits(stages, 5, 1) != 0;
        break;
    case HwStage::Es:
        enabled = Bits(stages, 3, 2) != 0;
        break;
    case HwStage::Hs:
        enabled = Bits(stages, 2, 1) != 0;
        break;
    case HwStage::Ls:
        enabled = Bits(stages, 0, 2) != 0;
        break;
    default:
        break;
    }
    const u32 pgm = StagePgmLo[static_cast<u32>(hw)];
    const u64 address = ProgramAddress(regs[pgm], regs[pgm + 1]);
    // Cleared before any early return, so a stage that is absent or refused leaves no hash or info
    // from an earlier pass.
    sel.key.stage_hashes[Sw(sw)] = 0;
    sel.infos[Sw(sw)] = nullptr;
    if (!enabled || address == 0) {
        return Step::Absent;
    }
    if (!StageWithinDevice(sel, hw)) {
        return Step::Refused;
    }
    const std::optional<BinaryInfo> binary = SearchBinaryInfo(address);
    if (!binary) {
        return Step::Refused;
    }
    const Shader::ShaderParams params{
        .user_data = regs.reg.data() + pgm + UserData,
        .code = binary->code,
        .hash = binary->hash,
    };
    StageProgram program = GetProgram(sel, hw, sw, params, bindings);
    sel.infos[Sw(sw)] = program.info;
    sel.modules[Sw(sw)] = program.module;
    sel.key.stage_hashes[Sw(sw)] = program.hash;
    // The hash and module are already stored at this point; a null info is what marks the program
    // as not ready. stage_skipped lets the caller tell this from a refusal.
    if (program.info == nullptr) {
        sel.stage_skipped = 1;
        OnStageNotReady(sel, sw, binary->hash);
        return Step::NotReady;
    }
    if (program.info->buffers.size() > caps.max_storage_buffers_per_stage) {
        ReportRefusedOnce(SiteStorageBuffers, binary->hash,
                          fmt::format("Shader {:#x} binds {} storage buffers, over the device's "
                                      "{} per stage; skipping",
                                      binary->hash, program.info->buffers.size(),
                                      caps.max_storage_buffers_per_stage));
        sel.infos[Sw(sw)] = nullptr;
        return Step::Refused;
    }
    // Replaced only when this stage brings fetch data, so that a stage resolved later without any
    // doesn't wipe the vertex shader's.
    if (program.fetch_data) {
        sel.fetch_data = std::move(program.fetch_data);
    }
    return Step::Present;
}

bool PipelineKeys::RefreshComputeKey() {
    PipelineSelection& sel = selection;
    // Compute uses slot 0 of the arrays. It is cleared first, so each early return leaves a null
    // info and an empty key, not the last dispatch's.
    sel.infos[0] = nullptr;
    sel.modules[0] = vk::ShaderModule{};
    sel.compute_key = {};
    const std::span<const u32> cs = ComputeRegisters();
    // The queue's block must reach the end of the user data, 0x40 + 16 = 80 dwords. This also
    // covers the program address registers read below.
    if (cs.size() < CsUserData + MaxUserData || !StageWithinDevice(sel, HwStage::Cs)) {
        return false;
    }
    const u64 address = ProgramAddress(cs[CsPgmLo], cs[CsPgmLo + 1]);
    if (address == 0) {
        return false;
    }
    const std::optional<BinaryInfo> binary = SearchBinaryInfo(address);
    if (!binary) {
        return false;
    }
    const Shader::ShaderParams params{
        .user_data = cs.data() + CsUserData,
        .code = binary->code,
        .hash = binary->hash,
    };
    Shader::Backend::Bindings bindings{};
    StageProgram program = GetProgram(sel, HwStage::Cs, SwStage::Compute, params, bindings);
    // The info may be null while the shader isn't ready, so it is tested before its buffers are
    // counted.
    if (program.info != nullptr &&
        program.info->buffers.size() > caps.max_storage_buffers_per_stage) {
        ReportRefusedOnce(SiteStorageBuffers, binary->hash,
                          fmt::format("Shader {:#x} binds {} storage buffers, over the device's "
                                      "{} per stage; skipping",
                                      binary->hash, program.info->buffers.size(),
                                      caps.max_storage_buffers_per_stage));
        return false;
    }
    sel.infos[0] = program.info;
    sel.modules[0] = program.module;
    sel.fetch_data = std::move(program.fetch_data);
    // The hash is kept even when info is null; the return value is what tells the caller whether
    // the shader can be used.
    sel.compute_key = {program.hash};
    return program.info != nullptr;
}

} // namespace Vulkan
