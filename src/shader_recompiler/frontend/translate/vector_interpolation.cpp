// Fragment input interpolation. The guest's P1 applies barycentric i and P2
// adds the part for j; the host either reads the input as its rasteriser
// interpolated it, or, where the profile asks for manual interpolation,
// rebuilds the guest's arithmetic from the three vertices' values. Each
// handler records in the Info how the back end must declare the input.
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translation_error.h"

namespace Shader::Gcn {

namespace {

constexpr u32 NumParams = 32;

// The fields of a VINTRP control word and of the input record it names.
struct Interp {
    explicit Interp(const GcnInst& inst)
        : source{static_cast<u32>(inst.control & 0xFF)},
          component{static_cast<u32>((inst.control >> 8) & 3)}, index{static_cast<u32>(
                                                                    (inst.control >> 10) & 0x3F)} {}

    IR::Attribute Param() const { return IR::Attribute::Param0 + static_cast<int>(index); }

    u32 source;
    u32 component;
    u32 index;
};

struct InputRecord {
    explicit InputRecord(u16 raw_) : raw{raw_} {}
    bool UsesDefault() const { return (raw & (1u << 5)) != 0; }
    bool IsFlat() const { return (raw & (1u << 6)) != 0; }
    u32 DefaultSelector() const { return (raw >> 7) & 3; }
    u16 raw;
};

void CheckParam(const Interp& interp) {
    if (interp.index >= NumParams) Refuse("Overflow on register arithmetic");
}

} // namespace

void Translator::EmitVectorInterpolation(const GcnInst& inst) {
    // Only pixel shaders have parameters; elsewhere the input records read
    // are another stage's registers.
    if (info.l_stage != SwStage::Fragment) {
        Refuse("{} in a {} shader, which has no parameters to interpolate", inst.opcode,
               info.stage);
    }
    switch (inst.opcode) {
    case Opcode::V_INTERP_P1_F32:
        return V_INTERP_P1_F32(inst);
    case Opcode::V_INTERP_P2_F32:
        return V_INTERP_P2_F32(inst);
    case Opcode::V_INTERP_MOV_F32:
        return V_INTERP_MOV_F32(inst);
    default:
        return LogMissingOpcode(inst);
    }
}

void Translator::V_INTERP_P1_F32(const GcnInst& inst) {
    // Without manual interpolation P2 reads the interpolated value whole.
    if (profile.needs_manual_interpolation != 1) return;
    const Interp interp{inst};
    CheckParam(interp);
    const InputRecord record{runtime_info.hw.fs.inputs[interp.index]};
    if (record.UsesDefault() && !record.IsFlat()) return;
    const IR::F32 p0 = ir.GetAttribute(interp.Param(), interp.component, 0);
    const IR::F32 p1 = ir.GetAttribute(interp.Param(), interp.component, 1);
    const IR::F32 i = GetSrc<IR::F32>(inst.src[0]);
    SetDst(inst.dst[0], ir.FPFma(ir.FPSub(p1, p0), i, p0));
}

void Translator::V_INTERP_P2_F32(const GcnInst& inst) {
    const Interp interp{inst};
    CheckParam(interp);
    const InputRecord record{runtime_info.hw.fs.inputs[interp.index]};
    if (record.UsesDefault() && !record.IsFlat()) {
        const f32 value = DefaultValTable[record.DefaultSelector()][interp.component];
        return SetDst(inst.dst[0], ir.Imm32(value));
    }
    if (record.IsFlat()) Refuse("V_INTERP_P2_F32 interpolates flat input {}", interp.index);
    FsInterpolation& declared = info.fs_interpolation[interp.index];
    if (profile.needs_manual_interpolation != 0) {
        const IR::F32 p0 = ir.GetAttribute(interp.Param(), interp.component, 0);
        const IR::F32 p2 = ir.GetAttribute(interp.Param(), interp.component, 2);
        const IR::F32 j = GetSrc<IR::F32>(inst.src[0]);
        const IR::F32 p1_result = GetSrc<IR::F32>(inst.dst[0]);
        SetDst(inst.dst[0], ir.FPFma(ir.FPSub(p2, p0), j, p1_result));
        declared.kind = 3;
        return;
    }
    // The map covers the first 16 registers only.
    if (interp.source >= ps_input_attrs.size()) {
        Refuse("Unhandled barycentric attribute in v{}", interp.source);
    }
    const IR::Attribute bary = ps_input_attrs[interp.source];
    struct Declaration {
        u8 kind;
        u8 sampling;
    };
    Declaration declaration{};
    switch (bary) {
    case IR::Attribute::BaryCoordNoPersp:
        declaration = {2, 0};
        break;
    case IR::Attribute::BaryCoordNoPerspCentroid:
        declaration = {2, 5};
        break;
    case IR::Attribute::BaryCoordNoPerspSample:
        declaration = {2, 6};
        break;
    case IR::Attribute::BaryCoordSmooth:
    case IR::Attribute::BaryCoordPullModel:
        declaration = {1, 0};
        break;
    case IR::Attribute::BaryCoordSmoothCentroid:
        declaration = {1, 5};
        break;
    case IR::Attribute::BaryCoordSmoothSample:
        declaration = {1, 6};
        break;
    default:
        Refuse("Unhandled barycentric attribute {}", bary);
    }
    declared.kind = declaration.kind;
    declared.sampling = declaration.sampling;
    SetDst(inst.dst[0], ir.GetAttribute(interp.Param(), interp.component, 0));
}

void Translator::V_INTERP_MOV_F32(const GcnInst& inst) {
    const Interp interp{inst};
    CheckParam(interp);
    // The source field holds the parameter: 0 P10, 1 P20, 2 P0.
    const u32 selector = interp.source;
    if (selector > 2) Refuse("Invalid V_INTERP_MOV_F32 selector {}", selector);
    const InputRecord record{runtime_info.hw.fs.inputs[interp.index]};
    const bool per_vertex = profile.supports_explicit_vertex_parameter != 0 ||
                            profile.supports_fragment_shader_barycentric == 1;
    if (selector != 2 && !record.IsFlat() && !per_vertex) {
        Refuse("V_INTERP_MOV_F32 P{}0 of input {} needs per-vertex inputs", selector + 1,
               interp.index);
    }
    FsInterpolation& declared = info.fs_interpolation[interp.index];
    if (!per_vertex) {
        declared.kind = 4;
        return SetDst(inst.dst[0], ir.GetAttribute(interp.Param(), interp.component, 0));
    }
    declared.kind = 3;
    IR::F32 value = ir.GetAttribute(interp.Param(), interp.component, (selector + 1) % 3);
    if (selector != 2 && !(record.UsesDefault() && record.IsFlat())) {
        value = ir.FPSub(value, ir.GetAttribute(interp.Param(), interp.component, 0));
    }
    SetDst(inst.dst[0], value);
}

} // namespace Shader::Gcn
