// Scalar ALU and flow control against the guest's scalar unit. Scalar
// registers hold one value for the wave; SCC after a 64-bit mask operation
// is each lane's own bit of the result.
#include <bit>

#include "translate_cases.h"

namespace TranslateCases {

namespace {

// SCC is kept here as a mask with a bit per lane. A scalar result is one truth for the whole wave,
// so it has to fill all 64 bits or none; a plain 1 would set it for lane 0 alone. The 64-bit mask
// operations skip this helper and store their result itself.
u64 AllOrNone(bool value) {
    return value ? ~u64{0} : 0;
}

// The instructions of an entry run in order on one state, and the function writes what that state
// should be afterwards. SCC is set explicitly where an instruction changes it, and several cases
// start it at the opposite value so that the change shows. An empty function, as for s_cmovk_i32
// without SCC, expects the state to stay as it began.
const std::vector<Case> cases = {
    {"s_add_u32 carries out",
     {"s_add_u32 s1, s2, s3"},
     {S(2, 0xFFFFFFFF), S(3, 1)},
     [](WaveState& w) {
         w.SetScalar(1, 0);
         w.scc = AllOrNone(true);
     }},
    {"s_addc_u32 carries from its second add",
     {"s_addc_u32 s1, s2, s3"},
     {S(2, 0xFFFFFFFF), S(3, 0), Scc(true)},
     [](WaveState& w) {
         w.SetScalar(1, 0);
         // 0xFFFFFFFF + 0 does not carry; adding the carry-in of 1 does, so both additions have to
         // count towards SCC.
         w.scc = AllOrNone(true);
     }},
    {"s_subb_u32 borrows from its second subtraction",
     {"s_subb_u32 s1, s2, s3"},
     {S(2, 5), S(3, 5), Scc(true)},
     [](WaveState& w) {
         // 5 - 5 is 0 without a borrow, and taking the incoming 1 from it wraps to 0xFFFFFFFF and
         // borrows.
         w.SetScalar(1, 0xFFFFFFFF);
         w.scc = AllOrNone(true);
     }},
    {"s_sub_i32 0x80000000 - 1 overflows",
     {"s_sub_i32 s1, s2, s3"},
     {S(2, 0x80000000), S(3, 1)},
     [](WaveState& w) {
         w.SetScalar(1, 0x7FFFFFFF);
         // SCC is signed overflow for this instruction. The smallest i32 minus 1 does not fit and
         // wraps to the largest, though as unsigned numbers there is no borrow at all.
         w.scc = AllOrNone(true);
     }},
    {"s_add_i32 of -1 and INT_MIN overflows",
     {"s_add_i32 s1, s2, s3"},
     {S(2, 0xFFFFFFFF), S(3, 0x80000000), Scc(true)},
     [](WaveState& w) {
         w.SetScalar(1, 0x7FFFFFFF);
         // The true sum, -2147483649, is below the i32 range, so the wrapped result comes out
         // positive and SCC is set.
         w.scc = AllOrNone(true);
     }},
    {"s_min_u32 of equal sources sets SCC",
     {"s_min_u32 s1, s2, s3"},
     {S(2, 7), S(3, 7)},
     [](WaveState& w) {
         w.SetScalar(1, 7);
         // SCC tells whether the first source was taken, and a tie counts as taking it, so the
         // test is less or equal rather than less.
         w.scc = AllOrNone(true);
     }},
    {"s_max_i32 taking the second source clears SCC",
     {"s_max_i32 s1, s2, s3"},
     {S(2, 0xFFFFFFFF), S(3, 3), Scc(true)},
     [](WaveState& w) {
         w.SetScalar(1, 3);
         // Compared as signed, -1 loses to 3, so the second source is taken. SCC starts set and
         // must be cleared, not left alone.
         w.scc = 0;
     }},
    {"s_cmpk_lt_u32 compares with 0x8000 unsigned",
     {"s_cmpk_lt_u32 s1, 0x8000"},
     {S(1, 0x10000)},
     [](WaveState& w) { w.scc = AllOrNone(0x10000u < 0x8000u); }},
    {"s_cmpk_lt_u32 below the immediate",
     {"s_cmpk_lt_u32 s1, 0x8000"},
     {S(1, 0x7FFF)},
     [](WaveState& w) { w.scc = AllOrNone(true); }},
    {"s_cmpk_lt_i32 sign-extends 0x8000",
     {"s_cmpk_lt_i32 s1, 0x8000"},
     {S(1, 0xFFFF0000)},
     [](WaveState& w) { w.scc = AllOrNone(-65536 < -32768); }},
    {"s_addk_i32 adds the sign-extended immediate",
     {"s_addk_i32 s1, 0x8000"},
     {S(1, 0x80000000)},
     [](WaveState& w) {
         // The immediate is -32768, so the result is 0x7FFF8000. A negative number plus a negative
         // one became positive, which is the overflow SCC reports.
         w.SetScalar(1, 0x80000000u - 0x8000u);
         w.scc = AllOrNone(true);
     }},
    {"s_cmovk_i32 keeps its register without SCC",
     {"s_cmovk_i32 s1, 0x1234"},
     {S(1, 99), Scc(false)},
     [](WaveState&) {}},
    {"s_cmp_lt_i32 is signed",
     {"s_cmp_lt_i32 s1, s2"},
     {S(1, 0xFFFFFFFF), S(2, 1)},
     [](WaveState& w) { w.scc = AllOrNone(true); }},
    {"s_bitcmp1_b64 tests a bit of the high word",
     {"s_bitcmp1_b64 s[2:3], s4"},
     {S64(2, u64{1} << 40), S(4, 40 + 64)},
     [](WaveState& w) { w.scc = AllOrNone(true); }},
    {"s_flbit_i32_b32 of 0 is -1",
     {"s_flbit_i32_b32 s1, s2"},
     {S(2, 0)},
     [](WaveState& w) { w.SetScalar(1, 0xFFFFFFFF); }},
    {"s_flbit_i32_b32 of 1 is 31",
     {"s_flbit_i32_b32 s1, s2"},
     {S(2, 1)},
     [](WaveState& w) { w.SetScalar(1, 31); }},
    {"s_flbit_i32_b64 counts from bit 63",
     {"s_flbit_i32_b64 s1, s[2:3]"},
     {S64(2, 0x0000'0100'0000'0000)},
     [](WaveState& w) { w.SetScalar(1, 23); }},
    {"s_ff1_i32_b64 finds the lowest bit, or -1 in 0",
     {"s_ff1_i32_b64 s1, s[2:3]", "s_ff1_i32_b64 s4, s[6:7]"},
     {S64(2, u64{1} << 40 | u64{1} << 63), S64(6, 0)},
     [](WaveState& w) {
         // Bits 40 and 63 are both set and the lower one wins. The second instruction searches 0
         // and gives all ones.
         w.SetScalar(1, 40);
         w.SetScalar(4, 0xFFFFFFFF);
     }},
    {"s_bfe_u32 (8 << 16) | 4 extracts bits 4 to 11",
     {"s_bfe_u32 s1, s2, s3"},
     {S(2, 0xABCDE5F7), S(3, (8 << 16) | 4)},
     [](WaveState& w) {
         // The third source packs the offset in its low bits and the width from bit 16 up: offset
         // 4 and width 8 give 0x5F. SCC is set because the field is not 0.
         w.SetScalar(1, (0xABCDE5F7u >> 4) & 0xFF);
         w.scc = AllOrNone(true);
     }},
    {"s_bfe_u32 with a field past bit 31 ends at bit 31",
     {"s_bfe_u32 s1, s2, s3"},
     {S(2, 0xABCDE5F7), S(3, (40 << 16) | 20)},
     [](WaveState& w) {
         // A width of 40 from bit 20 runs past the register, so the 12 bits that remain are the
         // result, 0xABC.
         w.SetScalar(1, 0xABCDE5F7u >> 20);
         w.scc = AllOrNone(true);
     }},
    {"s_bfe_i32 sign-extends the field",
     {"s_bfe_i32 s1, s2, s3"},
     {S(2, 0x00000F00), S(3, (4 << 16) | 8)},
     [](WaveState& w) {
         // The field is bits 8 to 11 and holds 0xF. Its top bit is set, so the sign fills the
         // register.
         w.SetScalar(1, 0xFFFFFFFF);
         w.scc = AllOrNone(true);
     }},
    {"s_lshl_b64 by 65 shifts by 1",
     {"s_lshl_b64 s[2:3], s[4:5], s6"},
     {S64(4, 0x8000'0000'8000'0001), S(6, 65)},
     [](WaveState& w) {
         // 65 keeps six bits, which is 1. Bit 31 has to cross into the high word, while bit 63 is
         // lost.
         SetSgpr64(w, 2, 0x0000'0001'0000'0002);
         w.scc = AllOrNone(true);
     }},
    {"s_ashr_i32 by 32 shifts by 0",
     {"s_ashr_i32 s1, s2, s3"},
     {S(2, 0x80000000), S(3, 32)},
     [](WaveState& w) {
         // The count keeps five bits, so 32 becomes 0 and the source comes through unchanged. SCC
         // follows the result, which is not 0.
         w.SetScalar(1, 0x80000000);
         w.scc = AllOrNone(true);
     }},
    {"s_bfm_b32 makes a mask",
     {"s_bfm_b32 s1, s2, s3"},
     {S(2, 4 + 32), S(3, 8)},
     [](WaveState& w) { w.SetScalar(1, 0xF00); }},
    {"s_bitset1_b32 sets one bit of its destination",
     {"s_bitset1_b32 s1, s2"},
     {S(1, 0x10), S(2, 35)},
     [](WaveState& w) { w.SetScalar(1, 0x18); }},
    {"s_cselect_b64 with SCC takes the first pair",
     {"s_cselect_b64 s[2:3], s[4:5], s[6:7]"},
     {S64(4, 0x1111'2222'3333'4444), S64(6, 5), Scc(true)},
     [](WaveState& w) { SetSgpr64(w, 2, 0x1111'2222'3333'4444); }},
    {"s_and_saveexec_b64 over its own source reads it first",
     {"s_and_saveexec_b64 s[2:3], s[2:3]"},
     {S64(2, 0x0000'00FF'0000'FF00), Exec(0x0000'0F0F'0000'0FF0)},
     [](WaveState& w) {
         // The destination is also the source, so the source must be read before the old EXEC is
         // stored there. The new EXEC is 0x0000'000F'0000'0F00; with the order reversed EXEC would
         // be combined with itself and stay unchanged.
         const u64 old = w.exec;
         w.exec = old & 0x0000'00FF'0000'FF00;
         SetSgpr64(w, 2, old);
         w.scc = w.exec;
     }},
    {"s_orn2_saveexec_b64 ors the complement of EXEC",
     {"s_orn2_saveexec_b64 s[2:3], s[4:5]"},
     {S64(4, 0x1), Exec(0xFFFF'FFFF'0000'FFFF)},
     [](WaveState& w) {
         const u64 old = w.exec;
         // The complement is taken of the old EXEC, not of the source: 0x1 | 0xFFFF'0000 gives
         // 0xFFFF'0001, which turns on lanes that were inactive.
         w.exec = 0x1 | ~old;
         SetSgpr64(w, 2, old);
         w.scc = w.exec;
     }},
    {"s_and_b64 into EXEC sets each lane's bit",
     {"s_and_b64 exec, s[2:3], s[4:5]"},
     {S64(2, 0xF0F0'F0F0'F0F0'F0F0), S64(4, 0xFF00'FF00'FF00'FF00)},
     [](WaveState& w) {
         w.exec = 0xF000'F000'F000'F000;
         // SCC gets the mask itself, so a lane sees its own bit and not whether the whole result
         // is non-zero.
         w.scc = w.exec;
     }},
    {"s_xnor_b64 reads EXEC as the mask of all lanes",
     {"s_xnor_b64 s[2:3], s[4:5], exec"},
     {S64(4, 0x1234), Exec(0x1030)},
     [](WaveState& w) {
         // The masks differ in 0x0204, so the result is all ones but for those bits. The u64
         // operand makes the complement reach the upper 32 lanes.
         const u64 result = ~(u64{0x1234} ^ 0x1030);
         SetSgpr64(w, 2, result);
         w.scc = result;
     }},
    {"s_mov_b64 of EXEC",
     {"s_mov_b64 s[2:3], exec"},
     {Exec(0x8000'0000'0000'0001)},
     [](WaveState& w) { SetSgpr64(w, 2, 0x8000'0000'0000'0001); }},
    // A register's later write stands in for an earlier one that nothing
    // read through a register read in between.
    {"a write read back before the next write of its register keeps its value for the read",
     {"s_mov_b32 s1, 5", "s_add_u32 s2, s1, s1", "s_mov_b32 s1, 7"},
     {},
     [](WaveState& w) {
         w.SetScalar(1, 7);
         // The add must see the first write, 5 + 5 = 10. If that write were dropped in favour of
         // the later 7, the sum would be 14.
         w.SetScalar(2, 10);
         w.scc = AllOrNone(false);
     }},
    {"of writes of a register with no read between, the last stays",
     {"s_mov_b32 s1, s4", "s_mov_b32 s1, 7", "s_mov_b32 s1, 5", "s_mov_b32 s1, s4",
      "s_mov_b32 s1, 7"},
     {S(4, 3)},
     [](WaveState& w) { w.SetScalar(1, 7); }},
    {"s_mov_b32 of SCC is 1 or 0",
     {"s_mov_b32 s1, scc"},
     {Scc(true)},
     [](WaveState& w) { w.SetScalar(1, 1); }},
    {"s_getpc_b64 gives the next instruction's address",
     {"s_add_u32 s1, s2, s3", "s_getpc_b64 s[2:3]"},
     {S(2, 1), S(3, 2)},
     [](WaveState& w) {
         // The add reads s2 before s_getpc_b64 overwrites the pair s[2:3], so its sum is 1 + 2.
         w.SetScalar(1, 3);
         w.scc = 0;
         // The program's address (0 here) plus the offset past the
         // instruction.
         SetSgpr64(w, 2, 8);
     }},
    {"s_sendmsg 2 emits and cuts; op 0 and message 3 do nothing",
     {"s_sendmsg sendmsg(MSG_GS, GS_OP_EMIT, 0)", "s_sendmsg 0x2",
      "s_sendmsg sendmsg(MSG_GS_DONE, GS_OP_NOP)", "s_sendmsg sendmsg(MSG_GS, GS_OP_CUT, 0)"},
     {},
     [](WaveState& w) {
         // The bare 0x2 is message 2 with operation 0 and adds no event, nor does the GS_DONE
         // message with a NOP. The emit and the cut remain, in program order.
         w.events = {"EmitVertex", "EmitPrimitive"};
     },
     {.geometry = true}},
    {"s_sleep, s_icache_inv and s_wqm_b64 change nothing",
     {"s_sleep 2", "s_icache_inv", "s_wqm_b64 s[2:3], s[4:5]"},
     {},
     [](WaveState&) {}},
};

} // namespace

// The span stays valid as long as the table does, which is until the program ends, so callers may
// keep it.
std::span<const Case> ScalarCases() {
    return cases;
}

} // namespace TranslateCases
