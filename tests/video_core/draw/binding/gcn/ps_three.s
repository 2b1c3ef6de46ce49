// A pixel shader exporting to target 0 the sum of the first floats of the
// three buffers whose V#s user data s[0:3], s[4:7] and s[8:11] hold.
s_mov_b32 vcc_hi, 0x1234
v_mov_b32 v0, 0
buffer_load_dword v1, v0, s[0:3], 0 offen
buffer_load_dword v2, v0, s[4:7], 0 offen
buffer_load_dword v3, v0, s[8:11], 0 offen
s_waitcnt vmcnt(0)
v_add_f32 v1, v1, v2
v_add_f32 v1, v1, v3
exp mrt0 v1, v1, v1, v1 done vm
s_endpgm
