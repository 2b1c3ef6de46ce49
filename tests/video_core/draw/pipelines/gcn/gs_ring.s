// A geometry shader: Param0.y of input vertex 1 read from the ring, then
// stored as the copy shader's Param3.x and Position0.y of one vertex.
  v_lshlrev_b32 v1, 2, v1
  s_movk_i32 s8, 0x500
  buffer_load_dword v2, v1, s[0:3], s8 offen glc slc
  s_waitcnt vmcnt(0)
  buffer_store_dword v2, off, s[4:7], 0 offset:48 glc slc
  buffer_store_dword v2, off, s[4:7], 0 offset:16 glc slc
  s_sendmsg sendmsg(MSG_GS, GS_OP_EMIT, 0)
  s_sendmsg sendmsg(MSG_GS_DONE, GS_OP_NOP)
  s_endpgm
