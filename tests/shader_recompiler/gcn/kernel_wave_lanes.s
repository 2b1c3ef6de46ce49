// Wave-wide lane operations of a 64-lane group, four dwords per lane to the
// output V# (s[0:3]): the count of lanes whose id is a multiple of three
// (s_bcnt1_i32_b64 of vcc), the first lane above 40 (s_ff1_i32_b64), the
// first lane's 3 * id + 1 (v_readfirstlane_b32), and lane 45's 5 * id read
// with the lane in s9.
s_mov_b32 vcc_hi, 0x1234
v_lshlrev_b32 v7, 4, v0
v_mul_u32_u24 v1, 0xAAAB, v0
v_lshrrev_b32 v1, 17, v1
v_mul_u32_u24 v1, 3, v1
v_cmp_eq_u32 vcc, v1, v0
s_bcnt1_i32_b64 s8, vcc
v_mov_b32 v2, s8
v_cmp_lt_u32 vcc, 40, v0
s_ff1_i32_b64 s10, vcc
v_mov_b32 v3, s10
v_mul_u32_u24 v4, 5, v0
s_mov_b32 s9, 45
v_readlane_b32 s11, v4, s9
v_mov_b32 v6, s11
v_mad_u32_u24 v4, 3, v0, 1
v_readfirstlane_b32 s16, v4
v_mov_b32 v4, s16
buffer_store_dword v2, v7, s[0:3], 0 offen
buffer_store_dword v3, v7, s[0:3], 0 offen offset:4
buffer_store_dword v4, v7, s[0:3], 0 offen offset:8
buffer_store_dword v6, v7, s[0:3], 0 offen offset:12
s_endpgm
