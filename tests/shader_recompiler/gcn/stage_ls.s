// A local shader: its outputs go to LDS for the hull shader, a word at
// byte 20 (Param1.y) and two words at byte 8 (Param0.z and Param0.w).
  v_mov_b32 v1, 1.0
  v_mov_b32 v2, 0
  v_mov_b32 v3, 2.0
  v_mov_b32 v4, 4.0
  ds_write_b32 v2, v1 offset:20
  ds_write_b64 v2, v[3:4] offset:8
  s_endpgm
