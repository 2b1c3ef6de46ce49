/*
 * Replaces formatted buffer loads and stores with raw 8, 16 or 32-bit accesses plus explicit
 * packing, number conversion and swizzling. The format is resolved first, from the instruction or
 * from the bound buffer descriptor, and reduced to a smaller set of layouts. A load then runs raw
 * read, conversion, swizzle; a store runs inverse swizzle, conversion, raw write. Without a usable
 * format a load yields zeros and a store is dropped. New instructions go in front of the old one,
 * whose operands and flags are read while they are emitted.
 */
#include <array>
#include <optional>

#include "common/log.h"
#include "shader_recompiler/frontend/translate/number_conversion.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"

namespace Shader::Optimization {

using AmdGpu::NumberFormat;
using IR::Inst;
using IR::Opcode;
using IR::Value;

namespace {

// Component count, indexed by the data format after remapping. A zero, at 0 and 15, makes
// ResolveFormat give up.
constexpr std::array<u32, 16> NumComponents{0, 1, 1, 2, 1, 2, 3, 3, 4, 4, 4, 2, 4, 3, 4, 0};

// Once ResolveFormat returns one, components is 1 to 4, HasRawForm holds for the two formats and
// the selectors are 0, 1 or 4 to 7. The lowering functions rely on this and do not check again.
struct FormatInfo {
    u32 data_format = 0;
    NumberFormat number_format = NumberFormat::Unorm;
    // One selector per register component: 0 and 1 stand for those constants, 4 to 7 for
    // components 0 to 3 of the raw layout.
    std::array<u32, 4> swizzle{};
    AmdGpu::NumberConversion conversion{};
    u32 components = 0;
};

// Expects the data format before remapping, since 7 and 8 can no longer be told from 6 and 9
// afterwards.
std::array<u32, 4> RemapSwizzle(u32 data_format, std::array<u32, 4> s) {
    switch (data_format) {
    case 1:
    case 2:
    case 4:
        // Only component 0 exists here, and LowerLoad fills the others with 0.0. A selector of 7
        // is sent to component 0 instead, so {4, 0, 0, 7} becomes {4, 0, 0, 4}.
        for (u32& selector : s) {
            if (selector == 7) selector = 4;
        }
        return s;
    case 7:
        // The identity {4, 5, 6, 7} becomes {6, 5, 4, 7}, which makes up for reading this format
        // with the layout of format 6.
        return {s[2], s[1], s[0], s[3]};
    case 8:
        return {s[3], s[2], s[1], s[0]};
    default:
        return s;
    }
}

NumberFormat RemapNumberFormat(NumberFormat n, u32 data_format) {
    switch (n) {
    case NumberFormat::Unorm:
        // These four formats have 32-bit components, which are moved as plain bits; HasRawForm
        // would refuse Unorm for them.
        return data_format == 4 || data_format == 11 || data_format == 13 || data_format == 14
                   ? NumberFormat::Uint
                   : n;
    case NumberFormat::Uscaled:
        return NumberFormat::Uint;
    case NumberFormat::Sscaled:
    case NumberFormat::SnormNz:
        return NumberFormat::Sint;
    case NumberFormat::Float:
        return data_format == 1 ? NumberFormat::Uint : n;
    default:
        return n;
    }
}

// Whether the raw form of the (remapped) format has a conversion for the
// number format: the guest may pair any two.
bool HasRawForm(u32 data_format, NumberFormat n) {
    const bool integer_or_norm = n == NumberFormat::Unorm || n == NumberFormat::Snorm ||
                                 n == NumberFormat::Uint || n == NumberFormat::Sint;
    switch (data_format) {
    case 1:
    case 3:
    case 9:
    case 10:
        return integer_or_norm;
    case 2:
    case 5:
    case 12:
        return integer_or_norm || n == NumberFormat::Float;
    case 6:
        return n == NumberFormat::Float;
    default: // 32-bit components
        return n == NumberFormat::Uint || n == NumberFormat::Sint || n == NumberFormat::Float;
    }
}

// The format of the access; nothing for a format the host has no raw form
// of, which lowers as a null buffer.
std::optional<FormatInfo> ResolveFormat(const Inst& inst, const Info& info) {
    const auto flags = IR::BufferInstInfo::FromRaw(inst.Flags<u64>());
    u32 d = 0;
    u32 n = 0;
    std::array<u32, 4> swizzle{4, 5, 6, 7};
    // A format given by the instruction wins over the descriptor, and the swizzle then stays the
    // identity.
    if (flags.inst_data_fmt != 0) {
        d = static_cast<u32>(flags.inst_data_fmt);
        n = static_cast<u32>(flags.inst_num_fmt);
    } else {
        const u32 binding = inst.Arg(0).U32();
        // A binding past the end of the list takes the null descriptor rather than indexing out of
        // range.
        const AmdGpu::Buffer buffer = binding < info.buffers.size()
                                          ? info.buffers[binding].GetSharp(info)
                                          : AmdGpu::Buffer::Null();
        d = buffer.DataFormat();
        n = buffer.NumFormat();
        swizzle = {buffer.DstSel(0), buffer.DstSel(1), buffer.DstSel(2), buffer.DstSel(3)};
    }
    FormatInfo format{};
    format.swizzle = RemapSwizzle(d, swizzle);
    // Formats 7 and 8 are read with the layouts of 6 and 9; the changed component order is already
    // absorbed by the swizzle. Both remap helpers therefore receive the original d.
    format.data_format = d == 7 ? 6 : d == 8 ? 9 : d;
    format.number_format = RemapNumberFormat(static_cast<NumberFormat>(n), d);
    format.components = NumComponents[format.data_format];
    if (format.components == 0) {
        LOG_WARNING(Render_Recompiler, "Skipping lowering for null buffer sharp");
        return std::nullopt;
    }
    if (!HasRawForm(format.data_format, format.number_format)) {
        LOG_WARNING(Render_Recompiler,
                    "Buffer of data format {} with number format {}: lowered as null",
                    format.data_format, static_cast<u32>(format.number_format));
        return std::nullopt;
    }
    for (const u32 selector : format.swizzle) {
        // Selectors 2 and 3 would land on the padding of Constants, and values above 7 lie outside
        // the two vectors of the shuffle.
        if (selector != 0 && selector != 1 && (selector < 4 || selector > 7)) {
            LOG_WARNING(Render_Recompiler, "Buffer swizzle selector {}: lowered as null", selector);
            return std::nullopt;
        }
    }
    // Looked up from the original pair, because remapping has already merged cases such as Uscaled
    // and Uint.
    format.conversion = AmdGpu::RequireNumberConversion(static_cast<NumberFormat>(n),
                                                        static_cast<AmdGpu::DataFormat>(d));
    return format;
}

// First operand of the swizzle shuffles. Its lanes 0 and 1 hold 0.0 and 1.0, so those selectors
// yield the constants directly, while 4 to 7 reach the second operand.
Value Constants(IR::IREmitter& ir) {
    return ir.CompositeConstruct(ir.Imm32(0.0f), ir.Imm32(1.0f), ir.Imm32(0.0f), ir.Imm32(0.0f));
}

// A one-component access yields a scalar, from which nothing can be extracted.
Value Component(IR::IREmitter& ir, const Value& value, u32 count, u32 i) {
    return count == 1 ? value : ir.CompositeExtract(value, i);
}

// Returns a scalar for one component and otherwise a vector of format.components, before number
// conversion and swizzle.
Value LoadRaw(IR::IREmitter& ir, const Inst& inst, const FormatInfo& format) {
    const Value handle = inst.Arg(0);
    const Value address = inst.Arg(1);
    const auto flags = IR::BufferInstInfo::FromRaw(inst.Flags<u64>());
    const NumberFormat n = format.number_format;
    switch (format.data_format) {
    case 1:
        // The byte is widened to a word so that the four-lane unpack can be used; only lane 0
        // carries data.
        return ir.CompositeExtract(
            ir.Unpack4x8(n, IR::U32{ir.UConvert(32, ir.LoadBufferU8(handle, address, flags))}), 0);
    case 2:
        return ir.CompositeExtract(
            ir.Unpack2x16(n, IR::U32{ir.UConvert(32, ir.LoadBufferU16(handle, address, flags))}),
            0);
    case 3: {
        const Value unpacked =
            ir.Unpack4x8(n, IR::U32{ir.UConvert(32, ir.LoadBufferU16(handle, address, flags))});
        return ir.CompositeConstruct(ir.CompositeExtract(unpacked, 0),
                                     ir.CompositeExtract(unpacked, 1));
    }
    case 4:
    case 11:
    case 13:
    case 14:
        return ir.LoadBufferF32(static_cast<int>(format.components), handle, address, flags);
    case 5:
        return ir.Unpack2x16(n, IR::U32{ir.LoadBufferU32(1, handle, address, flags)});
    case 6:
        return ir.Unpack10_11_11(n, IR::U32{ir.LoadBufferU32(1, handle, address, flags)});
    case 9:
        return ir.Unpack2_10_10_10(n, IR::U32{ir.LoadBufferU32(1, handle, address, flags)});
    case 10:
        return ir.Unpack4x8(n, IR::U32{ir.LoadBufferU32(1, handle, address, flags)});
    default: { // 12
        // Four 16-bit components span two words: components 0 and 1 sit in the first, 2 and 3 in
        // the second.
        const Value words = ir.LoadBufferU32(2, handle, address, flags);
        const Value low = ir.Unpack2x16(n, IR::U32{ir.CompositeExtract(words, 0)});
        const Value high = ir.Unpack2x16(n, IR::U32{ir.CompositeExtract(words, 1)});
        return ir.CompositeConstruct(ir.CompositeExtract(low, 0), ir.CompositeExtract(low, 1),
                                     ir.CompositeExtract(high, 0), ir.CompositeExtract(high, 1));
    }
    }
}

void LowerLoad(Inst& inst, const FormatInfo& format) {
    IR::IREmitter ir{*inst.GetParent(), IR::Block::InstructionList::s_iterator_to(inst)};
    const Value raw = LoadRaw(ir, inst, format);
    Value components[4];
    // The shuffle below needs four lanes, so components the format lacks are filled with 0.0 and
    // skip the conversion.
    for (u32 i = 0; i < 4; ++i) {
        components[i] =
            i < format.components
                ? Value{IR::ApplyReadNumberConversion(
                      ir, IR::F32{Component(ir, raw, format.components, i)}, format.conversion)}
                : Value{ir.Imm32(0.0f)};
    }
    const Value joined =
        ir.CompositeConstruct(components[0], components[1], components[2], components[3]);
    const auto& s = format.swizzle;
    // With selectors {4, 4, 4, 1}, for example, users see component 0 three times, then 1.0.
    inst.ReplaceUsesWith(ir.CompositeShuffle(Constants(ir), joined, s[0], s[1], s[2], s[3]));
}

// Counterpart of LoadRaw. Only the first format.components entries of c are set, so no case may
// read beyond them.
void StoreRaw(IR::IREmitter& ir, const Inst& inst, const FormatInfo& format, const Value* c) {
    const Value handle = inst.Arg(0);
    const Value address = inst.Arg(1);
    const auto flags = IR::BufferInstInfo::FromRaw(inst.Flags<u64>());
    const NumberFormat n = format.number_format;
    const Value zero = ir.Imm32(0.0f);
    // Emits instructions only when called, so the cases that build their own vector leave no
    // unused one behind.
    const auto joined = [&] {
        switch (format.components) {
        case 1:
            return c[0];
        case 2:
            return ir.CompositeConstruct(c[0], c[1]);
        case 3:
            return ir.CompositeConstruct(c[0], c[1], c[2]);
        default:
            return ir.CompositeConstruct(c[0], c[1], c[2], c[3]);
        }
    };
    switch (format.data_format) {
    case 1:
        return ir.StoreBufferU8(
            handle, address,
            IR::U8{ir.UConvert(8, ir.Pack4x8(n, ir.CompositeConstruct(c[0], zero, zero, zero)))},
            flags);
    case 2:
        return ir.StoreBufferU16(
            handle, address,
            IR::U16{ir.UConvert(16, ir.Pack2x16(n, ir.CompositeConstruct(c[0], zero)))}, flags);
    case 3:
        return ir.StoreBufferU16(
            handle, address,
            IR::U16{ir.UConvert(16, ir.Pack4x8(n, ir.CompositeConstruct(c[0], c[1], zero, zero)))},
            flags);
    case 4:
    case 11:
    case 13:
    case 14:
        return ir.StoreBufferF32(static_cast<int>(format.components), handle, address, joined(),
                                 flags);
    case 5:
        return ir.StoreBufferU32(1, handle, address, ir.Pack2x16(n, joined()), flags);
    case 6:
        return ir.StoreBufferU32(1, handle, address, ir.Pack10_11_11(n, joined()), flags);
    case 9:
        return ir.StoreBufferU32(1, handle, address, ir.Pack2_10_10_10(n, joined()), flags);
    case 10:
        return ir.StoreBufferU32(1, handle, address, ir.Pack4x8(n, joined()), flags);
    default: // 12
        return ir.StoreBufferU32(
            2, handle, address,
            ir.CompositeConstruct(ir.Pack2x16(n, ir.CompositeConstruct(c[0], c[1])),
                                  ir.Pack2x16(n, ir.CompositeConstruct(c[2], c[3]))),
            flags);
    }
}

void LowerStore(Inst& inst, const FormatInfo& format) {
    IR::IREmitter ir{*inst.GetParent(), IR::Block::InstructionList::s_iterator_to(inst)};
    u32 selectors[4];
    // Inverts the swizzle: for memory component k, finds the first register component j that a
    // load would fill from it. {6, 5, 4, 7} gives {6, 5, 4, 7} again; {4, 4, 4, 1} gives {4, 0, 0,
    // 0}. On duplicates the lowest j wins, and a component nobody selects is stored as 0.0.
    for (u32 k = 0; k < 4; ++k) {
        selectors[k] = 0;
        for (u32 j = 0; j < 4; ++j) {
            if (format.swizzle[j] == 4 + k) {
                selectors[k] = 4 + j;
                break;
            }
        }
    }
    const Value s = ir.CompositeShuffle(Constants(ir), inst.Arg(2), selectors[0], selectors[1],
                                        selectors[2], selectors[3]);
    Value converted[4];
    for (u32 i = 0; i < format.components; ++i) {
        converted[i] = IR::ApplyWriteNumberConversion(ir, IR::F32{ir.CompositeExtract(s, i)},
                                                      format.conversion);
    }
    // Must come before Invalidate, as it still reads the handle, address and flags of the old
    // instruction.
    StoreRaw(ir, inst, format, converted);
    inst.Invalidate();
}

void LowerFormatted(IR::Program& program, Inst& inst) {
    const Opcode op = inst.GetOpcode();
    if (op != Opcode::LoadBufferFormatF32 && op != Opcode::StoreBufferFormatF32) return;
    const std::optional<FormatInfo> format = ResolveFormat(inst, program.info);
    if (!format) {
        // A store has no result to replace, so dropping it means removing the instruction itself.
        if (op == Opcode::StoreBufferFormatF32) {
            inst.Invalidate();
            return;
        }
        IR::IREmitter ir{*inst.GetParent(), IR::Block::InstructionList::s_iterator_to(inst)};
        // All four components are zero, the last included, since no swizzle is applied on this
        // path.
        inst.ReplaceUsesWith(
            ir.CompositeConstruct(ir.Imm32(0.0f), ir.Imm32(0.0f), ir.Imm32(0.0f), ir.Imm32(0.0f)));
        return;
    }
    if (op == Opcode::LoadBufferFormatF32) {
        LowerLoad(inst, *format);
    } else {
        LowerStore(inst, *format);
    }
}

} // namespace

// Lowers every block. Replacements are inserted before the instruction being visited, so the walk
// does not meet them.
void LowerBufferFormatToRaw(IR::Program& program) {
    for (IR::Block* block : program.blocks) {
        for (Inst& inst : block->Instructions()) {
            LowerFormatted(program, inst);
        }
    }
}

// Visits only the recorded instructions. Records of other opcodes are passed over, but each inst
// pointer must be valid and still sit in a block, which is where the new code is emitted.
void LowerBufferFormatToRaw(IR::Program& program, const ResourceDiscoveryList& list) {
    for (const ResourceDiscovery& record : list) {
        LowerFormatted(program, *record.inst);
    }
}

} // namespace Shader::Optimization
