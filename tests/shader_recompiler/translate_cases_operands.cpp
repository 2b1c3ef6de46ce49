// Operand access of every width against the guest's operand rules: inline
// constants read at 32 and 64 bits, literals, input and output modifiers,
// 16-bit halves and packed pairs.
#include <algorithm>
#include <cmath>

#include "translate_cases.h"

namespace TranslateCases {

namespace {

// The guest's half-precision numbers, through the compiler's own type.
u32 H(f32 value) {
    // The conversion rounds to half precision first, then the 16 bits are taken as they are and
    // widened with zeros. H(1.5f) is 0x3E00, so the result can serve as a low half directly or go
    // through Pair.
    return std::bit_cast<u16>(static_cast<_Float16>(value));
}
// The low value is masked so that its excess bits cannot reach the high half, and the shift drops
// the excess of the high value. Pair(0x1FFFF, 2) is 0x0002FFFF.
u32 Pair(u32 lo, u32 hi) {
    return (lo & 0xFFFF) | (hi << 16);
}
// A NaN comes out as a NaN, because the comparisons inside std::max and std::min are false for it
// and both then return their first argument. The DX10 clamp case therefore writes its 0 directly.
f32 Clamp01(f32 value) {
    return std::min(std::max(value, 0.0f), 1.0f);
}

// These cases cover 32-bit and 64-bit operands, and then the order of reads and writes of one
// register. F and D give the bits of a number and AsF and AsD read bits back as one, so an inline
// integer 1 can be expected as the float with that pattern. A few entries carry settings after the
// function, such as dx10_clamp or the register count.
const std::vector<Case> operand_cases = {
    {"inline 1 read as F32 is the smallest subnormal",
     {"v_add_f32 v1, 1, v2"},
     {V(2, 0)},
     [](WaveState& w) { w.SetVector(1, F(AsF(1) + 0.0f)); }},
    {"inline 1 read as F64 is the smallest subnormal",
     {"v_add_f64 v[1:2], 1, v[3:4]"},
     {V64(3, D(0.0))},
     [](WaveState& w) { ForLanes([&](u32 lane) { SetVgpr64(w, 1, lane, D(AsD(1) + 0.0)); }); }},
    {"a literal read as F64 is the double's high word",
     {"v_cvt_f32_f64 v1, 0x3ff00000"},
     {},
     [](WaveState& w) { w.SetVector(1, F(1.0f)); }},
    {"F64 negate and absolute value",
     {"v_add_f64 v[1:2], v[3:4], -v[5:6]", "v_add_f64 v[1:2], |v[3:4]|, 0.5"},
     {V64(3, D(-1.5)), V64(5, D(0.25))},
     [](WaveState& w) {
         // Both instructions write v[1:2], so the final value is the second one's: 1.5 + 0.5 =
         // 2.0.
         ForLanes([&](u32 lane) { SetVgpr64(w, 1, lane, D(std::fabs(-1.5) + 0.5)); });
     }},
    {"inline -1 read as U64 is all ones",
     {"s_mov_b64 s[2:3], -1"},
     {},
     [](WaveState& w) { SetSgpr64(w, 2, ~u64{0}); }},
    {"the output multiplier comes before the clamp",
     {"v_add_f32_e64 v1, v2, v3 clamp mul:2"},
     {V(2, ByMask(0xFFFF'0000'FFFF, F(0.4f), F(-0.1f))), V(3, F(0.4f))},
     [](WaveState& w) {
         ForLanes([&](u32 lane) {
             const f32 sum = AsF(w.vgpr[2][lane]) + AsF(w.vgpr[3][lane]);
             // Doubling must come first. In lanes 0 to 15 and 32 to 47 the sum 0.8 doubles to 1.6
             // and clamps to 1; clamped before doubling it would stay 1.6. The other lanes give
             // about 0.6 and never meet the limit.
             w.vgpr[1][lane] = F(Clamp01(sum * 2.0f));
         });
     }},
    {"the DX10 clamp takes a NaN to 0",
     {"v_add_f32_e64 v1, v2, v3 clamp mul:2"},
     {V(2, ByMask(0xF, F(NAN), F(0.25f))), V(3, F(0.5f))},
     [](WaveState& w) { ForLanes([&](u32 lane) { w.vgpr[1][lane] = F(lane < 4 ? 0.0f : 1.0f); }); },
     {.dx10_clamp = true}},
    {"input negate of an absolute value",
     {"v_add_f32_e64 v1, -|v2|, v3"},
     {V(2, F(-3.0f)), V(3, F(1.0f))},
     [](WaveState& w) { w.SetVector(1, F(-2.0f)); }},
    {"an output multiplier of one half",
     {"v_mul_f32_e64 v1, v2, v3 div:2"},
     {V(2, F(3.0f)), V(3, F(4.0f))},
     [](WaveState& w) { w.SetVector(1, F(6.0f)); }},
    {"inline 1/(2 pi) is its single-precision pattern",
     {"v_mov_b32 v1, 0.15915494"},
     {},
     [](WaveState& w) { w.SetVector(1, 0x3E22F983); }},
    {"the halves of EXEC and VCC and M0 read as 32 bits",
     {"v_mov_b32 v1, exec_hi", "v_mov_b32 v2, vcc_hi", "v_mov_b32 v3, m0"},
     {Exec(0x1234'5678'0000'0001), Vcc(0x9ABC'DEF0'0000'0000), M0(0x55)},
     [](WaveState& w) {
         // The upper word of the 64-bit mask is read as a plain number and reaches the lanes as
         // one value, not as one bit per lane.
         w.SetVector(1, 0x12345678);
         w.SetVector(2, 0x9ABCDEF0);
         w.SetVector(3, 0x55);
     }},
    // A register read gives what the block wrote there last, in either view.
    {"a float read after a relative write reads the moved bits",
     {"v_add_f32 v1, v2, v3", "v_movreld_b32 v0, v4", "v_mul_f32 v5, v1, v1"},
     {V(2, F(1.5f)), V(3, F(0.25f)), V(4, F(3.0f)), M0(1)},
     [](WaveState& w) {
         // M0 is 1, so the relative move names v0 but writes v1. The multiply must then see 3.0
         // and give 9.0; the add's 1.75, if still taken as the value of v1, would give 3.0625.
         w.SetVector(1, F(3.0f));
         w.SetVector(5, F(9.0f));
     },
     {.vgprs = 16}},
    {"a float read after an integer write reads the integer's bits",
     {"v_add_f32 v1, v2, v3", "v_and_b32 v1, v4, v6", "v_mul_f32 v5, v1, v1"},
     {V(2, F(1.5f)), V(3, F(0.25f)), V(4, F(-2.0f)), V(6, 0xFFFFFFFF)},
     [](WaveState& w) {
         // The AND with all ones passes the bits of -2.0 through unchanged, so v1 changes by an
         // integer write and is next read as a float.
         w.SetVector(1, F(-2.0f));
         w.SetVector(5, F(4.0f));
     }},
    {"a read of bits after a float write reads the float's",
     {"v_mov_b32 v1, v4", "v_add_f32 v1, v2, v3", "v_and_b32 v5, v1, v6"},
     {V(2, F(1.5f)), V(3, F(0.25f)), V(4, 0x12345678), V(6, 0xFFFF0000)},
     [](WaveState& w) {
         w.SetVector(1, F(1.75f));
         // The bits of 1.75 are 0x3FE00000, whose low half is already 0. Reading the earlier move
         // instead of the add would give 0x12340000.
         w.SetVector(5, F(1.75f) & 0xFFFF0000);
     }},
    {"a float read after a compare narrows EXEC",
     {"v_add_f32 v1, v2, v3", "v_cmpx_gt_f32 vcc, v1, v4", "v_mul_f32 v5, v1, v1",
      "s_mov_b64 s[6:7], exec"},
     {V(2, ByLane([](u32 l) { return F(static_cast<f32>(l)); })), V(3, F(0.5f)), V(4, F(20.0f)),
      Exec(0x0000'FFFF'FFFF'FFFF)},
     [](WaveState& w) {
         u64 mask = 0;
         ForLanes([&](u32 l) {
             const f32 sum = static_cast<f32>(l) + 0.5f;
             w.vgpr[1][l] = F(sum);
             w.vgpr[5][l] = F(sum * sum);
             // The sum passes 20 from lane 20 on. The bound of 48 comes from the starting EXEC, as
             // the compare gives 0 for a lane that was not active, so the mask covers lanes 20 to
             // 47.
             if (sum > 20.0f && l < 48) mask |= u64{1} << l;
         });
         w.exec = mask;
         // The compare writes its mask to VCC as well as to EXEC, and the scalar move after it
         // copies the narrowed EXEC, so three places hold the same mask.
         w.SetVcc(mask);
         SetSgpr64(w, 6, mask);
     }},
    {"the next block reads what the block before it wrote",
     {"v_add_f32 v1, v2, v3", BlockEdge, "v_mul_f32 v5, v1, v1", "v_and_b32 v6, v1, v7"},
     {V(2, F(1.5f)), V(3, F(0.25f)), V(7, 0xFFFF0000)},
     [](WaveState& w) {
         w.SetVector(1, F(1.75f));
         // BlockEdge splits the instructions in two, so v1 has to survive into the second block,
         // where it is read once as a float here and once as bits for v6.
         w.SetVector(5, F(1.75f * 1.75f));
         w.SetVector(6, F(1.75f) & 0xFFFF0000);
     }},
};

// Here a register holds two 16-bit values, with the low half as the first argument of Pair.
// Without modifiers the low result takes low halves and the high result high halves; op_sel
// changes the choice for the low result and op_sel_hi for the high one. In the mixed instructions
// op_sel_hi instead marks a source as 16-bit, and op_sel then picks its half.
const std::vector<Case> packed_cases = {
    {"a 16-bit write keeps the other half",
     {"v_add_f16 v1, v2, v3"},
     {V(1, 0xABCD1234), V(2, Pair(H(1.5f), 0x7777)), V(3, Pair(H(2.25f), 0x8888))},
     [](WaveState& w) { w.SetVector(1, Pair(H(3.75f), 0xABCD)); }},
    {"a 16-bit float operation reads an inline float as its value",
     {"v_mul_f16 v1, 2.0, v2"},
     {V(1, 0x00010000), V(2, H(-0.75f))},
     [](WaveState& w) { w.SetVector(1, Pair(H(-1.5f), 0x0001)); }},
    {"a packed constant with op_sel_hi reads 0 in the high half",
     {"v_pk_add_u16 v1, 1, v2"},
     {V(2, Pair(0xFFFF, 0x1234))},
     [](WaveState& w) { w.SetVector(1, Pair(0x0000, 0x1234)); }},
    {"a packed constant with op_sel reads 0 in the low half",
     {"v_pk_add_u16 v1, 1, v2 op_sel:[1,0] op_sel_hi:[0,1]"},
     {V(2, Pair(0x0010, 0x1234))},
     [](WaveState& w) { w.SetVector(1, Pair(0x0010, 0x1235)); }},
    {"op_sel picks the halves of a register",
     {"v_pk_add_u16 v1, v2, v3 op_sel:[1,0] op_sel_hi:[0,1]"},
     {V(2, Pair(0x0003, 0x0100)), V(3, Pair(0x0020, 0x4000))},
     [](WaveState& w) { w.SetVector(1, Pair(0x0100 + 0x0020, 0x0003 + 0x4000)); }},
    {"the signed clamp of 40000 and -40000",
     {"v_pk_add_i16 v1, v2, v3 clamp"},
     {V(2, Pair(30000, static_cast<u16>(-30000))), V(3, Pair(10000, static_cast<u16>(-10000)))},
     [](WaveState& w) { w.SetVector(1, Pair(0x7FFF, 0x8000)); }},
    {"the unsigned clamp of 0x10000",
     {"v_pk_add_u16 v1, v2, v3 clamp"},
     {V(2, Pair(0xFFFF, 2)), V(3, Pair(1, 3))},
     [](WaveState& w) { w.SetVector(1, Pair(0xFFFF, 5)); }},
    {"packed shift counts use their low four bits",
     {"v_pk_lshlrev_b16 v1, v2, v3", "v_pk_lshrrev_b16 v4, v2, v3"},
     {V(2, Pair(33, 20)), V(3, Pair(0x8001, 0x0F0F))},
     [](WaveState& w) {
         // The counts come from the first source: 33 keeps 1 and 20 keeps 4. The masks drop what
         // leaves each half, so 0x8001 becomes 0x0002 and 0x0F0F becomes 0xF0F0, with nothing
         // moving from the low half into the high one.
         w.SetVector(1, Pair((0x8001 << (33 & 15)) & 0xFFFF, (0x0F0F << (20 & 15)) & 0xFFFF));
         w.SetVector(4, Pair(0x8001 >> (33 & 15), 0x0F0F >> (20 & 15)));
     }},
    {"packed multiply-add and maximum wrap at 16 bits",
     {"v_pk_mad_u16 v1, v2, v3, v4", "v_pk_max_u16 v5, v2, v3"},
     {V(2, Pair(0x100, 7)), V(3, Pair(0x101, 0xFFFF)), V(4, Pair(5, 9))},
     [](WaveState& w) {
         // The low half is 0x10105 before the mask and 0x0105 after it; the high half is 0x70002
         // and becomes 0x0002.
         w.SetVector(1, Pair((0x100 * 0x101 + 5) & 0xFFFF, (7 * 0xFFFF + 9) & 0xFFFF));
         // The high half tells unsigned from signed: 0xFFFF is the larger as unsigned, whereas as
         // -1 it would lose to 7.
         w.SetVector(5, Pair(0x101, 0xFFFF));
     }},
    {"packed float multiply-add and multiply",
     {"v_pk_fma_f16 v1, v2, v3, v4", "v_pk_mul_f16 v5, v2, v3"},
     {V(2, Pair(H(1.5f), H(-2.0f))), V(3, Pair(H(2.0f), H(0.5f))), V(4, Pair(H(0.25f), H(4.0f)))},
     [](WaveState& w) {
         // The inputs and results are exact in half precision, so rounding plays no part: 1.5 * 2
         // + 0.25 = 3.25 and -2 * 0.5 + 4 = 3.
         w.SetVector(1, Pair(H(3.25f), H(3.0f)));
         w.SetVector(5, Pair(H(3.0f), H(-1.0f)));
     }},
    {"the packed float clamp",
     {"v_pk_add_f16 v1, v2, v3 clamp"},
     {V(2, Pair(H(0.75f), H(-0.5f))), V(3, Pair(H(0.5f), H(0.25f)))},
     [](WaveState& w) { w.SetVector(1, Pair(H(1.0f), H(0.0f))); }},
    {"a mixed source with op_sel_hi and op_sel reads its high half",
     {"v_fma_mix_f32 v1, v2, v3, v4 op_sel:[1,0,0] op_sel_hi:[1,0,0]"},
     {V(2, Pair(H(100.0f), H(1.5f))), V(3, F(3.0f)), V(4, F(0.25f))},
     [](WaveState& w) { w.SetVector(1, F(1.5f * 3.0f + 0.25f)); }},
    {"the mixed multiply-add rounds twice",
     {"v_fma_mix_f32 v1, v2, v3, v4 clamp"},
     {V(2, F(1.0f + 0x1p-12f)), V(3, F(1.0f + 0x1p-12f)), V(4, F(-1.0f))},
     [](WaveState& w) {
         const f32 a = 1.0f + 0x1p-12f;
         // The product needs its own f32 so that it is rounded before the subtraction. The exact
         // square is 1 + 2^-11 + 2^-24, and the last term is a tie that rounds away, leaving 2^-11
         // after subtracting 1. A fused operation would keep the 2^-24.
         const f32 product = a * a;
         w.SetVector(1, F(Clamp01(product - 1.0f)));
     }},
    {"v_mad_mixlo_f16 keeps the high half",
     {"v_fma_mixlo_f16 v1, v2, v3, v4 op_sel_hi:[1,1,1]"},
     {V(1, 0xBEEF0000), V(2, H(2.0f)), V(3, H(-3.0f)), V(4, H(0.5f))},
     [](WaveState& w) { w.SetVector(1, Pair(H(-5.5f), 0xBEEF)); }},
    {"v_mad_mixhi_f16 keeps the low half",
     {"v_fma_mixhi_f16 v1, v2, v3, v4"},
     {V(1, 0x0000CAFE), V(2, F(2.0f)), V(3, F(1.25f)), V(4, F(-1.0f))},
     [](WaveState& w) { w.SetVector(1, Pair(0xCAFE, H(1.5f))); }},
    {"mixed sources negate and take the absolute value",
     {"v_fma_mix_f32 v1, -v2, |v3|, v4"},
     {V(2, F(2.0f)), V(3, F(-3.0f)), V(4, F(1.0f))},
     [](WaveState& w) { w.SetVector(1, F(-2.0f * 3.0f + 1.0f)); }},
};

} // namespace

// The 32-bit and 64-bit table and the packed one are handed out apart, so a case must be added to
// the table whose function should return it. Both spans refer to the tables without copying them.
std::span<const Case> OperandCases() {
    return operand_cases;
}

std::span<const Case> PackedCases() {
    return packed_cases;
}

} // namespace TranslateCases
