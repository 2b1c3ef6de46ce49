// The waterfall of kernel_wave_waterfall_break run in each of two rounds of
// an outer loop, with the key one higher in the second: per round the lanes
// with the first active lane's key are served (acc = 10 * key + id, v3 =
// key) and dropped from exec, the loop left once exec is empty; the sum over
// the rounds of acc + (v3 << 8) stored per lane to the output V# (s[0:3]).
s_mov_b32 vcc_hi, 0x1234
v_lshlrev_b32 v5, 2, v0
v_mul_u32_u24 v1, 0xCCCD, v0
v_lshrrev_b32 v1, 18, v1
v_mul_u32_u24 v1, 5, v1
v_sub_i32 v1, vcc, v0, v1
v_mov_b32 v4, 0
s_mov_b32 s16, 0
outer:
v_mov_b32 v2, 0
s_mov_b64 s[10:11], exec
loop:
v_readfirstlane_b32 s12, v1
v_mov_b32 v3, s12
v_cmp_eq_u32 vcc, s12, v1
s_and_saveexec_b64 s[14:15], vcc
s_mul_i32 s13, s12, 10
v_add_i32 v2, vcc, s13, v0
s_xor_b64 exec, exec, s[14:15]
s_cbranch_execz exit
s_branch loop
exit:
s_mov_b64 exec, s[10:11]
v_lshlrev_b32 v3, 8, v3
v_add_i32 v2, vcc, v2, v3
v_add_i32 v4, vcc, v4, v2
v_add_i32 v1, vcc, 1, v1
s_add_u32 s16, s16, 1
s_cmp_lt_u32 s16, 2
s_cbranch_scc1 outer
buffer_store_dword v4, v5, s[0:3], 0 offen
s_endpgm
