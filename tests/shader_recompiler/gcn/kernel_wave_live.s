// A do-while loop over the lanes still live, the mask of them started from
// exec and narrowed each round: at least one round, then while i < in[id]
// (the input V# s[4:7]): acc += id + i; acc stored per lane to the output
// V# (s[0:3]).
s_mov_b32 vcc_hi, 0x1234
v_lshlrev_b32 v5, 2, v0
buffer_load_dword v1, v5, s[4:7], 0 offen
s_waitcnt vmcnt(0)
v_mov_b32 v2, 0
v_mov_b32 v3, 0
s_mov_b64 s[10:11], exec
s_mov_b64 s[8:9], exec
loop:
v_add_i32 v4, vcc, v3, v0
v_add_i32 v2, vcc, v2, v4
v_add_i32 v3, vcc, 1, v3
v_cmp_lt_u32 vcc, v3, v1
s_and_b64 s[8:9], s[8:9], vcc
s_mov_b64 exec, s[8:9]
s_cbranch_execnz loop
s_mov_b64 exec, s[10:11]
buffer_store_dword v2, v5, s[0:3], 0 offen
s_endpgm
