// Stores each thread's id at four bytes per thread into the buffer whose V#
// user data s[0:3] holds.
s_mov_b32 vcc_hi, 0x1234
v_lshlrev_b32 v1, 2, v0
buffer_store_dword v0, v1, s[0:3], 0 offen
s_endpgm
