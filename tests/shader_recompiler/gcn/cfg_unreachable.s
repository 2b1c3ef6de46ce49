// The block after the branch is reached by nothing and removed; the block
// only it branches to stays.
  s_branch end
  v_mov_b32 v0, 0
  s_branch alone
end:
  s_endpgm
alone:
  v_mov_b32 v1, 0
  s_endpgm
