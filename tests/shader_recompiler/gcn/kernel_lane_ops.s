// A 64-lane group: per lane the mask of even lanes from v_cmp, its rank in
// the wave from v_mbcnt_lo/hi of all ones and lane 40's 7 * id, stored as
// four dwords per lane to the output V# (s[0:3]).
s_mov_b32 vcc_hi, 0x1234
v_and_b32 v1, 1, v0
v_cmp_eq_u32 vcc, 0, v1
v_mov_b32 v2, vcc_lo
v_mov_b32 v3, vcc_hi
v_mbcnt_lo_u32_b32 v4, -1, 0
v_mbcnt_hi_u32_b32 v4, -1, v4
v_mul_u32_u24 v5, 7, v0
v_readlane_b32 s8, v5, 40
v_mov_b32 v6, s8
v_lshlrev_b32 v7, 4, v0
buffer_store_dword v2, v7, s[0:3], 0 offen
buffer_store_dword v3, v7, s[0:3], 0 offen offset:4
buffer_store_dword v4, v7, s[0:3], 0 offen offset:8
buffer_store_dword v6, v7, s[0:3], 0 offen offset:12
s_endpgm
