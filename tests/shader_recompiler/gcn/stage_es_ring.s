// An export shader: two words into the export-to-geometry ring, Position0.x
// at byte 0 and Param0.y at byte 20.
  v_mov_b32 v1, 1.0
  v_mov_b32 v2, 2.0
  buffer_store_dword v1, off, s[0:3], 0 glc slc
  buffer_store_dword v2, off, s[0:3], 0 offset:20 glc slc
  s_endpgm
