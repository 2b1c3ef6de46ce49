// The emitter's values, registers, composites, packing and arithmetic: one
// table per family of {operation, what it makes or the message it ends in}.
#include <gtest/gtest.h>

#include <array>
#include <span>
#include <vector>

#include "ir_test_support.h"
#include "shader_recompiler/ir/register_forwarding.h"

namespace {

using namespace Shader::IR;
using AmdGpu::NumberFormat;
using IrTest::EmitCase;
using IrTest::Inputs;

// An operation with a result, and one without.
#define R(expr)                                                                                    \
    [](IREmitter& ir, [[maybe_unused]] const Inputs& in) -> Value { return Value{expr}; }
// Serves operations without a result, and rows that run several operations. Commas inside call
// parentheses do not split the argument; statements are separated by semicolons and the last one
// is supplied here. The empty Value returned means that the expected text ends with the last
// instruction.
#define V(expr)                                                                                    \
    [](IREmitter& ir, [[maybe_unused]] const Inputs& in) -> Value {                                \
        expr;                                                                                      \
        return Value{};                                                                            \
    }

// Select needs two values of the same type and picks its opcode from that type. U1, U32, U64 and
// F32 have an opcode; two F64 values agree with each other but still end in the invalid type
// message. Immediates create no instruction, so their texts begin with the arrow.
TEST(IrEmitter, SelectAndBitCasts) {
    // The BitCast rows have a second pair of parentheses because the preprocessor does not treat
    // angle brackets as grouping and would split the argument at the comma in <U32, F32>. For a U1
    // the cast is expected as a SelectU32 between 1 and 0 rather than as a cast opcode.
    const EmitCase cases[] = {
        {"select U32", R(ir.Select(in.u1, in.u32, in.u32b)), "SelectU32(u1, u32, u32b) -> %0:U32"},
        {"select U1", R(ir.Select(in.u1, ir.Imm1(true), in.u1)), "SelectU1(u1, true, u1) -> %0:U1"},
        {"select F32", R(ir.Select(in.u1, in.f32, ir.Imm32(2.5f))),
         "SelectF32(u1, f32, 2.5f) -> %0:F32"},
        {"select U64", R(ir.Select(in.u1, in.u64, in.u64b)), "SelectU64(u1, u64, u64b) -> %0:U64"},
        {"select of two types", R(ir.Select(in.u1, in.u32, in.f32)), "",
         "Mismatching types U32 and F32"},
        {"select F64", R(ir.Select(in.u1, in.f64, in.f64b)), "", "Invalid type F64"},
        {"U32 from F32", R((ir.BitCast<U32, F32>(in.f32))), "BitCastU32F32(f32) -> %0:U32"},
        {"F32 from U32", R((ir.BitCast<F32, U32>(in.u32))), "BitCastF32U32(u32) -> %0:F32"},
        {"U16 from F16", R((ir.BitCast<U16, F16>(in.f16))), "BitCastU16F16(f16) -> %0:U16"},
        {"F16 from U16", R((ir.BitCast<F16, U16>(in.u16))), "BitCastF16U16(u16) -> %0:F16"},
        {"U32 from U1", R((ir.BitCast<U32, U1>(in.u1))), "SelectU32(u1, 1, 0) -> %0:U32"},
        {"immediates make nothing", R(ir.Imm32(-1)), "-> 4294967295:U32"},
        {"64-bit immediate", R(ir.Imm64(s64{-2})), "-> 18446744073709551614u64:U64"},
        {"F64 immediate", R(ir.Imm64(1.0)), "-> F64:0x3ff0000000000000:F64"},
    };
    // Signed immediates print as their unsigned bits: -1 becomes 4294967295, which is 2^32 - 1,
    // and s64{-2} becomes 18446744073709551614, which is 2^64 - 2. An F64 prints as its bit
    // pattern, so 1.0 is 0x3ff0000000000000.
    IrTest::RunEmitCases(cases);
}

// Scalar and vector registers are read and written as U32. Asking for an F32, or storing one, adds
// a bit cast after the read or before the write, and immediates are no exception: 2.0f still goes
// through BitCastU32F32. Virtual registers carry a type of their own, so REG2_F32 takes an F32
// without a cast.
TEST(IrEmitter, RegistersAndFlags) {
    // The numbers count all instructions of a row, with or without a result. In the hardware flags
    // row GetVccLo is %0 and SetVccHi is %1, so GetM0 is %2 and the later reads are %4, %6 and %8.
    const EmitCase cases[] = {
        {"user data", R(ir.GetUserData(ScalarReg{3})), "GetUserData(SGPR3) -> %0:U32"},
        {"scalar as F32", R(ir.GetScalarReg<F32>(ScalarReg{103})),
         "GetScalarRegister(SGPR103); BitCastF32U32(%0) -> %1:F32"},
        {"vector as U32", R(ir.GetVectorReg(VectorReg{255})),
         "GetVectorRegister(VGPR255) -> %0:U32"},
        {"vector as F32", R(ir.GetVectorReg<F32>(VectorReg{2})),
         "GetVectorRegister(VGPR2); BitCastF32U32(%0) -> %1:F32"},
        {"set scalar from F32", V(ir.SetScalarReg(ScalarReg{5}, in.f32)),
         "BitCastU32F32(f32); SetScalarRegister(SGPR5, %0)"},
        {"set scalar from U32", V(ir.SetScalarReg(ScalarReg{5}, in.u32)),
         "SetScalarRegister(SGPR5, u32)"},
        {"set vector from an F32 immediate", V(ir.SetVectorReg(VectorReg{7}, ir.Imm32(2.0f))),
         "BitCastU32F32(2f); SetVectorRegister(VGPR7, %0)"},
        {"virtual register read has its declared type",
         R(ir.GetVirtualReg(VirtualReg{2, Type::U64})), "GetVirtualRegister(REG2_U64) -> %0:U64"},
        {"virtual register write", V(ir.SetVirtualReg(VirtualReg{2, Type::F32}, in.f32)),
         "SetVirtualRegister(REG2_F32, f32)"},
        {"goto variables", R(ir.GetGotoVariable(3)), "GetGotoVariable(3) -> %0:U1"},
        {"set goto variable", V(ir.SetGotoVariable(3, in.u1)), "SetGotoVariable(3, u1)"},
        {"hardware flags",
         V(ir.SetVccHi(ir.GetVccLo()); ir.SetM0(ir.GetM0()); ir.SetScc(ir.GetScc());
           ir.SetExec(ir.GetExec()); ir.SetVccLo(ir.GetVccHi())),
         "GetVccLo(); SetVccHi(%0); GetM0(); SetM0(%2); GetScc(); SetScc(%4); GetExec(); "
         "SetExec(%6); GetVccHi(); SetVccLo(%8)"},
        {"scalar register 104", R(ir.GetScalarReg(ScalarReg{104})), "", ""},
        {"set scalar register 104", V(ir.SetScalarReg(ScalarReg{104}, in.u32)), "", ""},
        {"user data 104", R(ir.GetUserData(ScalarReg{104})), "", ""},
        {"vector register 256", R(ir.GetVectorReg(VectorReg{256})), "", ""},
        {"set scalar from U64", V(ir.SetScalarReg(ScalarReg{1}, in.u64)), "",
         "Incompatible types U32|F32 and U64"},
    };
    // The index checks are tested at their edges: SGPR103 and VGPR255 are accepted, scalar 104 and
    // vector 256 are refused. The scalar limit applies to reads, writes and user data. Storing a
    // U64 is a type failure instead, as there is no cast that would bring it to one register.
    IrTest::RunEmitCases(cases);
}

// Scc0, Vccz and Execz are expected as the instructions of Scc1, Vccnz and Execnz with a
// LogicalNot at the end. Vccnz takes five instructions and returns %4, so Vccz negates %4 and
// returns %5. False and True are immediates and emit nothing.
TEST(IrEmitter, ConditionsInTheirOrder) {
    // The low half of VCC must be read before the high half. C++ leaves open the order in which
    // function arguments are evaluated, so passing both reads straight to one call could give
    // either order. These texts depend on the reads being made one after the other.
    const EmitCase cases[] = {
        {"False", R(ir.Condition(Condition::False)), "-> false:U1"},
        {"True", R(ir.Condition(Condition::True)), "-> true:U1"},
        {"Scc0", R(ir.Condition(Condition::Scc0)), "GetScc(); LogicalNot(%0) -> %1:U1"},
        {"Scc1", R(ir.Condition(Condition::Scc1)), "GetScc() -> %0:U1"},
        {"Vccz", R(ir.Condition(Condition::Vccz)),
         "GetVccLo(); GetVccHi(); CompositeConstructU32x2(%0, %1); PackUint2x32(%2); "
         "InverseBallot(%3); LogicalNot(%4) -> %5:U1"},
        {"Vccnz", R(ir.Condition(Condition::Vccnz)),
         "GetVccLo(); GetVccHi(); CompositeConstructU32x2(%0, %1); PackUint2x32(%2); "
         "InverseBallot(%3) -> %4:U1"},
        {"Execz", R(ir.Condition(Condition::Execz)), "GetExec(); LogicalNot(%0) -> %1:U1"},
        {"Execnz", R(ir.Condition(Condition::Execnz)), "GetExec() -> %0:U1"},
        {"another value", R(ir.Condition(Condition{8})), "", ""},
    };
    // The last row uses a number that stands for none of the conditions above it, which has to be
    // refused rather than treated as one of them.
    IrTest::RunEmitCases(cases);
}

// Logic works on U1 and nothing is folded here: a LogicalAnd with an immediate true is still
// emitted. The pack and unpack rows come in pairs, from U32x2 to U64 or F64 and back, so a change
// to one direction should be matched in the other.
TEST(IrEmitter, LogicAndLaneMasks) {
    const EmitCase cases[] = {
        {"and", R(ir.LogicalAnd(in.u1, ir.Imm1(true))), "LogicalAnd(u1, true) -> %0:U1"},
        {"or", R(ir.LogicalOr(in.u1, in.u1)), "LogicalOr(u1, u1) -> %0:U1"},
        {"xor", R(ir.LogicalXor(in.u1, in.u1)), "LogicalXor(u1, u1) -> %0:U1"},
        {"not", R(ir.LogicalNot(in.u1)), "LogicalNot(u1) -> %0:U1"},
        {"inverse ballot", R(ir.InverseBallot(in.u64)), "InverseBallot(u64) -> %0:U1"},
        {"pack", R(ir.PackUint2x32(in.u32x2)), "PackUint2x32(u32x2) -> %0:U64"},
        {"unpack", R(ir.UnpackUint2x32(in.u64)), "UnpackUint2x32(u64) -> %0:U32x2"},
        {"pack double", R(ir.PackDouble2x32(in.u32x2)), "PackDouble2x32(u32x2) -> %0:F64"},
        {"unpack double", R(ir.UnpackDouble2x32(in.f64)), "UnpackDouble2x32(f64) -> %0:U32x2"},
        {"not of a U32", R(ir.LogicalNot(in.u32)), "", "Incompatible types U1 and U32"},
    };
    // LogicalNot(in.u32) compiles because the inputs do not state their IR type in C++, and the
    // wrong type is found when the operation runs. The message gives the accepted type first and
    // the received one second.
    IrTest::RunEmitCases(cases);
}

// The opcode follows from the element type and the vector size. Two scalars make an x2 vector,
// while two x2 vectors make an x4 one through the separate x2x2 opcodes. Operands that differ in
// type give the mismatch message, which lists them all; operands that agree but have no composite
// opcode, such as two U64, give the invalid type message.
TEST(IrEmitter, Composites) {
    // For a vector of n elements, extract and insert accept 0 to n - 1: element 3 of an F32x4
    // passes, while element 2 of a U32x2 and element 4 of a U32x4 fail. Lists take two to four
    // elements and are tested just outside that range, with one and with five.
    const EmitCase cases[] = {
        {"two U32", R(ir.CompositeConstruct(in.u32, in.u32b)),
         "CompositeConstructU32x2(u32, u32b) -> %0:U32x2"},
        {"two F32", R(ir.CompositeConstruct(in.f32, in.f32b)),
         "CompositeConstructF32x2(f32, f32b) -> %0:F32x2"},
        {"two U32x2", R(ir.CompositeConstruct(in.u32x2, in.u32x2b)),
         "CompositeConstructU32x2x2(u32x2, u32x2b) -> %0:U32x4"},
        {"two F32x2", R(ir.CompositeConstruct(in.f32x2, in.f32x2b)),
         "CompositeConstructF32x2x2(f32x2, f32x2b) -> %0:F32x4"},
        {"three F32", R(ir.CompositeConstruct(in.f32, in.f32b, in.f32c)),
         "CompositeConstructF32x3(f32, f32b, f32c) -> %0:F32x3"},
        {"four U32", R(ir.CompositeConstruct(in.u32, in.u32b, in.u32c, ir.Imm32(9u))),
         "CompositeConstructU32x4(u32, u32b, u32c, 9) -> %0:U32x4"},
        {"a list of three", R(ir.CompositeConstruct(std::array{in.u32, in.u32b, in.u32c})),
         "CompositeConstructU32x3(u32, u32b, u32c) -> %0:U32x3"},
        {"a list of five",
         R(ir.CompositeConstruct(std::array{in.u32, in.u32, in.u32, in.u32, in.u32})), "",
         "Composite construct with 5 elements, only 2-4 are supported"},
        {"a list of one", R(ir.CompositeConstruct(std::array{in.u32})), "",
         "Composite construct with 1 elements, only 2-4 are supported"},
        {"two types", R(ir.CompositeConstruct(in.u32, in.f32)), "",
         "Mismatching types U32 and F32"},
        {"three, the last differing", R(ir.CompositeConstruct(in.u32, in.u32b, in.f32)), "",
         "Mismatching types U32, U32, and F32"},
        {"four, one differing", R(ir.CompositeConstruct(in.f32, in.u32, in.f32, in.f32)), "",
         "Mismatching types F32, U32, F32, and F32"},
        {"two U64", R(ir.CompositeConstruct(in.u64, in.u64b)), "", "Invalid type = U64..."},
        {"three U32x2", R(ir.CompositeConstruct(in.u32x2, in.u32x2, in.u32x2)), "",
         "Invalid type = U32x2..."},
        {"extract element 1", R(ir.CompositeExtract(in.u32x2, 1)),
         "CompositeExtractU32x2(u32x2, 1) -> %0:U32"},
        {"extract from F32x4", R(ir.CompositeExtract(in.f32x4, 3)),
         "CompositeExtractF32x4(f32x4, 3) -> %0:F32"},
        {"extract element 2 of two", R(ir.CompositeExtract(in.u32x2, 2)), "",
         "Out of bounds element 2"},
        {"extract from a scalar", R(ir.CompositeExtract(in.u32, 0)), "", "Invalid type = U32..."},
        {"insert", R(ir.CompositeInsert(in.f32x3, in.f32, 2)),
         "CompositeInsertF32x3(f32x3, f32, 2) -> %0:F32x3"},
        {"insert past the end", R(ir.CompositeInsert(in.u32x4, in.u32, 4)), "",
         "Out of bounds element 4"},
        {"shuffle of four", R(ir.CompositeShuffle(in.f32x4, in.f32x4b, 0, 5, 2, 7)),
         "CompositeShuffleF32x4(f32x4, f32x4b, 0, 5, 2, 7) -> %0:F32x4"},
        {"shuffle index 8", R(ir.CompositeShuffle(in.f32x4, in.f32x4b, 0, 5, 2, 8)), "",
         "One or more out of bounds elements 0, 5, 2, 8"},
        {"shuffle of two", R(ir.CompositeShuffle(in.u32x2, in.u32x2b, 3, 0)),
         "CompositeShuffleU32x2(u32x2, u32x2b, 3, 0) -> %0:U32x2"},
        {"shuffle of two, index 4", R(ir.CompositeShuffle(in.u32x2, in.u32x2b, 4, 0)), "",
         "One or more out of bounds elements 4, 0"},
        {"shuffle of three, index 6", R(ir.CompositeShuffle(in.f32x3, in.f32x3, 0, 1, 6)), "",
         "One or more out of bounds elements 0, 1, 6"},
        {"shuffle of three", R(ir.CompositeShuffle(in.u32x3, in.u32x3, 5, 1, 0)),
         "CompositeShuffleU32x3(u32x3, u32x3, 5, 1, 0) -> %0:U32x3"},
        {"shuffle of two types", R(ir.CompositeShuffle(in.u32x2, in.f32x2, 0, 1)), "",
         "Mismatching types U32x2 and F32x2"},
        {"shuffle of two from U32x4", R(ir.CompositeShuffle(in.u32x4, in.u32x4, 0, 1)), "",
         "Invalid type = U32x4..."},
    };
    // Shuffle indices run over both vectors, so their range is 0 to 2n - 1. With four elements,
    // index 5 means element 1 of the second vector, 7 is the last one allowed and 8 fails. For two
    // elements the limit is 3, for three it is 5. The number of indices must match the vector
    // size, so two indices with a U32x4 are refused. The out of bounds message lists all the
    // indices, not just the one at fault.
    IrTest::RunEmitCases(cases);
}

// Each layout has its own set of number formats. Float works for 2x16, where it makes a half, and
// for 10_11_11, where it makes an unsigned float, but it is refused for 4x8 and 2_10_10_10. Unorm
// works for 2x16 and 2_10_10_10 but is refused for 10_11_11.
TEST(IrEmitter, PackingByNumberFormat) {
    // The unpacked side is F32 for integer formats too: PackUint2x16 takes an F32x2 and
    // UnpackSint4x8 returns an F32x4. The packed side is a single U32, and the vector size equals
    // the layout's number of fields, such as three for 10_11_11.
    const EmitCase cases[] = {
        {"2x16 unorm", R(ir.Pack2x16(NumberFormat::Unorm, in.f32x2)),
         "PackUnorm2x16(f32x2) -> %0:U32"},
        {"2x16 snorm", R(ir.Pack2x16(NumberFormat::Snorm, in.f32x2)),
         "PackSnorm2x16(f32x2) -> %0:U32"},
        {"2x16 uint", R(ir.Pack2x16(NumberFormat::Uint, in.f32x2)),
         "PackUint2x16(f32x2) -> %0:U32"},
        {"2x16 sint", R(ir.Pack2x16(NumberFormat::Sint, in.f32x2)),
         "PackSint2x16(f32x2) -> %0:U32"},
        {"2x16 float", R(ir.Pack2x16(NumberFormat::Float, in.f32x2)),
         "PackHalf2x16(f32x2) -> %0:U32"},
        {"2x16 srgb", R(ir.Pack2x16(NumberFormat::Srgb, in.f32x2)), "",
         "Unsupported 2x16 number format: Srgb"},
        {"unpack 2x16 float", R(ir.Unpack2x16(NumberFormat::Float, in.u32)),
         "UnpackHalf2x16(u32) -> %0:F32x2"},
        {"unpack 2x16 uscaled", R(ir.Unpack2x16(NumberFormat::Uscaled, in.u32)), "",
         "Unsupported 2x16 number format: Uscaled"},
        {"4x8 snorm", R(ir.Pack4x8(NumberFormat::Snorm, in.f32x4)),
         "PackSnorm4x8(f32x4) -> %0:U32"},
        {"4x8 float", R(ir.Pack4x8(NumberFormat::Float, in.f32x4)), "",
         "Unsupported 4x8 number format: Float"},
        {"unpack 4x8 sint", R(ir.Unpack4x8(NumberFormat::Sint, in.u32)),
         "UnpackSint4x8(u32) -> %0:F32x4"},
        {"10_11_11 float", R(ir.Pack10_11_11(NumberFormat::Float, in.f32x3)),
         "PackUfloat10_11_11(f32x3) -> %0:U32"},
        {"unpack 10_11_11 float", R(ir.Unpack10_11_11(NumberFormat::Float, in.u32)),
         "UnpackUfloat10_11_11(u32) -> %0:F32x3"},
        {"unpack 10_11_11 unorm", R(ir.Unpack10_11_11(NumberFormat::Unorm, in.u32)), "",
         "Unsupported 10_11_11 number format: Unorm"},
        {"2_10_10_10 uint", R(ir.Pack2_10_10_10(NumberFormat::Uint, in.f32x4)),
         "PackUint2_10_10_10(f32x4) -> %0:U32"},
        {"unpack 2_10_10_10 unorm", R(ir.Unpack2_10_10_10(NumberFormat::Unorm, in.u32)),
         "UnpackUnorm2_10_10_10(u32) -> %0:F32x4"},
        {"unpack 2_10_10_10 float", R(ir.Unpack2_10_10_10(NumberFormat::Float, in.u32)), "",
         "Unsupported 2_10_10_10 number format: Float"},
        {"a format outside the list", R(ir.Pack4x8(NumberFormat{8}, in.f32x4)), "",
         "Unsupported 4x8 number format: 8"},
    };
    // A refusal names both the layout and the format, so a new layout needs its own wording in
    // these rows. A NumberFormat without a name prints as its number, which the row with
    // NumberFormat{8} shows.
    IrTest::RunEmitCases(cases);
}

// The messages tell three checks apart. Incompatible types means that an operand is neither F32
// nor F64, which includes an empty one, whose type is Void. Mismatching types means that the
// operands are acceptable one by one but differ in width. Invalid type means that the operation
// has no opcode for that width, as with FPSub on F64.
TEST(IrEmitter, FloatArithmetic) {
    // Nested calls emit from the inside out. In the one-operand row FPAbs comes first as %0, each
    // later call uses the number before its own, and FPFrexpSig ends the chain as %9. FPAbsNeg
    // takes the absolute value before it negates, since the other order would lose the sign, and
    // returns its operand unchanged when both flags are false.
    const EmitCase cases[] = {
        {"add F32", R(ir.FPAdd(in.f32, in.f32b)), "FPAdd32(f32, f32b) -> %0:F32"},
        {"add F64", R(ir.FPAdd(in.f64, in.f64b)), "FPAdd64(f64, f64b) -> %0:F64"},
        {"add of two widths", R(ir.FPAdd(in.f32, in.f64)), "", "Mismatching types F32 and F64"},
        {"add of a U32", R(ir.FPAdd(in.u32, in.u32)), "", "Incompatible types F32|F64 and U32"},
        {"add of an empty F32", R(ir.FPAdd(F32{}, in.f32)), "",
         "Incompatible types F32|F64 and Void"},
        {"sub F32", R(ir.FPSub(in.f32, in.f32b)), "FPSub32(f32, f32b) -> %0:F32"},
        {"sub F64", R(ir.FPSub(in.f64, in.f64b)), "", "Invalid type = F64..."},
        {"mul, div, max, min F64",
         R(ir.FPMin(ir.FPMax(ir.FPDiv(ir.FPMul(in.f64, in.f64b), in.f64), in.f64), in.f64b)),
         "FPMul64(f64, f64b); FPDiv64(%0, f64); FPMax64(%1, f64); FPMin64(%2, f64b) -> %3:F64"},
        {"fma F64", R(ir.FPFma(in.f64, in.f64b, in.f64c)), "FPFma64(f64, f64b, f64c) -> %0:F64"},
        {"fma of two widths", R(ir.FPFma(in.f32, in.f32b, in.f64)), "",
         "Mismatching types F32, F32, and F64"},
        {"clamp", R(ir.FPClamp(in.f32, ir.Imm32(0.0f), ir.Imm32(1.0f))),
         "FPClamp32(f32, 0f, 1f) -> %0:F32"},
        {"abs and neg", R(ir.FPAbsNeg(in.f32, true, true)), "FPAbs32(f32); FPNeg32(%0) -> %1:F32"},
        {"neg only", R(ir.FPAbsNeg(in.f64, false, true)), "FPNeg64(f64) -> %0:F64"},
        {"neither", R(ir.FPAbsNeg(in.f32, false, false)), "-> f32:F32"},
        {"one-operand family F64",
         R(ir.FPFrexpSig(ir.FPFract(ir.FPTrunc(ir.FPCeil(ir.FPFloor(
             ir.FPRoundEven(ir.FPSaturate(ir.FPRecipSqrt(ir.FPRecip(ir.FPAbs(in.f64))))))))))),
         "FPAbs64(f64); FPRecip64(%0); FPRecipSqrt64(%1); FPSaturate64(%2); FPRoundEven64(%3); "
         "FPFloor64(%4); FPCeil64(%5); FPTrunc64(%6); FPFract64(%7); FPFrexpSig64(%8) -> %9:F64"},
        {"frexp exponent", R(ir.FPFrexpExp(in.f64)), "FPFrexpExp64(f64) -> %0:U32"},
        {"tri without dispatch",
         R(ir.FPMedTri(ir.FPMaxTri(ir.FPMinTri(in.f32, in.f32b, in.f32c), in.f32, in.f32), in.f32,
                       in.f32)),
         "FPMinTri32(f32, f32b, f32c); FPMaxTri32(%0, f32, f32); FPMedTri32(%1, f32, f32) -> "
         "%2:F32"},
        {"F32-only family",
         R(ir.FPPow(ir.FPLog2(ir.FPExp2(ir.FPCos(ir.FPSin(ir.FPSqrt(in.f32))))), in.f32b)),
         "FPSqrt(f32); FPSin(%0); FPCos(%1); FPExp2(%2); FPLog2(%3); FPPow(%4, f32b) -> %5:F32"},
        {"ldexp", R(ir.FPLdexp(in.f32, in.u32)), "FPLdexp(f32, u32) -> %0:F32"},
        {"unordered less than F64", R(ir.FPLessThan(in.f64, in.f64b, false)),
         "FPUnordLessThan64(f64, f64b) -> %0:U1"},
        {"ordered greater or equal", R(ir.FPGreaterThanEqual(in.f32, in.f32b)),
         "FPOrdGreaterThanEqual32(f32, f32b) -> %0:U1"},
        {"unordered not equal", R(ir.FPNotEqual(in.f32, in.f32b, false)),
         "FPUnordNotEqual32(f32, f32b) -> %0:U1"},
        {"compare of two widths", R(ir.FPEqual(in.f64, in.f32)), "",
         "Mismatching types F64 and F32"},
        {"is nan, is inf", V(ir.FPIsNan(in.f64); ir.FPIsInf(in.f32)),
         "FPIsNan64(f64); FPIsInf32(f32)"},
        {"class", R(ir.FPCmpClass32(in.f32, ir.Imm32(3u))), "FPCmpClass32(f32, 3) -> %0:U1"},
        {"ordered", R(ir.FPOrdered(in.f32, in.f32b)),
         "FPIsNan32(f32); LogicalNot(%0); FPIsNan32(f32b); LogicalNot(%2); LogicalAnd(%1, %3) "
         "-> %4:U1"},
        {"unordered", R(ir.FPUnordered(in.f64, in.f64b)),
         "FPIsNan64(f64); FPIsNan64(f64b); LogicalOr(%0, %1) -> %2:U1"},
    };
    // Comparisons are ordered unless the last argument is false. With a NaN operand an ordered
    // comparison gives false and an unordered one true. FPOrdered is built from other operations:
    // it tests both operands for NaN, negates each answer and joins them with a logical and, five
    // instructions in all. FPUnordered needs three, as it joins the two tests directly with a
    // logical or.
    IrTest::RunEmitCases(cases);
}

// A shift by an immediate 0 returns the base itself and emits nothing, for U32 and U64 alike. A
// computed zero gets no such treatment: u32b - u32b is zero too, yet the shift by it is still
// emitted. Shift amounts are U32 even when the base is U64, and so are the last two operands of a
// field insert.
TEST(IrEmitter, IntegerArithmetic) {
    // Signedness comes from the last argument, as the operand types are the same either way. IDiv
    // and BitFieldExtract are unsigned when it is left out, which gives UDiv32 and
    // BitFieldUExtract. A result need not have the operands' type: BitCount64 returns a U32 and
    // comparisons return a U1.
    const EmitCase cases[] = {
        {"add U32", R(ir.IAdd(in.u32, in.u32b)), "IAdd32(u32, u32b) -> %0:U32"},
        {"add U64", R(ir.IAdd(in.u64, in.u64b)), "IAdd64(u64, u64b) -> %0:U64"},
        {"add of two widths", R(ir.IAdd(in.u32, in.u64)), "", "Mismatching types U32 and U64"},
        {"add of an F32", R(ir.IAdd(in.f32, in.f32)), "", "Incompatible types U32|U64 and F32"},
        {"sub, mul, bitwise U64",
         R(ir.BitwiseXor(
             ir.BitwiseOr(ir.BitwiseAnd(ir.IMul(ir.ISub(in.u64, in.u64b), in.u64), in.u64),
                          in.u64b),
             ir.Imm64(u64{1}))),
         "ISub64(u64, u64b); IMul64(%0, u64); BitwiseAnd64(%1, u64); BitwiseOr64(%2, u64b); "
         "BitwiseXor64(%3, 1u64) -> %4:U64"},
        {"neg and not", R(ir.BitwiseNot(ir.INeg(in.u64))),
         "INeg64(u64); BitwiseNot64(%0) -> %1:U64"},
        {"counts of a U64", R(ir.BitCount(in.u64)), "BitCount64(u64) -> %0:U32"},
        {"msb and lsb", V(ir.FindUMsb(in.u32); ir.FindILsb(in.u64); ir.FindSMsb(in.u32)),
         "FindUMsb32(u32); FindILsb64(u64); FindSMsb32(u32)"},
        {"shift by immediate 0", R(ir.ShiftLeftLogical(in.u32, ir.Imm32(0u))), "-> u32:U32"},
        {"shift U64 by immediate 0", R(ir.ShiftRightArithmetic(in.u64, ir.Imm32(0u))),
         "-> u64:U64"},
        {"shift by a computed zero", R(ir.ShiftLeftLogical(in.u32, ir.ISub(in.u32b, in.u32b))),
         "ISub32(u32b, u32b); ShiftLeftLogical32(u32, %0) -> %1:U32"},
        {"shift U64", R(ir.ShiftRightLogical(in.u64, ir.Imm32(3u))),
         "ShiftRightLogical64(u64, 3) -> %0:U64"},
        {"shift of an F32", R(ir.ShiftLeftLogical(in.u32, in.f32)), "",
         "Incompatible types U32 and F32"},
        {"field insert U64", R(ir.BitFieldInsert(in.u64, in.u64b, in.u32, in.u32b)),
         "BitFieldInsert64(u64, u64b, u32, u32b) -> %0:U64"},
        {"field insert of two widths", R(ir.BitFieldInsert(in.u64, in.u32, in.u32, in.u32b)), "",
         "Mismatching types U64 and U32"},
        {"signed extract", R(ir.BitFieldExtract(in.u32, in.u32b, in.u32c, true)),
         "BitFieldSExtract(u32, u32b, u32c) -> %0:U32"},
        {"unsigned extract", R(ir.BitFieldExtract(in.u32, in.u32b, in.u32c)),
         "BitFieldUExtract(u32, u32b, u32c) -> %0:U32"},
        {"signedness picks",
         V(ir.IMulHi(in.u32, in.u32b, true); ir.IDiv(in.u32, in.u32b);
           ir.IMod(in.u32, in.u32b, true); ir.IMin(in.u32, in.u32b, false);
           ir.IMax(in.u32, in.u32b, true)),
         "SMulHi(u32, u32b); UDiv32(u32, u32b); SMod32(u32, u32b); UMin32(u32, u32b); "
         "SMax32(u32, u32b)"},
        {"tri and clamp",
         V(ir.IMedTri(in.u32, in.u32b, in.u32c, false); ir.IMinTri(in.u32, in.u32b, in.u32c, true);
           ir.UMaxTri(in.u32, in.u32b, in.u32c); ir.SClamp(in.u32, in.u32b, in.u32c);
           ir.UClamp(in.u32, in.u32b, in.u32c)),
         "UMedTri32(u32, u32b, u32c); SMinTri32(u32, u32b, u32c); UMaxTri32(u32, u32b, u32c); "
         "SClamp32(u32, u32b, u32c); UClamp32(u32, u32b, u32c)"},
        {"abs, reverse, masked count",
         R(ir.MaskedBitCount(ir.BitReverse(ir.IAbs(in.u32)), in.u32b, true)),
         "IAbs32(u32); BitReverse32(%0); MaskedBitCount32(%1, u32b, true) -> %2:U32"},
        {"equal U64", R(ir.IEqual(in.u64, in.u64b)), "IEqual64(u64, u64b) -> %0:U1"},
        {"not equal U32", R(ir.INotEqual(in.u32, ir.Imm32(0u))), "INotEqual32(u32, 0) -> %0:U1"},
        {"signed less than U64", R(ir.ILessThan(in.u64, in.u64b, true)),
         "SLessThan64(u64, u64b) -> %0:U1"},
        {"unsigned greater or equal", R(ir.IGreaterThanEqual(in.u32, in.u32b, false)),
         "UGreaterThanEqual32(u32, u32b) -> %0:U1"},
        {"compare of two widths", R(ir.ILessThanEqual(in.u32, in.u64, false)), "",
         "Mismatching types U32 and U64"},
    };
    // When adding a row, let at most one argument of a call emit an instruction. C++ does not fix
    // the order in which arguments are evaluated, so two emitting arguments could trade places and
    // numbers between compilers. Rows that need more operations nest one call in the next or use
    // separate statements in V.
    IrTest::RunEmitCases(cases);
}

// Operands whose 32-bit types the call states take a shorter path: the same
// operations as the checked one, and its failures for an empty operand.
TEST(IrEmitter, StatedWidths) {
// Builds an F32 from an input right in the call, so that the argument's C++ type states the width:
// F(f32) expands to F32{in.f32}. The name in is the parameter of the lambda that R or V makes, so
// this works inside those macros.
#define F(name)                                                                                    \
    F32 {                                                                                          \
        in.name                                                                                    \
    }
// Does the same for U32, as in U(u32b) for U32{in.u32b}. Both macros are undefined after the
// table, which keeps names this short from replacing text further down.
#define U(name)                                                                                    \
    U32 {                                                                                          \
        in.name                                                                                    \
    }
    // The texts have the form that the checked path gives, so the IR does not show which path was
    // taken. Numbers run on across the statements of a row: in the first one the chain from FPAdd
    // to FPMin takes %0 to %4, so FPAbs is %5 and FPNeg refers to it. A shift by an immediate 0
    // must still return its base here without an instruction.
    const EmitCase cases[] = {
        {"float binary and unary",
         V(ir.FPMin(
             ir.FPMax(ir.FPDiv(ir.FPMul(ir.FPAdd(F(f32), F(f32b)), F(f32)), F(f32b)), F(f32c)),
             F(f32));
           ir.FPSaturate(ir.FPRecipSqrt(ir.FPRecip(ir.FPNeg(ir.FPAbs(F(f32))))))),
         "FPAdd32(f32, f32b); FPMul32(%0, f32); FPDiv32(%1, f32b); FPMax32(%2, f32c); "
         "FPMin32(%3, f32); FPAbs32(f32); FPNeg32(%5); FPRecip32(%6); FPRecipSqrt32(%7); "
         "FPSaturate32(%8)"},
        {"float tests and compares",
         V(ir.FPIsNan(F(f32)); ir.FPIsInf(F(f32)); ir.FPLessThan(F(f32), F(f32b));
           ir.FPGreaterThanEqual(F(f32), ir.Imm32(1.0f), false); ir.FPEqual(F(f32), F(f32b));
           ir.FPNotEqual(F(f32), F(f32b), false); ir.FPGreaterThan(F(f32), F(f32b));
           ir.FPLessThanEqual(F(f32), F(f32b))),
         "FPIsNan32(f32); FPIsInf32(f32); FPOrdLessThan32(f32, f32b); "
         "FPUnordGreaterThanEqual32(f32, 1f); FPOrdEqual32(f32, f32b); "
         "FPUnordNotEqual32(f32, f32b); FPOrdGreaterThan32(f32, f32b); "
         "FPOrdLessThanEqual32(f32, f32b)"},
        {"fma, clamp, conversions",
         V(ir.FPFma(F(f32), F(f32b), F(f32c)); ir.FPClamp(F(f32), ir.Imm32(0.0f), ir.Imm32(1.0f));
           ir.ConvertFToU(32, F(f32)); ir.ConvertFToS(32, F(f32b))),
         "FPFma32(f32, f32b, f32c); FPClamp32(f32, 0f, 1f); ConvertU32F32(f32); "
         "ConvertS32F32(f32b)"},
        {"integer binary, unary and compares",
         V(ir.BitwiseXor(
             ir.BitwiseOr(ir.BitwiseAnd(ir.IMul(ir.ISub(ir.IAdd(U(u32), U(u32b)), U(u32)), U(u32b)),
                                        U(u32c)),
                          U(u32)),
             ir.Imm32(1u));
           ir.BitwiseNot(ir.INeg(U(u32))); ir.IEqual(U(u32), U(u32b));
           ir.INotEqual(U(u32), ir.Imm32(0u)); ir.ILessThan(U(u32), U(u32b), true);
           ir.ILessThanEqual(U(u32), U(u32b), false); ir.IGreaterThan(U(u32), U(u32b), false);
           ir.IGreaterThanEqual(U(u32), U(u32b), true)),
         "IAdd32(u32, u32b); ISub32(%0, u32); IMul32(%1, u32b); BitwiseAnd32(%2, u32c); "
         "BitwiseOr32(%3, u32); BitwiseXor32(%4, 1); INeg32(u32); BitwiseNot32(%6); "
         "IEqual32(u32, u32b); INotEqual32(u32, 0); SLessThan32(u32, u32b); "
         "ULessThanEqual32(u32, u32b); UGreaterThan32(u32, u32b); "
         "SGreaterThanEqual32(u32, u32b)"},
        {"shifts and field insert",
         V(ir.ShiftLeftLogical(U(u32), U(u32b)); ir.ShiftRightLogical(U(u32), ir.Imm32(16u));
           ir.ShiftRightArithmetic(U(u32), U(u32c));
           ir.BitFieldInsert(U(u32), U(u32b), ir.Imm32(0u), ir.Imm32(16u))),
         "ShiftLeftLogical32(u32, u32b); ShiftRightLogical32(u32, 16); "
         "ShiftRightArithmetic32(u32, u32c); BitFieldInsert32(u32, u32b, 0, 16)"},
        {"shift by immediate 0", R(ir.ShiftRightLogical(U(u32), ir.Imm32(0u))), "-> u32:U32"},
        {"selects",
         V(ir.Select(U1{in.u1}, U(u32), U(u32b)); ir.Select(U1{in.u1}, F(f32), ir.Imm32(2.5f));
           ir.Select(U1{in.u1}, ir.Imm1(true), U1{in.u1})),
         "SelectU32(u1, u32, u32b); SelectF32(u1, f32, 2.5f); SelectU1(u1, true, u1)"},
        {"empty operand of an add", R(ir.FPAdd(F(f32), F32{})), "",
         "Incompatible types F32|F64 and Void"},
        {"empty operand of a test", R(ir.FPIsNan(F32{})), "",
         "Incompatible types F32|F64 and Void"},
        {"empty operand of a compare", R(ir.ILessThan(U32{}, U(u32), true)), "",
         "Incompatible types U32|U64 and Void"},
        {"empty operand of an fma", R(ir.FPFma(F(f32), F32{}, F(f32))), "",
         "Incompatible types F32|F64 and Void"},
        {"empty operand of a conversion", R(ir.ConvertFToU(32, F32{})), "",
         "Incompatible types F32|F64 and Void"},
        {"empty base of a shift", R(ir.ShiftLeftLogical(U32{}, U(u32))), "",
         "Incompatible types U32|U64 and Void"},
        {"empty base of a field insert",
         R(ir.BitFieldInsert(U32{}, U(u32), ir.Imm32(0u), ir.Imm32(1u))), "",
         "Incompatible types U32|U64 and Void"},
        {"empty value of a select", R(ir.Select(U1{in.u1}, U32{}, U(u32))), "",
         "Mismatching types Void and U32"},
    };
#undef F
#undef U
    // A stated type does not promise a value: F32{} has the C++ type F32 but the IR type Void. The
    // short path must therefore still look at its operands, and the rows put the empty one in
    // first, middle and last place. The message is that of the checked path and names both widths,
    // although just one was stated. Select compares its two values with each other instead, so it
    // reports Void against U32.
    IrTest::RunEmitCases(cases);
}

// The first argument is the bit size of the destination; the integer to float methods take the
// size of the source as the second. In ConvertFToI and ConvertIToF a bool selects the signed or
// unsigned opcode: false gives ConvertU32F32 and true gives ConvertF32S32.
TEST(IrEmitter, Conversions) {
    // The signed and unsigned sets are not mirror images: an F64 converts to a signed 32-bit
    // integer but not to an unsigned one, and a 16-bit integer converts to F32 as unsigned but not
    // as signed. Signed results are still typed U32, with the sign visible in the opcode's name
    // alone.
    const EmitCase cases[] = {
        {"F64 to signed", R(ir.ConvertFToS(32, in.f64)), "ConvertS32F64(f64) -> %0:U32"},
        {"to 64-bit signed", R(ir.ConvertFToS(64, in.f32)), "", "Invalid destination bitsize 64"},
        {"F32 to unsigned", R(ir.ConvertFToI(32, false, in.f32)), "ConvertU32F32(f32) -> %0:U32"},
        {"F64 to unsigned", R(ir.ConvertFToU(32, in.f64)), "", "Invalid type = F64..."},
        {"to 16-bit unsigned", R(ir.ConvertFToU(16, in.f32)), "", "Invalid destination bitsize 16"},
        {"signed to F64", R(ir.ConvertSToF(64, 32, in.u32)), "ConvertF64S32(u32) -> %0:F64"},
        {"signed 16 to F32", R(ir.ConvertSToF(32, 16, in.u16)), "",
         "Invalid bit size combination dst=32 src=16"},
        {"unsigned 16 to F32", R(ir.ConvertIToF(32, 16, false, in.u16)),
         "ConvertF32U16(u16) -> %0:F32"},
        {"signed 32 to F32", R(ir.ConvertIToF(32, 32, true, in.u32)),
         "ConvertF32S32(u32) -> %0:F32"},
        {"unsigned 64 to F64", R(ir.ConvertUToF(64, 64, in.u64)), "",
         "Invalid bit size combination dst=64 src=64"},
        {"U32 to 8 bits", R(ir.UConvert(8, in.u32)), "ConvertU8U32(u32) -> %0:U8"},
        {"U16 to 8 bits", R(ir.UConvert(8, in.u16)), "", "Conversion from U16 to 8 bits"},
        {"U8 to 32 bits", R(ir.UConvert(32, in.u8)), "ConvertU32U8(u8) -> %0:U32"},
        {"U32 to 64 bits", R(ir.UConvert(64, in.u32)), "ConvertU64U32(u32) -> %0:U64"},
        {"signed U16 to 32 bits", R(ir.SConvert(32, in.u16)), "ConvertS32S16(u16) -> %0:U32"},
        {"signed U32 to 64 bits", R(ir.SConvert(64, in.u32)), "",
         "Signed Conversion from U32 to 64 bits"},
        {"F32 to 16 bits", R(ir.FPConvert(16, in.f32)), "ConvertF16F32(f32) -> %0:F16"},
        {"F16 to 32 bits", R(ir.FPConvert(32, in.f16)), "ConvertF32F16(f16) -> %0:F32"},
        {"F32 to 32 bits", R(ir.FPConvert(32, in.f32)), "", "Conversion from F32 to 32 bits"},
        {"F64 to 32 bits", R(ir.FPConvert(32, in.f64)), "ConvertF32F64(f64) -> %0:F32"},
    };
    // A conversion to the width a value already has is an error and not a no-op, as FPConvert to
    // 32 bits of an F32 shows. The integer conversions have gaps too: U32 goes to 8 bits but U16
    // does not, and SConvert takes U16 to 32 bits but not U32 to 64.
    IrTest::RunEmitCases(cases);
}

// What one block's translation wrote is forgotten with each new block, over
// many blocks; the block's casts outgrow the first table and are all found.
TEST(IrRegisterForwarding, EachBlockStartsEmptyAndKeepsEveryCast) {
    IrTest::Pools pools;
    Block* const block = pools.NewBlock();
    std::vector<Inst*> insts;
    for (u32 i = 0; i < 300; ++i) {
        // The instructions serve as 300 distinct pointers, used as values and as keys of casts;
        // what they compute plays no part.
        insts.push_back(&*block->AppendNewInst(Opcode::UndefU32, {}));
    }
    // A slot is the base of its register kind plus the register's index, so this one is vector
    // register 7.
    constexpr u32 slot = RegTag::Vector + 7;
    RegisterForwarding forwarding;
    // One object goes through three rounds, and each round fills it before clearing it. The checks
    // at the top thus see a new object in round 0 and a cleared one in rounds 1 and 2.
    for (u32 round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(forwarding.Read(slot).IsEmpty());
        EXPECT_TRUE(forwarding.Float(slot).IsEmpty());
        EXPECT_FALSE(forwarding.Pending(slot));
        EXPECT_FALSE(forwarding.Pending(RegTag::Scc));
        // From round 1 on, the round before had recorded a cast for this very instruction, so a
        // null answer shows that the casts are cleared along with the registers.
        EXPECT_EQ(forwarding.FloatCast(insts[0]), nullptr);
        // The float comes first and the bits second. The pair moves on by one instruction each
        // round, from (1, 0) to (2, 1) to (3, 2), so an answer left over from an earlier round
        // would differ from the one expected below.
        forwarding.WriteFloat(slot, Value{insts[round + 1]}, Value{insts[round]});
        forwarding.Write(RegTag::Scc, Value{insts[round]});
        EXPECT_EQ(forwarding.Read(slot), Value{insts[round]});
        EXPECT_EQ(forwarding.Float(slot), Value{insts[round + 1]});
        EXPECT_TRUE(forwarding.Pending(slot));
        // Each instruction's cast is the next one.
        for (std::size_t i = 0; i + 1 < insts.size(); ++i) {
            forwarding.FloatCastMade(insts[i], insts[i + 1]);
        }
        // Lookups start once all 299 pairs are in, so an entry lost while the table grew would
        // show here. The ASSERT stops at the first loss instead of reporting each one.
        for (std::size_t i = 0; i + 1 < insts.size(); ++i) {
            ASSERT_EQ(forwarding.FloatCast(insts[i]), insts[i + 1]) << i;
        }
        // The last instruction was recorded as the result of a cast but not as the source of one,
        // so looking it up must find nothing.
        EXPECT_EQ(forwarding.FloatCast(insts.back()), nullptr);
        // This has to be the last step of the round, as the emptiness checks of the next one
        // depend on it.
        forwarding.Clear();
    }
}

// The writes a block leaves pending come in the order of their last writes,
// once; a write of the bits drops the float, and an immediate is no answer.
TEST(IrRegisterForwarding, PendingWritesComeInTheOrderOfTheirLastWrites) {
    IrTest::Pools pools;
    Block* const block = pools.NewBlock();
    // This is the one value here that comes from an instruction; the other non-empty values
    // written below are immediates.
    Inst* const number = &*block->AppendNewInst(Opcode::UndefF32, {});
    constexpr u32 v1 = RegTag::Vector + 1;
    constexpr u32 s3 = RegTag::Scalar + 3;
    RegisterForwarding forwarding;
    // Gives v1 a float but no bits, and makes v1 the first pending write.
    forwarding.WriteFloat(v1, Value{number}, Value{});
    forwarding.Write(s3, Value{7u});
    forwarding.Write(RegTag::M0, Value{1u});
    // The second write to v1 moves it from the front to the back: v1, s3, M0 becomes s3, M0, v1.
    forwarding.Write(v1, Value{2u});
    // The float from the first write no longer belongs to the new bits, so it has to be gone.
    EXPECT_TRUE(forwarding.Float(v1).IsEmpty());
    // The bits are now the immediate 2, which Read withholds, while Bits in the next check returns
    // it as it is.
    EXPECT_TRUE(forwarding.Read(v1).IsEmpty());
    EXPECT_EQ(forwarding.Bits(v1), Value{2u});
    // Takes M0 out of the pending writes and leaves the order of the other two alone.
    forwarding.WriteMade(RegTag::M0);
    // The result is a span, which owns nothing, so its contents are copied into a vector for the
    // comparison before TakePending is called again.
    const std::span<const u16> pending = forwarding.TakePending();
    EXPECT_EQ(std::vector<u16>(pending.begin(), pending.end()), (std::vector<u16>{s3, v1}));
    // Taking the list also empties it, so the same writes are not handed out twice.
    EXPECT_TRUE(forwarding.TakePending().empty());
}

} // namespace
