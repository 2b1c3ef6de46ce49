// Samples the texture of the T# in s[0:7] with the S# in s[8:11] at the
// interpolated attribute 0, multiplied by the tint at the start of the
// constant buffer whose V# s[12:15] holds.
s_mov_b32 vcc_hi, 0x1234
v_interp_p1_f32 v2, v0, attr0.x
v_interp_p2_f32 v2, v1, attr0.x
v_interp_p1_f32 v3, v0, attr0.y
v_interp_p2_f32 v3, v1, attr0.y
image_sample v[4:7], v[2:3], s[0:7], s[8:11] dmask:0xf
s_buffer_load_dwordx4 s[16:19], s[12:15], 0x0
s_waitcnt vmcnt(0) lgkmcnt(0)
v_mul_f32 v4, s16, v4
v_mul_f32 v5, s17, v5
v_mul_f32 v6, s18, v6
v_mul_f32 v7, s19, v7
exp mrt0 v4, v5, v6, v7 done vm
s_endpgm
