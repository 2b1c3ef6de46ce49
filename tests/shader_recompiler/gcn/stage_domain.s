// A domain shader: word 5 of control point 2 and patch-constant word 2,
// exported as a parameter.
  s_buffer_load_dword s8, s[0:3], 0x1
  s_buffer_load_dword s9, s[0:3], 0x3
  s_buffer_load_dword s10, s[0:3], 0x5
  s_waitcnt lgkmcnt(0)
  v_mul_lo_u32 v4, s8, 2
  v_add_i32 v4, vcc, s9, v4
  ds_read_b32 v5, v4 offset:20
  v_mov_b32 v6, s10
  ds_read_b32 v7, v6 offset:8
  s_waitcnt lgkmcnt(0)
  exp param0 v5, v7, v5, v7
  exp pos0 v0, v1, v0, v1 done
  s_endpgm
