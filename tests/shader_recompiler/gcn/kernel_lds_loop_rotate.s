// LDS traffic in a uniform loop: s[l] = l, then four rounds of
// s[l] = s[(l + 1) & 63] + 1, and s[l] stored per lane to the output V#
// (s[0:3]).
s_mov_b32 vcc_hi, 0x1234
s_mov_b32 m0, -1
v_lshlrev_b32 v1, 2, v0
ds_write_b32 v1, v0
v_add_i32 v2, vcc, 1, v0
v_and_b32 v2, 63, v2
v_lshlrev_b32 v2, 2, v2
s_mov_b32 s10, 0
loop:
ds_read_b32 v3, v2
s_waitcnt lgkmcnt(0)
v_add_i32 v3, vcc, 1, v3
ds_write_b32 v1, v3
s_add_u32 s10, s10, 1
s_cmp_lt_u32 s10, 4
s_cbranch_scc1 loop
ds_read_b32 v4, v1
s_waitcnt lgkmcnt(0)
buffer_store_dword v4, v1, s[0:3], 0 offen
s_endpgm
