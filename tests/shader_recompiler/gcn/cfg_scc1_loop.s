// A uniform loop closed by a scalar compare.
  s_mov_b32 s0, 0
loop:
  s_add_u32 s0, s0, 1
  v_add_f32 v0, 1.0, v0
  s_cmp_lt_u32 s0, 8
  s_cbranch_scc1 loop
  s_endpgm
