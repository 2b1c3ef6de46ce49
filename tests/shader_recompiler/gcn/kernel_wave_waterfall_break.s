// The waterfall of kernel_wave_waterfall left through a break: each round
// reads the first active lane's key (id % 5) into every active lane's v3,
// serves the lanes with that key (acc = 10 * key + id) and drops them from
// exec, leaving once exec is empty; acc + (v3 << 8) stored per lane to the
// output V# (s[0:3]).
s_mov_b32 vcc_hi, 0x1234
v_lshlrev_b32 v5, 2, v0
v_mul_u32_u24 v1, 0xCCCD, v0
v_lshrrev_b32 v1, 18, v1
v_mul_u32_u24 v1, 5, v1
v_sub_i32 v1, vcc, v0, v1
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
buffer_store_dword v2, v5, s[0:3], 0 offen
s_endpgm
