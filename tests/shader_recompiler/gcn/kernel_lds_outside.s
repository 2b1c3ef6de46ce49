// Each lane writes 0xBAD past its group's 48 KiB of LDS, at byte 49152 +
// 4 lane, and 0x600D inside it at byte 256 + 4 lane.
s_mov_b32 vcc_hi, 0x1234
s_mov_b32 m0, -1
v_lshlrev_b32 v1, 2, v0
v_mov_b32 v2, 0xBAD
v_add_i32 v3, vcc, 0xC000, v1
ds_write_b32 v3, v2
v_mov_b32 v4, 0x600D
ds_write_b32 v1, v4 offset:256
s_endpgm
