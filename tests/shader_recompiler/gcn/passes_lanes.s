// A lane written and read back in one block.
  s_mov_b32 s9, 42
  v_writelane_b32 v3, s9, 3
  s_mov_b32 s9, 0
  v_readlane_b32 s9, v3, 3
  v_mov_b32 v0, s9
  s_endpgm
