// A G-buffer pass's pixel shader: reads float 0 of the constant buffer whose
// V# user data s[0:3] holds and exports it to targets 0 to 4.
s_mov_b32 vcc_hi, 0x1234
s_buffer_load_dword s4, s[0:3], 0x0
s_waitcnt lgkmcnt(0)
v_mov_b32 v0, s4
v_mov_b32 v1, 0
exp mrt0 v0, v1, v1, v0 vm
exp mrt1 v0, v1, v1, v0 vm
exp mrt2 v0, v1, v1, v0 vm
exp mrt3 v0, v1, v1, v0 vm
exp mrt4 v0, v1, v1, v0 done vm
s_endpgm
