// Per lane: the float a at byte 4 lane of the input V# s[4:7] and b at 256 +
// 4 lane; the output V# s[0:3] gets, 256 bytes apart, v_cvt_u32_f32 a,
// v_cvt_i32_f32 a, v_cvt_i32_f64 of a widened, v_cvt_flr_i32_f32 a,
// v_cvt_rpi_i32_f32 a, v_cvt_pkrtz_f16_f32 a, b and v_cvt_u32_f64 of a
// widened.
s_mov_b32 vcc_hi, 0x1234
v_lshlrev_b32 v1, 2, v0
buffer_load_dword v2, v1, s[4:7], 0 offen
buffer_load_dword v6, v1, s[4:7], 0 offen offset:256
s_waitcnt vmcnt(0)
v_cvt_u32_f32 v3, v2
buffer_store_dword v3, v1, s[0:3], 0 offen
v_cvt_i32_f32 v3, v2
buffer_store_dword v3, v1, s[0:3], 0 offen offset:256
v_cvt_f64_f32 v[4:5], v2
v_cvt_i32_f64 v3, v[4:5]
buffer_store_dword v3, v1, s[0:3], 0 offen offset:512
v_cvt_flr_i32_f32 v3, v2
buffer_store_dword v3, v1, s[0:3], 0 offen offset:768
v_cvt_rpi_i32_f32 v3, v2
buffer_store_dword v3, v1, s[0:3], 0 offen offset:1024
v_cvt_pkrtz_f16_f32 v3, v2, v6
buffer_store_dword v3, v1, s[0:3], 0 offen offset:1280
v_cvt_u32_f64 v3, v[4:5]
buffer_store_dword v3, v1, s[0:3], 0 offen offset:1536
s_endpgm
