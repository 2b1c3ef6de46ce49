// A double carried around a loop closed by s_cbranch_scc1: lane i starts at
// i, adds 0.5 eight times and stores the double at byte 8 i of the V# s[0:3].
s_mov_b32 vcc_hi, 0x1234
s_mov_b32 s8, 0
v_cvt_f64_u32 v[2:3], v0
loop:
v_add_f64 v[2:3], v[2:3], 0.5
s_add_u32 s8, s8, 1
s_cmp_lt_u32 s8, 8
s_cbranch_scc1 loop
v_lshlrev_b32 v1, 3, v0
buffer_store_dwordx2 v[2:3], v1, s[0:3], 0 offen
s_endpgm
