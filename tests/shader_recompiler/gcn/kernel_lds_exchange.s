// lds[i] = i + 1, then lds[i ^ 9] read back without s_barrier, stored per
// lane to the output V# (s[0:3]).
s_mov_b32 vcc_hi, 0x1234
s_mov_b32 m0, -1
v_lshlrev_b32 v1, 2, v0
v_add_i32 v2, vcc, 1, v0
ds_write_b32 v1, v2
v_xor_b32 v3, 9, v0
v_lshlrev_b32 v3, 2, v3
ds_read_b32 v4, v3
s_waitcnt lgkmcnt(0)
buffer_store_dword v4, v1, s[0:3], 0 offen
s_endpgm
