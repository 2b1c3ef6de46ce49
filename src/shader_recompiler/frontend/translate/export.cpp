// Exports: colour, depth, positions and parameters become attribute writes,
// adapted to the formats the pipeline state declares. Export formats and
// outputs the pipeline state cannot express are refused: they come from
// guest registers.
#include "shader_recompiler/frontend/translate/export.h"

#include <optional>
#include <type_traits>

#include "shader_recompiler/frontend/translate/number_conversion.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translation_error.h"

namespace Shader::Gcn {

namespace {

// Splits the control word of an export: bits 0 to 3 are the enables, 4 to 9 the target, bit 10 the
// compression flag and bit 12 the mask flag. Control 0x180F gives en 15, target 0, compr false and
// vm true.
struct ExportFields {
    explicit ExportFields(const GcnInst& inst)
        : en{static_cast<u32>(inst.control & 0xF)}, target{static_cast<u32>((inst.control >> 4) &
                                                                            0x3F)},
          compr{((inst.control >> 10) & 1) != 0}, vm{((inst.control >> 12) & 1) != 0} {}

    // One bit per component. A compressed export is tested on bits 0 and 2 alone, one for each
    // register holding two halves.
    u32 en;
    // 0 to 7 are colour targets, 8 is depth and 12 to 15 are positions. Apart from depth, the
    // number is cast straight to IR::Attribute, so the two numberings must agree.
    u32 target;
    bool compr;
    bool vm;
};

// The number format each half of a compressed export is unpacked in.
AmdGpu::NumberFormat NumberFormatCompressed(u32 export_format) {
    // Refuse throws, so no value is needed after the switch. A format meant for uncompressed
    // exports, such as 9, is refused here.
    switch (export_format) {
    case 4: // FP16_ABGR
        return AmdGpu::NumberFormat::Float;
    case 5: // UNORM16_ABGR
        return AmdGpu::NumberFormat::Unorm;
    case 6: // SNORM16_ABGR
        return AmdGpu::NumberFormat::Snorm;
    case 7: // UINT16_ABGR
        return AmdGpu::NumberFormat::Uint;
    case 8: // SINT16_ABGR
        return AmdGpu::NumberFormat::Sint;
    default:
        Refuse("Unimplemented compressed export format {}", export_format);
    }
}

// The components an uncompressed export of the format carries.
u32 MaskFromExportFormat(u32 export_format) {
    switch (export_format) {
    case 1: // 32_R
        return 0b0001;
    case 2: // 32_GR
        return 0b0011;
    case 3: // 32_AR
        return 0b1001;
    case 9: // 32_ABGR
        return 0b1111;
    default:
        Refuse("Unimplemented uncompressed export format {}", export_format);
    }
}

// The four values of an export, empty where a component is not carried.
using ExportValues = std::array<std::optional<IR::F32>, 4>;

// Compressed exports hold two components per register in src[0] and src[1]; uncompressed ones hold
// one per register in src[0] to src[3]. The mask narrows the uncompressed form only. The format
// must be one the matching table knows, so callers deal with an export that carries nothing first.
ExportValues ReadExport(IR::IREmitter& ir, const GcnInst& inst, const ExportFields& fields,
                        u32 export_format, u32 mask) {
    ExportValues values;
    if (fields.compr) {
        const AmdGpu::NumberFormat number_format = NumberFormatCompressed(export_format);
        for (u32 pair = 0; pair < 2; ++pair) {
            // With en 0b1100 the first pair is skipped and src[1] fills values 2 and 3.
            if ((fields.en & (1u << (pair * 2))) == 0) continue;
            const IR::U32 packed = ir.GetVectorReg(IR::VectorReg(inst.src[pair].code));
            const IR::Value halves = ir.Unpack2x16(number_format, packed);
            values[pair * 2] = IR::F32{ir.CompositeExtract(halves, 0)};
            values[pair * 2 + 1] = IR::F32{ir.CompositeExtract(halves, 1)};
        }
        return values;
    }
    // A component must be enabled, allowed by the caller and carried by the format. Format 3 with
    // en and mask both 0b1111 keeps 0b1001, so src[0] and src[3] are read and values 1 and 2 stay
    // empty.
    const u32 kept = fields.en & mask & MaskFromExportFormat(export_format);
    for (u32 c = 0; c < 4; ++c) {
        if ((kept & (1u << c)) != 0) {
            values[c] = ir.GetVectorReg<IR::F32>(IR::VectorReg(inst.src[c].code));
        }
    }
    return values;
}

} // namespace

void Translator::EmitExport(const GcnInst& inst) {
    const ExportFields fields{inst};
    // Emitted before the target is looked at, so invocations outside the exec mask are dropped
    // even when the export itself writes nothing.
    if (info.stage == HwStage::Fs && fields.vm) {
        ir.Discard(ir.LogicalNot(ir.GetExec()));
    }
    if (fields.target <= 7) return ExportRenderTarget(inst);
    if (fields.target == 8) return ExportDepth(inst);
    if (fields.compr) Refuse("Compressed exports only supported for render targets");
    const auto attribute = static_cast<IR::Attribute>(fields.target);
    // Only a software vertex stage can be emulated this way; ExportPosition uses the flag to drop
    // outputs that the emulation cannot pass on.
    const bool emulated =
        info.l_stage == SwStage::Vertex && runtime_info.hw.vs.tess_emulated_primitive != 0;
    for (u32 c = 0; c < 4; ++c) {
        if ((fields.en & (1u << c)) == 0) continue;
        const IR::F32 value = ir.GetVectorReg<IR::F32>(IR::VectorReg(inst.src[c].code));
        if (fields.target >= 12 && fields.target <= 15) {
            IR::ExportPosition(ir, runtime_info.hw.vs, emulated, attribute, c, value);
        } else {
            ir.SetAttribute(attribute, value, c);
        }
    }
}

// Reached with targets 0 to 7, so the mask bit fits a u8 and the target indexes the colour buffers
// directly. The buffer's packed format drives the reading, converting and biasing of each
// component.
void Translator::ExportRenderTarget(const GcnInst& inst) {
    const ExportFields fields{inst};
    const u32 target = fields.target;
    // Set ahead of the early return, so a target counts as exported even when its format or its
    // enables leave nothing to write.
    info.mrt_mask |= static_cast<u8>(1u << target);
    const bool dual_source = (runtime_info.hw.fs.flags & FsFlag::DualSourceBlending) != 0;
    // With dual source blending, target 1 is the second input to the blend of buffer 0, so it
    // takes that buffer's formats. The attribute written below still belongs to target 1.
    const auto& buffer = runtime_info.hw.fs.color_buffers[target == 1 && dual_source ? 0 : target];
    const u32 export_format = (buffer.format >> 13) & 0xF;
    // Format 0 must stop here: neither format table has an entry for it, and ReadExport would
    // refuse the shader.
    if (export_format == 0 || fields.en == 0) return;
    const ExportValues values = ReadExport(ir, inst, fields, export_format, 0b1111);
    const u32 data_format = buffer.format & 0x3F;
    const u32 number_format = (buffer.format >> 6) & 0xF;
    const AmdGpu::NumberConversion conversion{(buffer.format >> 10) & 7};
    const bool bias = profile.bias_8bit_color_exports != 0 &&
                      (number_format == 0 || number_format == 1 || number_format == 9) &&
                      (data_format == 1 || data_format == 3 || data_format == 10);
    const auto attribute = static_cast<IR::Attribute>(target);
    for (u32 i = 0; i < 4; ++i) {
        // One selector byte per output component: 4 to 7 name source components 0 to 3, and lower
        // values keep the component in place. Swizzle 0x07040506 makes outputs 0 to 3 read sources
        // 2, 1, 0 and 3.
        const u32 selector = (buffer.swizzle >> (i * 8)) & 0xFF;
        const u32 source = selector >= 4 ? selector - 4 : i;
        // The range test comes first because a selector above 7 would index past the four values.
        if (source >= 4 || !values[source]) continue;
        IR::F32 value = IR::ApplyWriteNumberConversion(ir, *values[source], conversion);
        // Comes after the conversion, so the small offset, about 0.0000078, applies to the value
        // in the form the buffer receives.
        if (bias) value = ir.FPSub(value, ir.Imm32(0.002f / 255.0f));
        ir.SetAttribute(attribute, value, i);
    }
}

// Components 0 to 2 become depth, stencil reference and sample mask, each written as component 0
// of its own attribute. An export with no enables returns before its format is checked, so it
// cannot be refused.
void Translator::ExportDepth(const GcnInst& inst) {
    const ExportFields fields{inst};
    if (fields.en == 0) return;
    const u32 flags = runtime_info.hw.fs.flags;
    // The same flags word holds the export format in bits 0 to 3 and the mask of permitted
    // components in bits 12 to 15.
    const u32 export_format = flags & 0xF;
    ExportValues values;
    if (fields.compr) {
        const AmdGpu::NumberFormat number_format = NumberFormatCompressed(export_format);
        if ((fields.en & 1) != 0) {
            const IR::Value halves =
                ir.Unpack2x16(number_format, ir.GetVectorReg(IR::VectorReg(inst.src[0].code)));
            values[0] = IR::F32{ir.CompositeExtract(halves, 0)};
            values[1] = IR::F32{ir.CompositeExtract(halves, 1)};
        }
        if ((fields.en & 4) != 0) {
            const IR::Value halves =
                ir.Unpack2x16(number_format, ir.GetVectorReg(IR::VectorReg(inst.src[1].code)));
            // Only the low half of the second register has an output here, so values[3] stays
            // empty.
            values[2] = IR::F32{ir.CompositeExtract(halves, 0)};
        }
    } else {
        values = ReadExport(ir, inst, fields, export_format, (flags >> 12) & 0xF);
    }
    constexpr IR::Attribute outputs[] = {IR::Attribute::Depth, IR::Attribute::StencilRef,
                                         IR::Attribute::SampleMask, IR::Attribute::Null};
    for (u32 c = 0; c < 4; ++c) {
        if (values[c]) ir.SetAttribute(outputs[c], *values[c], 0);
    }
}

} // namespace Shader::Gcn

