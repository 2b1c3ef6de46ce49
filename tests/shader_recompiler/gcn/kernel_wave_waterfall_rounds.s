// A waterfall loop whose lanes keep the round they were served in: each
// round reads the wave's first active lane's key (in[id] ^ (id >> 3), in
// the input V# s[4:7]), serves the lanes with that key (acc = 100 * round + 10 * key +
// id) and drops them from exec, so the keys are served in the order of
// their lowest lanes in the wave; acc stored per lane to the output V#
// (s[0:3]).
s_mov_b32 vcc_hi, 0x1234
v_lshlrev_b32 v5, 2, v0
buffer_load_dword v1, v5, s[4:7], 0 offen
s_waitcnt vmcnt(0)
v_lshrrev_b32 v6, 3, v0
v_xor_b32 v1, v1, v6
v_mov_b32 v2, 0
s_mov_b32 s16, 0
s_mov_b64 s[10:11], exec
loop:
v_readfirstlane_b32 s12, v1
v_cmp_eq_u32 vcc, s12, v1
s_and_saveexec_b64 s[14:15], vcc
s_mul_i32 s13, s16, 100
s_mul_i32 s17, s12, 10
s_add_u32 s13, s13, s17
v_add_i32 v2, vcc, s13, v0
s_xor_b64 exec, exec, s[14:15]
s_add_u32 s16, s16, 1
s_cbranch_execnz loop
s_mov_b64 exec, s[10:11]
buffer_store_dword v2, v5, s[0:3], 0 offen
s_endpgm
