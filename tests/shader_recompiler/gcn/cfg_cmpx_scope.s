// A V_CMPX narrows EXEC for two vector instructions; the head continues
// into them only when EXEC is non-zero.
  s_mov_b64 s[2:3], exec
  v_cmpx_gt_f32 vcc, 0, v0
  v_mov_b32 v1, 1.0
  v_mul_f32 v1, v1, v2
  s_mov_b64 exec, s[2:3]
  exp mrt0 v1, v1, v1, v1 done vm
  s_endpgm
