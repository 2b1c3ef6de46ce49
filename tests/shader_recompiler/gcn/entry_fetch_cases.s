// Fetch-subroutine instructions, one per line, put together by the tests.
s_load_dwordx4 s[8:11], s[2:3], 0x4
s_load_dwordx4 ttmp[0:3], s[2:3], 0x4
buffer_load_format_xyzw v[4:7], v0, s[8:11], 0 idxen
buffer_load_format_x v8, v3, s[8:11], 0 idxen offset:16
buffer_load_format_x v8, v3, ttmp[0:3], 0 idxen
tbuffer_load_format_xy v[10:11], v0, s[8:11], 0 format:[BUF_DATA_FORMAT_16_16,BUF_NUM_FORMAT_SSCALED] idxen
v_mov_b32 v9, 1.0
v_add_i32 v0, vcc, s6, v0
v_add_i32 v1, vcc, s6, v1
s_waitcnt vmcnt(0)
s_setpc_b64 s[4:5]
s_nop 0
