// GCN encodings and opcodes. An Opcode is its encoding's base plus the
// hardware opcode number; the names come from the rows of opcodes.inc.
#pragma once

#include <string_view>

#include "common/enum_names.h"
#include "common/types.h"

namespace Shader::Gcn {

// The value of an encoding is its fixed high bits.
#define ZARN_GCN_ENCODINGS(X)                                                                      \
    X(SOP2, 0x80000000u)                                                                           \
    X(SOPK, 0xB0000000u)                                                                           \
    X(SOP1, 0xBE800000u)                                                                           \
    X(SOPC, 0xBF000000u)                                                                           \
    X(SOPP, 0xBF800000u)                                                                           \
    X(SMRD, 0xC0000000u)                                                                           \
    X(VOP2, 0x00000000u)                                                                           \
    X(VOP1, 0x7E000000u)                                                                           \
    X(VOPC, 0x7C000000u)                                                                           \
    X(VINTRP, 0xC8000000u)                                                                         \
    X(VOP3P, 0xCC000000u)                                                                          \
    X(VOP3, 0xD0000000u)                                                                           \
    X(DS, 0xD8000000u)                                                                             \
    X(MUBUF, 0xE0000000u)                                                                          \
    X(MTBUF, 0xE8000000u)                                                                          \
    X(MIMG, 0xF0000000u)                                                                           \
    X(EXP, 0xF8000000u)                                                                            \
    X(ILLEGAL, 1u)
ZARN_DEFINE_ENUM(InstEncoding, u32, ZARN_GCN_ENCODINGS)

// Opcode bases. VOP3 re-encodes VOPC, VOP2 and VOP1 under their own
// opcodes; its base numbers only the instructions VOP3 alone encodes.
namespace OpcodeBase {
constexpr u32 SOP2 = 0;
constexpr u32 SOPK = 45;
constexpr u32 SOP1 = 67;
constexpr u32 SOPC = 121;
constexpr u32 SOPP = 138;
constexpr u32 VOPC = 165;
constexpr u32 VOP2 = 413;
constexpr u32 VOP1 = 473;
constexpr u32 VOP3 = 559;
constexpr u32 VINTRP = 1583;
constexpr u32 SMRD = 1586;
constexpr u32 DS = 1618;
constexpr u32 MUBUF = 1874;
constexpr u32 MTBUF = 1988;
constexpr u32 MIMG = 1996;
constexpr u32 EXP = 2108;
constexpr u32 VOP3P = 2109;
} // namespace OpcodeBase

enum class Opcode : u32 {
#define GCN_OP(encoding, number, name, ...) name = OpcodeBase::encoding + number,
#define GCN_ROW(...)
#include "shader_recompiler/frontend/opcodes.inc"
#undef GCN_ROW
#undef GCN_OP
};

// One past the largest Opcode value.
constexpr u32 OpcodeLimit = static_cast<u32>(Opcode::V_MAD_MIXHI_F16) + 1;

// The instruction's name; empty for a number without one (it then prints as
// the number).
std::string_view EnumName(Opcode opcode);

} // namespace Shader::Gcn
