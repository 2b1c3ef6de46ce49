// Exports the first four floats of the constant buffer whose V# user data
// s[0:3] holds to target 0.
s_mov_b32 vcc_hi, 0x1234
s_buffer_load_dwordx4 s[4:7], s[0:3], 0x0
s_waitcnt lgkmcnt(0)
v_mov_b32 v0, s4
v_mov_b32 v1, s5
v_mov_b32 v2, s6
v_mov_b32 v3, s7
exp mrt0 v0, v1, v2, v3 done vm
s_endpgm
