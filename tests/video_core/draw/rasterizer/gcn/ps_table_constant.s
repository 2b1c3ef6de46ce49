// Exports the first four floats of the constant buffer whose V# is the first
// entry of the table that the user data's pointer s[0:1] leads to.
s_mov_b32 vcc_hi, 0x1234
s_load_dwordx4 s[4:7], s[0:1], 0x0
s_waitcnt lgkmcnt(0)
s_buffer_load_dwordx4 s[8:11], s[4:7], 0x0
s_waitcnt lgkmcnt(0)
v_mov_b32 v0, s8
v_mov_b32 v1, s9
v_mov_b32 v2, s10
v_mov_b32 v3, s11
exp mrt0 v0, v1, v2, v3 done vm
s_endpgm
