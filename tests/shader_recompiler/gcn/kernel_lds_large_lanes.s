// 48 KiB of LDS and a lane read: lane i writes i + 5 at byte 40960 + 4 * i,
// reads the dword of lane i ^ 1 back and lane 40's read; both stored as two
// dwords per lane to the output V# (s[0:3]).
s_mov_b32 vcc_hi, 0x1234
s_mov_b32 m0, -1
v_lshlrev_b32 v1, 2, v0
v_add_i32 v2, vcc, 5, v0
v_add_i32 v3, vcc, 0xA000, v1
ds_write_b32 v3, v2
v_xor_b32 v4, 4, v3
ds_read_b32 v5, v4
s_waitcnt lgkmcnt(0)
v_readlane_b32 s8, v5, 40
v_mov_b32 v6, s8
v_lshlrev_b32 v7, 3, v0
buffer_store_dword v5, v7, s[0:3], 0 offen
buffer_store_dword v6, v7, s[0:3], 0 offen offset:4
s_endpgm
