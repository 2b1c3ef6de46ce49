// A vertex shader placing vertex i at corner i of the square from -0.5 to
// 0.5, counted around it: (-,-), (+,-), (+,+), (-,+). Vertices 0 to 2 are
// the three corners a rectangle-list draw gives.
s_mov_b32 vcc_hi, 0x1234
v_add_i32 v1, vcc, 1, v0
v_bfe_u32 v1, v1, 1, 1
v_bfe_u32 v2, v0, 1, 1
v_cvt_f32_u32 v1, v1
v_cvt_f32_u32 v2, v2
v_add_f32 v1, -0.5, v1
v_add_f32 v2, -0.5, v2
v_mov_b32 v3, 0
v_mov_b32 v4, 1.0
exp pos0 v1, v2, v3, v4 done
s_endpgm
