// A forward conditional branch over one block.
  s_cmp_eq_u32 s0, 0
  s_cbranch_scc1 skip
  v_mov_b32 v0, 1.0
skip:
  s_endpgm
