// Each stage's runtime info from the guest registers, and the register
// values the device cannot serve.
#include <algorithm>

#include <fmt/format.h>

#include "common/log.h"
#include "common/zero_bytes.h"
#include "shader_recompiler/guest_memory.h"
#include "video_core/draw/pipelines/key_regs.h"
#include "video_core/draw/pipelines/keys.h"

namespace Vulkan {

using namespace KeyRegs;
using Shader::HwStage;
using Shader::Output;
using Shader::SwStage;

namespace {

// The first half of the (site, value) pair by which ReportRefusedOnce tells cases apart. An id
// used for two kinds of refusal, here or by another caller, would let the line of one silence the
// other whenever their values match.
enum Site : u32 {
    SiteGsVertices = 40,
    SiteGsInstances,
    SiteWorkgroup,
    SiteSharedMemory,
    SiteHullPoints,
    SiteTessConstants,
    SiteGsTopology,
};

constexpr u32 MaxFragmentInputs = 32;

// Float modes, vector registers, user-data count, vertex register
// components and the DX10 clamp, as RuntimeInfo packs them.
u32 PackResource(u32 rsrc1, u32 rsrc2, bool compute) {
    // The field holds the register count in fours, less one: 0 means 4 registers and 63 means 256.
    // The 256 needs nine bits, so the count fills bits 8-16 and the user-data count starts at 17.
    const u32 vgprs = (Bits(rsrc1, 0, 6) + 1) * 4;
    u32 packed = Bits(rsrc1, 16, 2) | (Bits(rsrc1, 18, 2) << 2) | (Bits(rsrc1, 12, 2) << 4) |
                 (Bits(rsrc1, 14, 2) << 6) | (vgprs << 8) | (Bits(rsrc2, 1, 5) << 17) |
                 (Bits(rsrc1, 21, 1) << 24);
    // Bits 22-23 stay zero for a compute program.
    if (!compute) {
        packed |= Bits(rsrc1, 24, 2) << 22;
    }
    return packed;
}

bool IsDualSourceBlendFactor(u32 factor) {
    return factor >= 15 && factor <= 18;
}

bool DualSourceBlending(u32 blend) {
    // Factors left in the register while blending is off must not count: 0x4000000F is dual-source
    // through its low field, 0x0000000F is not.
    if (Bits(blend, 30, 1) == 0) {
        return false;
    }
    if (IsDualSourceBlendFactor(Bits(blend, 8, 5)) || IsDualSourceBlendFactor(Bits(blend, 0, 5))) {
        return true;
    }
    // The alpha factors matter only with bit 29 set, so 0x60100000 is dual-source by its factor of
    // 16 at bits 16-20, while 0x40100000 is not.
    return Bits(blend, 29, 1) != 0 && (IsDualSourceBlendFactor(Bits(blend, 24, 5)) ||
                                       IsDualSourceBlendFactor(Bits(blend, 16, 5)));
}

// Bits 0-4 location, 5 the default-value flag (offset bit 5), 6 flat,
// 7-8 the default value.
u16 FragmentInput(u32 cntl) {
    // For example, 0x725 has location 5 with the default flag (0x25), the flat bit (0x40) and
    // default value 3 (0x180), which packs to 0x1E5.
    return static_cast<u16>(Bits(cntl, 0, 6) | (Bits(cntl, 10, 1) << 6) | (Bits(cntl, 8, 2) << 7));
}

// The count is taken only when bits 0-1 are not both clear: 0x11 gives 4 instances, 0x10 gives 1.
// A zero count also reads as 1, so the result lies in 1-63.
u32 GsInstances(u32 instance_cnt) {
    const u32 count = Bits(instance_cnt, 2, 6);
    return Bits(instance_cnt, 0, 2) != 0 && count != 0 ? count : 1;
}

} // namespace

// Groups are packed from the front, so a group's index does not tell its kind: with only bit 23
// set, distances 4-7 land in outputs[0] and the result is 1. Three enable bits bound the count to
// the array's size. Groups past the count are left as they were, which is why BuildRuntimeInfo
// zeroes them first.
u32 MapOutputs(std::array<Shader::OutputMap, 3>& outputs, u32 cntl) {
    u32 count = 0;
    const auto bit = [cntl](u32 index) { return Bits(cntl, index, 1) != 0; };
    if (bit(21)) {
        Shader::OutputMap& group = outputs[count++];
        group[0] = bit(16) ? Output::PointSize : Output::None;
        // Where two bits claim one component the first tested wins: the edge flag over the cut
        // flag, and below it the kill flag over the render target index.
        group[1] = bit(17) ? Output::EdgeFlag : bit(25) ? Output::GsCutFlag : Output::None;
        group[2] = bit(20) ? Output::KillFlag : bit(18) ? Output::RenderTargetIndex : Output::None;
        group[3] = bit(19) ? Output::ViewportIndex : Output::None;
    }
    for (u32 half = 0; half < 2; ++half) {
        if (!bit(22 + half)) {
            continue;
        }
        Shader::OutputMap& group = outputs[count++];
        for (u32 j = 0; j < 4; ++j) {
            const u32 distance = 4 * half + j;
            // A clip distance wins over the cull distance of the same number. For half 1 and j 2
            // the distance is 6: bit 6 gives ClipDist0 + 6, else bit 14 gives CullDist0 + 6. This
            // needs both runs of eight to be consecutive in Output.
            group[j] = bit(distance)
                           ? static_cast<Output>(static_cast<u32>(Output::ClipDist0) + distance)
                       : bit(8 + distance)
                           ? static_cast<Output>(static_cast<u32>(Output::CullDist0) + distance)
                           : Output::None;
        }
    }
    return count;
}

// Reads the same register fields as BuildRuntimeInfo but reports and refuses instead of storing. A
// change to how a field is decoded must be made in both, or the value checked is not the value
// compiled.
bool PipelineKeys::StageWithinDevice(const PipelineSelection& sel, HwStage hw) const {
    const AmdGpu::Regs& regs = *sel.regs;
    switch (hw) {
    case HwStage::Gs: {
        const u32 vertices = Bits(regs[VgtGsMaxVertOut], 0, 11);
        if (vertices > caps.max_geometry_output_vertices) {
            ReportRefusedOnce(SiteGsVertices, vertices,
                              fmt::format("Geometry stage emits up to {} vertices, over the "
                                          "device's {}; skipping",
                                          vertices, caps.max_geometry_output_vertices));
            return false;
        }
        const u32 topology = Bits(regs[VgtTfParam], 5, 3);
        // Under this stage setting BuildRuntimeInfo derives the input primitive from the topology
        // through a table of four, while the three-bit field can hold up to 7.
        if (regs[VgtShaderStagesEn] == 0xAD && topology >= 4) {
            ReportRefusedOnce(SiteGsTopology, topology,
                              fmt::format("Tessellation output topology {} has no geometry "
                                          "input primitive; skipping",
                                          topology));
            return false;
        }
        // The geometry stage's copy shader is addressed by the hardware vertex stage's program
        // registers.
        const u32 vs_pgm = StagePgmLo[static_cast<u32>(HwStage::Vs)];
        if (!SearchBinaryInfo(ProgramAddress(regs[vs_pgm], regs[vs_pgm + 1]))) {
            return false; // the copy shader; reported by the search
        }
        const u32 instances = GsInstances(regs[VgtGsInstanceCnt]);
        if (instances > caps.max_geometry_invocations) {
            ReportRefusedOnce(SiteGsInstances, instances,
                              fmt::format("Geometry stage runs {} instances, over the device's "
                                          "{}; skipping",
                                          instances, caps.max_geometry_invocations));
            return false;
        }
        return true;
    }
    case HwStage::Hs: {
        const u32 points = Bits(regs[VgtLsHsConfig], 14, 6);
        // The six-bit field reaches 63 and may be zero, so both ends need the test.
        if (points == 0 || points > 32) {
            ReportRefusedOnce(SiteHullPoints, points,
                              fmt::format("Hull stage outputs {} control points, outside 1-32; "
                                          "skipping",
                                          points));
            return false;
        }
        return true;
    }
    case HwStage::Cs: {
        const std::span<const u32> cs = ComputeRegisters();
        // Without a current queue the span is empty. The check also guards the fixed register
        // indices below, and it refuses without a line of its own.
        if (cs.size() < CsUserData) {
            return false;
        }
        u64 invocations = 1;
        bool sizes_ok = true;
        std::array<u32, 3> size{};
        // The loop does not stop at the first bad size, because the report needs all three.
        for (u32 i = 0; i < 3; ++i) {
            size[i] = Bits(cs[CsNumThreadX + i], 0, 16);
            invocations *= size[i];
            sizes_ok = sizes_ok && size[i] != 0 && size[i] <= caps.max_compute_size[i];
        }
        if (!sizes_ok || invocations > caps.max_compute_invocations) {
            // The 16-bit sizes sit side by side in the value, so each distinct size gets its own
            // line: 64x8x1 becomes 0x4000080001.
            ReportRefusedOnce(SiteWorkgroup, (u64{size[0]} << 32) | (u64{size[1]} << 16) | size[2],
                              fmt::format("Compute workgroup {}x{}x{} is past the device's "
                                          "limits; skipping",
                                          size[0], size[1], size[2]));
            return false;
        }
        // The field counts blocks of 512 bytes: 64 is 32768 bytes, which a limit of 32768 still
        // admits, and 65 is refused there.
        const u32 shared = Bits(cs[CsPgmRsrc2], 15, 9) * 512;
        if (shared > caps.max_compute_shared_memory) {
            ReportRefusedOnce(SiteSharedMemory, shared,
                              fmt::format("Compute shader asks {} bytes of shared memory, over "
                                          "the device's {}; skipping",
                                          shared, caps.max_compute_shared_memory));
            return false;
        }
        return true;
    }
    default:
        return true;
    }
}

// Fills the selection's slot for the logical stage and returns a reference into it, which the next
// build for that stage overwrites. The selection must be ready beforehand: the fragment stage
// copies the key's colour buffers, the fragment and vertex stages read object_motion, and the
// local stage needs the hull's info.
Shader::RuntimeInfo& PipelineKeys::BuildRuntimeInfo(PipelineSelection& sel, HwStage hw,
                                                    SwStage sw) {
    Shader::RuntimeInfo& info = sel.runtime_infos[static_cast<u32>(sw)];
    // The stages are set below; every other member starts at zero.
    Common::ZeroBytes(&info, sizeof(info));
    info.l_stage = sw;
    info.stage = hw;
    const AmdGpu::Regs& regs = *sel.regs;
    const u32 stages = regs[VgtShaderStagesEn];
    const u32 clip = regs[PaClClipCntl];
    const u32 vs_out = regs[PaClVsOutCntl];
    const u32 prim = Bits(regs[VgtPrimitiveType], 0, 5);
    // A compute program's resource words come from the queue's registers, so its case below packs
    // them itself.
    if (hw != HwStage::Cs) {
        const u32 pgm = StagePgmLo[static_cast<u32>(hw)];
        info.packed = PackResource(regs[pgm + PgmRsrc1], regs[pgm + PgmRsrc2], false);
    }

    switch (hw) {
    case HwStage::Fs: {
        auto& fs = info.hw.fs;
        fs.en_flags = regs[SpiPsInputEna];
        fs.addr_flags = regs[SpiPsInputAddr];
        // The field holds up to 63; the hardware has 32 inputs.
        fs.num_inputs = std::min(Bits(regs[SpiPsInControl], 0, 6), MaxFragmentInputs);
        for (u32 i = 0; i < fs.num_inputs; ++i) {
            fs.inputs[i] = FragmentInput(regs[SpiPsInputCntl0 + i]);
        }
        // The sample count applies only when bit 14 is set in both the enable and the address
        // flags. A field value of 2 then means 4 samples, and the largest, 128, still fits the
        // eight bits given to it in the flags.
        const u32 samples = Bits(fs.en_flags, 14, 1) && Bits(fs.addr_flags, 14, 1)
                                ? 1u << Bits(regs[PaScAaConfig], 0, 3)
                                : 1u;
        const u32 shader_control = regs[DbShaderControl];
        // Four facts squeezed into four bits, with the two-bit field at bit 1 reduced to whether
        // it is nonzero. A control value of 0x101 gives 5.
        const u32 exports = Bits(shader_control, 0, 1) | ((Bits(shader_control, 1, 2) != 0) << 1) |
                            (Bits(shader_control, 8, 1) << 2) | (Bits(shader_control, 7, 1) << 3);
        // Bits 0-3 hold the depth export format, 4-11 the samples, 12-15 the exports and 16 the
        // barycentric bit. The FsFlag values added below must stay clear of them.
        u32 flags = Bits(regs[SpiShaderZFormat], 0, 4) | (samples << 4) | (exports << 12) |
                    (Bits(regs[SpiBarycCntl], 24, 1) << 16);
        if (DualSourceBlending(regs[CbBlend0Control])) {
            flags |= Shader::FsFlag::DualSourceBlending;
        }
        if (Bits(shader_control, 12, 1) != 0) {
            flags |= Shader::FsFlag::EarlyDepthTest;
        }
        if (sel.object_motion) {
            flags |= Shader::FsFlag::MotionVectors;
        }
        const bool user_clip = Bits(clip, 0, 6) != 0;
        const bool clip_outputs = Bits(vs_out, 0, 8) != 0;
        const bool gs = Bits(stages, 5, 1) != 0;
        const bool ls = Bits(stages, 0, 2) != 0;
        // Clip planes alone count unless a geometry stage runs, planes with clip or cull outputs
        // unless geometry and local stages both run, and outputs alone unless a local stage runs.
        // With planes, outputs and only the geometry stage on, the second line sets it.
        const bool clip_input = (user_clip && !clip_outputs && !gs) ||
                                (user_clip && clip_outputs && !(gs && ls)) ||
                                (!user_clip && clip_outputs && !ls);
        if (clip_input && profile.needs_clip_distance_attribute != 0) {
            flags |= Shader::FsFlag::ClipDistanceInput;
        }
        fs.flags = flags;
        static_assert(sizeof(fs.color_buffers) == sizeof(sel.key.color_buffers));
        // A raw byte copy, so the two types must agree in layout and not only in the asserted
        // size. The key's colour buffers have to be filled before this stage is built, or the
        // shader is matched to stale targets.
        std::memcpy(&fs.color_buffers, sel.key.color_buffers.data(), sizeof(fs.color_buffers));
        break;
    }
    case HwStage::Vs: {
        auto& vs = info.hw.vs;
        vs.clip_plane_mask = static_cast<u8>(Bits(clip, 0, 6));
        vs.num_outputs = MapOutputs(vs.outputs, vs_out);
        // The shader remaps depth only where the device lacks depth clip control; with it, the
        // pipeline itself can be set to the -1 to 1 range.
        vs.convert_depth_range = !caps.depth_clip_control && Bits(clip, 19, 1) == 0;
        vs.convert_to_clip_space = prim == PrimRectList || Bits(clip, 16, 1) != 0;
        vs.object_motion = sel.object_motion;
        break;
    }
    case HwStage::Gs: {
        auto& gs = info.hw.gs;
        gs.num_outputs = MapOutputs(gs.outputs, vs_out);
        gs.max_output_vertices = Bits(regs[VgtGsMaxVertOut], 0, 11);
        gs.output_vertices = gs.max_output_vertices;
        gs.num_invocations = GsInstances(regs[VgtGsInstanceCnt]);
        if (stages == 0xAD) {
            // Topologies 4 and up have no input primitive: read as points.
            constexpr u32 from_topology[4] = {1, 2, 4, 4};
            const u32 topology = Bits(regs[VgtTfParam], 5, 3);
            // StageWithinDevice refuses topologies of 4 and up; the fallback here keeps the table
            // index in range whatever the register holds.
            gs.in_primitive = topology < 4 ? from_topology[topology] : 1;
        } else {
            gs.in_primitive = prim;
        }
        gs.out_primitive = Bits(regs[VgtGsOutPrimType], 0, 6);
        gs.in_vertex_dwords = regs[VgtEsgsRingItemsize];
        gs.vertex_item_size = regs[VgtGsVertItemsize];
        // Four consecutive registers, the first being the one just stored as vertex_item_size.
        for (u32 i = 0; i < 4; ++i) {
            gs.ring_sizes[i] = regs[VgtGsVertItemsize + i];
        }
        gs.reserved = Bits(regs[VgtGsMode], 0, 3);
        const u32 vs_pgm = StagePgmLo[static_cast<u32>(HwStage::Vs)];
        const u64 copy_address = ProgramAddress(regs[vs_pgm], regs[vs_pgm + 1]);
        const auto copy =
            copy_address != 0 ? SearchBinaryInfo(copy_address) : std::optional<BinaryInfo>{};
        // Without its code (not found, or gone since the search) the
        // translation refuses the stage.
        sel.copy_shader_code.resize(copy ? copy->code.size() : 0);
        // The code is copied out of guest memory into the selection, so later steps do not read
        // memory the guest can change or unmap. If the search or the read fails, the id, pointer
        // and size stay zero from the clearing above.
        if (copy && Shader::ReadGuestMemory(copy_address, sel.copy_shader_code.data(),
                                            copy->code.size_bytes())) {
            gs.copy_shader_id = copy->hash;
            // Points into the selection's own vector, so it holds only until that vector is
            // resized by the next geometry build or the selection goes away.
            gs.copy_shader_code = sel.copy_shader_code.data();
            gs.copy_shader_dwords = static_cast<u32>(sel.copy_shader_code.size());
            OnCopyShader(sel.copy_shader_code, copy->hash);
        }
        break;
    }
    case HwStage::Es:
        info.hw.es.export_item_size = regs[VgtEsgsRingItemsize];
        break;
    case HwStage::Ls: {
        // The hull stage must have been looked up before the local stage, since its info tells
        // where the tessellation constants are.
        const Shader::Info* hull = sel.infos[static_cast<u32>(SwStage::TessellationControl)];
        Shader::TessellationDataConstantBuffer constants;
        if (hull != nullptr && hull->tess_consts_dword >= 0 &&
            hull->ReadTessConstantBuffer(constants)) {
            info.hw.vs.ls_stride = constants.words[0];
        } else {
            // The build goes on with a stride of zero. The line is keyed by the hull's hash, so
            // each hull is reported once, with 0 standing for no hull at all.
            ReportRefusedOnce(SiteTessConstants, hull != nullptr ? hull->pgm_hash : 0,
                              "Tessellation constants of the hull stage are not readable; the "
                              "local stage exports nothing");
        }
        break;
    }
    case HwStage::Cs: {
        const std::span<const u32> cs = ComputeRegisters();
        // Too short a span leaves the info with nothing but its two stage fields set.
        if (cs.size() < CsUserData) {
            break;
        }
        const u32 rsrc2 = cs[CsPgmRsrc2];
        info.packed = PackResource(cs[CsPgmRsrc1], rsrc2, true);
        auto& compute = info.hw.cs;
        for (u32 i = 0; i < 3; ++i) {
            compute.workgroup_size[i] = Bits(cs[CsNumThreadX + i], 0, 16);
            // One enable bit per axis from bit 7 up: 0x180 turns on x and y but not z.
            compute.tgid_enable[i] = static_cast<u8>(Bits(rsrc2, 7 + i, 1));
        }
        compute.shared_memory_size = Bits(rsrc2, 15, 9) * 512;
        break;
    }
    default:
        break;
    }

    // The logical stage is handled apart from the hardware stage because the two do not map one to
    // one: a vertex shader can run as the hardware vertex stage or as another one ahead of it.
    switch (sw) {
    case SwStage::TessellationControl: {
        const u32 config = regs[VgtLsHsConfig];
        info.sw.tcs.input_control_points = Bits(config, 8, 6);
        info.sw.tcs.output_control_points = Bits(config, 14, 6);
        info.sw.tcs.tess_type = Bits(regs[VgtTfParam], 0, 2);
        const u32 hs_rsrc2 = regs[StagePgmLo[static_cast<u32>(HwStage::Hs)] + PgmRsrc2];
        info.sw.tcs.offchip_lds = Bits(hs_rsrc2, 7, 1);
        break;
    }
    case SwStage::TessellationEval: {
        const u32 param = regs[VgtTfParam];
        info.sw.tes.tess_type = Bits(param, 0, 2);
        info.sw.tes.tess_partitioning = Bits(param, 2, 3);
        info.sw.tes.tess_topology = Bits(param, 5, 3);
        break;
    }
    case SwStage::Vertex: {
        auto& vs = info.sw.vs;
        vs.step_rate_0 = regs[VgtInstanceStepRate0];
        vs.step_rate_1 = regs[VgtInstanceStepRate1];
        vs.base_vertex_offset = sel.indirect_params.base_vertex_reg;
        vs.base_instance_offset = sel.indirect_params.start_instance_reg;
        vs.subtract_base = sel.indirect_params.indirect ? 1 : 0;
        // Clearing bit 1 lets one comparison accept the rect list and the primitive type whose
        // number differs from it in that bit alone.
        vs.rect_or_quad = (prim & ~2u) == PrimRectList ? 1 : 0;
        // The hardware part is touched only when this shader really runs as the hardware vertex
        // stage; in other cases the field is left alone.
        if (hw == HwStage::Vs) {
            info.hw.vs.tess_emulated_primitive = vs.rect_or_quad;
        }
        break;
    }
    default:
        break;
    }
    return info;
}

} // namespace Vulkan
