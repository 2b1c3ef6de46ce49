// Every lane writes the half at byte 2 * i (0x1000 + i), then lane i reads
// the dword at 4 * (i & 31) and stores it to the output V# (s[0:3]).
s_mov_b32 vcc_hi, 0x1234
s_mov_b32 m0, -1
v_lshlrev_b32 v1, 1, v0
v_add_i32 v2, vcc, 0x1000, v0
ds_write_b16 v1, v2
v_and_b32 v3, 31, v0
v_lshlrev_b32 v3, 2, v3
ds_read_b32 v4, v3
s_waitcnt lgkmcnt(0)
v_lshlrev_b32 v5, 2, v0
buffer_store_dword v4, v5, s[0:3], 0 offen
s_endpgm
