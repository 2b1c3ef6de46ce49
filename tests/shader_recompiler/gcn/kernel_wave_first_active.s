// The first active lane's id read under exec of the lanes above 20
// (v_cmpx), stored per lane to the output V# (s[0:3]).
s_mov_b32 vcc_hi, 0x1234
v_lshlrev_b32 v7, 2, v0
s_mov_b64 s[12:13], exec
v_cmpx_lt_u32 s[14:15], 20, v0
v_readfirstlane_b32 s16, v0
s_mov_b64 exec, s[12:13]
v_mov_b32 v4, s16
buffer_store_dword v4, v7, s[0:3], 0 offen
s_endpgm
