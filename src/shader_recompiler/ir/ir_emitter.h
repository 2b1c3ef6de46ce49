// The typed builder through which the translator and the passes make IR.
//
// Each operation checks its operands' types, picks the opcode that fits them
// and links the instruction(s) it makes before the insertion point, which
// stays put, so consecutive calls appear in call order. Type errors and
// out-of-range registers are bugs of our own callers (guest register numbers
// are checked before they reach here) and end the process.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <source_location>
#include <span>

#include "common/types.h"
#include "shader_recompiler/ir/attribute.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/register_forwarding.h"
#include "shader_recompiler/ir/condition.h"
#include "shader_recompiler/ir/reg.h"
#include "shader_recompiler/ir/value.h"
#include "amdgpu/pixel_format.h"

namespace Shader::IR {

namespace Detail {
// "Invalid type = {type}, functionName = {operation}, line = {line}".
[[noreturn]] void InvalidType(Type type,
                              std::source_location location = std::source_location::current());
} // namespace Detail

// A format text with static storage: DebugPrint keeps only the pointer, so
// anything shorter-lived is refused at compile time.
class StaticText {
  public:
    consteval StaticText(const char* text_) : text{text_} {}
    [[nodiscard]] const char* Get() const noexcept { return text; }

  private:
    const char* text;
};

class IREmitter {
  public:
    // Not an operand: its raw value becomes the instruction's flag word.
    struct Flags {
        explicit Flags(bool value) : raw{value ? 1u : 0u} {}
        explicit Flags(BufferInstInfo info) : raw{info.Raw()} {}
        explicit Flags(TextureInstInfo info) : raw{info.Raw()} {}
        u64 raw;
    };

    // Points nowhere: a holder sets block and insertion point before use.
    IREmitter() = default;
    explicit IREmitter(Block& block_) : block{&block_}, insertion_point{block_.end()} {}
    IREmitter(Block& block_, Block::iterator insertion_point_)
        : block{&block_}, insertion_point{insertion_point_} {}

    // Where new instructions go; callers move the emitter by setting both.
    Block* block = nullptr;
    Block::iterator insertion_point;
    // Set only while every instruction is appended to the block in program
    // order, and cleared with each new block: register reads then return
    // the values written before them in the block.
    RegisterForwarding* forwarding = nullptr;

    // The generic maker: one operand per argument (u32 as a U32 immediate),
    // the result checked against T.
    template <typename T = Value, typename... Args> T Inst(Opcode op, Args... args) {
        return Make<T>(op, 0, std::array<Value, sizeof...(Args)>{MakeArg(args)...});
    }
    template <typename T = Value, typename... Args> T Inst(Opcode op, Flags flags, Args... args) {
        return Make<T>(op, flags.raw, std::array<Value, sizeof...(Args)>{MakeArg(args)...});
    }

    // Immediates make no instruction.
    [[nodiscard]] U1 Imm1(bool value) const { return U1{Value{value}}; }
    [[nodiscard]] U8 Imm8(u8 value) const { return U8{Value{value}}; }
    [[nodiscard]] U16 Imm16(u16 value) const { return U16{Value{value}}; }
    [[nodiscard]] U32 Imm32(u32 value) const { return U32{Value{value}}; }
    [[nodiscard]] U32 Imm32(s32 value) const { return U32{Value{static_cast<u32>(value)}}; }
    [[nodiscard]] F32 Imm32(f32 value) const { return F32{Value{value}}; }
    [[nodiscard]] U64 Imm64(u64 value) const { return U64{Value{value}}; }
    [[nodiscard]] U64 Imm64(s64 value) const { return U64{Value{static_cast<u64>(value)}}; }
    [[nodiscard]] F64 Imm64(f64 value) const { return F64{Value{value}}; }

    // Select and bit casts.
    Value Select(const U1& condition, const Value& true_value, const Value& false_value);
    // Pairs: <U32, F32>, <F32, U32>, <U16, F16>, <F16, U16>, <U32, U1>.
    template <typename Dest, typename Source> Dest BitCast(const Source& value);

    // Registers, variables and hardware flags.
    U32 GetUserData(IR::ScalarReg reg);
    // T is U32 or F32.
    template <typename T = U32> T GetScalarReg(IR::ScalarReg reg);
    template <typename T = U32> T GetVectorReg(IR::VectorReg reg);
    void SetScalarReg(IR::ScalarReg reg, const U32F32& value);
    void SetVectorReg(IR::VectorReg reg, const U32F32& value);
    Value GetVirtualReg(IR::VirtualReg reg);
    void SetVirtualReg(IR::VirtualReg reg, const Value& value);
    U1 GetGotoVariable(u32 id);
    void SetGotoVariable(u32 id, const U1& value);
    U1 GetScc();
    U1 GetExec();
    U32 GetVccLo();
    U32 GetVccHi();
    U32 GetM0();
    void SetScc(const U1& value);
    void SetExec(const U1& value);
    void SetVccLo(const U32& value);
    void SetVccHi(const U32& value);
    // Both halves of VCC at once.
    void SetVcc(const U32& lo, const U32& hi);
    // VCC becomes the mask of the lanes' bits. While translating, the mask is
    // made only when something reads VCC, writes part of it or the exec mask,
    // or FlushVcc is called; a write of the whole of VCC drops it.
    void SetVccLanes(const U1& lanes);
    // Makes the mask of the lanes SetVccLanes left pending, if any; while
    // translating, its halves wait for a read or write of one of them.
    void FlushVcc();
    // Makes every register write the block has left pending, in the order
    // they were last written; the translator calls it at the block's end.
    void FlushWrites();
    // Each lane's bit of VCC. A pending lane mask is its own answer and stays
    // pending: most of them are overwritten after this read, unmade.
    U1 GetVccLanes();
    // VCC as one 64-bit mask.
    U64 GetVccMask();
    void SetM0(const U32& value);
    U1 Condition(IR::Condition cond);

