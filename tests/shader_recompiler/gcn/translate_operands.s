// Operand widths and modifiers, one instruction per line: the translator's
// case tables name these lines.
v_add_f32 v1, 1, v2
v_add_f64 v[1:2], 1, v[3:4]
v_cvt_f32_f64 v1, 0x3ff00000
v_add_f64 v[1:2], v[3:4], -v[5:6]
v_add_f64 v[1:2], |v[3:4]|, 0.5
s_mov_b64 s[2:3], -1
s_mov_b64 s[2:3], 0x80000000
v_add_f32_e64 v1, v2, v3 clamp mul:2
v_add_f32_e64 v1, -|v2|, v3
v_mul_f32_e64 v1, v2, v3 div:2
v_add_i32_e64 v1, s[4:5], -1, v2
v_mov_b32 v1, 0.15915494
v_mov_b32 v1, exec_hi
v_mov_b32 v2, vcc_hi
v_mov_b32 v3, m0
v_add_f32 v1, v2, v3
v_mul_f32 v5, v1, v1
v_movreld_b32 v0, v4
v_mov_b32 v1, v4
v_and_b32 v1, v4, v6
v_and_b32 v5, v1, v6
v_cmpx_gt_f32 vcc, v1, v4
s_mov_b64 s[6:7], exec
v_and_b32 v6, v1, v7
