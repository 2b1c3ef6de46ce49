// Vector compares, selects and moves against the guest's: lane masks in
// VCC or a register pair, EXEC narrowed by the CMPX forms, float classes,
// and moves relative to M0 within the allocated registers.
#include <cmath>
#include <limits>

#include "translate_cases.h"

namespace TranslateCases {

namespace {

constexpr u32 QuietNan = 0x7FC00000;

// One value of each float class, in the hardware's class order: signalling
// and quiet NaN, negative infinity, normal, denormal and zero, then the
// positive ones.
constexpr u32 ClassValues[] = {0x7F800001, QuietNan,   0xFF800000, F(-1.0f), 0x80000001,
                               0x80000000, 0x00000000, 0x00000001, F(1.0f),  0x7F800000};

// The index is the bit that stands for the class in a class mask: F(-1.0f) gives 3. Values are
// matched by their bits, so inputs must come from the table; any other NaN or number gives 32,
// which is no class.
u32 ClassOf(u32 bits) {
    for (u32 i = 0; i < 10; ++i) {
        if (ClassValues[i] == bits) return i;
    }
    return 32;
}

// The lanes where `fn(lane)` holds.
u64 Mask(const std::function<bool(u32)>& fn) {
    u64 mask = 0;
    // The bool is widened before the shift, as lanes 32 and up would not fit a 32-bit result.
    ForLanes([&](u32 l) { mask |= u64{fn(l)} << l; });
    return mask;
}

// NaN, smaller, equal and larger than the second source in turn.
const auto CompareInputs = ByLane([](u32 l) {
    // Against 1.0, lanes 0 to 3 are unordered, less, equal and greater, and the pattern repeats
    // every four lanes, so a result mask repeats one hex digit.
    constexpr u32 a[] = {QuietNan, F(0.5f), F(1.0f), F(2.0f)};
    return a[l % 4];
});

// Objects of one file are initialised in the order they are defined, so the lane inputs used here
// must stay above the table.
const std::vector<Case> cases = {
    {"float compares with NaN: ordered ones fail, unordered ones hold",
     {"v_cmp_nge_f32 vcc, v2, v3", "v_cmp_lt_f32_e64 s[4:5], v2, v3",
      "v_cmp_u_f32_e64 s[6:7], v2, v3", "v_cmp_lg_f32_e64 s[8:9], v2, v3",
      "v_cmp_neq_f32_e64 s[10:11], v2, v3"},
     {V(2, CompareInputs), V(3, F(1.0f))},
     [](WaveState& w) {
         const auto a = [&](u32 l) { return AsF(w.vgpr[2][l]); };
         // The negated form keeps NaN lanes, which `a < 1.0f` would lose: lanes 0 and 1 of each
         // four hold, digit 3.
         w.SetVcc(Mask([&](u32 l) { return !(a(l) >= 1.0f); }));
         SetSgpr64(w, 4, Mask([&](u32 l) { return a(l) < 1.0f; }));
         SetSgpr64(w, 6, Mask([&](u32 l) { return std::isnan(a(l)); }));
         // Less or greater, not `!=`, since an ordered compare must fail on NaN: lanes 1 and 3
         // hold, digit A.
         SetSgpr64(w, 8, Mask([&](u32 l) { return a(l) < 1.0f || a(l) > 1.0f; }));
         // The unordered twin of the compare above also holds in the NaN lane, giving digit B.
         SetSgpr64(w, 10, Mask([&](u32 l) { return !(a(l) == 1.0f); }));
     }},
    {"v_cmpx_gt_u32 narrows EXEC and writes the narrowed mask",
     {"v_cmpx_gt_u32 vcc, v2, v3"},
     {V(2, ByMask(0x3C, 1, 0)), V(3, 0), Exec(0xF)},
     [](WaveState& w) {
         // v2 exceeds 0 in lanes 2 to 5, and EXEC starts with lanes 0 to 3: 0x3C & 0xF leaves 0xC.
         // Lanes 4 and 5 pass the compare but were off, so they must appear in neither mask.
         w.exec = 0xC;
         w.SetVcc(0xC);
     }},
    {"an unordered CMPX holds on NaN",
     {"v_cmpx_nlt_f32_e64 s[4:5], v2, v3"},
     {V(2, CompareInputs), V(3, F(1.0f)), Exec(0xFFFF'0000'FFFF'FFFF)},
     [](WaveState& w) {
         // NaN, equal and larger hold, digit D. Lanes 32 to 47 start switched off, so the narrowed
         // mask is 0xDDDD'0000'DDDD'DDDD.
         const u64 holds = Mask([&](u32 l) { return !(AsF(w.vgpr[2][l]) < 1.0f); });
         w.exec &= holds;
         // Written after EXEC is narrowed, because the pair receives the narrowed mask and not the
         // bare compare result.
         SetSgpr64(w, 4, w.exec);
     }},
    {"class masks 0x3, 0x3C, 0x204, 0x1 and one in a register",
     {"v_cmp_class_f32_e64 s[4:5], v2, 3", "v_cmp_class_f32_e64 s[6:7], v2, 60",
      "v_cmp_class_f32_e64 s[8:9], v2, 1", "v_cmp_class_f32 vcc, v2, v3"},
     {V(2, ByLane([](u32 l) { return ClassValues[l % 10]; })), V(3, 0x1F0)},
     [](WaveState& w) {
         // Picks the lanes whose class bit is set in the mask. 0x3 takes the two NaNs and 0x3C
         // takes negative infinity, normal, denormal and zero.
         const auto in = [&](u32 mask) {
             return Mask([&](u32 l) { return ((mask >> ClassOf(w.vgpr[2][l])) & 1) != 0; });
         };
         SetSgpr64(w, 4, in(0x3));
         SetSgpr64(w, 6, in(0x3C));
         // 0x204 has bits 2 and 9, the two infinities. It is the value the patch below puts in
         // place of the immediate 1 in the assembled line.
         SetSgpr64(w, 8, in(0x204));
         // This mask comes from v3. Bits 4 to 8 take both denormals, both zeros and the positive
         // normal.
         w.SetVcc(in(0x1F0));
     },
     {},
     {},
     // No encoding of the generation holds 0x204 as an immediate.
     [](std::vector<Shader::Gcn::GcnInst>& insts) {
         // Index 2 is the third code line, the one writing s[8:9], and src[1] is its class mask.
         // Reordering the code lines means changing this index.
         insts[2].src[1].field = Shader::Gcn::OperandField::LiteralConst;
         insts[2].src[1].code = 0x204;
     }},
    {"the constant compares give no lanes and all lanes",
     {"v_cmp_f_u32_e64 s[4:5], v2, v3", "v_cmp_t_u32_e64 s[6:7], v2, v3"},
     {},
     [](WaveState& w) {
         // The case sets no inputs, as these results do not depend on what v2 and v3 hold.
         SetSgpr64(w, 4, 0);
         SetSgpr64(w, 6, ~u64{0});
     }},
    {"a signed compare",
     {"v_cmp_lt_i32_e64 s[8:9], v2, v3"},
     {V(2, ByLane([](u32 l) { return l - 32; })), V(3, 0)},
     [](WaveState& w) { SetSgpr64(w, 8, 0xFFFF'FFFF); }},
    {"64-bit compares",
     {"v_cmp_lt_f64_e64 s[4:5], v[2:3], v[4:5]", "v_cmp_eq_u64_e64 s[6:7], v[2:3], v[4:5]",
      "v_cmp_gt_i64_e64 s[8:9], v[2:3], v[4:5]"},
     {V64(2, ByLane([](u32 l) { return D(static_cast<f64>(l) - 2.0); })), V64(4, D(0.0))},
     [](WaveState& w) {
         // Returns raw bits, so that the same pair can be read as a double, an unsigned and a
         // signed integer. The lanes hold -2.0, -1.0, 0.0, 1.0 and so on.
         const auto a = [&](u32 l) { return Vgpr64(w, 2, l); };
         const u64 zero = D(0.0);
         SetSgpr64(w, 4, Mask([&](u32 l) { return AsD(a(l)) < 0.0; }));
         // Compares bits, not numbers. Lane 2 holds +0.0 and is the only match, giving 0x4; a -0.0
         // would not match.
         SetSgpr64(w, 6, Mask([&](u32 l) { return a(l) == zero; }));
         // A negative double has its top bit set and so is negative as an integer too: lanes 0 to
         // 2 fail and all the others hold.
         SetSgpr64(w, 8, Mask([&](u32 l) { return static_cast<s64>(a(l)) > 0; }));
     }},
    {"v_cmpx_eq_i64 into a pair",
     {"v_cmpx_eq_i64_e64 s[10:11], v[2:3], v[4:5]"},
     {V64(2, ByMask(0xFF00, 7, 8)), V64(4, 7)},
     [](WaveState& w) {
         // Only lanes 8 to 15 hold 7. The 8 in the other lanes differs in the low word alone, so
         // the compare cannot rest on the high word.
         w.exec = 0xFF00;
         SetSgpr64(w, 10, 0xFF00);
     }},
    // A compare into VCC is made into a mask only once something reads VCC
    // as a register: a select and a carry-in take the lanes and leave it to
    // such a read, a later compare replaces it, and so does a scalar write of
    // the pair.
    {"A compare into VCC reaches a select, a carry-in and a read of the pair",
     {"v_cmp_gt_u32 vcc, v2, v3", "v_cndmask_b32 v4, v5, v6, vcc", "s_mov_b64 s[2:3], vcc",
      "v_cmp_lt_u32 vcc, v2, v3", "v_addc_u32 v7, vcc, v5, v6, vcc", "v_cmp_eq_u32 vcc, v2, v3",
      "s_mov_b64 s[0:1], vcc", "v_cmp_gt_u32 vcc, v2, v3", "s_mov_b64 vcc, s[4:5]",
      "v_cndmask_b32 v8, v5, v6, vcc"},
     {V(2, ByLane([](u32 l) { return l; })), V(3, 20), V(5, 5), V(6, 6),
      S64(4, 0x0000'00F0'0000'000Full)},
     [](WaveState& w) {
         // The same value as the s[4:5] input: lanes 0 to 3 and 36 to 39 are set.
         constexpr u64 Pair = 0x0000'00F0'0000'000Full;
         ForLanes([&](u32 l) {
             // Follows the first compare, before the second one replaces VCC.
             w.vgpr[4][l] = l > 20 ? 6 : 5;
             // 5 + 6 plus the carry-in from the second compare, which holds below lane 20. The sum
             // never overflows, and the carry-out written to VCC is replaced by the next compare.
             w.vgpr[7][l] = l < 20 ? 12 : 11;
             // Selects by the pair moved into VCC, not by the compare just before that move, whose
             // mask nothing reads.
             w.vgpr[8][l] = ((Pair >> l) & 1) != 0 ? 6 : 5;
         });
         SetSgpr64(w, 2, Mask([](u32 l) { return l > 20; }));
         SetSgpr64(w, 0, Mask([](u32 l) { return l == 20; }));
         w.SetVcc(Pair);
     }},
    {"A compare's mask in VCC keeps its high half through a write of the low one",
     {"v_cmp_gt_u32 vcc, v2, v3", "s_mov_b32 vcc_lo, s4", "s_mov_b64 s[0:1], vcc"},
     {V(2, ByLane([](u32 l) { return l; })), V(3, 20), S(4, 0x1234)},
     [](WaveState& w) {
         // Lanes 32 to 63 are all above 20, so the high half stays all ones and the result is
         // 0xFFFF'FFFF'0000'1234.
         const u64 vcc = (Mask([](u32 l) { return l > 20; }) & ~u64{0xFFFF'FFFF}) | 0x1234;
         SetSgpr64(w, 0, vcc);
         w.SetVcc(vcc);
     }},
    {"A mask read back from its pair is the mask until a half of the pair changes",
     {"v_cmp_gt_u32_e64 s[4:5], v2, v3", "s_mov_b64 s[6:7], s[4:5]", "s_mov_b32 s4, s5",
      "s_mov_b64 s[8:9], s[4:5]"},
     {V(2, ByLane([](u32 l) { return l; })), V(3, 20)},
     [](WaveState& w) {
         // Lanes 21 to 63, or 0xFFFF'FFFF'FFE0'0000. The halves differ, so the copy of s5 into s4
         // changes the pair.
         const u64 greater = Mask([](u32 l) { return l > 20; });
         const u64 high = greater >> 32;
         SetSgpr64(w, 4, high | (high << 32));
         // Copied before s4 changes, so it keeps the low half 0xFFE0'0000, while s[8:9] is read
         // afterwards and has all ones in both halves.
         SetSgpr64(w, 6, greater);
         SetSgpr64(w, 8, high | (high << 32));
     }},
    {"v_cndmask_b32 takes the second source where VCC is set",
     {"v_cndmask_b32 v1, v2, v3, vcc"},
     {V(2, 11), V(3, 22), Vcc(0xAAAA'0000'0000'5555)},
     [](WaveState& w) {
         // The set lanes are the even ones up to 14 and the odd ones from 49, so swapping the
         // mask's halves would give a different result.
         ForLanes([&](u32 l) { w.vgpr[1][l] = (0xAAAA'0000'0000'5555 >> l) & 1 ? 22 : 11; });
     }},
    {"v_cndmask_b32 in VOP3 reads its pair and negates as a float",
     {"v_cndmask_b32_e64 v4, v2, -v3, s[4:5]"},
     {V(2, F(1.0f)), V(3, F(2.0f)), S64(4, 0x0000'FFFF'0000'0000)},
     [](WaveState& w) {
         // The high half 0x0000'FFFF covers lanes 32 to 47, which take the negated 2.0.
         ForLanes([&](u32 l) { w.vgpr[4][l] = F(l >= 32 && l < 48 ? -2.0f : 1.0f); });
     }},
    {"v_mov_b32 keeps a NaN's bits",
     {"v_mov_b32 v1, 0x7fc00001"},
     {},
     [](WaveState& w) { w.SetVector(1, 0x7FC00001); }},
    {"v_movrels_b32 from v10 with M0 3 reads v13",
     {"v_movrels_b32 v1, v10"},
     {M0(3)},
     [](WaveState& w) { w.vgpr[1] = w.vgpr[13]; },
     {.vgprs = 16}},
    {"v_movrels_b32 past the allocated registers reads v0",
     {"v_movrels_b32 v1, v10"},
     {M0(6)},
     [](WaveState& w) { w.vgpr[1] = w.vgpr[0]; },
     {.vgprs = 16}},
    {"v_movrels_b32 from a base past the allocated registers reads v0",
     {"v_movrels_b32 v1, v20"},
     {M0(0)},
     [](WaveState& w) { w.vgpr[1] = w.vgpr[0]; },
     {.vgprs = 16}},
    {"an allocated count of 511 stops the relative moves at v255",
     {"v_movrels_b32 v1, v250", "v_movrels_b32 v2, v250"},
     {M0(5)},
     [](WaveState& w) {
         // 250 + 5 is 255, the last vector register. It is still in range, whereas M0 of 6 in the
         // next case is past it and falls back to v0.
         w.vgpr[1] = w.vgpr[255];
         w.vgpr[2] = w.vgpr[255];
     },
     {.vgprs = 511}},
    {"an index past v255 reads v0",
     {"v_movrels_b32 v1, v250"},
     {M0(6)},
     [](WaveState& w) { w.vgpr[1] = w.vgpr[0]; },
     {.vgprs = 511}},
    {"v_movreld_b32 writes the register M0 names",
     {"v_movreld_b32 v10, v2"},
     {M0(2), V(2, 0x1234)},
     [](WaveState& w) { w.SetVector(12, 0x1234); },
     {.vgprs = 16}},
    {"v_movreld_b32 with M0 out of range writes nothing",
     {"v_movreld_b32 v10, v2"},
     {M0(6), V(2, 0x1234)},
     [](WaveState&) {},
     {.vgprs = 16}},
    {"v_movrelsd_b32 moves by M0 on both sides",
     {"v_movrelsd_b32 v10, v2"},
     {M0(1)},
     [](WaveState& w) { w.vgpr[11] = w.vgpr[3]; },
     {.vgprs = 16}},
};

} // namespace

std::span<const Case> CompareCases() {
    return cases;
}

} // namespace TranslateCases