    // Logic and lane masks.
    U1 LogicalAnd(const U1& a, const U1& b);
    U1 LogicalOr(const U1& a, const U1& b);
    U1 LogicalXor(const U1& a, const U1& b);
    U1 LogicalNot(const U1& value);
    U1 InverseBallot(const U64& mask);
    U64 PackUint2x32(const Value& vector);
    // The 64 bits of a low and a high word. While translating, two words
    // that are the halves of one unpacked value give that value back unmade.
    U64 PackHalves(const U32& lo, const U32& hi);
    Value UnpackUint2x32(const U64& value);
    F64 PackDouble2x32(const Value& vector);
    Value UnpackDouble2x32(const F64& value);

    // Composites; element indices become U32 immediates.
    Value CompositeConstruct(const Value& e1, const Value& e2);
    Value CompositeConstruct(const Value& e1, const Value& e2, const Value& e3);
    Value CompositeConstruct(const Value& e1, const Value& e2, const Value& e3, const Value& e4);
    Value CompositeConstruct(std::span<const Value> elements);
    Value CompositeExtract(const Value& vector, std::size_t element);
    Value CompositeInsert(const Value& vector, const Value& object, std::size_t element);
    Value CompositeShuffle(const Value& vector1, const Value& vector2, std::size_t element1,
                           std::size_t element2);
    Value CompositeShuffle(const Value& vector1, const Value& vector2, std::size_t element1,
                           std::size_t element2, std::size_t element3);
    Value CompositeShuffle(const Value& vector1, const Value& vector2, std::size_t element1,
                           std::size_t element2, std::size_t element3, std::size_t element4);

    // Packing by number format.
    U32 Pack2x16(AmdGpu::NumberFormat number_format, const Value& vector);
    Value Unpack2x16(AmdGpu::NumberFormat number_format, const U32& value);
    U32 Pack4x8(AmdGpu::NumberFormat number_format, const Value& vector);
    Value Unpack4x8(AmdGpu::NumberFormat number_format, const U32& value);
    U32 Pack10_11_11(AmdGpu::NumberFormat number_format, const Value& vector);
    Value Unpack10_11_11(AmdGpu::NumberFormat number_format, const U32& value);
    U32 Pack2_10_10_10(AmdGpu::NumberFormat number_format, const Value& vector);
    Value Unpack2_10_10_10(AmdGpu::NumberFormat number_format, const U32& value);

    // Float arithmetic: operands of one width pick the 32 or 64 opcode.
    F32F64 FPAdd(const F32F64& a, const F32F64& b);
    F32F64 FPSub(const F32F64& a, const F32F64& b);
    F32F64 FPMul(const F32F64& a, const F32F64& b);
    F32F64 FPDiv(const F32F64& a, const F32F64& b);
    F32F64 FPMax(const F32F64& a, const F32F64& b);
    F32F64 FPMin(const F32F64& a, const F32F64& b);
    F32F64 FPFma(const F32F64& a, const F32F64& b, const F32F64& c);
    F32F64 FPClamp(const F32F64& value, const F32F64& min_value, const F32F64& max_value);
    F32F64 FPAbs(const F32F64& value);
    F32F64 FPNeg(const F32F64& value);
    F32F64 FPAbsNeg(const F32F64& value, bool abs, bool neg);
    F32F64 FPRecip(const F32F64& value);
    F32F64 FPRecipSqrt(const F32F64& value);
    F32F64 FPSaturate(const F32F64& value);
    F32F64 FPRoundEven(const F32F64& value);
    F32F64 FPFloor(const F32F64& value);
    F32F64 FPCeil(const F32F64& value);
    F32F64 FPTrunc(const F32F64& value);
    F32F64 FPFract(const F32F64& value);
    F32F64 FPFrexpSig(const F32F64& value);
    U32 FPFrexpExp(const F32F64& value);
    F32 FPMinTri(const F32& a, const F32& b, const F32& c);
    F32 FPMaxTri(const F32& a, const F32& b, const F32& c);
    F32 FPMedTri(const F32& a, const F32& b, const F32& c);
    F32 FPSqrt(const F32& value);
    F32 FPSin(const F32& value);
    F32 FPCos(const F32& value);
    F32 FPExp2(const F32& value);
    F32 FPLog2(const F32& value);
    F32 FPPow(const F32& base, const F32& exponent);
    F32 FPLdexp(const F32& value, const U32& exponent);

    // Float comparisons: ordered or unordered predicates.
    U1 FPEqual(const F32F64& lhs, const F32F64& rhs, bool ordered = true);
    U1 FPNotEqual(const F32F64& lhs, const F32F64& rhs, bool ordered = true);
    U1 FPLessThan(const F32F64& lhs, const F32F64& rhs, bool ordered = true);
    U1 FPGreaterThan(const F32F64& lhs, const F32F64& rhs, bool ordered = true);
    U1 FPLessThanEqual(const F32F64& lhs, const F32F64& rhs, bool ordered = true);
    U1 FPGreaterThanEqual(const F32F64& lhs, const F32F64& rhs, bool ordered = true);
    U1 FPIsNan(const F32F64& value);
    U1 FPIsInf(const F32F64& value);
    U1 FPCmpClass32(const F32& value, const U32& op);
    U1 FPOrdered(const F32F64& lhs, const F32F64& rhs);
    U1 FPUnordered(const F32F64& lhs, const F32F64& rhs);

