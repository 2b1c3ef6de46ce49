// The per-encoding format tables: each opcode's class, category, source
// count and operand types, indexed by hardware opcode (VOP3: the raw 10-bit
// VOP3 number). An opcode without an instruction has the all-zero row.
#pragma once

#include <span>

#include "shader_recompiler/frontend/instruction.h"

namespace Shader::Gcn {

struct InstFormat {
    InstClass inst_class{};
    InstCategory category{};
    u32 src_count = 0;
    u32 dst_count = 0;
    ScalarType src_type{};
    ScalarType dst_type{};
};
static_assert(sizeof(InstFormat) == 24);

extern const std::span<const InstFormat> InstructionFormatSOP2;
extern const std::span<const InstFormat> InstructionFormatSOPK;
extern const std::span<const InstFormat> InstructionFormatSOP1;
extern const std::span<const InstFormat> InstructionFormatSOPC;
extern const std::span<const InstFormat> InstructionFormatSOPP;
extern const std::span<const InstFormat> InstructionFormatVOPC;
extern const std::span<const InstFormat> InstructionFormatVOP1;
extern const std::span<const InstFormat> InstructionFormatVOP2;
extern const std::span<const InstFormat> InstructionFormatVOP3;
extern const std::span<const InstFormat> InstructionFormatVOP3P;
extern const std::span<const InstFormat> InstructionFormatVINTRP;
extern const std::span<const InstFormat> InstructionFormatSMRD;
extern const std::span<const InstFormat> InstructionFormatDS;
extern const std::span<const InstFormat> InstructionFormatMUBUF;
extern const std::span<const InstFormat> InstructionFormatMTBUF;
extern const std::span<const InstFormat> InstructionFormatMIMG;
extern const std::span<const InstFormat> InstructionFormatEXP;

// The encoding's table; ILLEGAL has none (a fatal check: the decoder never
// asks for it).
std::span<const InstFormat> FormatTable(InstEncoding encoding);

// The row, or the all-zero row for an index past the table's end.
const InstFormat& InstructionFormat(InstEncoding encoding, u32 index);

extern const InstFormat EmptyInstFormat;

inline const InstFormat& RowOf(std::span<const InstFormat> table, u32 index) {
    return index < table.size() ? table[index] : EmptyInstFormat;
}

#define ZARN_GCN_MIMG_MODIFIERS(X)                                                                 \
    X(Lod, 1)                                                                                      \
    X(Bias, 2)                                                                                     \
    X(LodClamp, 4)                                                                                 \
    X(Derivative, 8)                                                                               \
    X(CoarseDerivative, 16)                                                                        \
    X(Level0, 32)                                                                                  \
    X(Pcf, 64)                                                                                     \
    X(Offset, 128)
ZARN_DEFINE_ENUM(MimgModifier, u8, ZARN_GCN_MIMG_MODIFIERS)

// The sample and gather modifiers an image opcode's name carries, as
// MimgModifier bits; 0 for every other opcode.
u8 MimgModifierBits(Opcode opcode);

} // namespace Shader::Gcn
