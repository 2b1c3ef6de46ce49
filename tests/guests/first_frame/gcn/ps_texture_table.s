// As ps_texture, with the T#, S# and constant buffer V# read from the
// 16-dword resource table whose address user data s[0:1] holds.
s_mov_b32 vcc_hi, 0x1234
s_load_dwordx8 s[20:27], s[0:1], 0x0
s_load_dwordx4 s[28:31], s[0:1], 0x8
s_load_dwordx4 s[32:35], s[0:1], 0xc
s_waitcnt lgkmcnt(0)
v_interp_p1_f32 v2, v0, attr0.x
v_interp_p2_f32 v2, v1, attr0.x
v_interp_p1_f32 v3, v0, attr0.y
v_interp_p2_f32 v3, v1, attr0.y
image_sample v[4:7], v[2:3], s[20:27], s[28:31] dmask:0xf
s_buffer_load_dwordx4 s[16:19], s[32:35], 0x0
s_waitcnt vmcnt(0) lgkmcnt(0)
v_mul_f32 v4, s16, v4
v_mul_f32 v5, s17, v5
v_mul_f32 v6, s18, v6
v_mul_f32 v7, s19, v7
exp mrt0 v4, v5, v6, v7 done vm
s_endpgm
