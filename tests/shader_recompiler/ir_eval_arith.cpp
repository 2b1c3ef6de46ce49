// The evaluator's value-computing opcodes, as the back end's SPIR-V
// computes them (GLSL.std.450 for the extended instructions).
#include <algorithm>
#include <cmath>
#include <limits>

#include "ir_eval_value.h"

namespace IrEval::Detail {

namespace {

using Shader::IR::Opcode;

using In1 = std::array<u64, 1>;
using In2 = std::array<u64, 2>;
using In3 = std::array<u64, 3>;

// A lane slot is a u64 even for 32-bit values. Cutting a result with this keeps the upper half of
// the slot zero, which the opcodes that share one case for both widths rely on.
constexpr u32 Lo(u64 v) {
    return static_cast<u32>(v);
}
// Goes through u32 first, so only the low half counts and its top bit becomes the sign: 0xFFFFFFFF
// gives -1. A direct signed reading of the whole slot would give 4294967295.
constexpr s32 S(u64 v) {
    return static_cast<s32>(static_cast<u32>(v));
}

// GLSL FMin and FMax: undefined on a NaN.
template <typename T> T FMin(T a, T b, bool& undefined) {
    // The flag is only ever raised here, never lowered, so a caller can chain several calls on one
    // flag and keep an earlier mark. A value is still returned, but it has no meaning once the
    // flag is set.
    if (std::isnan(a) || std::isnan(b)) undefined = true;
    return b < a ? b : a;
}
template <typename T> T FMax(T a, T b, bool& undefined) {
    if (std::isnan(a) || std::isnan(b)) undefined = true;
    return a < b ? b : a;
}
// GLSL NMin and NMax: the number where one operand is NaN.
template <typename T> T NMin(T a, T b) {
    // With two NaNs the first test returns b, so the result is a NaN only when both operands are.
    // Equal operands return a, which decides the sign for a pair of zeros.
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return b < a ? b : a;
}
template <typename T> T NMax(T a, T b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return a < b ? b : a;
}
// An inverted range is undefined as well as a NaN. The first test is false when a bound is a NaN,
// but the inner FMax catches a NaN in x or lo and the outer FMin one in hi.
template <typename T> T FClamp(T x, T lo, T hi, bool& undefined) {
    if (lo > hi) undefined = true;
    return FMin(FMax(x, lo, undefined), hi, undefined);
}

// The hardware class numbering of FPCmpClass32's mask.
u32 FloatClass(f32 value) {
    const u32 bits = std::bit_cast<u32>(value);
    const bool negative = (bits >> 31) != 0;
    // Bit 22 is the top mantissa bit, which tells a quiet NaN (1) from a signalling one (0). The
    // sign of a NaN is ignored.
    if (std::isnan(value)) return (bits & 0x400000) != 0 ? 1 : 0;
    if (std::isinf(value)) return negative ? 2 : 9;
    // Negative zero compares equal to 0.0f, so the sign has to come from the bits and not from a
    // comparison.
    if (value == 0.0f) return negative ? 5 : 6;
    if (std::fpclassify(value) == FP_SUBNORMAL) return negative ? 4 : 7;
    return negative ? 3 : 8;
}

// Truncates toward zero before the range test, so a fraction just below zero is still a valid
// unsigned input: -0.5 becomes -0.0, which is not less than 0, and gives 0.
template <typename T> u64 FloatToInt(T value, bool is_signed, bool& undefined) {
    const T truncated = std::trunc(value);
    const T low = is_signed ? T(-2147483648.0) : T(0.0);
    const T high = is_signed ? T(2147483647.0) : T(4294967295.0);
    if (std::isnan(value) || truncated < low || truncated > high) {
        undefined = true;
        return 0;
    }
    return is_signed ? static_cast<u32>(static_cast<s32>(truncated))
                     : static_cast<u32>(static_cast<s64>(truncated));
}

// Zero has no set bit and gives all ones, that is -1 as a signed value. Otherwise the result
// counts from bit 0: for 0x10 there are 27 leading zeros, and 31 - 27 is 4.
u32 FindMsb(u32 value) {
    return value == 0 ? 0xFFFFFFFFu : 31 - static_cast<u32>(std::countl_zero(value));
}
// Takes 64 bits so that both widths can share it. A 32-bit caller must cut its operand first, or a
// bit in the upper half could be found.
u32 FindLsb(u64 value) {
    return value == 0 ? 0xFFFFFFFFu : static_cast<u32>(std::countr_zero(value));
}

u32 Extract(u32 base, u32 offset, u32 count, bool is_signed, bool& undefined) {
    // The offset and the count are tested one by one first because their u32 sum can wrap: offset
    // 0xFFFFFFFF with count 1 adds up to 0 and would pass the last test alone.
    if (offset > 32 || count > 32 || offset + count > 32) {
        undefined = true;
        return 0;
    }
    // An empty field is defined and gives 0. It must leave here, since the sign test below shifts
    // by count - 1.
    if (count == 0) return 0;
    // The mask is built in 64 bits because a count of 32 is allowed, and shifting a 32-bit one by
    // 32 is undefined in C++.
    const u64 field = (u64{base} >> offset) & ((u64{1} << count) - 1);
    // A set top bit in the field is copied into all bits above it. With base 0xF0, offset 4 and
    // count 4 the field is 0xF; signed, it becomes 0xFFFFFFFF, and unsigned it stays 0xF.
    if (is_signed && (field >> (count - 1)) != 0)
        return static_cast<u32>(field | (~u64{0} << count));
    return static_cast<u32>(field);
}

// Replaces count bits of base, starting at offset, with the low bits of insert. For base 0xFFFF,
// insert 0, offset 4 and count 8 the mask is 0xFF0 and the result 0xF00F.
u64 Insert(u64 base, u64 insert, u32 offset, u32 count, u32 width, bool& undefined) {
    if (offset > width || count > width || offset + count > width) {
        undefined = true;
        return 0;
    }
    // An empty field leaves base as it is. Returning here also covers offset == width, which
    // passes the range test but would make the shift by offset invalid at width 64.
    if (count == 0) return base;
    // A shift by 64 is undefined in C++, so the full-width field gets its own value. The range
    // test lets count 64 through only with offset 0.
    const u64 field = count == 64 ? ~u64{0} : ((u64{1} << count) - 1);
    const u64 mask = field << offset;
    const u64 result = (base & ~mask) | ((insert << offset) & mask);
    return width == 32 ? Lo(result) : result;
}

// Picks the result that belongs to the axis of largest magnitude. The order of the tests settles
// ties: (1, 1, 1) takes rz, and (1, 1, 0) fails the first test and takes ry. The caller computes
// all three candidates beforehand, whichever is chosen.
template <typename T> T CubeSelect(T x, T y, T z, T rx, T ry, T rz) {
    const T ax = std::fabs(x);
    const T ay = std::fabs(y);
    const T az = std::fabs(z);
    if (az >= ax && az >= ay) return rz;
    if (ay >= ax) return ry;
    return rx;
}

// Turns the operand list into a fixed array of N so that Lanewise knows the operand count at
// compile time. The list must hold at least N operands, as nothing checks its length here.
template <std::size_t N, typename Fn>
WaveValue Map(std::span<const WaveValue* const> args, std::string_view what, Fn fn) {
    std::array<const WaveValue*, N> fixed;
    std::copy_n(args.begin(), N, fixed.begin());
    return Lanewise<N>(fixed, what, fn);
}

// Shorthands for lane functions of one, two and three operands.
#define UN(...)                                                                                    \
    Map<1>(args, what, [&](const In1& a, bool& undefined) -> u64 {                                 \
        (void)undefined;                                                                           \
        return __VA_ARGS__;                                                                        \
    })
// The shorthands pick up args and what from the function they are used in, and the expression sees
// its operands as a[0], a[1] and so on. The expression may set undefined to mark its lane. Being
// variadic, they accept expressions with commas outside parentheses.
#define BIN(...)                                                                                   \
    Map<2>(args, what, [&](const In2& a, bool& undefined) -> u64 {                                 \
        (void)undefined;                                                                           \
        return __VA_ARGS__;                                                                        \
    })
#define TRI(...)                                                                                   \
    Map<3>(args, what, [&](const In3& a, bool& undefined) -> u64 {                                 \
        (void)undefined;                                                                           \
        return __VA_ARGS__;                                                                        \
    })

u64 Shift(u64 base, u64 count, u32 width, Opcode op, bool& undefined) {
    // Only the low half of the count is looked at, also for 64-bit shifts. Leaving early keeps the
    // host from running a shift that C++ itself does not define.
    if (Lo(count) >= width) {
        undefined = true;
        return 0;
    }
    const u32 n = Lo(count);
    switch (op) {
    case Opcode::ShiftLeftLogical32:
        // The shift runs in 64 bits and the bits pushed past bit 31 are cut off, so the slot keeps
        // a zero upper half.
        return Lo(base << n);
    case Opcode::ShiftRightLogical32:
        return Lo(base) >> n;
    case Opcode::ShiftRightArithmetic32:
        // Shifts as a signed value to fill with the sign, then goes back through u32 so that a
        // negative result does not spread into the upper half: 0x80000000 shifted by 4 gives
        // 0xF8000000.
        return static_cast<u32>(S(base) >> n);
    case Opcode::ShiftLeftLogical64:
        return base << n;
    case Opcode::ShiftRightLogical64:
        return base >> n;
    // Stands for ShiftRightArithmetic64, the one remaining opcode the callers pass.
    default:
        return static_cast<u64>(static_cast<s64>(base) >> n);
    }
}

} // namespace

// Computes one opcode for the whole wave. An empty optional means that the opcode is not one of
// these, which differs from a result with undefined lanes. The operands are taken by position, so
// the caller has to pass as many as the opcode needs.
std::optional<WaveValue> EvaluateArithmetic(Opcode op, std::span<const WaveValue* const> args,
                                            std::string_view what) {
    switch (op) {
    // Floats, 32-bit.
    case Opcode::FPAbs32:
        // Sign changes work on the bits and not through float arithmetic, so they also apply to
        // zeros and NaNs and leave the other bits alone.
        return UN(a[0] & 0x7FFFFFFFu);
    case Opcode::FPNeg32:
        return UN(Lo(a[0] ^ 0x80000000u));
    case Opcode::FPAdd32:
        return BIN(Bits(F32(a[0]) + F32(a[1])));
    case Opcode::FPSub32:
        return BIN(Bits(F32(a[0]) - F32(a[1])));
    case Opcode::FPMul32:
        return BIN(Bits(F32(a[0]) * F32(a[1])));
    case Opcode::FPDiv32:
        return BIN(Bits(F32(a[0]) / F32(a[1])));
    case Opcode::FPFma32:
        // Rounds once, after the addition. A separate multiply and add would round twice and could
        // differ in the last bit.
        return TRI(Bits(std::fma(F32(a[0]), F32(a[1]), F32(a[2]))));
    case Opcode::FPMax32:
        return BIN(Bits(FMax(F32(a[0]), F32(a[1]), undefined)));
    case Opcode::FPMin32:
        return BIN(Bits(FMin(F32(a[0]), F32(a[1]), undefined)));
    case Opcode::FPMinTri32:
        // NaN operands are skipped, so the result is a NaN only if all three are.
        return TRI(Bits(NMin(F32(a[0]), NMin(F32(a[1]), F32(a[2])))));
    case Opcode::FPMaxTri32:
        return TRI(Bits(NMax(F32(a[0]), NMax(F32(a[1]), F32(a[2])))));
    case Opcode::FPMedTri32:
        return TRI([&] {
            const f32 x = F32(a[0]), y = F32(a[1]), z = F32(a[2]);
            // The median has no meaning with a NaN among the operands, so the result falls back to
            // the smallest of the numbers: (NaN, 2, 7) gives 2.
            if (std::isnan(x) || std::isnan(y) || std::isnan(z)) return Bits(NMin(x, NMin(y, z)));
            // For (5, 1, 3) the smaller of the first pair is 1 and the larger 5; min(5, 3) is 3
            // and max(1, 3) is 3, the middle value. The integer medians below use the same
            // formula.
            return Bits(std::max(std::min(x, y), std::min(std::max(x, y), z)));
        }());
    case Opcode::FPRecip32:
        return UN(Bits(1.0f / F32(a[0])));
    case Opcode::FPRecipSqrt32:
        // The root and the division are done in f64 and narrowed to f32 only at the end, so f32
        // rounding happens once.
        return UN(Bits(static_cast<f32>(1.0 / std::sqrt(static_cast<f64>(F32(a[0]))))));
    case Opcode::FPSqrt:
        return UN(Bits(std::sqrt(F32(a[0]))));
    case Opcode::FPSin:
        // The operand counts full turns, not radians: 0.25 is a quarter turn and gives a sine of
        // about 1.
        return UN(Bits(std::sin(6.2831855f * F32(a[0]))));
    case Opcode::FPCos:
        return UN(Bits(std::cos(6.2831855f * F32(a[0]))));
    case Opcode::FPExp2:
        return UN(Bits(std::exp2(F32(a[0]))));
    case Opcode::FPLog2:
        return UN(Bits(std::log2(F32(a[0]))));
    case Opcode::FPPow:
        return BIN(Bits(std::pow(F32(a[0]), F32(a[1]))));
    case Opcode::FPLdexp:
        return BIN(Bits(std::ldexp(F32(a[0]), S(a[1]))));
    case Opcode::FPSaturate32:
        // The maximum with 0 runs first and drops a NaN, so a NaN saturates to 0 and is not
        // undefined, unlike in FPClamp32.
        return UN(Bits(NMin(NMax(F32(a[0]), 0.0f), 1.0f)));
    case Opcode::FPClamp32:
        return TRI(Bits(FClamp(F32(a[0]), F32(a[1]), F32(a[2]), undefined)));
    case Opcode::FPRoundEven32:
        // std::nearbyint follows the current rounding mode of the host. In the default mode ties
        // go to even: 2.5 gives 2 and 3.5 gives 4.
        return UN(Bits(std::nearbyint(F32(a[0]))));
    case Opcode::FPFloor32:
        return UN(Bits(std::floor(F32(a[0]))));
    case Opcode::FPCeil32:
        return UN(Bits(std::ceil(F32(a[0]))));
    case Opcode::FPTrunc32:
        return UN(Bits(std::trunc(F32(a[0]))));
    case Opcode::FPFract32:
        // Subtracting the floor keeps the fraction of a negative value positive: -0.25 has floor
        // -1 and gives 0.75.
        return UN(Bits(F32(a[0]) - std::floor(F32(a[0]))));
    case Opcode::FPFrexpSig32:
        return UN([&] {
            int exponent;
            // The significand is in [0.5, 1) by magnitude, so 8.0 gives 0.5 here and 4 from
            // FPFrexpExp32. An infinity or NaN comes back as itself, so unlike the exponent this
            // result stays defined.
            return Bits(std::frexp(F32(a[0]), &exponent));
        }());
    case Opcode::FPFrexpExp32:
        return UN([&] {
            if (!std::isfinite(F32(a[0]))) undefined = true;
            // std::frexp leaves the exponent unspecified for an infinity or NaN, so the lane is
            // marked undefined for those above.
            int exponent = 0;
            std::frexp(F32(a[0]), &exponent);
            return static_cast<u64>(static_cast<u32>(exponent));
        }());
    // Floats, 64-bit.
    case Opcode::FPAbs64:
        return UN(a[0] & ~(u64{1} << 63));
    case Opcode::FPNeg64:
        return UN(a[0] ^ (u64{1} << 63));
    case Opcode::FPAdd64:
        return BIN(Bits(F64(a[0]) + F64(a[1])));
    case Opcode::FPMul64:
        return BIN(Bits(F64(a[0]) * F64(a[1])));
    case Opcode::FPDiv64:
        return BIN(Bits(F64(a[0]) / F64(a[1])));
    case Opcode::FPFma64:
        return TRI(Bits(std::fma(F64(a[0]), F64(a[1]), F64(a[2]))));
    case Opcode::FPMax64:
        return BIN(Bits(FMax(F64(a[0]), F64(a[1]), undefined)));
    case Opcode::FPMin64:
        return BIN(Bits(FMin(F64(a[0]), F64(a[1]), undefined)));
    case Opcode::FPRecip64:
        return UN(Bits(1.0 / F64(a[0])));
    case Opcode::FPRecipSqrt64:
        return UN(Bits(1.0 / std::sqrt(F64(a[0]))));
    case Opcode::FPSaturate64:
        return UN(Bits(NMin(NMax(F64(a[0]), 0.0), 1.0)));
    case Opcode::FPClamp64:
        return TRI(Bits(FClamp(F64(a[0]), F64(a[1]), F64(a[2]), undefined)));
    case Opcode::FPRoundEven64:
        return UN(Bits(std::nearbyint(F64(a[0]))));
    case Opcode::FPFloor64:
        return UN(Bits(std::floor(F64(a[0]))));
    case Opcode::FPCeil64:
        return UN(Bits(std::ceil(F64(a[0]))));
    case Opcode::FPTrunc64:
        return UN(Bits(std::trunc(F64(a[0]))));
    case Opcode::FPFract64:
        return UN(Bits(F64(a[0]) - std::floor(F64(a[0]))));
    case Opcode::FPFrexpSig64:
        return UN([&] {
            int exponent;
            return Bits(std::frexp(F64(a[0]), &exponent));
        }());
    case Opcode::FPFrexpExp64:
        return UN([&] {
            if (!std::isfinite(F64(a[0]))) undefined = true;
            int exponent = 0;
            std::frexp(F64(a[0]), &exponent);
            return static_cast<u64>(static_cast<u32>(exponent));
        }());
        // Float comparisons: the unordered forms hold on a NaN.
#define ZARN_FP_COMPARE(name, expr)                                                                \
    case Opcode::FPOrd##name##32:                                                                  \
        return BIN(!std::isnan(F32(a[0])) && !std::isnan(F32(a[1])) &&                             \
                   (F32(a[0]) expr F32(a[1])));                                                    \
    case Opcode::FPOrd##name##64:                                                                  \
        return BIN(!std::isnan(F64(a[0])) && !std::isnan(F64(a[1])) &&                             \
                   (F64(a[0]) expr F64(a[1])));                                                    \
    case Opcode::FPUnord##name##32:                                                                \
        return BIN(std::isnan(F32(a[0])) || std::isnan(F32(a[1])) || (F32(a[0]) expr F32(a[1])));  \
    case Opcode::FPUnord##name##64:                                                                \
        return BIN(std::isnan(F64(a[0])) || std::isnan(F64(a[1])) || (F64(a[0]) expr F64(a[1])));
        // One use makes four cases: ordered and unordered, in 32 and 64 bits. The explicit NaN
        // tests matter because the C++ operators differ on a NaN: != holds and the others do not,
        // so ordered NotEqual has to exclude it and the unordered rest have to add it.
        ZARN_FP_COMPARE(Equal, ==)
        ZARN_FP_COMPARE(NotEqual, !=)
        ZARN_FP_COMPARE(LessThan, <)
        ZARN_FP_COMPARE(GreaterThan, >)
        ZARN_FP_COMPARE(LessThanEqual, <=)
        ZARN_FP_COMPARE(GreaterThanEqual, >=)
#undef ZARN_FP_COMPARE
    case Opcode::FPIsNan32:
        return UN(std::isnan(F32(a[0])));
    case Opcode::FPIsNan64:
        return UN(std::isnan(F64(a[0])));
    case Opcode::FPIsInf32:
        return UN(std::isinf(F32(a[0])));
    case Opcode::FPIsInf64:
        return UN(std::isinf(F64(a[0])));
    case Opcode::FPCmpClass32:
        // The second operand is a mask with one bit per class. Negative zero is class 5, so a mask
        // of 0x60, bits 5 and 6, gives 1 for a zero of either sign.
        return BIN((Lo(a[1]) >> FloatClass(F32(a[0]))) & 1);
    // Integers.
    case Opcode::IAdd32:
        return BIN(Lo(a[0] + a[1]));
    case Opcode::IAdd64:
        return BIN(a[0] + a[1]);
    case Opcode::ISub32:
        return BIN(Lo(a[0] - a[1]));
    case Opcode::ISub64:
        return BIN(a[0] - a[1]);
    case Opcode::IMul32:
        // The low 32 bits of a product are the same for signed and unsigned operands, so one
        // opcode serves both.
        return BIN(Lo(a[0] * a[1]));
    case Opcode::IMul64:
        return BIN(a[0] * a[1]);
    case Opcode::SMulHi:
        // Both operands are sign-extended before multiplying: -1 times 2 is -2, whose upper half
        // is 0xFFFFFFFF. UMulHi on the same bits gives 1.
        return BIN(static_cast<u32>((s64{S(a[0])} * s64{S(a[1])}) >> 32));
    case Opcode::UMulHi:
        return BIN((u64{Lo(a[0])} * u64{Lo(a[1])}) >> 32);
    case Opcode::SDiv32:
    case Opcode::SMod32:
        return BIN([&]() -> u64 {
            const s32 x = S(a[0]), y = S(a[1]);
            // The smallest s32 divided by -1 does not fit in 32 bits and counts as undefined too.
            // Leaving early also keeps the host from running a division that C++ does not define,
            // for the quotient and the remainder alike.
            if (y == 0 || (x == std::numeric_limits<s32>::min() && y == -1)) {
                undefined = true;
                return 0;
            }
            return static_cast<u32>(op == Opcode::SDiv32 ? x / y : x % y);
        }());
    case Opcode::UDiv32:
    case Opcode::UMod32:
        return BIN([&]() -> u64 {
            if (Lo(a[1]) == 0) {
                undefined = true;
                return 0;
            }
            return op == Opcode::UDiv32 ? Lo(a[0]) / Lo(a[1]) : Lo(a[0]) % Lo(a[1]);
        }());
    case Opcode::INeg32:
        return UN(Lo(0 - a[0]));
    case Opcode::INeg64:
        return UN(0 - a[0]);
    case Opcode::IAbs32:
        // Negates in unsigned arithmetic, which wraps: 0x80000000 has no positive counterpart and
        // stays as it is.
        return UN(S(a[0]) < 0 ? Lo(0 - a[0]) : Lo(a[0]));
    case Opcode::ShiftLeftLogical32:
    case Opcode::ShiftRightLogical32:
    case Opcode::ShiftRightArithmetic32:
        return BIN(Shift(a[0], a[1], 32, op, undefined));
    case Opcode::ShiftLeftLogical64:
    case Opcode::ShiftRightLogical64:
    case Opcode::ShiftRightArithmetic64:
        return BIN(Shift(a[0], a[1], 64, op, undefined));
    case Opcode::BitwiseAnd32:
    case Opcode::BitwiseAnd64:
        // Serves both widths without a cut, because two slots with a zero upper half give one
        // again. The same holds for the or and xor below, but not for the complement.
        return BIN(a[0] & a[1]);
    case Opcode::BitwiseOr32:
    case Opcode::BitwiseOr64:
        return BIN(a[0] | a[1]);
    case Opcode::BitwiseXor32:
    case Opcode::BitwiseXor64:
        return BIN(a[0] ^ a[1]);
    case Opcode::BitwiseNot32:
        // The complement sets the whole upper half of a 32-bit slot, so it has to be cut.
        return UN(Lo(~a[0]));
    case Opcode::BitwiseNot64:
        return UN(~a[0]);
    case Opcode::BitFieldInsert32:
        // Four operands, in the order base, insert, offset and count, are more than the shorthands
        // cover.
        return Map<4>(args, what, [&](const std::array<u64, 4>& a, bool& undefined) -> u64 {
            return Insert(a[0], a[1], Lo(a[2]), Lo(a[3]), 32, undefined);
        });
    case Opcode::BitFieldInsert64:
        return Map<4>(args, what, [&](const std::array<u64, 4>& a, bool& undefined) -> u64 {
            return Insert(a[0], a[1], Lo(a[2]), Lo(a[3]), 64, undefined);
        });
    case Opcode::BitFieldSExtract:
        return TRI(Extract(Lo(a[0]), Lo(a[1]), Lo(a[2]), true, undefined));
    case Opcode::BitFieldUExtract:
        return TRI(Extract(Lo(a[0]), Lo(a[1]), Lo(a[2]), false, undefined));
    case Opcode::BitReverse32:
        return UN([&] {
            u32 value = Lo(a[0]), reversed = 0;
            for (u32 i = 0; i < 32; ++i) {
                reversed |= ((value >> i) & 1) << (31 - i);
            }
            return u64{reversed};
        }());
    case Opcode::BitCount32:
        return UN(static_cast<u32>(std::popcount(Lo(a[0]))));
    case Opcode::BitCount64:
        return UN(static_cast<u32>(std::popcount(a[0])));
    case Opcode::FindSMsb32:
        // Looks for the highest bit that differs from the sign, so a negative value is inverted
        // first. For both 0 and -1 there is none, and the result is all ones.
        return UN(FindMsb(S(a[0]) < 0 ? ~Lo(a[0]) : Lo(a[0])));
    case Opcode::FindUMsb32:
        return UN(FindMsb(Lo(a[0])));
    case Opcode::FindUMsb64:
        // Adds 32 only when the upper half has a set bit. Otherwise the lower half decides alone,
        // so a zero operand still gives all ones.
        return UN(a[0] >> 32 != 0 ? FindMsb(static_cast<u32>(a[0] >> 32)) + 32 : FindMsb(Lo(a[0])));
    case Opcode::FindILsb32:
        return UN(FindLsb(Lo(a[0])));
    case Opcode::FindILsb64:
        return UN(FindLsb(a[0]));
    case Opcode::SMin32:
        return BIN(static_cast<u32>(std::min(S(a[0]), S(a[1]))));
    case Opcode::UMin32:
        return BIN(std::min(Lo(a[0]), Lo(a[1])));
    case Opcode::SMax32:
        return BIN(static_cast<u32>(std::max(S(a[0]), S(a[1]))));
    case Opcode::UMax32:
        return BIN(std::max(Lo(a[0]), Lo(a[1])));
    case Opcode::SMinTri32:
        return TRI(static_cast<u32>(std::min({S(a[0]), S(a[1]), S(a[2])})));
    case Opcode::UMinTri32:
        return TRI(std::min({Lo(a[0]), Lo(a[1]), Lo(a[2])}));
    case Opcode::SMaxTri32:
        return TRI(static_cast<u32>(std::max({S(a[0]), S(a[1]), S(a[2])})));
    case Opcode::UMaxTri32:
        return TRI(std::max({Lo(a[0]), Lo(a[1]), Lo(a[2])}));
    case Opcode::SMedTri32:
        return TRI(static_cast<u32>(
            std::max(std::min(S(a[0]), S(a[1])), std::min(std::max(S(a[0]), S(a[1])), S(a[2])))));
    case Opcode::UMedTri32:
        return TRI(std::max(std::min(Lo(a[0]), Lo(a[1])),
                            std::min(std::max(Lo(a[0]), Lo(a[1])), Lo(a[2]))));
    case Opcode::SClamp32:
        return TRI([&] {
            // Inverted bounds make the result undefined. The minimum and maximum below are still
            // valid C++ then, whereas std::clamp would not be.
            if (S(a[1]) > S(a[2])) undefined = true;
            return static_cast<u64>(
                static_cast<u32>(std::min(std::max(S(a[0]), S(a[1])), S(a[2]))));
        }());
    case Opcode::UClamp32:
        return TRI([&] {
            if (Lo(a[1]) > Lo(a[2])) undefined = true;
            return u64{std::min(std::max(Lo(a[0]), Lo(a[1])), Lo(a[2]))};
        }());
    // Integer comparisons.
    case Opcode::SLessThan32:
        // Signed comparisons in 32 bits need the cast, since -1 is held as 0xFFFFFFFF and would
        // look larger than 0 in the full slot.
        return BIN(S(a[0]) < S(a[1]));
    case Opcode::SLessThan64:
        return BIN(static_cast<s64>(a[0]) < static_cast<s64>(a[1]));
    case Opcode::ULessThan32:
    case Opcode::ULessThan64:
        // Compares whole slots for both widths, which is right for 32-bit operands only while
        // their upper halves are zero. The equality tests and the other unsigned comparisons rely
        // on the same rule.
        return BIN(a[0] < a[1]);
    case Opcode::IEqual32:
    case Opcode::IEqual64:
        return BIN(a[0] == a[1]);
    case Opcode::SLessThanEqual32:
        return BIN(S(a[0]) <= S(a[1]));
    case Opcode::SLessThanEqual64:
        return BIN(static_cast<s64>(a[0]) <= static_cast<s64>(a[1]));
    case Opcode::ULessThanEqual32:
    case Opcode::ULessThanEqual64:
        return BIN(a[0] <= a[1]);
    case Opcode::SGreaterThan32:
        return BIN(S(a[0]) > S(a[1]));
    case Opcode::SGreaterThan64:
        return BIN(static_cast<s64>(a[0]) > static_cast<s64>(a[1]));
    case Opcode::UGreaterThan32:
    case Opcode::UGreaterThan64:
        return BIN(a[0] > a[1]);
    case Opcode::INotEqual32:
    case Opcode::INotEqual64:
        return BIN(a[0] != a[1]);
    case Opcode::SGreaterThanEqual32:
        return BIN(S(a[0]) >= S(a[1]));
    case Opcode::SGreaterThanEqual64:
        return BIN(static_cast<s64>(a[0]) >= static_cast<s64>(a[1]));
    case Opcode::UGreaterThanEqual32:
    case Opcode::UGreaterThanEqual64:
        return BIN(a[0] >= a[1]);
    // Logic.
    case Opcode::LogicalOr:
        return BIN(a[0] | a[1]);
    case Opcode::LogicalAnd:
        return BIN(a[0] & a[1]);
    case Opcode::LogicalXor:
        return BIN(a[0] ^ a[1]);
    case Opcode::LogicalNot:
        // Flips only the lowest bit, so a boolean has to be held as exactly 0 or 1.
        return UN(a[0] ^ 1);
    // Conversions.
    case Opcode::ConvertS32F32:
        return UN(FloatToInt(F32(a[0]), true, undefined));
    case Opcode::ConvertS32F64:
        return UN(FloatToInt(F64(a[0]), true, undefined));
    case Opcode::ConvertU32F32:
        return UN(FloatToInt(F32(a[0]), false, undefined));
    case Opcode::ConvertF16F32:
        return UN(F32ToF16(F32(a[0])));
    case Opcode::ConvertF32F16:
        return UN(Bits(F16ToF32(static_cast<u16>(a[0]))));
    case Opcode::ConvertF32F64:
        return UN(Bits(static_cast<f32>(F64(a[0]))));
    case Opcode::ConvertF64F32:
        return UN(Bits(static_cast<f64>(F32(a[0]))));
    case Opcode::ConvertF32S32:
        return UN(Bits(static_cast<f32>(S(a[0]))));
    case Opcode::ConvertF32U32:
        return UN(Bits(static_cast<f32>(Lo(a[0]))));
    case Opcode::ConvertF64S32:
        return UN(Bits(static_cast<f64>(S(a[0]))));
    case Opcode::ConvertF64U32:
        return UN(Bits(static_cast<f64>(Lo(a[0]))));
    case Opcode::ConvertF32U16:
        return UN(Bits(static_cast<f32>(a[0] & 0xFFFF)));
    case Opcode::ConvertU16U32:
        return UN(a[0] & 0xFFFF);
    case Opcode::ConvertU8U32:
        return UN(a[0] & 0xFF);
    case Opcode::ConvertU32U16:
    case Opcode::ConvertU32U8:
    case Opcode::ConvertU64U32:
        // Widening an unsigned value changes nothing, provided the bits above the narrow value are
        // already zero, as ConvertU16U32 and ConvertU8U32 leave them.
        return UN(a[0]);
    case Opcode::ConvertS32S8:
        // The narrow cast drops the upper bits and the widening copies the sign: 0xFF becomes -1,
        // held as 0xFFFFFFFF.
        return UN(static_cast<u32>(s32{static_cast<s8>(a[0])}));
    case Opcode::ConvertS32S16:
        return UN(static_cast<u32>(s32{static_cast<s16>(a[0])}));
    // Selects and bit casts: the select keeps only the chosen value.
    case Opcode::SelectU1:
    case Opcode::SelectU32:
    case Opcode::SelectF32:
    case Opcode::SelectU64: {
        // Written out lane by lane because an undefined value in the operand that was not chosen
        // must not mark the result.
        WaveValue out;
        for (u32 lane = 0; lane < WaveSize; ++lane) {
            const u64 bit = u64{1} << lane;
            const bool condition = args[0]->lanes[lane].c[0] != 0;
            const WaveValue& chosen = condition ? *args[1] : *args[2];
            out.lanes[lane] = chosen.lanes[lane];
            // An undefined condition makes the lane undefined whichever operand was read, and its
            // reason takes precedence over that of the chosen value.
            if ((args[0]->undefined & bit) != 0) {
                out.MarkUndefined(lane, args[0]->why);
            } else if ((chosen.undefined & bit) != 0) {
                out.MarkUndefined(lane, chosen.why);
            }
        }
        return out;
    }
    case Opcode::BitCastU16F16:
    case Opcode::BitCastU32F32:
    case Opcode::BitCastF16U16:
    case Opcode::BitCastF32U32:
        return UN(a[0]);
    // Cube maps, by the major axis (ties go to z, then y).
    case Opcode::CubeFaceIndex:
        return TRI([&] {
            const f32 x = F32(a[0]), y = F32(a[1]), z = F32(a[2]);
            // The faces are numbered in pairs per axis, with the odd one for the negative side,
            // and returned as a float. For (0, -3, 1) the y axis wins and y is negative, which
            // gives 3.0.
            return Bits(
                CubeSelect(x, y, z, x < 0 ? 1.0f : 0.0f, y < 0 ? 3.0f : 2.0f, z < 0 ? 5.0f : 4.0f));
        }());
    case Opcode::CubeFaceCoordS:
        return TRI([&] {
            const f32 x = F32(a[0]), y = F32(a[1]), z = F32(a[2]);
            // The candidates are for the x, y and z axis in turn, and flip with the sign of the
            // axis where the face is seen from the other side. The coordinate is not yet divided
            // by the major axis.
            return Bits(CubeSelect(x, y, z, x < 0 ? z : -z, x, z < 0 ? -x : x));
        }());
    case Opcode::CubeFaceCoordT:
        return TRI([&] {
            const f32 x = F32(a[0]), y = F32(a[1]), z = F32(a[2]);
            return Bits(CubeSelect(x, y, z, -y, y < 0 ? -z : z, -y));
        }());
    case Opcode::CubeFaceMajorAxis:
        return TRI([&] {
            const f32 x = F32(a[0]), y = F32(a[1]), z = F32(a[2]);
            // Doubled and with its sign kept: (0, -3, 1) gives -6.
            return Bits(CubeSelect(x, y, z, 2 * x, 2 * y, 2 * z));
        }());
    default:
        return std::nullopt;
    }
}

#undef UN
#undef BIN
#undef TRI

// Converts in integer arithmetic, rounding to nearest with ties to even, so the result does not
// depend on the rounding mode of the host.
u16 F32ToF16(f32 value) {
    const u32 bits = std::bit_cast<u32>(value);
    const u32 sign = (bits >> 16) & 0x8000;
    const u32 exponent = (bits >> 23) & 0xFF;
    const u32 mantissa = bits & 0x7FFFFF;
    if (exponent == 0xFF) {
        // Infinity, or a quiet NaN keeping the payload's top bits.
        return static_cast<u16>(sign | 0x7C00 | (mantissa != 0 ? 0x200 | (mantissa >> 13) : 0));
    }
    if (exponent == 0 && mantissa == 0) return static_cast<u16>(sign);
    // value = m * 2^(e - 23) exactly.
    const u32 m = exponent == 0 ? mantissa : mantissa | 0x800000;
    // A denormal has no implicit leading one and shares the exponent of the smallest normal
    // values, hence -126 and not -127.
    const s32 e = exponent == 0 ? -126 : static_cast<s32>(exponent) - 127;
    // From 2^16 on a value is past the half range and becomes an infinity. Values just below it
    // can still round up to one later.
    if (e >= 16) return static_cast<u16>(sign | 0x7C00);
    // Keep 11 significant bits for a normal half, fewer below 2^-14.
    const s32 shift = 13 + std::max(0, -14 - e);
    // The shift grows as the value shrinks and can pass 100, and shifting a u32 by 32 or more is
    // undefined in C++. Such values lie far below half of the smallest denormal half, so they
    // round to a signed zero.
    if (shift >= 32) return static_cast<u16>(sign);
    u32 kept = m >> shift;
    const u32 rest = m & ((1u << shift) - 1);
    const u32 half = 1u << (shift - 1);
    // Rounds up above the midpoint, and at the midpoint only if the kept value is odd. For 65520.0
    // kept is 0x7FF and rest equals half, so kept becomes 0x800 and the result is 0x7C00, an
    // infinity.
    if (rest > half || (rest == half && (kept & 1) != 0)) ++kept;
    // A carry out of the mantissa moves into the exponent by itself.
    const u32 magnitude = e >= -14 ? (static_cast<u32>(e + 15) << 10) + kept - 0x400 : kept;
    // A normal magnitude has 0x400 taken off because kept still holds the implicit leading one:
    // for 1.0, e is 0 and kept is 0x400, which gives 15 << 10, or 0x3C00. Below 2^-14 kept is the
    // whole encoding.
    return static_cast<u16>(sign | std::min(magnitude, 0x7C00u));
}

f32 F16ToF32(u16 bits) {
    const u32 sign = (u32{bits} & 0x8000) << 16;
    const u32 exponent = (bits >> 10) & 0x1F;
    const u32 mantissa = bits & 0x3FF;
    // Covers infinities and NaNs: the exponent becomes all ones and the mantissa moves to the top
    // bits, so a zero mantissa stays an infinity and a NaN keeps its payload.
    if (exponent == 0x1F) return std::bit_cast<f32>(sign | 0x7F800000 | (mantissa << 13));
    if (exponent == 0) {
        // Zeros and denormals are multiples of 2^-24, all of them exact in an f32. Negating the
        // float afterwards keeps the sign of a zero too.
        const f32 magnitude = static_cast<f32>(mantissa) * 0x1p-24f;
        return sign != 0 ? -magnitude : magnitude;
    }
    // Changes the exponent bias from 15 to 127 by adding 112: 0x3C00 has exponent 15, which
    // becomes 127, and gives 1.0. No rounding is needed in this direction.
    return std::bit_cast<f32>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

} // namespace IrEval::Detail
