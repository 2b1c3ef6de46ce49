// Under the scalar scope split, an M0 write between vector instructions of
// a scope forces a split there.
  s_and_saveexec_b64 s[0:1], vcc
  v_mov_b32 v0, 0
  s_mov_b32 m0, s2
  v_movrels_b32 v1, v0
  s_mov_b64 exec, s[0:1]
  s_endpgm
