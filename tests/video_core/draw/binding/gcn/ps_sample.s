// A pixel shader exporting to target 0 the texel at the centre of the
// texture whose T# user data s[0:7] holds, sampled with the S# at s[8:11].
s_mov_b32 vcc_hi, 0x1234
v_mov_b32 v0, 0.5
v_mov_b32 v1, 0.5
image_sample v[2:5], v[0:1], s[0:7], s[8:11] dmask:0xf
s_waitcnt vmcnt(0)
exp mrt0 v2, v3, v4, v5 done vm
s_endpgm