    // Integer arithmetic: U32U64 operands pick the 32 or 64 opcode.
    U32U64 IAdd(const U32U64& a, const U32U64& b);
    U32U64 ISub(const U32U64& a, const U32U64& b);
    U32U64 IMul(const U32U64& a, const U32U64& b);
    U32U64 BitwiseAnd(const U32U64& a, const U32U64& b);
    U32U64 BitwiseOr(const U32U64& a, const U32U64& b);
    U32U64 BitwiseXor(const U32U64& a, const U32U64& b);
    U32U64 INeg(const U32U64& value);
    U32U64 BitwiseNot(const U32U64& value);
    U32 BitCount(const U32U64& value);
    U32 FindUMsb(const U32U64& value);
    U32 FindILsb(const U32U64& value);
    // A shift by the immediate 0 is the base itself.
    U32U64 ShiftLeftLogical(const U32U64& base, const U32& shift);
    U32U64 ShiftRightLogical(const U32U64& base, const U32& shift);
    U32U64 ShiftRightArithmetic(const U32U64& base, const U32& shift);
    U32U64 BitFieldInsert(const U32U64& base, const U32U64& insert, const U32& offset,
                          const U32& count);
    U32 BitFieldExtract(const U32& base, const U32& offset, const U32& count,
                        bool is_signed = false);
    U32 IMulHi(const U32& a, const U32& b, bool is_signed = false);
    U32 IDiv(const U32& a, const U32& b, bool is_signed = false);
    U32 IMod(const U32& a, const U32& b, bool is_signed = false);
    U32 IAbs(const U32& value);
    U32 BitReverse(const U32& value);
    U32 FindSMsb(const U32& value);
    U32 MaskedBitCount(const U32& a, const U32& b, bool high);
    U32 SMin(const U32& a, const U32& b);
    U32 UMin(const U32& a, const U32& b);
    U32 SMax(const U32& a, const U32& b);
    U32 UMax(const U32& a, const U32& b);
    U32 IMin(const U32& a, const U32& b, bool is_signed);
    U32 IMax(const U32& a, const U32& b, bool is_signed);
    U32 SMinTri(const U32& a, const U32& b, const U32& c);
    U32 UMinTri(const U32& a, const U32& b, const U32& c);
    U32 SMaxTri(const U32& a, const U32& b, const U32& c);
    U32 UMaxTri(const U32& a, const U32& b, const U32& c);
    U32 SMedTri(const U32& a, const U32& b, const U32& c);
    U32 UMedTri(const U32& a, const U32& b, const U32& c);
    U32 SClamp(const U32& value, const U32& min_value, const U32& max_value);
    U32 UClamp(const U32& value, const U32& min_value, const U32& max_value);
    U32 IMinTri(const U32& a, const U32& b, const U32& c, bool is_signed);
    U32 IMaxTri(const U32& a, const U32& b, const U32& c, bool is_signed);
    U32 IMedTri(const U32& a, const U32& b, const U32& c, bool is_signed);
    U1 IEqual(const U32U64& lhs, const U32U64& rhs);
    U1 INotEqual(const U32U64& lhs, const U32U64& rhs);
    U1 ILessThan(const U32U64& lhs, const U32U64& rhs, bool is_signed);
    U1 ILessThanEqual(const U32U64& lhs, const U32U64& rhs, bool is_signed);
    U1 IGreaterThan(const U32U64& lhs, const U32U64& rhs, bool is_signed);
    U1 IGreaterThanEqual(const U32U64& lhs, const U32U64& rhs, bool is_signed);

