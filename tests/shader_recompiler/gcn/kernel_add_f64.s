// Per lane the sum of two doubles of the input V# s[4:7] (a at byte 8 lane,
// b at 512 + 8 lane), stored as a double to the output V# s[0:3].
s_mov_b32 vcc_hi, 0x1234
v_lshlrev_b32 v1, 3, v0
buffer_load_dwordx2 v[2:3], v1, s[4:7], 0 offen
buffer_load_dwordx2 v[4:5], v1, s[4:7], 0 offen offset:512
s_waitcnt vmcnt(0)
v_add_f64 v[6:7], v[2:3], v[4:5]
buffer_store_dwordx2 v[6:7], v1, s[0:3], 0 offen
s_endpgm
