// Vertex i at (4 (i & 1) - 1, 2 (i & 2) - 1, 0.5): three vertices make a
// triangle over the whole viewport.
s_mov_b32 vcc_hi, 0x1234
v_and_b32 v1, 1, v0
v_lshlrev_b32 v1, 2, v1
v_and_b32 v2, 2, v0
v_lshlrev_b32 v2, 1, v2
v_cvt_f32_u32 v1, v1
v_cvt_f32_u32 v2, v2
v_add_f32 v1, -1.0, v1
v_add_f32 v2, -1.0, v2
v_mov_b32 v3, 0.5
v_mov_b32 v4, 1.0
exp pos0 v1, v2, v3, v4 done
s_endpgm
