// The object's vertices from the fetch subroutine whose address user data
// s[0:1] holds (position in v[4:7]), moved by the translation in the first
// two dwords of the 96-byte matrix block whose V# is user data s[12:15].
s_mov_b32 vcc_hi, 0x1234
s_buffer_load_dwordx2 s[16:17], s[12:15], 0x0
s_waitcnt lgkmcnt(0)
s_swappc_b64 s[4:5], s[0:1]
s_waitcnt vmcnt(0)
v_add_f32 v4, s16, v4
v_add_f32 v5, s17, v5
exp pos0 v4, v5, v6, v7 done
exp param0 v8, v9, v10, v11
s_endpgm
