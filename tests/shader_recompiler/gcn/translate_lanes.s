// Lane moves and fragment input interpolation, one instruction per line:
// the translator's case tables name these lines.
v_readfirstlane_b32 s1, v2
v_readlane_b32 s1, v2, s3
v_readlane_b32 s4, v2, 63
v_writelane_b32 v1, s2, 5
v_writelane_b32 v1, 7, s3
v_interp_p1_f32 v1, v2, attr0.x
v_interp_p2_f32 v1, v3, attr0.x
v_interp_p2_f32 v1, v3, attr0.w
v_interp_p2_f32 v4, v3, attr0.y
v_interp_p2_f32 v4, v1, attr2.y
v_interp_p2_f32 v5, v3, attr3.y
v_interp_mov_f32 v1, p0, attr1.x
v_interp_mov_f32 v2, p10, attr1.z
v_interp_mov_f32 v3, p20, attr1.z
