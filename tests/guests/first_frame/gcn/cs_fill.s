// Thread i of the dispatch (group s4, 64 threads a group) stores 7i + 3 at
// 4i of the buffer whose V# user data s[0:3] holds.
s_mov_b32 vcc_hi, 0x1234
s_lshl_b32 s5, s4, 6
v_add_i32 v1, vcc, s5, v0
v_mul_lo_u32 v2, v1, 7
v_add_i32 v2, vcc, 3, v2
v_lshlrev_b32 v3, 2, v1
buffer_store_dword v2, v3, s[0:3], 0 offen
s_endpgm
