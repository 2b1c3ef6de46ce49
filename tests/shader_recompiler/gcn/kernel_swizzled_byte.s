// A byte load at index 17, offset 6 through the swizzled input V#
// (s[4:7]), stored per lane to the output V# (s[0:3]).
s_mov_b32 vcc_hi, 0x1234
v_mov_b32 v1, 17
v_mov_b32 v2, 6
buffer_load_ubyte v3, v[1:2], s[4:7], 0 idxen offen
v_lshlrev_b32 v4, 2, v0
s_waitcnt vmcnt(0)
buffer_store_dword v3, v4, s[0:3], 0 offen
s_endpgm
