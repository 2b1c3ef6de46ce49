// 48 KiB of LDS: lane i writes i + 5 at byte 40960 + 4 * i and reads the
// dword of lane i ^ 1 back, stored to the output V# (s[0:3]).
s_mov_b32 vcc_hi, 0x1234
s_mov_b32 m0, -1
v_lshlrev_b32 v1, 2, v0
v_add_i32 v2, vcc, 5, v0
v_add_i32 v3, vcc, 0xA000, v1
ds_write_b32 v3, v2
v_xor_b32 v4, 4, v3
ds_read_b32 v5, v4
s_waitcnt lgkmcnt(0)
buffer_store_dword v5, v1, s[0:3], 0 offen
s_endpgm
