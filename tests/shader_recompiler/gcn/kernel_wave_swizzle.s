// ds_swizzle_b32 of each lane's 3 * id + 1 with six patterns, six dwords per
// lane to the output V# (s[0:3]): xor 1, xor 16, lane 0 of each 32,
// reversal within 32 (xor 31), (lane & 24) | 3, and quads reversed.
s_mov_b32 vcc_hi, 0x1234
v_mul_u32_u24 v7, 24, v0
v_mad_u32_u24 v1, 3, v0, 1
ds_swizzle_b32 v2, v1 offset:0x041F
ds_swizzle_b32 v3, v1 offset:0x401F
ds_swizzle_b32 v4, v1 offset:0x0000
ds_swizzle_b32 v5, v1 offset:0x7C1F
ds_swizzle_b32 v6, v1 offset:0x0078
ds_swizzle_b32 v8, v1 offset:0x801B
s_waitcnt lgkmcnt(0)
buffer_store_dword v2, v7, s[0:3], 0 offen
buffer_store_dword v3, v7, s[0:3], 0 offen offset:4
buffer_store_dword v4, v7, s[0:3], 0 offen offset:8
buffer_store_dword v5, v7, s[0:3], 0 offen offset:12
buffer_store_dword v6, v7, s[0:3], 0 offen offset:16
buffer_store_dword v8, v7, s[0:3], 0 offen offset:20
s_endpgm
