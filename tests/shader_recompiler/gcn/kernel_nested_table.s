// The output V# lies in a table whose pointer lies at dword 2 of the table
// the user data (s[0:1]) points at; each lane stores 100 + lane.
s_mov_b32 vcc_hi, 0x1234
s_load_dwordx2 s[2:3], s[0:1], 0x2
s_waitcnt lgkmcnt(0)
s_load_dwordx4 s[4:7], s[2:3], 0x4
s_waitcnt lgkmcnt(0)
v_lshlrev_b32 v1, 2, v0
v_add_i32 v2, vcc, 100, v0
buffer_store_dword v2, v1, s[4:7], 0 offen
s_endpgm
