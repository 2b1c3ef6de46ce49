// Vector float arithmetic and transcendentals, one instruction per line:
// the translator's case tables name these lines.
v_mul_legacy_f32 v1, v2, v3
v_mac_legacy_f32 v5, v2, v3
v_mad_legacy_f32 v1, v2, v3, v4
v_min_legacy_f32 v1, v2, v3
v_max_legacy_f32 v4, v2, v3
v_min_f32 v1, v2, v3
v_rcp_legacy_f32 v1, v2
v_rcp_f32 v1, v2
v_rcp_clamp_f32 v3, v2
v_rsq_legacy_f32 v1, v2
v_rsq_clamp_f32 v3, v2
v_log_clamp_f32 v1, v2
v_log_f32 v3, v2
v_exp_f32 v1, v2
v_madmk_f32 v1, v2, 0x3f800800, v3
v_madak_f32 v1, v2, v3, 0xbf800000
v_mad_f32 v1, v2, v3, v4
v_fma_f32 v5, v2, v3, v4
v_mac_f32 v1, v2, v3
v_add_f32 v1, v2, v3
v_mul_f32 v4, v5, v6
v_sub_f32 v1, v2, v3
v_subrev_f32 v4, v2, v3
v_sqrt_f32 v1, v2
v_sin_f32 v1, v2
v_cos_f32 v3, v4
v_fract_f32 v1, v2
v_floor_f32 v3, v2
v_rndne_f32 v4, v2
v_trunc_f32 v5, v2
v_ceil_f32 v6, v2
v_frexp_mant_f32 v1, v2
v_frexp_exp_i32_f32 v3, v2
v_ldexp_f32 v4, v5, v6
v_med3_f32 v1, v2, v3, v4
v_min3_f32 v5, v2, v3, v4
v_max3_f32 v6, v2, v3, v4
v_cubeid_f32 v1, v2, v3, v4
v_cubema_f32 v5, v2, v3, v4
v_cubesc_f32 v6, v2, v3, v4
v_cubetc_f32 v7, v2, v3, v4
v_fma_f64 v[1:2], v[3:4], v[5:6], v[7:8]
v_mul_f64 v[9:10], v[3:4], v[5:6]
v_max_f64 v[11:12], v[3:4], v[5:6]
v_rcp_f64 v[1:2], v[3:4]
v_floor_f64 v[5:6], v[3:4]
v_frexp_exp_i32_f64 v7, v[3:4]
