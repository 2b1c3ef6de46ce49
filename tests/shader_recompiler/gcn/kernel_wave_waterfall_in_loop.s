// The waterfall of kernel_wave_waterfall_rounds in each round r of a loop
// that lane id runs in[id] times (in the input V# s[4:7]): round r serves
// the key in[id] ^ (id >> 3) plus r to the lanes still in the loop, each
// adding 100 * (waterfall round) + 10 * key + id to its sum, which is
// stored per lane to the output V# (s[0:3]).
s_mov_b32 vcc_hi, 0x1234
v_lshlrev_b32 v5, 2, v0
buffer_load_dword v10, v5, s[4:7], 0 offen
s_waitcnt vmcnt(0)
v_lshrrev_b32 v6, 3, v0
v_xor_b32 v1, v10, v6
v_mov_b32 v2, 0
v_mov_b32 v8, 0
s_mov_b64 s[20:21], exec
s_mov_b64 s[22:23], 0
outer:
v_cmp_le_u32 vcc, v10, v8
s_or_b64 s[22:23], vcc, s[22:23]
s_andn2_b64 exec, exec, s[22:23]
s_cbranch_execz outer_exit
s_mov_b32 s16, 0
s_mov_b64 s[10:11], exec
loop:
v_readfirstlane_b32 s12, v1
v_cmp_eq_u32 vcc, s12, v1
s_and_saveexec_b64 s[14:15], vcc
s_mul_i32 s13, s16, 100
s_mul_i32 s17, s12, 10
s_add_u32 s13, s13, s17
v_add_i32 v3, vcc, s13, v0
v_add_i32 v2, vcc, v2, v3
s_xor_b64 exec, exec, s[14:15]
s_add_u32 s16, s16, 1
s_cbranch_execnz loop
s_mov_b64 exec, s[10:11]
v_add_i32 v1, vcc, 1, v1
v_add_i32 v8, vcc, 1, v8
s_branch outer
outer_exit:
s_mov_b64 exec, s[20:21]
buffer_store_dword v2, v5, s[0:3], 0 offen
s_endpgm
