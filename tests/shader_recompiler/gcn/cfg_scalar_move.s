// Under the scalar scope split, an 8-byte scalar instruction that follows
// only relative moves is moved up to the opener; the offsets after it move.
  s_and_saveexec_b64 s[0:1], vcc
  v_movrels_b32 v1, v0
  s_mov_b32 s4, 0x12345
  v_mov_b32 v2, v1
  s_mov_b64 exec, s[0:1]
  s_endpgm
