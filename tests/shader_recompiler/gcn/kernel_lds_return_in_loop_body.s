// An early end reached from a loop body, with the rest of the body after it:
// two rounds each write s[l] = 3 * l + round, read s[l ^ 16] and add it up;
// after the first read the lanes with l & 4 set leave exec and end at an
// s_endpgm (each host invocation on its own exec). The others store the
// sum of both rounds.
s_mov_b32 vcc_hi, 0x1234
s_mov_b32 m0, -1
v_lshlrev_b32 v1, 2, v0
v_mul_u32_u24 v2, 3, v0
v_xor_b32 v5, 64, v1
v_mov_b32 v7, 0
v_and_b32 v4, 4, v0
v_cmp_eq_u32 s[16:17], 0, v4
s_mov_b32 s20, 0
loop:
ds_write_b32 v1, v2
s_waitcnt lgkmcnt(0)
ds_read_b32 v3, v5
s_waitcnt lgkmcnt(0)
v_add_i32 v7, vcc, v7, v3
s_and_b64 exec, exec, s[16:17]
s_cbranch_execnz keep
s_endpgm
keep:
v_add_i32 v2, vcc, 1, v2
s_add_u32 s20, s20, 1
s_cmp_lt_u32 s20, 2
s_cbranch_scc1 loop
buffer_store_dword v7, v1, s[0:3], 0 offen
s_endpgm
