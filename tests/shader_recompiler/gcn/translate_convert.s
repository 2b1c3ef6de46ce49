// Vector conversions and packing, one instruction per line: the
// translator's case tables name these lines.
v_cvt_rpi_i32_f32 v1, v2
v_cvt_flr_i32_f32 v3, v2
v_cvt_i32_f32 v4, v2
v_cvt_u32_f32 v5, v6
v_cvt_f32_i32 v1, v2
v_cvt_f32_u32 v3, v2
v_cvt_f32_ubyte2 v1, v2
v_cvt_f32_ubyte0 v3, v2
v_cvt_off_f32_i4 v1, 7
v_cvt_off_f32_i4 v2, 8
v_cvt_off_f32_i4 v3, 0x1f
v_cvt_off_f32_i4 v4, -16
v_cvt_f16_f32 v1, v2
v_cvt_f32_f16 v3, v4
v_cvt_pk_u8_f32 v1, v2, v3, v4
v_cvt_pknorm_u16_f32 v1, v2, v3
v_cvt_pknorm_i16_f32 v4, v2, v3
v_cvt_pkrtz_f16_f32 v1, v2, v3
v_cvt_pkrtz_f16_f32_e64 v1, -v2, |v3|
v_cvt_pk_u16_u32 v1, v2, v3
v_cvt_pk_i16_i32 v4, v2, v3
v_cvt_f64_i32 v[1:2], v3
v_cvt_f64_u32 v[4:5], v3
v_cvt_f64_f32 v[6:7], v8
v_cvt_f32_f64 v9, v[10:11]
v_cvt_i32_f64 v12, v[10:11]
