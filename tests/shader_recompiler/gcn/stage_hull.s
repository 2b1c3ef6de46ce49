// A hull shader: user data s[0:3] hold the tessellation-constants V#, s4 the
// factor buffer's base. Each invocation copies word 1 of its input point to
// word 4 of its output point and writes the triangle's interior level.
  s_buffer_load_dword s8, s[0:3], 0x0
  s_buffer_load_dword s9, s[0:3], 0x1
  s_buffer_load_dword s10, s[0:3], 0x3
  s_waitcnt lgkmcnt(0)
  v_bfe_u32 v2, v1, 8, 5
  v_mul_lo_u32 v3, v2, s8
  ds_read_b32 v4, v3 offset:4
  v_mul_lo_u32 v5, v2, s9
  v_add_i32 v5, vcc, s10, v5
  s_waitcnt lgkmcnt(0)
  ds_write_b32 v5, v4 offset:16
  v_mov_b32 v6, 1.0
  buffer_store_dword v6, off, s[12:15], s4 offset:12
  s_endpgm
