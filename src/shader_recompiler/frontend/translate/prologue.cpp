// The registers the hardware loads before a shader's first instruction, and
// the call into a vertex shader's fetch subroutine, which becomes the loads
// of its attributes instead of being translated.
#include <filesystem>
#include <system_error>

#include "common/io_file.h"
#include "common/path_util.h"
#include "shader_recompiler/frontend/translate/number_conversion.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/guest_memory.h"
#include "shader_recompiler/ir/program.h"

namespace Shader::Gcn {

namespace {

// The user-data SGPR of a register offset from the stage's user-data base;
// nullopt for 0, which names no register.
std::optional<u32> UdRegFromShOffset(HwStage stage, u32 offset) {
    // Offset 0 leaves before the range check, so an unused base vertex or base instance offset is
    // not refused and EmitVertexInputs simply gets no register for it.
    if (offset == 0) return std::nullopt;
    u32 base = 0;
    switch (stage) {
    case HwStage::Vs:
        base = 76;
        break;
    case HwStage::Es:
        base = 204;
        break;
    case HwStage::Ls:
        base = 332;
        break;
    // Other stages keep a base of 0, so their offset has to be a register number already.
    default:
        break;
    }
    // For Vs, offset 78 gives 78 - 76 = register 2. An offset below the base wraps this unsigned
    // subtraction to a huge number, which is harmless because the next line tests the offset
    // itself and refuses before the result is returned.
    const u32 reg = offset - base;
    if (offset < base || reg >= MaxUserData) Refuse("Out of bounds indirect SGPR copy");
    return reg;
}

// Writes the raw bytes of a fetch subroutine to the dumps directory under the hash of the vertex
// program that calls it. It needs info.fetch_shader_sgpr and data.size, so EmitFetch calls it
// after parsing. Failures are logged and translation goes on, since the dump has no part in the
// result.
void DumpFetchCode(const Info& info, const FetchShaderData& data) {
    const u64 address = GetFetchShaderCode(info, info.fetch_shader_sgpr);
    const std::span<const u8> code = GuestMemoryView(address, data.size);
    // A view of another length means the guest range could not be read whole, and a partial dump
    // would pass for the complete subroutine.
    if (code.size() != data.size) {
        LOG_WARNING(Render_Recompiler, "Fetch shader at {:#x} not readable for its dump", address);
        return;
    }
    namespace fs = std::filesystem;
    const fs::path directory = Common::FS::GetUserPath(Common::FS::PathType::Shader) / "dumps";
    std::error_code error;
    // With the error_code overload a failure does not throw. The code is not looked at here: a
    // missing directory shows up as the file failing to open below.
    fs::create_directories(directory, error);
    const Common::FS::IOFile file{directory / fmt::format("vs_{:#018x}.fetch.bin", info.pgm_hash),
                                  Common::FS::FileAccessMode::Create,
                                  Common::FS::FileType::BinaryFile};
    if (!file.IsOpen() || file.WriteSpan(code) != code.size()) {
        LOG_ERROR(Render_Recompiler, "Could not write the fetch shader dump of {:#018x}",
                  info.pgm_hash);
    }
}

} // namespace

// Emits the initial register state of the shader into its first block. User data fills the scalar
// registers from s0, the stage's system values follow in the next free ones, and the vector
// registers are set per stage, with the fragment, vertex and geometry cases in methods of their
// own.
void Translator::EmitPrologue(IR::Block* first_block) {
    ir.block = first_block;
    // Inserting at the start puts these writes ahead of whatever the block already contains, so
    // the shader's own instructions read registers that are set.
    ir.insertion_point = first_block->begin();
    ir.Prologue();
    // The current lane starts out active; EXEC changes later through instructions such as the
    // SAVEEXEC ones.
    ir.SetExec(ir.Imm1(true));
    const u32 num_user_data = runtime_info.NumUserData();
    // The field reaches 31; the user data holds 16 dwords.
    if (num_user_data > MaxUserData) Refuse("{} user-data registers over 16", num_user_data);
    // This copy has to come before the stage switch, because EmitVertexInputs may overwrite some
    // of these registers with the draw's base vertex and base instance.
    for (u32 n = 0; n < num_user_data; ++n) {
        ir.SetScalarReg(IR::ScalarReg(n), ir.GetUserData(IR::ScalarReg(n)));
    }
    u32 next_sgpr = num_user_data;
    // Each call takes the next scalar register, so the order of calls is the register layout. A
    // value that is not enabled must not be passed here, or the ones after it land one register
    // too high.
    const auto set_next_sgpr = [&](const IR::U32& value) {
        ir.SetScalarReg(IR::ScalarReg(next_sgpr++), value);
    };
    const auto v = [](u32 n) { return IR::VectorReg(n); };
    switch (info.l_stage) {
    case SwStage::Fragment:
        EmitFragmentInputs();
        break;
    case SwStage::TessellationControl:
        ir.SetVectorReg(v(0), ir.GetAttributeU32(IR::Attribute::PrimitiveId));
        ir.SetVectorReg(v(1), ir.GetAttributeU32(IR::Attribute::PackedHullInvocationInfo));
        // With 8 user-data registers and off-chip LDS on, s8 gets the LDS base and s9 the tess
        // factor base; with it off, the tess factor base moves down to s8.
        if (runtime_info.sw.tcs.offchip_lds == 1) {
            set_next_sgpr(ir.GetAttributeU32(IR::Attribute::OffChipLdsBase));
        }
        set_next_sgpr(ir.GetAttributeU32(IR::Attribute::TessFactorsBufferBase));
        break;
    case SwStage::TessellationEval:
        ir.SetVectorReg(v(0), ir.GetAttribute(IR::Attribute::TessellationEvaluationPointU));
        ir.SetVectorReg(v(1), ir.GetAttribute(IR::Attribute::TessellationEvaluationPointV));
        ir.SetVectorReg(v(2), ir.Imm32(0u));
        ir.SetVectorReg(v(3), ir.GetAttributeU32(IR::Attribute::PrimitiveId));
        break;
    case SwStage::Vertex:
        EmitVertexInputs();
        break;
    case SwStage::Geometry:
        EmitGeometryInputs();
        break;
    case SwStage::Compute:
        for (u32 i = 0; i < 3; ++i) {
            ir.SetVectorReg(v(i), ir.GetAttributeU32(IR::Attribute::LocalInvocationId, i));
        }
        // Enabled workgroup ids are packed without gaps. With 4 user-data registers and just
        // components 0 and 2 enabled, s4 gets component 0 and s5 component 2.
        for (u32 i = 0; i < 3; ++i) {
            if (runtime_info.hw.cs.tgid_enable[i] == 1) {
                set_next_sgpr(ir.GetAttributeU32(IR::Attribute::WorkgroupId, i));
            }
        }
        break;
    default:
        Refuse("Unknown shader stage {}", static_cast<u32>(info.l_stage));
    }
}

// Lays out the fragment inputs in v0 upward by walking the bits of addr_flags from low to high. A
// bit set in addr_flags reserves its registers even where no value is loaded; en_flags then
// decides whether the inputs from bit 8 on hold the real value or zero. With bits 1, 8 and 9 set,
// the barycentric pair takes v0 and v1, and FragCoord x and y take v2 and v3.
void Translator::EmitFragmentInputs() {
    u32 vgpr = 0;
    const auto set = [&](const IR::U32F32& value) {
        ir.SetVectorReg(IR::VectorReg(vgpr++), value);
    };
    const u32 addr_flags = runtime_info.hw.fs.addr_flags;
    const u32 en_flags = runtime_info.hw.fs.en_flags;
    // Either host feature is enough to read barycentrics as attributes. Without both, their
    // registers are skipped but still counted.
    const bool loads_barycentrics = profile.supports_explicit_vertex_parameter != 0 ||
                                    profile.supports_fragment_shader_barycentric != 0;
    if (info.stage == HwStage::Fs) {
        constexpr IR::Attribute barycentrics[] = {
            IR::Attribute::BaryCoordSmoothSample,    IR::Attribute::BaryCoordSmooth,
            IR::Attribute::BaryCoordSmoothCentroid,  IR::Attribute::BaryCoordPullModel,
            IR::Attribute::BaryCoordNoPerspSample,   IR::Attribute::BaryCoordNoPersp,
            IR::Attribute::BaryCoordNoPerspCentroid,
        };
        for (u32 bit = 0; bit < 7; ++bit) {
            if ((addr_flags & (1u << bit)) == 0) continue;
            // The pull-model input at bit 3 has three components, the other barycentrics two. A
            // wrong count here would shift each input that follows.
            const u32 count = bit == 3 ? 3 : 2;
            for (u32 comp = 0; comp < count; ++comp) {
                if (loads_barycentrics) {
                    set(ir.GetAttribute(barycentrics[bit], comp));
                } else {
                    // The register is left unwritten, yet it has to be counted so that later
                    // inputs keep their places.
                    ++vgpr;
                }
            }
        }
        // The line-stipple input is reserved and not loaded.
        if ((addr_flags & (1u << 7)) != 0) ++vgpr;
    }
    const auto enabled = [&](u32 bit) { return (en_flags & (1u << bit)) != 0; };
    for (u32 bit = 8; bit < 15; ++bit) {
        if ((addr_flags & (1u << bit)) == 0) continue;
        switch (bit) {
        case 8:
        case 9:
        case 10:
            set(enabled(bit) ? ir.GetAttribute(IR::Attribute::FragCoord, bit - 8) : ir.Imm32(0.0f));
            break;
        // The fourth component of FragCoord is 1/w by the usual shading-language convention, so
        // the reciprocal gives w back.
        case 11:
            set(enabled(bit) ? IR::F32{ir.FPRecip(ir.GetAttribute(IR::Attribute::FragCoord, 3))}
                             : ir.Imm32(0.0f));
            break;
        case 12: {
            if (!enabled(bit)) {
                set(ir.Imm32(0u));
                break;
            }
            const IR::U1 front = ir.GetAttributeU1(IR::Attribute::IsFrontFace);
            // Bit 16 of the flags picks the form of the facing value: integer 1 or 0 when set,
            // float 1.0 or -1.0 when clear. Both forms are selected by the same front-face input.
            const bool all_bits = (runtime_info.hw.fs.flags & (1u << 16)) != 0;
            set(all_bits ? IR::U32F32{ir.Select(front, ir.Imm32(1u), ir.Imm32(0u))}
                         : IR::U32F32{ir.Select(front, ir.Imm32(1.0f), ir.Imm32(-1.0f))});
            break;
        }
        case 13:
            set(enabled(bit) ? ir.GetAttributeU32(IR::Attribute::PackedAncillary) : ir.Imm32(0u));
            break;
        case 14: {
            if (!enabled(bit)) {
                set(ir.Imm32(0u));
                break;
            }
            // The sample count sits in bits 4 to 11 of the flags. The clamp turns 0 into 1 and
            // keeps the shift below at 16 or less.
            u32 samples = (runtime_info.hw.fs.flags >> 4) & 0xFF;
            samples = std::min(std::max(samples, 1u), 16u);
            // The host mask is cut to the samples in use: 4 samples give (1 << 4) - 1 = 0xF. A
            // single sample needs no host mask and uses the constant 1. Helper invocations cover
            // nothing and get 0.
            const IR::U32 mask =
                samples >= 2 ? IR::U32{ir.BitwiseAnd(ir.GetAttributeU32(IR::Attribute::SampleMask),
                                                     ir.Imm32((1u << samples) - 1))}
                             : ir.Imm32(1u);
            set(IR::U32{ir.Select(ir.GetAttributeU1(IR::Attribute::IsHelperInvocation),
                                  ir.Imm32(0u), mask)});
            break;
        }
        default:
            break;
        }
    }
}

// Sets the draw's base registers, then v0 with the vertex id and up to three more registers from
// the instance id. Whether the bases are taken out of the ids depends on fetch_data, which
// EmitFetch fills, so the fetch call has to be parsed before this runs.
void Translator::EmitVertexInputs() {
    const auto& vs = runtime_info.sw.vs;
    const std::optional<u32> base_vertex_reg = UdRegFromShOffset(info.stage, vs.base_vertex_offset);
    const std::optional<u32> base_instance_reg =
        UdRegFromShOffset(info.stage, vs.base_instance_offset);
    // This replaces the user-data value that EmitPrologue has just copied into the same register.
    if (base_vertex_reg) {
        ir.SetScalarReg(IR::ScalarReg(*base_vertex_reg),
                        ir.GetAttributeU32(IR::Attribute::BaseVertex));
    }
    if (base_instance_reg) {
        ir.SetScalarReg(IR::ScalarReg(*base_instance_reg),
                        ir.GetAttributeU32(IR::Attribute::BaseInstance));
    }
    IR::U32 vid = ir.GetAttributeU32(IR::Attribute::VertexId);
    IR::U32 iid = ir.GetAttributeU32(IR::Attribute::InstanceId);
    // A size of 0 means there is no fetch data, and then its offset registers are ignored. An
    // offset register of -1 means the subroutine adds no such base.
    const bool fetch_adds_vertex = fetch_data.size != 0 && fetch_data.vertex_offset_sgpr != -1;
    const bool fetch_adds_instance = fetch_data.size != 0 && fetch_data.instance_offset_sgpr != -1;
    // Compares the register the draw writes a base to with the one the fetch subroutine adds. Two
    // different registers would mean that the fetch adds something other than the base, so the
    // shader is refused. If either is absent there is nothing to compare.
    const auto check = [](std::optional<u32> reg, s8 fetch_reg, const char* what) {
        if (reg && fetch_reg != -1 && *reg != static_cast<u32>(fetch_reg)) {
            Refuse("Fetch shader in indirect draw uses wrong base {}", what);
        }
    };
    if (info.Options().adjust_vertex_ids) {
        // The fetch subroutine is not translated, so its addition of the base never appears in the
        // IR. When it would add the base, the id keeps the base it came with; otherwise the base
        // is subtracted here. In this mode the instance id stays as it is.
        if (base_vertex_reg && !fetch_adds_vertex) {
            vid = ir.ISub(vid, ir.GetAttributeU32(IR::Attribute::BaseVertex));
        }
    } else {
        // Each id is handled on its own: a fetch that adds just the vertex offset still has the
        // base subtracted from the instance id.
        if (vs.subtract_base != 0) {
            if (!fetch_adds_vertex) {
                vid = ir.ISub(vid, ir.GetAttributeU32(IR::Attribute::BaseVertex));
            }
            if (!fetch_adds_instance) {
                iid = ir.ISub(iid, ir.GetAttributeU32(IR::Attribute::BaseInstance));
            }
        }
        check(base_vertex_reg, fetch_adds_vertex ? fetch_data.vertex_offset_sgpr : s8{-1},
              "vertex");
        check(base_instance_reg, fetch_adds_instance ? fetch_data.instance_offset_sgpr : s8{-1},
              "instance");
    }
    ir.SetVectorReg(IR::VectorReg(0), vid);
    const u32 components = runtime_info.NumVertexComponents();
    // A step rate of 0 gives the constant 0 and so avoids a division by zero. At rate 3, instance
    // 7 gives 7 / 3 = 2. The instance id used is the one left after any subtraction above.
    const auto divided = [&](u32 rate) {
        return rate != 0 ? ir.IDiv(iid, ir.Imm32(rate)) : ir.Imm32(0u);
    };
    // The Ls stage gets a plain zero in v1 and no step-rate values.
    if (info.stage == HwStage::Ls) {
        if (components >= 1) ir.SetVectorReg(IR::VectorReg(1), ir.Imm32(0u));
    } else {
        if (components >= 1) ir.SetVectorReg(IR::VectorReg(1), divided(vs.step_rate_0));
        if (components >= 2) ir.SetVectorReg(IR::VectorReg(2), divided(vs.step_rate_1));
    }
    if (components == 3) ir.SetVectorReg(IR::VectorReg(3), iid);
}

// Fills v0, v1 and v3 to v6 with the indices 0 to 5 of the input primitive's vertices, as many as
// the primitive has. v2 lies between them and holds the primitive id, which is why register and
// index differ by one from v3 on.
void Translator::EmitGeometryInputs() {
    const auto set = [&](u32 reg, u32 value) {
        ir.SetVectorReg(IR::VectorReg(reg), ir.Imm32(value));
    };
    // Each wider primitive also has the narrower ones' vertex offsets.
    switch (runtime_info.hw.gs.in_primitive) {
    case 12:
    case 13:
        set(6, 5);
        set(5, 4);
        // The cases run from widest to narrowest and each falls into the next. Primitive value 10
        // enters here, sets v4 = 3, v3 = 2 and v1 = 1, and the shared line at the end adds v0 = 0.
        [[fallthrough]];
    case 10:
    case 11:
        set(4, 3);
        [[fallthrough]];
    case 4:
    case 6:
    case 17:
        set(3, 2);
        [[fallthrough]];
    case 2:
    case 3:
        set(1, 1);
        break;
    // Other primitive values get the single index 0 in v0.
    default:
        break;
    }
    set(0, 0);
    ir.SetVectorReg(IR::VectorReg(2), ir.GetAttributeU32(IR::Attribute::PrimitiveId));
}

// Replaces the call to the fetch subroutine with loads of the attributes it would have fetched.
// Each attribute is read from its own Param input, converted for its number format, swizzled by
// its buffer descriptor and written to the vector registers the subroutine would have filled.
void Translator::EmitFetch(const GcnInst& inst) {
    // The register is recorded before parsing because info is what the parser and the dump work
    // from; DumpFetchCode finds the code's address through it.
    info.fetch_shader_sgpr = inst.src[0].code;
    info.has_fetch_shader = true;
    if (!ParseFetchShader(info, fetch_data)) {
        Refuse("Fetch shader of {:#018x} cannot be parsed", info.pgm_hash);
    }
    if (info.Options().dump_shaders) DumpFetchCode(info, fetch_data);
    // The loop adds the index to Param0, so the count is limited before an attribute is formed
    // from it.
    if (fetch_data.attributes.size() > MaxVertexAttributes) {
        Refuse("Overflow on register arithmetic");
    }
    for (std::size_t i = 0; i < fetch_data.attributes.size(); ++i) {
        const VertexAttribute& attribute = fetch_data.attributes[i];
        const AmdGpu::Buffer sharp = attribute.GetSharp(info);
        const IR::VectorReg dest = VectorRange(attribute.dest_vgpr, attribute.num_elements);
        const IR::Attribute param = IR::Attribute::Param0 + static_cast<int>(i);
        std::array<IR::Value, 4> loaded;
        // Four components are loaded whatever num_elements says, because the swizzle may pick a
        // later one for an early register.
        for (u32 c = 0; c < 4; ++c) {
            loaded[c] = ir.GetAttribute(param, c);
        }
        IR::Value value = ir.CompositeConstruct(loaded);
        const AmdGpu::NumberConversion conversion =
            AmdGpu::RequireNumberConversion(static_cast<AmdGpu::NumberFormat>(sharp.NumFormat()),
                                            static_cast<AmdGpu::DataFormat>(sharp.DataFormat()));
        // Conversion comes before the swizzle, so it touches the loaded components and not the
        // constants 0 and 1.
        value = IR::ApplyReadNumberConversionVec4(ir, value, conversion);
        // Selectors 0 and 1 pick the constants, 4 to 7 the loaded components.
        const IR::Value constants =
            ir.CompositeConstruct(ir.Imm32(0.0f), ir.Imm32(1.0f), ir.Imm32(0.0f), ir.Imm32(0.0f));
        const std::array<u8, 4> select = FetchDstSelect(sharp);
        // The shuffle numbers the constants 0 to 3 and the loaded vector 4 to 7. Selectors 4, 5,
        // 0, 1 give loaded x, loaded y, 0.0 and 1.0.
        const IR::Value swizzled =
            ir.CompositeShuffle(constants, value, select[0], select[1], select[2], select[3]);
        // Registers past num_elements are left alone, as they may belong to something else.
        for (u32 j = 0; j < attribute.num_elements; ++j) {
            ir.SetVectorReg(dest + static_cast<int>(j), IR::F32{ir.CompositeExtract(swizzled, j)});
        }
    }
}

} // namespace Shader::Gcn
