// A jump through the program counter: getpc, add a literal, addc, setpc.
// The target is (4 + 0x52) rounded down to 0x54; the code it jumps over is
// unreachable.
  s_getpc_b64 s[0:1]
  s_add_u32 s0, s0, 0x52
  s_addc_u32 s1, s1, 0
  s_setpc_b64 s[0:1]
  .rept 16
  s_nop 0
  .endr
  v_mov_b32 v0, 1.0
  s_endpgm
