// Vector integer operations against the guest's: carries in and out of VCC
// or a register pair, shifts whose counts keep their low bits only, bit
// fields and funnel shifts.
#include <bit>

#include "translate_cases.h"

namespace TranslateCases {

namespace {

// The sum must come from u32 operands widened to u64 before adding. Two such operands and a
// carry-in reach at most 0x1'FFFF'FFFF, so the result is 0 or 1 and callers can shift it to their
// lane's bit without touching a neighbour's.
u64 Carry(u64 sum) {
    return sum >> 32;
}

// Per-lane 0 or 1 from a mask, as carry inputs are.
u64 MaskOf(const std::function<bool(u32)>& fn) {
    u64 mask = 0;
    for (u32 lane = 0; lane < WaveSize; ++lane) {
        // The bool is widened to u64 before the shift; a promoted int shifted by 32 or more would
        // be undefined for the upper lanes.
        mask |= u64{fn(lane)} << lane;
    }
    return mask;
}

constexpr u64 Lanes0To7 = 0xFF;

// An entry holds a name, the instructions, the starting registers and a function that turns the
// starting state into the expected one. The function finds its inputs in the state it is given, so
// it must read a register before overwriting it. What it leaves alone is expected unchanged: the
// v_mad_u64_u32 case keeps VCC at 0x1234 by not writing it. ByMask gives its second argument to
// lanes whose mask bit is set and its third to the others.
const std::vector<Case> cases = {
    {"v_add_i32 carries into VCC",
     {"v_add_i32 v1, vcc, v2, v3"},
     {V(2, 0xFFFFFFFF), V(3, ByMask(0xF0F0'0000'0000'F0F0, 1, 0))},
     [](WaveState& w) {
         u64 carry = 0;
         ForLanes([&](u32 l) {
             // Where v3 is 1 the sum is 0x1'0000'0000, so v1 becomes 0 and the lane's bit is set;
             // elsewhere v1 stays 0xFFFFFFFF with no carry. VCC therefore ends equal to the mask
             // that built v3.
             const u64 sum = u64{w.vgpr[2][l]} + w.vgpr[3][l];
             w.vgpr[1][l] = static_cast<u32>(sum);
             carry |= Carry(sum) << l;
         });
         w.SetVcc(carry);
     }},
    // A carry into VCC is made only once something reads VCC: a read, a
    // write of one half and the block's end each still see it; a compare
    // writing all of VCC replaces it.
    {"A carry into VCC reaches a read and a half-write of VCC",
     {"v_add_i32 v1, vcc, v2, v3", "v_cndmask_b32 v4, v5, v6, vcc", "v_cmp_gt_u32 vcc, v2, v3",
      "v_add_i32 v1, vcc, v1, v3", "s_mov_b32 vcc_hi, s4"},
     {V(2, ByLane([](u32 l) { return 0xFFFFFFE0u + l; })), V(3, ByLane([](u32 l) { return l; })),
      V(5, 5), V(6, 6), S(4, 0x1234'5678)},
     [](WaveState& w) {
         // Holds the carry of the second add, the one whose low half survives to the end. The
         // first carry shows up in v4 instead, and the compare's mask is gone once the second add
         // writes VCC.
         u64 second = 0;
         ForLanes([&](u32 l) {
             const u64 sum = u64{w.vgpr[2][l]} + w.vgpr[3][l];
             // The sum is 0xFFFFFFE0 + 2l for lanes below 32, so lanes 16 to 31 carry and take 6.
             // From lane 32 on v2 itself has wrapped to l - 32, so those lanes take 5.
             w.vgpr[4][l] = Carry(sum) != 0 ? w.vgpr[6][l] : w.vgpr[5][l];
             // v1 kept the low 32 bits of the first sum, so the mask is needed here or the first
             // carry would be counted again. Lanes 11 to 15 carry this time: lane 11 adds
             // 0xFFFFFFF6 and 11.
             const u64 again = (sum & 0xFFFFFFFF) + w.vgpr[3][l];
             w.vgpr[1][l] = static_cast<u32>(again);
             second |= Carry(again) << l;
         });
         // The move into vcc_hi replaces the upper 32 lanes' bits and must leave the pending carry
         // in the lower half, giving 0x1234'5678'0000'F800.
         w.SetVcc((second & 0xFFFFFFFF) | u64{0x1234'5678} << 32);
     }},
    {"A compare into VCC replaces the carry before it",
     {"v_add_i32 v1, vcc, v2, v3", "v_cmp_gt_u32 vcc, v2, v3"},
     {V(2, ByLane([](u32 l) { return 0xFFFFFFE0u + l; })), V(3, ByLane([](u32 l) { return l; }))},
     [](WaveState& w) {
         u64 greater = 0;
         ForLanes([&](u32 l) {
             w.vgpr[1][l] = w.vgpr[2][l] + w.vgpr[3][l];
             // True in lanes 0 to 31, where v2 is still near 2^32, and false from lane 32, where
             // it has wrapped to l - 32. The add's carry would have been lanes 16 to 31, so a
             // carry left in VCC gives a different mask.
             greater |= u64{w.vgpr[2][l] > w.vgpr[3][l]} << l;
         });
         w.SetVcc(greater);
     }},
    {"v_add_i32 in VOP3 carries into its register pair",
     {"v_add_i32_e64 v1, s[4:5], v2, v3"},
     {V(2, 0xFFFFFFFF), V(3, ByLane([](u32 l) { return l % 3; }))},
     [](WaveState& w) {
         // v3 cycles through 0, 1 and 2, so lane 0 has no carry, lane 1 wraps to 0 and lane 2
         // wraps to 1. The mask goes to s[4:5] and VCC is left as it was.
         u64 carry = 0;
         ForLanes([&](u32 l) {
             const u64 sum = u64{w.vgpr[2][l]} + w.vgpr[3][l];
             w.vgpr[1][l] = static_cast<u32>(sum);
             carry |= Carry(sum) << l;
         });
         SetSgpr64(w, 4, carry);
     }},
    {"v_addc_u32 carries from its second add",
     {"v_addc_u32 v1, vcc, v2, v3, vcc"},
     {V(2, 0xFFFFFFFF), V(3, ByMask(Lanes0To7 << 8, 1, 0)), Vcc(0x0F0F)},
     [](WaveState& w) {
         const u64 carry_in = w.Vcc();
         u64 carry = 0;
         ForLanes([&](u32 l) {
             // Lanes 0 to 3 carry through the carry-in alone: 0xFFFFFFFF + 0 + 1. Lanes 8 to 15
             // already carry from the first add, and lanes 4 to 7 not at all, so VCC becomes
             // 0xFF0F.
             const u64 sum = u64{w.vgpr[2][l]} + w.vgpr[3][l] + ((carry_in >> l) & 1);
             w.vgpr[1][l] = static_cast<u32>(sum);
             carry |= Carry(sum) << l;
         });
         w.SetVcc(carry);
     }},
    {"v_addc_u32 in VOP3 between register pairs",
     {"v_addc_u32_e64 v1, s[6:7], v2, v3, s[4:5]"},
     {V(2, ByLane([](u32 l) { return 0xFFFFFFF0u + l; })), V(3, 8), S64(4, 0xAAAA'AAAA'AAAA'AAAA)},
     [](WaveState& w) {
         const u64 carry_in = Sgpr64(w, 4);
         u64 carry = 0;
         ForLanes([&](u32 l) {
             // The carry-in is set in odd lanes. Lane 7 needs it, as 0xFFFFFFF7 + 8 is 0xFFFFFFFF;
             // lanes 8 to 15 carry without it, and from lane 16 v2 has wrapped to small values.
             // The carry out is 0xFF80.
             const u64 sum = u64{w.vgpr[2][l]} + w.vgpr[3][l] + ((carry_in >> l) & 1);
             w.vgpr[1][l] = static_cast<u32>(sum);
             carry |= Carry(sum) << l;
         });
         SetSgpr64(w, 6, carry);
     }},
    {"v_subb_u32 of equal values with a borrow wraps",
     {"v_subb_u32 v1, vcc, v2, v3, vcc"},
     {V(2, 77), V(3, 77), Vcc(0xFFFF'0000'FFFF'0000)},
     [](WaveState& w) {
         const u64 borrow_in = w.Vcc();
         u64 borrow = 0;
         ForLanes([&](u32 l) {
             const u64 in = (borrow_in >> l) & 1;
             const u64 difference = u64{w.vgpr[2][l]} - w.vgpr[3][l] - in;
             w.vgpr[1][l] = static_cast<u32>(difference);
             // The subtrahend and the borrow are added in 64 bits, since 0xFFFFFFFF + 1 in 32 bits
             // would wrap to 0 and lose the borrow. With 77 on both sides the comparison is 78 >
             // 77 where a borrow comes in, so the borrow out equals the borrow in.
             borrow |= u64{u64{w.vgpr[3][l]} + in > w.vgpr[2][l]} << l;
         });
         w.SetVcc(borrow);
     }},
    {"v_subrev_i32 subtracts the first source",
     {"v_subrev_i32 v1, vcc, v2, v3"},
     {V(2, ByLane([](u32 l) { return l; })), V(3, 31)},
     [](WaveState& w) {
         u64 borrow = 0;
         ForLanes([&](u32 l) {
             // The result is v3 - v2, the reverse of the operand order. From lane 32 it wraps,
             // starting at 0xFFFFFFFF, and those lanes borrow.
             w.vgpr[1][l] = 31 - l;
             borrow |= u64{l > 31} << l;
         });
         w.SetVcc(borrow);
     }},
    {"v_subbrev_u32 in VOP3",
     {"v_subbrev_u32_e64 v1, s[6:7], v2, v3, s[4:5]"},
     {V(2, ByLane([](u32 l) { return l; })), V(3, 40),
      S64(4, MaskOf([](u32 l) { return l == 40; }))},
     [](WaveState& w) {
         u64 borrow = 0;
         ForLanes([&](u32 l) {
             // Lane 40 alone has a borrow in. Its difference would otherwise be 0 without a
             // borrow; with it the result is 0xFFFFFFFF and the borrow is set, as in the lanes
             // above.
             const u64 in = l == 40 ? 1 : 0;
             w.vgpr[1][l] = static_cast<u32>(u64{40} - l - in);
             borrow |= u64{l + in > 40} << l;
         });
         SetSgpr64(w, 6, borrow);
     }},
    {"v_sad_u32 of 3, 7 and 10",
     {"v_sad_u32 v1, v2, v3, v4"},
     {V(2, 3), V(3, 7), V(4, 10)},
     [](WaveState& w) { w.SetVector(1, 14); }},
    {"v_sad_u32 of the constant 0",
     {"v_sad_u32 v1, 0, v3, v4"},
     {V(3, 0xFFFFFFF0), V(4, 0x20)},
     [](WaveState& w) { w.SetVector(1, 0x10); }},
    {"v_alignbit_b32 by 32 is by 0, by 8 a funnel shift",
     {"v_alignbit_b32 v1, v2, v3, v4"},
     {V(2, 0x11223344), V(3, 0x55667788), V(4, ByMask(0xFFFF'FFFF, 32, 8))},
     [](WaveState& w) {
         ForLanes([&](u32 l) {
             const u64 pair = (u64{0x11223344} << 32) | 0x55667788;
             // v2 is the high word of the pair and v3 the low one. A count of 32 masks to 0 and
             // gives 0x55667788 in lanes 0 to 31; a count of 8 gives 0x44556677 in the rest.
             w.vgpr[1][l] = static_cast<u32>(pair >> (w.vgpr[4][l] & 31));
         });
     }},
    {"v_alignbyte_b32 shifts by bytes",
     {"v_alignbyte_b32 v1, v2, v3, v4"},
     {V(2, 0x11223344), V(3, 0x55667788), V(4, 6)},
     [](WaveState& w) { w.SetVector(1, 0x33445566); }},
    {"v_bfe_u32 with a register count of 32 extracts nothing",
     {"v_bfe_u32 v1, v2, v3, v4"},
     {V(2, 0xDEADBEEF), V(3, 0), V(4, 32)},
     [](WaveState& w) { w.SetVector(1, 0); }},
    {"v_bfe_u32 with an immediate count of 32 extracts nothing",
     {"v_bfe_u32 v1, v2, 0, 32", "v_bfe_u32 v1, v2, 4, 32"},
     {V(2, 0xDEADBEEF)},
     [](WaveState& w) { w.SetVector(1, 0); }},
    {"v_bfe_u32 with a field past bit 31 ends at bit 31",
     {"v_bfe_u32 v1, v2, v3, v4"},
     {V(2, 0xDEADBEEF), V(3, 20 + 64), V(4, 20)},
     [](WaveState& w) { w.SetVector(1, 0xDEA); }},
    {"v_bfe_i32 sign-extends its field",
     {"v_bfe_i32 v1, v2, v3, v4"},
     {V(2, 0x00F00000), V(3, 20), V(4, 4)},
     [](WaveState& w) { w.SetVector(1, 0xFFFFFFFF); }},
    {"v_lshl_b32 by 33 shifts by 1",
     {"v_lshl_b32 v1, v2, v3"},
     {V(2, 0x80000003), V(3, 33)},
     [](WaveState& w) { w.SetVector(1, 6); }},
    {"v_lshlrev_b32 takes its count from the first source",
     {"v_lshlrev_b32 v1, v2, v3"},
     {V(2, ByLane([](u32 l) { return l; })), V(3, 1)},
     [](WaveState& w) { ForLanes([&](u32 l) { w.vgpr[1][l] = 1u << (l & 31); }); }},
    {"v_ashr_i32 by 63 shifts by 31",
     {"v_ashr_i32 v1, v2, v3"},
     {V(2, 0x80000000), V(3, 63)},
     [](WaveState& w) { w.SetVector(1, 0xFFFFFFFF); }},
    {"64-bit shifts keep six bits of the count",
     {"v_lshl_b64 v[1:2], v[3:4], v5", "v_ashr_i64 v[6:7], v[3:4], v5"},
     {V64(3, 0x8000'0000'0000'0001), V(5, 64 + 4)},
     [](WaveState& w) {
         ForLanes([&](u32 l) {
             // The count 68 keeps its low six bits, which is 4. The left shift loses bit 63 and
             // moves bit 0 to bit 4; the arithmetic one loses bit 0 and fills the top with copies
             // of the sign.
             SetVgpr64(w, 1, l, 0x0000'0000'0000'0010);
             SetVgpr64(w, 6, l, 0xF800'0000'0000'0000);
         });
     }},
    {"a 64-bit shift reads one register for its count",
     {"v_lshl_b64 v[1:2], v[3:4], v255"},
     {V64(3, 0x0000'0001'8000'0000), V(255, 1)},
     [](WaveState& w) { ForLanes([&](u32 l) { SetVgpr64(w, 1, l, 0x0000'0003'0000'0000); }); }},
    {"v_mad_u64_u32 carries into its own pair and leaves VCC",
     {"v_mad_u64_u32 v[1:2], s[4:5], v3, v4, v[5:6]"},
     {V(3, 0xFFFFFFFF), V(4, 0xFFFFFFFF), V64(5, ByMask(0xF, 0x2'0000'0000, 1)), Vcc(0x1234)},
     [](WaveState& w) {
         u64 carry = 0;
         ForLanes([&](u32 l) {
             const u64 product = u64{w.vgpr[3][l]} * w.vgpr[4][l];
             const u64 addend = Vgpr64(w, 5, l);
             const u64 sum = product + addend;
             SetVgpr64(w, 1, l, sum);
             // A wrapped 64-bit sum is smaller than either term, which stands in for a 65th bit.
             // The product is 0xFFFFFFFE'00000001; adding 0x2'0000'0000 in lanes 0 to 3 wraps it
             // to 1, so s[4:5] is 0xF.
             carry |= u64{sum < product} << l;
         });
         SetSgpr64(w, 4, carry);
     }},
    {"v_mul_hi_i32 is signed",
     {"v_mul_hi_i32 v1, v2, v3"},
     {V(2, static_cast<u32>(-2)), V(3, 3)},
     [](WaveState& w) { w.SetVector(1, 0xFFFFFFFF); }},
    {"24-bit multiplies drop the high byte and sign-extend bit 23",
     {"v_mul_u32_u24 v1, v2, v3", "v_mad_i32_i24 v6, v7, v8, v9"},
     {V(2, 0xFF000003), V(3, 5), V(7, 0x00FFFFFF), V(8, 2), V(9, 10)},
     [](WaveState& w) {
         w.SetVector(1, 15);
         // The low 24 bits of v7 are all ones, which is -1 once bit 23 is the sign: -1 * 2 + 10 =
         // 8.
         w.SetVector(6, 8);
     }},
    {"v_mbcnt_lo and v_mbcnt_hi of all ones count the lanes below",
     {"v_mbcnt_lo_u32_b32_e64 v1, -1, 0", "v_mbcnt_hi_u32_b32 v1, -1, v1"},
     {},
     [](WaveState& w) { ForLanes([&](u32 l) { w.vgpr[1][l] = l; }); }},
    {"v_bcnt_u32_b32 adds its second source",
     {"v_bcnt_u32_b32_e64 v1, v2, v3"},
     {V(2, 0xF0F0F0F1), V(3, 100)},
     [](WaveState& w) { w.SetVector(1, 117); }},
    {"v_bfi_b32 and v_bfm_b32",
     {"v_bfi_b32 v1, v2, v3, v4", "v_bfm_b32 v5, v6, v7"},
     {V(2, 0xFF00FF00), V(3, 0x12345678), V(4, 0x9ABCDEF0), V(6, 36), V(7, 40)},
     [](WaveState& w) {
         w.SetVector(1, (0xFF00FF00u & 0x12345678u) | (~0xFF00FF00u & 0x9ABCDEF0u));
         // Width and offset keep five bits each: 36 becomes 4 and 40 becomes 8, so four ones are
         // moved up to bit 8.
         w.SetVector(5, 0xF00);
     }},
    {"v_ffbh and v_ffbl find nothing in 0",
     {"v_ffbh_u32 v1, v2", "v_ffbh_i32 v3, v2", "v_ffbl_b32 v4, v2"},
     {V(2, ByMask(0xFF, 0, 0xFFFFFFFF))},
     [](WaveState& w) {
         ForLanes([&](u32 l) {
             const bool zero = l < 8;
             w.vgpr[1][l] = zero ? 0xFFFFFFFF : 0;
             // The signed search looks for the first bit that differs from the sign bit. Neither 0
             // nor all ones has one, so this result is -1 in both groups of lanes.
             w.vgpr[3][l] = 0xFFFFFFFF;
             w.vgpr[4][l] = zero ? 0xFFFFFFFF : 0;
         });
     }},
    {"v_ffbh and v_ffbl of numbers",
     {"v_ffbh_u32 v1, v2", "v_ffbh_i32 v3, v2", "v_ffbl_b32 v4, v2"},
     {V(2, 0xFFFF0008)},
     [](WaveState& w) {
         w.SetVector(1, 0);
         // Bits 31 to 16 repeat the sign and bit 15 is the first to differ, so the count is 16,
         // while the unsigned search stops at bit 31 with 0.
         w.SetVector(3, 16);
         w.SetVector(4, 3);
     }},
    {"three-operand median and minimum",
     {"v_med3_i32 v1, v2, v3, v4", "v_min3_u32 v5, v2, v3, v4"},
     {V(2, static_cast<u32>(-5)), V(3, 7), V(4, 2)},
     [](WaveState& w) {
         w.SetVector(1, 2);
         // Read as unsigned, -5 is 0xFFFFFFFB and the largest of the three, so the minimum is 2
         // and not -5.
         w.SetVector(5, 2);
     }},
    {"a clamp bit on an integer result does nothing",
     {"v_max_u32_e64 v1, v2, v3"},
     {V(2, 0x80000000), V(3, 5)},
     [](WaveState& w) { w.SetVector(1, 0x80000000); },
     {},
     {},
     [](std::vector<Shader::Gcn::GcnInst>& insts) { insts[0].dst[0].clamp = true; }},
};

} // namespace

// The span points into the table and owns nothing. The table is built during start-up, so a static
// initialiser in another source file must not rely on it being filled.
std::span<const Case> IntegerCases() {
    return cases;
}

} // namespace TranslateCases
