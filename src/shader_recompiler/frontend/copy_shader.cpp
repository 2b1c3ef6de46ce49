/*
 * Reads the words of a copy shader once, from first to last, and works out which ring offset feeds
 * which exported attribute component. Scalar instructions that build constants are evaluated into
 * sgprs, a BUFFER_LOAD_DWORD turns such a constant into the offset kept for its vector register,
 * and an EXP looks that register up and fills attr_map. A load or an export sees just what earlier
 * instructions recorded, so the order of the code matters.
 */
#include "shader_recompiler/frontend/copy_shader.h"

#include <array>
#include <bit>

#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/frontend/translation_error.h"

namespace Shader {

using namespace Gcn;

namespace {

constexpr s32 Unknown = -1;
constexpr u32 RingRegisters = 64;

// An export target between the positions (12-15) and the parameters
// (32-63) names no attribute the ring pass can write.
bool IsAttributeTarget(u32 target) {
    return target < 16 || target >= 32;
}

u32 InlineInteger(const InstOperand& operand, const char* opcode) {
    // The encoded operand is returned, not its number: 128 + n stands for n. A ConstZero operand
    // is refused like any other kind.
    if (operand.field != OperandField::SignedConstIntPos) {
        Refuse("copy shader: {} of a non-constant operand", opcode);
    }
    return operand.code;
}

// What a scalar source holds: an inline constant or a literal its value, a
// register what was recorded for it; anything else is unknown.
s32 SourceValue(const InstOperand& operand, const std::array<s32, 256>& sgprs) {
    const u32 code = operand.code;
    switch (operand.field) {
    case OperandField::ConstZero:
        return 0;
    case OperandField::SignedConstIntPos:
        return static_cast<s32>(code) - 128;
    case OperandField::SignedConstIntNeg:
        return 192 - static_cast<s32>(code);
    case OperandField::ConstFloatPos_0_5:
    case OperandField::ConstFloatNeg_0_5:
    case OperandField::ConstFloatPos_1_0:
    case OperandField::ConstFloatNeg_1_0:
    case OperandField::ConstFloatPos_2_0:
    case OperandField::ConstFloatNeg_2_0:
    case OperandField::ConstFloatPos_4_0:
    case OperandField::ConstFloatNeg_4_0: {
        constexpr std::array<f32, 8> Floats{0.5f, -0.5f, 1.0f, -1.0f, 2.0f, -2.0f, 4.0f, -4.0f};
        // Codes 240 to 247 index the table, so 242 gives 1.0; the float's bits are kept, not a
        // converted integer.
        return std::bit_cast<s32>(Floats[code - 240]);
    }
    case OperandField::LiteralConst:
        return static_cast<s32>(code);
    case OperandField::ScalarGPR:
        return code < sgprs.size() ? sgprs[code] : Unknown;
    default:
        return Unknown;
    }
}

} // namespace

CopyShaderData ParseCopyShader(std::span<const u32> code) {
    if (code.empty() || code[0] != 0xBEEB03FF) {
        Refuse("First instruction is not s_mov_b32 vcc_hi, #imm");
    }
    std::array<s32, 256> sgprs;
    sgprs.fill(Unknown);
    std::array<s32, RingRegisters> offsets;
    offsets.fill(Unknown);
    CopyShaderData data;
    u32 last_target = 12;

    GcnCodeSlice slice{code};
    GcnDecodeContext decoder;
    while (!slice.atEnd()) {
        const GcnInst inst = decoder.decodeInstruction(slice);
        const u32 d = inst.dst[0].code;
        switch (inst.opcode) {
        case Opcode::S_LSHL_B32: {
            const u32 value = InlineInteger(inst.src[0], "S_LSHL_B32") - 128;
            // The bias of 128 vanishes in the modulo, as 128 is a multiple of 32. Codes 132 and
            // 136 give 4 << 8, which is 1024.
            const u32 shift = InlineInteger(inst.src[1], "S_LSHL_B32") % 32;
            sgprs[d] = static_cast<s32>(value << shift);
            break;
        }
        case Opcode::S_BFM_B32: {
            const u32 width = InlineInteger(inst.src[0], "S_BFM_B32") % 32;
            const u32 shift = InlineInteger(inst.src[1], "S_BFM_B32") % 32;
            sgprs[d] = static_cast<s32>(((1u << width) - 1) << shift);
            break;
        }
        case Opcode::S_MOVK_I32:
            sgprs[d] = static_cast<s16>(inst.control & 0xFFFF);
            break;
        case Opcode::S_ADDK_I32:
            // An unknown register stays unknown; adding to the marker would turn it into a
            // plausible value. The sum is unsigned so that it wraps.
            if (sgprs[d] != Unknown) {
                sgprs[d] = static_cast<s32>(static_cast<u32>(sgprs[d]) +
                                            static_cast<u32>(s32{static_cast<s16>(inst.control)}));
            }
            break;
        case Opcode::S_MOV_B32:
            sgprs[d] = SourceValue(inst.src[0], sgprs);
            break;
        case Opcode::BUFFER_LOAD_DWORD: {
            // This register number indexes offsets here and again in EXP, which is how a load
            // meets its export.
            const u32 v = inst.src[1].code;
            if (v >= RingRegisters) {
                Refuse("offsets array for geometry shaders is too short");
            }
            u32 offset = static_cast<u32>(inst.control & 0xFFF);
            if (inst.src[3].field != OperandField::ConstZero) {
                const s32 value = sgprs[inst.src[3].code & 0xFF];
                if (value == Unknown) {
                    Refuse("copy shader: ring offset register s{} was never set", inst.src[3].code);
                }
                offset += static_cast<u32>(value);
            }
            offsets[v] = static_cast<s32>(offset);
            ++data.num_comps;
            break;
        }
        case Opcode::EXP: {
            const u32 target = static_cast<u32>((inst.control >> 4) & 0x3F);
            for (u32 i = 0; i < inst.src_count && i < 4; ++i) {
                // A control of 0x20F means target 32 with all four components. Disabled ones are
                // passed over before the target is checked, so an export that writes nothing is
                // not refused.
                if (((inst.control >> i) & 1) == 0) continue;
                if (!IsAttributeTarget(target)) {
                    Refuse("copy shader exports to target {}, which is no attribute", target);
                }
                const u32 v = inst.src[i].code;
                if (v >= RingRegisters) {
                    Refuse("offsets array for geometry shaders is too short");
                }
                const s32 offset = offsets[v];
                // A register that no ring load filled adds no entry, yet its target still counts
                // for last_target.
                if (offset != Unknown) {
                    data.attr_map[static_cast<u32>(offset)] = {static_cast<IR::Attribute>(target),
                                                               i};
                }
                last_target = std::max(last_target, target);
            }
            break;
        }
        default:
            break;
        }
    }
    if (last_target > 15) {
        // Parameters start at 32, so a highest target of 35 gives 4 attributes; with positions
        // alone num_attrs is left untouched.
        data.num_attrs = last_target - 31;
    }
    if (data.attr_map.size() >= 2) {
        const auto first = data.attr_map.begin();
        // First offsets 0 and 1024 give 1024 >> 6, or 16 vertices. With a single entry there is no
        // gap to measure.
        data.output_vertices = (std::next(first)->first - first->first) >> 6;
    }
    return data;
}

} // namespace Shader
