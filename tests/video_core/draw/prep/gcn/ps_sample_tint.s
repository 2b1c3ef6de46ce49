// Exports to target 0 the texel at the centre of the texture whose T# user
// data s[0:7] holds, sampled with the S# at s[8:11], times the first four
// floats of the constant buffer whose V# is at s[12:15].
s_mov_b32 vcc_hi, 0x1234
s_buffer_load_dwordx4 s[16:19], s[12:15], 0x0
v_mov_b32 v0, 0.5
v_mov_b32 v1, 0.5
image_sample v[2:5], v[0:1], s[0:7], s[8:11] dmask:0xf
s_waitcnt vmcnt(0) lgkmcnt(0)
v_mul_f32 v2, s16, v2
v_mul_f32 v3, s17, v3
v_mul_f32 v4, s18, v4
v_mul_f32 v5, s19, v5
exp mrt0 v2, v3, v4, v5 done vm
s_endpgm
