// Vector integer arithmetic, carries, shifts and bit fields, one
// instruction per line: the translator's case tables name these lines.
v_add_i32 v1, vcc, v2, v3
v_add_i32_e64 v1, s[4:5], v2, v3
v_addc_u32 v1, vcc, v2, v3, vcc
v_addc_u32_e64 v1, s[6:7], v2, v3, s[4:5]
v_subb_u32 v1, vcc, v2, v3, vcc
v_subrev_i32 v1, vcc, v2, v3
v_subbrev_u32_e64 v1, s[6:7], v2, v3, s[4:5]
v_sad_u32 v1, v2, v3, v4
v_sad_u32 v1, 0, v3, v4
v_alignbit_b32 v1, v2, v3, v4
v_alignbyte_b32 v1, v2, v3, v4
v_bfe_u32 v1, v2, v3, v4
v_bfe_u32 v1, v2, 0, 32
v_bfe_u32 v1, v2, 4, 32
v_bfe_i32 v1, v2, v3, v4
v_lshl_b32 v1, v2, v3
v_lshlrev_b32 v1, v2, v3
v_ashr_i32 v1, v2, v3
v_lshl_b64 v[1:2], v[3:4], v5
v_ashr_i64 v[6:7], v[3:4], v5
v_mad_u64_u32 v[1:2], s[4:5], v3, v4, v[5:6]
v_mul_hi_i32 v1, v2, v3
v_mul_u32_u24 v1, v2, v3
v_mad_i32_i24 v6, v7, v8, v9
v_mbcnt_lo_u32_b32_e64 v1, -1, 0
v_mbcnt_hi_u32_b32 v1, -1, v1
v_bcnt_u32_b32_e64 v1, v2, v3
v_bfi_b32 v1, v2, v3, v4
v_bfm_b32 v5, v6, v7
v_ffbh_u32 v1, v2
v_ffbh_i32 v3, v2
v_ffbl_b32 v4, v2
v_med3_i32 v1, v2, v3, v4
v_min3_u32 v5, v2, v3, v4
v_max_u32_e64 v1, v2, v3
v_lshl_b64 v[1:2], v[3:4], v255
v_cndmask_b32 v4, v5, v6, vcc
v_cmp_gt_u32 vcc, v2, v3
v_add_i32 v1, vcc, v1, v3
s_mov_b32 vcc_hi, s4
