// Decoded GCN instructions. A record says what each operand is, which type
// the instruction expects there and which modifiers apply; translators read
// raw encoding bits only through `control`.
#pragma once

#include <optional>

#include "common/enum_names.h"
#include "common/types.h"
#include "shader_recompiler/frontend/opcodes.h"

namespace Shader::Gcn {

// Undefined is 0, so the all-zero format row and a value-initialised record both read as having no
// category.
#define ZARN_GCN_CATEGORIES(X)                                                                     \
    X(Undefined, 0)                                                                                \
    X(ScalarALU, 1)                                                                                \
    X(ScalarMemory, 2)                                                                             \
    X(VectorALU, 3)                                                                                \
    X(VectorMemory, 4)                                                                             \
    X(FlowControl, 5)                                                                              \
    X(DataShare, 6)                                                                                \
    X(VectorInterpolation, 7)                                                                      \
    X(Export, 8)                                                                                   \
    X(DebugProfile, 9)
ZARN_DEFINE_ENUM(InstCategory, u32, ZARN_GCN_CATEGORIES)

// A finer grouping number of the format tables. Only the relative moves are
// ever told apart by it.
enum class InstClass : u32 {
    // The fixed u32 base lets a variable hold numbers that have no enumerator here, so a switch
    // over it needs a default case.
    Undefined = 0,
    VectorMovRel = 14, // V_MOVRELD_B32, V_MOVRELS_B32, V_MOVRELSD_B32
};

// What an operand is: the 9-bit source code where the code has one meaning,
// a range's first code where it names a range.
#define ZARN_GCN_OPERAND_FIELDS(X)                                                                 \
    X(ScalarGPR, 0u)                                                                               \
    X(VccLo, 106u)                                                                                 \
    X(VccHi, 107u)                                                                                 \
    X(M0, 124u)                                                                                    \
    X(ExecLo, 126u)                                                                                \
    X(ExecHi, 127u)                                                                                \
    X(ConstZero, 128u)                                                                             \
    X(SignedConstIntPos, 129u)                                                                     \
    X(SignedConstIntNeg, 193u)                                                                     \
    X(ConstFloatPos_0_5, 240u)                                                                     \
    X(ConstFloatNeg_0_5, 241u)                                                                     \
    X(ConstFloatPos_1_0, 242u)                                                                     \
    X(ConstFloatNeg_1_0, 243u)                                                                     \
    X(ConstFloatPos_2_0, 244u)                                                                     \
    X(ConstFloatNeg_2_0, 245u)                                                                     \
    X(ConstFloatPos_4_0, 246u)                                                                     \
    X(ConstFloatNeg_4_0, 247u)                                                                     \
    X(ConstFloatInv2Pi, 248u)                                                                      \
    X(Sdwa, 249u)                                                                                  \
    X(Dpp, 250u)                                                                                   \
    X(VccZ, 251u)                                                                                  \
    X(ExecZ, 252u)                                                                                 \
    X(Scc, 253u)                                                                                   \
    X(LdsDirect, 254u)                                                                             \
    X(LiteralConst, 255u)                                                                          \
    X(VectorGPR, 256u)                                                                             \
    X(Undefined, 0xFFFFFFFFu)
// A raw code must be reduced to its range before it is compared with these: 130, the integer 2,
// has no enumerator and belongs to SignedConstIntPos, which covers 129 to 192, while 193 to 208
// stand for -1 to -16. Undefined lies far above 511, the largest 9-bit code, so it cannot collide
// with one.
ZARN_DEFINE_ENUM(OperandField, u32, ZARN_GCN_OPERAND_FIELDS)

#define ZARN_GCN_SCALAR_TYPES(X)                                                                   \
    X(Undefined, 0)                                                                                \
    X(Any, 1)                                                                                      \
    X(Uint16, 2)                                                                                   \
    X(Uint32, 3)                                                                                   \
    X(Uint64, 4)                                                                                   \
    X(Sint16, 5)                                                                                   \
    X(Sint32, 6)                                                                                   \
    X(Sint64, 7)                                                                                   \
    X(Float16, 8)                                                                                  \
    X(Float32, 9)                                                                                  \
    X(Float64, 10)
ZARN_DEFINE_ENUM(ScalarType, u32, ZARN_GCN_SCALAR_TYPES)

// Sub-dword selections; the last value of each means no SDWA word.
enum class SdwaSel : u32 {
    // Parts count from the low end: Byte2 is bits 23:16 and Word1 is bits 31:16.
    Byte0 = 0,
    Byte1 = 1,
    Byte2 = 2,
    Byte3 = 3,
    Word0 = 4,
    Word1 = 5,
    // Takes all 32 bits although an SDWA word is present, which is what sets it apart from None.
    Dword = 6,
    None = 7,
};

// Decides the destination bits outside the selected part. With Byte1, Pad zeroes bits 7:0 and
// 31:16, while Preserve keeps their old contents and so makes the old register value an input of
// the instruction.
enum class SdwaDstUnused : u32 {
    Pad = 0,
    SignExtend = 1,
    Preserve = 2,
    None = 3,
};

// Where a control carries a count, the value here is the first code of its range. The count is the
// code's low four bits, not the distance from that first code: 0x103 is DppRowShl by 3.
#define ZARN_GCN_DPP_CTRLS(X)                                                                      \
    X(DppQuadPerm, 0x000)                                                                          \
    X(DppRowShl, 0x101)                                                                            \
    X(DppRowShr, 0x111)                                                                            \
    X(DppRowRor, 0x121)                                                                            \
    X(DppRowMirror, 0x140)                                                                         \
    X(DppRowHalfMirror, 0x141)
ZARN_DEFINE_ENUM(DppCtrl, u16, ZARN_GCN_DPP_CTRLS)

struct DppControl {
    DppCtrl ctrl;
    // A selector has two bits per lane of the quad, lane 0 lowest: 0xE4 leaves the lanes in place,
    // 0x00 gives all four lane 0.
    u16 value; // quad-permutation selector, shift or rotate count, or 0
    // Matters when a shift reaches past the end of its row: if set, the source reads as 0; if
    // clear, that lane is not written.
    bool bound_ctrl;
    // A lane is written only if its bits in both masks are set. Lane 21 is in row 1 (lanes 16 to
    // 31) and bank 1 (the second four of that row), so it needs bit 1 of each.
    u8 row_mask;  // 4 bits
    u8 bank_mask; // 4 bits
};

// A default-made operand reads as absent and unmodified.
struct InstOperand {
    OperandField field = OperandField::Undefined;
    ScalarType type = ScalarType::Undefined;
    // Applied after abs, so both together give -|x|.
    bool neg = false;
    bool neg_hi = false;
    bool abs = false;
    // Widens a Byte or Word selection by its sign: byte 0x80 reads as -128 instead of 128.
    bool sext = false;
    bool clamp = false;
    // Test for 0.0 before multiplying, or an unscaled result would become zero. Scaling comes
    // before the clamp: 0.75 with 2.0 and clamp gives 1.0.
    f32 multiplier = 0.0f; // 0.0 for none, else 2.0, 4.0 or 0.5
    bool op_sel = false;
    // For packed instructions, true is the ordinary case: the high result then takes the source's
    // high half, and false makes it take the low one.
    bool op_sel_hi = false;
    SdwaDstUnused dst_unused = SdwaDstUnused::None;
    SdwaSel sel = SdwaSel::None;
    std::optional<DppControl> dpp;
    // The default is also a valid literal, -1, so absence has to be read from `field`, not from
    // here.
    u32 code = 0xFFFFFFFF; // register number, inline-constant code or literal
};

// One decoded instruction, a plain value. `length` counts the literal, SDWA
// and DPP words read with it.
struct GcnInst {
    // Zero is no neutral value: opcode 0 falls in the SOP2 range while encoding 0 is VOP2, so a
    // record means nothing until both are set.
    Opcode opcode{};
    InstEncoding encoding{};
    InstClass inst_class{};
    InstCategory category{};
    // BranchTarget takes its immediate from bits 15:0, so a 32-bit encoding has to sit in the low
    // half.
    u64 control = 0;
    u32 length = 0;
    u32 src_count = 0;
    u32 dst_count = 0;
    InstOperand src[4];
    InstOperand dst[2];

    // pc + 4 + 4 times the signed 16-bit immediate; pc is the branch's own
    // byte offset.
    [[nodiscard]] u32 BranchTarget(u32 pc) const;
    // Includes S_SETPC_B64, which jumps to an address held in registers; BranchTarget gives no
    // usable result for it.
    [[nodiscard]] bool IsUnconditionalBranch() const;
    // The debugger branches raise a TranslationError ("Unimplemented code!").
    [[nodiscard]] bool IsConditionalBranch() const;
    [[nodiscard]] bool IsFork() const;
    // Also raises for the debugger branches.
    [[nodiscard]] bool IsTerminateInstruction() const;
    // Looks at the opcode and not the encoding, so a compare re-encoded as VOP3 gets the same
    // answer as its VOPC form.
    [[nodiscard]] bool IsCmpx() const;
};

} // namespace Shader::Gcn
