// A v_cmpx that ends a block because a branch target follows it: on the
// guest the lanes with id >= 8 drop out of exec and the others run the loop
// of two rounds that starts right after it, storing 2 * id + 1.
s_mov_b32 vcc_hi, 0x1234
v_lshlrev_b32 v5, 2, v0
v_mov_b32 v2, 1
s_mov_b32 s16, 0
v_cmpx_gt_u32 vcc, 8, v0
again:
v_add_i32 v2, vcc, v2, v0
s_add_u32 s16, s16, 1
s_cmp_lt_u32 s16, 2
s_cbranch_scc1 again
buffer_store_dword v2, v5, s[0:3], 0 offen
s_endpgm
