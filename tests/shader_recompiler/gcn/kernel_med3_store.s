// Per lane the median of three floats of the input V# (s[4:7]), stored to
// the output V# (s[0:3]); every lane then folds 32 - lane into one signed
// minimum after the 64 results.
s_mov_b32 vcc_hi, 0x1234
v_lshlrev_b32 v1, 2, v0
buffer_load_dword v2, v1, s[4:7], 0 offen
buffer_load_dword v3, v1, s[4:7], 0 offen offset:256
buffer_load_dword v4, v1, s[4:7], 0 offen offset:512
s_waitcnt vmcnt(0)
v_med3_f32 v5, v2, v3, v4
buffer_store_dword v5, v1, s[0:3], 0 offen
v_sub_i32 v6, vcc, 32, v0
buffer_atomic_smin v6, off, s[0:3], 0 offset:256
s_endpgm
