// A branch to the next instruction adds no label; when a block ends there
// anyway it keeps a single plain edge. A VCCZ loop back follows.
  s_cbranch_scc0 next
next:
  v_mov_b32 v0, 0
  s_cbranch_vccz next
  s_endpgm
