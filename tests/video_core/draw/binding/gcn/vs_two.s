// The corners of vs_corners, shifted in x by the sum of the first floats of
// the two buffers whose V#s user data s[0:3] and s[4:7] hold.
s_mov_b32 vcc_hi, 0x1234
v_mov_b32 v5, 0
buffer_load_dword v6, v5, s[0:3], 0 offen
buffer_load_dword v7, v5, s[4:7], 0 offen
v_add_i32 v1, vcc, 1, v0
v_bfe_u32 v1, v1, 1, 1
v_bfe_u32 v2, v0, 1, 1
v_cvt_f32_u32 v1, v1
v_cvt_f32_u32 v2, v2
v_add_f32 v1, -0.5, v1
v_add_f32 v2, -0.5, v2
s_waitcnt vmcnt(0)
v_add_f32 v1, v1, v6
v_add_f32 v1, v1, v7
v_mov_b32 v3, 0
v_mov_b32 v4, 1.0
exp pos0 v1, v2, v3, v4 done
s_endpgm