namespace Shader::IR {

// Position0 bypasses the output map. For the rest, the map entry for the attribute and component
// decides which builtin receives the value. Point size, layer and viewport index are scalars and
// go to component 0, whatever component the guest used.
template <typename StageInfo>
void ExportPosition(IREmitter& ir, const StageInfo& stage, bool tess_emulated, Attribute attribute,
                    u32 comp, const F32& value) {
    if (attribute == Attribute::Position0) {
        ir.SetAttribute(Attribute::Position0, value, comp);
        return;
    }
    // The map starts at Position1, so component 3 of Position2 looks up outputs[1][3]. An
    // attribute below Position1 would wrap this unsigned index, hence the earlier return.
    const u32 index = static_cast<u32>(attribute) - static_cast<u32>(Attribute::Position1);
    const Output output = stage.outputs[index][comp];
    // The geometry instantiation compiles without this test and ignores tess_emulated.
    if constexpr (std::is_same_v<StageInfo, HwVertexRuntimeInfo>) {
        if (tess_emulated && (output == Output::PointSize || output == Output::RenderTargetIndex ||
                              output == Output::ViewportIndex)) {
            LOG_WARNING(Render,
                        "{} is exported in vertex shader but tessellation-based primitive "
                        "emulation is active. Not implemented yet.",
                        static_cast<u32>(output));
            return;
        }
    }
    const u32 code = static_cast<u32>(output);
    if (output == Output::None) {
        LOG_WARNING(Render_Recompiler, "The {} component of {} isn't mapped, skipping",
                    "xyzw"[comp], attribute);
    } else if (output == Output::PointSize) {
        ir.SetAttribute(Attribute::PointSize, value, 0);
    } else if (output == Output::RenderTargetIndex) {
        ir.SetAttribute(Attribute::RenderTargetIndex, value, 0);
    } else if (output == Output::ViewportIndex) {
        ir.SetAttribute(Attribute::ViewportIndex, value, 0);
    } else if (code >= static_cast<u32>(Output::CullDist0) && code < 15) {
        // The distance slot is the code's offset from the first of its range. The cull range ends
        // before 15 and is tested ahead of the clip range, which ends before 23.
        ir.SetAttribute(Attribute::CullDistance, value, code - static_cast<u32>(Output::CullDist0));
    } else if (code >= static_cast<u32>(Output::ClipDist0) && code < 23) {
        ir.SetAttribute(Attribute::ClipDistance, value, code - static_cast<u32>(Output::ClipDist0));
    } else {
        Gcn::Refuse("Unhandled output {} on attribute {}", code, attribute);
    }
}

// The body lives in this source file and the header declares these instantiations extern, so
// another stage type needs a line in both places.
template void ExportPosition(IREmitter&, const HwVertexRuntimeInfo&, bool, Attribute, u32,
                             const F32&);
template void ExportPosition(IREmitter&, const HwGeometryRuntimeInfo&, bool, Attribute, u32,
                             const F32&);

} // namespace Shader::IR
