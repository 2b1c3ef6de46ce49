// Each lane takes a slot from the append counter at data-share dword 0,
// adding its rank among the active lanes as the guest's compiler does, and
// stores the slot per lane to the output V# (s[0:3]).
s_mov_b32 vcc_hi, 0x1234
s_mov_b32 m0, 0xffff
ds_append v1 gds
v_mbcnt_lo_u32_b32_e64 v3, exec_lo, 0
v_mbcnt_hi_u32_b32_e64 v3, exec_hi, v3
s_waitcnt lgkmcnt(0)
v_add_i32 v1, vcc, v1, v3
v_lshlrev_b32 v2, 2, v0
buffer_store_dword v1, v2, s[0:3], 0 offen
s_endpgm
