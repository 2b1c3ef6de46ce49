// The shader's end reached only from inside a loop, at the top level of its
// body: two rounds each write s[l] = 3 * l + round, read s[l ^ 16] and store
// it; after the second the program ends there, the same for every lane.
s_mov_b32 vcc_hi, 0x1234
s_mov_b32 m0, -1
v_lshlrev_b32 v1, 2, v0
v_mul_u32_u24 v2, 3, v0
v_xor_b32 v5, 64, v1
s_mov_b32 s20, 0
loop:
ds_write_b32 v1, v2
s_waitcnt lgkmcnt(0)
ds_read_b32 v3, v5
s_waitcnt lgkmcnt(0)
buffer_store_dword v3, v1, s[0:3], 0 offen
v_add_i32 v2, vcc, 1, v2
s_add_u32 s20, s20, 1
s_cmp_lt_u32 s20, 2
s_cbranch_scc1 next
s_endpgm
next:
s_branch loop
