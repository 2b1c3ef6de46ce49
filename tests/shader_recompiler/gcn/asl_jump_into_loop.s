// A jump that enters a loop past its head.
  s_cmp_eq_u32 s0, 0
  s_cbranch_scc1 middle
head:
  v_add_f32 v0, 1.0, v0
middle:
  s_add_u32 s1, s1, 1
  s_cmp_lt_u32 s1, 8
  s_cbranch_scc1 head
  s_endpgm
