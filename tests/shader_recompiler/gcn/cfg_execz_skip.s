// A divergent if: the body is skipped when no lane is left.
  v_cmp_gt_f32 vcc, 0, v0
  s_and_saveexec_b64 s[0:1], vcc
  s_cbranch_execz skip
  v_mov_b32 v1, 1.0
  v_add_f32 v1, v1, v2
skip:
  s_or_b64 exec, exec, s[0:1]
  exp mrt0 v1, v1, v1, v1 done vm
  s_endpgm
