// A scope closed right after it opens: nothing to split.
  s_and_saveexec_b64 s[0:1], vcc
  s_mov_b64 exec, s[0:1]
  v_mov_b32 v0, 0
  s_endpgm
