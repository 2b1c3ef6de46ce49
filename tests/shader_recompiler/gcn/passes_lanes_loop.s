// A lane written in a loop and read back after it.
  s_mov_b32 s0, 0
  s_mov_b32 s9, 42
loop:
  v_writelane_b32 v3, s9, 3
  s_add_u32 s0, s0, 1
  s_cmp_lt_u32 s0, 4
  s_cbranch_scc1 loop
  v_readlane_b32 s9, v3, 3
  v_mov_b32 v0, s9
  s_endpgm
