// kernel_lds_if_write_read in a loop that every lane runs twice: the odd
// lanes start with v = 3 * l and each round write s[l] = v and read
// v = s[l ^ 8] + 1; v (0 in the even lanes) stored per lane to the output
// V# (s[0:3]).
s_mov_b32 vcc_hi, 0x1234
s_mov_b32 m0, -1
v_lshlrev_b32 v1, 2, v0
v_mul_u32_u24 v2, 3, v0
v_xor_b32 v5, 32, v1
v_and_b32 v4, 1, v0
s_mov_b32 s20, 0
loop:
v_cmp_ne_u32 vcc, 0, v4
s_and_saveexec_b64 s[12:13], vcc
s_cbranch_execz skip
ds_write_b32 v1, v2
s_waitcnt lgkmcnt(0)
ds_read_b32 v2, v5
s_waitcnt lgkmcnt(0)
v_add_i32 v2, vcc, 1, v2
skip:
s_or_b64 exec, exec, s[12:13]
s_add_u32 s20, s20, 1
s_cmp_lt_u32 s20, 2
s_cbranch_scc1 loop
v_cmp_ne_u32 vcc, 0, v4
v_cndmask_b32 v2, 0, v2, vcc
buffer_store_dword v2, v1, s[0:3], 0 offen
s_endpgm
