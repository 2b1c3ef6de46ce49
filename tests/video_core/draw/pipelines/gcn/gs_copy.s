// The copy shader of gs_ring: ring words at offsets formed by scalar
// arithmetic, exported as a position and a parameter (Param3).
  s_mov_b32 vcc_hi, 0x4000
  s_movk_i32 s2, 0x100
  buffer_load_dword v4, v0, s[4:7], 0 offen
  buffer_load_dword v5, v0, s[4:7], s2 offen
  s_movk_i32 s3, 0x200
  s_addk_i32 s3, 0x100
  buffer_load_dword v6, v0, s[4:7], s3 offen offset:256 glc slc
  s_bfm_b32 s8, 1, 9
  buffer_load_dword v7, v0, s[4:7], s8 offen
  s_lshl_b32 s9, 3, 8
  buffer_load_dword v8, v0, s[4:7], s9 offen
  s_mov_b32 s10, 0x500
  buffer_load_dword v9, v0, s[4:7], s10 offen
  s_waitcnt vmcnt(0)
  exp pos0 v4, v5, v6, v7 done
  exp param3 v8, off, v9, off
  s_endpgm
