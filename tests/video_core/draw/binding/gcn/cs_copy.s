// A compute shader adding 1 to one dword per thread: read from the buffer
// whose V# user data s[0:3] holds, written to the one at s[4:7], four bytes
// per thread.
s_mov_b32 vcc_hi, 0x1234
v_lshlrev_b32 v1, 2, v0
buffer_load_dword v2, v1, s[0:3], 0 offen
s_waitcnt vmcnt(0)
v_add_i32 v2, vcc, 1, v2
buffer_store_dword v2, v1, s[4:7], 0 offen
s_endpgm