    // The width-picking operations above, on operands whose 32-bit types the
    // caller's code states: the 32-bit opcode is made at once, with none of
    // the run-time type lookups that the translator's hot paths paid on
    // every operation. An empty operand takes the checked path, and its
    // failure. The results have the 32-bit opcodes' own types, so that an
    // operation on a result stays on this path and its caller's conversion
    // looks nothing up.
#define ZARN_KNOWN_UNARY(name, result, operand, wide, op)                                          \
    template <std::same_as<operand> A> result name(const A& value) {                               \
        if (value.IsEmpty()) [[unlikely]]                                                          \
            return result{name(wide{value})};                                                      \
        return MakeKnown<result>(Opcode::op, value);                                               \
    }
#define ZARN_KNOWN_BINARY(name, result, operand, wide, op)                                         \
    template <std::same_as<operand> A, std::same_as<operand> B>                                    \
    result name(const A& a, const B& b) {                                                          \
        if (a.IsEmpty() || b.IsEmpty()) [[unlikely]]                                               \
            return result{name(wide{a}, wide{b})};                                                 \
        return MakeKnown<result>(Opcode::op, a, b);                                                \
    }
#define ZARN_KNOWN_COMPARE(name, operand, wide, flag, op_true, op_false, ...)                      \
    template <std::same_as<operand> A, std::same_as<operand> B>                                    \
    U1 name(const A& lhs, const B& rhs, bool flag __VA_ARGS__) {                                   \
        if (lhs.IsEmpty() || rhs.IsEmpty()) [[unlikely]]                                           \
            return name(wide{lhs}, wide{rhs}, flag);                                               \
        return MakeKnown<U1>(flag ? Opcode::op_true : Opcode::op_false, lhs, rhs);                 \
    }
    ZARN_KNOWN_BINARY(FPAdd, F32, F32, F32F64, FPAdd32)
    ZARN_KNOWN_BINARY(FPSub, F32, F32, F32F64, FPSub32)
    ZARN_KNOWN_BINARY(FPMul, F32, F32, F32F64, FPMul32)
    ZARN_KNOWN_BINARY(FPDiv, F32, F32, F32F64, FPDiv32)
    ZARN_KNOWN_BINARY(FPMax, F32, F32, F32F64, FPMax32)
    ZARN_KNOWN_BINARY(FPMin, F32, F32, F32F64, FPMin32)
    ZARN_KNOWN_UNARY(FPAbs, F32, F32, F32F64, FPAbs32)
    ZARN_KNOWN_UNARY(FPNeg, F32, F32, F32F64, FPNeg32)
    ZARN_KNOWN_UNARY(FPRecip, F32, F32, F32F64, FPRecip32)
    ZARN_KNOWN_UNARY(FPRecipSqrt, F32, F32, F32F64, FPRecipSqrt32)
    ZARN_KNOWN_UNARY(FPSaturate, F32, F32, F32F64, FPSaturate32)
    ZARN_KNOWN_UNARY(FPIsNan, U1, F32, F32F64, FPIsNan32)
    ZARN_KNOWN_UNARY(FPIsInf, U1, F32, F32F64, FPIsInf32)
    ZARN_KNOWN_BINARY(IAdd, U32, U32, U32U64, IAdd32)
    ZARN_KNOWN_BINARY(ISub, U32, U32, U32U64, ISub32)
    ZARN_KNOWN_BINARY(IMul, U32, U32, U32U64, IMul32)
    ZARN_KNOWN_BINARY(BitwiseAnd, U32, U32, U32U64, BitwiseAnd32)
    ZARN_KNOWN_BINARY(BitwiseOr, U32, U32, U32U64, BitwiseOr32)
    ZARN_KNOWN_BINARY(BitwiseXor, U32, U32, U32U64, BitwiseXor32)
    ZARN_KNOWN_UNARY(INeg, U32, U32, U32U64, INeg32)
    ZARN_KNOWN_UNARY(BitwiseNot, U32, U32, U32U64, BitwiseNot32)
    ZARN_KNOWN_BINARY(IEqual, U1, U32, U32U64, IEqual32)
    ZARN_KNOWN_BINARY(INotEqual, U1, U32, U32U64, INotEqual32)
    ZARN_KNOWN_COMPARE(FPEqual, F32, F32F64, ordered, FPOrdEqual32, FPUnordEqual32, = true)
    ZARN_KNOWN_COMPARE(FPNotEqual, F32, F32F64, ordered, FPOrdNotEqual32, FPUnordNotEqual32, = true)
    ZARN_KNOWN_COMPARE(FPLessThan, F32, F32F64, ordered, FPOrdLessThan32, FPUnordLessThan32, = true)
    ZARN_KNOWN_COMPARE(FPGreaterThan, F32, F32F64, ordered, FPOrdGreaterThan32,
                       FPUnordGreaterThan32, = true)
    ZARN_KNOWN_COMPARE(FPLessThanEqual, F32, F32F64, ordered, FPOrdLessThanEqual32,
                       FPUnordLessThanEqual32, = true)
    ZARN_KNOWN_COMPARE(FPGreaterThanEqual, F32, F32F64, ordered, FPOrdGreaterThanEqual32,
                       FPUnordGreaterThanEqual32, = true)
    ZARN_KNOWN_COMPARE(ILessThan, U32, U32U64, is_signed, SLessThan32, ULessThan32)
    ZARN_KNOWN_COMPARE(ILessThanEqual, U32, U32U64, is_signed, SLessThanEqual32, ULessThanEqual32)
    ZARN_KNOWN_COMPARE(IGreaterThan, U32, U32U64, is_signed, SGreaterThan32, UGreaterThan32)
    ZARN_KNOWN_COMPARE(IGreaterThanEqual, U32, U32U64, is_signed, SGreaterThanEqual32,
                       UGreaterThanEqual32)
    template <std::same_as<F32> A, std::same_as<F32> B, std::same_as<F32> C>
    F32 FPFma(const A& a, const B& b, const C& c) {
        if (a.IsEmpty() || b.IsEmpty() || c.IsEmpty()) [[unlikely]]
            return F32{FPFma(F32F64{a}, F32F64{b}, F32F64{c})};
        return MakeKnown<F32>(Opcode::FPFma32, a, b, c);
    }
    template <std::same_as<F32> A, std::same_as<F32> B, std::same_as<F32> C>
    F32 FPClamp(const A& value, const B& min_value, const C& max_value) {
        if (value.IsEmpty() || min_value.IsEmpty() || max_value.IsEmpty()) [[unlikely]]
            return F32{FPClamp(F32F64{value}, F32F64{min_value}, F32F64{max_value})};
        return MakeKnown<F32>(Opcode::FPClamp32, value, min_value, max_value);
    }
    template <std::same_as<F32> A> U32 ConvertFToU(std::size_t bitsize, const A& value) {
        if (bitsize != 32 || value.IsEmpty()) [[unlikely]]
            return ConvertFToU(bitsize, F32F64{value});
        return MakeKnown<U32>(Opcode::ConvertU32F32, value);
    }
    template <std::same_as<F32> A> U32 ConvertFToS(std::size_t bitsize, const A& value) {
        if (bitsize != 32 || value.IsEmpty()) [[unlikely]]
            return ConvertFToS(bitsize, F32F64{value});
        return MakeKnown<U32>(Opcode::ConvertS32F32, value);
    }
    template <std::same_as<U32> A, std::same_as<U32> B>
    U32 BitFieldInsert(const A& base, const B& insert, const U32& offset, const U32& count) {
        if (base.IsEmpty() || insert.IsEmpty()) [[unlikely]]
            return U32{BitFieldInsert(U32U64{base}, U32U64{insert}, offset, count)};
        return MakeKnown<U32>(Opcode::BitFieldInsert32, base, insert, offset, count);
    }
#define ZARN_KNOWN_SHIFT(name)                                                                     \
    template <std::same_as<U32> A> U32 name(const A& base, const U32& shift) {                     \
        if ((shift.IsImmediate() && shift.U32() == 0) || base.IsEmpty()) [[unlikely]]              \
            return U32{name(U32U64{base}, shift)};                                                 \
        return MakeKnown<U32>(Opcode::name##32, base, shift);                                      \
    }
    ZARN_KNOWN_SHIFT(ShiftLeftLogical)
    ZARN_KNOWN_SHIFT(ShiftRightLogical)
    ZARN_KNOWN_SHIFT(ShiftRightArithmetic)
#undef ZARN_KNOWN_SHIFT
    // A select of two values of one stated type.
    template <std::same_as<U1> C, typename T, std::same_as<T> F>
    requires(std::same_as<T, U1> || std::same_as<T, U32> || std::same_as<T, F32>) T
        Select(const C& condition, const T& true_value, const F& false_value) {
        if (true_value.IsEmpty() || false_value.IsEmpty()) [[unlikely]]
            return T{Select(condition, Value{true_value}, Value{false_value})};
        const Opcode op = std::same_as<T, U1>    ? Opcode::SelectU1
                          : std::same_as<T, U32> ? Opcode::SelectU32
                                                 : Opcode::SelectF32;
        return MakeKnown<T>(op, condition, true_value, false_value);
    }
#undef ZARN_KNOWN_UNARY
#undef ZARN_KNOWN_BINARY
#undef ZARN_KNOWN_COMPARE

    // Conversions; bit sizes are plain numbers.
    U32 ConvertFToS(std::size_t bitsize, const F32F64& value);
    U32 ConvertFToU(std::size_t bitsize, const F32F64& value);
    U32 ConvertFToI(std::size_t bitsize, bool is_signed, const F32F64& value);
    F32F64 ConvertSToF(std::size_t dest_bitsize, std::size_t src_bitsize, const Value& value);
    F32F64 ConvertUToF(std::size_t dest_bitsize, std::size_t src_bitsize, const Value& value);
    F32F64 ConvertIToF(std::size_t dest_bitsize, std::size_t src_bitsize, bool is_signed,
                       const Value& value);
    UAny UConvert(std::size_t result_bitsize, const UAny& value);
    UAny SConvert(std::size_t result_bitsize, const UAny& value);
    F16F32F64 FPConvert(std::size_t result_bitsize, const F16F32F64& value);

    // Control and synchronisation.
    U1 ConditionRef(const U1& value);
    void Prologue();
    void Epilogue();
    void Discard();
    void Discard(const U1& condition);
    void Barrier();
    void SubgroupBarrier();
    void WorkgroupMemoryBarrier();
    void DeviceMemoryBarrier();
    void EmitVertex();
    void EmitPrimitive();
    U64 Memtime();
    // At most four arguments; empty slots refer to fresh Void instructions.
    void DebugPrint(StaticText format, std::span<const Value> format_args);

    // Inputs, outputs and tessellation data.
    F32 GetAttribute(IR::Attribute attribute, u32 comp = 0, u32 index = 0);
    U1 GetAttributeU1(IR::Attribute attribute, u32 comp = 0);
    U32 GetAttributeU32(IR::Attribute attribute, u32 comp = 0);
    void SetAttribute(IR::Attribute attribute, const F32& value, u32 comp = 0);
    F32 GetPatch(IR::Patch patch);
    void SetPatch(IR::Patch patch, const F32& value);
    F32 GetTessGenericAttribute(const U32& vertex_index, const U32& attr_index,
                                const U32& comp_index);
    void SetTcsGenericAttribute(const F32& value, const U32& attr_index, const U32& comp_index);
    F32 ReadTcsGenericOuputAttribute(const U32& vertex_index, const U32& attr_index,
                                     const U32& comp_index);
    U32 GetPcLo(const U32& offset);

    // Constants.
    U32 ReadConst(const Value& base, const U32& offset);
    U32 ReadConstBuffer(const Value& handle, const U32& index, BufferInstInfo info = {});

    // Shared memory; is_gds becomes the flag word.
    Value LoadShared(int bit_size, bool is_signed, const U32& address, bool is_gds = false);
    void WriteShared(int bit_size, const Value& value, const U32& address, bool is_gds = false);
    U32U64 SharedAtomicIAdd(const U32& address, const U32U64& data, bool is_gds);
    U32U64 SharedAtomicISub(const U32& address, const U32U64& data, bool is_gds);
    U32U64 SharedAtomicIMin(const U32& address, const U32U64& data, bool is_signed, bool is_gds);
    U32U64 SharedAtomicIMax(const U32& address, const U32U64& data, bool is_signed, bool is_gds);
    U32U64 SharedAtomicAnd(const U32& address, const U32U64& data, bool is_gds);
    U32U64 SharedAtomicOr(const U32& address, const U32U64& data, bool is_gds);
    U32U64 SharedAtomicXor(const U32& address, const U32U64& data, bool is_gds);
    U32U64 SharedAtomicCmpSwap(const U32& address, const U32U64& data, const U32U64& cmp,
                               bool is_gds);
    // T is U32 or U64.
    template <typename T = U32> T SharedAtomicInc(const U32& address, bool is_gds);
    template <typename T = U32> T SharedAtomicDec(const U32& address, bool is_gds);

    // Buffers: handle and address first, the info last as the flag word.
    U8 LoadBufferU8(const Value& handle, const Value& address, BufferInstInfo info);
    U16 LoadBufferU16(const Value& handle, const Value& address, BufferInstInfo info);
    Value LoadBufferU32(int num_dwords, const Value& handle, const Value& address,
                        BufferInstInfo info);
    U64 LoadBufferU64(const Value& handle, const Value& address, BufferInstInfo info);
    Value LoadBufferF32(int num_dwords, const Value& handle, const Value& address,
                        BufferInstInfo info);
    Value LoadBufferFormat(const Value& handle, const Value& address, BufferInstInfo info);
    void StoreBufferU8(const Value& handle, const Value& address, const U8& data,
                       BufferInstInfo info);
    void StoreBufferU16(const Value& handle, const Value& address, const U16& data,
                        BufferInstInfo info);
    void StoreBufferU32(int num_dwords, const Value& handle, const Value& address,
                        const Value& data, BufferInstInfo info);
    void StoreBufferU64(const Value& handle, const Value& address, const U64& data,
                        BufferInstInfo info);
    void StoreBufferF32(int num_dwords, const Value& handle, const Value& address,
                        const Value& data, BufferInstInfo info);
    void StoreBufferFormat(const Value& handle, const Value& address, const Value& data,
                           BufferInstInfo info);
    Value BufferAtomicIAdd(const Value& handle, const Value& address, const Value& value,
                           BufferInstInfo info);
    // Always the 32-bit opcode, whatever the value's type.
    Value BufferAtomicISub(const Value& handle, const Value& address, const Value& value,
                           BufferInstInfo info);
    Value BufferAtomicIMin(const Value& handle, const Value& address, const Value& value,
                           bool is_signed, BufferInstInfo info);
    Value BufferAtomicIMax(const Value& handle, const Value& address, const Value& value,
                           bool is_signed, BufferInstInfo info);
    Value BufferAtomicFMin(const Value& handle, const Value& address, const Value& value,
                           BufferInstInfo info);
    Value BufferAtomicFMax(const Value& handle, const Value& address, const Value& value,
                           BufferInstInfo info);
    Value BufferAtomicInc(const Value& handle, const Value& address, BufferInstInfo info);
    Value BufferAtomicDec(const Value& handle, const Value& address, BufferInstInfo info);
    // And, Or, Xor and CmpSwap: the 32- or 64-bit opcode by the value's type.
    Value BufferAtomicAnd(const Value& handle, const Value& address, const Value& value,
                          BufferInstInfo info);
    Value BufferAtomicOr(const Value& handle, const Value& address, const Value& value,
                         BufferInstInfo info);
    Value BufferAtomicXor(const Value& handle, const Value& address, const Value& value,
                          BufferInstInfo info);
    Value BufferAtomicSwap(const Value& handle, const Value& address, const Value& value,
                           BufferInstInfo info);
    Value BufferAtomicCmpSwap(const Value& handle, const Value& address, const Value& value,
                              const Value& cmp_value, BufferInstInfo info);
    Value BufferAtomicFCmpSwap(const Value& handle, const Value& address, const Value& value,
                               const Value& cmp_value, BufferInstInfo info);

    // Append and consume counters: GetExec first, then the counter op.
    U32 DataAppend(const U32& counter);
    U32 DataConsume(const U32& counter);

    // Images: the info last as the flag word.
    Value ImageHandle(const Value& descriptor_lo, const Value& descriptor_hi);
    Value ImageSampleRaw(const Value& handle, const Value& sampler, const Value& address1,
                         const Value& address2, const Value& address3, const Value& address4,
                         TextureInstInfo info);
    Value ImageSampleImplicitLod(const Value& handle, const Value& coords, const F32& bias,
                                 const Value& offset, TextureInstInfo info);
    Value ImageSampleExplicitLod(const Value& handle, const Value& coords, const F32& lod,
                                 const Value& offset, TextureInstInfo info);
    Value ImageSampleDrefImplicitLod(const Value& handle, const Value& coords, const F32& dref,
                                     const F32& bias, const Value& offset, TextureInstInfo info);
    Value ImageSampleDrefExplicitLod(const Value& handle, const Value& coords, const F32& dref,
                                     const F32& lod, const Value& offset, TextureInstInfo info);
    Value ImageGather(const Value& handle, const Value& coords, const Value& offset,
                      TextureInstInfo info);
    Value ImageGatherDref(const Value& handle, const Value& coords, const Value& offset,
                          const F32& dref, TextureInstInfo info);
    Value ImageQueryDimension(const Value& handle, const U32& lod, const U1& skip_mips,
                              TextureInstInfo info);
    Value ImageQueryLod(const Value& handle, const Value& coords, TextureInstInfo info);
    Value ImageGradient(const Value& handle, const Value& coords, const Value& derivatives_dx,
                        const Value& derivatives_dy, const Value& offset, const F32& lod_clamp,
                        TextureInstInfo info);
    Value ImageRead(const Value& handle, const Value& coords, const U32& lod, const U32& sample,
                    TextureInstInfo info);
    void ImageWrite(const Value& handle, const Value& coords, const U32& lod, const U32& sample,
                    const Value& texel, TextureInstInfo info);
    Value ImageAtomicIAdd(const Value& handle, const Value& coords, const Value& value,
                          TextureInstInfo info);
    Value ImageAtomicSMin(const Value& handle, const Value& coords, const Value& value,
                          TextureInstInfo info);
    Value ImageAtomicUMin(const Value& handle, const Value& coords, const Value& value,
                          TextureInstInfo info);
    Value ImageAtomicIMin(const Value& handle, const Value& coords, const Value& value,
                          bool is_signed, TextureInstInfo info);
    Value ImageAtomicSMax(const Value& handle, const Value& coords, const Value& value,
                          TextureInstInfo info);
    Value ImageAtomicUMax(const Value& handle, const Value& coords, const Value& value,
                          TextureInstInfo info);
    Value ImageAtomicIMax(const Value& handle, const Value& coords, const Value& value,
                          bool is_signed, TextureInstInfo info);
    Value ImageAtomicFMax(const Value& handle, const Value& coords, const Value& value,
                          TextureInstInfo info);
    Value ImageAtomicFMin(const Value& handle, const Value& coords, const Value& value,
                          TextureInstInfo info);
    Value ImageAtomicInc(const Value& handle, const Value& coords, const Value& value,
                         TextureInstInfo info);
    Value ImageAtomicDec(const Value& handle, const Value& coords, const Value& value,
                         TextureInstInfo info);
    Value ImageAtomicAnd(const Value& handle, const Value& coords, const Value& value,
                         TextureInstInfo info);
    Value ImageAtomicOr(const Value& handle, const Value& coords, const Value& value,
                        TextureInstInfo info);
    Value ImageAtomicXor(const Value& handle, const Value& coords, const Value& value,
                         TextureInstInfo info);
    Value ImageAtomicExchange(const Value& handle, const Value& coords, const Value& value,
                              TextureInstInfo info);
    Value ImageAtomicCmpSwap(const Value& handle, const Value& coords, const Value& value,
                             const Value& cmp_value, TextureInstInfo info);
    F32 CubeFaceIndex(const Value& x, const Value& y, const Value& z);
    F32 CubeFaceCoordS(const Value& x, const Value& y, const Value& z);
    F32 CubeFaceCoordT(const Value& x, const Value& y, const Value& z);
    F32 CubeFaceMajorAxis(const Value& x, const Value& y, const Value& z);

    // Lanes and waves.
    U32 LaneId();
    U32 WarpId();
    U32 QuadBroadcast(const U32& value, const U32& quad_lane);
    U32 Shuffle(const U32& value, const U32& lane);
    U32 ShuffleXor(const U32& value, const U32& lane_mask);
    U32 ReadFirstLane(const U32& value);
    U32 ReadLane(const U32& value, const U32& lane);
    U32 WriteLane(const U32& old_value, const U32& value, const U32& lane);
    U64 Ballot(const U1& bit);
    U32 BallotFindLsb(const U64& mask);
    U1 GroupAny(const U1& bit);

  private:
    static Value MakeArg(const Value& value) {
        return value;
    }
    static Value MakeArg(IR::ScalarReg reg) {
        return Value{reg};
    }
    static Value MakeArg(IR::VectorReg reg) {
        return Value{reg};
    }
    static Value MakeArg(IR::VirtualReg reg) {
        return Value{reg};
    }
    static Value MakeArg(IR::Attribute attribute) {
        return Value{attribute};
    }
    static Value MakeArg(IR::Patch patch) {
        return Value{patch};
    }
    static Value MakeArg(u32 imm) {
        return Value{imm};
    }

    // The value written to the slot before in the block, else a new read,
    // which a second read of the slot then gives. A pending write of the
    // slot is made first, so that the read follows it.
    template <typename T, typename... Args> T ReadRegister(u32 slot, Opcode op, Args... args) {
        if (forwarding != nullptr) {
            if (const Value value = forwarding->Read(slot); !value.IsEmpty()) {
                return T{value, typename T::KnownType{}};
            }
            if (forwarding->Pending(slot)) MakeWrite(slot);
        }
        const T value = Inst<T>(op, args...);
        if (forwarding != nullptr) forwarding->ReadMade(slot, value);
        return value;
    }
    // The written value is the write's last operand. While translating, the
    // write is only noted: a later write of the slot replaces it unmade.
    template <typename... Args>
    void WriteRegister(u32 slot, Opcode op, const Value& value, Args... args) {
        if (forwarding == nullptr) {
            Inst(op, args..., value);
            return;
        }
        forwarding->Write(slot, value);
    }
    // The slot's noted write, at the insertion point; a float alone is cast
    // to its bits first.
    void MakeWrite(u32 slot);
    // While translating: a register's float or bits as the block knows
    // them, the other view made from the one it has.
    template <typename Reg> U32 ReadBits(u32 slot, Opcode op, Reg reg);
    template <typename Reg> F32 ReadFloat(u32 slot, Opcode op, Reg reg);
    // Notes a write while translating, and says whether it could: a float
    // immediate needs its bits made.
    bool NoteWrite(u32 slot, const U32F32& value) {
        if (value.Type() != Type::F32) {
            forwarding->Write(slot, value);
            return true;
        }
        if (!value.IsInst()) return false;
        // A float read from bits gives them back without a cast.
        forwarding->WriteFloat(slot, value, Uncast(value, Opcode::BitCastF32U32));
        return true;
    }
    // The instruction a cast of a cast back gives, which constant
    // propagation would fold the pair to; empty for anything else. An
    // immediate stays behind its cast, so that the translator sees what it
    // saw through a register read. The cast's operand has the type the cast
    // was made from.
    static Value Uncast(const Value& value, Opcode reverse) {
        if (!value.IsInst() || value.Inst()->GetOpcode() != reverse) return {};
        const Value inner = value.Inst()->Arg(0);
        return inner.IsInst() ? inner : Value{};
    }
    // The register writes that make more than a note.
    void WriteScalar(IR::ScalarReg reg, const U32F32& value);
    void WriteVector(IR::VectorReg reg, const U32F32& value);
    // The register reads that make or look up more than a known value.
    U32 ReadScalarBits(IR::ScalarReg reg);
    F32 ReadScalarFloat(IR::ScalarReg reg);
    U32 ReadVectorBits(IR::VectorReg reg);
    F32 ReadVectorFloat(IR::VectorReg reg);
    // A float to a scalar or vector slot: kept as it is, its bits made when
    // needed.
    template <typename Reg> void WriteNumber(u32 slot, Opcode op, const U32F32& value, Reg reg);
    // The bits of a slot whose float alone is known, kept with it.
    [[gnu::noinline]] U32 CastFloatBits(u32 slot);

    void WriteVccLanes(const U1& lanes);
    // The mask's halves as VCC's two writes.
    void WriteVccHalves(const U64& mask);
    // Makes the halves of a VCC mask that waits for them, as VCC's writes.
    void SplitVcc();

    // Makes the block's one cast of an instruction to F32, while translating.
    [[gnu::noinline]] F32 SharedFloatCast(const U32& value);

    // An operation whose result type its opcode gives and its caller knows.
    template <typename T, typename... Args> T MakeKnown(Opcode op, const Args&... args) {
        const std::array<Value, sizeof...(Args)> values{args...};
        const Value made{block->PrependNewInst(insertion_point, op, 0, values)};
        if constexpr (std::is_same_v<T, Value>) {
            return made;
        } else {
            return T{made, typename T::KnownType{}};
        }
    }

    template <typename T, std::size_t N>
    T Make(Opcode op, u64 flags, const std::array<Value, N>& args) {
        return T{Value{block->PrependNewInst(insertion_point, op, flags, args)}};
    }
};

template <> U32 IREmitter::BitCast<U32, F32>(const F32& value);
template <> F32 IREmitter::BitCast<F32, U32>(const U32& value);
template <> U16 IREmitter::BitCast<U16, F16>(const F16& value);
template <> F16 IREmitter::BitCast<F16, U16>(const U16& value);
template <> U32 IREmitter::BitCast<U32, U1>(const U1& value);
// A register whose bits or float the block already knows is read inline,
// and a write while translating is noted inline: most operands are.
template <> inline U32 IREmitter::GetScalarReg<U32>(IR::ScalarReg reg) {
    const u32 index = static_cast<u32>(reg);
    if (forwarding != nullptr && index < NUM_SCALAR_REGS) {
        if (const Value& bits = forwarding->Bits(RegTag::Scalar + index); bits.IsInst()) {
            return U32{bits, U32::KnownType{}};
        }
    }
    return ReadScalarBits(reg);
}
template <> inline F32 IREmitter::GetScalarReg<F32>(IR::ScalarReg reg) {
    const u32 index = static_cast<u32>(reg);
    if (forwarding != nullptr && index < NUM_SCALAR_REGS) {
        if (const Value& number = forwarding->Float(RegTag::Scalar + index); !number.IsEmpty()) {
            return F32{number, F32::KnownType{}};
        }
    }
    return ReadScalarFloat(reg);
}
template <> inline U32 IREmitter::GetVectorReg<U32>(IR::VectorReg reg) {
    const u32 index = static_cast<u32>(reg);
    if (forwarding != nullptr && index < NUM_VECTOR_REGS) {
        if (const Value& bits = forwarding->Bits(RegTag::Vector + index); bits.IsInst()) {
            return U32{bits, U32::KnownType{}};
        }
    }
    return ReadVectorBits(reg);
}
inline void IREmitter::SetScalarReg(IR::ScalarReg reg, const U32F32& value) {
    const u32 index = static_cast<u32>(reg);
    if (forwarding != nullptr && index < NUM_SCALAR_REGS &&
        NoteWrite(RegTag::Scalar + index, value)) {
        return;
    }
    WriteScalar(reg, value);
}
inline void IREmitter::SetVectorReg(IR::VectorReg reg, const U32F32& value) {
    const u32 index = static_cast<u32>(reg);
    if (forwarding != nullptr && index < NUM_VECTOR_REGS &&
        NoteWrite(RegTag::Vector + index, value)) {
        return;
    }
    WriteVector(reg, value);
}
template <> inline F32 IREmitter::GetVectorReg<F32>(IR::VectorReg reg) {
    const u32 index = static_cast<u32>(reg);
    if (forwarding != nullptr && index < NUM_VECTOR_REGS) {
        if (const Value& number = forwarding->Float(RegTag::Vector + index); !number.IsEmpty()) {
            return F32{number, F32::KnownType{}};
        }
    }
    return ReadVectorFloat(reg);
}
template <> U32 IREmitter::SharedAtomicInc<U32>(const U32& address, bool is_gds);
template <> U64 IREmitter::SharedAtomicInc<U64>(const U32& address, bool is_gds);
template <> U32 IREmitter::SharedAtomicDec<U32>(const U32& address, bool is_gds);
template <> U64 IREmitter::SharedAtomicDec<U64>(const U32& address, bool is_gds);

} // namespace Shader::IR
