// Vector compares, selects and moves, one instruction per line: the
// translator's case tables name these lines.
v_cmp_nge_f32 vcc, v2, v3
v_cmp_lt_f32_e64 s[4:5], v2, v3
v_cmp_u_f32_e64 s[6:7], v2, v3
v_cmp_lg_f32_e64 s[8:9], v2, v3
v_cmp_neq_f32_e64 s[10:11], v2, v3
v_cmpx_gt_u32 vcc, v2, v3
v_cmpx_nlt_f32_e64 s[4:5], v2, v3
v_cmp_class_f32_e64 s[4:5], v2, 3
v_cmp_class_f32_e64 s[6:7], v2, 60
v_cmp_class_f32_e64 s[8:9], v2, 1
v_cmp_class_f32 vcc, v2, v3
v_cmp_f_u32_e64 s[4:5], v2, v3
v_cmp_t_u32_e64 s[6:7], v2, v3
v_cmp_lt_i32_e64 s[8:9], v2, v3
v_cmp_lt_f64_e64 s[4:5], v[2:3], v[4:5]
v_cmp_eq_u64_e64 s[6:7], v[2:3], v[4:5]
v_cmp_gt_i64_e64 s[8:9], v[2:3], v[4:5]
v_cmpx_eq_i64_e64 s[10:11], v[2:3], v[4:5]
v_cndmask_b32 v1, v2, v3, vcc
v_cndmask_b32_e64 v4, v2, -v3, s[4:5]
v_mov_b32 v1, 0x7fc00001
v_movrels_b32 v1, v10
v_movrels_b32 v1, v20
v_movrels_b32 v1, v250
v_movreld_b32 v10, v2
v_movrelsd_b32 v10, v2
v_movrels_b32 v2, v250
v_cmp_gt_u32 vcc, v2, v3
v_cndmask_b32 v4, v5, v6, vcc
v_cmp_lt_u32 vcc, v2, v3
v_addc_u32 v7, vcc, v5, v6, vcc
v_cmp_eq_u32 vcc, v2, v3
s_mov_b64 s[0:1], vcc
s_mov_b64 vcc, s[4:5]
v_cndmask_b32 v8, v5, v6, vcc
s_mov_b64 s[2:3], vcc
v_cmp_gt_u32_e64 s[4:5], v2, v3
s_mov_b64 s[6:7], s[4:5]
s_mov_b32 s4, s5
s_mov_b64 s[8:9], s[4:5]
s_mov_b32 vcc_lo, s4
