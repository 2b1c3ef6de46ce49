// The inner loop's early exit leaves both loops at once.
  s_mov_b32 s0, 0
outer:
  s_mov_b32 s1, 0
inner:
  s_add_u32 s1, s1, 1
  s_cmp_eq_u32 s1, 5
  s_cbranch_scc1 done
  s_cmp_lt_u32 s1, 8
  s_cbranch_scc1 inner
  s_add_u32 s0, s0, 1
  s_cmp_lt_u32 s0, 4
  s_cbranch_scc1 outer
done:
  s_endpgm
